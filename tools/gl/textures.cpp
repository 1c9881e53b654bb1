// trovasim gl: the texture steps (sub-commands 130 to 146 and the texture
// reload of 142) and the facts of the textures' placement in texture
// memory, as the driver's read of each texture (135) answers.
#include <algorithm>
#include <cstring>

#include "common/json_words.h"
#include "gl/gl.h"
#include "trovadif.h"

namespace simgl {
namespace {

using json = nlohmann::json;
using namespace simtools;

// Turns texture steps into driver sub-commands and reports where the textures' levels lie in
// texture memory. CheckTextureStep must accept a step before TextureStep runs it, since the latter
// reads "op" untested. TextureStep finds the texture, builds the payload for the op and sends it
// through the caller's TexCall. Both it and TextureFacts work from a TextureTable of script ids
// and handles: "create" adds entries, "delete" leaves them, and TextureFacts reads each entry back
// from the driver.
constexpr uint32_t kReadBytes = TMAP_REPLY_BYTES;  // the texture record the read returns
constexpr uint32_t kLevelOffset = TMAP_REPLY_LEVEL0, kLevelBytes = TMAP_REPLY_LEVEL_BYTES, kLevels = TMAP_LEVELS;
// Bounds the texel list of a step and also the words generated from a fill or checker.
constexpr uint32_t kMaxTexels = 1u << 22;    // words a step may carry

// Rounds down: 64 gives 6, 5 gives 2, and both 0 and 1 give 0.
uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}
// Reads 0 when the word does not lie wholly inside the reply, so callers need not check the length
// of a short or empty one.
uint32_t WordAt(const std::vector<uint8_t>& b, size_t off) {
  uint32_t w = 0;
  if (off + 4 <= b.size()) std::memcpy(&w, b.data() + off, 4);
  return w;
}

uint32_t Format(const json& s) {
  if (s.contains("format") && s["format"].is_string()) {
    static const std::pair<const char*, uint32_t> kNames[] = {
        {"luminance", TEX_FMT_LUMINANCE}, {"luminance_alpha", TEX_FMT_LUMINANCE_ALPHA},
        {"rgb", TEX_FMT_RGB},             {"rgba", TEX_FMT_RGBA},
        {"ci1", TEX_FMT_CI1},             {"ci2", TEX_FMT_CI2},
        {"ci4", TEX_FMT_CI4},             {"ci8", TEX_FMT_CI8}};
    for (const auto& [n, v] : kNames)
      if (s["format"] == n) return v;
  }
  // Reached by numbers, by a missing format, which means RGBA, and by names the table lacks.
  return Field(s, "format", TEX_FMT_RGBA);
}

uint32_t ParamName(const json& s) {
  if (s.contains("name") && s["name"].is_string()) {
    static const std::pair<const char*, uint32_t> kNames[] = {{"border_color", TEX_PARAM_BORDER_COLOR},
                                                              {"mag_filter", TEX_PARAM_MAG_FILTER},
                                                              {"min_filter", TEX_PARAM_MIN_FILTER},
                                                              {"wrap_s", TEX_PARAM_WRAP_S},
                                                              {"wrap_t", TEX_PARAM_WRAP_T}};
    for (const auto& [n, v] : kNames)
      if (s["name"] == n) return v;
  }
  // As with formats, a name the table lacks is handed to Field like a number.
  return Field(s, "name", 0);
}

// The texels of a step: the list, or fill repeated for width x height
// words (enough for the widest texel form).
std::vector<uint32_t> Texels(const json& s, uint32_t w, uint32_t h) {
  std::vector<uint32_t> v;
  // A given list is used as it stands, neither padded nor cut to width x height.
  if (s.contains("texels")) {
    for (const json& e : s["texels"]) {
      uint32_t n = 0;
      Number(e, &n);
      v.push_back(n);
    }
    return v;
  }
  // Multiplied in 64 bits and then capped, so huge sizes neither wrap nor allocate without limit.
  const uint64_t n = std::min<uint64_t>(uint64_t(w) * h, kMaxTexels);
  if (s.contains("checker") && s["checker"].is_object()) {
    // Squares of `cell` texels, colours[0] at the top left.
    const json& c = s["checker"];
    // A cell of 0 is raised to 1, since it divides below.
    const uint32_t cell = std::max<uint32_t>(Field(c, "cell", 1), 1u);
    uint32_t a = 0, b = 0;
    if (c.contains("colours") && c["colours"].is_array() && c["colours"].size() == 2) {
      Number(c["colours"][0], &a);
      Number(c["colours"][1], &b);
    }
    v.resize(static_cast<size_t>(n));
    // The parity of cell row plus cell column picks the colour. With w = 8 and cell = 2, texel 10
    // is row 1, column 2, so cells 0 and 1, odd, giving b. A width of 0 makes n 0, so the division
    // by w is not reached.
    for (uint64_t i = 0; i < n; ++i) v[i] = ((i / w / cell + i % w / cell) & 1) ? b : a;
    return v;
  }
  v.assign(static_cast<size_t>(n), Field(s, "fill", 0));
  return v;
}

const char* HeapName(uint32_t pool) {
  switch (pool) {
    case TEX_POOL_PRIMARY: return "primary";
    case TEX_POOL_TRANSIENT: return "transient";
    case TEX_POOL_ALTERNATE: return "alternate";
    default: return "none";
  }
}

// An explicit "handle" wins and is not looked up, so a step can name one the table does not hold.
// Otherwise the id, 0 by default, is searched for, and the first match counts if an id was used
// twice.
bool ResolveTexture(const json& s, const TextureTable& t, uint32_t* handle, std::string* error) {
  if (s.contains("handle")) return Number(s["handle"], handle) || (*error = "handle is not a number", false);
  const uint32_t id = Field(s, "texture", 0);
  for (const auto& [i, h] : t.ids)
    if (i == id) {
      *handle = h;
      return true;
    }
  *error = "no texture " + std::to_string(id);
  return false;
}

}  // namespace

bool CheckTextureStep(const json& s, std::string* error) {
  static const char* const kOps[] = {"create",   "delete", "read",    "params",   "level", "subimage",
                                     "resident", "share",  "palette", "priority", "bind"};
  if (!s.contains("op") || !s["op"].is_string()) return (*error = "texture needs \"op\"", false);
  const std::string op = s["op"].get<std::string>();
  if (std::none_of(std::begin(kOps), std::end(kOps), [&](const char* o) { return op == o; }))
    return (*error = "not a texture op: " + op, false);
  for (const char* k : {"texture", "handle", "level", "width", "height", "x", "y", "fill", "value", "first",
                        "count", "with", "highest", "border", "dimension", "reload", "all_levels"}) {
    uint32_t v = 0;
    // Fields are checked only when present; TextureStep supplies defaults for the rest.
    if (s.contains(k) && !Number(s[k], &v)) return (*error = std::string(k) + " is not a number", false);
  }
  if (s.contains("texels")) {
    if (!s["texels"].is_array() || s["texels"].size() > kMaxTexels) return (*error = "texels is a list of words", false);
    for (const json& e : s["texels"]) {
      uint32_t v = 0;
      if (!Number(e, &v)) return (*error = "a texel word is a number", false);
    }
  }
  if (s.contains("checker")) {
    const json& c = s["checker"];
    uint32_t v = 0;
    // The last Number calls write to a scratch value; only their success matters.
    if (!c.is_object() || !c.contains("colours") || !c["colours"].is_array() || c["colours"].size() != 2 ||
        !Number(c["colours"][0], &v) || !Number(c["colours"][1], &v) || (c.contains("cell") && !Number(c["cell"], &v)))
      return (*error = "checker is {cell, colours: [a, b]}", false);
  }
  if (s.contains("entries") && !s["entries"].is_array()) return (*error = "entries is a list", false);
  // TextureStep would otherwise fall back to a size of 1 x 1.
  if ((op == "level" || op == "subimage") && (!s.contains("width") || !s.contains("height")))
    return (*error = "texture " + op + " needs width and height", false);
  if (op == "share" && !s.contains("with")) return (*error = "texture share needs \"with\"", false);
  return true;
}

// False means that the step could not be sent because its texture or context is unknown. A command
// the driver refuses still returns true, with the result in "status".
bool TextureStep(const json& s, const TexCall& call, TextureTable* table, json* js, std::string* error) {
  const std::string op = s["op"].get<std::string>();
  json& reply = (*js)["reply"];
  std::optional<uint32_t> cj_in;
  // Stays empty unless the step names a size, so that 0 can be told apart from not given.
  if (s.contains("cjIn")) cj_in = Field(s, "cjIn", 0);
  std::vector<uint8_t> out;
  // All commands of a step go through here except the size lookup of a subimage, so "status" is
  // that of the step's own command.
  auto send = [&](uint32_t sub, const std::vector<uint32_t>& payload, uint32_t cj_out) {
    const long st = call.command(sub, payload, cj_in, cj_out, &out);
    (*js)["status"] = st;
    return st;
  };
  if (op == "create") {
    const long h = send(GLINT_CMD_CREATE_TMAP, {}, 0);
    reply["handle"] = h;
    // Only results above 1 are entered as handles. Without an "id" the table's size is used, so
    // unnamed textures get 0, 1, 2 in turn.
    if (h > 1) table->ids.emplace_back(Field(s, "id", static_cast<uint32_t>(table->ids.size())), static_cast<uint32_t>(h));
    return true;
  }
  // This op, "palette" and "params" come before the lookup below because they name no texture.
  if (op == "share") {
    uint32_t other = 0;
    if (!call.context_handle(Field(s, "with", 0), &other)) return (*error = "no context " + s["with"].dump(), false);
    send(GLINT_CMD_SHARE_LISTS, {other}, 0);
    return true;
  }
  if (op == "palette") {
    std::vector<uint32_t> p{Field(s, "first", 0), Field(s, "count", 0)};
    // Entries follow the first index and count as they are; their number is not compared with
    // "count". Each is wrapped in an object because Field reads by key.
    if (s.contains("entries"))
      for (const json& e : s["entries"]) p.push_back(Field(json{{"e", e}}, "e", 0));
    send(137, p, 0);
    return true;
  }
  if (op == "params") {
    // "1d" or its number selects 1D, any other number is sent unchanged, and a missing or other
    // target means 2D.
    const bool one = s.contains("target") && (s["target"] == "1d" || s["target"] == TEX_TARGET_1D);
    send(GLINT_CMD_UPDATE_TMAP_PARAMS,
         {one ? TEX_TARGET_1D : s.contains("target") && s["target"].is_number() ? Field(s, "target", 0) : TEX_TARGET_2D,
          ParamName(s), Field(s, "value", 0)},
         0);
    return true;
  }
  uint32_t handle = 0;
  // The ops from here on work on one texture, so an unknown one ends the step before anything is
  // sent.
  if (!ResolveTexture(s, *table, &handle, error)) return false;
  reply["texture_handle"] = handle;
  if (op == "priority") {
    send(145, {handle, Field(s, "value", 0)}, 0);
    return true;
  }
  if (op == "delete") {
    send(GLINT_CMD_DELETE_TMAP, {handle}, 0);
    return true;
  }
  if (op == "bind") {
    send(GLINT_CMD_SET_TMAP, {handle}, 0);
    return true;
  }
  if (op == "resident") {
    send(GLINT_CMD_SEND_DATA_TEX_TRANSIENT, {handle, Field(s, "reload", 0), Field(s, "all_levels", 0)}, 0);
    return true;
  }
  if (op == "read") {
    // The record is decoded only on a positive status. A step may ask for a shorter reply with
    // "cjOut"; fields beyond its end then read as 0.
    if (send(GLINT_CMD_READ_TMAP_DATA, {handle}, Field(s, "cjOut", kReadBytes)) > 0) {
      reply["magic"] = WordAt(out, 0);
      reply["name"] = WordAt(out, TMAP_REPLY_NAME);
      reply["dimension"] = WordAt(out, TMAP_REPLY_DIMENSION);
      reply["highest_level"] = WordAt(out, TMAP_REPLY_HIGHEST_LEVEL);
      reply["level0"] = {{"width", WordAt(out, kLevelOffset + MIPLEVEL_REPLY_WIDTH)},
                         {"height", WordAt(out, kLevelOffset + MIPLEVEL_REPLY_HEIGHT)},
                         {"format", WordAt(out, kLevelOffset + MIPLEVEL_REPLY_FORMAT)},
                         {"heap", HeapName(WordAt(out, kLevelOffset + MIPLEVEL_REPLY_POOL))},
                         {"offset", WordAt(out, kLevelOffset + MIPLEVEL_REPLY_ADDRESS)}};
      // No kernel address comes back.
      reply["pointer_words"] = {WordAt(out, TMAP_REPLY_NEXT), WordAt(out, TMAP_REPLY_PREV),
                                WordAt(out, TMAP_REPLY_OWNER), WordAt(out, TMAP_REPLY_EXTRACT)};
    }
    return true;
  }
  const uint32_t w = Field(s, "width", 1), h = Field(s, "height", 1), level = Field(s, "level", 0);
  // Without "dimension" a texture counts as 2D, even when its height is 1.
  const uint32_t dim = Field(s, "dimension", h == 1 && s.contains("dimension") ? 1 : 2), border = Field(s, "border", 0);
  // Sizes without the border: 66 wide with a border of 1 gives 64. A border that uses up the whole
  // size gives 0 instead of wrapping below zero.
  const uint32_t w2 = w > 2 * border ? w - 2 * border : 0, h2 = dim == 1 ? 1 : (h > 2 * border ? h - 2 * border : 0);
  const std::vector<uint32_t> texels = Texels(s, w, h);
  if (op == "level") {
    // Fourteen words precede the texels in all three upload routes. "highest" defaults to the
    // level being sent.
    std::vector<uint32_t> p{handle, dim, Field(s, "highest", level), level, w, h, w2, h2, FloatBits(float(w2)),
                            FloatBits(float(h2)), Log2(w2), Log2(h2), border, Format(s)};
    const bool client = s.contains("from") && s["from"] == "client";
    if (s.contains("from") && s["from"] == "host") {
      // The host copy alone (132), as host texturing samples it: one
      // 32-bit word a texel.
      std::vector<uint32_t> words = texels;
      // This route needs exactly width x height words, up to the cap: extra texels are cut and
      // missing ones repeat the last. Three texels for 4 x 2 gain five copies of the third.
      words.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t(w) * h, kMaxTexels)),
                   texels.empty() ? 0 : texels.back());
      p.insert(p.end(), words.begin(), words.end());
      send(GLINT_CMD_UPDATE_TMAP_DATA, p, 0);
      reply["texel_words"] = words.size();
      return true;
    }
    if (client) {
      // Sends an address in place of the texels, or 0 when there are no texels and no "fill".
      p.push_back(texels.empty() && !s.contains("fill") ? 0 : call.client_memory(Bytes(texels)));
      send(GLINT_CMD_UPDATE_TMAP_LB_DATA_FAST, p, 4);
    } else {
      p.insert(p.end(), texels.begin(), texels.end());
      send(GLINT_CMD_UPDATE_TMAP_LB_DATA, p, 4);
    }
    // The first word of the 4-byte reply, or 0 when none came back.
    reply["offset"] = WordAt(out, 0);
    reply["texel_words"] = texels.size();
    return true;
  }
  // subimage: the level's sizes as the driver's read of the texture gives
  // them, unless the step names them.
  std::vector<uint8_t> rec;
  // Called directly rather than through send, so the step's "cjIn" applies only to the update
  // itself.
  call.command(GLINT_CMD_READ_TMAP_DATA, {handle}, std::nullopt, kReadBytes, &rec);
  // The clamp keeps the lookup within the record's levels; the payload still carries the level as
  // the step gave it.
  const size_t at = kLevelOffset + std::min<uint32_t>(level, kLevels - 1) * kLevelBytes;
  const uint32_t lw = Field(s, "level_width", WordAt(rec, at + MIPLEVEL_REPLY_WIDTH_NO_BORDER)),
                 lh = Field(s, "level_height", WordAt(rec, at + MIPLEVEL_REPLY_HEIGHT_NO_BORDER));
  std::vector<uint32_t> p{handle, dim,       level,     w, h, lw, lh, 0, 0, Log2(lw), Log2(lh), Field(s, "x", 0),
                          Field(s, "y", 0), Field(s, "reload", 0), Field(s, "all_levels", 0),
                          call.client_memory(Bytes(texels))};
  // The sixteen words built above are padded with zeros to 24.
  p.resize(24, 0);
  send(GLINT_CMD_UPDATE_SUB_TMAP_LB_DATA_FAST, p, 0);
  return true;
}

// Reads each texture in the table back and lists its levels, the occupied blocks and the free
// total.
void TextureFacts(const TexCall& call, const TextureTable& table, uint32_t heap_words, uint32_t transient_words,
                  json* facts) {
  json textures = json::array();
  struct Used {
    std::string heap;
    uint32_t offset, size;
  };
  std::vector<Used> used;
  uint64_t used_words = 0;
  for (const auto& [id, handle] : table.ids) {
    std::vector<uint8_t> out;
    // Textures whose read gives no positive status, such as deleted ones the driver no longer
    // answers for, are left out.
    if (call.command(GLINT_CMD_READ_TMAP_DATA, {handle}, std::nullopt, kReadBytes, &out) <= 0) continue;
    json levels = json::array();
    // The level number comes from the reply, so it is clamped before it is used to index level
    // records.
    const uint32_t top = std::min<uint32_t>(WordAt(out, TMAP_REPLY_HIGHEST_LEVEL), kLevels - 1);
    for (uint32_t n = 0; n <= top; ++n) {
      const size_t at = kLevelOffset + n * kLevelBytes;
      const uint32_t pool = WordAt(out, at + MIPLEVEL_REPLY_POOL), offset = WordAt(out, at + MIPLEVEL_REPLY_ADDRESS),
                     size = WordAt(out, at + MIPLEVEL_REPLY_BLOCK_WORDS);
      // A level with neither a width nor a pool was not set up and is not listed.
      if (!WordAt(out, at + MIPLEVEL_REPLY_WIDTH) && !pool) continue;
      levels.push_back({{"level", n}, {"heap", HeapName(pool)}, {"offset", offset}, {"size", size},
                        {"resident", offset != 0}});
      // Offset 0 marks a level that is not resident; it is listed for the texture but takes no
      // part in the used total.
      if (offset && size) {
        used.push_back({HeapName(pool), offset, size});
        used_words += size;
      }
    }
    textures.push_back({{"id", id}, {"handle", handle}, {"levels", levels}});
  }
  // Sorted by offset across all heaps, so neighbouring blocks and the gaps between them can be
  // read off in order.
  std::sort(used.begin(), used.end(), [](const Used& a, const Used& b) { return a.offset < b.offset; });
  json blocks = json::array();
  for (const Used& u : used) blocks.push_back({{"heap", u.heap}, {"offset", u.offset}, {"size", u.size}});
  (*facts)["textures"] = textures;
  // Summed in 64 bits. With 1000 + 200 words and 300 used, 900 are free; if the used total exceeds
  // the sum, 0 is reported instead of a wrapped value.
  const uint64_t total = uint64_t(heap_words) + transient_words;
  (*facts)["texture_memory"] = {{"heap_words", heap_words},
                                {"transient_words", transient_words},
                                {"used", blocks},
                                {"free_words", total > used_words ? total - used_words : 0}};
}

}  // namespace simgl
