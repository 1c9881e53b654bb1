// The blit steps of trovasim ddraw:
//   blt             dest, src (absent: a colour fill), rect (absent: the
//                   whole destination), src_rect (absent: the whole
//                   source), color (a colour fill of this value), flags
//                   (DDBLT bits added to those the fields make; a copy gets
//                   DDBLT_ROP), src_key and dest_key as [low, high] (the
//                   override keys: DDBLT_KEYSRCOVERRIDE, DDBLT_KEYDESTOVERRIDE).
//                   A blit the driver leaves to DirectDraw is drawn by the
//                   runtime ("emulated": true). Facts: the result,
//                   "emulated", and "differing_pixels": the destination's
//                   pixels against the engine's own drawing of the same
//                   blit on a copy of video memory taken before it.
//   get_blt_status  surface, flags (DDGBS bits)
//   set_color_key   surface, key [low, high], flags (DDCKEY bits, default
//                   DDCKEY_SRCBLT)
//   video           a DirectDraw video request through the direct-access
//                   escape: type, size (the size word, default the bytes of
//                   the request), payload (words after the type), bytes
//                   (the bytes of the request the input carries, default
//                   the request's), draw (true: the draw escape, which
//                   brings no reply back). Facts: "result", "error" (the
//                   engine's last error) and "reply" (the request as it
//                   came back, from the size word on).
#include <algorithm>
#include <cstring>
#include <vector>

#include "ddraw/ddraw.h"
#include "ddsoft.h"
#include "engsim.h"
#include "trovadif.h"

using nlohmann::json;

namespace simddraw {

namespace {

constexpr ULONG kDirectAccess = ESC_DIRECT_ACCESS;
constexpr ULONG kDirectMagic = DIRECT_MAGIC, kDirectTag = DIRECT_TAG;
constexpr size_t kDirectHeaderWords = 5;
constexpr size_t kVideoPayloadMax = 64;  // words a video step may carry

uint32_t Field(const json& s, const char* name, uint32_t otherwise) {
  uint32_t v = otherwise;
  if (s.contains(name)) Number(s[name], &v);
  return v;
}

bool Key(const json& v, DDCOLORKEY* out) {
  if (!v.is_array() || v.size() != 2) return false;
  uint32_t lo = 0, hi = 0;
  if (!Number(v[0], &lo) || !Number(v[1], &hi)) return false;
  *out = DDCOLORKEY{lo, hi};
  return true;
}

bool WholeSurface(const Session& s, uint32_t id, RECTL* r) {
  eng::DdSurfaceInfo i;
  if (!s.dd->surface(id, &i)) return false;
  *r = RECTL{0, 0, static_cast<LONG>(i.width), static_cast<LONG>(i.height)};
  return true;
}

// The bytes of video memory from the mapping's start to the end of the
// surfaces (a copy the engine's drawing can work on).
size_t Extent(const Session& s, std::initializer_list<uint32_t> ids) {
  size_t end = 0;
  for (uint32_t id : ids) {
    eng::DdSurfaceInfo i;
    if (!id || !s.dd->surface(id, &i)) continue;
    end = std::max<size_t>(end, static_cast<size_t>(i.fpVidMem) + static_cast<size_t>(i.lPitch) * i.height);
  }
  return end;
}

bool Blt(Session& ss, const json& s, json* js, std::string* error) {
  uint32_t dest = 0, src = 0;
  if (!SurfaceOf(ss, s, "dest", &dest, error)) return false;
  if (s.contains("src") && !SurfaceOf(ss, s, "src", &src, error)) return false;
  RECTL rd{}, rs{};
  if (!(s.contains("rect") ? Rect(s["rect"], &rd) : WholeSurface(ss, dest, &rd))) {
    *error = "blt: no destination rectangle";
    return false;
  }
  if (src && !(s.contains("src_rect") ? Rect(s["src_rect"], &rs) : WholeSurface(ss, src, &rs))) {
    *error = "blt: no source rectangle";
    return false;
  }
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  DWORD flags = Field(s, "flags", 0);
  if (s.contains("color")) {
    flags |= DDBLT_COLORFILL;
    fx.dwFillColor = Field(s, "color", 0);
  } else if (src) {
    flags |= DDBLT_ROP;
    fx.dwROP = 0x00CC0020;  // SRCCOPY
  }
  if (s.contains("src_key")) {
    Key(s["src_key"], &fx.ddckSrcColorkey);
    flags |= DDBLT_KEYSRCOVERRIDE;
  }
  if (s.contains("dest_key")) {
    Key(s["dest_key"], &fx.ddckDestColorkey);
    flags |= DDBLT_KEYDESTOVERRIDE;
  }
  // Video memory as it was, for the engine's drawing of the same blit.
  const FLATPTR base = ss.dd->mapping();
  const size_t extent = Extent(ss, {dest, src});
  std::vector<uint8_t> before;
  if (base && extent) {
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base));
    before.assign(p, p + extent);
  }
  bool emulated = false;
  const eng::DdResult res = eng::DdRuntimeBlt(*ss.dd, dest, rd, src, src ? &rs : nullptr, flags, fx, &emulated);
  ResultFacts(res, "Blt", js);
  (*js)["dwFlags"] = flags;
  (*js)["emulated"] = emulated;
  if (res.ddRVal != DD_OK || before.empty()) return true;
  eng::DdSoftSurface want_d, want_s, now_d;
  if (!eng::DdSoftOf(*ss.dd, dest, before.data(), &want_d) || !eng::DdSoftOf(*ss.dd, dest, nullptr, &now_d) ||
      (src && !eng::DdSoftOf(*ss.dd, src, before.data(), &want_s)))
    return true;
  eng::DdSoftBlt(want_d, rd, src ? &want_s : nullptr, src ? &rs : nullptr, flags, fx);
  const size_t bytes = want_d.bits_per_pixel / 8, row = bytes * want_d.width;
  uint64_t differing = 0;
  for (DWORD y = 0; y < want_d.height; ++y)
    for (size_t x = 0; x < row; x += bytes)
      differing += std::memcmp(want_d.bits + y * want_d.pitch + x, now_d.bits + y * now_d.pitch + x, bytes) != 0;
  (*js)["differing_pixels"] = differing;
  return true;
}

bool Video(Session& ss, const json& s, json* js) {
  const uint32_t type = Field(s, "type", 0);
  std::vector<ULONG> request = {0, type};
  if (s.contains("payload"))
    for (const json& w : s["payload"]) {
      uint32_t v = 0;
      Number(w, &v);
      request.push_back(v);
    }
  const uint32_t bytes = static_cast<uint32_t>(request.size() * 4);
  request[0] = Field(s, "size", bytes);
  const uint32_t carried = std::min<uint32_t>(Field(s, "bytes", bytes), bytes);
  std::vector<ULONG> words = {kDirectMagic, 0, 0, kDirectTag, 0};
  words.insert(words.end(), request.begin(), request.end());
  std::vector<uint8_t> in(kDirectHeaderWords * 4 + carried);
  std::memcpy(in.data(), words.data(), in.size());
  std::vector<uint8_t> out(bytes, 0);
  eng::Desktop& desk = ss.dd->desktop();
  eng::ClearLastError();
  const bool draw = s.value("draw", false);
  const ULONG result = draw ? desk.DrawEscape(ss.dd->process(), kDirectAccess, nullptr, in.data(),
                                              static_cast<ULONG>(in.size()))
                            : desk.Escape(ss.dd->process(), kDirectAccess, in.data(), static_cast<ULONG>(in.size()),
                                          out.data(), static_cast<ULONG>(out.size()));
  (*js)["callback"] = draw ? "DrvDrawEscape" : "DrvEscape";
  (*js)["result"] = result;
  (*js)["error"] = eng::LastError();
  if (!draw) {
    json reply = json::array();
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
      ULONG v;
      std::memcpy(&v, &out[i], 4);
      reply.push_back(v);
    }
    (*js)["reply"] = reply;
  }
  return true;
}

}  // namespace

namespace {

// The fields of a step as its check reads them: false with *error naming
// the field.
struct Fields {
  const json& s;
  std::string* error;
  std::string k = s["step"].get<std::string>();

  bool Refuse(const char* name, const char* why) {
    *error = k + ": " + name + why;
    return false;
  }
  bool number(const char* name) {
    uint32_t v;
    return !s.contains(name) || Number(s[name], &v) || Refuse(name, " is not a number");
  }
  bool rect(const char* name) {
    RECTL r;
    return !s.contains(name) || Rect(s[name], &r) || Refuse(name, " is not a rectangle");
  }
  bool key(const char* name, bool required) {
    DDCOLORKEY c;
    if (!s.contains(name)) return !required || Refuse(name, " is missing");
    return Key(s[name], &c) || Refuse(name, " is not [low, high]");
  }
  bool named(const char* name) {
    return (s.contains(name) && (s[name].is_string() || s[name].is_number())) || Refuse(name, " is missing");
  }
};

}  // namespace

bool CheckBltStep(const json& s, std::string* error) {
  Fields f{s, error};
  return f.named("dest") && (!s.contains("src") || f.named("src")) && f.rect("rect") && f.rect("src_rect") &&
         f.number("color") && f.number("flags") && f.key("src_key", false) && f.key("dest_key", false);
}

bool CheckGetBltStatusStep(const json& s, std::string* error) {
  Fields f{s, error};
  return f.named("surface") && f.number("flags");
}

bool CheckSetColorKeyStep(const json& s, std::string* error) {
  Fields f{s, error};
  return f.named("surface") && f.key("key", true) && f.number("flags");
}

bool CheckVideoStep(const json& s, std::string* error) {
  Fields f{s, error};
  if (!s.contains("type")) return f.Refuse("type", " is missing");
  if (!f.number("type") || !f.number("size") || !f.number("bytes")) return false;
  if (s.contains("payload")) {
    if (!s["payload"].is_array() || s["payload"].size() > kVideoPayloadMax)
      return f.Refuse("payload", " is not a list of at most 64 words");
    for (const json& w : s["payload"]) {
      uint32_t v;
      if (!Number(w, &v)) return f.Refuse("a payload word", " is not a number");
    }
  }
  if (s.contains("draw") && !s["draw"].is_boolean()) return f.Refuse("draw", " is not true or false");
  return true;
}

bool RunBltStep(Session& ss, const json& s, json* js, std::string* error) { return Blt(ss, s, js, error); }

bool RunVideoStep(Session& ss, const json& s, json* js, std::string*) { return Video(ss, s, js); }

bool RunGetBltStatusStep(Session& ss, const json& s, json* js, std::string* error) {
  uint32_t id = 0;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  ResultFacts(ss.dd->GetBltStatus(id, Field(s, "flags", DDGBS_ISBLTDONE)), "GetBltStatus", js);
  return true;
}

bool RunSetColorKeyStep(Session& ss, const json& s, json* js, std::string* error) {
  uint32_t id = 0;
  if (!SurfaceOf(ss, s, "surface", &id, error)) return false;
  DDCOLORKEY key{};
  Key(s["key"], &key);
  ResultFacts(ss.dd->SetColorKey(id, Field(s, "flags", DDCKEY_SRCBLT), key), "SetColorKey", js);
  return true;
}

}  // namespace simddraw
