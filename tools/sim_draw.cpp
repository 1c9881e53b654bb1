/*
 * Replays a JSON list of drawing calls twice, first with the engine's own drawing on a private
 * copy of the screen, then through the display driver on the real surface, and counts the pixels
 * that differ. Scripts are parsed into Call values, RunCall turns a Call into engine objects and
 * draws through a DrawOps table, and Session compares, classifies and totals the results as JSON
 * facts that DrawText prints. A Session needs a booted machine and an enabled desktop, and runs
 * Start, Make, Finish in that order. The screen's palette sits in one global, so sessions on
 * different desktops must not overlap.
 */
#include "sim_draw.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
  // Floating-point numbers fail this test and the string test, so 1.0 is refused although it is
  // whole. Booleans are refused as well.
  if (v.is_number_integer()) {
    *out = v.get<I64>();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 goes by the prefix: "0x10" is 16 and "010" is octal 8. A value too big for long long is
  // clamped by strtoll and not reported here; the callers' 32-bit range checks then turn it down.
  const long long n = std::strtoll(s.c_str(), &end, 0);
  // Text left over after the number, as in "12px", makes the string invalid.
  if (!end || *end) return false;
  *out = n;
  return true;
}

// Typed access to the fields of one JSON object, with errors that name the place and the field. It
// refers to the object and to the caller's error string, so it must not outlive them. The readers
// that take a field name set the error when they fail, while List leaves the message to its
// caller.
struct Reader {
  const json& o;
  std::string where;
  std::string* error;
  // Returning false lets a caller write return Fail(...) or put it behind a test with ||.
  bool Fail(const std::string& field, const std::string& what) {
    *error = where + ": \"" + field + "\" " + what;
    return false;
  }
  bool Has(const char* f) const { return o.contains(f); }
  bool Long(const char* f, LONG* out, bool required = true) {
    // An absent optional field succeeds and leaves *out as it was, so the default must already be
    // in place. This test also has to come before o[f], since a const json object must not be
    // indexed with a key it lacks.
    if (!Has(f)) return !required || Fail(f, "is missing");
    I64 n;
    if (!Number(o[f], &n) || n < -0x7FFFFFFFLL - 1 || n > 0x7FFFFFFF) return Fail(f, "is not a 32-bit number");
    *out = static_cast<LONG>(n);
    return true;
  }
  bool Ulong(const char* f, ULONG* out, bool required = true) {
    if (!Has(f)) return !required || Fail(f, "is missing");
    I64 n;
    // A negative number is refused instead of wrapping, so a script has to write 0xFFFFFFFF and
    // not -1.
    if (!Number(o[f], &n) || n < 0 || n > 0xFFFFFFFFLL) return Fail(f, "is not an unsigned 32-bit number");
    *out = static_cast<ULONG>(n);
    return true;
  }
  // With n = 0 a list of whatever length is accepted. The range runs from the lowest signed to the
  // highest unsigned 32-bit value because the same lists carry coordinates and pixel values. After
  // a failure *out may hold the elements read so far.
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
  // If a call has both forms the colours win, and "pattern", "fg" and "bg" are not looked at.
  if (o.contains("colors")) {
    if (!r.List(o["colors"], 64, &v)) return r.Fail("colors", "is not a list of 64 pixel values");
    // With mono cleared RunCall builds the brush from the 64 values and the target's format, so
    // they are pixels of that format and need no translation from RGB.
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

// Fills c from one element of "calls" and rejects what RunCall could not take. RunCall does not
// repeat these checks: it reads points[0] and points[1] and passes pattern.data() on the strength
// of them. c must be freshly made, since its lists are appended to.
bool ParseCall(const json& o, size_t index, Call* c, std::string* error) {
  Reader r{o, "call " + std::to_string(index), error};
  // The object test comes first because an element such as 5 reaches this function too, and
  // indexing is meant for objects.
  if (!o.is_object() || !o.contains("call") || !o["call"].is_string()) return r.Fail("call", "is missing");
  c->call = o["call"].get<std::string>();
  r.where += " (" + c->call + ")";
  if (c->call == "fill") return r.Rect("rect", &c->rect) && r.Ulong("color", &c->color) && r.Ulong("rop", &c->rop);
  if (c->call == "pattern") {
    if (!r.Rect("rect", &c->rect) || !r.Ulong("rop", &c->rop)) return false;
    return ParseBrush(o, r, c);
  }
  if (c->call == "copy") {
    if (!r.Point("from", &c->from) || !r.Rect("rect", &c->rect) || !r.Ulong("rop", &c->rop)) return false;
    // The source has the target's size at "from": it must end within the
    // 32-bit coordinates too (taken in 64 bits).
    const I64 w = std::abs(I64{c->rect.right} - c->rect.left), h = std::abs(I64{c->rect.bottom} - c->rect.top);
    // With from.x at 2147483600 and a rectangle 100 wide the sum is 2147483700, above 2147483647,
    // and the call is refused.
    if (c->from.x + w > 0x7FFFFFFF || c->from.y + h > 0x7FFFFFFF)
      return r.Fail("from", "puts the source beyond the 32-bit coordinates");
    return true;
  }
  if (c->call == "image" || c->call == "stretch") {
    if (!r.Rect("rect", &c->rect) || !r.Ulong("bpp", &c->bpp) || !r.Ulong("seed", &c->seed)) return false;
    // FormatOf turns an unlisted depth into 32 bpp, so this check is what keeps a depth such as 2
    // from being drawn as something else.
    if (c->bpp != 1 && c->bpp != 4 && c->bpp != 8 && c->bpp != 16 && c->bpp != 24 && c->bpp != 32)
      return r.Fail("bpp", "is not 1, 4, 8, 16, 24 or 32");
    if (c->call == "image") return r.Ulong("rop", &c->rop);
    // "src" is a size, [cx, cy], read with the reader for points.
    POINTL size;
    if (!r.Point("src", &size) || !r.Ulong("mode", &c->mode)) return false;
    // MakeImage creates a bitmap of this size, so zero and negative sizes must not pass, and the
    // ceiling bounds its memory.
    if (size.x <= 0 || size.y <= 0 || size.x > 4096 || size.y > 4096) return r.Fail("src", "is not a size up to 4096");
    if (c->mode < BLACKONWHITE || c->mode > HALFTONE) return r.Fail("mode", "is not 1 to 4");
    c->src = SIZEL{size.x, size.y};
    return true;
  }
  if (c->call == "line" || c->call == "polygon") {
    // The colour is required even for a polygon with a pattern brush, although RunCall then fills
    // with the pattern.
    if (!r.Ulong("color", &c->color) || !r.Ulong("mix", &c->mix)) return false;
    const bool fix = o.contains("fix") && o["fix"].is_boolean() && o["fix"].get<bool>();
    c->fix = fix;
    if (!o.contains("points") || !o["points"].is_array() || o["points"].size() < 2 || o["points"].size() > 10000)
      return r.Fail("points", "is not a list of 2 to 10000 points");
    for (const json& p : o["points"]) {
      std::vector<I64> v;
      // Points are kept in 28.4 fixed point, sixteen units to the pixel. Whole pixels get the
      // smaller limit so that the product stays within the larger one: 8388607 * 16 is 134217712,
      // just under 134217727.
      const I64 limit = fix ? 0x7FFFFFF : 0x7FFFFF;
      if (!r.List(p, 2, &v) || v[0] < -limit || v[0] > limit || v[1] < -limit || v[1] > limit)
        return r.Fail("points", "holds a point that is not [x, y] within range");
      // With "fix" the value is taken as it stands, so 24 means one and a half pixels; without it
      // pixel 10 is stored as 160.
      c->points.push_back(POINTFIX{static_cast<FIX>(fix ? v[0] : v[0] * 16), static_cast<FIX>(fix ? v[1] : v[1] * 16)});
    }
    if (c->call == "polygon") {
      // "mode" is a word here but a number for a stretch. A missing or non-text value becomes an
      // empty string and fails the test below.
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
      // The 0 accepts a list of whatever length; the count is limited by the tests after it.
      if (!r.List(o["style"], 0, &v) || v.empty() || v.size() > 256) return r.Fail("style", "is not a list of 1 to 256 lengths");
      c->styled = true;
      for (I64 x : v) c->style.push_back(static_cast<LONG>(x));
    }
    // The pen's other line attributes and the figure.
    auto flag = [&](const char* name) { return o.contains(name) && o[name].is_boolean() && o[name].get<bool>(); };
    // One of these attributes, a closed figure, a style or a width other than 1 sends even a
    // two-point line to DrvStrokePath instead of DrvLineTo; see EntryPoint.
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
  // The low bits of this kind of generator repeat after short periods, so higher ones are mixed
  // in; image data uses just the low byte. One seed must give one sequence: the engine's image and
  // the driver's are generated separately and have to match.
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

// Owns an engine bitmap and its lock. so stays null when creating or locking fails, and users test
// it before drawing. The destructor unlocks before it deletes. Hold it through a pointer, as this
// code does: a plain copy would release the same surface twice.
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

// The desktop's pixels, from the default palette the driver gave the
// engine in DEVINFO: the colour masks of a bitfield palette at 16, 24 and
// 32 bpp (all zero for a palette screen), the colours of an indexed one at
// 8 bpp (none above). Set for each run of a script.
struct ScreenPalette {
  FLONG red = 0, green = 0, blue = 0;
  std::vector<ULONG> colors;  // 0x00BBGGRR
} g_screen;

// Finds the palette by its handle. A palette that is neither bitfields nor indexed, or a handle
// that is not in the list, gives an empty result; ScreenSpec then falls back on fixed layouts
// above 8 bpp and fails at 8 bpp.
ScreenPalette DevicePalette(const eng::Desktop& desk) {
  for (const eng::PaletteInfo& p : eng::Palettes()) {
    if (p.hpal != desk.devinfo().hpalDefault) continue;
    if (p.mode & PAL_BITFIELDS) return ScreenPalette{p.red, p.green, p.blue, {}};
    if (p.mode & PAL_INDEXED) return ScreenPalette{0, 0, 0, p.colors};
  }
  return ScreenPalette{};
}

// The screen's pixels as a palette spec for translating colours into it:
// a palette screen's own colours (the engine then picks the nearest entry),
// false when the screen's palette is not known.
bool ScreenSpec(ULONG format, eng::PaletteSpec* spec) {
  // The BMF codes rise with the depth, so this covers 1, 4 and 8 bpp.
  if (format <= BMF_8BPP) {
    if (g_screen.colors.empty()) return false;
    *spec = eng::PaletteSpec::Indexed(g_screen.colors);
    return true;
  }
  if (g_screen.red | g_screen.green | g_screen.blue) {
    *spec = eng::PaletteSpec::Bitfields(g_screen.red, g_screen.green, g_screen.blue);
    return true;
  }
  // Without masks from the driver 16 bpp is taken as 5-6-5, and the deeper formats below as BGR.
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
  // RunCall comes here once for the engine's copy and once for the driver, so the result must
  // depend on nothing but the call, the size, the target's format and g_screen.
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
    // Rows are filled over the full stride, padding included, so the count of random values used
    // follows from the stride. The colour table below goes on with the same sequence.
    for (LONG i = 0; i < std::abs(so->lDelta); ++i) row[i] = static_cast<uint8_t>(Next(&s));
  }
  if (c.bpp <= 8) {
    std::vector<ULONG> table(1u << c.bpp);
    // Table entries are pixels of the target, so they are cut to its depth; at 24 and 32 bpp the
    // top byte stays zero. A 1-bpp image gets 2 entries and an 8-bpp one 256.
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
    *error = "no translation from a " + std::to_string(c.bpp) + "-bpp image to a screen whose palette is not known";
    return false;
  }
  // A 16-bpp image gets this far when the screen has another format, and is then read as 5-6-5.
  const eng::PaletteSpec src = format == BMF_16BPP ? eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F)
                                                   : eng::PaletteSpec::Bgr();
  *xlate = std::make_unique<eng::Xlate>(src, dst);
  return true;
}

// The table is indexed by the BMF code, where 1 is one bit per pixel and 6 is 32 bits. Codes past
// BMF_32BPP give 0.
size_t FormatBits(ULONG format) {
  static const size_t bits[] = {0, 1, 4, 8, 16, 24, 32};
  return format <= BMF_32BPP ? bits[format] : 0;
}

// Returns false so that it can follow a drawing call behind ||, where it runs when that call
// returned FALSE.
bool Refused(const char* what, std::string* error) {
  *error = std::string("the engine refused the ") + what;
  return false;
}

}  // namespace

// Also runs on what ReadScriptFile has left after dropping the calls: "calls" is then an empty
// list, but it must still be there. *script is reset first, so a failed parse leaves nothing of
// its old contents.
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
    // Set for an empty list too. Such a script lets nothing be drawn, unlike one without "clip".
    script->clipped = true;
    for (const json& r : j["clip"]) {
      // Used here for its List method, which sets no message of its own.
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

// Picks the driver entry for a call, by which Session::Make decides whether the driver or the
// engine draws it. RunCall selects its function from the same conditions, so a change in one needs
// the matching change in the other.
ULONG EntryPoint(const Call& c) {
  if (c.call == "copy") return c.rop == 0xCCCC ? INDEX_DrvCopyBits : INDEX_DrvBitBlt;
  if (c.call == "stretch") return INDEX_DrvStretchBlt;
  // DrvLineTo takes two whole-pixel end points and has no arguments for a style, fractions or line
  // attributes. From (0, 0) to (10, 0) with width 1 goes there; a third point or a width of 2
  // makes it a stroked path.
  if (c.call == "line")
    return c.points.size() == 2 && !c.styled && !c.fix && !c.closed && !c.line_attrs && c.width == 1
               ? INDEX_DrvLineTo
               : INDEX_DrvStrokePath;
  if (c.call == "polygon") return INDEX_DrvFillPath;
  if (c.call == "text") return INDEX_DrvTextOut;
  if (c.call == "paint") return INDEX_DrvPaint;
  return INDEX_DrvBitBlt;
}

// The values follow the member order of DrawOps. The last one, realize, is false, so RunCall does
// not tie pattern brushes to the target.
DrawOps EngineOps() {
  return DrawOps{&EngBitBlt,    &EngCopyBits, &EngStretchBlt, &EngPaint, &EngStrokePath,
                 &EngLineTo,    &EngFillPath, &EngTextOut,    false};
}

// Starts from the engine's table and replaces the slots the driver has a function for, so no slot
// is null and a driver without DrvPaint gets EngPaint. The casts depend on the index and the
// function type in a line belonging together; the compiler cannot check that.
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

// Rectangles that do not overlap give an inverted result, which EmptyRect recognizes: 0 to 10 and
// 20 to 30 meet as left 20, right 10.
RECTL Meet(const RECTL& a, const RECTL& b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

}  // namespace

// Draws one call through ops and serves both sides of the comparison, so what it builds must come
// out the same for the same call and target format. plStyleState may be null and is written for a
// stroked path alone. True can also mean that there was nothing to draw.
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
    // A mono brush is made from 8 rows and two colours, the other kind from 64 pixels in the
    // target's format.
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
    // Taken in 64 bits: source and target may lie far apart.
    const I64 cx = target->sizlBitmap.cx, cy = target->sizlBitmap.cy;
    // dx and dy lead from a target pixel to its source. On a surface 640 wide, with a target from
    // 0 to 100 and from.x at -10, dx is -10: l becomes 10, rt stays 100 and the source starts at
    // 0, so the ten columns without a source are dropped.
    const I64 dx = I64{c.from.x} - ordered.left, dy = I64{c.from.y} - ordered.top;
    const I64 l = std::max({I64{ordered.left}, I64{0}, -dx}), t = std::max({I64{ordered.top}, I64{0}, -dy}),
              rt = std::min({I64{ordered.right}, cx, cx - dx}), b = std::min({I64{ordered.bottom}, cy, cy - dy});
    if (l >= rt || t >= b) return true;
    // Within the surface now, target and source.
    RECTL r{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(rt), static_cast<LONG>(b)};
    POINTL from{static_cast<LONG>(l + dx), static_cast<LONG>(t + dy)};
    // Has to agree with EntryPoint on the rop that selects CopyBits. Source and target are the
    // same surface.
    const BOOL ok = c.rop == 0xCCCC
                        ? ops.copybits(target, target, pco, nullptr, &r, &from)
                        : ops.bitblt(target, target, nullptr, pco, nullptr, &r, &from, nullptr, nullptr, nullptr, c.rop);
    return ok || Refused("copy", error);
  }
  if (c.call == "image" || c.call == "stretch") {
    const RECTL o = c.rect;
    // An image is made in the size of its target rectangle and drawn one to one, while a stretch
    // has its own source size, which is scaled into c.rect.
    const I64 w = c.call == "image" ? std::abs(I64{o.right} - o.left) : c.src.cx,
              h = c.call == "image" ? std::abs(I64{o.bottom} - o.top) : c.src.cy;
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return true;  // nothing to draw
    const SIZEL size{static_cast<LONG>(w), static_cast<LONG>(h)};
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
      // Right and bottom are exclusive, hence the + 1: a line from (10, 5) to (3, 9) gets the
      // bounds 3, 5, 11, 10.
      RECTL bounds{std::min(c.points[0].x, c.points[1].x) / 16, std::min(c.points[0].y, c.points[1].y) / 16,
                   std::max(c.points[0].x, c.points[1].x) / 16 + 1, std::max(c.points[0].y, c.points[1].y) / 16 + 1};
      // EntryPoint has ruled out "fix" points here, so the coordinates are multiples of 16 and the
      // divisions are exact, for negative values too.
      const LONG x1 = c.points[0].x / 16, y1 = c.points[0].y / 16, x2 = c.points[1].x / 16, y2 = c.points[1].y / 16;
      // If ops already holds EngLineTo its FALSE is final, since the same function is not tried a
      // second time.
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
      // The driver may have walked part of the path before it returned FALSE, so the enumeration
      // is rewound before the engine's turn.
      if (ops.fillpath(target, path.get(), pco, pbo, &org, c.mix, mode)) return true;
      // A fill the driver hands back is filled by the engine itself.
      PATHOBJ_vEnumStart(path.get());
      return (ops.fillpath != &EngFillPath && EngFillPath(target, path.get(), pco, pbo, &org, c.mix, mode)) ||
             Refused("polygon", error);
    }
    if (c.closed) path.Close();
    // la.pstyle points into this vector, so it has to stay alive until strokepath returns.
    std::vector<FLOAT_LONG> style(c.style.begin(), c.style.end());
    LINEATTRS la{};
    la.fl = c.line_attrs;
    la.elWidth = static_cast<FLOAT_LONG>(c.width);
    la.cstyle = static_cast<ULONG>(style.size());
    la.pstyle = style.empty() ? nullptr : style.data();
    la.elStyleState = static_cast<FLOAT_LONG>(c.style_state);
    // Unlike DrvLineTo and DrvFillPath, a FALSE from this function is not followed by a try with
    // the engine: the call fails.
    const BOOL ok = ops.strokepath(target, path.get(), pco, nullptr, pen.get(), nullptr, &la, c.mix);
    // The stroke gets la by pointer and can leave a new style state in it. It is passed on before
    // the result is looked at, so that Make can report the driver's value beside the engine's.
    if (plStyleState) *plStyleState = la.elStyleState;
    return ok || Refused("line", error);
  }
  if (c.call == "text") {
    eng::Font font;
    eng::Text text(font, c.origin, c.text);
    eng::Brush fg(c.fg), bg(c.bg);
    // The opaque rectangle is the text's own background box; transparent text passes a null
    // pointer instead.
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
    // Without a clip, or with a trivial one, there is nothing to enumerate and the rectangle
    // itself is the region.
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
        // A batch holds up to eight rectangles. FALSE says that no batch follows, not that this
        // one is empty, so the rectangles are taken before the loop condition is tested.
        more = CLIPOBJ_bEnum(pco, sizeof buf, reinterpret_cast<ULONG*>(&buf));
        for (ULONG i = 0; i < buf.c; ++i)
          region.push_back(Meet(buf.r[i], area_rect));
      } while (more);
    }
    // A clip that yields no rectangles must still paint nothing, so one empty rectangle stands for
    // the region.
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
        // Without a RAMDAC model a palette pixel comes out black.
        const auto e = model && model->ramdac ? model->ramdac->palette[row[x]] : std::array<hw::u8, 3>{};
        for (int i = 0; i < 3; ++i) out[i] = e[i];
        continue;
      }
      if (so->iBitmapFormat == BMF_16BPP) {
        std::memcpy(&v, row + 2 * x, 2);
        // Channels move to the top of their byte and the bits below stay zero, so full red in
        // 5-6-5, 0xF800, becomes 248 and not 255. With 5-bit green the red shift falls from 11 to
        // 10, and green is shifted up by 3 instead of 2.
        out[0] = static_cast<uint8_t>(((v >> (5 + g)) & 0x1F) << 3);
        out[1] = static_cast<uint8_t>(((v >> 5) & ((1u << g) - 1)) << (8 - g));
        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
        continue;
      }
      if (so->iBitmapFormat == BMF_24BPP) v = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
      if (so->iBitmapFormat == BMF_32BPP) std::memcpy(&v, row + 4 * x, 4);
      // In v blue is the low byte and red the third; a fourth byte, if there is one, is ignored.
      out[0] = static_cast<uint8_t>(v >> 16);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v);
    }
  }
  return rgb;
}

// Covers the indexes that EntryPoint returns. An index added there shows as "?" until it has a
// case here.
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

  // Reads the chips of the machine as it stands now, so a ChipWatch has to be made after the boot.
  // Without a GLINT model the lists stay empty, lead stays null and the counts stay 0.
  ChipWatch() {
    hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
    if (!model) return;
    for (hw::GlintChip* c : model->chips) {
      all.push_back(c);
      // A front end is left out of the drawing counts but has already been added to the chips
      // whose FIFO overruns are counted.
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
  // The chips' counters run on from call to call, so their values are kept here and Finish reports
  // the difference. It also starts the word capture, which Finish ends with Capture(0); the two
  // belong on either side of one drawing call.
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
        // A tag without a known name is stored with empty text, and WordSummary then prints its
        // number.
        const char* name = hw::GlintTagName(e.tag);
        list.push_back({{"tag", e.tag}, {"name", name ? name : ""}, {"value", e.value}});
      }
      // This is the full number of words, while the list holds just the captured ones, so the two
      // can differ.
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
  if (c.call == "copy")  // the source's far corner in 64 bits
    return inside(r) && c.from.x >= all.left && c.from.y >= all.top &&
           I64{c.from.x} + (I64{r.right} - r.left) <= all.right && I64{c.from.y} + (I64{r.bottom} - r.top) <= all.bottom;
  if (c.call == "line" || c.call == "polygon") {
    if (c.points.empty()) return true;
    // The extent stays in 28.4 until the end, so rounding happens once. A greatest x of 160, pixel
    // 10, gives ((160 + 15) >> 4) + 1 = 11, the exclusive edge behind that pixel.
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
  // One byte per pixel in rows of w, 1 where a change is allowed; Make looks changed pixels up in
  // it. For lines, polygons and text just the clip and the screen set the limit.
  std::vector<uint8_t> in(static_cast<size_t>(w) * h, 0);
  RECTL bound{0, 0, w, h};
  if (c.call != "line" && c.call != "polygon" && c.call != "text") {
    const RECTL& r = c.rect;
    // Swapped edges are put in order and the rectangle is cut to the screen, which also keeps the
    // index below within the map.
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

namespace {

// One script's calls on an enabled desktop, made one at a time so that a
// script read from a file is never held whole: the engine's copy of the
// starting screen, the clips, the chips watched, the totals over every
// call and the facts of the first kCallsKept calls.
class Session {
 public:
  // Keeps a reference to head and pointers into the desktop, so both must outlive the session. The
  // constructor body sets g_screen, which MakeImage, Start and the 16-bpp screenshot depend on.
  Session(eng::Driver* driver, eng::Desktop& desk, const Script& head)
      : driver_(driver), head_(head), screen_(desk.primary()), driver_ops_(DriverOps(driver)),
        ppdev_(static_cast<const PDEV*>(desk.dhpdev())) {
    g_screen = DevicePalette(desk);
  }

  // The copy of the starting screen and the clips; false when the desktop
  // has nothing to compare.
  bool Start(std::string* error) {
    if (!screen_ || !screen_->pvScan0) {
      *error = "the desktop surface has no bits to compare";
      return false;
    }
    ref_ = std::make_unique<Bitmap>(screen_->sizlBitmap, screen_->iBitmapFormat);
    if (!ref_->so) {
      *error = "the engine could not make its copy of the screen";
      return false;
    }
    w_ = screen_->sizlBitmap.cx;
    h_ = screen_->sizlBitmap.cy;
    // The bytes of a row that hold pixels, without padding: 640 pixels at 24 bpp give (15360 + 7)
    // / 8 = 1920. Comparing further would count padding as differences.
    used_ = (static_cast<size_t>(w_) * FormatBits(screen_->iBitmapFormat) + 7) / 8;
    bytes_per_px_ = std::max<size_t>(1, FormatBits(screen_->iBitmapFormat) / 8);
    // The two surfaces may have different strides, so the shorter one limits the copy.
    const size_t row_bytes = std::min<size_t>(static_cast<size_t>(std::abs(ref_->so->lDelta)),
                                              static_cast<size_t>(std::abs(screen_->lDelta)));
    // Both surfaces have to start out equal: copies and many raster operations read the target,
    // and unequal pixels there would show up as differences the driver did not cause.
    for (LONG y = 0; y < h_; ++y) std::memcpy(Row(ref_->so, y), Row(screen_, y), row_bytes);
    // The engine's clip regions lie within the surface: the script's clip
    // is cut to the screen, and a call that reaches beyond the screen
    // without a clip gets the screen as its clip.
    all_ = RECTL{0, 0, w_, h_};
    std::vector<RECTL> region;
    for (const RECTL& r : head_.clip)
      if (!EmptyRect(Meet(r, all_))) region.push_back(Meet(r, all_));
    // A clip list with nothing on the screen still has to clip everything away, so one empty
    // rectangle stands for it.
    if (head_.clipped && region.empty()) region.push_back(RECTL{0, 0, 0, 0});
    clip_ = std::make_unique<eng::Clip>(region);
    whole_ = std::make_unique<eng::Clip>(std::vector<RECTL>{all_});
    // The bits of a pixel that carry colour (the mode's masks).
    const FLONG masks = g_screen.red | g_screen.green | g_screen.blue;
    // The 5-5-5 masks join to 0x7FFF, which leaves bit 15 as unused. A palette screen has no
    // masks, so its pixels are compared whole.
    colour_mask_ = masks ? masks : ~0u;
    before_.assign(used_ * static_cast<size_t>(h_), 0);
    started_ = true;
    return true;
  }

  // One call on the engine's copy, then through the driver's entry point
  // when it has one (the engine's software drawing otherwise), and the
  // comparison. False when the call failed: *error and "failed" say why,
  // and the script ends there.
  bool Make(const Call& c, std::string* error) {
    const ULONG entry = EntryPoint(c);
    json jc{{"call", c.call}, {"entry", EntryName(entry)}};
    // Both drawings get the same clip. A null pointer means no clipping and is used when the
    // script has no clip and the call is known to stay on the screen.
    CLIPOBJ* pco = head_.clipped ? clip_->get() : WithinScreen(c, all_) ? nullptr : whole_->get();
    const bool has_entry = eng::DriverFunction(driver_, entry) != nullptr;
    const std::string where = "call " + std::to_string(count_) + " (" + c.call + "): ";
    std::string why;
    LONG style_state = 0, engine_style_state = 0;
    // The engine draws first, on its copy. count_ has not been raised yet, so this failure and the
    // driver's below name the index of the failing call.
    if (!RunOnEngine(c, ref_->so, pco, &why, &engine_style_state)) {
      *error = where + why;
      failed_ = json{{"call", count_}, {"by", "engine"}};
      return false;
    }
    for (LONG y = 0; y < h_; ++y) std::memcpy(&before_[static_cast<size_t>(y) * used_], Row(screen_, y), used_);
    const ULONG owner_before = ppdev_ ? ppdev_->ulChipOwner : 0;
    // Read after the engine has drawn its copy, so that this drawing is not mistaken for the
    // driver handing the call back.
    const uint32_t soft_before = eng::SoftwareDrawCalls();
    chips_.Start();
    const bool drawn = RunCall(c, screen_, pco, has_entry ? driver_ops_ : EngineOps(), &why, &style_state);
    const bool software = !has_entry || eng::SoftwareDrawCalls() != soft_before;
    uint64_t render_words = 0;
    // Comes before the test of drawn so that the capture is ended for a failed call too.
    chips_.Finish(&jc, &render_words);
    if (!drawn) {
      *error = where + "the engine drew it, but " + EntryName(entry) + " returned FALSE";
      failed_ = json{{"call", count_}, {"by", "driver"}};
      return false;
    }
    // A CPU access leaves its mark in the owner word for the next entry.
    const bool cpu_access = ppdev_ && ppdev_->ulChipOwner == OWNER_CPU_ACCESS && owner_before != OWNER_CPU_ACCESS;
    const std::vector<uint8_t> allowed = Allowed(head_, c, w_, h_);
    uint64_t differ = 0, unused = 0, changed = 0, outside = 0;
    for (LONG y = 0; y < h_; ++y) {
      const uint8_t *a = Row(screen_, y), *b = Row(ref_->so, y), *was = &before_[static_cast<size_t>(y) * used_];
      // Rows are compared whole first, so the pixel loop runs just for rows that hold a
      // difference.
      const bool same_as_engine = std::memcmp(a, b, used_) == 0, same_as_before = std::memcmp(a, was, used_) == 0;
      if (same_as_engine && same_as_before) continue;
      for (size_t x = 0; x < used_ / bytes_per_px_; ++x) {
        const size_t at = x * bytes_per_px_;
        if (!same_as_engine && std::memcmp(a + at, b + at, bytes_per_px_)) {
          // Pixels are compared on the mode's colour bits; a difference
          // in the bits no colour uses is counted apart.
          uint32_t pa = 0, pb = 0;
          // The pixels are loaded into zeroed 32-bit values so that they can be tested against
          // colour_mask_. In a 5-5-5 mode 0x8000 against 0x0000 counts as unused, while 0x0001
          // against 0x0000 counts as differ.
          std::memcpy(&pa, a + at, std::min<size_t>(bytes_per_px_, 4));
          std::memcpy(&pb, b + at, std::min<size_t>(bytes_per_px_, 4));
          if ((pa ^ pb) & colour_mask_)
            ++differ;
          else
            ++unused;
        }
        if (!same_as_before && std::memcmp(a + at, was + at, bytes_per_px_)) {
          ++changed;
          // Adds 1 for a changed pixel whose entry in the map is 0.
          outside += !allowed[static_cast<size_t>(y) * w_ + x];
        }
      }
    }
    // Each call is compared on its own: the engine's copy takes the
    // driver's pixels where they differ.
    if (differ || unused)
      for (LONG y = 0; y < h_; ++y) std::memcpy(Row(ref_->so, y), Row(screen_, y), used_);
    // Differences in unused bits stay out of this total and appear only in the facts of their own
    // call.
    total_ += differ;
    total_outside_ += outside;
    // chips_.Finish has put this count into jc, so it reaches the total even when the facts of the
    // call are dropped just below.
    total_overruns_ += jc["fifo_window_overruns"].get<uint64_t>();
    ++count_;
    // Past the first kCallsKept calls only the totals and the count grow.
    if (calls_.size() >= kCallsKept) return true;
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
    calls_.push_back(std::move(jc));
    return true;
  }

  // The facts, and the screenshot and diff when every call was made (ok).
  bool Finish(bool ok, const std::string& screenshot_path, const std::string& diff_path, json* facts,
              std::string* error) {
    json f;
    f["mode"] = head_.mode;
    // Without a successful Start there are no results to report: the facts get the mode alone and
    // the error from Start is kept.
    if (!started_) {
      *facts = f;
      return false;
    }
    if (!failed_.is_null()) f["failed"] = failed_;
    // The list is moved out, so Finish is meant to be called once.
    f["calls"] = std::move(calls_);
    f["call_count"] = count_;
    f["differing_pixels"] = total_;
    f["pixels_outside_clip"] = total_outside_;
    f["fifo_window_overruns"] = total_overruns_;
    if (ok && !screenshot_path.empty()) {
      // A green mask of 0x3E0 is five bits wide, from bit 5, and selects the 5-5-5 decoding. If
      // the file cannot be written the result turns false, but the other facts are still stored.
      if (simmodes::WritePng(screenshot_path, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_),
                             Rgb(screen_, g_screen.green == 0x3E0), error))
        f["screenshot"] = screenshot_path;
      else
        ok = false;
    }
    if (ok && !diff_path.empty()) {
      std::vector<uint8_t> img(static_cast<size_t>(w_) * h_ * 3, 0);
      for (LONG y = 0; y < h_; ++y)
        for (LONG x = 0; x < w_; ++x)
          if (std::memcmp(Row(screen_, y) + x * bytes_per_px_, Row(ref_->so, y) + x * bytes_per_px_, bytes_per_px_))
            std::memset(&img[(static_cast<size_t>(y) * w_ + x) * 3], 0xFF, 3);
      if (simmodes::WritePng(diff_path, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_), img, error))
        f["diff"] = diff_path;
      else
        ok = false;
    }
    *facts = std::move(f);
    return ok;
  }

 private:
  // The product is signed, so a surface with a negative lDelta works as well.
  static uint8_t* Row(SURFOBJ* so, LONG y) {
    return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  }

  eng::Driver* driver_;
  const Script& head_;  // mode and clip (its calls are not read)
  SURFOBJ* screen_;
  DrawOps driver_ops_;
  const PDEV* ppdev_;
  ChipWatch chips_;
  bool started_ = false;
  std::unique_ptr<Bitmap> ref_;  // the engine's copy
  std::unique_ptr<eng::Clip> clip_, whole_;
  RECTL all_{0, 0, 0, 0};
  LONG w_ = 0, h_ = 0;
  size_t used_ = 0, bytes_per_px_ = 1;
  uint32_t colour_mask_ = ~0u;
  std::vector<uint8_t> before_;
  json calls_ = json::array();
  json failed_;
  uint64_t count_ = 0, total_ = 0, total_outside_ = 0, total_overruns_ = 0;
};

// Reads a script file without holding its calls: each call is parsed once
// its value is complete and then dropped from the document. Without a
// session the calls are only checked; with one each is made on it, until
// one fails. *head gets the mode and the clip (no calls).
bool ReadScriptFile(const std::string& path, Session* session, Script* head, std::string* error) {
  // Opened afresh on each reading, so the second pass begins at the start of the file again.
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  using Event = json::parse_event_t;
  // State kept between the parser's callbacks. stopped is set by the first call that is invalid or
  // fails; later ones are dropped unread while the parser goes on to the end of the file.
  bool top_object = false, in_calls = false, stopped = false;
  int lists = 0;
  size_t index = 0;
  std::string key, call_error;
  const json::parser_callback_t keep = [&](int depth, Event event, json& parsed) {
    if (depth == 0 && event == Event::object_start) top_object = true;
    // A document that is not an object is kept whole, and ParseScript then reports it.
    if (!top_object) return true;
    // Depth 1 holds the members of the top object. The last key is remembered so that the start of
    // the "calls" list can be told from the start of "clip".
    if (depth == 1) {
      if (event == Event::key) {
        key = parsed.get<std::string>();
      } else if (event == Event::array_start && key == "calls") {
        in_calls = true;
        ++lists;
      } else if (event == Event::array_end) {
        in_calls = false;
      }
      return true;
    }
    // Depth 2 within "calls" is one element, which may be a plain value or a list as well as an
    // object; ParseCall rejects what is not an object. Deeper events return true, so the element
    // is whole when its end arrives.
    if (depth != 2 || !in_calls || (event != Event::object_end && event != Event::array_end && event != Event::value))
      return true;
    // One element of the calls list, complete.
    if (!stopped) {
      Call c;
      // Make is reached just when the element parsed well and there is a session, so the checking
      // pass draws nothing.
      stopped = !ParseCall(parsed, index, &c, &call_error) || (session && !session->Make(c, &call_error));
    }
    ++index;
    // False makes the parser drop the element, so the document does not grow with the number of
    // calls.
    return false;
  };
  // The last argument turns exceptions off, and bad syntax comes back as a discarded value.
  const json j = json::parse(in, keep, false);
  if (j.is_discarded()) {
    *error = path + " is not JSON";
    return false;
  }
  if (!ParseScript(j, head, error)) return false;
  // A repeated key is no error for the parser, and the callback takes the elements of both lists
  // as one sequence, so this has to be refused here.
  if (lists > 1) {
    *error = "the script has more than one \"calls\" list";
    return false;
  }
  // Comes after the tests of the document itself, so broken JSON or a bad mode is reported ahead
  // of a bad call.
  if (stopped) {
    *error = call_error;
    return false;
  }
  return true;
}

// Boots the machine, enables the desktop in the script's mode and makes
// the calls that make_calls makes on the session.
bool DrawOnBoard(const std::string& machine_path, const Script& head,
                 const std::function<bool(Session&, std::string*)>& make_calls, const std::string& screenshot_path,
                 const std::string& diff_path, json* facts, std::string* error) {
  // A bad mode name is reported before anything is booted.
  simmodes::ModeName m;
  if (!simmodes::ParseModeName(head.mode, &m)) {
    *error = "not a mode name: " + head.mode + " (WxHxBPP[@HZ])";
    return false;
  }
  json boot;
  if (!simboot::Boot(machine_path, &boot, error)) return false;
  auto devices = nt::VideoDevices();
  HANDLE h = nullptr;
  // The first video device is the one used. Once it is open, the returns below have to close the
  // handle.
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
    // The inner scope destroys the session and then the desktop before the driver is unloaded and
    // the device closed, since the desktop was made from both.
    eng::Desktop desk(driver, h);
    if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + head.mode;
      *facts = json{{"machine", boot["machine"]}, {"mode", head.mode}};
      ok = false;
    } else {
      Session session(driver, desk, head);
      // Start has to succeed before a call is made; with a failed Start make_calls is skipped.
      ok = session.Start(error) && make_calls(session, error);
      // Finish runs after a failed Start or call too, so that the facts gathered so far reach the
      // caller. It has to stand to the left of &&, or a failure would skip it.
      ok = session.Finish(ok, screenshot_path, diff_path, facts, error) && ok;
      (*facts)["machine"] = boot["machine"];
    }
  }
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  return ok;
}

}  // namespace

// The order of the tests is the precedence: a call that reached the engine's software drawing is
// "punted" even if the chip drew as well. A call the driver took without a render word, a CPU
// access or a changed pixel comes out as "accelerated".
const char* PathOf(bool software, uint64_t render_words, bool cpu_access, uint64_t changed) {
  if (software) return "punted";
  if (render_words) return "accelerated";
  if (cpu_access || changed) return "cpu";
  return "accelerated";
}

bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          const std::string& diff_path, json* facts, std::string* error) {
  // The file is read twice, its calls never held: once to check it before
  // the machine boots, then to make its calls.
  Script head;
  // The null session makes this pass check without drawing. Errors in the script therefore end the
  // run before the boot, and not after some of its calls have been made.
  if (!ReadScriptFile(script_path, nullptr, &head, error)) return false;
  return DrawOnBoard(
      machine_path, head,
      [&](Session& s, std::string* e) {
        // The second reading needs a place for the mode and the clip, but the session goes on
        // using head.
        Script again;
        return ReadScriptFile(script_path, &s, &again, e);
      },
      screenshot_path, diff_path, facts, error);
}

bool DrawScript(const std::string& machine_path, const json& j, const std::string& screenshot_path,
                const std::string& diff_path, json* facts, std::string* error) {
  Script script;
  if (!ParseScript(j, &script, error)) return false;
  return DrawOnBoard(
      machine_path, script,
      [&](Session& s, std::string* e) {
        // Make has set the error when it returns false, and the calls after that one are not made.
        for (const Call& c : script.calls)
          if (!s.Make(c, e)) return false;
        return true;
      },
      screenshot_path, diff_path, facts, error);
}

bool DrawOnDesktop(eng::Driver* driver, eng::Desktop& desk, const Script& script, const std::string& screenshot_path,
                   const std::string& diff_path, json* facts, std::string* error) {
  // For a caller that has loaded the driver and enabled the desktop itself. Neither is released
  // here, and the facts get no "machine".
  Session session(driver, desk, script);
  bool ok = session.Start(error);
  for (size_t i = 0; ok && i < script.calls.size(); ++i) ok = session.Make(script.calls[i], error);
  return session.Finish(ok, screenshot_path, diff_path, facts, error) && ok;
}

namespace {

// "      words 42 (2 render): FBReadMode=0x00000000 FBPixelOffset=... ..."
std::string WordSummary(const json& c) {
  const uint64_t n = c.value("word_count", uint64_t{0});
  // A call that sent the chip no words gets no line.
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
    // The tag number stands in for a name that is not known.
    if (name.empty())
      std::snprintf(b, sizeof b, " tag%03X=0x%08X", wd.value("tag", 0u), wd.value("value", 0u));
    else
      std::snprintf(b, sizeof b, " %s=0x%08X", name.c_str(), wd.value("value", 0u));
    out += b;
    ++shown;
  }
  // n is the number of words sent, not of those captured, so the dots also appear when the stored
  // list was already cut.
  if (n > shown) out += " ...";
  return out + "\n";
}

}  // namespace

// value() supplies a default for an absent key, so facts without "machine" or from a run that
// ended early can still be printed.
std::string DrawText(const json& f) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "machine %s, desktop %s\n", f.value("machine", "").c_str(), f.value("mode", "").c_str());
  out += line;
  // Facts from a desktop that was not enabled, or from a session that did not start, have no
  // "calls".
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
  const uint64_t count = f.value("call_count", uint64_t{0});
  // Make keeps the facts of the first kCallsKept calls and goes on counting: with five more than
  // that this prints "... 5 calls more", and the total below includes them.
  if (count > f["calls"].size()) {
    std::snprintf(line, sizeof line, "... %llu calls more, counted in the totals\n",
                  static_cast<unsigned long long>(count - f["calls"].size()));
    out += line;
  }
  std::snprintf(line, sizeof line, "total: %llu differing pixels\n",
                static_cast<unsigned long long>(f.value("differing_pixels", uint64_t{0})));
  out += line;
  if (f.contains("screenshot")) out += "screenshot " + f["screenshot"].get<std::string>() + "\n";
  if (f.contains("diff")) out += "diff " + f["diff"].get<std::string>() + "\n";
  return out;
}

}  // namespace simdraw
