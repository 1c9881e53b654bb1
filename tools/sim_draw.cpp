#include "sim_draw.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "../display/core/trovad.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "ntsim.h"
#include "sim_boot.h"
#include "sim_modes.h"

using nlohmann::json;

namespace simdraw {
namespace {

using I64 = long long;

// ---- Script parsing ----

// A number or a string in C notation.
bool Number(const json& v, I64* out) {
  if (v.is_number_integer()) {
    *out = v.get<I64>();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  if (s.empty()) return false;
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 0);
  if (!end || *end) return false;
  *out = n;
  return true;
}

struct Reader {
  const json& o;
  std::string where;
  std::string* error;
  bool Fail(const std::string& field, const std::string& what) {
    *error = where + ": \"" + field + "\" " + what;
    return false;
  }
  bool Has(const char* f) const { return o.contains(f); }
  bool Long(const char* f, LONG* out, bool required = true) {
    if (!Has(f)) return !required || Fail(f, "is missing");
    I64 n;
    if (!Number(o[f], &n) || n < -0x7FFFFFFFLL - 1 || n > 0x7FFFFFFF) return Fail(f, "is not a 32-bit number");
    *out = static_cast<LONG>(n);
    return true;
  }
  bool Ulong(const char* f, ULONG* out, bool required = true) {
    if (!Has(f)) return !required || Fail(f, "is missing");
    I64 n;
    if (!Number(o[f], &n) || n < 0 || n > 0xFFFFFFFFLL) return Fail(f, "is not an unsigned 32-bit number");
    *out = static_cast<ULONG>(n);
    return true;
  }
  bool List(const json& v, size_t n, std::vector<I64>* out) {
    if (!v.is_array() || (n && v.size() != n)) return false;
    out->clear();
    for (const json& e : v) {
      I64 x;
      if (!Number(e, &x) || x < -0x7FFFFFFFLL - 1 || x > 0xFFFFFFFFLL) return false;
      out->push_back(x);
    }
    return true;
  }
  bool Rect(const char* f, RECTL* r) {
    std::vector<I64> v;
    if (!Has(f) || !List(o[f], 4, &v)) return Fail(f, "is not [left, top, right, bottom]");
    *r = RECTL{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
    return true;
  }
  bool Point(const char* f, POINTL* p, bool required = true) {
    if (!Has(f)) return !required || Fail(f, "is missing");
    std::vector<I64> v;
    if (!List(o[f], 2, &v)) return Fail(f, "is not [x, y]");
    *p = POINTL{static_cast<LONG>(v[0]), static_cast<LONG>(v[1])};
    return true;
  }
};

// A pattern brush: "pattern" (8 rows) with "fg" and "bg", or "colors" (64
// pixels), and an optional "origin".
bool ParseBrush(const json& o, Reader& r, Call* c) {
  if (!r.Point("origin", &c->origin, false)) return false;
  std::vector<I64> v;
  if (o.contains("colors")) {
    if (!r.List(o["colors"], 64, &v)) return r.Fail("colors", "is not a list of 64 pixel values");
    c->mono = false;
    for (I64 x : v) c->colors.push_back(static_cast<ULONG>(x));
    return true;
  }
  if (!o.contains("pattern") || !r.List(o["pattern"], 8, &v)) return r.Fail("pattern", "is not a list of 8 bytes");
  for (I64 x : v) {
    if (x < 0 || x > 255) return r.Fail("pattern", "is not a list of 8 bytes");
    c->pattern.push_back(static_cast<uint8_t>(x));
  }
  return r.Ulong("fg", &c->fg) && r.Ulong("bg", &c->bg);
}

bool ParseCall(const json& o, size_t index, Call* c, std::string* error) {
  Reader r{o, "call " + std::to_string(index), error};
  if (!o.is_object() || !o.contains("call") || !o["call"].is_string()) return r.Fail("call", "is missing");
  c->call = o["call"].get<std::string>();
  r.where += " (" + c->call + ")";
  if (c->call == "fill") return r.Rect("rect", &c->rect) && r.Ulong("color", &c->color) && r.Ulong("rop", &c->rop);
  if (c->call == "pattern") {
    if (!r.Rect("rect", &c->rect) || !r.Ulong("rop", &c->rop)) return false;
    return ParseBrush(o, r, c);
  }
  if (c->call == "copy") return r.Point("from", &c->from) && r.Rect("rect", &c->rect) && r.Ulong("rop", &c->rop);
  if (c->call == "image" || c->call == "stretch") {
    if (!r.Rect("rect", &c->rect) || !r.Ulong("bpp", &c->bpp) || !r.Ulong("seed", &c->seed)) return false;
    if (c->bpp != 1 && c->bpp != 4 && c->bpp != 8 && c->bpp != 16 && c->bpp != 24 && c->bpp != 32)
      return r.Fail("bpp", "is not 1, 4, 8, 16, 24 or 32");
    if (c->call == "image") return r.Ulong("rop", &c->rop);
    POINTL size;
    if (!r.Point("src", &size) || !r.Ulong("mode", &c->mode)) return false;
    if (size.x <= 0 || size.y <= 0 || size.x > 4096 || size.y > 4096) return r.Fail("src", "is not a size up to 4096");
    if (c->mode < BLACKONWHITE || c->mode > HALFTONE) return r.Fail("mode", "is not 1 to 4");
    c->src = SIZEL{size.x, size.y};
    return true;
  }
  if (c->call == "line" || c->call == "polygon") {
    if (!r.Ulong("color", &c->color) || !r.Ulong("mix", &c->mix)) return false;
    const bool fix = o.contains("fix") && o["fix"].is_boolean() && o["fix"].get<bool>();
    c->fix = fix;
    if (!o.contains("points") || !o["points"].is_array() || o["points"].size() < 2 || o["points"].size() > 10000)
      return r.Fail("points", "is not a list of 2 to 10000 points");
    for (const json& p : o["points"]) {
      std::vector<I64> v;
      const I64 limit = fix ? 0x7FFFFFF : 0x7FFFFF;
      if (!r.List(p, 2, &v) || v[0] < -limit || v[0] > limit || v[1] < -limit || v[1] > limit)
        return r.Fail("points", "holds a point that is not [x, y] within range");
      c->points.push_back(POINTFIX{static_cast<FIX>(fix ? v[0] : v[0] * 16), static_cast<FIX>(fix ? v[1] : v[1] * 16)});
    }
    if (c->call == "polygon") {
      const std::string mode = o.contains("mode") && o["mode"].is_string() ? o["mode"].get<std::string>() : "";
      if (mode != "alternate" && mode != "winding") return r.Fail("mode", "is not \"alternate\" or \"winding\"");
      c->winding = mode == "winding";
      // A pattern brush in place of the solid colour.
      if (o.contains("pattern") || o.contains("colors")) {
        c->brushed = true;
        return ParseBrush(o, r, c);
      }
      return true;
    }
    if (o.contains("style")) {
      std::vector<I64> v;
      if (!r.List(o["style"], 0, &v) || v.empty() || v.size() > 256) return r.Fail("style", "is not a list of 1 to 256 lengths");
      c->styled = true;
      for (I64 x : v) c->style.push_back(static_cast<LONG>(x));
    }
    // The pen's other line attributes and the figure.
    auto flag = [&](const char* name) { return o.contains(name) && o[name].is_boolean() && o[name].get<bool>(); };
    if (flag("alternate")) c->line_attrs |= LA_ALTERNATE;
    if (flag("startgap")) c->line_attrs |= LA_STARTGAP;
    if (flag("geometric")) c->line_attrs |= LA_GEOMETRIC;
    c->closed = flag("close");
    if (o.contains("style_state") && !r.Ulong("style_state", &c->style_state)) return false;
    if (o.contains("width") && !r.Ulong("width", &c->width)) return false;
    return true;
  }
  if (c->call == "text") {
    if (!r.Point("origin", &c->origin) || !r.Ulong("fg", &c->fg) || !r.Ulong("bg", &c->bg, false)) return false;
    if (!o.contains("text") || !o["text"].is_string()) return r.Fail("text", "is not a string");
    c->text = o["text"].get<std::string>();
    if (c->text.size() > 4096) return r.Fail("text", "is longer than 4096 characters");
    c->opaque = o.contains("opaque") && o["opaque"].is_boolean() && o["opaque"].get<bool>();
    return true;
  }
  if (c->call == "paint") return r.Rect("rect", &c->rect) && r.Ulong("color", &c->color) && r.Ulong("mix", &c->mix);
  return r.Fail("call", "is not a known call");
}

// ---- The engine's drawing of one call ----

uint32_t Next(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return (*s >> 8) ^ (*s << 11);
}

ULONG FormatOf(ULONG bpp) {
  switch (bpp) {
    case 1: return BMF_1BPP;
    case 4: return BMF_4BPP;
    case 8: return BMF_8BPP;
    case 16: return BMF_16BPP;
    case 24: return BMF_24BPP;
  }
  return BMF_32BPP;
}

struct Bitmap {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  Bitmap(SIZEL size, ULONG format) {
    h = EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    so = h ? EngLockSurface(h) : nullptr;
  }
  ~Bitmap() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
};

// The colour masks of the desktop's pixels, from the default palette the
// driver gave the engine in DEVINFO (a bitfield palette at 16, 24 and 32
// bpp); all zero for a palette screen. Set for each run of a script.
struct ScreenMasks {
  FLONG red = 0, green = 0, blue = 0;
} g_screen;

ScreenMasks DeviceMasks(const eng::Desktop& desk) {
  for (const eng::PaletteInfo& p : eng::Palettes())
    if (p.hpal == desk.devinfo().hpalDefault && (p.mode & PAL_BITFIELDS)) return ScreenMasks{p.red, p.green, p.blue};
  return ScreenMasks{};
}

// The screen's pixels as a palette spec for translating colours into it
// (false for palette screens).
bool ScreenSpec(ULONG format, eng::PaletteSpec* spec) {
  if (format <= BMF_8BPP) return false;
  if (g_screen.red | g_screen.green | g_screen.blue) {
    *spec = eng::PaletteSpec::Bitfields(g_screen.red, g_screen.green, g_screen.blue);
    return true;
  }
  if (format == BMF_16BPP) {
    *spec = eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F);
    return true;
  }
  *spec = eng::PaletteSpec::Bgr();
  return true;
}

// A pseudo-random DIB and its translation to the target.
bool MakeImage(const Call& c, SIZEL size, const SURFOBJ* target, std::unique_ptr<Bitmap>* dib,
               std::unique_ptr<eng::Xlate>* xlate, std::string* error) {
  const ULONG format = FormatOf(c.bpp);
  *dib = std::make_unique<Bitmap>(size, format);
  if (!(*dib)->so) {
    *error = "the engine could not make the image";
    return false;
  }
  uint32_t s = c.seed;
  SURFOBJ* so = (*dib)->so;
  for (LONG y = 0; y < size.cy; ++y) {
    auto* row = static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (LONG i = 0; i < std::abs(so->lDelta); ++i) row[i] = static_cast<uint8_t>(Next(&s));
  }
  if (c.bpp <= 8) {
    std::vector<ULONG> table(1u << c.bpp);
    const ULONG mask = target->iBitmapFormat == BMF_8BPP ? 0xFF : target->iBitmapFormat == BMF_16BPP ? 0xFFFF : 0xFFFFFF;
    for (ULONG& e : table) e = Next(&s) & mask;
    *xlate = std::make_unique<eng::Xlate>(table);
    return true;
  }
  // An image of the screen's format is in the screen's layout (5-5-5 at 15
  // bpp) and needs no translation.
  if (format == target->iBitmapFormat) {
    *xlate = std::make_unique<eng::Xlate>();
    return true;
  }
  eng::PaletteSpec dst;
  if (!ScreenSpec(target->iBitmapFormat, &dst)) {
    *error = "no translation from a " + std::to_string(c.bpp) + "-bpp image to a screen with a palette";
    return false;
  }
  const eng::PaletteSpec src = format == BMF_16BPP ? eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F)
                                                   : eng::PaletteSpec::Bgr();
  *xlate = std::make_unique<eng::Xlate>(src, dst);
  return true;
}

size_t FormatBits(ULONG format) {
  static const size_t bits[] = {0, 1, 4, 8, 16, 24, 32};
  return format <= BMF_32BPP ? bits[format] : 0;
}

bool Refused(const char* what, std::string* error) {
  *error = std::string("the engine refused the ") + what;
  return false;
}

}  // namespace

bool ParseScript(const json& j, Script* script, std::string* error) {
  *script = Script{};
  if (!j.is_object()) {
    *error = "the script is not a JSON object";
    return false;
  }
  if (!j.contains("mode") || !j["mode"].is_string()) {
    *error = "the script has no \"mode\"";
    return false;
  }
  script->mode = j["mode"].get<std::string>();
  if (j.contains("clip")) {
    if (!j["clip"].is_array() || j["clip"].size() > 10000) {
      *error = "\"clip\" is not a list of rectangles";
      return false;
    }
    script->clipped = true;
    for (const json& r : j["clip"]) {
      Reader rd{j, "clip", error};
      std::vector<I64> v;
      if (!rd.List(r, 4, &v)) {
        *error = "\"clip\" holds a rectangle that is not [left, top, right, bottom]";
        return false;
      }
      script->clip.push_back(
          RECTL{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]), static_cast<LONG>(v[3])});
    }
  }
  if (!j.contains("calls") || !j["calls"].is_array()) {
    *error = "the script has no \"calls\" list";
    return false;
  }
  for (size_t i = 0; i < j["calls"].size(); ++i) {
    Call c;
    if (!ParseCall(j["calls"][i], i, &c, error)) return false;
    script->calls.push_back(std::move(c));
  }
  return true;
}

ULONG EntryPoint(const Call& c) {
  if (c.call == "copy") return c.rop == 0xCCCC ? INDEX_DrvCopyBits : INDEX_DrvBitBlt;
  if (c.call == "stretch") return INDEX_DrvStretchBlt;
  if (c.call == "line")
    return c.points.size() == 2 && !c.styled && !c.fix && !c.closed && !c.line_attrs && c.width == 1
               ? INDEX_DrvLineTo
               : INDEX_DrvStrokePath;
  if (c.call == "polygon") return INDEX_DrvFillPath;
  if (c.call == "text") return INDEX_DrvTextOut;
  if (c.call == "paint") return INDEX_DrvPaint;
  return INDEX_DrvBitBlt;
}

DrawOps EngineOps() {
  return DrawOps{&EngBitBlt,    &EngCopyBits, &EngStretchBlt, &EngPaint, &EngStrokePath,
                 &EngLineTo,    &EngFillPath, &EngTextOut,    false};
}

DrawOps DriverOps(eng::Driver* driver) {
  DrawOps ops = EngineOps();
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvBitBlt)) ops.bitblt = reinterpret_cast<PFN_DrvBitBlt>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvCopyBits)) ops.copybits = reinterpret_cast<PFN_DrvCopyBits>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvStretchBlt)) ops.stretchblt = reinterpret_cast<PFN_DrvStretchBlt>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvPaint)) ops.paint = reinterpret_cast<PFN_DrvPaint>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvStrokePath)) ops.strokepath = reinterpret_cast<PFN_DrvStrokePath>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvLineTo)) ops.lineto = reinterpret_cast<PFN_DrvLineTo>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvFillPath)) ops.fillpath = reinterpret_cast<PFN_DrvFillPath>(f);
  if (PFN f = eng::DriverFunction(driver, INDEX_DrvTextOut)) ops.textout = reinterpret_cast<PFN_DrvTextOut>(f);
  ops.realize = true;
  return ops;
}

bool RunOnEngine(const Call& c, SURFOBJ* target, CLIPOBJ* pco, std::string* error, LONG* plStyleState) {
  return RunCall(c, target, pco, EngineOps(), error, plStyleState);
}

namespace {

// A rectangle with left <= right and top <= bottom, as the engine hands
// target rectangles to DrvBitBlt.
RECTL Ordered(const RECTL& r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

bool EmptyRect(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

RECTL Meet(const RECTL& a, const RECTL& b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

}  // namespace

bool RunCall(const Call& c, SURFOBJ* target, CLIPOBJ* pco, const DrawOps& ops, std::string* error,
             LONG* plStyleState) {
  // Blits get ordered target rectangles and none that is empty, as from the
  // engine (a stretch keeps its rectangle: a flipped one mirrors).
  const RECTL ordered = Ordered(c.rect);
  const bool blit = c.call == "fill" || c.call == "pattern" || c.call == "copy" || c.call == "image";
  if (blit && EmptyRect(ordered)) return true;  // nothing to draw
  if (c.call == "fill") {
    eng::Brush brush(c.color);
    RECTL r = ordered;
    return ops.bitblt(target, nullptr, nullptr, pco, nullptr, &r, nullptr, nullptr, brush.get(), nullptr, c.rop) ||
           Refused("fill", error);
  }
  if (c.call == "pattern") {
    std::unique_ptr<eng::Brush> brush = c.mono ? std::make_unique<eng::Brush>(c.pattern.data(), c.fg, c.bg)
                                               : std::make_unique<eng::Brush>(target->iBitmapFormat, c.colors);
    // The brush is realized by the target's driver, as the engine does.
    if (ops.realize) brush->SetTarget(target);
    RECTL r = ordered;
    POINTL org = c.origin;
    return ops.bitblt(target, nullptr, nullptr, pco, nullptr, &r, nullptr, nullptr, brush->get(), &org, c.rop) ||
           Refused("pattern", error);
  }
  if (c.call == "copy") {
    // The engine keeps a copy's source on the surface: the target shrinks
    // to what has a source there.
    const RECTL all{0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy};
    const LONG dx = c.from.x - ordered.left, dy = c.from.y - ordered.top;
    RECTL r = Meet(Meet(ordered, all), RECTL{all.left - dx, all.top - dy, all.right - dx, all.bottom - dy});
    if (EmptyRect(r)) return true;
    POINTL from{r.left + dx, r.top + dy};
    const BOOL ok = c.rop == 0xCCCC
                        ? ops.copybits(target, target, pco, nullptr, &r, &from)
                        : ops.bitblt(target, target, nullptr, pco, nullptr, &r, &from, nullptr, nullptr, nullptr, c.rop);
    return ok || Refused("copy", error);
  }
  if (c.call == "image" || c.call == "stretch") {
    const RECTL o = c.rect;
    const SIZEL size = c.call == "image" ? SIZEL{std::abs(o.right - o.left), std::abs(o.bottom - o.top)} : c.src;
    if (size.cx <= 0 || size.cy <= 0 || size.cx > 4096 || size.cy > 4096) return true;  // nothing to draw
    std::unique_ptr<Bitmap> dib;
    std::unique_ptr<eng::Xlate> xlate;
    if (!MakeImage(c, size, target, &dib, &xlate, error)) return false;
    RECTL r = c.call == "image" ? ordered : c.rect;
    if (c.call == "image") {
      POINTL zero{0, 0};
      return ops.bitblt(target, dib->so, nullptr, pco, xlate->get(), &r, &zero, nullptr, nullptr, nullptr, c.rop) ||
             Refused("image", error);
    }
    RECTL sr{0, 0, size.cx, size.cy};
    return ops.stretchblt(target, dib->so, nullptr, pco, xlate->get(), nullptr, nullptr, &r, &sr, nullptr, c.mode) ||
           Refused("stretch", error);
  }
  if (c.call == "line" || c.call == "polygon") {
    eng::Brush pen(c.color);
    if (c.call == "line" && EntryPoint(c) == INDEX_DrvLineTo) {
      RECTL bounds{std::min(c.points[0].x, c.points[1].x) / 16, std::min(c.points[0].y, c.points[1].y) / 16,
                   std::max(c.points[0].x, c.points[1].x) / 16 + 1, std::max(c.points[0].y, c.points[1].y) / 16 + 1};
      const LONG x1 = c.points[0].x / 16, y1 = c.points[0].y / 16, x2 = c.points[1].x / 16, y2 = c.points[1].y / 16;
      if (ops.lineto(target, pco, pen.get(), x1, y1, x2, y2, &bounds, c.mix)) return true;
      // A driver's FALSE makes the engine stroke the line itself.
      return (ops.lineto != &EngLineTo && EngLineTo(target, pco, pen.get(), x1, y1, x2, y2, &bounds, c.mix)) ||
             Refused("line", error);
    }
    eng::Path path;
    path.MoveTo(c.points[0]);
    for (size_t i = 1; i < c.points.size(); ++i) path.LineTo(c.points[i]);
    if (c.call == "polygon") {
      path.Close();
      const FLONG mode = c.winding ? FP_WINDINGMODE : FP_ALTERNATEMODE;
      std::unique_ptr<eng::Brush> pattern;
      if (c.brushed) {
        pattern = c.mono ? std::make_unique<eng::Brush>(c.pattern.data(), c.fg, c.bg)
                         : std::make_unique<eng::Brush>(target->iBitmapFormat, c.colors);
        if (ops.realize) pattern->SetTarget(target);
      }
      BRUSHOBJ* pbo = pattern ? pattern->get() : pen.get();
      POINTL org = c.origin;
      if (ops.fillpath(target, path.get(), pco, pbo, &org, c.mix, mode)) return true;
      // A fill the driver hands back is filled by the engine itself.
      PATHOBJ_vEnumStart(path.get());
      return (ops.fillpath != &EngFillPath && EngFillPath(target, path.get(), pco, pbo, &org, c.mix, mode)) ||
             Refused("polygon", error);
    }
    if (c.closed) path.Close();
    std::vector<FLOAT_LONG> style(c.style.begin(), c.style.end());
    LINEATTRS la{};
    la.fl = c.line_attrs;
    la.elWidth = static_cast<FLOAT_LONG>(c.width);
    la.cstyle = static_cast<ULONG>(style.size());
    la.pstyle = style.empty() ? nullptr : style.data();
    la.elStyleState = static_cast<FLOAT_LONG>(c.style_state);
    const BOOL ok = ops.strokepath(target, path.get(), pco, nullptr, pen.get(), nullptr, &la, c.mix);
    if (plStyleState) *plStyleState = la.elStyleState;
    return ok || Refused("line", error);
  }
  if (c.call == "text") {
    eng::Font font;
    eng::Text text(font, c.origin, c.text);
    eng::Brush fg(c.fg), bg(c.bg);
    RECTL opaque = text.get()->rclBkGround;
    return ops.textout(target, text.get(), font.get(), pco, nullptr, c.opaque ? &opaque : nullptr, fg.get(), bg.get(),
                      nullptr, 0x0D0D) ||
           Refused("text", error);
  }
  if (c.call == "paint") {
    eng::Brush brush(c.color);
    // The paint region: the rectangle within the surface and the script's
    // clip (never a trivial region: that would paint everything).
    const RECTL area_rect = Meet(ordered, RECTL{0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy});
    std::vector<RECTL> region;
    if (!pco || pco->iDComplexity == DC_TRIVIAL) {
      region.push_back(area_rect);
    } else {
      CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
      struct {
        ULONG c;
        RECTL r[8];
      } buf;
      bool more;
      do {
        more = CLIPOBJ_bEnum(pco, sizeof buf, reinterpret_cast<ULONG*>(&buf));
        for (ULONG i = 0; i < buf.c; ++i)
          region.push_back(Meet(buf.r[i], area_rect));
      } while (more);
    }
    if (region.empty()) region.push_back(RECTL{0, 0, 0, 0});
    eng::Clip area(region);
    return ops.paint(target, area.get(), brush.get(), nullptr, c.mix) || Refused("paint", error);
  }
  *error = "not a known call: " + c.call;
  return false;
}

namespace {

// The visible screen in RGB, palette modes through the RAMDAC's palette;
// 16-bpp pixels are 5-6-5, or 5-5-5 when the mode's green has 5 bits.
std::vector<uint8_t> Rgb(const SURFOBJ* so, bool green5) {
  const unsigned g = green5 ? 5 : 6;
  const LONG w = so->sizlBitmap.cx, h = so->sizlBitmap.cy;
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (LONG y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (LONG x = 0; x < w; ++x) {
      uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      uint32_t v = 0;
      if (so->iBitmapFormat == BMF_8BPP) {
        const auto e = model && model->ramdac ? model->ramdac->palette[row[x]] : std::array<hw::u8, 3>{};
        for (int i = 0; i < 3; ++i) out[i] = e[i];
        continue;
      }
      if (so->iBitmapFormat == BMF_16BPP) {
        std::memcpy(&v, row + 2 * x, 2);
        out[0] = static_cast<uint8_t>(((v >> (5 + g)) & 0x1F) << 3);
        out[1] = static_cast<uint8_t>(((v >> 5) & ((1u << g) - 1)) << (8 - g));
        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
        continue;
      }
      if (so->iBitmapFormat == BMF_24BPP) v = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
      if (so->iBitmapFormat == BMF_32BPP) std::memcpy(&v, row + 4 * x, 4);
      out[0] = static_cast<uint8_t>(v >> 16);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v);
    }
  }
  return rgb;
}

const char* EntryName(ULONG index) {
  switch (index) {
    case INDEX_DrvBitBlt: return "DrvBitBlt";
    case INDEX_DrvCopyBits: return "DrvCopyBits";
    case INDEX_DrvStretchBlt: return "DrvStretchBlt";
    case INDEX_DrvStrokePath: return "DrvStrokePath";
    case INDEX_DrvLineTo: return "DrvLineTo";
    case INDEX_DrvFillPath: return "DrvFillPath";
    case INDEX_DrvTextOut: return "DrvTextOut";
    case INDEX_DrvPaint: return "DrvPaint";
  }
  return "?";
}

// The chips of the machine's GLINT board whose words a call is read from:
// the first rendering chip's log gives the words (a front end forwards
// everything to it), every rendering chip's the render words, every chip's
// the stores past the usable FIFO window.
struct ChipWatch {
  hw::GlintChip* lead = nullptr;
  std::vector<hw::GlintChip*> rendering, all;
  uint64_t words = 0, renders = 0, overruns = 0;

  ChipWatch() {
    hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
    if (!model) return;
    for (hw::GlintChip* c : model->chips) {
      all.push_back(c);
      if (c->IsFrontEnd()) continue;
      rendering.push_back(c);
      if (!lead) lead = c;
    }
  }
  uint64_t Renders() const {
    uint64_t n = 0;
    for (const hw::GlintChip* c : rendering) n += c->tag_log.Renders();
    return n;
  }
  uint64_t Overruns() const {
    uint64_t n = 0;
    for (const hw::GlintChip* c : all) n += c->fifo_window_overruns;
    return n;
  }
  void Start() {
    if (lead) {
      lead->tag_log.Capture(kCallWords);
      words = lead->tag_log.Total();
    }
    renders = Renders();
    overruns = Overruns();
  }
  // The call's words into jc: the first kCallWords decoded, and the counts.
  void Finish(json* jc, uint64_t* render_words) {
    json list = json::array();
    uint64_t total = 0;
    if (lead) {
      for (const hw::GlintTagLog::Entry& e : lead->tag_log.Captured()) {
        const char* name = hw::GlintTagName(e.tag);
        list.push_back({{"tag", e.tag}, {"name", name ? name : ""}, {"value", e.value}});
      }
      total = lead->tag_log.Total() - words;
      lead->tag_log.Capture(0);
    }
    *render_words = Renders() - renders;
    (*jc)["words"] = list;
    (*jc)["word_count"] = total;
    (*jc)["render_words"] = *render_words;
    (*jc)["fifo_window_overruns"] = Overruns() - overruns;
  }
};

// Whether a call stays on the screen (the engine then hands no clip).
bool WithinScreen(const Call& c, const RECTL& all) {
  auto inside = [&](const RECTL& r) {
    return r.left >= all.left && r.top >= all.top && r.right <= all.right && r.bottom <= all.bottom;
  };
  const RECTL r = Ordered(c.rect);
  if (c.call == "fill" || c.call == "pattern" || c.call == "image" || c.call == "stretch" || c.call == "paint")
    return inside(r);
  if (c.call == "copy")
    return inside(r) && inside(RECTL{c.from.x, c.from.y, c.from.x + r.right - r.left, c.from.y + r.bottom - r.top});
  if (c.call == "line" || c.call == "polygon") {
    if (c.points.empty()) return true;
    LONG l = c.points[0].x, t = c.points[0].y, rt = l, b = t;
    for (const POINTFIX& p : c.points) {
      l = std::min(l, p.x);
      t = std::min(t, p.y);
      rt = std::max(rt, p.x);
      b = std::max(b, p.y);
    }
    // 28.4 to the pixels that can be touched: from the floor of the least
    // coordinate to the ceiling of the greatest.
    return inside(RECTL{l >> 4, t >> 4, ((rt + 15) >> 4) + 1, ((b + 15) >> 4) + 1});
  }
  return false;  // text: its glyphs' extent is the font's
}

// The pixels a call may change: the script's clip, within the call's
// rectangle for the calls that have one.
std::vector<uint8_t> Allowed(const Script& script, const Call& c, LONG w, LONG h) {
  std::vector<uint8_t> in(static_cast<size_t>(w) * h, 0);
  RECTL bound{0, 0, w, h};
  if (c.call != "line" && c.call != "polygon" && c.call != "text") {
    const RECTL& r = c.rect;
    bound = RECTL{std::max(std::min(r.left, r.right), 0L), std::max(std::min(r.top, r.bottom), 0L),
                  std::min(std::max(r.left, r.right), w), std::min(std::max(r.top, r.bottom), h)};
  }
  const std::vector<RECTL> all{RECTL{0, 0, w, h}};
  for (const RECTL& r : script.clipped ? script.clip : all)
    for (LONG y = std::max(r.top, bound.top); y < std::min(r.bottom, bound.bottom); ++y)
      for (LONG x = std::max(r.left, bound.left); x < std::min(r.right, bound.right); ++x)
        in[static_cast<size_t>(y) * w + x] = 1;
  return in;
}

}  // namespace

const char* PathOf(bool software, uint64_t render_words, bool cpu_access, uint64_t changed) {
  if (software) return "punted";
  if (render_words) return "accelerated";
  if (cpu_access || changed) return "cpu";
  return "accelerated";
}

bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          const std::string& diff_path, json* facts, std::string* error) {
  std::ifstream in(script_path);
  if (!in) {
    *error = "cannot read " + script_path;
    return false;
  }
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded()) {
    *error = script_path + " is not JSON";
    return false;
  }
  return DrawScript(machine_path, j, screenshot_path, diff_path, facts, error);
}

bool DrawScript(const std::string& machine_path, const json& j, const std::string& screenshot_path,
                const std::string& diff_path, json* facts, std::string* error) {
  Script script;
  if (!ParseScript(j, &script, error)) return false;
  simmodes::ModeName m;
  if (!simmodes::ParseModeName(script.mode, &m)) {
    *error = "not a mode name: " + script.mode + " (WxHxBPP[@HZ])";
    return false;
  }
  json boot;
  if (!simboot::Boot(machine_path, &boot, error)) return false;
  auto devices = nt::VideoDevices();
  HANDLE h = nullptr;
  if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &h) != STATUS_SUCCESS) {
    *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, boot));
    return false;
  }
  if (!simmodes::Offered(h, m, error)) {
    nt::CloseVideoDevice(h);
    return false;
  }
  eng::Driver* driver = eng::LoadDisplayDriver("trovad.so");
  if (!driver) {
    nt::CloseVideoDevice(h);
    *error = eng::LastDriverError();
    return false;
  }
  bool ok = true;
  {
    eng::Desktop desk(driver, h);
    if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + script.mode;
      *facts = json{{"machine", boot["machine"]}, {"mode", script.mode}};
      ok = false;
    } else {
      ok = DrawOnDesktop(driver, desk, script, screenshot_path, diff_path, facts, error);
      (*facts)["machine"] = boot["machine"];
    }
  }
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  return ok;
}

bool DrawOnDesktop(eng::Driver* driver, eng::Desktop& desk, const Script& script, const std::string& screenshot_path,
                   const std::string& diff_path, json* facts, std::string* error) {
  json f;
  f["mode"] = script.mode;
  bool ok = true;
  {
    SURFOBJ* screen = desk.primary();
    if (!screen || !screen->pvScan0) {
      *error = "the desktop surface has no bits to compare";
      ok = false;
    }
    if (ok) {
      // The engine's copy of the starting screen.
      Bitmap ref(screen->sizlBitmap, screen->iBitmapFormat);
      const size_t row_bytes = std::min<size_t>(static_cast<size_t>(std::abs(ref.so->lDelta)),
                                                static_cast<size_t>(std::abs(screen->lDelta)));
      auto row = [](SURFOBJ* so, LONG y) {
        return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
      };
      const size_t used = (static_cast<size_t>(screen->sizlBitmap.cx) * FormatBits(screen->iBitmapFormat) + 7) / 8;
      for (LONG y = 0; y < screen->sizlBitmap.cy; ++y) std::memcpy(row(ref.so, y), row(screen, y), row_bytes);
      // The engine's clip regions lie within the surface: the script's clip
      // is cut to the screen, and a call that reaches beyond the screen
      // without a clip gets the screen as its clip.
      const RECTL all{0, 0, screen->sizlBitmap.cx, screen->sizlBitmap.cy};
      std::vector<RECTL> region;
      for (const RECTL& r : script.clip)
        if (!EmptyRect(Meet(r, all))) region.push_back(Meet(r, all));
      if (script.clipped && region.empty()) region.push_back(RECTL{0, 0, 0, 0});
      eng::Clip clip(region), whole(std::vector<RECTL>{all});
      json calls = json::array();
      uint64_t total = 0;
      const size_t bytes_per_px = std::max<size_t>(1, FormatBits(screen->iBitmapFormat) / 8);
      const DrawOps driver_ops = DriverOps(driver);
      const auto* ppdev = static_cast<const PDEV*>(desk.dhpdev());
      g_screen = DeviceMasks(desk);
      // The bits of a pixel that carry colour (the mode's masks).
      const FLONG masks = g_screen.red | g_screen.green | g_screen.blue;
      const uint32_t colour_mask = masks ? masks : ~0u;
      ChipWatch chips;
      const LONG w = screen->sizlBitmap.cx, hgt = screen->sizlBitmap.cy;
      std::vector<uint8_t> before(used * static_cast<size_t>(hgt));
      uint64_t total_outside = 0, total_overruns = 0;
      for (const Call& c : script.calls) {
        const ULONG entry = EntryPoint(c);
        json jc{{"call", c.call}, {"entry", EntryName(entry)}};
        CLIPOBJ* pco = script.clipped ? clip.get() : WithinScreen(c, all) ? nullptr : whole.get();
        // The engine on its copy, then the call through the driver's entry
        // point when it has one (the engine's software drawing otherwise).
        const bool has_entry = eng::DriverFunction(driver, entry) != nullptr;
        const std::string where = "call " + std::to_string(calls.size()) + " (" + c.call + "): ";
        std::string why;
        LONG style_state = 0, engine_style_state = 0;
        if (!RunOnEngine(c, ref.so, pco, &why, &engine_style_state)) {
          *error = where + why;
          f["failed"] = json{{"call", calls.size()}, {"by", "engine"}};
          ok = false;
          break;
        }
        for (LONG y = 0; y < hgt; ++y) std::memcpy(&before[static_cast<size_t>(y) * used], row(screen, y), used);
        const ULONG owner_before = ppdev ? ppdev->ulChipOwner : 0;
        const uint32_t soft_before = eng::SoftwareDrawCalls();
        chips.Start();
        const bool drawn = RunCall(c, screen, pco, has_entry ? driver_ops : EngineOps(), &why, &style_state);
        const bool software = !has_entry || eng::SoftwareDrawCalls() != soft_before;
        uint64_t render_words = 0;
        chips.Finish(&jc, &render_words);
        if (!drawn) {
          *error = where + "the engine drew it, but " + EntryName(entry) + " returned FALSE";
          f["failed"] = json{{"call", calls.size()}, {"by", "driver"}};
          ok = false;
          break;
        }
        // A CPU access leaves its mark in the owner word for the next entry.
        const bool cpu_access = ppdev && ppdev->ulChipOwner == OWNER_CPU_ACCESS && owner_before != OWNER_CPU_ACCESS;
        const std::vector<uint8_t> allowed = Allowed(script, c, w, hgt);
        uint64_t differ = 0, unused = 0, changed = 0, outside = 0;
        for (LONG y = 0; y < hgt; ++y) {
          const uint8_t *a = row(screen, y), *b = row(ref.so, y), *was = &before[static_cast<size_t>(y) * used];
          const bool same_as_engine = std::memcmp(a, b, used) == 0, same_as_before = std::memcmp(a, was, used) == 0;
          if (same_as_engine && same_as_before) continue;
          for (size_t x = 0; x < used / bytes_per_px; ++x) {
            const size_t at = x * bytes_per_px;
            if (!same_as_engine && std::memcmp(a + at, b + at, bytes_per_px)) {
              // Pixels are compared on the mode's colour bits; a difference
              // in the bits no colour uses is counted apart.
              uint32_t pa = 0, pb = 0;
              std::memcpy(&pa, a + at, std::min<size_t>(bytes_per_px, 4));
              std::memcpy(&pb, b + at, std::min<size_t>(bytes_per_px, 4));
              if ((pa ^ pb) & colour_mask)
                ++differ;
              else
                ++unused;
            }
            if (!same_as_before && std::memcmp(a + at, was + at, bytes_per_px)) {
              ++changed;
              outside += !allowed[static_cast<size_t>(y) * w + x];
            }
          }
        }
        // Each call is compared on its own: the engine's copy takes the
        // driver's pixels where they differ.
        if (differ || unused)
          for (LONG y = 0; y < hgt; ++y) std::memcpy(row(ref.so, y), row(screen, y), used);
        total += differ;
        total_outside += outside;
        total_overruns += jc["fifo_window_overruns"].get<uint64_t>();
        jc["path"] = PathOf(software, render_words, cpu_access, changed);
        if (!has_entry)
          jc["note"] = std::string("the driver has no ") + EntryName(entry) + ": the engine drew it";
        else if (software)
          jc["note"] = std::string("the driver's ") + EntryName(entry) + " handed it to the engine";
        else if (render_words)
          jc["note"] = "the chip drew it";
        else if (cpu_access || changed)
          jc["note"] = "the driver drew it with the CPU through the aperture";
        else
          jc["note"] = "the driver took it and nothing was drawn";
        jc["changed_pixels"] = changed;
        jc["pixels_outside_clip"] = outside;
        jc["differing_pixels"] = differ;
        if (unused) jc["differing_in_unused_bits"] = unused;
        if (entry == INDEX_DrvStrokePath) {
          // The style state the stroke hands back, and the engine's.
          jc["style_state"] = static_cast<ULONG>(style_state);
          jc["engine_style_state"] = static_cast<ULONG>(engine_style_state);
        }
        calls.push_back(jc);
      }
      f["calls"] = calls;
      f["differing_pixels"] = total;
      f["pixels_outside_clip"] = total_outside;
      f["fifo_window_overruns"] = total_overruns;
      if (ok && !screenshot_path.empty()) {
        if (simmodes::WritePng(screenshot_path, static_cast<uint32_t>(screen->sizlBitmap.cx),
                               static_cast<uint32_t>(screen->sizlBitmap.cy), Rgb(screen, g_screen.green == 0x3E0), error))
          f["screenshot"] = screenshot_path;
        else
          ok = false;
      }
      if (ok && !diff_path.empty()) {
        const LONG w = screen->sizlBitmap.cx, hgt = screen->sizlBitmap.cy;
        std::vector<uint8_t> img(static_cast<size_t>(w) * hgt * 3, 0);
        for (LONG y = 0; y < hgt; ++y)
          for (LONG x = 0; x < w; ++x)
            if (std::memcmp(row(screen, y) + x * bytes_per_px, row(ref.so, y) + x * bytes_per_px, bytes_per_px))
              std::memset(&img[(static_cast<size_t>(y) * w + x) * 3], 0xFF, 3);
        if (simmodes::WritePng(diff_path, static_cast<uint32_t>(w), static_cast<uint32_t>(hgt), img, error))
          f["diff"] = diff_path;
        else
          ok = false;
      }
    }
  }
  *facts = f;
  return ok;
}

namespace {

// "      words 42 (2 render): FBReadMode=0x00000000 FBPixelOffset=... ..."
std::string WordSummary(const json& c) {
  const uint64_t n = c.value("word_count", uint64_t{0});
  if (!n) return "";
  std::string out;
  char b[96];
  std::snprintf(b, sizeof b, "      words %llu (%llu render):", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(c.value("render_words", uint64_t{0})));
  out += b;
  const json& words = c.contains("words") ? c["words"] : json::array();
  size_t shown = 0;
  for (const json& wd : words) {
    if (shown == kSummaryWords) break;
    const std::string name = wd.value("name", "");
    if (name.empty())
      std::snprintf(b, sizeof b, " tag%03X=0x%08X", wd.value("tag", 0u), wd.value("value", 0u));
    else
      std::snprintf(b, sizeof b, " %s=0x%08X", name.c_str(), wd.value("value", 0u));
    out += b;
    ++shown;
  }
  if (n > shown) out += " ...";
  return out + "\n";
}

}  // namespace

std::string DrawText(const json& f) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "machine %s, desktop %s\n", f.value("machine", "").c_str(), f.value("mode", "").c_str());
  out += line;
  if (!f.contains("calls")) return out;
  for (size_t i = 0; i < f["calls"].size(); ++i) {
    const json& c = f["calls"][i];
    std::snprintf(line, sizeof line, "%3zu %-8s %-14s %-11s %8llu differing pixels  (%s)\n", i,
                  c.value("call", "").c_str(), c.value("entry", "").c_str(), c.value("path", "").c_str(),
                  static_cast<unsigned long long>(c.value("differing_pixels", uint64_t{0})),
                  c.value("note", "").c_str());
    out += line;
    if (c.value("pixels_outside_clip", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu pixels changed outside the clip\n",
                    static_cast<unsigned long long>(c["pixels_outside_clip"].get<uint64_t>()));
      out += line;
    }
    if (c.value("differing_in_unused_bits", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu pixels differ only in bits no colour uses\n",
                    static_cast<unsigned long long>(c["differing_in_unused_bits"].get<uint64_t>()));
      out += line;
    }
    if (c.value("fifo_window_overruns", uint64_t{0})) {
      std::snprintf(line, sizeof line, "      %llu words stored past the usable FIFO window\n",
                    static_cast<unsigned long long>(c["fifo_window_overruns"].get<uint64_t>()));
      out += line;
    }
    out += WordSummary(c);
  }
  std::snprintf(line, sizeof line, "total: %llu differing pixels\n",
                static_cast<unsigned long long>(f.value("differing_pixels", uint64_t{0})));
  out += line;
  if (f.contains("screenshot")) out += "screenshot " + f["screenshot"].get<std::string>() + "\n";
  if (f.contains("diff")) out += "diff " + f["diff"].get<std::string>() + "\n";
  return out;
}

}  // namespace simdraw
