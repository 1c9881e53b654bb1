/*
 * Parses a JSON script of client steps, runs it against a simulated desktop and returns what
 * happened as JSON facts, which GlText turns into text. The whole script is checked before it is
 * accepted, so the step makers convert fields without testing them again. One table,
 * Session::Steps, gives each step kind its flags, check and maker, and both the checking and the
 * running look rows up through FindKind. A Session holds what steps share: the client process,
 * windows, contexts, textures and buffer regions. Session::Start must run before the first step,
 * because it creates the windows and takes the baselines that Teardown subtracts. The first
 * failing step ends the run, yet the facts gathered up to then are still handed back.
 */
#include "gl/depth_buffer.h"
#include "gl/flip.h"
#include "gl/gl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "boot/boot.h"
#include "client/glclient.h"
#include "common/chip_watch.h"
#include "common/json_file.h"
#include "common/json_words.h"
#include "desktop/desktop.h"
#include "engsim.h"
#include "engwnd.h"
#include "gl/mirror.h"
#include "gl/pixels.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "modes/modes.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "trovadif.h"

using nlohmann::json;

namespace simgl {
namespace {

// ---- Numbers and registers ----

bool Number(const json& v, uint32_t* out) {
  // The result is a 32-bit pattern; a caller that wants a signed value casts it back, as Rect
  // does, where 0xFFFFFFFB becomes -5.
  return simtools::SignedNumber(v, out);
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
  // above 0x7F is where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A register by the chip model's name (any case) or its tag number.
bool Register(const json& v, uint32_t* tag) {
  // A number is settled here: one above 0x7FF is refused and never tried as a name, although *tag
  // has been written by then.
  if (Number(v, tag)) return *tag <= 0x7FF;
  if (!v.is_string()) return false;
  const std::string want = Lower(v.get<std::string>());
  // A linear search in which the lowest tag bearing the name wins. Comparing lowered copies of
  // both strings is what makes the case of the script's spelling irrelevant.
  for (uint32_t t = 0; t <= 0x7FF; ++t) {
    const char* name = hw::GlintTagName(t);
    // A tag without a name comes back as null or as an empty string. Both are skipped, so an empty
    // string in a script matches no register.
    if (name && *name && Lower(name) == want) {
      *tag = t;
      return true;
    }
  }
  // Without a match *tag keeps the value it had.
  return false;
}

// Reads [left, top, right, bottom] without looking at the order of the edges. On failure the
// elements before the bad one are already written to r, so callers must drop r then.
bool Rect(const json& v, long r[4]) {
  if (!v.is_array() || v.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    uint32_t n = 0;
    if (!Number(v[i], &n)) return false;
    // The cast through int32_t restores the sign: a coordinate of -8 arrives as 0xFFFFFFF8 and
    // would otherwise become a large positive number where long has 64 bits.
    r[i] = static_cast<int32_t>(n);
  }
  return true;
}

RECTL ToRectl(const long r[4]) {
  return RECTL{static_cast<LONG>(r[0]), static_cast<LONG>(r[1]), static_cast<LONG>(r[2]), static_cast<LONG>(r[3])};
}

// Appends to *out and does not clear it, so callers pass an empty vector. An empty list is valid
// and adds nothing; after a failure the rectangles before the bad one remain in *out.
bool Rects(const json& v, std::vector<RECTL>* out) {
  if (!v.is_array()) return false;
  for (const json& e : v) {
    long r[4];
    if (!Rect(e, r)) return false;
    out->push_back(ToRectl(r));
  }
  return true;
}

std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words) {
  // Four bytes per word in the host's byte order; WordsOf is the way back for replies.
  std::vector<uint8_t> b(4 * words.size());
  // data() of an empty vector may be null, which memcpy must not be given even for a length of
  // zero.
  if (!words.empty()) std::memcpy(b.data(), words.data(), b.size());
  return b;
}

// ---- The step table: each kind's check and maker ----

constexpr uint32_t kRequired = ~0u;
// The largest buffer or client memory a step asks the tool to make.
constexpr uint32_t kMaxBytes = 1u << 20;

// A state escape's payload: its fields in order, their defaults when
// absent (kRequired: the step needs it), the output it asks for and the
// names of the reply's words.
struct StateEscape {
  ULONG sub = 0;  // 0: the kind is no state escape
  // Payload word n is the field at position n, so the order here is the order in which the driver
  // receives the words.
  std::vector<const char*> fields;
  // Runs parallel to fields and must have the same length: CheckPayload and StepState index it by
  // the field's position.
  std::vector<uint32_t> defaults;
  ULONG cj_out = 0;
  // Name n labels reply word n. The rows that have names ask for 8 bytes and name two words; a
  // further name needs four more bytes in cj_out.
  std::vector<const char*> reply;
};

// Declared ahead because the records below hold only pointers and references to these types, and a
// table row holds a pointer to a Session member.
struct Context;
struct StepKind;
class Session;

// A step being checked: its kind's row, its name, its index in the script.
struct StepCheck {
  // The members refer to CheckStep's local values and to the script, so a StepCheck must not be
  // kept beyond the check it is passed to.
  const StepKind& kind;
  const std::string& name;
  const json& s;
  size_t i;
  std::string* error;
};

// A step being made: its row and name, the context it names (rows with
// kNamesContext), its facts and their "reply".
struct StepCall {
  const StepKind& kind;
  const std::string& name;
  const json& s;
  // Null for rows without kNamesContext. A maker in such a row must not use it and looks up a
  // context by itself if it wants one.
  Context* c;
  json* js;
  // Refers to the "reply" entry inside *js. It stays valid while a maker adds other keys, since a
  // json object is by default a std::map, whose elements do not move.
  json& reply;
  std::string* error;
};

enum StepFlags : unsigned {
  kNamesContext = 1,  // the step's context is looked up before the maker runs ("no context N")
  kOwnKeys = 2,       // the keys are another grammar's (gdi: a draw call's)
};

// One row per step kind. The row without a name takes any other
// sub-command by its name (client::GlSubCommandCode).
struct StepKind {
  // Null in the last row only, which FindKind relies on when it compares names.
  const char* name;
  unsigned flags;
  bool (*check)(const StepCheck&);  // after the checks every step gets
  bool (Session::*make)(const StepCall&);
  // Empty for kinds that are no state escape; CheckPayload then finds no fields to test and looks
  // at "words" alone.
  StateEscape state;
};

// The row of a step kind; null for a kind no row takes.
const StepKind* FindKind(const std::string& k);

// ---- Checking a script ----

bool Fail(std::string* error, size_t step, const std::string& what) {
  *error = "step " + std::to_string(step) + ": " + what;
  // Returns false so that a check can set the message and give up in a single return statement.
  return false;
}
bool Fail(const StepCheck& c, const std::string& what) { return Fail(c.error, c.i, what); }

bool Need(const StepCheck& c, const char* field) {
  // The message is written only if the field is absent, so several calls joined with && report the
  // first missing field.
  return c.s.contains(field) || Fail(c, c.name + " needs \"" + field + "\"");
}

// A check of one of the step files: its *what gets the step's index.
template <bool (*F)(const json&, std::string*)>
bool Checked(const StepCheck& c) {
  // The wrapped function is a template argument, not a run-time value, so each instance is a plain
  // function that fits the table's check column.
  std::string what;
  return F(c.s, &what) || Fail(c, what);
}

// Why a [register, value] pair is refused: a register name the chip model
// does not know, or the pair's form.
std::string PairError(const char* what, const json& p) {
  // Names the register only when the pair is otherwise well formed: ["Foo", 1] with no such
  // register gives "unknown register Foo", while ["Foo"] gives the message about the form. A
  // numeric tag above 0x7FF also gets the latter.
  uint32_t t = 0;
  if (p.is_array() && p.size() == 2 && p[0].is_string() && !Register(p[0], &t))
    return "unknown register " + p[0].get<std::string>();
  return std::string(what) + " is [register, value]: " + p.dump();
}

// Accepts four forms: a bare number, a [register, value] pair, a hold or indexed group, and an
// end_block object. Only the shape is checked. Whether an indexed group can be encoded is found
// out in Submit. An empty list passes.
bool CheckWordsList(const json& words, size_t i, std::string* error) {
  if (!words.is_array()) return Fail(error, i, "words is not a list");
  for (const json& w : words) {
    uint32_t n = 0, t = 0;
    if (w.is_array()) {
      if (w.size() != 2 || !Register(w[0], &t) || !Number(w[1], &n))
        return Fail(error, i, PairError("a pair", w));
    } else if (w.is_object()) {
      // The keys are tried in the order hold, indexed, end_block, and Submit tries them in the
      // same order. Keep the two alike, or an object with two of these keys would be checked as
      // one form and written as another.
      if (w.contains("hold")) {
        if (!Register(w["hold"], &t) || !w.contains("values") || !w["values"].is_array() || w["values"].empty())
          return Fail(error, i, "a hold is {\"hold\": register, \"values\": [...]}");
        for (const json& v : w["values"])
          if (!Number(v, &n)) return Fail(error, i, "a hold value is a number: " + v.dump());
      } else if (w.contains("indexed")) {
        if (!w["indexed"].is_array() || w["indexed"].empty())
          return Fail(error, i, "an indexed group is a list of pairs");
        // Tests that each register and value can be read, which lets Submit convert them without
        // looking at the results.
        for (const json& p : w["indexed"])
          if (!p.is_array() || p.size() != 2 || !Register(p[0], &t) || !Number(p[1], &n))
            return Fail(error, i, PairError("an indexed pair", p));
      } else if (!w.contains("end_block")) {
        // Only the presence of end_block counts; its value is not read.
        return Fail(error, i, "not a word: " + w.dump());
      }
    } else if (!Number(w, &n)) {
      return Fail(error, i, "not a word: " + w.dump());
    }
  }
  return true;
}

// Every key a step of any kind takes (gl/gl.h); a key outside them is a
// misspelling that would silently change the step. A gdi step's call is
// checked by the draw script's own keys.
bool KnownStepKey(const std::string& key) {
  // A step field that is new to the script must be added here too, or CheckStep refuses each
  // script that uses it, whatever the step's own check accepts.
  static const char* const kKeys[] = {
      "step",      "window",     "index",      "cjpfd",      "context",     "id",         "layer",
      "sub_buffers", "layout",   "transport",  "first_marker", "words",     "selector",   "cjIn",
      "cjOut",     "enable",     "x0",         "y0",         "x1",          "y1",         "buffer",
      "mask",      "mode",       "reserved",   "first",      "count",       "entries",    "pairs",
      "x",         "y",          "size",       "writable",   "logical",     "client",     "visible",
      "hint",      "color",      "block_color", "depth",     "stencil",     "write_mask", "start",
      "type",      "format",     "handle",     "width",      "height",      "src_x",      "src_y",
      "op",        "target",     "name",       "value",      "level",       "dimension",  "highest",
      "border",    "texels",     "fill",       "checker",    "from",        "all_levels", "reload",
      "with",      "texture",    "kind",       "read_format", "engine",     "dest_x",     "dest_y",
      "to",        "primitives", "data_count", "subcommand", "bottom_up", "flipping",   "level_width",
      "level_height", "rasterizer_mode", "render",
  };
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

// The words of a payload ("words", from offset 20) and a state escape's
// fields: what every step without a check of its own gets.
bool CheckPayload(const StepCheck& c) {
  // Tests "words" whenever it is there, even for a kind that does not send it, and then the fields
  // of the row's state escape. Later code can thus take a present field as a number.
  const json& s = c.s;
  if (s.contains("words")) {
    if (!s["words"].is_array()) return Fail(c, "words is a list of numbers");
    for (const json& e : s["words"]) {
      uint32_t v = 0;
      if (!Number(e, &v)) return Fail(c, "a word is a number: " + e.dump());
    }
  }
  const StateEscape& st = c.kind.state;
  for (size_t f = 0; f < st.fields.size(); ++f) {
    uint32_t v = 0;
    // Need is called only once the field is known to be absent, so this return is always false and
    // carries Need's message.
    if (st.defaults[f] == kRequired && !s.contains(st.fields[f])) return Need(c, st.fields[f]);
    if (s.contains(st.fields[f]) && !Number(s[st.fields[f]], &v))
      return Fail(c, std::string(st.fields[f]) + " is not a number");
  }
  return true;
}

// Presence is all that is left to test: CheckStep has already made sure that both are numbers and
// that the window is one of the script's.
bool CheckSetFormat(const StepCheck& c) { return Need(c, "window") && Need(c, "index"); }

bool CheckCreateContext(const StepCheck& c) { return Need(c, "window"); }

bool CheckSubmit(const StepCheck& c) {
  const json& s = c.s;
  // CheckWordsList writes its own message with the step's index, so nothing is added here.
  if (!Need(c, "context") || !Need(c, "words") || !CheckWordsList(s["words"], c.i, c.error)) return false;
  // Only the spelling is tested here. Whether the context really has that transport is known after
  // its creation, and Submit compares the two.
  if (s.contains("transport") && s["transport"] != "fifo" && s["transport"] != "dma")
    return Fail(c, "transport is \"fifo\" or \"dma\"");
  return true;
}

bool CheckTagData(const StepCheck& c) {
  const json& s = c.s;
  // Fail writes over the message that Need left, so a missing list and a value of another type
  // give the same text.
  if (!Need(c, "pairs") || !s["pairs"].is_array()) return Fail(c, "pairs is a list of [register, value]");
  for (const json& p : s["pairs"]) {
    uint32_t t = 0, v = 0;
    if (!p.is_array() || p.size() != 2 || !Register(p[0], &t) || !Number(p[1], &v))
      return Fail(c, PairError("a pair", p));
  }
  return true;
}

bool CheckMoveWindow(const StepCheck& c) {
  const json& s = c.s;
  long r[4];
  if (!Need(c, "window") || !Need(c, "client") || !Rect(s["client"], r)) return Fail(c, "client is a rectangle");
  // The rectangles are parsed only to test them and then dropped; StepMoveWindow parses the list
  // again when the step runs.
  std::vector<RECTL> v;
  if (s.contains("visible") && !Rects(s["visible"], &v)) return Fail(c, "visible is a list of rectangles");
  return true;
}

bool CheckClipWindow(const StepCheck& c) {
  std::vector<RECTL> v;
  if (!Need(c, "window") || !Need(c, "visible") || !Rects(c.s["visible"], &v))
    return Fail(c, "visible is a list of rectangles");
  return true;
}

bool CheckSetLayerPalette(const StepCheck& c) {
  const json& s = c.s;
  if (!Need(c, "entries") || !s["entries"].is_array()) return Fail(c, "entries is a list");
  for (const json& e : s["entries"]) {
    uint32_t v = 0;
    if (!Number(e, &v)) return Fail(c, "an entry is a number");
  }
  return true;
}

bool CheckRaw(const StepCheck& c) {
  const json& s = c.s;
  uint32_t sub = 0;
  if (!Need(c, "subcommand")) return false;
  // A number is taken as it stands, even if no sub-command has it, so that a script can send
  // arbitrary codes. A name must translate to a code other than 0.
  if (!Number(s["subcommand"], &sub) &&
      !(s["subcommand"].is_string() && client::GlSubCommandCode(s["subcommand"].get<std::string>())))
    return Fail(c, "subcommand is a number or a sub-command's name");
  return CheckPayload(c);
}

bool CheckTexture(const StepCheck& c) {
  std::string e;
  // Two ways to fail: without a context Need has written the message and e is still empty, so
  // nothing replaces it; a refusal by CheckTextureStep fills e, and Fail then adds the step's
  // index. Both end in false.
  return (Need(c, "context") && CheckTextureStep(c.s, &e)) || (!e.empty() && Fail(c, e));
}

// The checks every step gets, then its row's.
bool CheckStep(const json& s, size_t i, const std::map<unsigned, bool>& windows, std::string* error) {
  // The order counts: the shape comes first, then the row, then the keys, numbers and limits
  // common to the steps. The row's own check runs last and can rely on all of them.
  if (!s.is_object() || !s.contains("step") || !s["step"].is_string()) return Fail(error, i, "no \"step\"");
  const std::string k = s["step"].get<std::string>();
  const StepKind* kind = FindKind(k);
  if (!kind) return Fail(error, i, "not a known step: " + k);
  // A gdi step skips the test of key names because its own check knows its keys. The number tests
  // and limits below still apply to it.
  if (!(kind->flags & kOwnKeys))
    for (auto it = s.begin(); it != s.end(); ++it)
      if (!KnownStepKey(it.key())) return Fail(error, i, k + ": unknown key \"" + it.key() + "\"");
  // Every number field is a number.
  for (auto it = s.begin(); it != s.end(); ++it) {
    // Tests only those of the keys that are present; whether a field must be there is up to the
    // row's check. Fields such as "x" or "enable" are not listed and are tested by CheckPayload
    // through the row's field names.
    static const char* const kNumbers[] = {"window", "index", "cjpfd", "context", "layout", "layer", "id",
                                           "selector", "cjIn", "cjOut", "size", "logical", "handle",
                                           "sub_buffers", "first", "count", "first_marker"};
    for (const char* n : kNumbers) {
      uint32_t v = 0;
      if (it.key() == n && !Number(*it, &v)) return Fail(error, i, std::string(n) + " is not a number");
    }
  }
  uint32_t w = 0;
  if (s.contains("writable") && !s["writable"].is_boolean()) return Fail(error, i, "writable is true or false");
  // StepDescribeFormats allocates a buffer of this many bytes, so the limit bounds what a script
  // can make the tool reserve.
  if (s.contains("cjpfd") && Number(s["cjpfd"], &w) && w > kMaxBytes)
    return Fail(error, i, "cjpfd above " + std::to_string(kMaxBytes));
  if (s.contains("cjOut") && Number(s["cjOut"], &w) && w > kMaxBytes)
    return Fail(error, i, "cjOut above " + std::to_string(kMaxBytes));
  if (s.contains("cjIn") && Number(s["cjIn"], &w) && w > kMaxBytes)
    return Fail(error, i, "cjIn above " + std::to_string(kMaxBytes));
  // The ids come from the script's window list, not from what earlier steps did, so a step may
  // still name a window that a delete_window step has destroyed.
  if (s.contains("window") && Number(s["window"], &w) && !windows.count(w))
    return Fail(error, i, "no window " + std::to_string(w));
  return kind->check(StepCheck{*kind, k, s, i, error});
}


// ---- A run ----

struct Context {
  // The script's own number for the context, by which steps name it; the driver knows only the
  // handle.
  unsigned id = 0;
  ULONG handle = 0;
  unsigned window = 0;
  ULONG transport = 0;
  // Size of the section that EnsureBuffer creates for the fifo transport.
  ULONG buffer_bytes = 0;
  // The index EnsureBuffer passes when it maps the driver's DMA memory, which it does for each
  // transport other than fifo.
  ULONG dma_index = 0;
  client::CommandBuffer buffer;  // set up by the first submit
  // The logical address from the latest successful lock, used by an unlock step that gives none.
  // Each new lock replaces it, so an earlier one must then be named by the script.
  ULONG last_lock = 0;
  // A freed context stays in the list with this mark. Find still returns it, so a script can send
  // steps with a handle the driver has deleted, while the searches for live contexts pass it over.
  bool freed = false;
};

// Gives otherwise for an absent field. A present one has been tested by the script's checks, which
// is why the result of Number is not looked at.
uint32_t Field(const json& s, const char* name, uint32_t otherwise) {
  uint32_t v = otherwise;
  if (s.contains(name)) Number(s[name], &v);
  return v;
}

// The "words" of a step (checked: numbers).
std::vector<uint32_t> WordsField(const json& s) {
  std::vector<uint32_t> words;
  if (s.contains("words"))
    for (const json& e : s["words"]) {
      uint32_t v = 0;
      Number(e, &v);
      words.push_back(v);
    }
  return words;
}

// Any value other than the two known ones becomes "none", including the 0 that a Context starts
// with.
const char* TransportName(ULONG t) {
  return t == client::kTransportDma ? "dma" : t == client::kTransportFifo ? "fifo" : "none";
}

json SubcommandFacts(ULONG sub) {
  return json{{"number", sub}, {"name", client::GlSubCommandName(sub)}};
}

json WordsOf(const std::vector<uint8_t>& out) {
  json w = json::array();
  // One to three bytes at the end that fill no word are dropped: 10 bytes give two words.
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    uint32_t v = 0;
    // Copied instead of read through a cast pointer, because the bytes need not be aligned for a
    // 32-bit access.
    std::memcpy(&v, &out[i], 4);
    w.push_back(v);
  }
  return w;
}

// The keys are the structure's member names. The accumulation bits of the single channels are left
// out; only their sum, cAccumBits, is given.
json FormatFacts(const PIXELFORMATDESCRIPTOR& p) {
  return json{{"nSize", p.nSize},
              {"nVersion", p.nVersion},
              {"dwFlags", p.dwFlags},
              {"iPixelType", p.iPixelType},
              {"cColorBits", p.cColorBits},
              {"cRedBits", p.cRedBits},
              {"cRedShift", p.cRedShift},
              {"cGreenBits", p.cGreenBits},
              {"cGreenShift", p.cGreenShift},
              {"cBlueBits", p.cBlueBits},
              {"cBlueShift", p.cBlueShift},
              {"cAlphaBits", p.cAlphaBits},
              {"cAlphaShift", p.cAlphaShift},
              {"cAccumBits", p.cAccumBits},
              {"cDepthBits", p.cDepthBits},
              {"cStencilBits", p.cStencilBits},
              {"cAuxBuffers", p.cAuxBuffers},
              {"iLayerType", p.iLayerType},
              {"bReserved", p.bReserved},
              {"dwLayerMask", p.dwLayerMask},
              {"dwVisibleMask", p.dwVisibleMask},
              {"dwDamageMask", p.dwDamageMask}};
}

// One script's client process and what it made. The order of calls is Start, then Step for each
// step, then the closing facts. Steps leave their results in the members, so a later step can name
// what an earlier one created.
class Session {
 public:
  Session(eng::Desktop& desk, const Script& script) : desk_(desk), script_(script), gl_(&desk, "opengl client") {
    // flip_ takes the addresses of members and a callback that captures this, so a Session must
    // stay where it was built and must not be copied or moved.
    flip_.desk = &desk_;
    flip_.gl = &gl_;
    flip_.windows = &windows_;
    flip_.context = [this](unsigned id, unsigned* window, ULONG* handle) {
      // Freed contexts are passed over here, unlike in Find, so a swap that names one fails with
      // "no context N".
      for (const Context& c : contexts_)
        if (c.id == id && !c.freed) return *window = c.window, *handle = c.handle, true;
      return false;
    };
  }

  bool Start(std::string* error) {
    for (const Window& w : script_.windows) {
      std::vector<RECTL> visible;
      for (const auto& r : w.visible) visible.push_back(RECTL{static_cast<LONG>(r[0]), static_cast<LONG>(r[1]),
                                                              static_cast<LONG>(r[2]), static_cast<LONG>(r[3])});
      // The window is created for the client's process, the same one whose memory and escapes the
      // steps use.
      HWND h = eng::CreateWindow(desk_, ToRectl(w.client), visible, gl_.process());
      if (!h) {
        *error = "the engine made no window " + std::to_string(w.id);
        return false;
      }
      // Entries are not removed later. Teardown compares these handles with the engine's list to
      // count the windows still there.
      windows_[w.id] = h;
    }
    // The driver keeps its list of pixel formats as long as the desktop,
    // built at the first description: asked once here so that it is not
    // counted as left behind.
    PIXELFORMATDESCRIPTOR pfd{};
    eng::DescribePixelFormat(desk_, 1, sizeof pfd, &pfd);
    // Summed by tag because many blocks may share one; Teardown sums the same way and subtracts.
    for (const eng::PoolBlock& b : eng::LivePoolBlocks()) base_pool_[b.tag] += b.bytes;
    // The baselines are read after the windows and the first format description exist. Read any
    // earlier, they would make Teardown report these as left behind by the steps.
    base_mdls_ = nt::MdlsLocked();
    base_objects_ = eng::DriverObjectCount();
    base_windows_ = eng::LiveWindowObjects();
    return true;
  }

  // Returns false only if the step could not be made; an escape that the driver refuses is
  // recorded through its status and the script goes on.
  bool Step(const json& s, json* js, std::string* error) {
    const std::string k = s["step"].get<std::string>();
    (*js)["step"] = k;
    // The watch spans the step and both callbacks. It is finished before AddFlipFacts, which lets
    // a frame pass and sends page-flip queries whose chip traffic would otherwise be counted as
    // the step's.
    simtools::ChipWatch watch(kStepWords);
    watch.Start();
    if (step_watch_ && step_watch_->before) step_watch_->before();
    const bool ok = Make(k, s, js, error);
    // Runs after a failed step as well, so each call of before is matched by one of after.
    if (step_watch_ && step_watch_->after) step_watch_->after(js);
    watch.Finish(js);
    AddFlipFacts(flip_, js);
    return ok;
  }

  // Told of each step's call itself (not of the facts gathered after it).
  void SetStepWatch(const StepWatch* w) {
    // The pointer is kept and not a copy, so the watch must outlive the steps. Null is allowed and
    // means no callbacks and no never_flips.
    step_watch_ = w;
    flip_.never_flips = w && w->never_flips;
  }

  json Contexts() {
    json out = json::array();
    for (Context& c : contexts_) {
      // An ended process leaves its contexts unmarked, so alive() has to be asked as well as
      // freed.
      if (c.freed || !gl_.alive()) continue;
      // The driver still answers for it.
      if (gl_.QueryConfig(Hwnd(c.window), c.handle).status <= 0) continue;
      out.push_back({{"id", c.id}, {"handle", c.handle}, {"window", c.window}, {"transport", TransportName(c.transport)}});
    }
    return out;
  }

  // Measures and releases nothing. It compares the current totals with the baselines from Start,
  // so it has to be called while the session still exists.
  json Teardown() {
    std::map<uint32_t, int64_t> now;
    for (const eng::PoolBlock& b : eng::LivePoolBlocks()) now[b.tag] += b.bytes;
    json by_tag = json::object();
    int64_t total = 0;
    for (const auto& [tag, bytes] : now) {
      // A tag that had 4096 bytes at Start and has 6144 now counts 2048; a tag without a baseline
      // counts in full.
      const int64_t more = bytes - (base_pool_.count(tag) ? base_pool_[tag] : 0);
      // Tags that shrank or stayed equal are skipped, so memory given back under one tag does not
      // hide growth under another.
      if (more <= 0) continue;
      // The first character is in the lowest byte: 0x74736554 gives "Test". The fifth element ends
      // the string.
      char name[5] = {static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16),
                      static_cast<char>(tag >> 24), 0};
      // Bytes that cannot be printed become dots so that the key is readable text. A zero byte is
      // kept and ends the name early.
      for (char& c : name)
        if (c && !std::isprint(static_cast<unsigned char>(c))) c = '.';
      by_tag[name] = more;
      total += more;
    }
    size_t windows = 0;
    // Only windows this session created are counted, found by handle in the engine's list; a
    // window from elsewhere on the desktop does not count.
    for (const eng::WindowInfo& w : eng::Windows())
      for (const auto& [id, h] : windows_)
        if (w.hwnd == h) ++windows;
    return json{{"pool_bytes", total},
                {"pool_by_tag", by_tag},
                {"mappings", gl_.MappingCount()},
                {"locked_pages", static_cast<int64_t>(nt::MdlsLocked()) - base_mdls_},
                {"driver_objects", static_cast<int64_t>(eng::DriverObjectCount()) - base_objects_},
                {"windows", windows}};
  }

 private:
  const StepWatch* step_watch_ = nullptr;
  // Tests with count first because operator[] would insert an entry for an unknown id, which
  // Teardown and the flip facts would then walk over.
  HWND Hwnd(unsigned id) { return windows_.count(id) ? windows_[id] : nullptr; }

  // Finds freed contexts too, and the first one made if two share an id. The pointer goes into
  // contexts_, so it holds only until a context is added; a step uses it and lets it go.
  Context* Find(const json& s, json* js, std::string* error) {
    // A step without "context" means context 0, the id that the first context gets if the script
    // gives it none.
    const uint32_t id = Field(s, "context", 0);
    for (Context& c : contexts_)
      if (c.id == id) return &c;
    (*js)["status"] = nullptr;
    *error = "no context " + std::to_string(id);
    return nullptr;
  }
  // The DC an escape naming the context goes on.
  std::optional<HWND> DcOf(const json& s, const Context* c) {
    // A window named by the step wins over the context's own, so a script can send a context's
    // handle on another window's DC. With neither there is no value, and the request carries no
    // window.
    if (s.contains("window")) return Hwnd(Field(s, "window", 0));
    if (c) return Hwnd(c->window);
    return std::nullopt;
  }

  void Reply(const client::GlReply& g, ULONG sub, json* js) {
    (*js)["call"] = "OPENGL_CMD";
    (*js)["subcommand"] = SubcommandFacts(sub);
    (*js)["status"] = g.status;
    // Written only if nonzero, so the key's absence means that no error was recorded.
    if (g.last_error) (*js)["last_error"] = g.last_error;
  }

  bool Escape(ULONG sub, const Context* c, const json& s, const std::vector<uint32_t>& payload, ULONG cj_out,
              client::GlReply* out, json* js) {
    // Builds one request from the parts: handle 0 stands for no context, the payload goes as
    // bytes, and DcOf picks the window. Reply then records the outcome in the step's facts.
    client::GlRequest r;
    r.sub = sub;
    r.handle = c ? c->handle : 0;
    r.payload = WordBytes(payload);
    r.cj_out = cj_out;
    r.window = DcOf(s, c);
    *out = gl_.Command(r);
    Reply(*out, sub, js);
    // True whatever the driver answered: a refusal is a result for the script to see, not a
    // failure of the step.
    return true;
  }

  // The step's row makes it, with its context looked up first where the
  // row names one; every step's facts get a "reply".
  bool Make(const std::string& k, const json& s, json* js, std::string* error);

  // ---- The makers of the step table (Steps) ----

  bool StepGetInfo(const StepCall& k) {
    const json& s = k.s;
    json& reply = k.reply;
    json* js = k.js;
    const client::GlReply g =
        gl_.GetInfo(Field(s, "selector", 0), Field(s, "cjIn", 4), Field(s, "cjOut", client::kGlGetInfoReplyBytes));
    (*js)["call"] = "OPENGL_GETINFO";
    (*js)["status"] = g.status;
    // Both version words must be present before they are read, and the name starts right after
    // them at byte 8.
    if (g.status > 0 && g.out.size() >= 8) {
      reply["ulVersion"] = g.Word(0);
      reply["ulDriverVersion"] = g.Word(1);
      std::string name;
      // The name is made of 16-bit units, low byte first: 0x54 0x00 is "T". It ends at a zero unit
      // or at the last whole unit of the reply.
      for (size_t i = 8; i + 1 < g.out.size(); i += 2) {
        const unsigned ch = g.out[i] | g.out[i + 1] << 8;
        if (!ch) break;
        // Units outside ASCII become a question mark, which keeps the JSON string valid UTF-8.
        name += ch < 0x80 ? static_cast<char>(ch) : '?';
      }
      reply["awcName"] = name;
    }
    return true;
  }

  bool StepDescribeFormats(const StepCall& k) {
    const json& s = k.s;
    json& reply = k.reply;
    json* js = k.js;
    (*js)["call"] = "DrvDescribePixelFormat";
    const uint32_t cj = Field(s, "cjpfd", sizeof(PIXELFORMATDESCRIPTOR));
    // The caller's buffer of cjpfd bytes (the script bounds it).
    std::vector<uint8_t> buffer(std::max<size_t>(cj, sizeof(PIXELFORMATDESCRIPTOR)));
    // Describes one format into the shared buffer. The buffer has at least the size of a full
    // descriptor, so the copy into p stays within it even for a cjpfd of 0 or 4.
    auto one = [&](LONG i, json* f) {
      // Cleared for each call, or bytes of the previous format could show up as those of the next.
      std::fill(buffer.begin(), buffer.end(), 0);
      const LONG n =
          eng::DescribePixelFormat(desk_, i, cj, cj ? reinterpret_cast<PIXELFORMATDESCRIPTOR*>(buffer.data()) : nullptr);
      PIXELFORMATDESCRIPTOR p{};
      std::memcpy(&p, buffer.data(), sizeof p);
      // Facts are given only if the caller asked for the whole structure; with a smaller cjpfd the
      // status alone is reported.
      if (n > 0 && cj >= sizeof p) *f = FormatFacts(p);
      return n;
    };
    if (s.contains("index")) {
      (*js)["status"] = one(static_cast<LONG>(Field(s, "index", 1)), &reply);
      return true;
    }
    // With no buffer and size 0 the call only returns the highest format index, which serves as
    // the count.
    const LONG n = eng::DescribePixelFormat(desk_, 1, 0, nullptr);
    (*js)["status"] = n;
    json all = json::array();
    // Format indices start at 1. At most 256 formats are listed, while "count" still reports the
    // driver's number.
    for (LONG i = 1; i <= n && i <= 256; ++i) {
      // Starts as an object because the call below may leave it untouched, and the index is then
      // its only entry.
      json f = json::object();
      one(i, &f);
      f["index"] = i;
      all.push_back(f);
    }
    reply["count"] = n;
    reply["formats"] = all;
    return true;
  }

  bool StepSetFormat(const StepCall& k) {
    json* js = k.js;
    (*js)["call"] = "DrvSetPixelFormat";
    const unsigned w = Field(k.s, "window", 0);
    (*js)["status"] = eng::SetPixelFormat(desk_, Hwnd(w), static_cast<LONG>(Field(k.s, "index", 0)));
    // Read after the format is set, and only if the window has a window object; otherwise the
    // reply stays empty.
    if (WNDOBJ* pwo = eng::WindowObject(Hwnd(w))) k.reply["iUniq"] = pwo->coClient.iUniq;
    return true;
  }

  bool StepCreateContext(const StepCall& k) {
    const json& s = k.s;
    json* js = k.js;
    const unsigned w = Field(s, "window", 0);
    ULONG sub = GLINT_CMD_CREATE_CONTEXT;
    std::optional<ULONG> sub_buffers;
    // The script's keys choose the sub-command: none gives the plain create, "layer" the extended
    // one. "sub_buffers" is tested last and so wins if both are given, though the layer is still
    // passed on.
    if (s.contains("layer")) sub = GLINT_CMD_CREATE_CONTEXT_EX;
    if (s.contains("sub_buffers")) {
      sub = GLINT_CMD_CREATE_CONTEXT_DMA;
      sub_buffers = Field(s, "sub_buffers", 0);
    }
    const client::CreateContextReply c =
        gl_.CreateContext(Hwnd(w), sub, Field(s, "bottom_up", 0), sub_buffers, Field(s, "layer", 0));
    (*js)["call"] = "OPENGL_CMD";
    (*js)["subcommand"] = SubcommandFacts(sub);
    (*js)["status"] = c.status;
    // A context is recorded only if the driver made it. After a refusal the script continues, and
    // a step that names the id fails with "no context N" unless another context has it.
    if (c.status > 0) {
      k.reply = json{{"ulHandle", c.handle},       {"ulDBMode", c.double_buffer},
                     {"ulTransport", c.transport}, {"transport", TransportName(c.transport)},
                     {"cjBuffer", c.buffer_bytes}, {"ulBufferIndex", c.dma_index},
                     {"ulSubBuffersOrAddress", c.dma_word}};
      Context ctx;
      // Without an "id" the context gets its position in the list: the third one made becomes 2.
      // Freed contexts stay in the list and count here.
      ctx.id = Field(s, "id", static_cast<uint32_t>(contexts_.size()));
      ctx.handle = c.handle;
      ctx.window = w;
      ctx.transport = c.transport;
      ctx.buffer_bytes = c.buffer_bytes;
      ctx.dma_index = c.dma_index;
      contexts_.push_back(ctx);
      (*js)["context"] = ctx.id;
    }
    return true;
  }

  bool StepExitProcess(const StepCall& k) {
    (*k.js)["call"] = "process end";
    // The contexts are not marked freed by this. Code that needs a living driver connection asks
    // gl_.alive() as well.
    gl_.Exit();
    (*k.js)["status"] = 1;
    return true;
  }

  // A window change's status and the window object's client as the driver sees it.
  void WindowChanged(HWND h, bool done, const StepCall& k) {
    (*k.js)["status"] = done ? 1 : 0;
    // A window need not have a window object, and then only the status is reported. The values are
    // read after the change, so they show the new state.
    if (WNDOBJ* pwo = eng::WindowObject(h)) {
      k.reply["iUniq"] = pwo->coClient.iUniq;
      k.reply["rclClient"] = {pwo->rclClient.left, pwo->rclClient.top, pwo->rclClient.right, pwo->rclClient.bottom};
    }
  }

  // move_window and resize_window.
  bool StepMoveWindow(const StepCall& k) {
    const HWND h = Hwnd(Field(k.s, "window", 0));
    std::vector<RECTL> visible;
    if (k.s.contains("visible")) Rects(k.s["visible"], &visible);
    long r[4];
    Rect(k.s["client"], r);
    (*k.js)["call"] = "MoveWindow";
    // A null pointer says that the step gave no visible list, which differs from a given but empty
    // list. The engine must be able to tell the two apart, so do not pass the empty vector in both
    // cases.
    WindowChanged(h, eng::MoveWindow(h, ToRectl(r), k.s.contains("visible") ? &visible : nullptr), k);
    return true;
  }

  bool StepClipWindow(const StepCall& k) {
    const HWND h = Hwnd(Field(k.s, "window", 0));
    std::vector<RECTL> visible;
    Rects(k.s["visible"], &visible);
    (*k.js)["call"] = "ClipWindow";
    WindowChanged(h, eng::ClipWindow(h, visible), k);
    return true;
  }

  bool StepRaw(const StepCall& k) {
    const json& s = k.s;
    json* js = k.js;
    uint32_t sub = 0;
    // The same order as in CheckRaw: a number first, then the name, which the check has already
    // found to have a code.
    if (!Number(s["subcommand"], &sub)) sub = client::GlSubCommandCode(s["subcommand"].get<std::string>());
    Context* c = nullptr;
    // The context is optional here, but one that is named must exist; Find has set the message if
    // it does not.
    if (s.contains("context") && !(c = Find(s, js, k.error))) return false;
    client::GlRequest r;
    r.sub = sub;
    // An explicit handle goes before the context's, so a script can send a made-up handle on a
    // real context's window. With neither it is 0.
    r.handle = s.contains("handle") ? Field(s, "handle", 0) : c ? c->handle : 0;
    r.payload = WordBytes(WordsField(s));
    // Set only if the script gives it, which lets the stated input length differ from the
    // payload's real one.
    if (s.contains("cjIn")) r.cj_in = Field(s, "cjIn", 0);
    r.cj_out = Field(s, "cjOut", 0);
    r.window = DcOf(s, c);
    const client::GlReply g = gl_.Command(r);
    Reply(g, sub, js);
    if (g.status > 0 && !g.out.empty()) k.reply["words"] = WordsOf(g.out);
    return true;
  }

  bool StepGdi(const StepCall& k) {
    GdiContext g{&desk_, &gl_, windows_, script_.mode};
    return MakeGdiStep(k.s, g, k.js, k.error);
  }

  bool StepDepthBuffer(const StepCall& k) {
    const json& s = k.s;
    // The window's context: the one named, else the first made for it.
    Context* c = nullptr;
    // A named context must match by id; otherwise the first live one created for the window is
    // taken.
    for (Context& x : contexts_)
      if (!x.freed && (s.contains("context") ? x.id == Field(s, "context", 0) : x.window == Field(s, "window", 0))) {
        c = &x;
        break;
      }
    if (!c) {
      (*k.js)["status"] = nullptr;
      *k.error = "no context of window " + std::to_string(Field(s, "window", 0));
      return false;
    }
    MirrorContext m = MirrorOf(c);
    SURFOBJ* primary = desk_.primary();
    // Without a primary surface the pitch and height are passed as 0.
    return MakeDepthBufferStep(s, m, primary ? primary->lDelta : 0, primary ? primary->sizlBitmap.cy : 0, k.js,
                               k.error);
  }

  // The steps of gl/flip.h, gl/mirror.h and gl/pixels.h with what they need of the session.
  template <bool (*F)(FlipEnv&, const json&, json*, std::string*)>
  bool Flip(const StepCall& k) {
    // An adapter: it turns a free step function into a Session member of the signature the table
    // needs, so a new function of this form needs only a row.
    return F(flip_, k.s, k.js, k.error);
  }
  template <bool (*F)(const json&, MirrorContext&, json*, std::string*)>
  bool Mirror(const StepCall& k) {
    MirrorContext m = MirrorOf(k.c);
    return F(k.s, m, k.js, k.error);
  }
  template <bool (*F)(const json&, HostTexContext&, json*, std::string*)>
  bool HostTex(const StepCall& k) {
    // Gives the maker a callback in place of a ready buffer, so that the context's buffer is
    // mapped only if the step writes to it. The pointers reach into the context and hold for this
    // step only.
    HostTexContext h{&gl_, Hwnd(k.c->window), k.c->handle, &k.c->buffer,
                     [this, c = k.c](json* j, std::string* e) { return EnsureBuffer(c, j, e); }};
    return F(k.s, h, k.js, k.error);
  }
  MirrorContext MirrorOf(Context* c) {
    // Shares regions_ with the other mirror steps, which is how a region made by one step can be
    // found by the next.
    return MirrorContext{&gl_, Hwnd(c->window), c->handle, &c->buffer,
                         [this, c](json* j, std::string* e) { return EnsureBuffer(c, j, e); }, &regions_};
  }

  bool StepTexture(const StepCall& k) {
    (*k.js)["call"] = "OPENGL_CMD";
    const bool ok = TextureStep(k.s, TexCallOf(k.c, k.s), &textures_, k.js, k.error);
    // Refreshed after each texture step, failed ones included, so that the placement can still be
    // reported when no live context is left to ask.
    TexturesFacts(&texture_facts_);
    return ok;
  }

  bool StepMakeCurrent(const StepCall& k) {
    client::GlReply g;
    // Asks for four bytes, the one word that is read below.
    Escape(GLINT_CMD_SET_CONTEXT, k.c, k.s, {}, 4, &g, k.js);
    if (g.status > 0) k.reply["ulDBMode"] = g.Word(0);
    return true;
  }

  bool StepQueryConfig(const StepCall& k) {
    client::GlReply g;
    Escape(GLINT_CMD_QUERY_CONFIG, k.c, k.s, {}, client::kQueryConfigReplyBytes, &g, k.js);
    if (g.status > 0) k.reply = QueryConfigFacts(g.out);
    return true;
  }

  bool StepFreeContext(const StepCall& k) {
    client::GlReply g;
    Escape(GLINT_CMD_DELETE_CONTEXT, k.c, k.s, {}, 0, &g, k.js);
    // Marked only if the driver agreed, so a refused delete leaves the context counted as live.
    if (g.status > 0) k.c->freed = true;
    return true;
  }

  bool StepSubmit(const StepCall& k) { return Submit(k.c, k.s, k.js, k.error); }

  bool StepTagData(const StepCall& k) {
    std::vector<uint32_t> p;
    for (const json& pair : k.s["pairs"]) {
      uint32_t t = 0, v = 0;
      Register(pair[0], &t);
      Number(pair[1], &v);
      // The pairs are flattened to register, value, register, value, so two pairs make a payload
      // of four words.
      p.push_back(t);
      p.push_back(v);
    }
    client::GlReply g;
    Escape(GLINT_CMD_TAG_DATA, k.c, k.s, p, 0, &g, k.js);
    return true;
  }

  // set_layer_palette (entries) and get_layer_palette (count).
  bool LayerPalette(const StepCall& k, bool set) {
    const json& s = k.s;
    const uint32_t first = Field(s, "first", 0);
    // A given "count" wins over the number of entries, so the payload can state a count that
    // differs from the list behind it.
    const uint32_t count = Field(s, "count", set ? static_cast<uint32_t>(s["entries"].size()) : 0);
    std::vector<uint32_t> p = {first, count};
    if (set)
      for (const json& e : s["entries"]) p.push_back(Field(json{{"e", e}}, "e", 0));
    // Four bytes per entry, at most 1024: a count of 16 asks for 64 bytes and one of 300 for 1024.
    // The product is formed in 64 bits because a count of 0x40000000 would wrap to 0 in 32.
    const uint64_t out = set ? 0 : std::min<uint64_t>(4ull * count, 1024);
    client::GlReply g;
    Escape(set ? GLINT_CMD_SET_LAYER_PALETTE : GLINT_CMD_GET_LAYER_PALETTE, k.c, s, p,
           static_cast<ULONG>(s.contains("cjOut") ? Field(s, "cjOut", 0) : out), &g, k.js);
    if (!set && g.status > 0) k.reply["entries"] = WordsOf(g.out);
    return true;
  }
  bool StepSetLayerPalette(const StepCall& k) { return LayerPalette(k, true); }
  bool StepGetLayerPalette(const StepCall& k) { return LayerPalette(k, false); }

  bool StepLock(const StepCall& k) {
    const json& s = k.s;
    Context* c = k.c;
    const uint32_t size = Field(s, "size", 4096);
    // Memory is writable unless the script says false; Alloc takes the opposite sense, hence the
    // negation there.
    const bool writable = !s.contains("writable") || s["writable"].get<bool>();
    // At most kMaxBytes of client memory; the lock asks for the size as given.
    void* mem = gl_.Alloc(std::clamp<uint32_t>(size, 1, kMaxBytes), !writable);
    // DcOf has a value whenever there is a context, and the row's kNamesContext flag sees to that,
    // so it can be dereferenced directly.
    const client::GlReply g = gl_.LockMemory(*DcOf(s, c), c->handle, mem, size);
    Reply(g, GLINT_CMD_GAMMA_LOCK_MEMORY, k.js);
    if (g.status > 0) {
      k.reply["logical"] = g.Word(0);
      k.reply["size"] = g.Word(1);
      // Remembered so that an unlock step can leave out "logical".
      c->last_lock = g.Word(0);
    }
    return true;
  }

  bool StepUnlock(const StepCall& k) {
    const client::GlReply g =
        gl_.UnlockMemory(*DcOf(k.s, k.c), k.c->handle, Field(k.s, "logical", k.c->last_lock));
    Reply(g, GLINT_CMD_GAMMA_UNLOCK_MEMORY, k.js);
    return true;
  }

  bool StepState(const StepCall& k) {
    const StateEscape& st = k.kind.state;
    std::vector<uint32_t> p;
    // One word per field in the row's order, the default where the script gives none: get_pixel
    // with x 3 and y 4 sends 0, 3, 4. kRequired is never sent as a default, since the check
    // refuses a step that lacks such a field.
    for (size_t f = 0; f < st.fields.size(); ++f) p.push_back(Field(k.s, st.fields[f], st.defaults[f]));
    client::GlReply g;
    Escape(st.sub, k.c, k.s, p, st.cj_out, &g, k.js);
    if (g.status > 0)
      for (size_t i = 0; i < st.reply.size(); ++i) k.reply[st.reply[i]] = g.Word(i);
    // A pixel comes back as the status (-1: refused).
    if (st.sub == GLINT_CMD_GET_PIXEL && g.status != -1) k.reply["pixel"] = static_cast<ULONG>(g.status);
    return true;
  }

  // Any other sub-command by name: words and cjOut as given.
  bool StepSubCommand(const StepCall& k) {
    client::GlReply g;
    // FindKind yields this row only for names that have a code, so the lookup cannot come back
    // empty here.
    Escape(client::GlSubCommandCode(k.name), k.c, k.s, WordsField(k.s), Field(k.s, "cjOut", 0), &g, k.js);
    if (g.status > 0 && !g.out.empty()) k.reply["words"] = WordsOf(g.out);
    return true;
  }

  // The context's command buffer: set up once, at its first use.
  bool EnsureBuffer(Context* c, json* js, std::string* error) {
    // A null words pointer marks a buffer that is not set up. Later steps on the context find it
    // set and reuse the mapping.
    if (!c->buffer.words) {
      if (c->transport == client::kTransportFifo) {
        c->buffer = gl_.CreateSection(c->buffer_bytes);
        const client::GlReply m = gl_.MapMemory(Hwnd(c->window), c->handle, c->buffer.section);
        (*js)["buffer"] = {{"subcommand", SubcommandFacts(GLINT_CMD_MAP_MEMORY)}, {"status", m.status}};
        // Dropping the section makes the test below report the failure and leaves the context as
        // if it had never tried, so a later step could set it up anew.
        if (m.status <= 0) c->buffer = client::CommandBuffer{};
      } else {
        LONG st = 0;
        // Here the driver owns the memory and is asked for it by index, where the fifo branch
        // creates a section and hands that to the driver.
        c->buffer = gl_.MapDmaMemory(Hwnd(c->window), c->handle, c->dma_index, &st);
        (*js)["buffer"] = {{"subcommand", SubcommandFacts(GLINT_CMD_MAP_DMA_MEMORY)}, {"status", st}};
      }
      if (!c->buffer.words) {
        (*js)["status"] = nullptr;
        *error = "context " + std::to_string(c->id) + " got no command buffer";
        return false;
      }
    }
    return true;
  }

  bool Submit(Context* c, const json& s, json* js, std::string* error) {
    // Without a "transport" the context's own is taken, so the comparison fails only if the script
    // expected the other one.
    const std::string want = s.value("transport", std::string(TransportName(c->transport)));
    if (want != TransportName(c->transport)) {
      (*js)["status"] = nullptr;
      *error = "context " + std::to_string(c->id) + " has the " + TransportName(c->transport) + " transport, not " +
               want;
      return false;
    }
    json& reply = (*js)["reply"];
    if (!EnsureBuffer(c, js, error)) return false;
    // Collects the commands in script order and sends nothing. The image is built, stored in the
    // context's buffer and announced to the driver only after the whole list has been accepted.
    client::IcdWriter w;
    for (const json& e : s["words"]) {
      uint32_t t = 0, v = 0;
      if (e.is_array()) {
        Register(e[0], &t);
        Number(e[1], &v);
        w.Pair(t, v);
      } else if (e.is_object() && e.contains("hold")) {
        Register(e["hold"], &t);
        std::vector<uint32_t> vals;
        // Each value is wrapped in a one-key object so that Field can do the conversion.
        for (const json& x : e["values"]) vals.push_back(Field(json{{"x", x}}, "x", 0));
        w.Hold(t, vals);
      } else if (e.is_object() && e.contains("indexed")) {
        std::vector<std::pair<uint32_t, uint32_t>> tv;
        for (const json& p : e["indexed"]) {
          Register(p[0], &t);
          Number(p[1], &v);
          tv.emplace_back(t, v);
        }
        // The rule about groups is tested by the writer, so a script that passes its checks can
        // still fail here, before anything has been sent.
        if (!w.Indexed(tv)) {
          (*js)["status"] = nullptr;
          *error = "an indexed group is up to 16 registers of one group of 16, in increasing order";
          return false;
        }
      } else if (e.is_object()) {
        // CheckWordsList lets through no other objects, so what is left is an end_block.
        w.EndBlock();
      } else {
        Number(e, &v);
        w.Raw(v);
      }
    }
    const uint32_t layout = Field(s, "layout", 0);
    const std::vector<uint32_t> image = w.Build(layout, Field(s, "first_marker", client::IcdWriter::kMarkerOnce));
    // Must come before SendData, which carries no words itself and refers the driver to the mapped
    // buffer. If the image does not fit, nothing is sent.
    if (!c->buffer.Store(image)) {
      (*js)["status"] = nullptr;
      *error = "the words do not fit the context's buffer of " + std::to_string(4 * c->buffer.size_words) + " bytes";
      return false;
    }
    const client::GlReply g = gl_.SendData(Hwnd(c->window), c->handle);
    Reply(g, GLINT_CMD_SEND_DATA, js);
    // These facts describe what was written and are given even if the driver refused it.
    reply["transport"] = TransportName(c->transport);
    reply["layout"] = layout;
    reply["data_words"] = w.data_words();
    reply["blocks"] = w.blocks().size();
    return true;
  }

  // The texture steps' way to the driver: escapes with the context's
  // handle on its window's DC, client memory, other contexts' handles.
  TexCall TexCallOf(const Context* c, const json& s) {
    TexCall t;
    const std::optional<HWND> dc = c ? DcOf(s, c) : std::nullopt;
    const ULONG handle = c ? c->handle : 0;
    // The window and handle are captured by value, so the callback does not depend on the Context
    // staying at its address; this must stay valid.
    t.command = [this, dc, handle](uint32_t sub, const std::vector<uint32_t>& payload, std::optional<uint32_t> cj_in,
                                   uint32_t cj_out, std::vector<uint8_t>* out) -> long {
      client::GlRequest r;
      r.sub = sub;
      r.handle = handle;
      r.payload = WordBytes(payload);
      // Left unset unless given, so a texture step can state an input length of its own.
      if (cj_in) r.cj_in = *cj_in;
      r.cj_out = cj_out;
      r.window = dc;
      const client::GlReply g = gl_.Command(r);
      if (out) *out = g.out;
      return g.status;
    };
    t.client_memory = [this](const std::vector<uint8_t>& bytes) -> uint32_t {
      // The four extra bytes keep the request above zero even for empty data.
      void* p = nt::UserAlloc(gl_.process(), static_cast<uint32_t>(bytes.size() + 4));
      if (!p) return 0;
      std::memcpy(p, bytes.data(), bytes.size());
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    };
    t.context_handle = [this](uint32_t id, uint32_t* h) {
      // Live contexts only, so a texture step that refers to a freed one is told that there is
      // none.
      for (const Context& x : contexts_)
        if (x.id == id && !x.freed) return *h = x.handle, true;
      return false;
    };
    return t;
  }

 public:
  // The step kinds (the table below the class).
  static const std::vector<StepKind>& Steps();

  // The textures' placement, through the first live context; once none is
  // left, as the last texture step left it.
  void TexturesFacts(json* f) {
    // A script without textures gets no texture keys at all, and GlText prints that part only if
    // they are there.
    if (textures_.ids.empty()) return;
    // The remembered facts go in first and act as the fallback; if a live context answers below,
    // TextureFacts writes the current ones.
    for (const char* k : {"textures", "texture_memory"})
      if (texture_facts_.contains(k)) (*f)[k] = texture_facts_[k];
    if (!gl_.alive()) return;
    for (Context& c : contexts_) {
      if (c.freed) continue;
      const client::QueryConfigReply q = gl_.QueryConfig(Hwnd(c.window), c.handle);
      // Words 21 and 22 are read below, so a reply needs at least 23. A context that is refused or
      // answers shorter is passed over for the next.
      if (q.status <= 0 || q.words.size() < 23) continue;
      TextureFacts(TexCallOf(&c, json::object()), textures_, q.words[21], q.words[22], f);
      return;
    }
  }

 private:
  // Held by reference like the script, so both must outlive the session.
  eng::Desktop& desk_;
  const Script& script_;
  client::GlClient gl_;
  std::map<unsigned, HWND> windows_;
  std::map<uint32_t, ULONG> regions_;  // buffer-region handles by the script's ids
  // In order of creation, and nothing is ever removed: default ids count on that.
  std::vector<Context> contexts_;
  TextureTable textures_;
  json texture_facts_ = json::object();
  std::map<uint32_t, int64_t> base_pool_;
  int64_t base_mdls_ = 0, base_objects_ = 0, base_windows_ = 0;
  FlipEnv flip_;
};

// The step kinds: the script's grammar (gl/gl.h) as one table, from which
// both the check of a script and the making of its steps come.
const std::vector<StepKind>& Session::Steps() {
  using S = Session;
  // Built once and never changed, so the row pointers FindKind returns stay valid. Named rows may
  // stand in any order, but the nameless one has to be last, because FindKind takes it from the
  // back.
  static const std::vector<StepKind> k = {
      // Steps that name no context, or find their own.
      {"getinfo", 0, CheckPayload, &S::StepGetInfo, {}},
      {"describe_formats", 0, CheckPayload, &S::StepDescribeFormats, {}},
      {"set_format", 0, CheckSetFormat, &S::StepSetFormat, {}},
      {"create_context", 0, CheckCreateContext, &S::StepCreateContext, {}},
      {"exit_process", 0, CheckPayload, &S::StepExitProcess, {}},
      {"move_window", 0, CheckMoveWindow, &S::StepMoveWindow, {}},
      {"resize_window", 0, CheckMoveWindow, &S::StepMoveWindow, {}},
      {"clip_window", 0, CheckClipWindow, &S::StepClipWindow, {}},
      {"raw", 0, CheckRaw, &S::StepRaw, {}},
      {"gdi", kOwnKeys, Checked<CheckGdiStep>, &S::StepGdi, {}},
      {"depth_buffer", 0, Checked<CheckDepthBufferStep>, &S::StepDepthBuffer, {}},
      {"swap", 0, Checked<CheckSwapStep>, &S::Flip<MakeSwapStep>, {}},
      {"delete_window", 0, Checked<CheckDeleteWindowStep>, &S::Flip<MakeDeleteWindowStep>, {}},
      // Steps on a context.
      {"texture", kNamesContext, CheckTexture, &S::StepTexture, {}},
      {"make_current", kNamesContext, CheckPayload, &S::StepMakeCurrent, {}},
      {"query_config", kNamesContext, CheckPayload, &S::StepQueryConfig, {}},
      {"free_context", kNamesContext, CheckPayload, &S::StepFreeContext, {}},
      {"submit", kNamesContext, CheckSubmit, &S::StepSubmit, {}},
      {"clear", kNamesContext, Checked<CheckClearStep>, &S::Mirror<MakeClearStep>, {}},
      {"region_new", kNamesContext, Checked<CheckRegionNewStep>, &S::Mirror<MakeRegionNewStep>, {}},
      {"region_save", kNamesContext, Checked<CheckRegionStep>, &S::Mirror<MakeRegionSaveStep>, {}},
      {"region_restore", kNamesContext, Checked<CheckRegionStep>, &S::Mirror<MakeRegionRestoreStep>, {}},
      {"region_delete", kNamesContext, Checked<CheckRegionStep>, &S::Mirror<MakeRegionDeleteStep>, {}},
      {"read_pixels", kNamesContext, Checked<CheckReadPixelsStep>, &S::HostTex<MakeReadPixelsStep>, {}},
      {"copy_pixels", kNamesContext, Checked<CheckCopyPixelsStep>, &S::HostTex<MakeCopyPixelsStep>, {}},
      {"textured", kNamesContext, Checked<CheckTexturedStep>, &S::HostTex<MakeTexturedStep>, {}},
      {"tag_data", kNamesContext, CheckTagData, &S::StepTagData, {}},
      {"set_layer_palette", kNamesContext, CheckSetLayerPalette, &S::StepSetLayerPalette, {}},
      {"get_layer_palette", kNamesContext, CheckPayload, &S::StepGetLayerPalette, {}},
      {"lock", kNamesContext, CheckPayload, &S::StepLock, {}},
      {"unlock", kNamesContext, CheckPayload, &S::StepUnlock, {}},
      // The state escapes: sub-command, payload fields, their defaults, output bytes, reply words.
      {"control_scissor", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_CONTROL_SCISSOR, {"enable"}, {kRequired}, 0, {}}},
      {"define_scissor", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_DEFINE_SCISSOR, {"x0", "y0", "x1", "y1"}, {kRequired, kRequired, kRequired, kRequired}, 0, {}}},
      {"control_fbuffer", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_CONTROL_FBUFFER, {"buffer"}, {kRequired}, 8, {"marker", "write_mask"}}},
      {"user_writemask", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_USER_WRITEMASK, {"mask"}, {kRequired}, 8, {"marker", "mask"}}},
      {"alpha_blend_mode", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_ALPHA_BLEND_MODE, {"mode"}, {kRequired}, 0, {}}},
      {"get_pixel", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_GET_PIXEL, {"buffer", "x", "y"}, {0, kRequired, kRequired}, 0, {}}},
      {"realize_layer_palette", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_REALIZE_LAYER_PALETTE, {"layer"}, {0}, 0, {}}},
      {"sync", kNamesContext, CheckPayload, &S::StepState, {GLINT_CMD_SYNC, {}, {}, 0, {}}},
      {"nop", kNamesContext, CheckPayload, &S::StepState, {GLINT_CMD_NOP, {}, {}, 0, {}}},
      {"set_context_gid", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_SET_CONTEXT_GID, {}, {}, 8, {"ulDBMode", "gid"}}},
      {"clock", kNamesContext, CheckPayload, &S::StepState,
       {GLINT_CMD_GAMMA_SET_CLOCK_SPEED, {"mode", "reserved"}, {kRequired, 0}, 0, {}}},
      // Last: any other sub-command by its name (words and cjOut as given).
      {nullptr, kNamesContext, CheckPayload, &S::StepSubCommand, {}},
  };
  return k;
}

const StepKind* FindKind(const std::string& k) {
  const std::vector<StepKind>& rows = Session::Steps();
  // A named row wins over a sub-command of the same name; only a name found in no row is tried as
  // a sub-command.
  for (const StepKind& r : rows)
    if (r.name && k == r.name) return &r;
  // Null if the name has no code either, which CheckStep reports as an unknown step.
  return client::GlSubCommandCode(k) ? &rows.back() : nullptr;
}

bool Session::Make(const std::string& k, const json& s, json* js, std::string* error) {
  const StepKind& kind = *FindKind(k);  // the script is checked
  // Created before the context lookup, so a step that fails there still has an empty "reply" in
  // its facts.
  json& reply = (*js)["reply"] = json::object();
  Context* c = nullptr;
  if ((kind.flags & kNamesContext) && !(c = Find(s, js, error))) return false;
  return (this->*kind.make)(StepCall{kind, k, s, c, js, reply, error});
}

}  // namespace

// Fills *script as it goes, so after a failure it may hold a mode and some windows and must not be
// run. An absent "windows" is allowed; "mode" and "steps" are required.
bool ParseScript(const json& j, Script* script, std::string* error) {
  if (!j.is_object()) {
    *error = "a script is a JSON object";
    return false;
  }
  if (!j.contains("mode") || !j["mode"].is_string()) {
    *error = "the script has no \"mode\"";
    return false;
  }
  script->mode = j["mode"].get<std::string>();
  // The windows are read before the steps are checked, as CheckStep refuses a window id that is
  // not in this map.
  std::map<unsigned, bool> ids;
  if (j.contains("windows")) {
    if (!j["windows"].is_array()) {
      *error = "windows is a list";
      return false;
    }
    for (const json& w : j["windows"]) {
      Window win;
      uint32_t id = 0;
      if (!w.is_object() || !w.contains("id") || !Number(w["id"], &id) || !w.contains("client") ||
          !Rect(w["client"], win.client)) {
        *error = "a window is {\"id\", \"client\": [left, top, right, bottom]}: " + w.dump();
        return false;
      }
      if (ids.count(id)) {
        *error = "window " + std::to_string(id) + " twice";
        return false;
      }
      win.id = id;
      std::vector<RECTL> v;
      if (w.contains("visible") && !Rects(w["visible"], &v)) {
        *error = "window " + std::to_string(id) + ": visible is a list of rectangles";
        return false;
      }
      for (const RECTL& r : v) win.visible.push_back({r.left, r.top, r.right, r.bottom});
      ids[id] = true;
      script->windows.push_back(win);
    }
  }
  if (!j.contains("steps") || !j["steps"].is_array()) {
    *error = "the script has no \"steps\" list";
    return false;
  }
  // All steps are checked before any is run, so a misspelling in the last one stops the script
  // before it touches the desktop.
  for (size_t i = 0; i < j["steps"].size(); ++i)
    if (!CheckStep(j["steps"][i], i, ids, error)) return false;
  script->steps = j["steps"];
  return true;
}

bool ReadScriptFile(const std::string& path, Script* script, std::string* error) {
  json j;
  if (!simjson::ReadFile(path, &j, error)) return false;
  if (!ParseScript(j, script, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

namespace {

// One path for the whole program, kept in a function so that it is constructed at first use. Empty
// means that no picture of the other buffer is wanted.
std::string& ScreenshotBack() {
  static std::string path;
  return path;
}

}  // namespace

// Has to be called before the run that should write the picture, and stays in force for later runs
// until it is set again.
void SetScreenshotBack(const std::string& path) { ScreenshotBack() = path; }
const std::string& ScreenshotBackPath() { return ScreenshotBack(); }

bool RunOnDesktop(eng::Desktop& desk, const Script& script, json* facts, std::string* error, const StepWatch* watch) {
  json& f = *facts;
  Session session(desk, script);
  session.SetStepWatch(watch);
  bool ok = session.Start(error);
  json steps = json::array();
  for (size_t i = 0; ok && i < script.steps.size(); ++i) {
    json js;
    ok = session.Step(script.steps[i], &js, error);
    // Added before the result is looked at, so the facts of the failing step are part of the
    // output.
    steps.push_back(js);
    if (!ok) {
      *error = "step " + std::to_string(i) + " (" + js["step"].get<std::string>() + "): " + *error;
      // The index of the failing step; the key is missing if the steps all passed or the windows
      // could not be made.
      f["failed"] = i;
    }
  }
  f["steps"] = steps;
  // The contexts and textures are asked for through the living client, and the teardown count
  // comes last while the session still holds its resources. It shows what the script left, before
  // the session itself is destroyed.
  f["contexts"] = session.Contexts();
  session.TexturesFacts(&f);
  f["teardown"] = session.Teardown();
  return ok;
}

namespace {

bool RunParsed(const std::string& machine_path, const Script& script, const std::string& screenshot_path,
               json* facts, std::string* error) {
  simmodes::ModeName m;
  simdesktop::BoardDriver board;
  // If the board cannot be opened, *facts is left untouched. After this point each path closes the
  // driver and hands the facts over, with the error set if something failed.
  if (!simdesktop::OpenBoardDriver(machine_path, script.mode, &m, &board, error)) return false;
  const json& boot = board.boot;
  eng::Driver* driver = board.driver;
  HANDLE h = board.device;
  bool ok = true;
  json f = {{"machine", boot["machine"]}, {"mode", script.mode}};
  {
    // The enclosing block is needed: the desktop must be destroyed before CloseBoardDriver takes
    // away the driver and device it was built on.
    eng::Desktop desk(driver, h);
    if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + script.mode;
      ok = false;
    } else {
      ok = RunOnDesktop(desk, script, &f, error);
      // The pictures are read from the desktop's surface, so they are taken inside the block, and
      // only if the steps all passed.
      if (ok && (!screenshot_path.empty() || !ScreenshotBackPath().empty()))
        ok = WriteBufferShots(desk, screenshot_path, ScreenshotBackPath(), &f, error);
    }
  }
  simdesktop::CloseBoardDriver(&board);
  *facts = f;
  return ok;
}

}  // namespace

bool Run(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
         json* facts, std::string* error) {
  Script script;
  if (!ReadScriptFile(script_path, &script, error)) return false;
  return RunParsed(machine_path, script, screenshot_path, facts, error);
}

bool RunScript(const std::string& machine_path, const json& j, const std::string& screenshot_path, json* facts,
               std::string* error) {
  Script script;
  if (!ParseScript(j, &script, error)) return false;
  return RunParsed(machine_path, script, screenshot_path, facts, error);
}

std::string GlText(const json& f) {
  std::string out;
  char line[512];
  auto add = [&](const char* fmt, auto... args) {
    // snprintf cuts a line at 511 characters and never writes past the array; longer text is added
    // to out directly.
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  add("machine %s, desktop %s\n", f.value("machine", std::string()).c_str(), f.value("mode", std::string()).c_str());
  if (f.contains("steps")) {
    size_t i = 0;
    for (const json& s : f["steps"]) {
      std::string call = s.value("call", std::string());
      if (s.contains("subcommand"))
        call += " " + std::to_string(s["subcommand"]["number"].get<unsigned>()) + " " +
                s["subcommand"]["name"].get<std::string>();
      // A dash stands for a missing status, while a step that failed before its call shows the
      // null stored for it.
      std::string status = s.contains("status") ? s["status"].dump() : "-";
      // An escape's failure by its name (a pixel read gives the pixel as its status).
      if (s.contains("subcommand") && s["status"].is_number_integer() && s["status"].get<long long>() <= 0 &&
          (s["subcommand"]["number"] != GLINT_CMD_GET_PIXEL || s["status"] == GLS_FAILED)) {
        // The name is empty for a status the client does not know, and then the number stands
        // alone.
        const char* name = client::GlStatusName(static_cast<LONG>(s["status"].get<long long>()));
        if (*name) status += std::string(" (") + name + ")";
      }
      add("%3zu %-16s %-44s status %s\n", i++, s["step"].get<std::string>().c_str(), call.c_str(), status.c_str());
      if (s.contains("reply") && !s["reply"].empty()) {
        std::string r;
        for (auto it = s["reply"].begin(); it != s["reply"].end(); ++it) {
          // The list of formats would fill the line, so only its length is shown; the JSON facts
          // hold the details.
          if (it.key() == "formats") {
            r += " formats: " + std::to_string(it->size());
            continue;
          }
          r += " " + it.key() + "=" + it->dump();
        }
        // Cut at 400 characters so that the indent, the label and the dots still fit the 512-byte
        // line: 12 + 400 + 4 and a newline make 417.
        if (r.size() > 400) r = r.substr(0, 400) + " ...";
        add("      reply:%s\n", r.c_str());
      }
      if (s.contains("front")) out += FlipText(s);
      if (s.contains("depth_buffer")) out += DepthBufferText(s);
      if (s.contains("chip_words") && !s["chip_words"].empty()) {
        std::string w;
        size_t n = 0;
        for (const json& e : s["chip_words"]) {
          // Stops after kTextWords entries, and the dots at the end of the line tell that more
          // were recorded. The number in brackets is the step's own count, not the number printed.
          if (n++ == kTextWords) break;
          char b[96];
          const std::string name = e["name"].get<std::string>();
          // A register without a name is shown by its tag in hexadecimal.
          if (name.empty())
            std::snprintf(b, sizeof b, " 0x%03X=0x%X", e["tag"].get<unsigned>(), e["value"].get<unsigned>());
          else
            std::snprintf(b, sizeof b, " %s=0x%X", name.c_str(), e["value"].get<unsigned>());
          w += b;
        }
        add("      chip (%llu words):%s%s\n", static_cast<unsigned long long>(s["chip_word_count"].get<uint64_t>()),
            w.c_str(), s["chip_words"].size() > kTextWords ? " ..." : "");
      }
    }
  }
  if (f.contains("contexts")) {
    add("contexts alive: %zu\n", f["contexts"].size());
    for (const json& c : f["contexts"])
      add("  context %u: handle 0x%X, window %u, %s transport\n", c["id"].get<unsigned>(), c["handle"].get<unsigned>(),
          c["window"].get<unsigned>(), c["transport"].get<std::string>().c_str());
  }
  if (f.contains("textures")) {
    add("textures: %zu\n", f["textures"].size());
    for (const json& t : f["textures"])
      for (const json& l : t["levels"])
        add("  texture %u (handle 0x%X) level %u: %s offset 0x%X, %u words, %s\n", t["id"].get<unsigned>(),
            t["handle"].get<unsigned>(), l["level"].get<unsigned>(), l["heap"].get<std::string>().c_str(),
            l["offset"].get<unsigned>(), l["size"].get<unsigned>(), l["resident"].get<bool>() ? "resident" : "evicted");
    // Read without a test, so whatever adds "textures" to the facts must add "texture_memory" as
    // well.
    const json& m = f["texture_memory"];
    add("texture memory: %u heap and %u transient words, %zu blocks used, %llu words free\n",
        m["heap_words"].get<unsigned>(), m["transient_words"].get<unsigned>(), m["used"].size(),
        static_cast<unsigned long long>(m["free_words"].get<uint64_t>()));
  }
  if (f.contains("teardown")) {
    const json& t = f["teardown"];
    // Apart from the table by tag these are differences or counts, so a script that cleaned up
    // after itself shows zeros.
    add("teardown: pool %lld bytes %s, %zu mappings, %lld locked pages, %lld driver objects, %zu windows left\n",
        t["pool_bytes"].get<long long>(), t["pool_by_tag"].dump().c_str(), t["mappings"].get<size_t>(),
        t["locked_pages"].get<long long>(), t["driver_objects"].get<long long>(), t["windows"].get<size_t>());
  }
  if (f.contains("screenshot")) add("screenshot: %s\n", f["screenshot"].get<std::string>().c_str());
  if (f.contains("screenshot_back"))
    add("screenshot of the other buffer: %s%s\n", f["screenshot_back"].get<std::string>().c_str(),
        f.value("screenshot_back_place", std::string()) == "assumed_below_screen"
            ? " (read right below the screen: the board has not shown that buffer in this mode)"
            : "");
  return out;
}

}  // namespace simgl
