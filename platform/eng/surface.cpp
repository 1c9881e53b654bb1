// Engine surfaces, palettes and clip objects. The drawing objects
// (clip regions and their enumeration, translations, brushes, paths, text)
// and the engine's own drawing are in draw_*.cpp and font.cpp.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "eng/draw.h"
#include "eng/engint.h"
#include "standins/registry.h"

namespace eng {
namespace {

// Everything the engine hands out in this part, kept behind one lock. Surfaces are owned by the
// map and named by numbered handles. Palettes and clips are held as raw pointers, and a palette's
// handle is its own address.
struct Objects {
  std::map<uintptr_t, std::unique_ptr<detail::Surface>> surfaces;
  // Handles run 0x1000, 0x1004 and so on. ResetSurfaces does not wind this back, so a handle from
  // before a reset finds no later surface.
  uintptr_t next_handle = 0x1000;
  std::unordered_set<detail::Palette*> palettes;
  std::unordered_set<detail::ClipObject*> clips;
  // The largest count PALOBJ_cGetColors returns in one call; ~0u leaves reads uncapped.
  uint32_t palette_read_limit = ~0u;
  // One counter serves surfaces and clips, so their iUniq values do not repeat between the two
  // until it wraps.
  ULONG next_uniq = 1;
};

struct SurfaceState : hw::StandInState, Objects {
  void Reset() override {
    std::lock_guard g(detail::Lock());
    detail::ResetSurfaces();
  }
};

// The address is looked up once and kept, so a reset has to empty this object in place, not
// replace it.
Objects& O() {
  static Objects* o = &hw::StandIns().Get<SurfaceState>(hw::StandIn::kEngSurfaces);
  return *o;
}

bool ValidFormat(ULONG f) { return f >= BMF_1BPP && f <= BMF_32BPP; }

// The caller holds Lock() and has checked size and format. The handle is also written into
// so.hsurf, which SurfaceOf needs to get from a SURFOBJ back to its entry.
HSURF NewSurface(SurfaceKind kind, DHSURF dhsurf, SIZEL sizl, ULONG format, USHORT type) {
  Objects& o = O();
  auto s = std::make_unique<detail::Surface>();
  const uintptr_t h = o.next_handle;
  o.next_handle += 4;
  s->kind = kind;
  s->so.dhsurf = dhsurf;
  s->so.hsurf = reinterpret_cast<HSURF>(h);
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = format;
  s->so.iType = type;
  s->so.iUniq = o.next_uniq++;
  o.surfaces[h] = std::move(s);
  return reinterpret_cast<HSURF>(h);
}

// ---- Bitmap surfaces ----

bool IsBitmapLike(const SURFOBJ* so) {
  return so && so->pvScan0 && ValidFormat(so->iBitmapFormat) && so->sizlBitmap.cx > 0 && so->sizlBitmap.cy > 0;
}


}  // namespace

namespace detail {

Surface* FindSurface(HSURF h) {
  auto& s = O().surfaces;
  auto it = s.find(reinterpret_cast<uintptr_t>(h));
  return it == s.end() ? nullptr : it->second.get();
}

// The handle alone is not enough: the address must match too, so a copied SURFOBJ carrying a live
// handle is refused. pso itself is read, so it must point to readable memory.
Surface* SurfaceOf(SURFOBJ* pso) {
  if (!pso) return nullptr;
  Surface* s = FindSurface(pso->hsurf);
  return s && &s->so == pso ? s : nullptr;
}

// The pointer is only compared with the set's entries and not read, so a stale or foreign value
// gives null.
Palette* PaletteOf(PALOBJ* ppalo) {
  auto* p = reinterpret_cast<Palette*>(ppalo);
  return O().palettes.count(p) ? p : nullptr;
}

Palette* FindPalette(HPALETTE h) { return PaletteOf(reinterpret_cast<PALOBJ*>(h)); }

// A window's coClient is not in the clip set; the fallback resolves it to the ClipObject kept
// beside it in the window.
ClipObject* ClipOf(CLIPOBJ* pco) {
  auto* c = reinterpret_cast<ClipObject*>(pco);
  return O().clips.count(c) ? c : WindowClipOf(pco);
}

// Registers a clip under a fresh iUniq. It does not set engine_owned, and without that flag
// neither EngDeleteClip nor ResetSurfaces frees the object.
void AddClip(ClipObject* c) {
  c->co.iUniq = O().next_uniq++;
  O().clips.insert(c);
}

// Only takes the clip out of the set; the memory stays with whoever made it.
bool RemoveClip(ClipObject* c) { return O().clips.erase(c) != 0; }

uint32_t FormatBits(ULONG format) {
  static const uint32_t bits[] = {0, 1, 4, 8, 16, 24, 32};
  return ValidFormat(format) ? bits[format] : 0;
}

// Bytes per row, rounded up to whole 32-bit words. Five pixels at 24 bits are 120 bits: (120 + 31)
// / 32 = 4 words, so 16 bytes. A bad format or width gives 0.
uint32_t DibStride(ULONG format, LONG cx) {
  const uint32_t bits = FormatBits(format);
  if (!bits || cx <= 0) return 0;
  return ((static_cast<uint32_t>(cx) * bits + 31) / 32) * 4;
}

hw::StandInState* MakeSurfaceState() { return new SurfaceState; }

// Takes no lock itself; the caller holds it. Surfaces and palettes are freed here, but a clip that
// is not engine_owned is merely dropped from the set, since deleting it would free its owner's
// memory.
void ResetSurfaces() {
  Objects& o = O();
  o.surfaces.clear();
  for (Palette* p : o.palettes) delete p;
  o.palettes.clear();
  for (ClipObject* c : o.clips)
    if (c->engine_owned) delete c;
  o.clips.clear();
  o.palette_read_limit = ~0u;
}

}  // namespace detail

std::vector<SurfaceInfo> Surfaces() {
  std::lock_guard g(detail::Lock());
  std::vector<SurfaceInfo> out;
  for (const auto& [h, s] : O().surfaces)
    out.push_back(SurfaceInfo{s->so.hsurf, s->kind, s->so, s->associated, s->hooks, s->locks});
  return out;
}

// Unlike EngLockSurface this leaves the lock count alone. The pointer lasts only until the surface
// is deleted or the engine is reset.
SURFOBJ* PeekSurface(HSURF h) {
  std::lock_guard g(detail::Lock());
  detail::Surface* s = detail::FindSurface(h);
  return s ? &s->so : nullptr;
}

std::vector<PaletteInfo> Palettes() {
  std::lock_guard g(detail::Lock());
  std::vector<PaletteInfo> out;
  for (const detail::Palette* p : O().palettes)
    out.push_back(PaletteInfo{reinterpret_cast<HPALETTE>(const_cast<detail::Palette*>(p)), p->mode, p->colors,
                              p->red, p->green, p->blue});
  return out;
}

void SetPaletteReadLimit(uint32_t n) {
  std::lock_guard g(detail::Lock());
  O().palette_read_limit = n;
}

// Clips registered through AddClip without engine_owned are left out of the count.
uint32_t LiveClipObjects() {
  std::lock_guard g(detail::Lock());
  return static_cast<uint32_t>(
      std::count_if(O().clips.begin(), O().clips.end(), [](const detail::ClipObject* c) { return c->engine_owned; }));
}

}  // namespace eng

using eng::detail::Lock;

// Bad arguments return before the fault point is reached, so they cannot trigger an injected
// failure.
PLAT_API HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  std::lock_guard g(Lock());
  if (sizl.cx <= 0 || sizl.cy <= 0 || !eng::ValidFormat(iFormatCompat)) return nullptr;
  if (eng::Fault(eng::EngFault::Surface).Hit(0)) return nullptr;
  return eng::NewSurface(eng::SurfaceKind::DeviceSurface, dhsurf, sizl, iFormatCompat, STYPE_DEVICE);
}

PLAT_API HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  std::lock_guard g(Lock());
  if (sizl.cx <= 0 || sizl.cy <= 0 || !eng::ValidFormat(iFormatCompat)) return nullptr;
  if (eng::Fault(eng::EngFault::Surface).Hit(0)) return nullptr;
  return eng::NewSurface(eng::SurfaceKind::DeviceBitmap, dhsurf, sizl, iFormatCompat, STYPE_DEVBITMAP);
}

PLAT_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  std::lock_guard g(Lock());
  if (sizl.cx <= 0 || sizl.cy <= 0 || sizl.cx > 0x4000 || sizl.cy > 0x4000 || !eng::ValidFormat(iFormat)) return nullptr;
  const uint32_t min_stride = eng::detail::DibStride(iFormat, sizl.cx);
  // lWidth is a byte count. Zero or less selects the smallest stride, and a positive value below
  // that is refused because rows would overlap.
  uint32_t stride = lWidth > 0 ? static_cast<uint32_t>(lWidth) : min_stride;
  if (stride < min_stride) return nullptr;
  // Only memory allocated here gets its stride rounded: 17 becomes 20. A caller's buffer keeps the
  // exact stride it was laid out with.
  if (!pvBits) stride = (stride + 3) & ~3u;
  if (eng::Fault(eng::EngFault::Surface).Hit(stride * static_cast<uint32_t>(sizl.cy))) return nullptr;
  const uint32_t bytes = stride * static_cast<uint32_t>(sizl.cy);
  HSURF h = eng::NewSurface(eng::SurfaceKind::Bitmap, nullptr, sizl, iFormat, STYPE_BITMAP);
  eng::detail::Surface* s = eng::detail::FindSurface(h);
  uint8_t* bits = static_cast<uint8_t*>(pvBits);
  // Allocated bits belong to the surface and go with it; a caller's pvBits are neither filled nor
  // freed.
  if (!bits) {
    s->bits = std::make_unique<uint8_t[]>(bytes);
    bits = s->bits.get();
    // With BMF_NOZEROINIT the memory gets a nonzero pattern, so code that wrongly counts on zeros
    // reads 0xCD bytes.
    std::memset(bits, (fl & BMF_NOZEROINIT) ? 0xCD : 0, bytes);
  }
  s->so.cjBits = bytes;
  s->so.pvBits = bits;
  s->so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE));
  if (fl & BMF_TOPDOWN) {
    s->so.pvScan0 = bits;
    s->so.lDelta = static_cast<LONG>(stride);
  } else {
    // Bottom-up: the top row is last in memory. With stride 16 and 4 rows, pvScan0 is bits + 48
    // and lDelta is -16, so row 3 lands on bits.
    s->so.pvScan0 = bits + bytes - stride;
    s->so.lDelta = -static_cast<LONG>(stride);
  }
  return h;
}

namespace eng::detail {
DHPDEV DhpdevOf(HDEV hdev);
}

// A null hdev undoes the association and drops the hooks whatever flHooks says. The checks come
// before the first write, so a refused call leaves the surface as it was.
PLAT_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  std::lock_guard g(Lock());
  eng::detail::Surface* s = eng::detail::FindSurface(hsurf);
  if (!s || (flHooks & ~HOOK_FLAGS)) return FALSE;
  if (hdev && !eng::IsDesktopHdev(hdev)) return FALSE;
  if (eng::Fault(eng::EngFault::Associate).Hit(0)) return FALSE;
  s->associated = hdev;
  s->hooks = hdev ? flHooks : 0;
  s->so.hdev = hdev;
  s->so.dhpdev = hdev ? eng::detail::DhpdevOf(hdev) : nullptr;
  return TRUE;
}

PLAT_API SURFOBJ* EngLockSurface(HSURF hsurf) {
  std::lock_guard g(Lock());
  eng::detail::Surface* s = eng::detail::FindSurface(hsurf);
  if (!s) return nullptr;
  ++s->locks;
  return &s->so;
}

PLAT_API VOID EngUnlockSurface(SURFOBJ* pso) {
  std::lock_guard g(Lock());
  eng::detail::Surface* s = eng::detail::SurfaceOf(pso);
  // A surplus unlock is ignored; otherwise the count would wrap below zero.
  if (s && s->locks) --s->locks;
}

// SURFOBJ pointers to the surface, and any bits it allocated, are dead after this.
PLAT_API BOOL EngDeleteSurface(HSURF hsurf) {
  std::lock_guard g(Lock());
  return eng::O().surfaces.erase(reinterpret_cast<uintptr_t>(hsurf)) ? TRUE : FALSE;
}

PLAT_API BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
  if (!eng::IsBitmapLike(pso) || !prcl) return FALSE;
  // Cutting to the bitmap keeps Put inside the pixels. If nothing is left the loops do not run and
  // the call still returns TRUE.
  const RECTL r = rects::Intersect(*prcl, RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy});
  eng::detail::Pixels px;
  if (!eng::detail::PixelsOf(pso, &px)) return FALSE;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) eng::detail::Put(px, x, y, iColor);
  return TRUE;
}

PLAT_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                   FLONG flBlue) {
  std::lock_guard g(Lock());
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR) return nullptr;
  if (iMode == PAL_INDEXED && (cColors == 0 || cColors > 0x10000)) return nullptr;
  if (iMode == PAL_BITFIELDS && !(flRed | flGreen | flBlue)) return nullptr;
  if (eng::Fault(eng::EngFault::Palette).Hit(0)) return nullptr;
  auto* p = new eng::detail::Palette;
  p->mode = iMode;
  if (iMode == PAL_INDEXED) {
    // Entries start at zero, so an indexed palette made without pulColors is all zeros. Other
    // modes keep no colour table.
    p->colors.assign(cColors, 0);
    if (pulColors) std::memcpy(p->colors.data(), pulColors, cColors * sizeof(ULONG));
  }
  p->red = flRed;
  p->green = flGreen;
  p->blue = flBlue;
  eng::O().palettes.insert(p);
  return reinterpret_cast<HPALETTE>(p);
}

PLAT_API BOOL EngDeletePalette(HPALETTE hpal) {
  std::lock_guard g(Lock());
  eng::detail::Palette* p = eng::detail::FindPalette(hpal);
  if (!p) return FALSE;
  // Out of the set before the memory goes, so a second delete with this handle fails the lookup.
  eng::O().palettes.erase(p);
  delete p;
  return TRUE;
}

PLAT_API ULONG PALOBJ_cGetColors(PALOBJ* ppalo, ULONG iStart, ULONG cColors, ULONG* pulColors) {
  std::lock_guard g(Lock());
  eng::detail::Palette* p = eng::detail::PaletteOf(ppalo);
  // Refusing iStart at or past the end also keeps the subtraction below from wrapping. A palette
  // without a table has size 0 and returns 0 here.
  if (!p || !pulColors || iStart >= p->colors.size()) return 0;
  // With 256 colours, iStart 250 and cColors 16, n becomes 6; the read limit may lower it further.
  ULONG n = std::min<ULONG>(cColors, static_cast<ULONG>(p->colors.size()) - iStart);
  n = std::min<ULONG>(n, eng::O().palette_read_limit);
  std::memcpy(pulColors, p->colors.data() + iStart, n * sizeof(ULONG));
  return n;
}

PLAT_API CLIPOBJ* EngCreateClip(void) {
  std::lock_guard g(Lock());
  if (eng::Fault(eng::EngFault::Clip).Hit(0)) return nullptr;
  auto* c = new eng::detail::ClipObject;
  c->engine_owned = true;
  c->co.iDComplexity = DC_TRIVIAL;
  c->co.iUniq = eng::O().next_uniq++;
  eng::O().clips.insert(c);
  return &c->co;
}

PLAT_API VOID EngDeleteClip(CLIPOBJ* pco) {
  std::lock_guard g(Lock());
  eng::detail::ClipObject* c = eng::detail::ClipOf(pco);
  // ClipOf may also find clips the engine does not own; those are left alone.
  if (!c || !c->engine_owned) return;
  eng::O().clips.erase(c);
  delete c;
}
