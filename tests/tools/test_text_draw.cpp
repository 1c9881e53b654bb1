// Text through the driver's DrvTextOut against the engine's own EngTextOut,
// pixel for pixel: script tables over the GLINT text functions (the
// register form on family-6 processors, the stream form on a family-5
// one), depths, clips, odd origins, spaces and long strings; then strings
// the scripts cannot make (glyphs of any size, batched enumerations, other
// mixes, extra rectangles) through the driver's entry point directly, with
// the words the chip took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "draw/draw.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"

namespace {

using nlohmann::json;

// The boards: "mx" the default board (GLINT MX behind a Gamma, whose
// register writes go as pairs through the FIFO window), "tx" a 500TX behind
// a Delta (register writes stored directly). Their processors are of family
// 6, so the register form draws; "_p5" gives the board a family-5
// processor, so the stream form draws. (The 300SX form is tested on the
// 300SX board's chip model in the GLINT driver tests.)
std::string Machine(const std::string& board) {
  const bool p5 = board.size() > 3 && board.substr(board.size() - 3) == "_p5";
  const std::string base = p5 ? board.substr(0, board.size() - 3) : board;
  const std::string file = base == "tx" ? "delta_500tx.json" : "default.json";
  if (!p5) return support::MachinePath(file);
  std::ifstream in(support::MachinePath(file));
  json j = json::parse(in);
  j["cpu"] = {{"family", 5}, {"model", 2}};
  const std::string path = support::TempPath("text_" + board + ".json");
  std::ofstream(path) << j.dump();
  return path;
}

class TextDraw : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// ---- Script tables ----

struct ScriptCase {
  const char* name;
  const char* board;
  const char* mode;
  json clip;   // null: no clipping
  json calls;  // text calls
  std::vector<const char*> paths;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

json Text(LONG x, LONG y, const std::string& s, ULONG fg, ULONG bg, bool opaque) {
  return json{{"call", "text"}, {"origin", {x, y}}, {"text", s}, {"fg", fg}, {"bg", bg}, {"opaque", opaque}};
}

class TextScripts : public TextDraw, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(TextScripts, DrawLikeTheEngine) {
  const ScriptCase& c = GetParam();
  json script{{"mode", c.mode}, {"calls", c.calls}};
  if (!c.clip.is_null()) script["clip"] = c.clip;
  json facts;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(Machine(c.board), script, "", "", &facts, &error)) << error;
  ASSERT_EQ(facts["calls"].size(), c.paths.size());
  for (size_t i = 0; i < c.paths.size(); ++i) {
    EXPECT_EQ(facts["calls"][i]["path"], c.paths[i]) << "call " << i;
    EXPECT_EQ(facts["calls"][i]["differing_pixels"], 0u) << "call " << i;
    EXPECT_EQ(facts["calls"][i]["pixels_outside_clip"], 0u) << "call " << i;
    // Long strings included, nothing is stored past the usable window.
    EXPECT_EQ(facts["calls"][i]["fifo_window_overruns"], 0u) << "call " << i;
  }
}

// Strings at odd origins (glyph rows start inside a frame-buffer word),
// opaque and transparent, with spaces (glyphs without bits).
json Strings(ULONG fg, ULONG bg) {
  return json::array({Text(11, 20, "Hello, trova! gjpq", fg, bg, true), Text(13, 41, "a b  c   d", fg, bg, false),
                      Text(3, 63, "|{}[]~^_`$#@%&", bg, fg, true), Text(0, 470, "edge of the screen", fg, bg, false)});
}

// Clipping: one rectangle that cuts glyphs in half; several that a string
// crosses (and an origin left of the screen, glyphs cut by the clip).
const json kOneRect = json::array({json::array({15, 12, 100, 50})});
const json kSeveral = json::array({json::array({0, 0, 40, 480}), json::array({43, 15, 60, 38}),
                                   json::array({70, 30, 640, 480})});
json ClippedStrings(ULONG fg, ULONG bg) {
  return json::array({Text(11, 20, "Cut in half by the clip", fg, bg, true),
                      Text(-4, 36, "Across the clip rectangles", fg, bg, false),
                      Text(30, 44, "opaque across", bg, fg, true)});
}

// A string longer than the FIFO window holds, and many strings in a row.
json LongStrings(ULONG fg, ULONG bg) {
  std::string s;
  for (int i = 0; s.size() < 170; ++i) s += static_cast<char>('!' + i % 94);
  json calls = json::array({Text(1, 100, s, fg, bg, true), Text(2, 120, s, fg, bg, false)});
  for (int k = 0; k < 12; ++k) calls.push_back(Text(5 + k, 140 + 9 * k, s.substr(k, 120), fg, bg, k & 1));
  return calls;
}

const std::vector<const char*> kFour = {"accelerated", "accelerated", "accelerated", "accelerated"};
const std::vector<const char*> kThree = {"accelerated", "accelerated", "accelerated"};
const std::vector<const char*> kLong(14, "accelerated");

std::vector<ScriptCase> Cases() {
  std::vector<ScriptCase> v;
  struct Depth {
    const char* mode;
    const char* big;
    ULONG fg, bg;
  };
  const Depth depths[] = {{"640x480x8@60", "1024x768x8@60", 255, 1},
                          {"640x480x15@60", "1024x768x15@60", 0x7FFF, 0x001F},
                          {"640x480x32@60", "1024x768x32@60", 0xFFFFFF, 0x123456}};
  for (const char* board : {"mx", "mx_p5", "tx", "tx_p5"}) {
    for (const Depth& d : depths) {
      const std::string tag = std::string(board) + "_" + (d.mode + 8);
      v.push_back({"", board, d.mode, nullptr, Strings(d.fg, d.bg), kFour});
      v.push_back({"", board, d.mode, kOneRect, ClippedStrings(d.fg, d.bg), kThree});
      v.push_back({"", board, d.mode, kSeveral, ClippedStrings(d.fg, d.bg), kThree});
      v.push_back({"", board, d.big, nullptr, LongStrings(d.fg, d.bg), kLong});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Boards, TextScripts, ::testing::ValuesIn(Cases()));

// ---- Calls the scripts cannot make ----

// A desktop of the driver on a board, its DrvTextOut, and the comparison of
// one call against the engine's drawing of a copy of the screen.
class Desk {
 public:
  Desk(const std::string& board, ULONG width, ULONG height, ULONG bpp) {
    json boot;
    std::string error;
    if (!simboot::Boot(Machine(board), &boot, &error)) {
      ADD_FAILURE() << error;
      return;
    }
    auto devices = nt::VideoDevices();
    if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &device_) != STATUS_SUCCESS) {
      ADD_FAILURE() << "no video device";
      return;
    }
    driver_ = eng::LoadDisplayDriver("trovad.so");
    if (!driver_) {
      ADD_FAILURE() << eng::LastDriverError();
      return;
    }
    desk_ = std::make_unique<eng::Desktop>(driver_, device_);
    if (!desk_->Enable(eng::MakeDevMode(width, height, bpp, 60)) || !(screen_ = desk_->primary())) {
      ADD_FAILURE() << "the desktop did not enable";
      return;
    }
    textout_ = reinterpret_cast<PFN_DrvTextOut>(eng::DriverFunction(driver_, INDEX_DrvTextOut));
    EXPECT_NE(textout_, nullptr);
  }
  ~Desk() {
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    if (device_) nt::CloseVideoDevice(device_);
  }
  bool ok() const { return screen_ && textout_; }
  SURFOBJ* screen() const { return screen_; }

  // The rendering chip and its log of the tags it took.
  static hw::GlintChip* Renderer() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (c->raster) return c;
    return nullptr;
  }
  static std::vector<hw::GlintTagLog::Entry> Tags() { return Renderer()->tag_log.Entries(); }
  static ULONG Core(ULONG tag) { return Renderer()->Peek(0x8000 + 8 * tag, 4); }
  static uint64_t Overruns() {
    uint64_t n = 0;
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips) n += c->fifo_window_overruns;
    return n;
  }

  struct Result {
    BOOL drawn = FALSE;
    bool punted = false;
    uint64_t differing = 0;
  };
  // call(DrvTextOut of the driver or the engine's EngTextOut, surface).
  Result Both(const std::function<BOOL(PFN_DrvTextOut, SURFOBJ*)>& call) {
    Result r;
    HBITMAP h = EngCreateBitmap(screen_->sizlBitmap, 0, screen_->iBitmapFormat, BMF_TOPDOWN, nullptr);
    SURFOBJ* ref = EngLockSurface(h);
    const size_t row_bytes = std::min<size_t>(std::abs(ref->lDelta), std::abs(screen_->lDelta));
    for (LONG y = 0; y < screen_->sizlBitmap.cy; ++y) std::memcpy(Row(ref, y), Row(screen_, y), row_bytes);
    Renderer()->tag_log.Clear();
    const uint32_t soft = eng::SoftwareDrawCalls();
    const uint64_t overruns = Overruns();
    r.drawn = call(textout_, screen_);
    r.punted = eng::SoftwareDrawCalls() != soft;
    EXPECT_EQ(Overruns(), overruns) << "words stored past the usable FIFO window";
    EXPECT_TRUE(call(&EngTextOut, ref));
    const size_t bpp = ref->iBitmapFormat == BMF_8BPP ? 1 : ref->iBitmapFormat == BMF_16BPP ? 2 : 4;
    for (LONG y = 0; y < screen_->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < screen_->sizlBitmap.cx; ++x)
        r.differing += std::memcmp(Row(ref, y) + x * bpp, Row(screen_, y) + x * bpp, bpp) != 0;
    EngUnlockSurface(ref);
    EngDeleteSurface(h);
    return r;
  }

 private:
  static uint8_t* Row(SURFOBJ* so, LONG y) {
    return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  }
  HANDLE device_ = nullptr;
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
  SURFOBJ* screen_ = nullptr;
  PFN_DrvTextOut textout_ = nullptr;
};

// Glyphs of any size with pseudo-random bits, at positions of their own
// (no fixed pitch), as a STROBJ that carries its positions.
class Glyphs {
 public:
  void Add(LONG x, LONG y, LONG cx, LONG cy, uint32_t seed) {
    auto g = std::make_unique<Glyph>();
    const size_t stride = static_cast<size_t>(cx + 7) / 8;
    g->storage.assign((offsetof(GLYPHBITS, aj) + stride * cy + 8) / 8 + 1, 0);
    auto* gb = reinterpret_cast<GLYPHBITS*>(g->storage.data());
    gb->ptlOrigin = POINTL{0, -cy};
    gb->sizlBitmap = SIZEL{cx, cy};
    for (size_t i = 0; i < stride * cy; ++i) {
      seed = seed * 1103515245u + 12345u;
      gb->aj[i] = static_cast<BYTE>(seed >> 16);
    }
    // Bits beyond the width are 0 in the engine's glyphs.
    if (cx & 7)
      for (LONG r = 0; r < cy; ++r) gb->aj[r * stride + stride - 1] &= static_cast<BYTE>(0xFF00 >> (cx & 7));
    g->gdf.pgb = gb;
    pos_.push_back(GLYPHPOS{static_cast<HGLYPH>(pos_.size()), &g->gdf, POINTL{x, y}});
    glyphs_.push_back(std::move(g));
    bounds_ = pos_.size() == 1 ? RECTL{x, y - cy, x + cx, y}
                               : RECTL{std::min(bounds_.left, x), std::min(bounds_.top, y - cy),
                                       std::max(bounds_.right, x + cx), std::max(bounds_.bottom, y)};
  }
  STROBJ* get() {
    so_ = STROBJ{};
    so_.cGlyphs = static_cast<ULONG>(pos_.size());
    so_.rclBkGround = bounds_;
    so_.pgp = pos_.data();
    return &so_;
  }

 private:
  struct Glyph {
    std::vector<uint64_t> storage;
    GLYPHDEF gdf;
  };
  std::vector<std::unique_ptr<Glyph>> glyphs_;
  std::vector<GLYPHPOS> pos_;
  RECTL bounds_{0, 0, 0, 0};
  STROBJ so_{};
};

ULONG CountTag(const std::vector<hw::GlintTagLog::Entry>& log, ULONG tag) {
  ULONG n = 0;
  for (const auto& e : log) n += e.tag == tag;
  return n;
}
std::vector<ULONG> Values(const std::vector<hw::GlintTagLog::Entry>& log, ULONG tag) {
  std::vector<ULONG> v;
  for (const auto& e : log)
    if (e.tag == tag) v.push_back(e.value);
  return v;
}

// One glyph of a size: the bit-mask words it takes, the rectangle's width,
// and which forms draw it (a glyph of more than 1000 words of bits does not
// fit the stream with its commands; taller than 4095 lines no form takes).
struct GlyphCase {
  const char* board;
  LONG cx, cy;
  ULONG words, width;  // 0: not drawn by the chip
};

class GlyphSizes : public TextDraw, public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(GlyphSizes, WordsAndWidthOfTheBitMaskRectangle) {
  const GlyphCase& c = GetParam();
  Desk d(c.board, 1024, 768, 8);
  ASSERT_TRUE(d.ok());
  Glyphs g;  // a glyph taller than the screen is cut by a clip
  std::unique_ptr<eng::Clip> clip;
  if (c.cy > 700) clip = std::make_unique<eng::Clip>(std::vector<RECTL>{RECTL{0, 0, 1024, 768}});
  g.Add(101, 10 + c.cy, c.cx, c.cy, 7);
  eng::Brush fg(200);
  const Desk::Result r = d.Both([&](PFN_DrvTextOut f, SURFOBJ* so) {
    return f(so, g.get(), nullptr, clip ? clip->get() : nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0x0D0D);
  });
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.differing, 0u);
  EXPECT_EQ(r.punted, c.words == 0);
  if (!c.words) return;
  const auto log = Desk::Tags();
  EXPECT_EQ(CountTag(log, hw::gtag::kBitMaskPattern), c.words);
  EXPECT_EQ(Values(log, hw::gtag::kStartXSub).back(), c.width << 16);
  EXPECT_EQ(Values(log, hw::gtag::kRender).back(), 0x840u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GlyphSizes,
    ::testing::Values(GlyphCase{"mx_p5", 7, 10, 3, 8}, GlyphCase{"mx", 7, 10, 3, 8}, GlyphCase{"mx_p5", 17, 3, 3, 24},
                      GlyphCase{"mx", 17, 3, 3, 24}, GlyphCase{"mx_p5", 64, 500, 1000, 64},
                      GlyphCase{"mx_p5", 53, 572, 0, 0}, GlyphCase{"mx", 53, 572, 1001, 56},
                      GlyphCase{"mx", 1, 4096, 0, 0}, GlyphCase{"mx_p5", 1, 4096, 0, 0}));

// A clipped string on the MX: each glyph the clip meets is its scissor
// (relative to its top-left pixel), the rectangle's width, its pixel
// offset, the render and its bit-mask words, then a Sync; a glyph the clip
// misses sends nothing. The register form sends the scissor first and the
// width only when it differs from the last glyph's; the stream form sends
// the pixel offset first and the width with every render. The scissor's
// enable brackets the string.
struct ClippedCase {
  const char* what;
  const char* board;
  RECTL clip;
};
void PrintTo(const ClippedCase& c, std::ostream* os) { *os << c.what << " on " << c.board; }

class ClippedGlyphWords : public TextDraw, public ::testing::WithParamInterface<ClippedCase> {};

TEST_P(ClippedGlyphWords, ComeInOrderWithTheirScissor) {
  const ClippedCase& c = GetParam();
  const bool stream = std::string(c.board) == "mx_p5";
  Desk d(c.board, 640, 480, 8);
  ASSERT_TRUE(d.ok());
  struct G {
    LONG x, baseline, cx, cy;
  };
  // Widths of one, one, three, two and one byte; the last glyph far right.
  static constexpr G kGlyphs[] = {{20, 40, 7, 10}, {30, 40, 6, 10}, {40, 41, 17, 3}, {70, 44, 9, 12},
                                  {90, 40, 5, 5},  {300, 40, 8, 8}};
  Glyphs g;
  uint32_t seed = 3;
  for (const G& e : kGlyphs) g.Add(e.x, e.baseline, e.cx, e.cy, seed++);
  eng::Clip clip({c.clip});
  eng::Brush fg(200);
  const Desk::Result r = d.Both([&](PFN_DrvTextOut f, SURFOBJ* so) {
    return f(so, g.get(), nullptr, clip.get(), nullptr, nullptr, fg.get(), nullptr, nullptr, 0x0D0D);
  });
  EXPECT_TRUE(r.drawn);
  EXPECT_FALSE(r.punted);
  EXPECT_EQ(r.differing, 0u);
  const auto log = Desk::Tags();
  size_t at = 0;
  while (at < log.size() && !(log[at].tag == hw::gtag::kScissorMode && log[at].value == 1)) ++at;
  ASSERT_LT(at, log.size()) << "no scissor enable";
  ++at;
  auto next = [&](ULONG tag, const char* what, size_t glyph) {
    EXPECT_LT(at, log.size()) << what << " of glyph " << glyph;
    if (at >= log.size()) return ~0u;
    EXPECT_EQ(log[at].tag, tag) << what << " of glyph " << glyph << " at entry " << at;
    return log[at++].value;
  };
  const RECTL& k = c.clip;
  ULONG width = 0;
  for (size_t i = 0; i < std::size(kGlyphs) && !HasFailure(); ++i) {
    const G& e = kGlyphs[i];
    const LONG top = e.baseline - e.cy;
    if (e.x >= k.right || e.x + e.cx <= k.left || top >= k.bottom || top + e.cy <= k.top) continue;
    const ULONG min = static_cast<ULONG>(std::max(k.top - top, LONG{0})) << 16 | std::max(k.left - e.x, LONG{0});
    const ULONG max = static_cast<ULONG>(std::min(k.bottom - top, e.cy)) << 16 | std::min(k.right - e.x, e.cx);
    if (stream) next(hw::gtag::kFBPixelOffset, "pixel offset", i);
    EXPECT_EQ(next(hw::gtag::kScissorMin, "scissor min", i), min) << "glyph " << i;
    EXPECT_EQ(next(hw::gtag::kScissorMax, "scissor max", i), max) << "glyph " << i;
    const ULONG bytes = static_cast<ULONG>(e.cx + 7) / 8;
    if (stream || bytes * 8 != width) {
      EXPECT_EQ(next(hw::gtag::kStartXSub, "width", i), bytes * 8 << 16);
    }
    width = bytes * 8;
    if (!stream) next(hw::gtag::kFBPixelOffset, "pixel offset", i);
    EXPECT_EQ(next(hw::gtag::kRender, "render", i), 0x840u);
    for (ULONG w = 0; w < (bytes * e.cy + 3) / 4; ++w) next(hw::gtag::kBitMaskPattern, "bits", i);
    next(hw::gtag::kSync, "sync", i);
  }
  EXPECT_EQ(next(hw::gtag::kScissorMode, "scissor off", std::size(kGlyphs)), 0u);
}

std::vector<ClippedCase> ClippedCases() {
  std::vector<ClippedCase> v;
  for (const char* board : {"mx", "mx_p5"}) {
    v.push_back({"the whole screen", board, {0, 0, 640, 480}});
    v.push_back({"cutting glyphs on every side", board, {25, 33, 95, 39}});
    v.push_back({"missing the first glyphs", board, {60, 0, 640, 480}});
    v.push_back({"one glyph cut to one pixel", board, {300, 39, 301, 40}});
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(Clips, ClippedGlyphWords, ::testing::ValuesIn(ClippedCases()));

// Strings of the built-in font: mixes, clips, batched glyph enumerations,
// scaled fonts, extra rectangles and brushes the chip does not take.
struct CallCase {
  const char* name;
  const char* board;
  ULONG bpp;
  MIX mix;
  std::vector<RECTL> clip;  // empty: no clip object
  ULONG batch;              // glyphs per STROBJ_bEnum batch (0: the string carries them)
  LONG scale;
  bool opaque, extra, pattern_fore;
  bool punted;
  bool pattern_opaque = false;
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class TextCalls : public TextDraw, public ::testing::WithParamInterface<CallCase> {};

TEST_P(TextCalls, DrawLikeTheEngineAndLeaveTheScissorOff) {
  const CallCase& c = GetParam();
  Desk d(c.board, 640, 480, c.bpp);
  ASSERT_TRUE(d.ok());
  eng::Font font(c.scale);
  eng::Text text(font, POINTL{9, 13 + 7 * c.scale}, "Glyph runs, gjpq {|} Wm", c.batch);
  const ULONG white = c.bpp == 8 ? 0xFF : c.bpp == 15 ? 0x7FFF : 0xFFFFFF;
  eng::Brush fg(white), bg(0x21);
  static const uint8_t kRows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  eng::Brush hatch(kRows, white, 0);
  hatch.SetTarget(d.screen());  // realized by the driver, as the engine does
  std::unique_ptr<eng::Clip> clip;
  if (!c.clip.empty()) clip = std::make_unique<eng::Clip>(c.clip);
  RECTL opaque = text.get()->rclBkGround;
  RECTL extra[2] = {RECTL{opaque.left, opaque.bottom - 1, opaque.right, opaque.bottom}, RECTL{0, 0, 0, 0}};
  const Desk::Result r = d.Both([&](PFN_DrvTextOut f, SURFOBJ* so) {
    STROBJ_vEnumStart(text.get());
    return f(so, text.get(), font.get(), clip ? clip->get() : nullptr, c.extra ? extra : nullptr,
             c.opaque ? &opaque : nullptr, c.pattern_fore ? hatch.get() : fg.get(),
             c.pattern_opaque ? hatch.get() : bg.get(), nullptr, c.mix);
  });
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.differing, 0u);
  // A pattern behind the text is drawn where the fill slot draws that
  // pattern, and the whole string punted where the slot declines it.
  if (!c.pattern_opaque) {
    EXPECT_EQ(r.punted, c.punted);
  }
  EXPECT_EQ(Desk::Core(hw::gtag::kScissorMode), 0u);
  if (!r.punted && !c.clip.empty()) {
    EXPECT_GT(CountTag(Desk::Tags(), hw::gtag::kScissorMode), 0u);
  }
}

const std::vector<RECTL> kHalf = {RECTL{0, 0, 640, 13 + 3}};  // cuts the glyphs in half
const std::vector<RECTL> kBands = {RECTL{0, 0, 30, 480}, RECTL{34, 10, 52, 18}, RECTL{60, 14, 640, 480}};

INSTANTIATE_TEST_SUITE_P(
    Strings, TextCalls,
    ::testing::Values(
        CallCase{"copy_pen_stream", "mx_p5", 8, 0x0D0D, {}, 0, 1, true, false, false, false},
        CallCase{"copy_pen_registers", "mx", 8, 0x0D0D, {}, 0, 1, true, false, false, false},
        CallCase{"xor_pen", "mx", 8, 0x0707, {}, 0, 1, false, false, false, true},
        CallCase{"xor_pen_stream", "mx_p5", 32, 0x0707, {}, 0, 1, true, false, false, true},
        CallCase{"copy_over_xor", "mx", 15, 0x070D, {}, 0, 1, true, false, false, true},
        CallCase{"extra_rectangles", "mx_p5", 8, 0x0D0D, {}, 0, 1, true, true, false, true},
        CallCase{"pattern_foreground", "mx", 8, 0x0D0D, {}, 0, 1, false, false, true, true},
        CallCase{"half_cut_stream", "mx_p5", 8, 0x0D0D, kHalf, 0, 1, true, false, false, false},
        CallCase{"half_cut_registers", "mx", 15, 0x0D0D, kHalf, 0, 1, false, false, false, false},
        CallCase{"batches_bands_stream", "mx_p5", 32, 0x0D0D, kBands, 3, 1, true, false, false, false},
        CallCase{"batches_bands_registers", "mx", 8, 0x0D0D, kBands, 5, 1, false, false, false, false},
        CallCase{"batches_unclipped", "mx_p5", 15, 0x0D0D, {}, 4, 1, true, false, false, false},
        CallCase{"scaled_stream", "mx_p5", 8, 0x0D0D, {}, 0, 3, true, false, false, false},
        CallCase{"scaled_bands_registers", "mx", 32, 0x0D0D, kBands, 2, 5, false, false, false, false},
        // A pattern behind the text: the opaque rectangle through the fill slot.
        CallCase{"pattern_opaque_stream", "mx_p5", 8, 0x0D0D, {}, 0, 1, true, false, false, false, true},
        CallCase{"pattern_opaque_bands_registers", "mx", 32, 0x0D0D, kBands, 3, 2, true, false, false, false, true}),
    [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

// Without an opaque brush the block-fill colour the pixel offset goes with
// is 0; without an opaque rectangle only the glyphs are drawn.
TEST_F(TextDraw, NoOpaqueBrushLeavesBlockColourZero) {
  for (const char* board : {"mx_p5", "mx"}) {
    Desk d(board, 640, 480, 8);
    ASSERT_TRUE(d.ok());
    eng::Font font;
    eng::Text text(font, POINTL{20, 30}, "no background", 0);
    eng::Brush fg(0x77), bg(0x21);
    // First an opaque string: the block colour is the background's.
    RECTL opaque = text.get()->rclBkGround;
    Desk::Result r = d.Both([&](PFN_DrvTextOut f, SURFOBJ* so) {
      return f(so, text.get(), font.get(), nullptr, nullptr, &opaque, fg.get(), bg.get(), nullptr, 0x0D0D);
    });
    EXPECT_FALSE(r.punted);
    EXPECT_EQ(r.differing, 0u);
    EXPECT_EQ(Desk::Core(hw::gtag::kFBBlockColor), 0x21212121u) << board;
    r = d.Both([&](PFN_DrvTextOut f, SURFOBJ* so) {
      return f(so, text.get(), font.get(), nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0x0D0D);
    });
    EXPECT_FALSE(r.punted);
    EXPECT_EQ(r.differing, 0u);
    EXPECT_EQ(Desk::Core(hw::gtag::kFBBlockColor), 0u) << board;
    EXPECT_EQ(CountTag(Desk::Tags(), hw::gtag::kRender), 12u) << board;  // a rectangle per glyph with bits
  }
}

}  // namespace
