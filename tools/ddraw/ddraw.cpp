/*
 * Plays a JSON script of DirectDraw steps against a display driver on a simulated machine and
 * gathers the outcome as JSON facts. The script is checked as a whole before the machine is
 * opened, and the step functions rely on that check when they read their fields. One table gives
 * the check and the run function for each step kind. The steps share a Session, which holds the
 * DirectDraw object, the surfaces by script name and the reasons for creates that made nothing. A
 * driver's refusal is recorded as a fact, while a step error ends the script but still goes
 * through teardown.
 */
#include "ddraw/ddraw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "boot/boot.h"
#include "common/chip_watch.h"
#include "common/json_file.h"
#include "common/json_words.h"
#include "desktop/desktop.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "modes/modes.h"
#include "ntsim.h"

using nlohmann::json;

namespace simddraw {

// Booleans are taken here because SignedNumber refuses them, so a script may write "map": false as
// well as "map": 0. *out is written only on success, which Field relies on to keep its default.
bool Number(const json& v, uint32_t* out) {
  if (v.is_boolean()) {
    *out = v.get<bool>() ? 1 : 0;
    return true;
  }
  return simtools::SignedNumber(v, out);
}

// Reads [left, top, right, bottom]. A negative edge passes through as two's complement and the
// cast brings it back: -8 is read as 0xFFFFFFF8 and becomes LONG -8. *out is untouched unless all
// four values are numbers.
bool Rect(const json& v, RECTL* out) {
  if (!v.is_array() || v.size() != 4) return false;
  uint32_t r[4];
  for (size_t i = 0; i < 4; ++i)
    if (!Number(v[i], &r[i])) return false;
  *out = RECTL{static_cast<LONG>(r[0]), static_cast<LONG>(r[1]), static_cast<LONG>(r[2]), static_cast<LONG>(r[3])};
  return true;
}

namespace {

// Gives the key under which a surface is stored. A number is turned into its JSON text, so id 1
// and id "1" name the same surface. Other types give "", which the check of a create step treats
// as a missing id.
std::string NameOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

}  // namespace

// Resolves a step's field to the engine's surface id. This happens when the step runs, not in the
// script check, because which names exist depends on earlier creates and destroys. *id is written
// only on success.
bool SurfaceOf(const Session& s, const json& step, const char* field, uint32_t* id, std::string* error) {
  if (!step.contains(field)) {
    *error = std::string("no ") + field;
    return false;
  }
  auto it = s.surfaces.find(NameOf(step[field]));
  if (it == s.surfaces.end()) {
    *error = std::string(field) + " names no surface: " + step[field].dump();
    // A chain's buffer ("<id>.1") or its front whose create failed: say so.
    const std::string name = NameOf(step[field]);
    // The full name is tried first, then the part before its last dot. If the create of "a" made
    // nothing, a step that names "a.1" finds no entry of its own, falls back to "a" and reports
    // that reason.
    auto failed = s.not_made.find(name);
    if (failed == s.not_made.end() && name.find('.') != std::string::npos)
      failed = s.not_made.find(name.substr(0, name.rfind('.')));
    if (failed != s.not_made.end()) *error += " (" + failed->second + ")";
    return false;
  }
  *id = it->second;
  return true;
}

// The cast keeps a failing HRESULT from printing as a negative number: 0x80004001 appears as
// 2147500033.
json RValFacts(HRESULT hr) {
  return {{"number", static_cast<uint32_t>(hr)}, {"name", eng::DdResultName(hr)}};
}

// The callback's name is recorded only when the result says it was called. DdrawText prints "-" in
// that column when the fact is absent.
void ResultFacts(const eng::DdResult& r, const char* callback, json* facts) {
  if (r.called && callback) (*facts)["callback"] = callback;
  (*facts)["handled"] = r.handled;
  (*facts)["ddRVal"] = RValFacts(r.ddRVal);
}

// Copies the pixels row by row without the pitch's padding, so the offset of pixel (x, y) is y *
// row + x * bytes. A 640 by 480 surface of 16 bits has rows of 1280 bytes and gives 614400 bytes.
// An unknown id gives an empty vector, and a row with no pixel address stays zero.
std::vector<uint8_t> SnapshotSurface(const Session& s, uint32_t id) {
  eng::DdSurfaceInfo i;
  std::vector<uint8_t> out;
  if (!s.dd->surface(id, &i)) return out;
  const size_t row = static_cast<size_t>(i.width) * (i.bits_per_pixel / 8);
  out.resize(row * i.height);
  for (DWORD y = 0; y < i.height; ++y)
    if (const uint8_t* p = s.dd->PixelAddress(id, 0, static_cast<LONG>(y))) std::memcpy(&out[y * row], p, row);
  return out;
}

// Counts the pixels that are not as a fill of rect should have left them. The expected picture is
// the earlier snapshot with the fill drawn into it, and it is compared over the whole surface, so
// a stray change outside rect counts too. before must be a SnapshotSurface of the same surface,
// taken before the fill.
uint64_t DifferingAfterFill(const Session& s, uint32_t id, const std::vector<uint8_t>& before, const RECTL& rect,
                            const std::vector<uint32_t>& values) {
  eng::DdSurfaceInfo i;
  if (!s.dd->surface(id, &i) || values.empty()) return 0;
  const DWORD bytes = i.bits_per_pixel / 8;
  const size_t row = static_cast<size_t>(i.width) * bytes;
  std::vector<uint8_t> want = before;
  // k runs on across row ends instead of restarting. Two values A, B over a rectangle 3 wide and 2
  // high give A B A, then B A B. The write loop in RunLock steps the same way, and the two must
  // stay alike or correct pixels would count as differing.
  size_t k = 0;
  for (LONG y = rect.top; y < rect.bottom; ++y)
    for (LONG x = rect.left; x < rect.right; ++x, ++k) {
      const uint32_t v = values[k % values.size()];
      // Copies the low bytes of the value, as the machine is little-endian: 0xF800 on a 16-bit
      // surface is stored as 00 F8.
      std::memcpy(&want[y * row + x * bytes], &v, bytes);
    }
  const std::vector<uint8_t> now = SnapshotSurface(s, id);
  uint64_t n = 0;
  for (size_t p = 0; p + bytes <= want.size() && p + bytes <= now.size(); p += bytes)
    if (std::memcmp(&want[p], &now[p], bytes) != 0) ++n;
  return n;
}

namespace {

// ---- Pixel formats by name ----

struct NamedFormat {
  const char* name;
  DWORD flags, bits, r, g, b, fourcc;
};
// The FOURCC rows have no colour masks and a bit count of 16, the same count Format gives to a
// FOURCC written out in a script.
const NamedFormat kFormats[] = {
    {"pal8", DDPF_PALETTEINDEXED8 | DDPF_RGB, 8, 0, 0, 0, 0},
    {"rgb332", DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0},
    {"rgb555", DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {"rgb565", DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {"rgb4444", DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0},
    {"bgr555", DDPF_RGB, 16, 0x1F, 0x3E0, 0x7C00, 0},
    {"bgr565", DDPF_RGB, 16, 0x1F, 0x7E0, 0xF800, 0},
    {"rgb888x", DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {"bgr888x", DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {"rgb24", DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {"yuy2", DDPF_FOURCC, 16, 0, 0, 0, DdFourCC('Y', 'U', 'Y', '2')},
    {"y411", DDPF_FOURCC, 16, 0, 0, 0, DdFourCC('Y', '4', '1', '1')},
    {"y422", DDPF_FOURCC, 16, 0, 0, 0, DdFourCC('Y', '4', '2', '2')},
};

// Accepts a name from kFormats, an object with "fourcc", or an object with "bits" and optional
// "red", "green" and "blue" masks. *f is cleared first, so after a failure it holds no usable
// format. Names must match exactly, including case.
bool Format(const json& v, DDPIXELFORMAT* f) {
  *f = DDPIXELFORMAT{};
  f->dwSize = sizeof *f;
  if (v.is_string()) {
    for (const NamedFormat& n : kFormats)
      if (v.get<std::string>() == n.name) {
        f->dwFlags = n.flags;
        f->dwRGBBitCount = n.bits;
        f->dwRBitMask = n.r;
        f->dwGBitMask = n.g;
        f->dwBBitMask = n.b;
        f->dwFourCC = n.fourcc;
        return true;
      }
    return false;
  }
  if (!v.is_object()) return false;
  // A "fourcc" member decides the form: the bit count and masks beside it are not read. Exactly
  // four characters are required because each of c[0] to c[3] goes into the code.
  if (v.contains("fourcc")) {
    if (!v["fourcc"].is_string() || v["fourcc"].get<std::string>().size() != 4) return false;
    const std::string c = v["fourcc"].get<std::string>();
    f->dwFlags = DDPF_FOURCC;
    f->dwRGBBitCount = 16;
    f->dwFourCC = DdFourCC(c[0], c[1], c[2], c[3]);
    return true;
  }
  // A mask that is left out stays 0, but "bits" has no default and its absence makes the format
  // invalid.
  uint32_t bits = 0, r = 0, g = 0, b = 0;
  if (!v.contains("bits") || !Number(v["bits"], &bits)) return false;
  if (v.contains("red") && !Number(v["red"], &r)) return false;
  if (v.contains("green") && !Number(v["green"], &g)) return false;
  if (v.contains("blue") && !Number(v["blue"], &b)) return false;
  f->dwFlags = DDPF_RGB;
  f->dwRGBBitCount = bits;
  f->dwRBitMask = r;
  f->dwGBitMask = g;
  f->dwBBitMask = b;
  return true;
}

// The first character sits in the lowest byte, so the code is unpacked from the bottom up:
// 0x32595559 gives 59 55 59 32, which reads "YUY2".
std::string FourCCText(DWORD c) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
  return s;
}

// ---- The script ----

bool Fail(std::string* error, size_t i, const std::string& what) {
  *error = "step " + std::to_string(i) + ": " + what;
  // The constant false lets a check report and leave in one return statement.
  return false;
}

// A field that is absent passes, since the step functions have defaults for it. The parsed value
// is dropped here and read again by Field when the step runs.
bool CheckNumbers(const json& s, std::initializer_list<const char*> fields, size_t i, std::string* error) {
  uint32_t n;
  for (const char* f : fields)
    if (s.contains(f) && !Number(s[f], &n)) return Fail(error, i, std::string(f) + " is not a number");
  return true;
}

// Every key a step of any kind takes (ddraw/ddraw.h, ddraw/blt.cpp); a
// key outside them is a misspelling that would silently change the step.
// The longest wait step, in frames of virtual time.
constexpr uint32_t kMaxWaitFrames = 1000;

// The list is common to all step kinds, so this catches a misspelled key but not a known key on a
// kind that has no use for it. A new step field has to be added here, or CheckStep refuses the
// scripts that use it.
bool KnownStepKey(const std::string& key) {
  static const char* const kKeys[] = {"step",   "id",     "caps",    "back_buffers", "width",   "height",
                                      "format", "surface", "rect",   "flags",        "write",   "target",
                                      "map",    "frames", "dest",    "src",          "src_rect", "color",
                                      "src_key", "dest_key", "key",  "type",         "size",    "payload",
                                      "bytes",  "draw"};
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}


// ---- Facts of the HAL information ----

json PixelFormatFacts(const DDPIXELFORMAT& f) {
  return {{"dwSize", f.dwSize},         {"dwFlags", f.dwFlags},       {"dwFourCC", f.dwFourCC},
          {"dwRGBBitCount", f.dwRGBBitCount}, {"dwRBitMask", f.dwRBitMask}, {"dwGBitMask", f.dwGBitMask},
          {"dwBBitMask", f.dwBBitMask}, {"dwRGBAlphaBitMask", f.dwRGBAlphaBitMask}};
}

// The pointer carries no length, so r must point at DD_ROP_SPACE words, as the ROP arrays in
// DDCORECAPS do.
json Rops(const DWORD* r) {
  json a = json::array();
  for (int i = 0; i < DD_ROP_SPACE; ++i) a.push_back(r[i]);
  return a;
}

// The JSON keys keep the structure's member names, except that ddsCaps is flattened to its dwCaps
// word. DdrawText reads dwCaps, dwCKeyCaps, dwFXCaps, ddsCaps and dwVidMemFree by these names, so
// a rename must be made in both places.
json HalFacts(const DD_HALINFO& h) {
  const VIDEOMEMORYINFO& v = h.vmiData;
  const DDCORECAPS& c = h.ddCaps;
  json caps = {{"dwSize", c.dwSize},
               {"dwCaps", c.dwCaps},
               {"dwCaps2", c.dwCaps2},
               {"dwCKeyCaps", c.dwCKeyCaps},
               {"dwFXCaps", c.dwFXCaps},
               {"dwFXAlphaCaps", c.dwFXAlphaCaps},
               {"dwPalCaps", c.dwPalCaps},
               {"dwSVCaps", c.dwSVCaps},
               {"dwZBufferBitDepths", c.dwZBufferBitDepths},
               {"dwVidMemTotal", c.dwVidMemTotal},
               {"dwVidMemFree", c.dwVidMemFree},
               {"dwMaxVisibleOverlays", c.dwMaxVisibleOverlays},
               {"dwNumFourCCCodes", c.dwNumFourCCCodes},
               {"dwAlignBoundarySrc", c.dwAlignBoundarySrc},
               {"dwAlignSizeSrc", c.dwAlignSizeSrc},
               {"dwAlignBoundaryDest", c.dwAlignBoundaryDest},
               {"dwAlignSizeDest", c.dwAlignSizeDest},
               {"dwAlignStrideAlign", c.dwAlignStrideAlign},
               {"dwRops", Rops(c.dwRops)},
               {"ddsCaps", c.ddsCaps.dwCaps},
               {"dwSVBCaps", c.dwSVBCaps},
               {"dwSVBCKeyCaps", c.dwSVBCKeyCaps},
               {"dwSVBFXCaps", c.dwSVBFXCaps},
               {"dwSVBRops", Rops(c.dwSVBRops)},
               {"dwVSBCaps", c.dwVSBCaps},
               {"dwVSBRops", Rops(c.dwVSBRops)},
               {"dwSSBCaps", c.dwSSBCaps},
               {"dwMaxVideoPorts", c.dwMaxVideoPorts}};
  json vmi = {{"fpPrimary", v.fpPrimary},
              {"dwFlags", v.dwFlags},
              {"dwDisplayWidth", v.dwDisplayWidth},
              {"dwDisplayHeight", v.dwDisplayHeight},
              {"lDisplayPitch", v.lDisplayPitch},
              {"ddpfDisplay", PixelFormatFacts(v.ddpfDisplay)},
              {"dwOffscreenAlign", v.dwOffscreenAlign},
              {"dwOverlayAlign", v.dwOverlayAlign},
              {"dwTextureAlign", v.dwTextureAlign},
              {"dwZBufferAlign", v.dwZBufferAlign},
              {"dwAlphaAlign", v.dwAlphaAlign}};
  return {{"dwSize", h.dwSize}, {"vmiData", vmi}, {"ddCaps", caps}, {"dwFlags", h.dwFlags}};
}

// Lists the entry points whose pointers are set, beside the dwFlags word of the same table. Having
// both lets a reader compare what the driver filled in with what its flags announce.
json CallbackFacts(const eng::DirectDraw& dd) {
  const DD_CALLBACKS& cb = dd.callbacks();
  const DD_SURFACECALLBACKS& s = dd.surface_callbacks();
  const DD_PALETTECALLBACKS& p = dd.palette_callbacks();
  json a = json::array(), b = json::array(), c = json::array();
  auto add = [](json* list, const char* name, bool present) {
    if (present) list->push_back(name);
  };
  add(&a, "CreateSurface", cb.CreateSurface);
  add(&a, "WaitForVerticalBlank", cb.WaitForVerticalBlank);
  add(&a, "CanCreateSurface", cb.CanCreateSurface);
  add(&a, "GetScanLine", cb.GetScanLine);
  add(&a, "MapMemory", cb.MapMemory);
  add(&b, "DestroySurface", s.DestroySurface);
  add(&b, "Flip", s.Flip);
  add(&b, "Lock", s.Lock);
  add(&b, "Unlock", s.Unlock);
  add(&b, "Blt", s.Blt);
  add(&b, "SetColorKey", s.SetColorKey);
  add(&b, "GetBltStatus", s.GetBltStatus);
  add(&b, "GetFlipStatus", s.GetFlipStatus);
  add(&b, "UpdateOverlay", s.UpdateOverlay);
  add(&b, "SetOverlayPosition", s.SetOverlayPosition);
  add(&c, "DestroyPalette", p.DestroyPalette);
  add(&c, "SetEntries", p.SetEntries);
  return {{"DD_CALLBACKS", {{"dwSize", cb.dwSize}, {"dwFlags", cb.dwFlags}, {"present", a}}},
          {"DD_SURFACECALLBACKS", {{"dwSize", s.dwSize}, {"dwFlags", s.dwFlags}, {"present", b}}},
          {"DD_PALETTECALLBACKS", {{"dwSize", p.dwSize}, {"dwFlags", p.dwFlags}, {"present", c}}}};
}

// An unknown id gives a JSON null instead of an object.
json SurfaceFacts(const eng::DirectDraw& dd, uint32_t id) {
  eng::DdSurfaceInfo i;
  if (!dd.surface(id, &i)) return json();
  return {{"fpVidMem", i.fpVidMem}, {"lPitch", i.lPitch}, {"xHint", i.xHint}, {"yHint", i.yHint},
          {"wWidth", i.width},      {"wHeight", i.height}, {"caps", i.caps}};
}

// Returns the default both for an absent field and for one that is no number, because Number
// leaves v alone when it fails.
uint32_t Field(const json& s, const char* name, uint32_t otherwise) {
  uint32_t v = otherwise;
  if (s.contains(name)) Number(s[name], &v);
  return v;
}

// ---- Steps ----

// The surface a create or can_create step describes.
eng::DdSurfaceSpec SpecOf(const json& s) {
  eng::DdSurfaceSpec spec;
  spec.caps = Field(s, "caps", 0);
  spec.back_buffers = Field(s, "back_buffers", 0);
  spec.width = Field(s, "width", 0);
  spec.height = Field(s, "height", 0);
  if (s.contains("format")) {
    // has_format is set only when the script names a format, which keeps "none given" apart from a
    // format of zeros. Format's result can be ignored because CheckSurfaceStep has already parsed
    // the same value.
    spec.has_format = true;
    Format(s["format"], &spec.format);
  }
  return spec;
}

// Takes the same description as a create but registers no name in the session. The driver's answer
// lands in the facts, and the step itself succeeds either way.
bool RunCanCreate(Session& ss, const json& s, json* js, std::string*) {
  ResultFacts(ss.dd->CanCreate(SpecOf(s)), "CanCreateSurface", js);
  return true;
}

bool RunCreate(Session& ss, const json& s, json* js, std::string* error) {
  eng::DirectDraw& dd = *ss.dd;
  const std::string name = NameOf(s["id"]);
  // A name can be used again only after its surface is gone. Overwriting the entry would leave the
  // earlier surface with no name for later steps to reach it by.
  if (ss.surfaces.count(name)) {
    *error = "id " + name + " is taken";
    return false;
  }
  std::vector<uint32_t> ids;
  const eng::DdResult r = dd.Create(SpecOf(s), &ids);
  ResultFacts(r, "CreateSurface", js);
  json made = json::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    // One create can make a chain. With id "front" and three surfaces made, the names are "front",
    // "front.1" and "front.2", in the order the engine returned them.
    const std::string n = i == 0 ? name : name + "." + std::to_string(i);
    ss.surfaces[n] = ids[i];
    json f = SurfaceFacts(dd, ids[i]);
    f["id"] = n;
    made.push_back(f);
  }
  (*js)["surfaces"] = made;
  // A create that made nothing does not stop the script. The reason is kept so that SurfaceOf can
  // quote it when a later step names this surface.
  if (ids.empty()) ss.not_made[name] = "its create made nothing: " + RValFacts(r.ddRVal).value("name", "");
  return true;
}

// Locks a surface and, when the step has "write", fills the locked rectangle as a client would and
// checks the result. Bad pixel values are refused before the lock, and the snapshot is also taken
// before it, so changes made by the lock itself show up in the comparison.
bool RunLock(Session& ss, const json& s, json* js, std::string* error) {
  eng::DirectDraw& dd = *ss.dd;
  uint32_t id;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  eng::DdSurfaceInfo info;
  dd.surface(id, &info);
  // r starts as the whole surface so the write loops have bounds even without a "rect". The driver
  // still gets a null rectangle in that case, which is DirectDraw's way to lock everything.
  RECTL r{0, 0, static_cast<LONG>(info.width), static_cast<LONG>(info.height)};
  const bool has_rect = s.contains("rect");
  if (has_rect) Rect(s["rect"], &r);
  // A pixel value wider than the surface's pixels is refused before the
  // lock, not cut to the pixel's bytes.
  if (s.contains("write") && info.bits_per_pixel > 0 && info.bits_per_pixel < 32)
    for (const json& e : s["write"].is_array() ? s["write"] : json::array({s["write"]})) {
      uint32_t v = 0;
      Number(e, &v);
      // On a 16-bit surface 0xFFFF >> 16 is 0 and passes, while 0x12345 >> 16 is 1 and is refused.
      // So is -1, which reads as 0xFFFFFFFF. Surfaces of 32 bits are left out above because
      // shifting a 32-bit value by 32 is undefined, and every word fits them anyway.
      if (v >> info.bits_per_pixel) {
        char b[96];
        std::snprintf(b, sizeof b, "write holds 0x%X, wider than the surface's %u-bit pixels", v,
                      static_cast<unsigned>(info.bits_per_pixel));
        *error = b;
        return false;
      }
    }
  const std::vector<uint8_t> before = s.contains("write") ? SnapshotSurface(ss, id) : std::vector<uint8_t>();
  uint8_t* p = nullptr;
  LONG pitch = 0;
  const eng::DdResult res = dd.Lock(id, has_rect ? &r : nullptr, Field(s, "flags", 0), &p, &pitch);
  ResultFacts(res, "Lock", js);
  (*js)["lPitch"] = pitch;
  (*js)["locked"] = p != nullptr;
  // Without a pointer nothing is written and no "differing_pixels" fact appears, so a refused lock
  // is not mistaken for a clean fill. A single value is treated as a list of one.
  if (p && s.contains("write")) {
    std::vector<uint32_t> values;
    if (s["write"].is_array()) {
      for (const json& e : s["write"]) {
        uint32_t v = 0;
        Number(e, &v);
        values.push_back(v);
      }
    } else {
      uint32_t v = 0;
      Number(s["write"], &v);
      values.push_back(v);
    }
    // The client writes through the pointer it was given.
    const DWORD bytes = info.bits_per_pixel / 8;
    // The loops count from 0, not from r.left and r.top, because p is taken as the address of the
    // rectangle's top left pixel. n runs on across rows just as k does in DifferingAfterFill.
    size_t n = 0;
    for (LONG y = 0; y < r.bottom - r.top; ++y)
      for (LONG x = 0; x < r.right - r.left; ++x, ++n)
        std::memcpy(p + static_cast<ptrdiff_t>(y) * pitch + x * bytes, &values[n % values.size()], bytes);
    (*js)["differing_pixels"] = DifferingAfterFill(ss, id, before, r, values);
  }
  // The surface is left locked. Releasing it is up to an unlock step in the script.
  return true;
}

// unlock, destroy and get_flip_status: a surface's one callback.
bool RunUnlock(Session& ss, const json& s, json* js, std::string* error) {
  uint32_t id;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  ResultFacts(ss.dd->Unlock(id), "Unlock", js);
  return true;
}

// Destroying one surface may take others with it, so the session is swept afterwards instead of
// erasing a single name. Each name whose id the engine no longer knows is dropped. If the driver
// refuses and the surface lives on, its name stays usable.
bool RunDestroy(Session& ss, const json& s, json* js, std::string* error) {
  eng::DirectDraw& dd = *ss.dd;
  uint32_t id;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  ResultFacts(dd.Destroy(id), "DestroySurface", js);
  for (auto it = ss.surfaces.begin(); it != ss.surfaces.end();)
    it = dd.surface(it->second, nullptr) ? std::next(it) : ss.surfaces.erase(it);
  return true;
}

// Without flags the step asks whether the flip is done, not whether another one could be started.
bool RunGetFlipStatus(Session& ss, const json& s, json* js, std::string* error) {
  uint32_t id;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  ResultFacts(ss.dd->GetFlipStatus(id, Field(s, "flags", DDGFS_ISFLIPDONE)), "GetFlipStatus", js);
  return true;
}

bool RunFlip(Session& ss, const json& s, json* js, std::string* error) {
  eng::DirectDraw& dd = *ss.dd;
  // target stays 0 when the step names none, which leaves the choice of the next buffer to the
  // engine. A target that is named but unknown is an error, not a fallback to 0.
  uint32_t id, target = 0;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  if (s.contains("target") && !SurfaceOf(ss, s, "target", &target, error)) return false;
  const eng::DdResult r = dd.Flip(id, target, Field(s, "flags", 0));
  ResultFacts(r, "Flip", js);
  (*js)["front"] = SurfaceFacts(dd, id);
  return true;
}

bool RunWaitVblank(Session& ss, const json& s, json* js, std::string*) {
  eng::DirectDraw& dd = *ss.dd;
  DWORD in_vb = 0;
  const DWORD flags = Field(s, "flags", DDWAITVB_BLOCKBEGIN);
  ResultFacts(dd.WaitForVerticalBlank(flags, &in_vb), "WaitForVerticalBlank", js);
  // The answer is reported only for the test request. The other requests wait for a blanking edge,
  // so in_vb tells nothing there.
  if (flags == DDWAITVB_I_TESTVB) (*js)["bIsInVB"] = in_vb;
  return true;
}

bool RunGetScanline(Session& ss, const json&, json* js, std::string*) {
  eng::DirectDraw& dd = *ss.dd;
  DWORD line = 0;
  const eng::DdResult r = dd.GetScanLine(&line);
  ResultFacts(r, "GetScanLine", js);
  // A line number is given only with DD_OK. Otherwise line would still hold its initial 0 and look
  // like the top of the screen.
  if (r.ddRVal == DD_OK) (*js)["dwScanLine"] = line;
  return true;
}

bool RunMapMemory(Session& ss, const json& s, json* js, std::string*) {
  eng::DirectDraw& dd = *ss.dd;
  // Maps unless the step says otherwise. After an unmap the reported address is 0, whatever the
  // engine last held.
  const bool map = Field(s, "map", 1) != 0;
  ResultFacts(dd.MapMemory(map), "MapMemory", js);
  (*js)["fpProcess"] = map ? dd.mapping() : 0;
  return true;
}

bool RunWait(Session&, const json& s, json* js, std::string*) {
  const uint32_t frames = Field(s, "frames", 1);  // checked: at most kMaxWaitFrames
  // The count is widened before the multiplication: the longest wait, 1000 frames, comes to
  // 20,000,000,000, which does not fit in 32 bits.
  hw::Advance(static_cast<hw::u64>(frames) * 20'000'000ull);
  (*js)["frames"] = frames;
  return true;
}

// ---- The step table: each kind's check and step ----

struct StepKind;
using StepCheck = bool (*)(const StepKind& kind, const json& s, size_t i, std::string* error);

// Bits that a table row combines: a create has kTakesFormat | kNamesId, which is 3.
enum StepFlags : unsigned {
  kTakesFormat = 1,    // "format" names a pixel format
  kNamesId = 2,        // "id" names the surfaces made
  kNamesSurface = 4,   // "surface" is required
};

// One row of the step table. The check gets the row itself, so a single function can serve many
// kinds and read their needs from flags.
struct StepKind {
  const char* name;
  unsigned flags;
  StepCheck check;  // after the key check every step gets
  bool (*run)(Session& ss, const json& s, json* js, std::string* error);
};

// The checks of the steps on surfaces, by the row's flags.
bool CheckSurfaceStep(const StepKind& kind, const json& s, size_t i, std::string* error) {
  const std::string k = kind.name;
  // These fields are optional for each surface step, so they are tested only for being numbers.
  if (!CheckNumbers(s, {"caps", "back_buffers", "width", "height", "flags", "frames"}, i, error)) return false;
  // A negative count is caught here too: -1 reads as 0xFFFFFFFF, far above the limit.
  if (uint32_t frames = 0; s.contains("frames") && Number(s["frames"], &frames) && frames > kMaxWaitFrames)
    return Fail(error, i, "frames above " + std::to_string(kMaxWaitFrames));
  if ((kind.flags & kTakesFormat) && s.contains("format")) {
    DDPIXELFORMAT f;
    if (!Format(s["format"], &f)) return Fail(error, i, "unknown format " + s["format"].dump());
  }
  // NameOf gives "" for an empty string and for values such as lists or null, so all of these
  // count as having no id.
  if ((kind.flags & kNamesId) && (!s.contains("id") || NameOf(s["id"]).empty()))
    return Fail(error, i, k + " without id");
  if (s.contains("rect")) {
    RECTL r;
    if (!Rect(s["rect"], &r)) return Fail(error, i, "rect is not [left, top, right, bottom]");
  }
  if (s.contains("write")) {
    const json& w = s["write"];
    uint32_t n;
    if (w.is_array()) {
      // RunLock picks pixels with n % values.size(), so an empty list would divide by zero there.
      if (w.empty()) return Fail(error, i, "write has no pixels");
      for (const json& e : w)
        if (!Number(e, &n)) return Fail(error, i, "write holds a pixel that is not a number");
    } else if (!Number(w, &n)) {
      return Fail(error, i, "write is not a pixel or a list of pixels");
    }
  }
  if ((kind.flags & kNamesSurface) && !s.contains("surface")) return Fail(error, i, k + " without surface");
  return true;
}

// A check of the blit file's: its *what gets the step's index.
template <bool (*F)(const json&, std::string*)>
bool Checked(const StepKind&, const json& s, size_t i, std::string* error) {
  // F is a template argument, so each instance is a plain function that fits the table's pointer
  // type. F's own text gets the step's index in front: "blt: dest is missing" in step 2 becomes
  // "step 2: blt: dest is missing".
  std::string what;
  return F(s, &what) || Fail(error, i, what);
}

// The script's grammar (ddraw/ddraw.h) as one table, from which both the
// check of a script and the running of its steps come.
const StepKind kSteps[] = {
    {"create", kTakesFormat | kNamesId, CheckSurfaceStep, RunCreate},
    {"can_create", kTakesFormat, CheckSurfaceStep, RunCanCreate},
    {"lock", kNamesSurface, CheckSurfaceStep, RunLock},
    {"unlock", kNamesSurface, CheckSurfaceStep, RunUnlock},
    {"flip", kNamesSurface, CheckSurfaceStep, RunFlip},
    {"get_flip_status", kNamesSurface, CheckSurfaceStep, RunGetFlipStatus},
    {"wait_vblank", 0, CheckSurfaceStep, RunWaitVblank},
    {"get_scanline", 0, CheckSurfaceStep, RunGetScanline},
    {"map_memory", 0, CheckSurfaceStep, RunMapMemory},
    {"destroy", kNamesSurface, CheckSurfaceStep, RunDestroy},
    {"wait", 0, CheckSurfaceStep, RunWait},
    {"blt", 0, Checked<CheckBltStep>, RunBltStep},
    {"get_blt_status", 0, Checked<CheckGetBltStatusStep>, RunGetBltStatusStep},
    {"set_color_key", 0, Checked<CheckSetColorKeyStep>, RunSetColorKeyStep},
    {"video", 0, Checked<CheckVideoStep>, RunVideoStep},
};

// Returns nullptr for an unknown kind. CheckStep turns that into an error, which is why Step can
// use the result without a test.
const StepKind* FindKind(const std::string& k) {
  for (const StepKind& r : kSteps)
    if (k == r.name) return &r;
  return nullptr;
}

bool CheckStep(const json& s, size_t i, std::string* error) {
  if (!s.is_object() || !s.contains("step") || !s["step"].is_string()) return Fail(error, i, "no step kind");
  const std::string k = s["step"].get<std::string>();
  const StepKind* kind = FindKind(k);
  if (!kind) return Fail(error, i, "unknown step " + k);
  // Unknown keys are refused before the kind's own check, so a misspelled "surfce" is reported as
  // such and not as a missing surface.
  for (auto it = s.begin(); it != s.end(); ++it)
    if (!KnownStepKey(it.key())) return Fail(error, i, k + ": unknown key \"" + it.key() + "\"");
  return kind->check(*kind, s, i, error);
}

// A step of a checked script.
bool Step(Session& ss, const json& s, json* js, std::string* error) {
  // The kind is stored in the facts before the step runs because RunParsed reads it back from
  // there to word the error of a failed step.
  const std::string k = s["step"].get<std::string>();
  (*js)["step"] = k;
  return FindKind(k)->run(ss, s, js, error);
}

bool ParseScript(const json& j, std::string* mode, std::string* error) {
  if (!j.is_object() || !j.contains("mode") || !j["mode"].is_string()) {
    *error = "the script has no mode";
    return false;
  }
  *mode = j["mode"].get<std::string>();
  if (!j.contains("steps") || !j["steps"].is_array()) {
    *error = "the script has no steps";
    return false;
  }
  // Stops at the first bad step. As this covers the entire list, a mistake in the last step is
  // reported without the earlier ones having run.
  for (size_t i = 0; i < j["steps"].size(); ++i)
    if (!CheckStep(j["steps"][i], i, error)) return false;
  return true;
}

// The display buffer the board shows as a surface object over the screen.
bool WriteShown(eng::Desktop& desk, const std::string& path, std::string* error) {
  // A copy of the surface header, so moving its start address below does not change the desktop's
  // own primary surface. The pixels are shared, not copied.
  SURFOBJ so = *desk.primary();
  if (hw::GlintBoardModel* m = hw::GlintModel(hw::M().Glint())) {
    const hw::GlintScanoutState st = hw::GlintScanoutOf(m);
    // After a flip the board may scan out from another buffer, so the start is moved by the byte
    // offset of the displayed base. With no Glint model, an unknown base or an offset of 0, the
    // picture starts at the primary surface as it stands.
    if (st.base_known && st.base_bytes) so.pvScan0 = static_cast<uint8_t*>(so.pvScan0) + st.base_bytes;
  }
  return simdesktop::WriteScreenshot(&so, desk.gdiinfo(), path, error);
}

// The addresses of the pool blocks in use now. RunParsed takes this set before DirectDraw opens
// and again after it closes, and the difference shows what was left allocated.
std::set<const void*> LiveBlocks() {
  std::set<const void*> s;
  for (const eng::PoolBlock& b : eng::LivePoolBlocks()) s.insert(b.address);
  return s;
}

bool RunParsed(const std::string& machine_path, const json& script, const std::string& mode_text,
               const std::string& screenshot_path, json* facts, std::string* error) {
  simmodes::ModeName m;
  simdesktop::BoardDriver board;
  if (!simdesktop::OpenBoardDriver(machine_path, mode_text, &m, &board, error)) return false;
  bool ok = true;
  json f = {{"machine", board.boot["machine"]}, {"mode", mode_text}};
  {
    // desk is built on the board's driver and device, so this inner scope has to end before
    // CloseBoardDriver is called below.
    eng::Desktop desk(board.driver, board.device);
    nt::Process* client = nt::CreateUserProcess("ddraw client");
    if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + mode_text;
      ok = false;
    } else {
      // The baselines for the teardown facts are taken after the mode is enabled but before
      // DirectDraw exists, so what the desktop itself allocated is not counted as a leak.
      const size_t mappings = nt::ProcessMappings(client).size();
      const std::set<const void*> before = LiveBlocks();
      eng::DirectDraw dd(desk, client);
      if (!dd.Open()) {
        *error = "the display driver's DirectDraw did not open";
        ok = false;
      } else {
        f["halinfo"] = HalFacts(dd.halinfo());
        json codes = json::array();
        for (DWORD c : dd.fourcc()) codes.push_back(FourCCText(c));
        f["fourcc"] = codes;
        f["fourcc_count_first"] = dd.fourcc_count_first();
        f["callbacks"] = CallbackFacts(dd);
        f["map_memory"] = RValFacts(dd.map_result());
        // Read before the first step, as the reference for the video memory that is free after
        // teardown.
        const DWORD free_before = dd.halinfo().ddCaps.dwVidMemFree;
        Session ss;
        ss.dd = &dd;
        simtools::ChipWatch watch(kStepWords);
        json steps = json::array();
        const json& list = script["steps"];
        // Ends after the first failing step. That step's facts are still finished and kept, so the
        // output shows how far it came.
        for (size_t i = 0; ok && i < list.size(); ++i) {
          json js;
          watch.Start();
          ok = Step(ss, list[i], &js, error);
          watch.Finish(&js);
          steps.push_back(js);
          if (!ok) {
            *error = "step " + std::to_string(i) + " (" + js["step"].get<std::string>() + "): " + *error;
            f["failed"] = i;
          }
        }
        f["steps"] = steps;
        // Written before dd.Close(), while the surfaces and any flip the steps made are still in
        // place. A script that failed gets no screenshot.
        if (ok && !screenshot_path.empty()) {
          ok = WriteShown(desk, screenshot_path, error);
          if (ok) f["screenshot"] = screenshot_path;
        }
        // Counted before Close but reported as 0 when Close leaves no surface behind.
        size_t primaries = 0;
        for (const eng::DdSurfaceInfo& i : dd.surfaces()) primaries += i.primary;
        dd.Close();
        // What the driver reports free again, through a fresh object.
        DWORD free_after = free_before;
        {
          // free_after starts out equal to free_before, so if this second open fails no loss is
          // reported. The inner scope ends this object before the live blocks are counted.
          eng::DirectDraw again(desk, client);
          if (again.Open()) free_after = again.halinfo().ddCaps.dwVidMemFree;
        }
        size_t nodes = 0;
        // Counts blocks whose address was not live at the baseline.
        for (const void* b : LiveBlocks()) nodes += !before.count(b);
        f["teardown"] = {{"surfaces", dd.surfaces().size()},
                         {"heap_nodes", nodes},
                         {"video_memory_lost", free_before > free_after ? free_before - free_after : 0},
                         {"primaries", dd.surfaces().empty() ? 0 : primaries},
                         {"mappings", nt::ProcessMappings(client).size() - mappings}};
      }
    }
    // Reached on both paths, whether the mode was enabled or not. The DirectDraw object that
    // refers to this process has already gone out of scope.
    nt::DestroyProcess(client);
  }
  simdesktop::CloseBoardDriver(&board);
  *facts = f;
  // The facts are handed over even when ok is false, so a caller can print the steps before the
  // failure. They stay untouched only when the board driver did not open.
  return ok;
}

}  // namespace

bool Run(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
         json* facts, std::string* error) {
  json j;
  if (!simjson::ReadFile(script_path, &j, error)) return false;
  return RunScript(machine_path, j, screenshot_path, facts, error);
}

// The entry for a script already in memory; Run ends up here after reading its file. An invalid
// script returns before *facts is written.
bool RunScript(const std::string& machine_path, const json& script, const std::string& screenshot_path, json* facts,
               std::string* error) {
  std::string mode;
  if (!ParseScript(script, &mode, error)) return false;
  return RunParsed(machine_path, script, mode, screenshot_path, facts, error);
}

// Renders the facts as text. Sections that are missing are skipped, so the partial facts of a
// failed run can be printed too. Lines formatted through b are cut at 255 characters, while the
// parts appended to out directly have no such limit.
std::string DdrawText(const json& f) {
  std::string out;
  char b[256];
  std::snprintf(b, sizeof b, "machine %s, mode %s\n", f.value("machine", std::string("?")).c_str(),
                f.value("mode", std::string("?")).c_str());
  out += b;
  if (f.contains("halinfo")) {
    const json& c = f["halinfo"]["ddCaps"];
    std::snprintf(b, sizeof b, "caps 0x%08X, colour-key caps 0x%08X, FX caps 0x%08X, surface caps 0x%08X, free %u\n",
                  c["dwCaps"].get<unsigned>(), c["dwCKeyCaps"].get<unsigned>(), c["dwFXCaps"].get<unsigned>(),
                  c["ddsCaps"].get<unsigned>(), c["dwVidMemFree"].get<unsigned>());
    out += b;
  }
  if (f.contains("steps"))
    for (size_t i = 0; i < f["steps"].size(); ++i) {
      const json& s = f["steps"][i];
      // Steps without a driver result, such as wait, have no "ddRVal" and get an empty last
      // column.
      std::snprintf(b, sizeof b, "%3zu %-16s %-22s %s", i, s["step"].get<std::string>().c_str(),
                    s.value("callback", std::string("-")).c_str(),
                    s.contains("ddRVal") ? s["ddRVal"]["name"].get<std::string>().c_str() : "");
      out += b;
      if (s.contains("differing_pixels")) out += ", differing pixels " + s["differing_pixels"].dump();
      if (s.contains("chip_word_count") && s["chip_word_count"].get<uint64_t>())
        out += ", chip words " + s["chip_word_count"].dump();
      out += "\n";
    }
  if (f.contains("teardown")) out += "left: " + f["teardown"].dump() + "\n";
  if (f.contains("screenshot")) out += "screenshot " + f["screenshot"].get<std::string>() + "\n";
  return out;
}

}  // namespace simddraw
