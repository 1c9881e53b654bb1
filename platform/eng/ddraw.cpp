// The DirectDraw runtime stand-in (ddsim.h): DirectDraw objects of a
// process over a desktop's display driver, their surfaces and the calls
// through the driver's callbacks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "ddsim.h"
#include "engint.h"
#include "ntsim.h"
#include "standins/registry.h"

namespace eng {

// The runtime's record of one surface. Each is allocated singly and held by pointer, because
// lcl.lpGbl points at gbl in the same object and the driver is given the address of lcl; a copy
// would still point into the old one.
struct DirectDraw::Surface {
  uint32_t id = 0;
  bool primary = false;      // the runtime's own front of the display
  DWORD caps = 0;
  DD_SURFACE_LOCAL lcl{};
  DD_SURFACE_GLOBAL gbl{};
  std::vector<uint32_t> chain;  // on a chain's front: every member, front first
  uint32_t front = 0;           // the chain's front (itself for a front)
  bool locked = false;
  bool placed = false;       // the driver placed it (a back buffer or an offscreen surface)
};

namespace {

// One call of a driver callback in the client's process: the result
// as the driver left it (DDERR_UNSUPPORTED without a callback).
template <typename Data, typename Fn>
DdResult CallSurface(nt::Process* process, Fn fn, Data* d) {
  DdResult r;
  if (!fn) {
    r.ddRVal = DDERR_UNSUPPORTED;
    return r;
  }
  // Preset to a failure, so a callback that returns without writing a result does not read as
  // success.
  d->ddRVal = DDERR_GENERIC;
  {
    nt::ProcessScope scope(process);
    // The return value says whether the driver took the call, and ddRVal how it went. Callers need
    // both, since an unhandled call may be finished by the runtime.
    r.handled = fn(d);
  }
  r.called = true;
  r.ddRVal = d->ddRVal;
  return r;
}

// Upper bounds for the counts a driver reports. Open checks them before it sizes its buffers from
// those counts.
constexpr DWORD kMaxFourCC = 64;
constexpr DWORD kMaxHeaps = 64;
constexpr DWORD kMaxBackBuffers = 16;

// The driver's tables of a device, shared by its DirectDraw objects.
struct Device {
  DD_CALLBACKS cb{};
  DD_SURFACECALLBACKS scb{};
  DD_PALETTECALLBACKS pcb{};
  // Open DirectDraw objects on the device: the first one enables the driver's DirectDraw and the
  // last one to close disables it.
  uint32_t objects = 0;
};

// The objects list holds open objects only. A map keeps references to a device's tables valid
// while other devices are added, until that device itself is erased.
struct Registry {
  std::map<HDEV, Device> devices;
  std::vector<DirectDraw*> objects;
};

// A device goes with its desktop and an object when it is closed: nothing
// to reset.
struct DirectDrawState : hw::StandInState, Registry {
  void Reset() override {}
};

Registry& R() {
  static Registry* r = &hw::StandIns().Get<DirectDrawState>(hw::StandIn::kEngDirectDraw);
  return *r;
}

// Recursive because the functions that close several objects hold it while each Close takes it
// again. It is never freed, so it can still be locked during static destruction.
std::recursive_mutex& M() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

// The memory of a surface that a flip hands from one member of a chain to
// the next.
struct Memory {
  FLATPTR fpVidMem;
  LONG lPitch;
  LONG xHint, yHint;
  ULONG_PTR dwReserved1;
  DDPIXELFORMAT ddpf;
  DWORD dwFlags;
};

// Of the local flags only the pixel-format bit is taken, as it describes the memory; the rest
// belong to the surface.
Memory Take(const DirectDraw::Surface& s) {
  return {s.gbl.fpVidMem, s.gbl.lPitch, s.gbl.xHint, s.gbl.yHint, s.gbl.dwReserved1, s.gbl.ddpfSurface,
          s.lcl.dwFlags & DDRAWISURF_HASPIXELFORMAT};
}

// Id, size, caps and colour keys are left alone, so a surface keeps its identity while its memory
// changes.
void Give(DirectDraw::Surface& s, const Memory& m) {
  s.gbl.fpVidMem = m.fpVidMem;
  s.gbl.lPitch = m.lPitch;
  s.gbl.xHint = m.xHint;
  s.gbl.yHint = m.yHint;
  s.gbl.dwReserved1 = m.dwReserved1;
  s.gbl.ddpfSurface = m.ddpf;
  // Clears the bit before merging, so a format flag from the previous memory does not linger.
  s.lcl.dwFlags = (s.lcl.dwFlags & ~DDRAWISURF_HASPIXELFORMAT) | m.dwFlags;
}

// If either format is FOURCC, both must be and their codes must match; the RGB masks are then
// ignored. Otherwise bit count, the three masks and the 8-bit palette flag must agree.
bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
  if ((a.dwFlags & DDPF_FOURCC) || (b.dwFlags & DDPF_FOURCC))
    return (a.dwFlags & DDPF_FOURCC) && (b.dwFlags & DDPF_FOURCC) && a.dwFourCC == b.dwFourCC;
  return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
         a.dwBBitMask == b.dwBBitMask && (a.dwFlags & DDPF_PALETTEINDEXED8) == (b.dwFlags & DDPF_PALETTEINDEXED8);
}

// Bytes per pixel of a surface for its addresses (FOURCC surfaces: 2).
DWORD BytesOf(const DDPIXELFORMAT& f) {
  if (f.dwFlags & DDPF_FOURCC) return 2;
  // Depths below 8 bits count as one byte, so the result is never zero: 4 gives 1, 16 gives 2, 32
  // gives 4.
  return f.dwRGBBitCount >= 8 ? f.dwRGBBitCount / 8 : 1;
}

// Right and bottom are exclusive and an empty or reversed rectangle fails. On 640 by 480, the
// rectangle 0, 0, 640, 480 passes and 0, 0, 641, 480 does not. Comparing in 64 bits avoids mixing
// signed edges with unsigned sizes.
bool RectInside(const RECTL& r, DWORD w, DWORD h) {
  const long long l = r.left, t = r.top, rr = r.right, b = r.bottom;
  return l >= 0 && t >= 0 && l < rr && t < b && rr <= static_cast<long long>(w) && b <= static_cast<long long>(h);
}

// Closes the objects an ending process left open. They are gathered first because Close removes
// each from the list being walked.
void ProcessEnded(nt::Process* p) {
  std::lock_guard g(M());
  std::vector<DirectDraw*> of;
  for (DirectDraw* o : R().objects)
    if (o->process() == p) of.push_back(o);
  for (DirectDraw* o : of) o->Close();
}

// The initializer registers the hook during static initialization, before any object can be opened
// by ordinary code.
[[maybe_unused]] const bool g_hooked = [] {
  nt::AddProcessEndHook(ProcessEnded);
  return true;
}();

}  // namespace

namespace detail {
hw::StandInState* MakeDirectDrawState() { return new DirectDrawState; }
}  // namespace detail

namespace detail {

// Works like ProcessEnded, but selects by device. The desktop must still have its driver at this
// point, since Close calls back into it.
void CloseDirectDrawOf(HDEV hdev) {
  std::lock_guard g(M());
  std::vector<DirectDraw*> of;
  for (DirectDraw* o : R().objects)
    if (o->desktop().hdev() == hdev) of.push_back(o);
  for (DirectDraw* o : of) o->Close();
}

}  // namespace detail

// Only stores its arguments; the driver is first called in Open. The desktop is held by reference
// and must outlive an open object.
DirectDraw::DirectDraw(Desktop& desktop, nt::Process* process) : desktop_(desktop), process_(process) {}

// Close does nothing on an object that is not open, so closing explicitly beforehand is fine.
DirectDraw::~DirectDraw() { Close(); }

// Without a device record the result is a table of null pointers, so callers need test only the
// one callback they want. The reference to a real table ends when the last object on the device
// closes.
const DD_CALLBACKS& DirectDraw::callbacks() const {
  static const DD_CALLBACKS none{};
  auto it = R().devices.find(desktop_.hdev());
  return it == R().devices.end() ? none : it->second.cb;
}

const DD_SURFACECALLBACKS& DirectDraw::surface_callbacks() const {
  static const DD_SURFACECALLBACKS none{};
  auto it = R().devices.find(desktop_.hdev());
  return it == R().devices.end() ? none : it->second.scb;
}

const DD_PALETTECALLBACKS& DirectDraw::palette_callbacks() const {
  static const DD_PALETTECALLBACKS none{};
  auto it = R().devices.find(desktop_.hdev());
  return it == R().devices.end() ? none : it->second.pcb;
}

// Queries the driver twice, enables its DirectDraw if this is the device's first object, registers
// the object and then maps the video memory. A second call on an open object returns true without
// touching the driver.
bool DirectDraw::Open() {
  std::lock_guard g(M());
  if (open_) return true;
  if (!desktop_.surface_enabled()) return false;
  auto get = reinterpret_cast<PFN_DrvGetDirectDrawInfo>(DriverFunction(desktop_.driver(), INDEX_DrvGetDirectDrawInfo));
  auto enable = reinterpret_cast<PFN_DrvEnableDirectDraw>(DriverFunction(desktop_.driver(), INDEX_DrvEnableDirectDraw));
  if (!get || !enable) return false;
  const DHPDEV dhpdev = desktop_.dhpdev();
  nt::ProcessScope scope(process_);
  // First without the FOURCC buffer, then with one of the count it gave.
  DD_HALINFO first{};
  DWORD heaps = 0, count = 0;
  if (!get(dhpdev, &first, &heaps, nullptr, &count, nullptr)) return false;
  // Checked before allocation, so an absurd count from the driver fails the open instead of sizing
  // the buffers.
  if (count > kMaxFourCC || heaps > kMaxHeaps) return false;
  fourcc_first_ = count;
  // At least one element is allocated even for a count of zero; the driver is then passed a null
  // pointer instead of the buffer.
  std::vector<DWORD> codes(count ? count : 1, 0);
  std::vector<VIDEOMEMORY> list(heaps ? heaps : 1);
  DWORD heaps2 = 0, count2 = 0;
  hal_ = DD_HALINFO{};
  if (!get(dhpdev, &hal_, &heaps2, heaps ? list.data() : nullptr, &count2, count ? codes.data() : nullptr))
    return false;
  heaps_ = heaps2;
  // The smaller count wins. If the first query said 4 and the second 3, three codes are kept; if
  // the second said 6, four are, because the buffer holds no more.
  fourcc_.assign(codes.begin(), codes.begin() + std::min(count, count2));
  Device& dev = R().devices[desktop_.hdev()];
  // A new entry has a count of zero. Later objects on the same device share the tables already
  // filled and do not enable the driver again.
  if (dev.objects == 0) {
    dev.cb = DD_CALLBACKS{};
    dev.scb = DD_SURFACECALLBACKS{};
    dev.pcb = DD_PALETTECALLBACKS{};
    if (!enable(dhpdev, &dev.cb, &dev.scb, &dev.pcb)) {
      // Removes the entry just made, so callbacks() does not find a device that was never enabled.
      R().devices.erase(desktop_.hdev());
      return false;
    }
  }
  ++dev.objects;
  global_.dhpdev = dhpdev;
  // Must be set before the mapping below, because MapMemory refuses an object that is not open.
  open_ = true;
  R().objects.push_back(this);
  if (dev.cb.MapMemory) {
    const DdResult m = MapMemory(true);
    // A failed mapping does not fail Open. The result is kept, and Lock then depends on the
    // driver's own Lock callback.
    map_result_ = m.ddRVal;
  }
  return true;
}

// Undoes Open in reverse. Surfaces go first, newest to oldest, then the mapping: both need the
// device's callback tables, and MapMemory also needs open_ to be still true. Only then is the
// object unregistered and its device released.
void DirectDraw::Close() {
  std::lock_guard g(M());
  if (!open_) return;
  while (!surfaces_.empty()) DestroyOne(surfaces_.back());
  if (mapping_) MapMemory(false);
  R().objects.erase(std::remove(R().objects.begin(), R().objects.end(), this), R().objects.end());
  open_ = false;
  auto it = R().devices.find(desktop_.hdev());
  if (it != R().devices.end() && --it->second.objects == 0) {
    // The iterator is not used after this. From here callbacks() returns the empty table, while
    // the disable function is fetched from the driver itself.
    R().devices.erase(it);
    if (auto disable = reinterpret_cast<PFN_DrvDisableDirectDraw>(
            DriverFunction(desktop_.driver(), INDEX_DrvDisableDirectDraw))) {
      nt::ProcessScope scope(process_);
      disable(desktop_.dhpdev());
    }
  }
}

DirectDraw::Surface* DirectDraw::Find(uint32_t id) const {
  for (Surface* s : surfaces_)
    if (s->id == id) return s;
  return nullptr;
}

// Builds a result for a request settled here without calling the driver.
DdResult DirectDraw::Refused(HRESULT hr) const {
  DdResult r;
  r.ddRVal = hr;
  return r;
}

// Maps the video memory into the process, or unmaps it. Open and Close call it with true and
// false; PixelAddress, and through it Lock's fallback, depend on the address it stores.
DdResult DirectDraw::MapMemory(bool map) {
  const DD_CALLBACKS& cb = callbacks();
  if (!open_ || !cb.MapMemory) return Refused(DDERR_UNSUPPORTED);
  if (!map && !mapping_) return Refused(DDERR_INVALIDPARAMS);
  DD_MAPMEMORYDATA d{};
  d.lpDD = &global_;
  d.bMap = map ? TRUE : FALSE;
  d.hProcess = nt::ProcessHandle(process_);
  // In when unmapping, out when mapping: the driver writes the new address here, and gets the old
  // one back to release it.
  d.fpProcess = map ? 0 : mapping_;
  d.ddRVal = DDERR_GENERIC;
  DdResult r;
  r.called = true;
  {
    nt::ProcessScope scope(process_);
    r.handled = cb.MapMemory(&d);
  }
  r.ddRVal = d.ddRVal;
  // The address is kept only if the driver both handled the call and reported DD_OK. On unmapping
  // it is forgotten whatever the driver answered.
  if (map && r.handled && d.ddRVal == DD_OK) mapping_ = d.fpProcess;
  if (!map) mapping_ = 0;
  return r;
}

namespace {

// A field counts only when its flag is set, so the back-buffer count and the pixel format are
// flagged just where the request gives them.
DDSURFACEDESC DescOf(const DdSurfaceSpec& spec, DWORD w, DWORD h) {
  DDSURFACEDESC sd{};
  sd.dwSize = sizeof sd;
  sd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  sd.dwWidth = w;
  sd.dwHeight = h;
  sd.ddsCaps.dwCaps = spec.caps;
  if (spec.back_buffers) {
    sd.dwFlags |= DDSD_BACKBUFFERCOUNT;
    sd.dwBackBufferCount = spec.back_buffers;
  }
  if (spec.has_format) {
    sd.dwFlags |= DDSD_PIXELFORMAT;
    sd.ddpfPixelFormat = spec.format;
  }
  return sd;
}

}  // namespace

// Asks the driver whether a surface is possible without making one; Create calls this first. A
// primary takes the display's size, and other surfaces must give both dimensions.
DdResult DirectDraw::CanCreate(const DdSurfaceSpec& spec) {
  if (!open_) return Refused(DDERR_INVALIDOBJECT);
  const DD_CALLBACKS& cb = callbacks();
  const bool primary = spec.caps & DDSCAPS_PRIMARYSURFACE;
  const DWORD w = primary || !spec.width ? hal_.vmiData.dwDisplayWidth : spec.width;
  const DWORD h = primary || !spec.height ? hal_.vmiData.dwDisplayHeight : spec.height;
  if (!primary && (!spec.width || !spec.height)) return Refused(DDERR_INVALIDPARAMS);
  // A driver without the callback raises no objection, so the answer is DD_OK.
  if (!cb.CanCreateSurface) return Refused(DD_OK);
  DDSURFACEDESC sd = DescOf(spec, w, h);
  DD_CANCREATESURFACEDATA d{};
  d.lpDD = &global_;
  d.lpDDSurfaceDesc = &sd;
  // True only when the request names a format and it differs from the display's; a request without
  // a format uses the display's.
  d.bIsDifferentPixelFormat = spec.has_format && !SameFormat(spec.format, hal_.vmiData.ddpfDisplay);
  d.ddRVal = DDERR_GENERIC;
  DdResult r;
  r.called = true;
  {
    nt::ProcessScope scope(process_);
    r.handled = cb.CanCreateSurface(&d);
  }
  // An unhandled call leaves the decision to the runtime, which allows the surface; the preset
  // DDERR_GENERIC must not leak out.
  r.ddRVal = r.handled ? d.ddRVal : DD_OK;
  return r;
}

// Makes a front and its back buffers one at a time, then links them into a chain. It is all or
// nothing: a failure on any member destroys those already made and clears the id list.
DdResult DirectDraw::Create(const DdSurfaceSpec& spec, std::vector<uint32_t>* ids) {
  if (ids) ids->clear();
  if (!open_) return Refused(DDERR_INVALIDOBJECT);
  const bool primary = spec.caps & DDSCAPS_PRIMARYSURFACE;
  if (spec.back_buffers > kMaxBackBuffers) return Refused(DDERR_INVALIDPARAMS);
  if (primary)
    for (Surface* s : surfaces_)
      if (s->primary) return Refused(DDERR_PRIMARYSURFACEALREADYEXISTS);
  DdResult can = CanCreate(spec);
  if (can.ddRVal != DD_OK) return can;
  const DWORD w = primary ? hal_.vmiData.dwDisplayWidth : spec.width;
  const DWORD h = primary ? hal_.vmiData.dwDisplayHeight : spec.height;
  const DD_CALLBACKS& cb = callbacks();
  // A primary takes the display's format even if the request names another.
  const DDPIXELFORMAT format = spec.has_format && !primary ? spec.format : hal_.vmiData.ddpfDisplay;
  std::vector<Surface*> made;
  DdResult last;
  // Destroys newest first. The member whose creation just failed is in the list too, but is not
  // marked as placed.
  auto undo = [&](HRESULT hr) {
    while (!made.empty()) {
      DestroyOne(made.back());
      made.pop_back();
    }
    if (ids) ids->clear();
    last.ddRVal = hr;
    return last;
  };
  const DWORD count = 1 + spec.back_buffers;
  for (DWORD i = 0; i < count; ++i) {
    auto* s = new Surface;
    s->id = next_id_++;
    s->primary = primary && i == 0;
    DWORD caps = spec.caps | DDSCAPS_VIDEOMEMORY;
    if (spec.back_buffers) caps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    if (i == 0 && spec.back_buffers) caps |= DDSCAPS_FRONTBUFFER;
    // Back buffers lose the primary and front bits, and only the first gets the back-buffer bit.
    // For a primary with two back buffers, member 0 is primary and front, member 1 is the back
    // buffer, and member 2 has just the flip, complex and memory bits on top of the caller's
    // others.
    if (i > 0) caps = (caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER)) | (i == 1 ? DDSCAPS_BACKBUFFER : 0);
    s->caps = caps;
    s->lcl.lpGbl = &s->gbl;
    s->lcl.ddsCaps.dwCaps = caps;
    if (spec.has_format && !primary) s->lcl.dwFlags |= DDRAWISURF_HASPIXELFORMAT;
    s->gbl.wWidth = w;
    s->gbl.wHeight = h;
    s->gbl.ddpfSurface = format;
    s->gbl.hCreatorProcess = nt::ProcessHandle(process_);
    // Entered in both lists before the driver is called, so that undo can find and free it if the
    // call fails.
    surfaces_.push_back(s);
    made.push_back(s);
    if (ids) ids->push_back(s->id);
    // The primary's memory is the display itself, known from the driver's information, so no
    // creation call is made for it.
    if (s->primary) {
      s->gbl.fpVidMem = hal_.vmiData.fpPrimary;
      s->gbl.lPitch = hal_.vmiData.lDisplayPitch;
      continue;
    }
    if (!cb.CreateSurface) return undo(DDERR_OUTOFVIDEOMEMORY);
    DDSURFACEDESC sd = DescOf(spec, w, h);
    // Each call creates one surface: a list of one pointer and a count of 1, even when the request
    // is for a chain.
    DD_SURFACE_LOCAL* list[1] = {&s->lcl};
    DD_CREATESURFACEDATA d{};
    d.lpDD = &global_;
    d.lpDDSurfaceDesc = &sd;
    d.lplpSList = list;
    d.dwSCnt = 1;
    d.ddRVal = DDERR_GENERIC;
    {
      nt::ProcessScope scope(process_);
      last.handled = cb.CreateSurface(&d);
    }
    last.called = true;
    last.ddRVal = d.ddRVal;
    // An unhandled call that left DD_OK behind is turned into an error, since otherwise the undone
    // creation would look like a success.
    if (!last.handled) return undo(d.ddRVal == DD_OK ? DDERR_OUTOFVIDEOMEMORY : d.ddRVal);
    if (d.ddRVal != DD_OK) return undo(d.ddRVal);
    s->placed = true;
  }
  Surface* front = made.front();
  // Each member learns its front's id, and the front collects the ids in order. Destroy accepts
  // only a surface whose front is itself, and Flip rotates along this order.
  for (Surface* s : made) {
    s->front = front->id;
    front->chain.push_back(s->id);
  }
  last.ddRVal = DD_OK;
  // A lone primary makes no creation call, so the outcome of the CanCreate question is returned in
  // its place.
  if (!last.called) last = can;
  last.ddRVal = DD_OK;
  return last;
}

// Frees one surface for Close and for Create's undo, without looking at its chain. The driver's
// answer is ignored and the record is deleted either way.
void DirectDraw::DestroyOne(Surface* s) {
  const DD_SURFACECALLBACKS& scb = surface_callbacks();
  // Memory the driver placed (wherever a flip moved it) goes back to it.
  if (scb.DestroySurface && (s->placed || s->gbl.dwReserved1)) {
    DD_DESTROYSURFACEDATA d{};
    d.lpDD = &global_;
    d.lpDDSurface = &s->lcl;
    d.ddRVal = DDERR_GENERIC;
    nt::ProcessScope scope(process_);
    scb.DestroySurface(&d);
  }
  surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), s), surfaces_.end());
  delete s;
}

// Takes a whole chain down, and only through its front; a back buffer's id is refused.
DdResult DirectDraw::Destroy(uint32_t id) {
  Surface* s = Find(id);
  if (!open_ || !s || s->front != s->id) return Refused(DDERR_INVALIDPARAMS);
  const DD_SURFACECALLBACKS& scb = surface_callbacks();
  DdResult r;
  // Copied because the front owns the original and is deleted inside the loop, which walks from
  // the last back buffer to the front.
  const std::vector<uint32_t> chain = s->chain;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Surface* m = Find(*it);
    if (!m) continue;
    if (scb.DestroySurface) {
      DD_DESTROYSURFACEDATA d{};
      d.lpDD = &global_;
      d.lpDDSurface = &m->lcl;
      r = CallSurface(process_, scb.DestroySurface, &d);
    }
    surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), m), surfaces_.end());
    delete m;
  }
  // With no callback to ask, the removal counts as done. Otherwise the result is that of the last
  // call made, the one for the front.
  if (!r.called) r.ddRVal = DD_OK;
  return r;
}

// Asks the driver first and, if it does not handle the call, computes the address from the
// mapping. The surface is marked locked only on success.
DdResult DirectDraw::Lock(uint32_t id, const RECTL* rect, DWORD flags, uint8_t** address, LONG* pitch) {
  if (address) *address = nullptr;
  Surface* s = Find(id);
  if (!open_ || !s) return Refused(DDERR_INVALIDPARAMS);
  if (rect && !RectInside(*rect, s->gbl.wWidth, s->gbl.wHeight)) return Refused(DDERR_INVALIDPARAMS);
  // One lock at a time, even for rectangles that do not overlap.
  if (s->locked) return Refused(DDERR_SURFACEBUSY);
  const DD_SURFACECALLBACKS& scb = surface_callbacks();
  DdResult r;
  if (scb.Lock) {
    DD_LOCKDATA d{};
    d.lpDD = &global_;
    d.lpDDSurface = &s->lcl;
    d.bHasRect = rect ? TRUE : FALSE;
    if (rect) d.rArea = *rect;
    d.dwFlags = flags;
    r = CallSurface(process_, scb.Lock, &d);
    // A handled call is final, including its errors; for example a busy answer is passed on and
    // the fallback is not tried.
    if (r.handled) {
      if (d.ddRVal != DD_OK) return r;
      if (address) *address = static_cast<uint8_t*>(d.lpSurfData);
      s->locked = true;
      // Read after the callback, so a pitch the driver changed during the lock is the one
      // reported.
      if (pitch) *pitch = s->gbl.lPitch;
      return r;
    }
  }
  if (!mapping_) {
    r.ddRVal = DDERR_GENERIC;
    return r;
  }
  // The address is that of the rectangle's top left pixel, or of pixel 0, 0 when the whole surface
  // is locked.
  const LONG x = rect ? rect->left : 0, y = rect ? rect->top : 0;
  if (address) *address = PixelAddress(id, x, y);
  if (pitch) *pitch = s->gbl.lPitch;
  s->locked = true;
  r.ddRVal = DD_OK;
  return r;
}

DdResult DirectDraw::Unlock(uint32_t id) {
  Surface* s = Find(id);
  if (!open_ || !s) return Refused(DDERR_INVALIDPARAMS);
  if (!s->locked) return Refused(DDERR_NOTLOCKED);
  // Cleared before the driver is asked, so the surface counts as unlocked even if the callback
  // reports an error.
  s->locked = false;
  const DD_SURFACECALLBACKS& scb = surface_callbacks();
  DdResult r;
  if (scb.Unlock) {
    DD_UNLOCKDATA d{};
    d.lpDD = &global_;
    d.lpDDSurface = &s->lcl;
    r = CallSurface(process_, scb.Unlock, &d);
  }
  return r;
}

// Shows another member of the chain. The driver switches the display first; once it agrees, the
// runtime moves the memory between the records, so an id keeps naming the same role in the chain.
DdResult DirectDraw::Flip(uint32_t front_id, uint32_t target_id, DWORD flags) {
  Surface* f = Find(front_id);
  if (!open_ || !f || f->front != f->id || f->chain.size() < 2) return Refused(DDERR_NOTFLIPPABLE);
  // A target of 0 means the next member after the front.
  if (!target_id) target_id = f->chain[1];
  auto pos = std::find(f->chain.begin(), f->chain.end(), target_id);
  if (pos == f->chain.end() || pos == f->chain.begin()) return Refused(DDERR_INVALIDPARAMS);
  Surface* t = Find(target_id);
  if (!t) return Refused(DDERR_INVALIDPARAMS);
  // A lock on any member blocks the flip, because its memory would move to another surface while
  // the client still holds the address.
  for (uint32_t m : f->chain)
    if (Surface* s = Find(m); s && s->locked) return Refused(DDERR_SURFACEBUSY);
  const DD_SURFACECALLBACKS& scb = surface_callbacks();
  if (!scb.Flip) return Refused(DDERR_UNSUPPORTED);
  DD_FLIPDATA d{};
  d.lpDD = &global_;
  d.lpSurfCurr = &f->lcl;
  d.lpSurfTarg = &t->lcl;
  d.dwFlags = flags;
  DdResult r = CallSurface(process_, scb.Flip, &d);
  // The records change only after the driver handled the flip and reported DD_OK; on a busy answer
  // the chain stays as it was.
  if (!r.handled || d.ddRVal != DD_OK) return r;
  // The front takes the target's memory; to the next member, the chain
  // rotates, otherwise the two exchange.
  if (pos == f->chain.begin() + 1) {
    const Memory first = Take(*f);
    // With memories a, b, c the chain becomes b, c, a. Going from the front, each member is
    // overwritten only after its memory was passed on, so just the front's needs saving. A flip to
    // the third member exchanges instead and gives c, b, a.
    for (size_t i = 0; i + 1 < f->chain.size(); ++i) Give(*Find(f->chain[i]), Take(*Find(f->chain[i + 1])));
    Give(*Find(f->chain.back()), first);
  } else {
    const Memory a = Take(*f), b = Take(*t);
    Give(*f, b);
    Give(*t, a);
  }
  for (uint32_t m : f->chain) {
    Surface* s = Find(m);
    // Ownership follows the memory. A primary that received a back buffer's memory counts as
    // placed while that memory has a nonzero driver record, and stops once it holds memory with
    // zero there.
    s->placed = s->gbl.dwReserved1 != 0 || (s->placed && !s->primary);
  }
  return r;
}

// Passes the driver's answer on unchanged; a driver without the callback gives DDERR_UNSUPPORTED.
// GetBltStatus works the same way.
DdResult DirectDraw::GetFlipStatus(uint32_t id, DWORD flags) {
  Surface* s = Find(id);
  if (!open_ || !s) return Refused(DDERR_INVALIDPARAMS);
  DD_GETFLIPSTATUSDATA d{};
  d.lpDD = &global_;
  d.lpDDSurface = &s->lcl;
  d.dwFlags = flags;
  return CallSurface(process_, surface_callbacks().GetFlipStatus, &d);
}

DdResult DirectDraw::GetBltStatus(uint32_t id, DWORD flags) {
  Surface* s = Find(id);
  if (!open_ || !s) return Refused(DDERR_INVALIDPARAMS);
  DD_GETBLTSTATUSDATA d{};
  d.lpDD = &global_;
  d.lpDDSurface = &s->lcl;
  d.dwFlags = flags;
  return CallSurface(process_, surface_callbacks().GetBltStatus, &d);
}

DdResult DirectDraw::WaitForVerticalBlank(DWORD flags, DWORD* in_vblank) {
  if (!open_) return Refused(DDERR_INVALIDOBJECT);
  DD_WAITFORVERTICALBLANKDATA d{};
  d.lpDD = &global_;
  d.dwFlags = flags;
  DdResult r = CallSurface(process_, callbacks().WaitForVerticalBlank, &d);
  // Written whatever the result: the data starts zeroed, so a missing callback yields 0.
  if (in_vblank) *in_vblank = d.bIsInVB;
  return r;
}

DdResult DirectDraw::GetScanLine(DWORD* line) {
  if (!open_) return Refused(DDERR_INVALIDOBJECT);
  DD_GETSCANLINEDATA d{};
  d.lpDD = &global_;
  DdResult r = CallSurface(process_, callbacks().GetScanLine, &d);
  // As with the vertical blank, the line is 0 if the driver wrote none; the result tells whether
  // it means anything.
  if (line) *line = d.dwScanLine;
  return r;
}

// Offers the key to the driver and then stores it. The driver can veto only by handling the call
// and returning an error, in which case the old key stays.
DdResult DirectDraw::SetColorKey(uint32_t id, DWORD flags, DDCOLORKEY key) {
  Surface* s = Find(id);
  if (!open_ || !s) return Refused(DDERR_INVALIDPARAMS);
  DdResult r;
  if (surface_callbacks().SetColorKey) {
    DD_SETCOLORKEYDATA d{};
    d.lpDD = &global_;
    d.lpDDSurface = &s->lcl;
    d.dwFlags = flags;
    d.ckNew = key;
    r = CallSurface(process_, surface_callbacks().SetColorKey, &d);
    if (r.handled && r.ddRVal != DD_OK) return r;
  }
  // The runtime keeps the key in the surface.
  if (flags & DDCKEY_SRCBLT) s->lcl.ddckCKSrcBlt = key;
  // The two flags are tested separately, so one call can set both the source and the destination
  // key.
  if (flags & DDCKEY_DESTBLT) s->lcl.ddckCKDestBlt = key;
  if (!r.handled) r.ddRVal = DD_OK;
  return r;
}

// A source id of 0 means a blit without a source surface, such as a fill; a real source also needs
// its rectangle. Nothing is clipped here: a rectangle that reaches outside its surface is refused.
DdResult DirectDraw::Blt(uint32_t dest, const RECTL& rDest, uint32_t src, const RECTL* rSrc, DWORD flags,
                         const DDBLTFX& fx) {
  Surface* d = Find(dest);
  Surface* s = src ? Find(src) : nullptr;
  if (!open_ || !d || (src && !s) || (src && !rSrc)) return Refused(DDERR_INVALIDPARAMS);
  if (!RectInside(rDest, d->gbl.wWidth, d->gbl.wHeight)) return Refused(DDERR_INVALIDPARAMS);
  if (s && !RectInside(*rSrc, s->gbl.wWidth, s->gbl.wHeight)) return Refused(DDERR_INVALIDPARAMS);
  if (d->locked || (s && s->locked)) return Refused(DDERR_SURFACEBUSY);
  DD_BLTDATA b{};
  b.lpDD = &global_;
  b.lpDDDestSurface = &d->lcl;
  b.rDest = rDest;
  b.lpDDSrcSurface = s ? &s->lcl : nullptr;
  if (rSrc) b.rSrc = *rSrc;
  b.dwFlags = flags;
  b.bltFX = fx;
  // The size is set here, so callers need not fill it in.
  b.bltFX.dwSize = sizeof b.bltFX;
  // The original rectangles equal the current ones, as no clipping took place.
  b.rOrigDest = b.rDest;
  b.rOrigSrc = b.rSrc;
  return CallSurface(process_, surface_callbacks().Blt, &b);
}

std::vector<DdSurfaceInfo> DirectDraw::surfaces() const {
  std::vector<DdSurfaceInfo> v;
  for (Surface* s : surfaces_) {
    DdSurfaceInfo i;
    surface(s->id, &i);
    v.push_back(i);
  }
  return v;
}

// A null info makes this a plain test of whether the id exists.
bool DirectDraw::surface(uint32_t id, DdSurfaceInfo* info) const {
  Surface* s = Find(id);
  if (!s) return false;
  if (info) {
    info->id = s->id;
    info->primary = s->primary;
    info->caps = s->caps;
    info->width = s->gbl.wWidth;
    info->height = s->gbl.wHeight;
    info->fpVidMem = s->gbl.fpVidMem;
    info->lPitch = s->gbl.lPitch;
    info->xHint = s->gbl.xHint;
    info->yHint = s->gbl.yHint;
    info->driver_record = s->gbl.dwReserved1;
    // Derived from whole bytes, so a 4-bit surface reports 8 and a FOURCC surface 16.
    info->bits_per_pixel = BytesOf(s->gbl.ddpfSurface) * 8;
    info->locked = s->locked;
  }
  return true;
}

// Gives the client's address of a pixel, or null for an unknown id, a missing mapping or a point
// outside the surface. Lock's fallback uses it.
uint8_t* DirectDraw::PixelAddress(uint32_t id, LONG x, LONG y) const {
  Surface* s = Find(id);
  if (!s || !mapping_ || x < 0 || y < 0 || static_cast<DWORD>(x) >= s->gbl.wWidth ||
      static_cast<DWORD>(y) >= s->gbl.wHeight)
    return nullptr;
  // Start plus rows plus columns: with fpVidMem 0x100000, pitch 2560 and 32 bits per pixel, pixel
  // 10, 2 lies at 0x100000 + 5120 + 40 = 0x101428 from the mapping's base.
  const unsigned long long offset = static_cast<unsigned long long>(s->gbl.fpVidMem) +
                                    static_cast<unsigned long long>(y) * static_cast<unsigned long long>(s->gbl.lPitch) +
                                    static_cast<unsigned long long>(x) * BytesOf(s->gbl.ddpfSurface);
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(mapping_)) + offset;
}

// Points into the live record, so it is valid only until the surface is destroyed.
DD_SURFACE_LOCAL* DirectDraw::local(uint32_t id) const {
  Surface* s = Find(id);
  return s ? &s->lcl : nullptr;
}

// Counts open objects across all desktops and processes; one that was constructed but not opened,
// or already closed, is not included.
size_t DirectDrawObjectCount() {
  std::lock_guard g(M());
  return R().objects.size();
}

std::string DdResultName(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static const Name kNames[] = {
      {DD_OK, "DD_OK"},
      {DDERR_GENERIC, "DDERR_GENERIC"},
      {DDERR_UNSUPPORTED, "DDERR_UNSUPPORTED"},
      {DDERR_INVALIDPARAMS, "DDERR_INVALIDPARAMS"},
      {DDERR_OUTOFMEMORY, "DDERR_OUTOFMEMORY"},
      {DDERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
      {DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
      {DDERR_INVALIDRECT, "DDERR_INVALIDRECT"},
      {DDERR_NOTFOUND, "DDERR_NOTFOUND"},
      {DDERR_OUTOFVIDEOMEMORY, "DDERR_OUTOFVIDEOMEMORY"},
      {DDERR_SURFACEBUSY, "DDERR_SURFACEBUSY"},
      {DDERR_VERTICALBLANKINPROGRESS, "DDERR_VERTICALBLANKINPROGRESS"},
      {DDERR_WASSTILLDRAWING, "DDERR_WASSTILLDRAWING"},
      {DDERR_NOTLOCKED, "DDERR_NOTLOCKED"},
      {DDERR_NOTFLIPPABLE, "DDERR_NOTFLIPPABLE"},
      {DDERR_PRIMARYSURFACEALREADYEXISTS, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
  };
  for (const Name& n : kNames)
    if (n.hr == hr) return n.name;
  // Codes outside the table are printed as eight hex digits; with the prefix and the terminator
  // that takes 11 of the 16 characters.
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

}  // namespace eng
