// trovasim gl: fast clears, buffer regions and GDI calls made while OpenGL
// windows are on screen (see gl/mirror.h and the script lines in
// gl/gl.h).
#include "gl/mirror.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/json_words.h"
#include "draw/draw.h"
#include "engdraw.h"
#include "engsim.h"
#include "engwnd.h"
#include "gl/flip.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"
#include "hw/machine.h"
#include "trovadif.h"

using nlohmann::json;

namespace simgl {
namespace {

// Checks and plays the script steps for clears, buffer regions and GDI calls. Each kind has a
// check that rejects malformed JSON and a maker that must run only on a step that passed it, since
// the makers read fields without testing them again. Clear and region makers build a payload of
// words and send it as an escape through the context's client, sharing a table from script id to
// driver handle that region_new fills and region_delete empties. The GDI maker sends no escape: it
// draws the call with the engine on copies of the display buffers, then with the driver on the
// screen, and counts the pixels that differ.
constexpr ULONG kFastClear = GLINT_CMD_FAST_CLEAR, kLBClear = GLINT_CMD_LB_CLEAR,
                kRegionNew = GLINT_CMD_NEW_BUFFER_REGION, kRegionDelete = GLINT_CMD_DELETE_BUFFER_REGION,
                kRegionRead = GLINT_CMD_READ_BUFFER_REGION, kRegionDraw = GLINT_CMD_DRAW_BUFFER_REGION;

bool Num(const json& v, uint32_t* out) { return simtools::SignedNumber(v, out); }

// An absent field gives the default. The result of Num is dropped here, so a present field that is
// not a number has to be caught by CheckNumbers beforehand.
uint32_t Field(const json& s, const char* name, uint32_t otherwise) {
  uint32_t v = otherwise;
  if (s.contains(name)) Num(s[name], &v);
  return v;
}

// The words go out in the machine's own byte order. The empty case skips memcpy because the data
// pointer of an empty vector may be null.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(4 * words.size());
  if (!words.empty()) std::memcpy(b.data(), words.data(), b.size());
  return b;
}

// The region type of a step: a name or the number.
bool RegionType(const json& v, uint32_t* type) {
  // A string that matches no name falls through to the number reader, so "0x2" works as a type
  // while an unknown word makes the function fail.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    static const std::pair<const char*, uint32_t> kNames[] = {
        {"front", GL_REGION_FRONT},
        {"back", GL_REGION_BACK},
        {"depth", GL_REGION_DEPTH},
        {"stencil", GL_REGION_STENCIL}};
    for (const auto& [name, code] : kNames)
      if (s == name) {
        *type = code;
        return true;
      }
  }
  return Num(v, type);
}

json Sub(ULONG sub, const char* name) { return json{{"number", sub}, {"name", name}}; }

// The whole reply is left in *g, which must not be null, for callers that need more than the
// status, such as region_new reading the handle from it.
LONG Send(MirrorContext& c, ULONG sub, const std::vector<uint32_t>& payload, ULONG cj_out, client::GlReply* g) {
  client::GlRequest r;
  r.sub = sub;
  r.handle = c.handle;
  r.payload = Bytes(payload);
  r.cj_out = cj_out;
  r.window = c.window;
  *g = c.gl->Command(r);
  return g->status;
}

// The region handle a step names: "handle" as given (forged ones too), or
// the handle of the script's region "id".
bool RegionHandle(const json& s, MirrorContext& c, ULONG* handle, std::string* error) {
  // A literal handle wins over an id and skips the table, so the driver sees exactly the value the
  // script gave.
  if (s.contains("handle")) {
    *handle = Field(s, "handle", 0);
    return true;
  }
  const uint32_t id = Field(s, "id", 0);
  auto it = c.regions->find(id);
  if (it == c.regions->end()) {
    *error = "no region " + std::to_string(id);
    return false;
  }
  *handle = it->second;
  return true;
}

// ---- gdi ----

// Bytes of a display buffer of the desktop's size, and the frame buffer it
// lies in (the board's memory model).
struct BufferView {
  // pitch is the distance between lines in the frame buffer and row the bytes of visible pixels in
  // one. Read packs the lines without the gap: 1024x768 at 32 bits gives 768 rows of 4096 bytes,
  // whatever the pitch.
  const uint8_t* bits = nullptr;  // the frame buffer as the desktop maps it
  uint64_t base = 0;
  size_t pitch = 0, row = 0;
  LONG h = 0;
  std::vector<uint8_t> Read() const {
    std::vector<uint8_t> v(row * static_cast<size_t>(h));
    for (LONG y = 0; y < h; ++y) std::memcpy(&v[static_cast<size_t>(y) * row], bits + base + y * pitch, row);
    return v;
  }
};

// An engine bitmap owned for the life of the object. so stays null when either the creation or the
// lock fails, so callers test it before Load or Differing, which use it unchecked.
struct Dib {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  Dib(SIZEL size, ULONG format) {
    h = EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    if (h) so = EngLockSurface(reinterpret_cast<HSURF>(h));
  }
  ~Dib() {
    // The lock is given back before the surface is deleted; either step is skipped if the
    // constructor did not get that far.
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(reinterpret_cast<HSURF>(h));
  }
  // Source rows are packed, but the bitmap's scan lines are padded to four bytes, so each line is
  // placed by lDelta. Five pixels at 24 bits take 15 bytes of a 16-byte line.
  void Load(const std::vector<uint8_t>& bytes, size_t row) {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      std::memcpy(static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta, &bytes[y * row], row);
  }
  // Counts pixels, not bytes, and only the bits in mask matter. At 32 bits 0xFF102030 and
  // 0x00102030 count as equal under 0x00FFFFFF. Both sides must have the same size and format.
  uint64_t Differing(const std::vector<uint8_t>& bytes, size_t row, size_t px, uint32_t mask) const {
    uint64_t n = 0;
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
      const uint8_t* a = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
      const uint8_t* b = &bytes[y * row];
      for (size_t x = 0; x + px <= row; x += px) {
        uint32_t va = 0, vb = 0;
        std::memcpy(&va, a + x, px);
        std::memcpy(&vb, b + x, px);
        if ((va ^ vb) & mask) ++n;
      }
    }
    return n;
  }
};

size_t PixelBytes(ULONG format) {
  switch (format) {
    case BMF_16BPP: return 2;
    case BMF_24BPP: return 3;
    case BMF_32BPP: return 4;
    default: return 1;
  }
}

// The screen less the rectangles.
std::vector<RECTL> Outside(const RECTL& all, const std::vector<RECTL>& holes) {
  // Each hole is cut out of the pieces left by the holes before it, so overlapping holes need no
  // special care and the pieces never overlap. Cutting (20, 30, 60, 70) from (0, 0, 100, 100)
  // leaves (0, 0, 100, 30), (0, 30, 20, 70), (60, 30, 100, 70) and (0, 70, 100, 100).
  std::vector<RECTL> pieces{all};
  for (const RECTL& h : holes) {
    std::vector<RECTL> next;
    for (const RECTL& p : pieces) {
      const RECTL i{std::max(p.left, h.left), std::max(p.top, h.top), std::min(p.right, h.right),
                    std::min(p.bottom, h.bottom)};
      // A hole that misses the piece, or is itself empty, leaves it whole.
      if (i.left >= i.right || i.top >= i.bottom) {
        next.push_back(p);
        continue;
      }
      auto put = [&](RECTL r) {
        if (r.left < r.right && r.top < r.bottom) next.push_back(r);
      };
      // The bands above and below take the piece's full width, those at the sides only the height
      // of the cut; otherwise the corners would be covered twice. put drops bands with no area.
      put(RECTL{p.left, p.top, p.right, i.top});
      put(RECTL{p.left, i.top, i.left, i.bottom});
      put(RECTL{i.right, i.top, p.right, i.bottom});
      put(RECTL{p.left, i.bottom, p.right, p.bottom});
    }
    pieces = std::move(next);
  }
  // When the holes cover everything the result is one empty rectangle, so the caller never gets an
  // empty list.
  if (pieces.empty()) pieces.push_back(RECTL{0, 0, 0, 0});
  return pieces;
}

}  // namespace

namespace {

// False with *error = what.
bool Refuse(std::string* error, std::string what) {
  *error = std::move(what);
  // The constant false lets a check end in "condition || Refuse(...)", which sets the message only
  // when the condition fails.
  return false;
}

// The number fields every step of this file takes.
bool CheckNumbers(const json& s, std::string* error) {
  uint32_t v = 0;
  for (const char* f : {"color", "block_color", "depth", "stencil", "write_mask", "x", "y", "width", "height", "src_x",
                        "src_y", "id", "handle", "format", "start"})
    if (s.contains(f) && !Num(s[f], &v)) return Refuse(error, std::string(f) + " is not a number");
  return true;
}

// The numbers and the context a context's step names.
bool CheckContextStep(const json& s, std::string* error) {
  if (!CheckNumbers(s, error)) return false;
  return s.contains("context") || Refuse(error, s["step"].get<std::string>() + " needs \"context\"");
}

// The rectangle a region step names.
struct RegionRect {
  uint32_t x, y, w, h;
};
RegionRect RectOf(const json& s) {
  return RegionRect{Field(s, "x", 0), Field(s, "y", 0), Field(s, "width", 0), Field(s, "height", 0)};
}

}  // namespace

// No clear value is required: a step with none of them sends no clear and reports status 1 with an
// empty list.
bool CheckClearStep(const json& s, std::string* error) { return CheckContextStep(s, error); }

bool CheckRegionNewStep(const json& s, std::string* error) {
  uint32_t v = 0;
  if (!CheckContextStep(s, error)) return false;
  return (s.contains("type") && RegionType(s["type"], &v)) ||
         Refuse(error, "region_new needs \"type\": front, back, depth, stencil or a number");
}

bool CheckRegionStep(const json& s, std::string* error) {
  if (!CheckContextStep(s, error)) return false;
  return s.contains("id") || s.contains("handle") ||
         Refuse(error, s["step"].get<std::string>() + " needs \"id\" or \"handle\"");
}

// No context is needed, as the call is made on the desktop itself. Its drawing fields are checked
// later, by the draw parser in MakeGdiStep.
bool CheckGdiStep(const json& s, std::string* error) {
  return CheckNumbers(s, error) && (s.contains("call") || Refuse(error, "gdi needs \"call\""));
}

bool MakeClearStep(const json& s, MirrorContext& c, json* js, std::string* error) {
  json& reply = (*js)["reply"];
  client::GlReply g;
  (*js)["call"] = "OPENGL_CMD";
  // This has to come first, as the header is stored in c.buffer below and both clears depend on
  // it.
  if (!c.ensure_buffer(js, error)) return false;
  // The header names where the clear's words go.
  client::IcdWriter w;
  std::vector<uint32_t> image = w.Build(0);
  // Word 5 of the header is the start index; a script may replace it to see how the driver takes
  // another value.
  if (s.contains("start") && image.size() > 5) image[5] = Field(s, "start", 0);
  if (!c.buffer->Store(image)) {
    *error = "the command buffer cannot hold the header";
    return false;
  }
  const uint32_t color = Field(s, "color", 0);
  const uint32_t mask = Field(s, "write_mask", 0xFFFFFFFFu);
  json subs = json::array();
  LONG status = 1;
  if (s.contains("color") || s.contains("block_color")) {
    // Without "color" the colour is 0, and without "block_color" the block colour follows the
    // colour.
    const LONG st =
        Send(c, kFastClear, {mask, 0, color, Field(s, "block_color", color), 0}, 0, &g);
    subs.push_back({{"subcommand", Sub(kFastClear, "FAST_CLEAR")}, {"status", st}});
    status = st;
  }
  if (s.contains("depth") || s.contains("stencil")) {
    // The local-buffer word: the depth value, the stencil bit above a
    // 15-bit depth.
    uint32_t value = Field(s, "depth", 0) & 0xFFFFu;
    // Depth 0x5A3C with stencil 1 becomes 0xDA3C, and 0xDA3CDA3C once doubled below. Without
    // "stencil" the depth keeps all 16 bits; with "stencil" alone the depth written is 0.
    if (s.contains("stencil")) value = (value & 0x7FFFu) | ((Field(s, "stencil", 0) & 1u) << 15);
    value |= value << 16;
    const LONG st = Send(c, kLBClear, {value, mask, 0, 0, 0, 0, 0}, 0, &g);
    subs.push_back({{"subcommand", Sub(kLBClear, "LB_CLEAR")}, {"status", st}});
    // The step's status is that of the first clear that did not return 1: results 1 then 0 give 0,
    // and 0 then 1 also give 0. The second clear is sent even if the first failed.
    if (status == 1) status = st;
  }
  reply["clears"] = subs;
  (*js)["status"] = status;
  return true;
}

bool MakeRegionNewStep(const json& s, MirrorContext& c, json* js, std::string*) {
  json& reply = (*js)["reply"];
  client::GlReply g;
  (*js)["call"] = "OPENGL_CMD";
  uint32_t type = 0;
  // The result is not tested: CheckRegionNewStep has already required a type that reads.
  RegionType(s["type"], &type);
  const LONG st = Send(c, kRegionNew, {type, Field(s, "format", 0)}, 4, &g);
  (*js)["subcommand"] = Sub(kRegionNew, "NEW_BUFFER_REGION");
  (*js)["status"] = st;
  if (st > 0) {
    // The size is taken before the new entry goes in, so the first unnamed region gets 0. A
    // refused creation adds nothing to the table.
    const uint32_t id = s.contains("id") ? Field(s, "id", 0) : static_cast<uint32_t>(c.regions->size());
    (*c.regions)[id] = g.Word(0);
    reply["id"] = id;
    reply["handle"] = g.Word(0);
  }
  return true;
}

namespace {

// A region step on the handle it names: sub-command sub with the payload
// the step makes of the handle.
template <typename Payload>
bool RegionCall(const json& s, MirrorContext& c, ULONG sub, const char* name, Payload payload, client::GlReply* g,
                json* js, std::string* error) {
  (*js)["call"] = "OPENGL_CMD";
  // The handle is resolved before the payload is made, so an unknown id fails the step with
  // nothing sent. A refusal by the driver is different: it is recorded as the status and the step
  // still counts as made.
  ULONG handle = 0;
  if (!RegionHandle(s, c, &handle, error)) return false;
  (*js)["subcommand"] = Sub(sub, name);
  (*js)["status"] = Send(c, sub, payload(handle), 0, g);
  return true;
}

}  // namespace

bool MakeRegionSaveStep(const json& s, MirrorContext& c, json* js, std::string* error) {
  const RegionRect r = RectOf(s);
  client::GlReply g;
  return RegionCall(
      s, c, kRegionRead, "READ_BUFFER_REGION",
      [&](ULONG handle) { return std::vector<uint32_t>{handle, r.x, r.y, r.w, r.h}; }, &g, js, error);
}

bool MakeRegionRestoreStep(const json& s, MirrorContext& c, json* js, std::string* error) {
  const RegionRect r = RectOf(s);
  client::GlReply g;
  return RegionCall(
      s, c, kRegionDraw, "DRAW_BUFFER_REGION",
      [&](ULONG handle) {
        // The rectangle is followed by the source position, 0, 0 when the step gives none.
        return std::vector<uint32_t>{handle, r.x, r.y, r.w, r.h, Field(s, "src_x", 0), Field(s, "src_y", 0)};
      },
      &g, js, error);
}

bool MakeRegionDeleteStep(const json& s, MirrorContext& c, json* js, std::string* error) {
  client::GlReply g;
  if (!RegionCall(
          s, c, kRegionDelete, "DELETE_BUFFER_REGION", [](ULONG handle) { return std::vector<uint32_t>{handle}; }, &g,
          js, error))
    return false;
  // The id is forgotten only once the driver has accepted the deletion, so after a refusal later
  // steps can still name the region.
  if (g.status > 0 && s.contains("id")) c.regions->erase(Field(s, "id", 0));
  return true;
}

bool MakeGdiStep(const json& s, GdiContext& c, json* js, std::string* error) {
  SURFOBJ* screen = c.desk->primary();
  if (!screen || !screen->pvScan0) {
    *error = "the desktop surface has no bits to compare with the engine's drawing (the multi-board desktop's "
             "has none): play the script without --driver mtrovad, or make the drawing calls with "
             "draw --driver mtrovad, which compares the boards' pictures";
    return false;
  }
  // The step without its own two keys becomes a one-call draw script, so the inline call obeys the
  // same rules as one in a draw script.
  json call = s;
  call.erase("step");
  call.erase("flipping");
  simdraw::Script script;
  if (!simdraw::ParseScript(json{{"mode", c.mode}, {"calls", json::array({call})}}, &script, error)) return false;
  const simdraw::Call& dc = script.calls.at(0);
  const simdraw::ScreenPaletteScope palette(*c.desk);
  const SIZEL size = screen->sizlBitmap;
  const size_t px = PixelBytes(screen->iBitmapFormat);
  const size_t row = px * static_cast<size_t>(size.cx);
  // At 32 bits the top byte is left out of the comparison; the other depths compare every bit of
  // the pixel.
  const uint32_t mask = px == 4 ? 0x00FFFFFFu : px == 2 ? 0xFFFFu : px == 1 ? 0xFFu : 0xFFFFFFu;
  // The buffer shown and the other one, where the board keeps them (as
  // the desktop maps the frame buffer); without a second buffer only the
  // screen is compared.
  hw::GlintBoardModel* model = hw::M().Glint() ? hw::GlintModel(hw::M().Glint()) : nullptr;
  bool known = false;
  const uint64_t base1 = model ? hw::GlintDisplayBufferBase(model, 1, static_cast<uint64_t>(screen->lDelta),
                                                            static_cast<uint32_t>(size.cy), &known)
                               : 0;
  // Buffer 0 lies at offset 0 and buffer 1 at base1, where 0 means there is no second buffer.
  // Which of them is on screen decides below which view is the front.
  const bool shown1 = model && base1 && hw::GlintScanoutOf(model).buffer == 1;
  BufferView fv, bv;
  for (BufferView* v : {&fv, &bv}) {
    v->bits = static_cast<const uint8_t*>(screen->pvScan0);
    v->pitch = static_cast<size_t>(screen->lDelta);
    v->row = row;
    v->h = size.cy;
  }
  fv.base = shown1 ? base1 : 0;
  bv.base = shown1 ? 0 : base1;
  const bool back = base1 && s.contains("flipping");
  auto screen_bytes = [&] { return fv.Read(); };
  Dib front_ref(size, screen->iBitmapFormat), back_ref(size, screen->iBitmapFormat);
  if (!front_ref.so || !back_ref.so) {
    *error = "the engine could not make its copies of the buffers";
    return false;
  }
  // Both references must be filled before the driver draws, since they stand for the state the
  // call starts from.
  const std::vector<uint8_t> front_before = screen_bytes();
  front_ref.Load(front_before, row);
  if (back) back_ref.Load(bv.Read(), row);
  // The engine's drawing: the front buffer gets the whole call, the back
  // buffer the call outside the flipping window's client area. A copy on
  // the screen takes its source from the buffer shown as it was before
  // the call, in the hidden buffer too: the driver mirrors a copy so, as
  // the hidden buffer's own picture under the window is not the screen's.
  std::string why;
  // The engine goes first, so a call it refuses ends the step before the desktop is touched.
  if (!simdraw::RunOnEngine(dc, front_ref.so, nullptr, &why)) {
    *error = "the engine refused the call: " + why;
    return false;
  }
  std::unique_ptr<eng::Clip> back_clip;
  if (back) {
    std::vector<RECTL> holes;
    const uint32_t id = Field(s, "flipping", 0);
    // Looking the id up with count keeps the index below from adding an entry. With no such
    // window, or no window object, there is no hole and the back reference gets the call over the
    // whole screen.
    if (c.windows.count(id)) {
      if (WNDOBJ* pwo = eng::WindowObject(c.windows[id])) holes.push_back(pwo->rclClient);
    }
    back_clip = std::make_unique<eng::Clip>(Outside(RECTL{0, 0, size.cx, size.cy}, holes));
    if (dc.call == "copy") {
      // A fresh copy made from front_before is needed because front_ref already holds the result
      // of the call; using it as the source would copy pixels twice.
      Dib shown(size, screen->iBitmapFormat);
      if (!shown.so) {
        *error = "the engine could not make its copy of the buffer shown";
        return false;
      }
      shown.Load(front_before, row);
      eng::DrawCalls::Engine().Copy(back_ref.so, back_clip->get(), dc.rect, dc.from, dc.rop, shown.so);
    } else {
      simdraw::RunOnEngine(dc, back_ref.so, back_clip->get(), &why);
    }
  }
  // Only this call changes the real frame buffer. If the driver declines it, the status is 0 and
  // the comparison still runs.
  const bool drawn = simdraw::RunCall(dc, screen, nullptr, eng::DrawCalls::OfDriver(c.desk->driver()), &why);
  (*js)["call"] = dc.call;
  (*js)["status"] = drawn ? 1 : 0;
  // The views read the frame buffer anew on each call, so this sees what the driver has just
  // drawn, not the bytes saved earlier.
  const uint64_t front = front_ref.Differing(screen_bytes(), row, px, mask);
  (*js)["differing_front"] = front;
  uint64_t total = front;
  if (back) {
    const uint64_t b = back_ref.Differing(bv.Read(), row, px, mask);
    (*js)["differing_back"] = b;
    (*js)["back_place"] = BufferPlace(shown1 ? 0 : 1, known);
    total += b;
  }
  (*js)["differing_pixels"] = total;
  return true;
}

}  // namespace simgl
