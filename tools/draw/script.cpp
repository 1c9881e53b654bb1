// trovasim draw: the script reader (draw/draw.h describes the script).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "draw/draw.h"
#include "modes/modes.h"

using nlohmann::json;

namespace simdraw {
namespace {

using I64 = long long;

// A number or a string in C notation.
bool Number(const json& v, I64* out) {
  // Holds for signed and unsigned JSON integers. A number with a fraction or exponent is neither
  // this nor a string, so it is refused.
  if (v.is_number_integer()) {
    *out = v.get<I64>();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 picks the notation from the prefix: "0x1F" gives 31, "010" gives 8 and "10" gives 10. A
  // value too large is clamped to the end of the 64-bit range, which the callers' 32-bit checks
  // then refuse.
  const long long n = std::strtoll(s.c_str(), &end, 0);
  // The whole string must be consumed, so "12px" fails instead of reading as 12.
  if (!end || *end) return false;
  *out = n;
  return true;
}

// Reads typed fields from one JSON object and words the errors for it. It holds a reference to the
// object and a pointer to the caller's error string, so both must outlive it. Fail returns false
// so that a check can report and leave in one statement.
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
    // A missing optional field succeeds and leaves *out alone, so the default in Call stands. An
    // optional field that is present must still be valid.
    if (!Has(f)) return !required || Fail(f, "is missing");
    I64 n;
    if (!Number(o[f], &n) || n < 0 || n > 0xFFFFFFFFLL) return Fail(f, "is not an unsigned 32-bit number");
    *out = static_cast<ULONG>(n);
    return true;
  }
  // With n zero a list of whatever length passes, the empty one too. No error text is set here,
  // since the caller knows the field's name; after a failure *out may hold the entries read so
  // far.
  bool List(const json& v, size_t n, std::vector<I64>* out) {
    if (!v.is_array() || (n && v.size() != n)) return false;
    out->clear();
    for (const json& e : v) {
      I64 x;
      // The range runs from the lowest signed to the highest unsigned 32-bit value, so one reader
      // serves both coordinates and pixel values. Narrower limits, such as bytes or point ranges,
      // are the caller's to check.
      if (!Number(e, &x) || x < -0x7FFFFFFFLL - 1 || x > 0xFFFFFFFFLL) return false;
      out->push_back(x);
    }
    return true;
  }
  // Only the form is checked. An empty rectangle or one with left greater than right passes, and
  // the code that uses it must cope with that.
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
  // "colors" wins when both forms are given; the pattern and its two colours are then not read.
  // Clearing mono tells WidestPixel which of the two sets of values to look at.
  if (o.contains("colors")) {
    if (!r.List(o["colors"], 64, &v)) return r.Fail("colors", "is not a list of 64 pixel values");
    c->mono = false;
    // The cast keeps the low 32 bits: -1 in the list becomes 0xFFFFFFFF, and that is the value the
    // later width check sees.
    for (I64 x : v) c->colors.push_back(static_cast<ULONG>(x));
    return true;
  }
  if (!o.contains("pattern") || !r.List(o["pattern"], 8, &v)) return r.Fail("pattern", "is not a list of 8 bytes");
  for (I64 x : v) {
    // List lets through 32-bit values, so the byte range is tested here, before the cast could cut
    // 256 down to 0.
    if (x < 0 || x > 255) return r.Fail("pattern", "is not a list of 8 bytes");
    c->pattern.push_back(static_cast<uint8_t>(x));
  }
  return r.Ulong("fg", &c->fg) && r.Ulong("bg", &c->bg);
}

// The keys each call takes; any other is a mistake (a misspelt optional
// key would silently change the call).
struct CallKeys {
  const char* call;
  std::vector<std::string> keys;
};
// This table and the branches of ParseCall must agree: a key read there but not listed here is
// refused before its branch runs. "call" itself is not listed because the check lets it pass
// separately.
const CallKeys kCallKeys[] = {
    {"fill", {"rect", "color", "rop"}},
    {"pattern", {"rect", "rop", "origin", "colors", "pattern", "fg", "bg"}},
    {"copy", {"from", "rect", "rop"}},
    {"image", {"rect", "bpp", "seed", "rop"}},
    {"stretch", {"rect", "bpp", "seed", "src", "mode"}},
    {"line", {"color", "mix", "fix", "points", "style", "alternate", "startgap", "geometric", "close", "style_state",
              "width"}},
    {"polygon", {"color", "mix", "fix", "points", "mode", "origin", "colors", "pattern", "fg", "bg"}},
    {"text", {"origin", "fg", "bg", "text", "opaque"}},
    {"paint", {"rect", "color", "mix"}},
};

// Expects a fresh Call, because the lists in it are appended to and not cleared. The fields are
// checked in turn and the first bad one gives the error; *c is then only partly filled.
bool ParseCall(const json& o, size_t index, Call* c, std::string* error) {
  Reader r{o, "call " + std::to_string(index), error};
  if (!o.is_object() || !o.contains("call") || !o["call"].is_string()) return r.Fail("call", "is missing");
  c->call = o["call"].get<std::string>();
  // From here on errors carry the name too, as in: call 3 (fill): "color" is missing.
  r.where += " (" + c->call + ")";
  for (const CallKeys& k : kCallKeys) {
    // An unknown name matches no row and skips the key check; it then falls through the branches
    // below to the error at the end.
    if (c->call != k.call) continue;
    for (auto it = o.begin(); it != o.end(); ++it)
      if (it.key() != "call" && std::find(k.keys.begin(), k.keys.end(), it.key()) == k.keys.end())
        return r.Fail(it.key(), "is not a key of " + c->call);
  }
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
    // With from.x at 2147483000 and a width of 1000 the sum is 2147484000, past 2147483647, so the
    // call is refused. The width is an absolute value because Rect accepts swapped edges.
    if (c->from.x + w > 0x7FFFFFFF || c->from.y + h > 0x7FFFFFFF)
      return r.Fail("from", "puts the source beyond the 32-bit coordinates");
    return true;
  }
  if (c->call == "image" || c->call == "stretch") {
    if (!r.Rect("rect", &c->rect) || !r.Ulong("bpp", &c->bpp) || !r.Ulong("seed", &c->seed)) return false;
    if (c->bpp != 1 && c->bpp != 4 && c->bpp != 8 && c->bpp != 16 && c->bpp != 24 && c->bpp != 32)
      return r.Fail("bpp", "is not 1, 4, 8, 16, 24 or 32");
    if (c->call == "image") return r.Ulong("rop", &c->rop);
    POINTL size;
    if (!r.Point("src", &size) || !r.Ulong("mode", &c->mode)) return false;
    // "src" is a size read through the reader for points, which allows zero and negative numbers,
    // so both are ruled out here along with sides over 4096.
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
      // Both limits reach about equally far once in sixteenths of a pixel: 0x7FFFFF whole pixels
      // times 16 is 0x7FFFFF0, just under 0x7FFFFFF. The product therefore fits the 32-bit FIX
      // with room to spare.
      const I64 limit = fix ? 0x7FFFFFF : 0x7FFFFF;
      if (!r.List(p, 2, &v) || v[0] < -limit || v[0] > limit || v[1] < -limit || v[1] > limit)
        return r.Fail("points", "holds a point that is not [x, y] within range");
      // FIX counts sixteenths: a whole pixel 10 is stored as 160, while with "fix" a given 168 is
      // stored as it is and means 10.5.
      c->points.push_back(POINTFIX{static_cast<FIX>(fix ? v[0] : v[0] * 16), static_cast<FIX>(fix ? v[1] : v[1] * 16)});
    }
    if (c->call == "polygon") {
      // Here the mode is a word, unlike the number that "stretch" takes. Anything but a string
      // turns into "" and gets the same error as a wrong word.
      const std::string mode = o.contains("mode") && o["mode"].is_string() ? o["mode"].get<std::string>() : "";
      if (mode != "alternate" && mode != "winding") return r.Fail("mode", "is not \"alternate\" or \"winding\"");
      c->winding = mode == "winding";
      // A pattern brush in place of the solid colour.
      if (o.contains("pattern") || o.contains("colors")) {
        // "color" has been required above even so. The flag makes WidestPixel judge the brush's
        // values and leave that colour out.
        c->brushed = true;
        return ParseBrush(o, r, c);
      }
      return true;
    }
    if (o.contains("style")) {
      std::vector<I64> v;
      // The 0 asks List for no fixed length, so the bounds of 1 and 256 are applied here.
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

// The widest pixel value a call names, and its field (null: none).
struct Widest {
  ULONG value = 0;
  const char* field = nullptr;
  void Take(ULONG v, const char* f) {
    if (!field || v > value) value = v, field = f;
  }
};

// Calls of kind "copy", "image" and "stretch" name no pixel value, so their result has a null
// field and FitsMode passes them.
Widest WidestPixel(const Call& c) {
  Widest w;
  const bool brush = c.call == "pattern" || (c.call == "polygon" && c.brushed);
  if (brush && c.mono) w.Take(c.fg, "fg"), w.Take(c.bg, "bg");
  if (brush && !c.mono)
    for (ULONG v : c.colors) w.Take(v, "colors");
  if (!brush && (c.call == "fill" || c.call == "paint" || c.call == "line" || c.call == "polygon"))
    w.Take(c.color, "color");
  if (c.call == "text") w.Take(c.fg, "fg"), w.Take(c.bg, "bg");
  return w;
}

// A pixel value wider than the mode's depth is refused, not cut to it.
bool FitsMode(const Widest& w, size_t index, const std::string& call, const std::string& mode, std::string* error) {
  simmodes::ModeName m;
  // A mode name that cannot be parsed passes too: only the width is judged here.
  if (!w.field || !simmodes::ParseModeName(mode, &m)) return true;
  // A 32-bit pixel carries 24 bits of colour; the top byte is none.
  const uint32_t bits = std::min<uint32_t>(m.bpp, 24);
  // At 8 bits the bound is 256, so 0xFF passes and 0x100 is refused. The shift is done in 64 bits.
  if (w.value < (1ull << bits)) return true;
  char b[48];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(w.value));
  *error = "call " + std::to_string(index) + " (" + call + "): \"" + w.field + "\" " + b + " is wider than the " +
           std::to_string(bits) + " colour bits of " + mode;
  return false;
}

}  // namespace

// Checks a whole document and stores its calls. Pixel widths are not compared with the mode here;
// PixelsFitMode does that afterwards. ReadScriptFile also uses this function, on a document whose
// calls have been dropped, to fill in the mode and the clip.
bool ParseScript(const json& j, Script* script, std::string* error) {
  *script = Script{};
  if (!j.is_object()) {
    *error = "the script is not a JSON object";
    return false;
  }
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "mode" && it.key() != "clip" && it.key() != "calls") {
      *error = "the script's key \"" + it.key() + "\" is not one of mode, clip, calls";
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
    // Set for an empty list as well, so "clip": [] stays distinct from a script without a clip.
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

bool PixelsFitMode(const Script& script, std::string* error) {
  for (size_t i = 0; i < script.calls.size(); ++i)
    if (!FitsMode(WidestPixel(script.calls[i]), i, script.calls[i].call, script.mode, error)) return false;
  return true;
}

// Reads a script file without holding its calls: each call is parsed once
// its value is complete and then dropped from the document. Without make
// the calls are only checked; with it each is handed to make, until one
// fails. *head gets the mode and the clip (no calls).
bool ReadScriptFile(const std::string& path, const std::function<bool(const Call&, std::string*)>& make, Script* head,
                    std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  using Event = json::parse_event_t;
  // The callback below keeps its place in the file in these variables, as the parser passes it
  // only a depth and an event.
  bool top_object = false, in_calls = false, stopped = false;
  int lists = 0;
  size_t index = 0;
  std::string key, call_error;
  // The first call with the widest pixel value, checked once the mode is known.
  Widest widest;
  size_t widest_index = 0;
  std::string widest_call;
  const json::parser_callback_t keep = [&](int depth, Event event, json& parsed) {
    if (depth == 0 && event == Event::object_start) top_object = true;
    // When the top level is no object everything is kept, and ParseScript reports the error later.
    if (!top_object) return true;
    if (depth == 1) {
      if (event == Event::key) {
        key = parsed.get<std::string>();
      } else if (event == Event::array_start && key == "calls") {
        in_calls = true;
        // Counted because a repeated key leaves just one entry in the finished document, although
        // the calls of both lists have gone through the callback.
        ++lists;
      } else if (event == Event::array_end) {
        in_calls = false;
      }
      return true;
    }
    // Depth 2 inside the list is one element. Its start event must return true, or the parser
    // would discard the contents before they could be read; deeper events pass through until the
    // element ends.
    if (depth != 2 || !in_calls || (event != Event::object_end && event != Event::array_end && event != Event::value))
      return true;
    // One element of the calls list, complete.
    if (!stopped) {
      Call c;
      stopped = !ParseCall(parsed, index, &c, &call_error);
      if (const Widest w = WidestPixel(c); !stopped && w.field && (!widest.field || w.value > widest.value))
        widest = w, widest_index = index, widest_call = c.call;
      // An empty make tests as false and is skipped. Otherwise it runs while the file is still
      // being read, so it may have handled many calls before a later error makes the whole
      // function return false.
      stopped = stopped || (make && !make(c, &call_error));
    }
    ++index;
    // False removes the element from the document, which keeps memory use from growing with the
    // number of calls.
    return false;
  };
  json j;
  // Errors are reported in a fixed order: the file's syntax, then its mode and clip, then a second
  // list, then the first failing call, and last the pixel width.
  if (!simjson::ParseFile(path, in, &j, error, keep)) return false;
  if (!ParseScript(j, head, error)) return false;
  if (lists > 1) {
    *error = "the script has more than one \"calls\" list";
    return false;
  }
  if (stopped) {
    *error = call_error;
    return false;
  }
  // "mode" may come after "calls" in the file, so the width can only be tested now. If the widest
  // value fits, all the narrower ones do.
  return FitsMode(widest, widest_index, widest_call, head->mode, error);
}


}  // namespace simdraw
