// The engine stand-in's built-in bitmap font and the text objects over it:
// FONTOBJ with FONTOBJ_cGetGlyphs (GLYPHDATA with GLYPHBITS), STROBJ with
// STROBJ_vEnumStart / STROBJ_bEnum and its GLYPHPOS.
//
// Glyphs are 5 x 7 dots on a 6-dot advance, rows 0 to 6 above the baseline
// and one dot row below it in the character cell; each dot is scale x scale
// pixels. A glyph's bits are cropped to its ink: ptlOrigin is the offset of
// the ink's top left from the character origin, rows are (cx + 7) / 8 bytes
// with the first pixel in the high bit and no row padding, and every buffer
// has 4 spare zero bytes after the last row for readers that fetch words.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "eng/draw.h"
#include "standins/registry.h"

namespace eng {
namespace detail {
namespace {

constexpr ULONG kFirst = 0x20, kLast = 0x7E;
constexpr ULONG kBox = kLast + 1;  // the glyph of characters the font lacks

// Rows of 5 dots, bit 4 leftmost.
constexpr uint8_t kGlyphs[kBox - kFirst + 1][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00},  // :
    {0x00, 0x00, 0x04, 0x00, 0x04, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
    {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F},  // box
};

struct Glyph {
  GLYPHDATA data{};
  std::vector<uint64_t> storage;  // GLYPHBITS, aligned
};

// The glyphs of one scale, kFirst .. kBox, each in a buffer of its own (the
// sanitizer's bounds around every glyph's bits stay): built once and shared
// by every font of that scale, since a font's glyphs are the same bits
// every time (the draw targets made 96 buffers for every text call, the
// engine's and the driver's). Drivers get them to read; a font that ends
// puts back any glyph that no longer holds its bits, so that each font
// starts from the glyphs a new one would have built.
struct GlyphSet {
  std::vector<Glyph> glyphs, pristine;
};

struct FontObject {
  FONTOBJ fo{};  // first
  LONG scale = 1;
  std::vector<Glyph>* glyphs = nullptr;  // the shared set of the scale: kFirst .. kBox
};

struct TextObject {
  STROBJ so{};  // first
  std::vector<GLYPHPOS> pos;
  std::vector<WCHAR> text;
  size_t next = 0;
  ULONG batch = 0;
};

struct Registry {
  std::unordered_set<FontObject*> fonts;
  std::unordered_set<TextObject*> texts;
  ULONG next_uniq = 1;
};
// The objects leave their sets when they are deleted: nothing to reset.
struct FontState : hw::StandInState, Registry {
  void Reset() override {}
};
Registry& R() {
  static Registry* r = &hw::StandIns().Get<FontState>(hw::StandIn::kEngFonts);
  return *r;
}

void Build(Glyph* g, ULONG code, LONG s) {
  const uint8_t* rows = kGlyphs[code - kFirst];
  LONG c0 = 5, c1 = -1, r0 = 7, r1 = -1;
  for (LONG r = 0; r < 7; ++r)
    for (LONG c = 0; c < 5; ++c)
      if (rows[r] & (0x10 >> c)) {
        c0 = std::min(c0, c);
        c1 = std::max(c1, c);
        r0 = std::min(r0, r);
        r1 = std::max(r1, r);
      }
  const bool empty = c1 < 0;
  const LONG cx = empty ? 0 : (c1 - c0 + 1) * s, cy = empty ? 0 : (r1 - r0 + 1) * s;
  const size_t stride = static_cast<size_t>(cx + 7) / 8;
  const size_t bytes = offsetof(GLYPHBITS, aj) + stride * static_cast<size_t>(cy) + 4;
  g->storage.assign((bytes + 7) / 8, 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(g->storage.data());
  gb->ptlOrigin = empty ? POINTL{0, 0} : POINTL{c0 * s, (r0 - 7) * s};
  gb->sizlBitmap = SIZEL{cx, cy};
  for (LONG y = 0; y < cy; ++y)
    for (LONG x = 0; x < cx; ++x)
      if (rows[r0 + y / s] & (0x10 >> (c0 + x / s))) gb->aj[static_cast<size_t>(y) * stride + x / 8] |= 0x80 >> (x & 7);
  g->data.gdf.pgb = gb;
  g->data.hg = code;
  g->data.fxD = 6 * s * 16;
  g->data.fxA = empty ? 0 : c0 * s * 16;
  g->data.fxAB = empty ? 0 : (c1 + 1) * s * 16;
  g->data.fxInkTop = empty ? 0 : (7 - r0) * s * 16;
  g->data.fxInkBottom = empty ? 0 : (7 - r1 - 1) * s * 16;
  g->data.rclInk = empty ? RECTL{0, 0, 0, 0} : RECTL{gb->ptlOrigin.x, gb->ptlOrigin.y, gb->ptlOrigin.x + cx, gb->ptlOrigin.y + cy};
  g->data.ptqD = POINTQF{static_cast<LONGLONG>(6 * s) << 32, 0};
}

// The shared glyphs of a scale (1 to 8), built at the first font of it;
// under the engine's lock.
GlyphSet& GlyphsOfScale(LONG scale) {
  static GlyphSet* sets[8] = {};
  GlyphSet*& set = sets[scale - 1];
  if (!set) {
    set = new GlyphSet;
    for (std::vector<Glyph>* v : {&set->glyphs, &set->pristine}) {
      v->resize(kBox - kFirst + 1);
      for (ULONG c = kFirst; c <= kBox; ++c) Build(&(*v)[c - kFirst], c, scale);
    }
  }
  return *set;
}

// Puts back the glyphs of a set that differ from the ones built (a driver
// that wrote into the bits it was given to read).
void RestoreGlyphs(GlyphSet& set) {
  for (size_t i = 0; i < set.glyphs.size(); ++i) {
    Glyph& g = set.glyphs[i];
    const Glyph& p = set.pristine[i];
    GLYPHDATA want = p.data;
    want.gdf.pgb = reinterpret_cast<GLYPHBITS*>(g.storage.data());
    if (g.storage == p.storage && std::memcmp(&g.data, &want, sizeof want) == 0) continue;
    g.storage = p.storage;
    g.data = want;
    g.data.gdf.pgb = reinterpret_cast<GLYPHBITS*>(g.storage.data());
  }
}

FontObject* FontOf(FONTOBJ* pfo) {
  auto* f = reinterpret_cast<FontObject*>(pfo);
  return R().fonts.count(f) ? f : nullptr;
}

ULONG GlyphIndex(ULONG hg) { return hg >= kFirst && hg <= kLast ? hg : kBox; }

}  // namespace

hw::StandInState* MakeFontState() { return new FontState; }

const GLYPHBITS* GlyphBitsOf(FONTOBJ* pfo, HGLYPH hg) {
  std::lock_guard g(Lock());
  FontObject* f = FontOf(pfo);
  return f ? (*f->glyphs)[GlyphIndex(hg) - kFirst].data.gdf.pgb : nullptr;
}

}  // namespace detail

Font::Font(LONG scale) {
  auto* f = new detail::FontObject;
  f->scale = std::clamp<LONG>(scale, 1, 8);
  f->fo.flFontType = FO_TYPE_RASTER;
  f->fo.cxMax = static_cast<ULONG>(5 * f->scale);
  f->fo.sizLogResPpi = SIZEL{96, 96};
  f->fo.ulStyleSize = static_cast<ULONG>(8 * f->scale);
  std::lock_guard g(detail::Lock());
  f->glyphs = &detail::GlyphsOfScale(f->scale).glyphs;
  f->fo.iUniq = detail::R().next_uniq++;
  detail::R().fonts.insert(f);
  pfo_ = &f->fo;
}

Font::~Font() {
  std::lock_guard g(detail::Lock());
  auto* f = reinterpret_cast<detail::FontObject*>(pfo_);
  if (!detail::R().fonts.erase(f)) return;
  detail::RestoreGlyphs(detail::GlyphsOfScale(f->scale));
  delete f;
}

FONTOBJ* Font::get() { return pfo_; }
LONG Font::advance() const { return 6 * reinterpret_cast<const detail::FontObject*>(pfo_)->scale; }
LONG Font::ascent() const { return 7 * reinterpret_cast<const detail::FontObject*>(pfo_)->scale; }
LONG Font::descent() const { return reinterpret_cast<const detail::FontObject*>(pfo_)->scale; }

Text::Text(Font& font, POINTL origin, const std::string& text, ULONG batch) {
  auto* t = new detail::TextObject;
  auto* f = reinterpret_cast<detail::FontObject*>(font.get());
  const LONG adv = font.advance();
  for (size_t i = 0; i < text.size(); ++i) {
    const ULONG code = static_cast<uint8_t>(text[i]);
    detail::Glyph& g = (*f->glyphs)[detail::GlyphIndex(code) - detail::kFirst];
    t->pos.push_back(GLYPHPOS{code, &g.data.gdf, POINTL{origin.x + static_cast<LONG>(i) * adv, origin.y}});
    t->text.push_back(static_cast<WCHAR>(code));
  }
  t->text.push_back(0);
  t->batch = batch;
  t->so.cGlyphs = static_cast<ULONG>(t->pos.size());
  t->so.flAccel = SO_HORIZONTAL | SO_FLAG_DEFAULT_PLACEMENT;
  t->so.ulCharInc = static_cast<ULONG>(adv);
  t->so.rclBkGround = t->pos.empty() ? RECTL{origin.x, origin.y, origin.x, origin.y}
                                      : RECTL{origin.x, origin.y - font.ascent(),
                                              origin.x + static_cast<LONG>(t->pos.size()) * adv, origin.y + font.descent()};
  t->so.pgp = batch == 0 && !t->pos.empty() ? t->pos.data() : nullptr;
  t->so.pwszOrg = t->text.data();
  std::lock_guard g(detail::Lock());
  detail::R().texts.insert(t);
  pstro_ = &t->so;
}

Text::~Text() {
  std::lock_guard g(detail::Lock());
  auto* t = reinterpret_cast<detail::TextObject*>(pstro_);
  if (detail::R().texts.erase(t)) delete t;
}

STROBJ* Text::get() { return pstro_; }

namespace detail {
// The glyphs of a text object the engine made, or those pgp shows.
bool GlyphsOf(STROBJ* pstro, const GLYPHPOS** pos, ULONG* count) {
  std::lock_guard g(Lock());
  auto* t = reinterpret_cast<TextObject*>(pstro);
  if (R().texts.count(t)) {
    *pos = t->pos.data();
    *count = static_cast<ULONG>(t->pos.size());
    return true;
  }
  if (pstro && (pstro->pgp || pstro->cGlyphs == 0)) {
    *pos = pstro->pgp;
    *count = pstro->cGlyphs;
    return true;
  }
  return false;
}
}  // namespace detail

}  // namespace eng

using eng::detail::Lock;

PLAT_API ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  std::lock_guard g(Lock());
  eng::detail::FontObject* f = eng::detail::FontOf(pfo);
  if (!f || iMode != FO_GLYPHBITS || cGlyph == 0 || !phg || !ppvGlyph) return 0;
  *ppvGlyph = &(*f->glyphs)[eng::detail::GlyphIndex(phg[0]) - eng::detail::kFirst].data;
  return 1;
}

PLAT_API VOID STROBJ_vEnumStart(STROBJ* pstro) {
  std::lock_guard g(Lock());
  auto* t = reinterpret_cast<eng::detail::TextObject*>(pstro);
  if (eng::detail::R().texts.count(t)) t->next = 0;
}

// The next batch of glyph positions; TRUE while more batches follow.
PLAT_API BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos) {
  std::lock_guard g(Lock());
  auto* t = reinterpret_cast<eng::detail::TextObject*>(pstro);
  if (!pc || !ppgpos) return FALSE;
  *pc = 0;
  *ppgpos = nullptr;
  if (!eng::detail::R().texts.count(t) || t->next >= t->pos.size()) return FALSE;
  const size_t left = t->pos.size() - t->next;
  const size_t n = t->batch ? std::min<size_t>(t->batch, left) : left;
  *ppgpos = t->pos.data() + t->next;
  *pc = static_cast<ULONG>(n);
  t->next += n;
  return t->next < t->pos.size();
}
