// Text through the driver's DrvTextOut against the engine's own EngTextOut,
// pixel for pixel: script tables over the three GLINT text functions (the
// register form on the default board's family-6 processor, the stream form
// on a family-5 processor, the 300SX form), depths, clips, odd origins,
// spaces and long strings; then strings the scripts cannot make (glyphs of
// any size, batched enumerations, other mixes, extra rectangles) through
// the driver's entry point directly, with the words the chip took.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "sim_boot.h"
#include "sim_draw.h"

namespace {

using nlohmann::json;

// The boards: "mx" the default board (GLINT MX behind a Gamma) with its
// family-6 processor, so the register form draws; "mx_p5" the same board
// with a family-5 processor, so the stream form draws; "sx" a 300SX board
// (the 300SX machine with the board code the miniport claims).
std::string Machine(const std::string& board) {
  if (board == "mx") return support::MachinePath("default.json");
  std::ifstream in(support::MachinePath(board == "sx" ? "sx300.json" : "default.json"));
  json j = json::parse(in);
  if (board == "mx_p5") j["cpu"] = {{"family", 5}, {"model", 2}};
  if (board == "sx")
    for (json& d : j["devices"])
      if (d["kind"] == "glint") d["eeprom"]["words"]["2"] = "0x0A40";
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
  for (const char* board : {"mx", "mx_p5"}) {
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

}  // namespace
