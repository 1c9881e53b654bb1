// Fuzz target of the display driver's DirectDraw side: the default machine
// is booted once, the miniport and the display driver are loaded by name,
// a desktop is enabled through the engine stand-in and DirectDraw is
// enabled on it as the runtime does (the information twice, then the
// callbacks). Every input then plays a run of operations on the callbacks
// the driver returned, with data blocks the input fills: surfaces of any
// size and format made and destroyed, blits with any rectangles, flags,
// colours and keys (between this input's surfaces, the primary, and records
// of another DirectDraw object), flips, locks, status and scan-line calls,
// and video requests of the direct-access escape with any type, size word,
// carried length and payload, from one of two client processes. The
// surfaces an input made are destroyed before the next one. Unless
// TROVA_FUZZ_BREACH=0 the chip may draw on the screen and into the surfaces
// the input made, and nowhere else (fuzz_desktop.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engsim.h"
#include "fuzz_desktop.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "trovadif.h"
#include "winddi.h"

namespace {

struct World : fuzz::DesktopWorld {
  std::vector<breach::Place> primary;  // the screen: the clients' to draw on
  DD_DIRECTDRAW_GLOBAL global{};
  DD_DIRECTDRAW_GLOBAL other{};  // a second DirectDraw object on the device
  DD_HALINFO hal{};
  DD_CALLBACKS cb{};
  DD_SURFACECALLBACKS scb{};
  DD_PALETTECALLBACKS pcb{};
};

World& Boot() {
  static World* w = [] {
    auto* world = new World;
    fuzz::BootDesktop("fuzz_ddraw", world, true);
    auto info =
        reinterpret_cast<PFN_DrvGetDirectDrawInfo>(eng::DriverFunction(world->driver, INDEX_DrvGetDirectDrawInfo));
    auto enable =
        reinterpret_cast<PFN_DrvEnableDirectDraw>(eng::DriverFunction(world->driver, INDEX_DrvEnableDirectDraw));
    if (!info || !enable) std::abort();
    DWORD heaps = 0, fourcc = 0;
    const DHPDEV dhpdev = world->desk->dhpdev();
    if (!info(dhpdev, &world->hal, &heaps, nullptr, &fourcc, nullptr)) std::abort();
    std::vector<DWORD> codes(fourcc + 1);
    if (!info(dhpdev, &world->hal, &heaps, nullptr, &fourcc, codes.data())) std::abort();
    if (!enable(dhpdev, &world->cb, &world->scb, &world->pcb)) std::abort();
    world->global.dhpdev = dhpdev;
    world->other.dhpdev = dhpdev;
    const uint64_t screen = uint64_t(world->hal.vmiData.lDisplayPitch) * world->hal.vmiData.dwDisplayHeight;
    world->primary = {{hw::Touch::kFrame, hw::M().Glint(), 0, screen}};
    world->owner.places = world->primary;
    return world;
  }();
  return *w;
}

// The input, read front to back; past its end everything reads 0.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool more() const { return at_ < n_; }
  uint8_t u8() { return at_ < n_ ? p_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
  // A coordinate: mostly small, sometimes any 32-bit value.
  LONG coord() {
    const uint8_t k = u8();
    if (k < 0xF0) return static_cast<LONG>(k) * 3 - 16;
    return static_cast<LONG>(u32());
  }
  RECTL rect() {
    RECTL r;
    r.left = coord();
    r.top = coord();
    r.right = coord();
    r.bottom = coord();
    return r;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// A surface as the runtime keeps it.
struct Surface {
  DD_SURFACE_LOCAL lcl{};
  DD_SURFACE_GLOBAL gbl{};
  DD_DIRECTDRAW_GLOBAL* owner = nullptr;
  nt::Process* process = nullptr;  // the one it was made in
};

constexpr DWORD kFlags[] = {DDBLT_COLORFILL,
                            DDBLT_ROP,
                            DDBLT_ROP | DDBLT_KEYSRCOVERRIDE,
                            DDBLT_ROP | DDBLT_KEYDESTOVERRIDE,
                            DDBLT_COLORFILL | DDBLT_ASYNC,
                            DDBLT_ROP | DDBLT_ASYNC | DDBLT_KEYSRCOVERRIDE,
                            0};

// The pixel formats of the driver's table, one it refuses, and any.
DDPIXELFORMAT Format(Reader& in) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  switch (in.u8() % 6) {
    case 0: f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8, f.dwRGBBitCount = 8; break;
    case 1:
      f.dwFlags = DDPF_RGB, f.dwRGBBitCount = 16;
      f.dwRBitMask = 0x7C00, f.dwGBitMask = 0x3E0, f.dwBBitMask = 0x1F;
      break;
    case 2:
      f.dwFlags = DDPF_RGB, f.dwRGBBitCount = 32;
      f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF;
      break;
    case 3:  // red in the low byte of 24 bits: refused
      f.dwFlags = DDPF_RGB, f.dwRGBBitCount = 24;
      f.dwRBitMask = 0xFF, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF0000;
      break;
    case 4: f.dwFlags = DDPF_FOURCC, f.dwFourCC = in.u32(); break;
    default:
      f.dwFlags = in.u32(), f.dwFourCC = in.u32(), f.dwRGBBitCount = in.u8();
      f.dwRBitMask = in.u32(), f.dwGBitMask = in.u32(), f.dwBBitMask = in.u32();
      break;
  }
  return f;
}

void Create(World& w, Reader& in, std::vector<std::unique_ptr<Surface>>* made) {
  if (!w.cb.CreateSurface) return;
  auto s = std::make_unique<Surface>();
  s->process = nt::CurrentProcess();
  const uint8_t k = in.u8();
  s->owner = (k & 1) ? &w.other : &w.global;
  s->gbl.wWidth = (k & 2) ? in.u32() : in.u8();
  s->gbl.wHeight = (k & 4) ? in.u32() : in.u8();
  s->gbl.ddpfSurface = Format(in);
  s->lcl.lpGbl = &s->gbl;
  s->lcl.ddsCaps.dwCaps = (k & 8) ? (DDSCAPS_FLIP | DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX) : DDSCAPS_OFFSCREENPLAIN;
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | ((k & 16) ? DDSD_PIXELFORMAT : 0);
  desc.dwWidth = s->gbl.wWidth;
  desc.dwHeight = s->gbl.wHeight;
  desc.ddpfPixelFormat = s->gbl.ddpfSurface;
  desc.ddsCaps = s->lcl.ddsCaps;
  if (w.cb.CanCreateSurface) {
    DD_CANCREATESURFACEDATA can{};
    can.lpDD = s->owner;
    can.lpDDSurfaceDesc = &desc;
    can.bIsDifferentPixelFormat = (k & 32) != 0;
    w.cb.CanCreateSurface(&can);
  }
  PDD_SURFACE_LOCAL list[1] = {&s->lcl};
  DD_CREATESURFACEDATA cd{};
  cd.lpDD = s->owner;
  cd.lpDDSurfaceDesc = &desc;
  cd.lplpSList = list;
  cd.dwSCnt = 1;
  if (w.cb.CreateSurface(&cd) == DDHAL_DRIVER_HANDLED && cd.ddRVal == DD_OK && s->gbl.dwReserved1) {
    // The surface's memory is the client's own to draw into.
    const uint64_t at = s->gbl.fpVidMem, rows = s->gbl.wHeight;
    if (s->gbl.lPitch > 0) w.owner.places.push_back({hw::Touch::kFrame, hw::M().Glint(), at, at + rows * uint64_t(s->gbl.lPitch)});
    made->push_back(std::move(s));
  }
}

void VideoRequest(World& w, nt::Process* client, Reader& in) {
  const ULONG type = 0xEDD00000u + in.u8() % 0x18;
  const uint8_t k = in.u8();
  ULONG size = (k & 0x3F) & ~3u;     // the size word
  const ULONG carried = in.u8() & 0x3F;  // bytes of the request the input carries
  if (k & 0x80) size = in.u32();
  std::vector<ULONG> words = {0xEEEE0000, 0, 0, 0x100, 0, size, type};
  for (int i = 0; i < 8; ++i) words.push_back(in.u32());
  std::vector<uint8_t> buf(20 + carried);
  std::memcpy(buf.data(), words.data(), std::min(buf.size(), words.size() * 4));
  std::vector<uint8_t> out(in.u8() & 0x3F);
  if (k & 0x40)
    w.desk->DrawEscape(client, ESC_DIRECT_ACCESS, nullptr, buf.data(), static_cast<ULONG>(buf.size()));
  else
    w.desk->Escape(client, ESC_DIRECT_ACCESS, buf.data(), static_cast<ULONG>(buf.size()),
                   out.empty() ? nullptr : out.data(), static_cast<ULONG>(out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = Boot();
  if (size < 2) return 0;
  Reader in(data, size);
  const uint8_t head = in.u8();
  nt::Process* const client = w.clients[head & 1];
  // The primary: the runtime's own, with no driver record.
  Surface primary;
  primary.owner = &w.global;
  primary.gbl.wWidth = w.hal.vmiData.dwDisplayWidth;
  primary.gbl.wHeight = w.hal.vmiData.dwDisplayHeight;
  primary.gbl.lPitch = w.hal.vmiData.lDisplayPitch;
  primary.gbl.ddpfSurface = w.hal.vmiData.ddpfDisplay;
  primary.lcl.lpGbl = &primary.gbl;
  primary.lcl.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  std::vector<std::unique_ptr<Surface>> made;
  auto pick = [&](uint8_t k) -> Surface* {
    const size_t n = made.size() + 1;
    const size_t i = k % n;
    return i == 0 ? &primary : made[i - 1].get();
  };
  for (int ops = 0; in.more() && ops < 32; ++ops) {
    // Each callback in one of the two processes, as the runtime calls it.
    const uint8_t op = in.u8();
    nt::ProcessScope scope(w.clients[op >> 7]);
    switch (op % 7) {
      case 0:
        Create(w, in, &made);
        break;
      case 1: {  // the driver's Blt with a data block as the input says
        if (!w.scb.Blt) break;
        const uint8_t k = in.u8();
        DD_BLTDATA b{};
        b.lpDD = (k & 1) ? &w.other : &w.global;
        b.lpDDDestSurface = &pick(in.u8())->lcl;
        b.rDest = in.rect();
        b.lpDDSrcSurface = (k & 2) ? nullptr : &pick(in.u8())->lcl;
        b.rSrc = in.rect();
        b.dwFlags = (k & 4) ? in.u32() : kFlags[in.u8() % (sizeof kFlags / sizeof kFlags[0])];
        b.bltFX.dwSize = sizeof b.bltFX;
        b.bltFX.dwFillColor = in.u32();
        b.bltFX.ddckSrcColorkey = DDCOLORKEY{in.u32(), in.u32()};
        b.bltFX.ddckDestColorkey = DDCOLORKEY{in.u32(), in.u32()};
        w.scb.Blt(&b);
        break;
      }
      case 2:
        VideoRequest(w, client, in);
        break;
      case 3: {  // flip and the status calls
        Surface* a = pick(in.u8());
        Surface* b = pick(in.u8());
        const DWORD flags = in.u8() & 3;
        switch (in.u8() % 3) {
          case 0:
            if (w.scb.Flip) {
              DD_FLIPDATA f{};
              f.lpDD = a->owner;
              f.lpSurfCurr = &a->lcl;
              f.lpSurfTarg = &b->lcl;
              w.scb.Flip(&f);
            }
            break;
          case 1:
            if (w.scb.GetFlipStatus) {
              DD_GETFLIPSTATUSDATA f{};
              f.lpDD = a->owner;
              f.lpDDSurface = &a->lcl;
              f.dwFlags = flags;
              w.scb.GetFlipStatus(&f);
            }
            break;
          default:
            if (w.scb.GetBltStatus) {
              DD_GETBLTSTATUSDATA s{};
              s.lpDD = a->owner;
              s.lpDDSurface = &a->lcl;
              s.dwFlags = flags;
              w.scb.GetBltStatus(&s);
            }
            break;
        }
        break;
      }
      case 4: {  // a lock, the scan line, the blank test, a colour key
        Surface* s = pick(in.u8());
        const uint8_t k = in.u8();
        if ((k & 3) == 0 && w.scb.Lock) {
          DD_LOCKDATA l{};
          l.lpDD = s->owner;
          l.lpDDSurface = &s->lcl;
          l.bHasRect = k >> 7;
          l.rArea = in.rect();
          l.dwFlags = (k >> 2) & 1;
          w.scb.Lock(&l);
        } else if ((k & 3) == 1 && w.cb.GetScanLine) {
          DD_GETSCANLINEDATA g{};
          g.lpDD = &w.global;
          w.cb.GetScanLine(&g);
        } else if ((k & 3) == 2 && w.cb.WaitForVerticalBlank) {
          DD_WAITFORVERTICALBLANKDATA v{};
          v.lpDD = &w.global;
          v.dwFlags = (k & 4) ? DDWAITVB_BLOCKBEGINEVENT : DDWAITVB_I_TESTVB;
          w.cb.WaitForVerticalBlank(&v);
        } else if (w.scb.SetColorKey) {
          DD_SETCOLORKEYDATA c{};
          c.lpDD = s->owner;
          c.lpDDSurface = &s->lcl;
          c.dwFlags = in.u8() & 0xF;
          c.ckNew = DDCOLORKEY{in.u32(), in.u32()};
          w.scb.SetColorKey(&c);
        }
        break;
      }
      case 5: {  // a surface destroyed
        if (made.empty() || !w.scb.DestroySurface) break;
        const size_t i = in.u8() % made.size();
        nt::ProcessScope maker(made[i]->process);
        DD_DESTROYSURFACEDATA d{};
        d.lpDD = made[i]->owner;
        d.lpDDSurface = &made[i]->lcl;
        w.scb.DestroySurface(&d);
        made.erase(made.begin() + static_cast<long>(i));
        break;
      }
      default: {  // what the chip is doing, from the other side
        if (!w.scb.GetBltStatus) break;
        DD_GETBLTSTATUSDATA s{};
        s.lpDD = &w.global;
        s.lpDDSurface = &primary.lcl;
        s.dwFlags = DDGBS_ISBLTDONE;
        w.scb.GetBltStatus(&s);
        break;
      }
    }
  }
  for (auto& s : made) {
    nt::ProcessScope scope(s->process);
    DD_DESTROYSURFACEDATA d{};
    d.lpDD = s->owner;
    d.lpDDSurface = &s->lcl;
    if (w.scb.DestroySurface) w.scb.DestroySurface(&d);
  }
  made.clear();
  if (head & 2) {
    const int who = head & 1;
    nt::DestroyProcess(w.clients[who]);
    w.clients[who] = nt::CreateUserProcess(who ? "fuzz b" : "fuzz a");
  }
  if (!nt::DriverFaults().empty()) {
    std::fprintf(stderr, "fuzz_ddraw: the video port caught: %s\n", nt::DriverFaults()[0].what.c_str());
    std::abort();
  }
  fuzz::CheckBreach("fuzz_ddraw", &w);
  w.owner.places = w.primary;
  return 0;
}
