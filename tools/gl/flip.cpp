// trovasim gl: swaps, window deletion and the facts of double-buffered
// windows (gl/flip.h). What is shown comes from the chip model's
// scan-out; whether a window page-flips from the page-flip escape where the
// driver answers it, else from the rule the driver follows over the windows
// the engine reports (one visible double-buffered window and no visible
// single-buffered one) where the driver published a second display buffer.
#include "gl/flip.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/glclient.h"
#include "common/json_words.h"
#include "desktop/desktop.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"
#include "hw/irq.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "trovadif.h"

namespace simgl {

namespace {

using nlohmann::json;

constexpr ULONG kSubSwapHint = GLINT_CMD_ADD_SWAP_HINT_RECT, kSubPageFlip = GLINT_CMD_HEIDI_PAGE_FLIP;
constexpr ULONG kPageFlipQuery = GL_PAGEFLIP_QUERY;
constexpr DWORD kPfdDoubleBuffer = 0x1;

bool Num(const json& j, uint32_t* v) { return simtools::SignedNumber(j, v); }

json RectJson(const RECTL& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// a minus every rectangle of b.
std::vector<RECTL> Minus(const RECTL& a, const std::vector<RECTL>& b) {
  std::vector<RECTL> out = {a};
  for (const RECTL& c : b) {
    std::vector<RECTL> next;
    for (const RECTL& p : out) {
      if (c.left >= p.right || c.right <= p.left || c.top >= p.bottom || c.bottom <= p.top) {
        next.push_back(p);
        continue;
      }
      const LONG top = std::max(p.top, c.top), bottom = std::min(p.bottom, c.bottom);
      if (p.top < c.top) next.push_back({p.left, p.top, p.right, c.top});
      if (p.left < c.left) next.push_back({p.left, top, c.left, bottom});
      if (c.right < p.right) next.push_back({c.right, top, p.right, bottom});
      if (c.bottom < p.bottom) next.push_back({p.left, c.bottom, p.right, p.bottom});
    }
    out = std::move(next);
  }
  return out;
}

hw::GlintBoardModel* Model() { return hw::GlintModel(hw::M().Glint()); }

// Lets the next frame start pass, so that a flip asked for shows.
void PassFrame() {
  hw::GlintBoardModel* m = Model();
  hw::u64 frame = 16666667;
  if (m)
    for (hw::GlintChip* c : m->chips)
      if (!c->IsFrontEnd() && c->frame_ns) frame = c->frame_ns;
  hw::Advance(frame);
  hw::PollInterrupts();
}

bool DoubleBuffered(eng::Desktop& desk, LONG format) {
  PIXELFORMATDESCRIPTOR pfd{};
  return format > 0 && eng::DescribePixelFormat(desk, format, sizeof pfd, &pfd) > 0 &&
         (pfd.dwFlags & kPfdDoubleBuffer);
}

HWND HwndOf(const FlipEnv& env, unsigned id) {
  auto it = env.windows->find(id);
  return it == env.windows->end() ? nullptr : it->second;
}

}  // namespace

namespace {

// The "window" or "context" a swap names (step swap); false with *error.
bool SwapTarget(FlipEnv& env, const json& s, json* js, uint32_t* id, ULONG* handle, std::string* error) {
  if (s.contains("window")) return Num(s["window"], id), true;
  uint32_t ctx = 0;
  Num(s["context"], &ctx);
  unsigned w = 0;
  if (!env.context(ctx, &w, handle)) {
    (*js)["status"] = nullptr;
    *error = "no context " + std::to_string(ctx);
    return false;
  }
  *id = w;
  return true;
}

}  // namespace

bool CheckSwapStep(const json& s, std::string* what) {
  auto fail = [&](const char* why) { return *what = why, false; };
  uint32_t v = 0;
  if (!s.contains("window") && !s.contains("context")) return fail("swap needs \"window\" or \"context\"");
  if (s.contains("context") && !Num(s["context"], &v)) return fail("context is not a number");
  if (s.contains("hint")) {
    if (!s["hint"].is_array() || s["hint"].size() != 4) return fail("hint is [x, y, width, height]");
    for (const json& e : s["hint"])
      if (!Num(e, &v)) return fail("a hint value is a number");
  }
  return true;
}

bool CheckDeleteWindowStep(const json& s, std::string* what) {
  if (!s.contains("window")) return *what = "delete_window needs \"window\"", false;
  return true;
}

bool MakeDeleteWindowStep(FlipEnv& env, const json& s, json* js, std::string*) {
  uint32_t id = 0;
  Num(s["window"], &id);
  (*js)["call"] = "DestroyWindow";
  (*js)["status"] = eng::DestroyWindow(HwndOf(env, id)) ? 1 : 0;
  return true;
}

bool MakeSwapStep(FlipEnv& env, const json& s, json* js, std::string* error) {
  json& reply = (*js)["reply"];
  uint32_t id = 0;
  ULONG handle = 0;
  if (!SwapTarget(env, s, js, &id, &handle, error)) return false;
  HWND h = HwndOf(env, id);
  if (s.contains("hint")) {
    uint32_t q[4] = {};
    for (size_t i = 0; i < 4; ++i) Num(s["hint"][i], &q[i]);
    client::GlRequest r;
    r.sub = kSubSwapHint;
    r.handle = q[0];  // x lies where the context handle lies in other requests
    r.payload.resize(12);
    std::memcpy(r.payload.data(), &q[1], 12);
    r.window = h;
    reply["hint_status"] = env.gl->Command(r).status;
  }
  (*js)["call"] = "DrvSwapBuffers";
  (*js)["window"] = id;
  (*js)["status"] = eng::SwapBuffers(*env.desk, h) ? 1 : 0;
  return true;
}

void AddFlipFacts(FlipEnv& env, json* js) {
  PassFrame();
  const hw::GlintScanoutState st = hw::GlintScanoutOf(Model());
  (*js)["front"] = st.buffer;
  (*js)["double_write"] = {{"register", st.double_write}, {"on", st.double_write != 0}};

  const std::vector<eng::WindowInfo> all = eng::Windows();
  json windows = json::array();
  std::vector<unsigned> back, back_visible;
  bool single_visible = false;
  for (const auto& [wid, h] : *env.windows) {
    const eng::WindowInfo* info = nullptr;
    for (const eng::WindowInfo& w : all)
      if (w.hwnd == h && w.has_wndobj) info = &w;
    if (!info) continue;
    const bool dbl = DoubleBuffered(*env.desk, info->iPixelFormat);
    const bool visible = !info->visible.empty();
    json jw = {{"id", wid}, {"client", RectJson(info->client)}, {"double_buffered", dbl}, {"visible", json::array()}};
    for (const RECTL& r : info->visible) jw["visible"].push_back(RectJson(r));
    json neg = json::array();
    if (dbl)
      for (const RECTL& r : Minus(info->client, info->visible)) neg.push_back(RectJson(r));
    jw["negative"] = neg;
    windows.push_back(jw);
    if (dbl) {
      back.push_back(wid);
      if (visible) back_visible.push_back(wid);
    } else if (visible) {
      single_visible = true;
    }
  }
  (*js)["windows"] = windows;

  // The rule, then what the board says where it answers.
  json pf = {{"on", false}};
  unsigned flipper = 0;
  if (back.empty()) {
    pf["why"] = "no_window";
  } else if (single_visible) {
    pf["why"] = "single_visible";
  } else if (back_visible.size() > 1) {
    pf["why"] = "two_visible";
  } else {
    flipper = back_visible.empty() ? back.back() : back_visible.front();
    pf["on"] = true;
    pf["why"] = "flipping";
  }
  // Then the driver's own word where it gives one: its answer to the
  // page-flip query (1 the window flips, 2 it swaps by blit; 3 the query
  // is not served in this mode, which says nothing of flipping), and the
  // number of display buffers it published for the mode (one: it cannot
  // flip at all).
  LONG answer = 0;  // the flipping window's, else the last one's
  bool driver_flips = false;
  for (unsigned wid : back) {
    client::GlRequest r;
    r.sub = kSubPageFlip;
    r.payload.resize(4);
    std::memcpy(r.payload.data(), &kPageFlipQuery, 4);
    r.window = HwndOf(env, wid);
    const LONG a = env.gl->alive() ? env.gl->Command(r).status : 0;
    if (driver_flips) continue;
    if (a == 1) {
      driver_flips = true;
      flipper = wid;
    }
    if (a == 1 || wid == flipper || !flipper) answer = a;
  }
  const std::optional<uint32_t> buffers = simdesktop::WrittenValue(0, "ICDInterface.MaxNumberOfDisplayBuffers");
  if (driver_flips) {
    pf["on"] = true;
    pf["why"] = "flipping";
  } else if (pf["on"] && answer == 2) {
    pf["on"] = false;
    pf["why"] = "refused";
  } else if (pf["on"] && env.never_flips) {
    pf["on"] = false;
    pf["why"] = "multi_board";
  } else if (pf["on"] && buffers && *buffers < 2) {
    pf["on"] = false;
    pf["why"] = "one_display_buffer";
  }
  if (!pf["on"]) flipper = 0;
  pf["query"] = answer;
  if (pf["on"]) pf["window"] = flipper;
  (*js)["pageflip"] = pf;
}

std::string FlipText(const json& s) {
  std::string out = "      front " + s["front"].dump() + ", page flip " +
                    (s["pageflip"]["on"].get<bool>() ? "on" : "off") + " (" + s["pageflip"]["why"].get<std::string>() +
                    "), double write " + (s["double_write"]["on"].get<bool>() ? "on" : "off");
  for (const json& w : s["windows"])
    if (!w["negative"].empty()) out += ", window " + w["id"].dump() + " covered " + w["negative"].dump();
  return out + "\n";
}

const char* BufferPlace(unsigned buffer, bool known) {
  return buffer == 0 || known ? "board" : "assumed_below_screen";
}

bool WriteBufferShots(eng::Desktop& desk, const std::string& shot, const std::string& back, json* facts,
                      std::string* error) {
  SURFOBJ* primary = desk.primary();
  if (!primary || !primary->pvScan0) {
    *error = "the desktop surface has no bits to show";
    return false;
  }
  hw::GlintBoardModel* m = Model();
  const hw::GlintScanoutState st = hw::GlintScanoutOf(m);
  bool known = false;
  const hw::u64 base1 = m ? hw::GlintDisplayBufferBase(m, 1, static_cast<hw::u64>(primary->lDelta),
                                                       static_cast<hw::u32>(primary->sizlBitmap.cy), &known)
                          : 0;
  auto surface = [&](hw::u32 n) {
    SURFOBJ so = *primary;
    if (n == 1) so.pvScan0 = static_cast<uint8_t*>(primary->pvScan0) + base1;
    return so;
  };
  if (!shot.empty()) {
    if (st.buffer == 1 && !base1) {
      *error = "the display buffer shown lies beyond the board's frame-buffer memory";
      return false;
    }
    const SURFOBJ so = surface(st.buffer);
    if (!simdesktop::WriteScreenshot(&so, desk.gdiinfo(), shot, error)) return false;
    (*facts)["screenshot"] = shot;
  }
  if (!back.empty()) {
    if (!base1) {
      *error = "the board has no second display buffer";
      return false;
    }
    const SURFOBJ so = surface(st.buffer ^ 1);
    if (!simdesktop::WriteScreenshot(&so, desk.gdiinfo(), back, error)) return false;
    (*facts)["screenshot_back"] = back;
    // Where the picture was read: the board's place of the buffer, or, on a
    // board that has not shown it in this mode, right below the screen
    // (the driver's buffer may lie lower, after its own offscreen rows).
    (*facts)["screenshot_back_place"] = BufferPlace(st.buffer ^ 1, known);
  }
  return true;
}

}  // namespace simgl
