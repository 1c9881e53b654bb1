// The drawing objects the engine hands to drivers besides clip regions:
// translations with their palettes, brushes with lazy realization by the
// target driver, paths with their subpath and clipped-line enumerations,
// and the helpers the software drawing reads them with.
#include <algorithm>
#include <unordered_set>

#include "eng/draw.h"
#include "standins/registry.h"

namespace eng {
namespace detail {
namespace {

// The registry checks a caller's pointer by address alone, so xo must stay at offset 0. table owns
// the storage that xo.pulXlate points to and must not be resized once that pointer is taken.
struct XlateObject {
  XLATEOBJ xo{};  // first, so that an XLATEOBJ* is the object's address
  std::vector<ULONG> table;
  // Set only when built from two PaletteSpecs. Without it src and dst mean nothing:
  // XLATEOBJ_cGetPalette returns 0 and TranslatorOf refuses an object that has no table either.
  bool palettes = false;
  PaletteSpec src, dst;
};

// A realization moves from pending to rbrush when the driver succeeds, and rbrush then stays until
// the brush is destroyed. Both are arrays of uint64_t so that the driver's record starts on an
// 8-byte boundary.
struct BrushObject {
  BRUSHOBJ bo{};  // first
  HSURF pattern = nullptr;
  SURFOBJ* pso = nullptr;
  std::unique_ptr<Xlate> xlate;
  ULONG hatch = HS_DDI_MAX;
  SURFOBJ* target = nullptr;
  PFN_DrvRealizeBrush realizer = nullptr;
  std::unique_ptr<uint64_t[]> rbrush;
  std::unique_ptr<uint64_t[]> pending;  // allocated during a realization
  uint32_t realizations = 0;
};

// One edge of a path with at least one visible pixel. Runs hold first and last pixel, both
// included, counted from the start of the edge: RUN{2, 5} is four pixels. style_state belongs to
// pixel 0 of the edge, even when that pixel is clipped away.
struct ClipLine {
  POINTFIX a, b;
  LONG style_state;
  std::vector<RUN> runs;
};

// Holds two independent cursors: next walks subs for PATHOBJ_bEnum, while line and run walk lines
// for PATHOBJ_bEnumClipLines. run indexes the runs of the current line, so a line can be delivered
// over several calls.
struct PathObject {
  PATHOBJ po{};  // first
  std::vector<Subpath> subs;
  size_t next = 0;
  std::vector<ClipLine> lines;
  size_t line = 0, run = 0;
};

// Membership in these sets is what makes a pointer from a driver count as an engine object. They
// are read and changed under Lock().
struct Registry {
  std::unordered_set<XlateObject*> xlates;
  std::unordered_set<BrushObject*> brushes;
  std::unordered_set<PathObject*> paths;
};
// The objects leave their sets when they are deleted: nothing to reset.
struct DrawObjectState : hw::StandInState, Registry {
  void Reset() override {}
};
Registry& R() {
  static Registry* r = &hw::StandIns().Get<DrawObjectState>(hw::StandIn::kEngDrawObjects);
  return *r;
}

// The cast does not read through p; only its address is compared, so null or a foreign pointer
// just yields nullptr. The caller holds Lock(), and must keep it while using the result if the
// object could be deleted meanwhile.
template <typename T>
T* Find(std::unordered_set<T*>& set, void* p) {
  auto* t = static_cast<T*>(p);
  return set.count(t) ? t : nullptr;
}

// ---- Palette colours (0x00BBGGRR) ----

int Shift(FLONG m) { return m ? __builtin_ctz(m) : 0; }
// The largest value of a field, taken as the mask shifted down: 0x7E0 gives 0x3F. This holds only
// when the mask is one unbroken run of bits.
ULONG Max(FLONG m) { return m ? m >> Shift(m) : 0; }

// Scales a field to 0..255, with mx / 2 added to round to nearest: value 16 of a 5-bit field gives
// (16 * 255 + 15) / 31 = 132. An absent field (mask 0) reads as 0.
ULONG FieldToByte(ULONG v, FLONG m) {
  const ULONG mx = Max(m);
  return mx ? (((v & m) >> Shift(m)) * 255 + mx / 2) / mx : 0;
}
// The reverse scaling, also rounded: 132 into a 5-bit field gives (132 * 31 + 127) / 255 = 16, the
// value FieldToByte started from.
ULONG ByteToField(ULONG c, FLONG m) {
  const ULONG mx = Max(m);
  return mx ? ((c * mx + 127) / 255) << Shift(m) : 0;
}

// Red is the lowest byte of a colour, so PAL_RGB pixels only lose their top byte while PAL_BGR
// swaps the outer two: 0x112233 becomes 0x332211. An index past the palette gives black.
ULONG ColorOf(const PaletteSpec& p, ULONG v) {
  switch (p.mode) {
    case PAL_INDEXED: return v < p.colors.size() ? p.colors[v] & 0xFFFFFF : 0;
    case PAL_BITFIELDS:
      return FieldToByte(v, p.red) | (FieldToByte(v, p.green) << 8) | (FieldToByte(v, p.blue) << 16);
    case PAL_RGB: return v & 0xFFFFFF;
    case PAL_BGR: return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
  }
  return 0;
}

// The way back from a colour to a pixel. It is exact for PAL_RGB and PAL_BGR, rounded for
// bitfields, and a nearest match for indexed palettes.
ULONG PixelOf(const PaletteSpec& p, ULONG c) {
  const LONG r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  switch (p.mode) {
    case PAL_INDEXED: {
      ULONG best = 0;
      LONG best_d = 0x7FFFFFFF;
      for (ULONG i = 0; i < p.colors.size(); ++i) {
        const ULONG e = p.colors[i];
        const LONG dr = static_cast<LONG>(e & 0xFF) - r, dg = static_cast<LONG>((e >> 8) & 0xFF) - g,
                   db = static_cast<LONG>((e >> 16) & 0xFF) - b;
        const LONG d = dr * dr + dg * dg + db * db;
        // Strictly less, so the lowest index wins among equal distances or duplicate colours. The
        // largest distance is 3 * 255 * 255 = 195075, so the first entry always beats the start
        // value; an empty palette gives index 0.
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      return best;
    }
    case PAL_BITFIELDS:
      return ByteToField(static_cast<ULONG>(r), p.red) | ByteToField(static_cast<ULONG>(g), p.green) |
             ByteToField(static_cast<ULONG>(b), p.blue);
    case PAL_RGB: return c & 0xFFFFFF;
    case PAL_BGR: return static_cast<ULONG>((r << 16) | (g << 8) | b);
  }
  return 0;
}

}  // namespace

// DrawObjectState is local to this source file, so code elsewhere can create it only through here.
hw::StandInState* MakeDrawObjectState() { return new DrawObjectState; }

// ---- Helpers of the software drawing ----

bool PixelsOf(const SURFOBJ* so, Pixels* out) {
  // The format range also guards the masks lookup below. On failure *out is left untouched.
  if (!so || !so->pvScan0 || so->iBitmapFormat < BMF_1BPP || so->iBitmapFormat > BMF_32BPP || so->sizlBitmap.cx <= 0 ||
      so->sizlBitmap.cy <= 0)
    return false;
  // Indexed by iBitmapFormat, from BMF_1BPP (1) to BMF_32BPP (6); entry 0 is only a filler.
  static const ULONG masks[] = {0, 1, 0xF, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
  out->scan0 = static_cast<uint8_t*>(so->pvScan0);
  out->delta = so->lDelta;
  out->format = so->iBitmapFormat;
  out->cx = so->sizlBitmap.cx;
  out->cy = so->sizlBitmap.cy;
  out->mask = masks[so->iBitmapFormat];
  return true;
}

// Widens a mix mode (1 to 16) to a ROP3 that ignores the source. Bit i of a ROP3 is the result for
// pattern = bit 2, source = bit 1, destination = bit 0 of i, so each ROP2 bit is copied to both
// source values. R2_COPYPEN (13) gives rop2 = 1100 binary, which sets bits 4 to 7: 0xF0. Values
// out of range give 0xAA, which keeps the destination.
ULONG MixRop3(ULONG r2) {
  if (r2 < 1 || r2 > 16) return 0xAA;
  const ULONG rop2 = r2 - 1;
  ULONG rop3 = 0;
  for (ULONG i = 0; i < 8; ++i) {
    const ULONG p = (i >> 2) & 1, d = i & 1;
    if ((rop2 >> ((p << 1) | d)) & 1) rop3 |= 1u << i;
  }
  return rop3;
}

bool TranslatorOf(XLATEOBJ* pxlo, Translator* out) {
  *out = Translator{};
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return true;
  if ((pxlo->flXlate & XO_TABLE) && pxlo->pulXlate) {
    // The table is borrowed, not copied: the XLATEOBJ must outlive the Translator.
    out->kind = Translator::kTable;
    out->table = pxlo->pulXlate;
    out->entries = pxlo->cEntries;
    return true;
  }
  // With neither flag nor table the colours must be computed from the palettes, which only a
  // registered object has. The Translator then carries just the pointer.
  std::lock_guard g(Lock());
  XlateObject* x = Find(R().xlates, pxlo);
  if (!x || !x->palettes) return false;
  out->kind = Translator::kColor;
  out->xlo = pxlo;
  return true;
}

// Reads a brush into plain pixels already translated for the target. A colour other than
// 0xFFFFFFFF means solid and needs no registry lookup; a patterned brush must be one of the
// engine's own and have its bitmap, or the result is false.
bool BrushPixelsOf(BRUSHOBJ* pbo, const POINTL* origin, BrushPixels* out) {
  *out = BrushPixels{};
  if (!pbo) return false;
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    out->color = pbo->iSolidColor;
    return true;
  }
  SURFOBJ* pso;
  XLATEOBJ* pxlo;
  {
    // The lock covers only this lookup because TranslatorOf takes it itself. The brush must
    // therefore stay alive until the pixels have been copied.
    std::lock_guard g(Lock());
    BrushObject* b = Find(R().brushes, pbo);
    if (!b || !b->pso) return false;
    pso = b->pso;
    pxlo = b->xlate ? b->xlate->get() : nullptr;
  }
  Pixels pat;
  Translator t;
  if (!PixelsOf(pso, &pat) || !TranslatorOf(pxlo, &t)) return false;
  out->solid = false;
  out->cx = pat.cx;
  out->cy = pat.cy;
  out->ox = origin ? origin->x : 0;
  out->oy = origin ? origin->y : 0;
  out->px.resize(static_cast<size_t>(pat.cx) * pat.cy);
  for (LONG y = 0; y < pat.cy; ++y)
    for (LONG x = 0; x < pat.cx; ++x) out->px[static_cast<size_t>(y) * pat.cx + x] = t(Get(pat, x, y));
  return true;
}

// Returns the path's own list, not a copy, and the lock is released on return. The caller must
// keep the path alive and unchanged while it reads.
const std::vector<Subpath>* SubpathsOf(PATHOBJ* ppo) {
  std::lock_guard g(Lock());
  PathObject* p = Find(R().paths, ppo);
  return p ? &p->subs : nullptr;
}

// How many pixels one style unit covers. The device's value counts only when both axes step by 1;
// otherwise, or without a desktop, it is 3.
LONG StyleDensity(const SURFOBJ* pso) {
  std::lock_guard g(Lock());
  Surface* s = SurfaceOf(const_cast<SURFOBJ*>(pso));
  Desktop* d = s && s->associated ? DesktopOf(s->associated) : nullptr;
  if (d) {
    const GDIINFO& gi = d->gdiinfo();
    // The limit of 1024 works with the limit on the sum in LineStyle::Set: 0x100000 * 1024 is
    // 2^30, which still fits a LONG.
    if (gi.xStyleStep == 1 && gi.yStyleStep == 1 && gi.denStyleStep > 0 && gi.denStyleStep <= 1024)
      return gi.denStyleStep;
  }
  return 3;
}

// Checks everything before setting styled, so after a false result the object is left as a plain
// solid line.
bool LineStyle::Set(const LINEATTRS* la, LONG density_units) {
  *this = LineStyle{};
  if (!la) return true;
  if (la->fl & LA_GEOMETRIC) return false;
  // A single entry of one pixel is enough: with an odd number of entries Dash swaps dashes and
  // gaps on each repeat, so the pixels alternate.
  if (la->fl & LA_ALTERNATE) {
    styled = true;
    entries = {1};
    length = 1;
    density = 1;
    return true;
  }
  if (la->cstyle == 0) return true;
  if (!la->pstyle) return false;
  LONGLONG sum = 0;
  for (ULONG i = 0; i < la->cstyle; ++i) {
    if (la->pstyle[i] < 0) return false;
    sum += la->pstyle[i];
    if (sum > 0x100000) return false;
  }
  // A zero length would make Dash and StateOf divide by zero.
  if (sum == 0) return false;
  styled = true;
  start_gap = la->fl & LA_STARTGAP;
  density = density_units;
  // Entries are kept in pixels: a style of {3, 1} with density 3 becomes {9, 3} with length 12.
  for (ULONG i = 0; i < la->cstyle; ++i) entries.push_back(la->pstyle[i] * density);
  length = static_cast<LONG>(sum) * density;
  return true;
}

// Tells whether the pixel at style position p is drawn. The period is two lengths because an odd
// number of entries inverts the second pass. With {9, 3} and no start gap, p = 10 passes the first
// entry, leaves 1, and falls in the second: a gap.
bool LineStyle::Dash(LONGLONG p) const {
  if (!styled) return true;
  LONGLONG m = p % (2LL * length);
  // The remainder of a negative position is negative in C++, so it is moved into the period.
  if (m < 0) m += 2LL * length;
  bool gap = start_gap;
  if (m >= length) {
    m -= length;
    if (entries.size() & 1) gap = !gap;
  }
  for (size_t j = 0; j < entries.size(); ++j) {
    if (m < entries[j]) return !(gap ^ ((j & 1) != 0));
    m -= entries[j];
  }
  return !gap;
}

// Packs a position as whole style units in the high word and remaining pixels in the low word.
// With density 3 and length 12, p = 10 gives 3 units and 1 pixel: 0x00030001.
LONG LineStyle::StateOf(LONGLONG p) const {
  if (!styled) return 0;
  LONGLONG m = p % (2LL * length);
  if (m < 0) m += 2LL * length;
  return static_cast<LONG>(((m / density) << 16) | (m % density));
}

// Undoes StateOf, up to whole periods: 0x00030001 with density 3 gives 3 * 3 + 1 = 10.
LONGLONG LineStyle::PositionOf(LONG state) const {
  if (!styled) return 0;
  const LONGLONG units = (static_cast<ULONG>(state) >> 16) & 0xFFFF;
  if (density == 1) return units;  // the alternate style counts whole pixels only
  return units * density + (state & 0xFFFF);
}

}  // namespace detail

// ---- Palettes and translations ----

PaletteSpec PaletteSpec::Indexed(std::vector<ULONG> colors) {
  PaletteSpec p;
  p.mode = PAL_INDEXED;
  p.colors = std::move(colors);
  return p;
}
// Each mask should be one unbroken run of bits, since Max derives the field's range from it; a
// zero mask means the field is absent.
PaletteSpec PaletteSpec::Bitfields(FLONG red, FLONG green, FLONG blue) {
  PaletteSpec p;
  p.mode = PAL_BITFIELDS;
  p.red = red;
  p.green = green;
  p.blue = blue;
  return p;
}
PaletteSpec PaletteSpec::Rgb() {
  PaletteSpec p;
  p.mode = PAL_RGB;
  return p;
}
PaletteSpec PaletteSpec::Bgr() {
  PaletteSpec p;
  p.mode = PAL_BGR;
  return p;
}

namespace {
// Called last by each Xlate constructor, so an object is complete before a lookup can find it.
XLATEOBJ* NewXlate(detail::XlateObject* x) {
  std::lock_guard g(detail::Lock());
  detail::R().xlates.insert(x);
  return &x->xo;
}
}  // namespace

Xlate::Xlate() {
  auto* x = new detail::XlateObject;
  x->xo.flXlate = XO_TRIVIAL;
  pxlo_ = NewXlate(x);
}

Xlate::Xlate(std::vector<ULONG> table) {
  auto* x = new detail::XlateObject;
  x->table = std::move(table);
  x->xo.flXlate = XO_TABLE;
  x->xo.iSrcType = PAL_INDEXED;
  x->xo.cEntries = static_cast<ULONG>(x->table.size());
  // Taken only after the move above, so that it points into the table this object owns.
  x->xo.pulXlate = x->table.data();
  pxlo_ = NewXlate(x);
}

Xlate::Xlate(const PaletteSpec& src, const PaletteSpec& dst) {
  auto* x = new detail::XlateObject;
  x->palettes = true;
  x->src = src;
  x->dst = dst;
  x->xo.iSrcType = static_cast<USHORT>(src.mode);
  x->xo.iDstType = static_cast<USHORT>(dst.mode);
  if (src.mode == PAL_INDEXED) {
    // An indexed source has few possible inputs, so all are matched here once and later lookups
    // need neither lock nor palette search. Other source modes leave flXlate without flags, which
    // sends XLATEOBJ_iXlate to the palettes for each colour.
    for (ULONG c : src.colors) x->table.push_back(detail::PixelOf(dst, c & 0xFFFFFF));
    x->xo.flXlate = XO_TABLE;
    x->xo.cEntries = static_cast<ULONG>(x->table.size());
    x->xo.pulXlate = x->table.data();
  }
  pxlo_ = NewXlate(x);
}

Xlate::~Xlate() {
  std::lock_guard g(detail::Lock());
  auto* x = reinterpret_cast<detail::XlateObject*>(pxlo_);
  if (detail::R().xlates.erase(x)) delete x;
}

// ---- Brushes ----

namespace {
// The brush is registered before it has a pattern. Until SetPattern succeeds, pso is null and the
// lookups treat a non-solid brush as having nothing to draw.
detail::BrushObject* NewBrush(ULONG solid) {
  auto* b = new detail::BrushObject;
  b->bo.iSolidColor = solid;
  std::lock_guard g(detail::Lock());
  detail::R().brushes.insert(b);
  return b;
}
// The bitmap stays locked for the brush's whole life, which keeps pso valid; the destructor undoes
// both steps.
void SetPattern(detail::BrushObject* b, ULONG format, LONG cx, LONG cy) {
  b->pattern = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
  b->pso = b->pattern ? EngLockSurface(b->pattern) : nullptr;
}
}  // namespace

Brush::Brush(ULONG solid_color) { pbo_ = &NewBrush(solid_color)->bo; }

Brush::Brush(const uint8_t rows[8], ULONG fg, ULONG bg) {
  detail::BrushObject* b = NewBrush(0xFFFFFFFF);
  SetPattern(b, BMF_1BPP, 8, 8);
  if (b->pso)
    for (LONG y = 0; y < 8; ++y) static_cast<uint8_t*>(b->pso->pvScan0)[y * b->pso->lDelta] = rows[y];
  // A set bit in rows is index 1 and a clear bit index 0, hence background first.
  b->xlate = std::make_unique<Xlate>(std::vector<ULONG>{bg, fg});
  pbo_ = &b->bo;
}

Brush::Brush(ULONG format, const std::vector<ULONG>& pixels, LONG cx, LONG cy) {
  detail::BrushObject* b = NewBrush(0xFFFFFFFF);
  SetPattern(b, format, cx, cy);
  detail::Pixels p;
  if (b->pso && detail::PixelsOf(b->pso, &p))
    for (LONG y = 0; y < cy; ++y)
      for (LONG x = 0; x < cx; ++x) {
        const size_t i = static_cast<size_t>(y) * cx + x;
        // A list shorter than cx * cy is filled up with 0; surplus pixels are ignored.
        detail::Put(p, x, y, i < pixels.size() ? pixels[i] : 0);
      }
  b->xlate = std::make_unique<Xlate>();
  pbo_ = &b->bo;
}

// Leaves the registry first so that no new lookup finds the brush, then unlocks the surface before
// deleting it. The engine calls run outside the lock.
Brush::~Brush() {
  auto* b = reinterpret_cast<detail::BrushObject*>(pbo_);
  {
    std::lock_guard g(detail::Lock());
    detail::R().brushes.erase(b);
  }
  if (b->pso) EngUnlockSurface(b->pso);
  if (b->pattern) EngDeleteSurface(b->pattern);
  delete b;
}

BRUSHOBJ* Brush::get() { return pbo_; }
// Set this before the first BRUSHOBJ_pvGetRbrush: a finished realization is kept and not redone
// for another target.
void Brush::SetTarget(SURFOBJ* target) { reinterpret_cast<detail::BrushObject*>(pbo_)->target = target; }
// A realizer given here takes precedence over the one of the target's driver.
void Brush::SetRealizer(PFN_DrvRealizeBrush realize) { reinterpret_cast<detail::BrushObject*>(pbo_)->realizer = realize; }
void Brush::SetHatch(ULONG hatch) { reinterpret_cast<detail::BrushObject*>(pbo_)->hatch = hatch; }
// Counts attempts, including those the driver failed.
uint32_t Brush::realizations() const { return reinterpret_cast<const detail::BrushObject*>(pbo_)->realizations; }

// ---- Paths ----

Path::Path() {
  auto* p = new detail::PathObject;
  std::lock_guard g(detail::Lock());
  detail::R().paths.insert(p);
  ppo_ = &p->po;
}

Path::~Path() {
  std::lock_guard g(detail::Lock());
  auto* p = reinterpret_cast<detail::PathObject*>(ppo_);
  if (detail::R().paths.erase(p)) delete p;
}

// cCurves grows here as well as in LineTo, so it counts points: one MoveTo and three LineTo give
// 4.
void Path::MoveTo(POINTFIX pt, bool reset_style) {
  auto* p = reinterpret_cast<detail::PathObject*>(ppo_);
  p->subs.push_back(detail::Subpath{{pt}, false, reset_style});
  ++p->po.cCurves;
}

void Path::LineTo(POINTFIX pt) {
  auto* p = reinterpret_cast<detail::PathObject*>(ppo_);
  if (p->subs.empty()) {
    MoveTo(pt);
    return;
  }
  p->subs.back().pts.push_back(pt);
  ++p->po.cCurves;
}

// Only marks the subpath; the starting point is not repeated. Consumers add the closing edge
// themselves, and a following LineTo would still extend this same subpath, so begin the next
// figure with MoveTo.
void Path::Close() {
  auto* p = reinterpret_cast<detail::PathObject*>(ppo_);
  if (!p->subs.empty()) p->subs.back().closed = true;
}

PATHOBJ* Path::get() { return ppo_; }

}  // namespace eng

using eng::detail::Lock;

// ---- Translation services ----

PLAT_API ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  // Tests the cases in the same order as TranslatorOf, but never fails: an index past the table
  // gives 0, and an object without palettes returns the colour unchanged.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if ((pxlo->flXlate & XO_TABLE) && pxlo->pulXlate) return iColor < pxlo->cEntries ? pxlo->pulXlate[iColor] : 0;
  std::lock_guard g(Lock());
  eng::detail::XlateObject* x = eng::detail::Find(eng::detail::R().xlates, pxlo);
  if (!x || !x->palettes) return iColor;
  // Goes through the common colour form: 0x8000 under a red mask of 0xF800 is field value 16, so
  // red 132, and a PAL_RGB destination receives 0x000084.
  return eng::detail::PixelOf(x->dst, eng::detail::ColorOf(x->src, iColor));
}

// The vector belongs to the translation object and is valid only as long as that object.
PLAT_API ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  if (!pxlo || !(pxlo->flXlate & XO_TABLE)) return nullptr;
  return pxlo->pulXlate;
}

// Returns the number of entries written: at most cPal colours for an indexed palette, or exactly
// the three masks for bitfields, which need room for all three. Other modes have nothing to list
// and give 0.
PLAT_API ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  std::lock_guard g(Lock());
  eng::detail::XlateObject* x = eng::detail::Find(eng::detail::R().xlates, pxlo);
  if (!x || !x->palettes || !pPal || (iPal != XO_SRCPALETTE && iPal != XO_DESTPALETTE)) return 0;
  const eng::PaletteSpec& p = iPal == XO_SRCPALETTE ? x->src : x->dst;
  if (p.mode == PAL_INDEXED) {
    const ULONG n = std::min<ULONG>(cPal, static_cast<ULONG>(p.colors.size()));
    std::copy(p.colors.begin(), p.colors.begin() + n, pPal);
    return n;
  }
  if (p.mode == PAL_BITFIELDS && cPal >= 3) {
    pPal[0] = p.red;
    pPal[1] = p.green;
    pPal[2] = p.blue;
    return 3;
  }
  return 0;
}

// ---- Brush services ----

PLAT_API PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  std::lock_guard g(Lock());
  eng::detail::BrushObject* b = eng::detail::Find(eng::detail::R().brushes, pbo);
  if (!b || cj == 0 || cj > 0x10000) return nullptr;
  // Rounded up to whole 8-byte words: 20 bytes become 3 words. A second call during the same
  // realization frees the first block.
  const size_t words = (cj + 7) / 8;
  b->pending = std::make_unique<uint64_t[]>(words);
  std::memset(b->pending.get(), 0xC5, words * 8);  // not zeroed: the driver fills it
  return b->pending.get();
}

// Returns the kept realization or makes one in three steps: gather the inputs under the lock, call
// the driver without it, then take the lock again and store the result.
PLAT_API PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  PFN_DrvRealizeBrush realize = nullptr;
  SURFOBJ *target = nullptr, *pattern = nullptr;
  XLATEOBJ* pxlo = nullptr;
  ULONG hatch = 0;
  {
    std::lock_guard g(Lock());
    eng::detail::BrushObject* b = eng::detail::Find(eng::detail::R().brushes, pbo);
    if (!b) return pbo ? pbo->pvRbrush : nullptr;
    if (b->rbrush) return b->rbrush.get();
    if (pbo->iSolidColor != 0xFFFFFFFF || !b->pso) return nullptr;
    target = b->target;
    realize = b->realizer;
    if (!realize && target) {
      eng::detail::Surface* s = eng::detail::SurfaceOf(target);
      eng::Desktop* d = s && s->associated ? eng::detail::DesktopOf(s->associated) : nullptr;
      if (d) realize = reinterpret_cast<PFN_DrvRealizeBrush>(eng::DriverFunction(d->driver(), INDEX_DrvRealizeBrush));
    }
    if (!realize) return nullptr;
    pattern = b->pso;
    pxlo = b->xlate ? b->xlate->get() : nullptr;
    hatch = b->hatch;
    // Dropping any leftover block lets the test after the call tell whether this run allocated
    // one.
    b->pending.reset();
    ++b->realizations;
  }
  // The driver runs without the engine's lock; it allocates through
  // BRUSHOBJ_pvAllocRbrush, which takes it again.
  // What the driver copies while it realizes the brush (EngCopyBits into
  // its record) is no drawing of the caller's: it is not counted.
  const uint32_t soft_before = eng::SoftwareDrawCalls();
  const BOOL ok = realize(pbo, target, pattern, nullptr, pxlo, hatch);
  eng::detail::UncountSoftwareDraws(eng::SoftwareDrawCalls() - soft_before);
  std::lock_guard g(Lock());
  // Looked up again because the brush may have been destroyed while the lock was free.
  eng::detail::BrushObject* b = eng::detail::Find(eng::detail::R().brushes, pbo);
  if (!b) return nullptr;
  // Success without an allocation leaves nothing to return and counts as failure. Nothing is kept,
  // so the next call tries again.
  if (!ok || !b->pending) {
    b->pending.reset();
    pbo->pvRbrush = nullptr;
    return nullptr;
  }
  // Moving the owner does not move the memory, so addresses the driver got while filling the block
  // remain good.
  b->rbrush = std::move(b->pending);
  pbo->pvRbrush = b->rbrush.get();
  return pbo->pvRbrush;
}

// ---- Path services ----

PLAT_API VOID PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  std::lock_guard g(Lock());
  if (eng::detail::PathObject* p = eng::detail::Find(eng::detail::R().paths, ppo)) p->next = 0;
}

// Delivers one whole subpath per call, and the result tells whether more follow. With two subpaths
// the calls return TRUE, then FALSE with the second one's points, then FALSE with a count of 0, so
// callers must use the data before acting on the result.
PLAT_API BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  std::lock_guard g(Lock());
  eng::detail::PathObject* p = eng::detail::Find(eng::detail::R().paths, ppo);
  if (!ppd) return FALSE;
  *ppd = PATHDATA{};
  if (!p || p->next >= p->subs.size()) return FALSE;
  eng::detail::Subpath& s = p->subs[p->next++];
  ppd->flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | (s.closed ? PD_CLOSEFIGURE : 0) | (s.reset_style ? PD_RESETSTYLE : 0);
  ppd->count = static_cast<ULONG>(s.pts.size());
  // Points into the path itself; adding points to the path can invalidate it.
  ppd->pptfx = s.pts.data();
  return p->next < p->subs.size();
}

PLAT_API VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, RECTFX* prectfx) {
  if (!prectfx) return;
  *prectfx = RECTFX{0, 0, 0, 0};
  std::lock_guard g(Lock());
  eng::detail::PathObject* p = eng::detail::Find(eng::detail::R().paths, ppo);
  if (!p) return;
  bool first = true;
  for (const auto& s : p->subs)
    for (const POINTFIX& pt : s.pts) {
      // The box starts from the first point rather than from the zero rectangle, which would
      // otherwise pull the origin into the bounds.
      if (first) {
        *prectfx = RECTFX{pt.x, pt.y, pt.x, pt.y};
        first = false;
      }
      prectfx->xLeft = std::min(prectfx->xLeft, pt.x);
      prectfx->yTop = std::min(prectfx->yTop, pt.y);
      prectfx->xRight = std::max(prectfx->xRight, pt.x);
      prectfx->yBottom = std::max(prectfx->yBottom, pt.y);
    }
}

PLAT_API VOID PATHOBJ_vEnumStartClipLines(PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla) {
  eng::detail::LineStyle style;
  // Both this and clip.Set take the lock themselves, so they run before it is taken below.
  // Attributes that LineStyle rejects are treated as a solid line.
  if (!style.Set(pla, pso ? eng::detail::StyleDensity(pso) : 3)) style = eng::detail::LineStyle{};
  eng::detail::PointClip clip;
  const RECTL surface = pso ? RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy} : RECTL{0, 0, 0, 0};
  clip.Set(pco, surface);
  std::lock_guard g(Lock());
  eng::detail::PathObject* p = eng::detail::Find(eng::detail::R().paths, ppo);
  if (!p) return;
  p->lines.clear();
  p->line = p->run = 0;
  LONGLONG pos = pla ? style.PositionOf(pla->elStyleState) : 0;
  for (const auto& s : p->subs) {
    if (s.reset_style) pos = 0;
    const size_t n = s.pts.size();
    // Three points make 2 edges when open and 3 when closed, the last returning to point 0 through
    // the modulo. The test for n = 0 keeps n - 1 from wrapping around.
    const size_t edges = s.closed ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < edges; ++i) {
      const POINTFIX a = s.pts[i], b = s.pts[(i + 1) % n];
      eng::detail::ClipLine line{a, b, style.StateOf(pos), {}};
      LONG open = -1, prev = -2;  // the run being built and its last pixel
      const LONG c = eng::detail::GiqLine(
          a, b,
          [&](LONG x, LONG y, LONG k) {
            // Pixels come in the line's own order.
            if (!clip.In(x, y)) return;
            // A jump in k means clipped pixels in between: visible pixels 0, 1, 2, 5, 6 give the
            // runs 0-2 and 5-6.
            if (open >= 0 && k != prev + 1) {
              line.runs.push_back(RUN{open, prev});
              open = -1;
            }
            if (open < 0) open = k;
            prev = k;
          },
          &clip.bounds);
      if (open >= 0) line.runs.push_back(RUN{open, prev});
      // Advances by the line's pixels, hidden ones included, so clipping does not shift the dashes
      // of later edges.
      pos += c;
      if (!line.runs.empty()) p->lines.push_back(std::move(line));
    }
  }
}

// Copies as many runs of the current line as fit in cb bytes; the rest follow in later calls with
// the same end points and style state. The last delivery already returns FALSE, so c, not the
// result, tells whether there are runs to draw.
PLAT_API BOOL PATHOBJ_bEnumClipLines(PATHOBJ* ppo, ULONG cb, CLIPLINE* pcl) {
  std::lock_guard g(Lock());
  eng::detail::PathObject* p = eng::detail::Find(eng::detail::R().paths, ppo);
  if (!p || !pcl || cb < sizeof(CLIPLINE)) return FALSE;
  if (p->line >= p->lines.size()) {
    pcl->c = 0;
    return FALSE;
  }
  const eng::detail::ClipLine& l = p->lines[p->line];
  const size_t room = (cb - offsetof(CLIPLINE, arun)) / sizeof(RUN);
  // Cannot underflow: lines without runs are not stored, and run returns to 0 as soon as a line is
  // used up.
  const size_t n = std::min(room, l.runs.size() - p->run);
  pcl->ptfxA = l.a;
  pcl->ptfxB = l.b;
  pcl->lStyleState = l.style_state;
  pcl->c = static_cast<ULONG>(n);
  auto* out = reinterpret_cast<uint8_t*>(pcl) + offsetof(CLIPLINE, arun);
  std::memcpy(out, l.runs.data() + p->run, n * sizeof(RUN));
  p->run += n;
  if (p->run >= l.runs.size()) {
    ++p->line;
    p->run = 0;
  }
  return p->line < p->lines.size();
}
