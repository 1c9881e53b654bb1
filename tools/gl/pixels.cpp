// trovasim gl: read_pixels (sub-commands 103 and 121), copy_pixels (119)
// and textured (140 and 143), see gl/gl.h for their script lines.
#include "gl/pixels.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "common/json_words.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "trovadif.h"

namespace simgl {
namespace {

using json = nlohmann::json;
using namespace simtools;

// Plays three kinds of script step on a GL context: reading pixels back, copying between screen
// buffers, and drawing textured primitives. Each step is validated by a Check function and carried
// out by a Make function, which builds words, sends them through Escape and files the answer under
// "reply". The Make functions ignore several parse results, so a step must have passed its check
// first. Reads and textured draws exchange data through the context's command buffer and call
// ensure_buffer before touching it; a copy needs only its payload. The dump path and its flag are
// shared by successive reads.
std::string g_dump_path;
// False until a read has opened the dump: that first open truncates the file, later ones append.
bool g_dump_started = false;

// A float field: any JSON number, or a string a float reads from (e.g.
// "nan", "inf": a client's bad values are the point of some steps).
bool Float(const json& v, float* out) {
  if (v.is_number()) {
    *out = v.get<float>();
    return true;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    *out = std::strtof(s.c_str(), &end);
    // The whole string must be consumed, so "1.5x" and "" are refused. *out has been written by
    // then even when the result is false.
    return !s.empty() && !*end;
  }
  return false;
}

// Takes a register as a number up to 0x7FF or as a tag name. Number gets the first try; only a
// string it refuses is looked up by name, ignoring case.
bool Register(const json& v, uint32_t* tag) {
  if (Number(v, tag)) return *tag <= 0x7FF;
  if (!v.is_string()) return false;
  std::string want = v.get<std::string>();
  // The cast to unsigned char matters: tolower is undefined for negative char values.
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (uint32_t t = 0; t <= 0x7FF; ++t) {
    const char* n = hw::GlintTagName(t);
    // Tags without a name give null and must be skipped before the string is built.
    if (!n) continue;
    std::string name = n;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == want) {
      *tag = t;
      return true;
    }
  }
  return false;
}

// 32-bit FNV-1a over the words' little-endian bytes.
uint32_t Checksum(const std::vector<uint32_t>& w) {
  uint32_t h = 2166136261u;
  for (uint32_t v : w)
    for (int i = 0; i < 4; ++i) {
      // Bytes are taken by shifting, lowest first, so the sum does not depend on the host's byte
      // order. An empty list gives the start value 2166136261.
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  return h;
}

// A missing kind means the front buffer. A string that is none of the known names still goes to
// Number, whose result decides whether the step is well formed.
bool KindOf(const json& s, uint32_t* kind) {
  if (!s.contains("kind")) {
    *kind = GL_READ_KIND_FRONT;
    return true;
  }
  const json& k = s["kind"];
  if (k.is_string()) {
    const std::string n = k.get<std::string>();
    if (n == "depth") *kind = GL_READ_KIND_DEPTH;
    else if (n == "stencil") *kind = GL_READ_KIND_STENCIL;
    else if (n == "colour" || n == "color" || n == "front") *kind = GL_READ_KIND_FRONT;
    else if (n == "back") *kind = GL_READ_KIND_BACK;
    else return Number(k, kind);
    return true;
  }
  return Number(k, kind);
}

// The screen-buffer code of a name (front 16, back 64) or a number.
bool BufferCode(const json& v, uint32_t* code) {
  // The comma expression stores the code and then returns true.
  if (v.is_string() && v == "front") return *code = GL_COPY_BUFFER_FRONT, true;
  if (v.is_string() && v == "back") return *code = GL_COPY_BUFFER_BACK, true;
  // Codes are held to 8 bits because CopyPixels packs each into a byte of the selector; a larger
  // one would spill into its neighbour.
  return Number(v, code) && *code <= 0xFF;
}

// The first chip of the modelled board that is not a front end. Null when there is no board model
// or no such chip, so callers must test it.
hw::GlintChip* LeadChip() {
  if (hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint()))
    for (hw::GlintChip* c : model->chips)
      if (!c->IsFrontEnd()) return c;
  return nullptr;
}

// Writes the call, sub-command and status onto the step itself and returns an empty object, which
// the caller stores as "reply" and fills.
json Reply(const client::GlReply& g, ULONG sub, json* js) {
  (*js)["call"] = "OPENGL_CMD";
  (*js)["subcommand"] = {{"number", sub}, {"name", client::GlSubCommandName(sub)}};
  (*js)["status"] = g.status;
  return json::object();
}

client::GlReply Escape(HostTexContext& c, ULONG sub, const std::vector<uint32_t>& payload) {
  client::GlRequest r;
  r.sub = sub;
  r.handle = c.handle;
  r.payload = Bytes(payload);
  r.window = c.window;
  return c.gl->Command(r);
}

// ---- read_pixels ----

bool ReadPixels(const json& s, HostTexContext& c, json* js, std::string* error) {
  // The values come back in the command buffer, so it has to exist before the command is sent.
  if (!c.ensure_buffer(js, error)) return false;
  uint32_t kind = GL_READ_KIND_FRONT;
  KindOf(s, &kind);
  const uint32_t x = Field(s, "x", 0), y = Field(s, "y", 0), w = Field(s, "width", 1), h = Field(s, "height", 1);
  const std::string engine = s.value("engine", std::string("read"));
  const bool fast16 = engine == "fast16";
  const ULONG sub = fast16 ? GLINT_CMD_READ_PIXELS_FAST16 : GLINT_CMD_READ_PIXELS;
  // Seven payload words: the rectangle, the kind and the two formats. Width and height default to
  // 1, so a step without a rectangle reads the one pixel at 0,0.
  const client::GlReply g = Escape(c, sub, {x, y, w, h, kind, Field(s, "format", GL_READ_FORMAT_WORDS), Field(s, "read_format", 0)});
  json& reply = (*js)["reply"] = Reply(g, sub, js);
  reply["engine"] = engine;
  // Any status but 1 leaves the buffer unread. The step still counts as made, with the status in
  // its facts and no values.
  if (g.status != 1) return true;
  // The values in the client's command buffer.
  const client::CommandBuffer& b = *c.buffer;
  const uint32_t layout = b.words[0];
  // The first buffer word selects the byte offset of the values; dividing by 4 turns it into a
  // word index.
  uint32_t at = (layout == 3 ? GL_REPLY_OFFSET_LAYOUT3 : GL_REPLY_OFFSET) / 4;
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip past the
  // size test below.
  uint64_t n = uint64_t{w} * h;
  if (fast16) {
    // Rounds the start up to a 16-byte boundary: word 5 is byte 20, which becomes byte 32, word 8.
    at = ((4 * at + 15) & ~15u) / 4;
    // For these kinds the values are preceded by four words, the second giving the words per line.
    // With 10 words per line and 3 lines, n becomes 34. The bound on at + 1 keeps both header
    // reads inside the buffer.
    if (kind >= GL_READ_KIND_FRONT && at + 1 < b.size_words) {
      reply["odd"] = b.words[at];
      reply["words_per_line"] = b.words[at + 1];
      n = 4 + uint64_t{b.words[at + 1]} * h;
    }
  }
  // Must come before the copy below, since n may rest on a line length read from the buffer
  // itself.
  if (at + n > b.size_words) {
    *error = "the reply does not fit the command buffer";
    return false;
  }
  std::vector<uint32_t> values(b.words + at, b.words + at + n);
  // Where the four leading fast16 words are present, the count, checksum, first values and dump
  // include them.
  reply["count"] = values.size();
  reply["checksum"] = Checksum(values);
  json first = json::array();
  for (size_t i = 0; i < values.size() && i < 16; ++i) first.push_back(values[i]);
  reply["first"] = first;
  if (!g_dump_path.empty()) {
    std::ofstream f(g_dump_path, std::ios::binary | (g_dump_started ? std::ios::app : std::ios::trunc));
    // Set before the write is known to have worked, so a later read appends even after a failure
    // here.
    g_dump_started = true;
    const std::vector<uint8_t> bytes = Bytes(values);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();  // a full disk shows at the close
    // EIO stands in when errno is 0, so the message still carries a reason.
    if (!f) {
      *error = "cannot write " + g_dump_path + ": " + std::strerror(errno ? errno : EIO);
      return false;
    }
    reply["dump"] = g_dump_path;
  }
  return true;
}

// ---- copy_pixels ----

bool CopyPixels(const json& s, HostTexContext& c, json* js, std::string*) {
  uint32_t selector = Field(s, "selector", 1);
  // Naming either buffer replaces "selector", and the other one takes its default. Front (16) to
  // back (64) gives 64 << 24 | 16 << 16 = 0x40100000.
  if (s.contains("from") || s.contains("to")) {
    uint32_t from = GL_COPY_BUFFER_FRONT, to = GL_COPY_BUFFER_BACK;
    if (s.contains("from")) BufferCode(s["from"], &from);
    if (s.contains("to")) BufferCode(s["to"], &to);
    selector = (to << 24) | (from << 16);
  }
  const client::GlReply g = Escape(c, GLINT_CMD_COPY_FBUFFER,
                                   {Field(s, "x", 0), Field(s, "y", 0), Field(s, "width", 1), Field(s, "height", 1),
                                    Field(s, "dest_x", 0), Field(s, "dest_y", 0), selector});
  (*js)["reply"] = Reply(g, GLINT_CMD_COPY_FBUFFER, js);
  // A refused copy is no error here; it shows only in the step's status.
  return true;
}

// ---- textured ----

// The texture address unit's S, T and Q start values and steps, in the
// order of the record's words 9 to 17.
constexpr uint32_t kTexAddressTags[9] = {0x071, 0x072, 0x073, 0x074, 0x075, 0x076, 0x077, 0x078, 0x079};

// 16.16 of a number of pixels (saturated).
uint32_t Fixed(double v) {
  // Clamping comes before the conversion so that large values saturate: 1.5 gives 0x18000, -1
  // gives 0xFFFF0000, and 40000 gives 0x7FFFFFFF.
  const double f = std::clamp(v * 65536.0, -2147483648.0, 2147483647.0);
  return static_cast<uint32_t>(static_cast<int32_t>(std::llround(f)));
}

// A JSON number is in pixels. Anything else that Number reads is a raw signed 16.16 value, so raw
// 0x18000 is 1.5. False means either absent or unreadable.
bool Edge(const json& p, const char* name, double* out) {
  if (!p.contains(name)) return false;
  if (p[name].is_number()) {
    *out = p[name].get<double>();
    return true;
  }
  uint32_t raw;
  if (!Number(p[name], &raw)) return false;
  *out = static_cast<int32_t>(raw) / 65536.0;
  return true;
}

// The 25 record words of a primitive: a quad ({"quad": [x0, y0, x1, y1],
// "s": [s0, s1], "t": [t0, t1], "q"}) or the record's fields by name.
bool Record(const json& p, std::vector<uint32_t>* out, std::string* error) {
  // Words not set below stay 0, which both forms rely on.
  std::vector<uint32_t> r(HOSTTEX_RECORD_WORDS, 0);
  float q = 1.0f;
  if (p.contains("q") && !Float(p["q"], &q)) return *error = "q is a number", false;
  if (p.contains("quad")) {
    const json& qd = p["quad"];
    if (!qd.is_array() || qd.size() != 4) return *error = "a quad is [x0, y0, x1, y1]", false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
      if (!qd[i].is_number()) return *error = "a quad is [x0, y0, x1, y1]", false;
      v[i] = qd[i].get<double>();
    }
    float s0 = 0, s1 = 1, t0 = 0, t1 = 1;
    if (p.contains("s") && (!p["s"].is_array() || p["s"].size() != 2 || !Float(p["s"][0], &s0) || !Float(p["s"][1], &s1)))
      return *error = "s is [s0, s1]", false;
    if (p.contains("t") && (!p["t"].is_array() || p["t"].size() != 2 || !Float(p["t"][0], &t0) || !Float(p["t"][1], &t1)))
      return *error = "t is [t0, t1]", false;
    const double w = v[2] - v[0], h = v[3] - v[1];
    // The negated tests also refuse NaN, and they guard the two divisions that follow.
    if (!(w > 0) || !(h > 0)) return *error = "a quad has a width and a height", false;
    // For the quad [10, 20, 74, 52] with s and t from 0 to 1, w is 64 and h is 32, so dsdx is 1/64
    // and dtdy is 1/32. With q at 1, S then starts at 1/128 and T at 1/64.
    const float dsdx = static_cast<float>((s1 - s0) / w), dtdy = static_cast<float>((t1 - t0) / h);
    // Words 1 and 3, the edge slopes, stay 0, so both sides are vertical. Word 5 is 1.0 in 16.16,
    // one line per step.
    r[0] = Fixed(v[0]);
    r[2] = Fixed(v[2]);
    r[4] = Fixed(v[1]);
    r[5] = 0x10000;
    // The line count drops any fraction: a height of 32.9 draws 32 lines.
    r[6] = static_cast<uint32_t>(h);
    r[7] = Field(p, "render", 0x40);
    // Values at the first pixel's centre; S along x, T down the lines.
    r[9] = FloatBits(q * (s0 + 0.5f * dsdx));
    // S and T are stored multiplied by q, with q itself in word 15.
    r[10] = FloatBits(q * dsdx);
    r[12] = FloatBits(q * (t0 + 0.5f * dtdy));
    r[14] = FloatBits(q * dtdy);
    r[15] = FloatBits(q);
    // The same T step as word 14: with vertical edges, the step along the dominant edge and the
    // step per line agree.
    r[19] = FloatBits(q * dtdy);
    r[18] = 0;
  } else {
    const char* edges[6] = {"x_dom", "dx_dom", "x_sub", "dx_sub", "y", "dy"};
    for (int i = 0; i < 6; ++i) {
      double e = 0;
      if (p.contains(edges[i]) && !Edge(p, edges[i], &e)) return *error = std::string(edges[i]) + " is a number", false;
      r[i] = Fixed(e);
    }
    r[6] = Field(p, "count", 0);
    r[7] = Field(p, "render", 0x40);
    r[8] = Field(p, "rasterizer_mode", 0);
    const char* floats[12] = {"s", "ds_dx", "ds_dy_dom", "t", "dt_dx", "dt_dy_dom", "q", "dq_dx", "dq_dy_dom",
                              "ds_dy", "dt_dy", "dq_dy"};
    for (int i = 0; i < 12; ++i) {
      // Missing fields are 0 except q, which must default to 1 for unprojected coordinates.
      float f = i == 6 ? 1.0f : 0.0f;
      if (p.contains(floats[i]) && !Float(p[floats[i]], &f)) return *error = std::string(floats[i]) + " is a number", false;
      // The name's position fixes its word: "ds_dx" at index 1 lands in word 10, "dq_dy" at 11 in
      // word 20.
      r[9 + i] = FloatBits(f);
    }
    if (p.contains("continue")) {
      const json& k = p["continue"];
      double e = 0;
      // Word 21 marks the continuation; words 22 to 24 carry the new subordinate edge and its line
      // count.
      r[21] = 1;
      if (Edge(k, "x_sub", &e)) r[22] = Fixed(e);
      if (Edge(k, "dx_sub", &e)) r[23] = Fixed(e);
      r[24] = Field(k, "count", 0);
    }
  }
  *out = r;
  return true;
}

// Builds one image for all primitives: a header, then each primitive's register words and record,
// then a table of 16-bit lengths packed two to a word. Any failure up to the store returns before
// a command is sent.
bool Textured(const json& s, HostTexContext& c, json* js, std::string* error) {
  if (!c.ensure_buffer(js, error)) return false;
  // Register data and a record per primitive, a pair of lengths each.
  std::vector<uint32_t> data, lengths;
  for (const json& p : s["primitives"]) {
    const size_t before = data.size();
    if (p.contains("words"))
      for (const json& e : p["words"]) {
        uint32_t t = 0, v = 0;
        // CheckTexturedStep does not look at "words", so a malformed pair is first reported here.
        if (!e.is_array() || e.size() != 2 || !Register(e[0], &t) || !Number(e[1], &v)) {
          *error = "a word is [register, value]: " + e.dump();
          return false;
        }
        data.push_back(t);
        data.push_back(v);
      }
    std::vector<uint32_t> r;
    if (!Record(p, &r, error)) return false;
    // A quad also sets the chip's texture address unit (S, T, Q of its
    // first pixel and their steps), which a TX-class chip reads its texels
    // by.
    if (p.contains("quad"))
      for (uint32_t i = 0; i < 9; ++i) {
        // Pairs the nine tags with record words 9 to 17, so Record must have run first. The pairs
        // still go in ahead of the record.
        data.push_back(kTexAddressTags[i]);
        data.push_back(r[9 + i]);
      }
    // Covers the step's own words and the quad's registers: one extra pair plus a quad gives 2 +
    // 18 = 20.
    lengths.push_back(static_cast<uint32_t>(data.size() - before));
    data.insert(data.end(), r.begin(), r.end());
    lengths.push_back(HOSTTEX_RECORD_WORDS);
  }
  const uint32_t start = client::IcdWriter::kHeaderWords;
  const uint32_t table = start + static_cast<uint32_t>(data.size());
  std::vector<uint32_t> image(table + (lengths.size() + 1) / 2, 0);
  image[0] = 0;
  // Counts lengths, not primitives: two for each primitive.
  image[1] = static_cast<uint32_t>(lengths.size());
  image[2] = client::IcdWriter::kMarkerOnce;
  image[3] = table;
  // "data_count" lets a script declare a count other than the real one. The table position still
  // follows the real data.
  image[4] = s.contains("data_count") ? Field(s, "data_count", 0) : static_cast<uint32_t>(data.size());
  image[5] = start;
  std::copy(data.begin(), data.end(), image.begin() + start);
  // Even entries fill the low half, odd ones the high half. A lone quad has lengths 18 and 25,
  // packed as 0x00190012.
  for (size_t i = 0; i < lengths.size(); ++i) image[table + i / 2] |= (lengths[i] & 0xFFFF) << (16 * (i & 1));
  if (!c.buffer->Store(image)) {
    *error = "the primitives do not fit the context's buffer of " + std::to_string(4 * c.buffer->size_words) + " bytes";
    return false;
  }
  hw::GlintChip* lead = LeadChip();
  // Taken before the command, so that the difference afterwards is what this step alone drew.
  const uint64_t drawn = lead && lead->host_texture ? lead->host_texture->drawn : 0;
  const bool reload = s.contains("reload");
  const ULONG sub = reload ? GLINT_CMD_SEND_TEXTURE_DATA_RELOAD_TRANSIENT : GLINT_CMD_SEND_TEXTURE_DATA;
  std::vector<uint32_t> payload;
  if (reload) {
    const json& r = s["reload"];
    payload = {Field(r, "texture", 0), Field(r, "word", 0), Field(r, "all_levels", 0)};
  }
  const client::GlReply g = Escape(c, sub, payload);
  json& reply = (*js)["reply"] = Reply(g, sub, js);
  reply["primitives"] = s["primitives"].size();
  if (lead && lead->host_texture) reply["pixels_drawn"] = lead->host_texture->drawn - drawn;
  return true;
}

}  // namespace

void SetReadPixelsDump(const std::string& path) {
  g_dump_path = path;
  // Makes the next read truncate the file, even when the same path is set again.
  g_dump_started = false;
}

namespace {

// The context and the number fields every step of this file takes.
bool CheckCommon(const json& s, std::string* error) {
  auto fail = [&](const std::string& what) { return *error = what, false; };
  if (!s.contains("context")) return fail(s["step"].get<std::string>() + " needs \"context\"");
  for (const char* n : {"x", "y", "width", "height", "format", "read_format", "dest_x", "dest_y", "selector"}) {
    uint32_t v;
    // These fields are optional, so only the ones present are checked; the Make functions supply
    // the defaults.
    if (s.contains(n) && !Number(s[n], &v)) return fail(std::string(n) + " is not a number");
  }
  return true;
}

}  // namespace

bool CheckReadPixelsStep(const json& s, std::string* error) {
  auto fail = [&](const std::string& what) { return *error = what, false; };
  if (!CheckCommon(s, error)) return false;
  uint32_t kind;
  // Uses the same parser as ReadPixels, which is why that function can ignore KindOf's result.
  if (!KindOf(s, &kind)) return fail("kind is colour, back, depth, stencil or a number");
  if (s.contains("engine") && s["engine"] != "read" && s["engine"] != "fast16")
    return fail("engine is \"read\" or \"fast16\"");
  return true;
}

bool CheckCopyPixelsStep(const json& s, std::string* error) {
  auto fail = [&](const std::string& what) { return *error = what, false; };
  if (!CheckCommon(s, error)) return false;
  uint32_t code;
  for (const char* n : {"from", "to"})
    if (s.contains(n) && !BufferCode(s[n], &code)) return fail(std::string(n) + " is front, back or a code");
  return true;
}

bool CheckTexturedStep(const json& s, std::string* error) {
  auto fail = [&](const std::string& what) { return *error = what, false; };
  if (!CheckCommon(s, error)) return false;
  if (!s.contains("primitives") || !s["primitives"].is_array()) return fail("primitives is a list");
  if (s["primitives"].size() > 4096) return fail("at most 4096 primitives");
  for (const json& p : s["primitives"]) {
    std::vector<uint32_t> r;
    // Record runs only for its errors; Textured builds the words again. It has already set *error,
    // so only a non-object needs a message here.
    if (!p.is_object() || !Record(p, &r, error)) return p.is_object() ? false : fail("a primitive is an object");
  }
  return true;
}

bool MakeReadPixelsStep(const json& s, HostTexContext& c, json* js, std::string* error) {
  return ReadPixels(s, c, js, error);
}
bool MakeCopyPixelsStep(const json& s, HostTexContext& c, json* js, std::string* error) {
  return CopyPixels(s, c, js, error);
}
bool MakeTexturedStep(const json& s, HostTexContext& c, json* js, std::string* error) {
  return Textured(s, c, js, error);
}

}  // namespace simgl
