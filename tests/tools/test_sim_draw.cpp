// trovasim draw: the script parser (numbers in either notation, every call
// kind, clear errors), each call on the engine's drawing of a DIB, and a
// script on the default machine's desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/desktop.h"
#include "draw/draw.h"
#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "modes/modes.h"

namespace {

using nlohmann::json;


class SimDraw : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// What every call of a desktop script must show: no pixel unlike the
// engine's, none changed outside the clip, no word past the usable FIFO
// window; its words decoded and bounded; a path that agrees with what was
// seen.
void ExpectSound(const json& c) {
  EXPECT_EQ(c["differing_pixels"], 0) << c.dump();
  EXPECT_EQ(c["pixels_outside_clip"], 0) << c.dump();
  EXPECT_EQ(c["fifo_window_overruns"], 0) << c.dump();
  const uint64_t count = c["word_count"].get<uint64_t>();
  ASSERT_EQ(c["words"].size(), std::min<uint64_t>(count, simdraw::kCallWords)) << c.dump();
  for (const json& w : c["words"]) EXPECT_TRUE(w.contains("tag") && w.contains("name") && w.contains("value"));
  const std::string path = c["path"];
  const std::string note = c.value("note", std::string());
  if (path == "punted") {
    EXPECT_NE(note.find("the driver"), std::string::npos) << c.dump();
  } else if (path == "accelerated") {
    EXPECT_TRUE(c["render_words"].get<uint64_t>() > 0 || c["changed_pixels"] == 0) << c.dump();
  } else {
    ASSERT_EQ(path, "cpu") << c.dump();
    EXPECT_EQ(c["render_words"], 0) << c.dump();
  }
}

TEST(SimDrawPath, TheEnginesDrawingThenRenderWordsThenTheCpuDecide) {
  struct Case {
    bool software;
    uint64_t render_words;
    bool cpu_access;
    uint64_t changed;
    const char* path;
  } cases[] = {
      {true, 0, false, 10, "punted"},       {true, 4, true, 10, "punted"},  // a decline after some words
      {false, 2, false, 10, "accelerated"}, {false, 2, true, 10, "accelerated"},
      {false, 0, false, 10, "cpu"},         {false, 0, true, 0, "cpu"},      // the CPU wrote what was there
      {false, 0, false, 0, "accelerated"},  // taken, nothing to draw
  };
  for (const Case& c : cases)
    EXPECT_STREQ(simdraw::PathOf(c.software, c.render_words, c.cpu_access, c.changed), c.path)
        << c.software << c.render_words << c.cpu_access << c.changed;
}

const char* kScript = R"({"mode": "640x480x8@60", "clip": [[0, 0, 300, 200], [320, 0, 640, 480]],
  "calls": [
    {"call": "fill", "rect": [10, 10, 300, 200], "color": "0x2A", "rop": "0xF0F0"},
    {"call": "pattern", "rect": [20, 20, 200, 100], "pattern": [1, 2, 4, 8, 16, 32, 64, "0x80"], "fg": 15, "bg": 200,
     "origin": [3, 4], "rop": "0x5A5A"},
    {"call": "pattern", "rect": [20, 120, 200, 180], "colors": [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8,
     1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8,
     1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8], "origin": [0, 0], "rop": "0xF0F0"},
    {"call": "copy", "from": [10, 10], "rect": [350, 50, 500, 150], "rop": "0xCCCC"},
    {"call": "copy", "from": [10, 10], "rect": [350, 200, 500, 300], "rop": "0x6666"},
    {"call": "image", "rect": [330, 310, 400, 380], "bpp": 1, "seed": 7, "rop": "0xCCCC"},
    {"call": "stretch", "rect": [420, 310, 600, 470], "src": [40, 30], "bpp": 4, "seed": 3, "mode": 3},
    {"call": "line", "points": [[0, 0], [299, 199], [0, 199]], "color": 9, "mix": "0x0D0D", "style": [3, 1]},
    {"call": "line", "points": [[10, 190], [290, 10]], "color": 12, "mix": 1799},
    {"call": "polygon", "points": [[200, 50], [260, 190], [100, 100], [290, 100], [140, 190]], "color": 40,
     "mode": "winding", "mix": "0x0D0D"},
    {"call": "polygon", "points": [[1600, 1600], [2400, 1600], [2000, 2400]], "fix": true, "color": 41,
     "mode": "alternate", "mix": "0x0D0D"},
    {"call": "text", "origin": [330, 470], "text": "Hello, trova!", "fg": 255, "bg": 1, "opaque": true},
    {"call": "paint", "rect": [250, 150, 450, 250], "color": 77, "mix": "0x0606"}
  ]})";

TEST_F(SimDraw, ScriptsParseNumbersInEitherNotationAndEveryCallKind) {
  simdraw::Script s;
  std::string error;
  ASSERT_TRUE(simdraw::ParseScript(json::parse(kScript), &s, &error)) << error;
  EXPECT_EQ(s.mode, "640x480x8@60");
  ASSERT_TRUE(s.clipped);
  EXPECT_EQ(s.clip.size(), 2u);
  ASSERT_EQ(s.calls.size(), 13u);
  EXPECT_EQ(s.calls[0].color, 0x2Au);
  EXPECT_EQ(s.calls[0].rop, 0xF0F0u);
  EXPECT_EQ(s.calls[1].pattern[7], 0x80);
  EXPECT_FALSE(s.calls[2].mono);
  EXPECT_EQ(s.calls[2].colors.size(), 64u);
  EXPECT_EQ(simdraw::EntryPoint(s.calls[3]), static_cast<ULONG>(INDEX_DrvCopyBits));
  EXPECT_EQ(simdraw::EntryPoint(s.calls[4]), static_cast<ULONG>(INDEX_DrvBitBlt));
  EXPECT_EQ(simdraw::EntryPoint(s.calls[7]), static_cast<ULONG>(INDEX_DrvStrokePath));
  EXPECT_EQ(simdraw::EntryPoint(s.calls[8]), static_cast<ULONG>(INDEX_DrvLineTo));
  EXPECT_EQ(s.calls[8].mix, 1799u);
  EXPECT_EQ(s.calls[7].points[1].x, 299 * 16);  // pixels in 28.4
  EXPECT_EQ(s.calls[10].points[1].x, 2400);      // "fix": already 28.4
  EXPECT_TRUE(s.calls[9].winding);
  EXPECT_TRUE(s.calls[11].opaque);

  struct Bad {
    const char* script;
    const char* says;
  };
  const Bad bad[] = {
      {R"([])", "not a JSON object"},
      {R"({"calls": []})", "no \"mode\""},
      {R"({"mode": "640x480x8@60"})", "no \"calls\""},
      {R"({"mode": "m", "calls": [{"call": "fill", "rect": [0, 0, 1], "color": 1, "rop": 1}]})", "call 0 (fill): \"rect\""},
      {R"({"mode": "m", "calls": [{"call": "fill", "rect": [0, 0, 1, 1], "color": "0xZZ", "rop": 1}]})", "\"color\""},
      {R"({"mode": "m", "calls": [{"call": "fill", "rect": [0, 0, 1, 1], "color": -1, "rop": 1}]})", "\"color\""},
      {R"({"mode": "m", "calls": [{"call": "pattern", "rect": [0, 0, 1, 1], "rop": 1, "pattern": [1, 2]}]})", "\"pattern\""},
      {R"({"mode": "m", "calls": [{"call": "image", "rect": [0, 0, 1, 1], "bpp": 3, "seed": 1, "rop": 1}]})", "\"bpp\""},
      {R"({"mode": "m", "calls": [{"call": "stretch", "rect": [0, 0, 1, 1], "bpp": 8, "seed": 1, "src": [0, 5], "mode": 3}]})", "\"src\""},
      {R"({"mode": "m", "calls": [{"call": "polygon", "points": [[0, 0], [1, 1]], "color": 1, "mix": 1, "mode": "odd"}]})", "\"mode\""},
      {R"({"mode": "m", "calls": [{"call": "line", "points": [[0, 0]], "color": 1, "mix": 1}]})", "\"points\""},
      {R"({"mode": "m", "calls": [{"call": "text", "origin": [0, 0], "fg": 1, "text": 5}]})", "\"text\""},
      {R"({"mode": "m", "calls": [{"call": "spray"}]})", "not a known call"},
      {R"({"mode": "m", "clip": [[0, 0, 1]], "calls": []})", "\"clip\""},
      // A misspelt optional key would silently draw another call.
      {R"({"mode": "m", "calls": [{"call": "line", "points": [[0, 0], [5, 5]], "color": 1, "mix": 1, "styel": [2]}]})",
       "call 0 (line): \"styel\" is not a key of line"},
      {R"({"mode": "m", "calls": [{"call": "text", "origin": [0, 0], "fg": 1, "text": "a", "opaqe": true}]})",
       "call 0 (text): \"opaqe\" is not a key of text"},
      {R"({"mode": "m", "calls": [], "clips": []})", "the script's key \"clips\" is not one of"},
      // A copy's source of the target's size must end within 32 bits.
      {R"({"mode": "m", "calls": [{"call": "copy", "from": [2147483600, 0], "rect": [-100, 0, 0, 10], "rop": 1}]})",
       "call 0 (copy): \"from\" puts the source beyond the 32-bit coordinates"},
      {R"({"mode": "m", "calls": [{"call": "copy", "from": [0, 2147483647], "rect": [0, 5, 1, 4], "rop": 1}]})",
       "\"from\" puts the source beyond"},
  };
  for (const Bad& b : bad) {
    error.clear();
    EXPECT_FALSE(simdraw::ParseScript(json::parse(b.script), &s, &error)) << b.script;
    EXPECT_NE(error.find(b.says), std::string::npos) << b.script << " -> " << error;
  }
}

TEST_F(SimDraw, EveryCallKindDrawsOnTheEngineAndKeepsToTheClip) {
  simdraw::Script s;
  std::string error;
  ASSERT_TRUE(simdraw::ParseScript(json::parse(kScript), &s, &error)) << error;
  for (const simdraw::Call& c : s.calls) {
    HBITMAP h = EngCreateBitmap(SIZEL{640, 480}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ* so = EngLockSurface(h);
    auto* bits = static_cast<uint8_t*>(so->pvScan0);
    for (LONG y = 0; y < 480; ++y)
      for (LONG x = 0; x < 640; ++x) bits[y * so->lDelta + x] = static_cast<uint8_t>(x * 7 + y * 3);
    eng::Clip clip(s.clip);
    ASSERT_TRUE(simdraw::RunOnEngine(c, so, clip.get(), &error)) << c.call << ": " << error;
    int changed = 0;
    for (LONG y = 0; y < 480; ++y)
      for (LONG x = 0; x < 640; ++x)
        if (bits[y * so->lDelta + x] != static_cast<uint8_t>(x * 7 + y * 3)) {
          ++changed;
          ASSERT_FALSE(x >= 300 && x < 320) << c.call << " drew outside the clip at " << x << "," << y;
        }
    EXPECT_GT(changed, 0) << c.call;
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
}

TEST_F(SimDraw, AScriptOnTheDesktopReportsEachCall) {
  const std::string script = support::TempPath("sim_draw_script.json"), shot = support::TempPath("sim_draw_shot.png"),
                    diff = support::TempPath("sim_draw_diff.png");
  std::ofstream(script) << kScript;
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", script, shot, diff, &f, &error)) << error;
  ASSERT_EQ(f["calls"].size(), 13u);
  for (const json& c : f["calls"]) ExpectSound(c);
  EXPECT_EQ(f["calls"][3]["entry"], "DrvCopyBits");
  EXPECT_EQ(f["differing_pixels"], 0);
  EXPECT_EQ(f["pixels_outside_clip"], 0);
  EXPECT_EQ(f["screenshot"], shot);
  EXPECT_EQ(f["diff"], diff);
  EXPECT_NE(simdraw::DrawText(f).find("total: 0 differing pixels"), std::string::npos);
  std::remove(script.c_str());
  std::remove(shot.c_str());
  std::remove(diff.c_str());
  EXPECT_FALSE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", support::TempPath("no_such_script.json"), "", "", &f,
                             &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// Calls through the driver's entry points under a complex clip, at each
// depth of the default board: every one punted, every pixel as the
// engine's own drawing of the same call.
const char* kDriverCalls = R"([
    {"call": "fill", "rect": [0, 0, 640, 480], "color": 3, "rop": "0xF0F0"},
    {"call": "fill", "rect": [30, 20, 610, 460], "color": 6, "rop": "0x5A5A"},
    {"call": "fill", "rect": [5, 5, 90, 90], "color": 0, "rop": "0x5555"},
    {"call": "fill", "rect": [100, 5, 190, 90], "color": 0, "rop": "0x0000"},
    {"call": "pattern", "rect": [20, 20, 300, 200], "pattern": [1, 3, 7, 15, 31, 63, 127, 255], "fg": 9, "bg": 2,
     "origin": [5, 3], "rop": "0xF0F0"},
    {"call": "pattern", "rect": [320, 20, 620, 200], "colors": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
     1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
     1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16], "origin": [1, 2], "rop": "0xA0A0"},
    {"call": "image", "rect": [10, 250, 110, 330], "bpp": 1, "seed": 1, "rop": "0xCCCC"},
    {"call": "image", "rect": [120, 250, 220, 330], "bpp": 4, "seed": 2, "rop": "0xCCCC"},
    {"call": "image", "rect": [230, 250, 330, 330], "bpp": 8, "seed": 3, "rop": "0x6666"},
    {"call": "image", "rect": [340, 250, 440, 330], "bpp": 16, "seed": 4, "rop": "0xCCCC"},
    {"call": "image", "rect": [450, 250, 550, 330], "bpp": 24, "seed": 5, "rop": "0x8888"},
    {"call": "image", "rect": [10, 340, 110, 420], "bpp": 32, "seed": 6, "rop": "0xCCCC"},
    {"call": "copy", "from": [40, 30], "rect": [30, 20, 330, 220], "rop": "0xCCCC"},
    {"call": "copy", "from": [20, 10], "rect": [30, 20, 330, 220], "rop": "0xCCCC"},
    {"call": "copy", "from": [40, 10], "rect": [30, 20, 330, 220], "rop": "0xCCCC"},
    {"call": "copy", "from": [20, 30], "rect": [30, 20, 330, 220], "rop": "0xCCCC"},
    {"call": "copy", "from": [300, 250], "rect": [290, 245, 560, 340], "rop": "0x3333"},
    {"call": "copy", "from": [10, 250], "rect": [350, 350, 450, 430], "rop": "0x6666"},
    {"call": "stretch", "rect": [120, 340, 300, 470], "src": [40, 30], "bpp": 8, "seed": 7, "mode": 3},
    {"call": "stretch", "rect": [570, 400, 630, 470], "src": [60, 70], "bpp": 32, "seed": 8, "mode": 3},
    {"call": "stretch", "rect": [300, 420, 360, 470], "src": [30, 25], "bpp": 16, "seed": 9, "mode": 3},
    {"call": "stretch", "rect": [500, 130, 560, 180], "src": [20, 20], "bpp": 24, "seed": 10, "mode": 4},
    {"call": "paint", "rect": [250, 150, 450, 250], "color": 12, "mix": "0x0D0D"},
    {"call": "paint", "rect": [0, 0, 640, 480], "color": 5, "mix": "0x0707"},
    {"call": "paint", "rect": [200, 100, 500, 400], "color": 0, "mix": "0x0606"}
  ])";

class SimDrawDriver : public SimDraw, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimDrawDriver, EveryCallThroughTheDriverHasTheEnginesPixels) {
  const std::string script = support::TempPath("sim_draw_driver.json");
  // Bands with holes and steps, so that copies cross clip rectangles.
  // Images of every depth, on a palette screen too.
  const json calls = json::parse(kDriverCalls);
  std::ofstream(script) << R"({"mode": ")" << GetParam() << R"(", "clip": [[0, 0, 200, 120], [250, 0, 640, 120],
      [0, 120, 640, 130], [40, 130, 120, 300], [160, 130, 640, 300], [0, 300, 600, 480]], "calls": )"
                        << calls.dump() << "}";
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
  ASSERT_EQ(f["calls"].size(), calls.size());
  for (const json& c : f["calls"]) ExpectSound(c);
  EXPECT_EQ(f["differing_pixels"], 0);
  std::remove(script.c_str());
}

// A stretch is always punted; at 32 bpp the engine draws on the frame
// buffer itself once the chip is idle: the chip receives the words of the
// synchronization, named by the model, and no render word; the text shows
// them.
TEST_F(SimDraw, ACallsWordsAreTheDecodedStreamTheChipReceived) {
  json script = json::parse(R"({"mode": "640x480x32@60", "calls": [
      {"call": "stretch", "rect": [10, 10, 100, 100], "src": [30, 20], "bpp": 32, "seed": 5, "mode": 3}]})");
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
  const json& c = f["calls"][0];
  ExpectSound(c);
  EXPECT_EQ(c["path"], "punted");
  EXPECT_EQ(c["render_words"], 0);
  ASSERT_GE(c["words"].size(), 2u) << c.dump();
  bool sync = false;
  for (const json& w : c["words"]) {
    if (w["tag"] == 0x188) {
      EXPECT_EQ(w["name"], "Sync");
      sync = true;
    }
    if (w["tag"] == 0x180) {
      EXPECT_EQ(w["name"], "FilterMode");
    }
  }
  EXPECT_TRUE(sync) << c.dump();
  EXPECT_NE(simdraw::DrawText(f).find("Sync=0x"), std::string::npos) << simdraw::DrawText(f);
  EXPECT_NE(simdraw::DrawText(f).find(" render):"), std::string::npos);
}

// Each path where it happens on the default board: a solid fill on the
// chip (over 64 clip rectangles, more words than a call keeps), a copy of a
// DIB of the screen's format by the CPU, a stretch by the engine.
TEST_F(SimDraw, EachPathWhereItHappensAndTheWordsKeptOfALongCall) {
  json clip = json::array();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) clip.push_back({x * 80, y * 60, x * 80 + 70, y * 60 + 50});
  json script{{"mode", "640x480x32@60"},
              {"clip", clip},
              {"calls", json::parse(R"([
      {"call": "fill", "rect": [0, 0, 640, 480], "color": "0x102030", "rop": "0xF0F0"},
      {"call": "image", "rect": [100, 100, 300, 200], "bpp": 32, "seed": 9, "rop": "0xCCCC"},
      {"call": "stretch", "rect": [300, 200, 500, 400], "src": [20, 30], "bpp": 32, "seed": 3, "mode": 3}])")}};
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
  ASSERT_EQ(f["calls"].size(), 3u);
  for (const json& c : f["calls"]) ExpectSound(c);
  const json &fill = f["calls"][0], &image = f["calls"][1], &stretch = f["calls"][2];
  EXPECT_EQ(fill["path"], "accelerated");
  EXPECT_GE(fill["render_words"], 64);
  EXPECT_GT(fill["word_count"], simdraw::kCallWords);
  EXPECT_EQ(fill["words"].size(), simdraw::kCallWords);
  EXPECT_EQ(image["path"], "cpu") << image.dump();
  EXPECT_GT(image["changed_pixels"], 0);
  EXPECT_EQ(stretch["path"], "punted");
  const std::string text = simdraw::DrawText(f);
  EXPECT_NE(text.find("accelerated"), std::string::npos);
  EXPECT_NE(text.find(" ...\n"), std::string::npos) << text;  // the summary of the long call is cut
}

// Calls reach the driver as the engine makes them: ordered target
// rectangles, a copy's source kept on the screen, and a clip of the screen
// for a call that reaches beyond it; every result the engine's.
TEST_F(SimDraw, CallsReachTheDriverAsTheEngineMakesThem) {
  for (const char* clip : {"", R"("clip": [[-30, -30, 290, 210], [322, -30, 700, 500]],)"}) {
    json script = json::parse(std::string(R"({"mode": "640x480x8@60", )") + clip + R"( "calls": [
        {"call": "fill", "rect": [642, 482, 369, 149], "color": 7, "rop": "0x5F5F"},
        {"call": "fill", "rect": [-20, 10, 100, 10], "color": 7, "rop": "0xF0F0"},
        {"call": "copy", "from": [600, -40], "rect": [10, 10, 200, 200], "rop": "0xCCCC"},
        {"call": "image", "rect": [600, 440, 700, 520], "bpp": 8, "seed": 2, "rop": "0xCCCC"},
        {"call": "paint", "rect": [-50, -50, 900, 900], "color": 9, "mix": "0x0D0D"},
        {"call": "line", "points": [[-100, 5], [700, 400]], "color": 3, "mix": "0x0D0D"}]})");
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
    for (const json& c : f["calls"]) ExpectSound(c);
    EXPECT_GT(f["calls"][0]["changed_pixels"], 0) << clip;
    EXPECT_EQ(f["calls"][1]["changed_pixels"], 0) << clip;  // empty: not made
  }
}

// The fills prescribe the white pixel value for ROP 0xFF (and 0xFFFF):
// 0x00FFFFFF at 32 bpp and 0x7FFF at 15 bpp, where the engine sets every
// bit. The pixels show the same colour; the simulator counts the
// difference apart from the differing pixels.
TEST_F(SimDraw, WhitenessDiffersOnlyInTheBitsNoColourUses) {
  for (const char* mode : {"640x480x32@60", "640x480x15@60", "640x480x8@60"}) {
    json script{{"mode", mode},
                {"calls", json::parse(R"([{"call": "fill", "rect": [10, 10, 110, 30], "color": 1, "rop": "0xFFFF"}])")}};
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
    const json& c = f["calls"][0];
    ExpectSound(c);
    if (std::string(mode).find("x8@") != std::string::npos) {
      EXPECT_FALSE(c.contains("differing_in_unused_bits")) << c.dump();  // every bit is colour
    } else {
      EXPECT_EQ(c["path"], "accelerated");
      EXPECT_EQ(c.value("differing_in_unused_bits", 0), 2000) << mode << c.dump();
    }
  }
}

// Images of 16, 24 and 32 bpp on a palette screen take the palette's
// nearest colours: the engine's pixels, many of the palette's entries.
TEST_F(SimDraw, DeepImagesOnAPaletteScreenTakeThePalettesNearestColours) {
  json script = json::parse(R"({"mode": "640x480x8@60", "calls": [
      {"call": "image", "rect": [0, 0, 200, 100], "bpp": 16, "seed": 1, "rop": "0xCCCC"},
      {"call": "image", "rect": [0, 100, 200, 200], "bpp": 24, "seed": 2, "rop": "0xCCCC"},
      {"call": "image", "rect": [0, 200, 200, 300], "bpp": 32, "seed": 3, "rop": "0x6666"},
      {"call": "stretch", "rect": [200, 0, 400, 100], "src": [50, 40], "bpp": 32, "seed": 4, "mode": 3}]})");
  const std::string shot = support::TempPath("sim_draw_deep.png");
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, shot, "", &f, &error)) << error;
  ASSERT_EQ(f["calls"].size(), 4u);
  for (const json& c : f["calls"]) {
    ExpectSound(c);
    EXPECT_GT(c["changed_pixels"], 10000) << c.dump();
  }
  std::remove(shot.c_str());
}

// Coordinates near the ends of 32 bits are taken in 64: a copy whose
// source lies far from its target and an image wider than 32 bits draw
// what lies on the screen (here nothing, or a copy of the screen onto
// itself), with the engine's pixels.
TEST_F(SimDraw, CoordinatesNearTheEndsOf32BitsDoNotOverflow) {
  json script = json::parse(R"({"mode": "640x480x8@60", "calls": [
      {"call": "pattern", "rect": [0, 0, 640, 480], "pattern": [1, 2, 4, 8, 16, 32, 64, 128], "fg": 9, "bg": 2,
       "rop": "0xF0F0"},
      {"call": "copy", "from": [2147483000, 5], "rect": [-1000, 0, -900, 10], "rop": "0xCCCC"},
      {"call": "copy", "from": [-2147483648, 0], "rect": [0, 0, 2147483647, 10], "rop": "0x6666"},
      {"call": "copy", "from": [5, 2147483000], "rect": [0, -100, 100, -90], "rop": "0xCCCC"},
      {"call": "copy", "from": [-2147482990, -2147482995], "rect": [-2147483000, -2147483000, 100, 100],
       "rop": "0xCCCC"},
      {"call": "image", "rect": [-2147483648, 0, 2147483647, 10], "bpp": 8, "seed": 1, "rop": "0xCCCC"}]})");
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(TROVA_SOURCE_DIR "/machines/default.json", script, "", "", &f, &error)) << error;
  ASSERT_EQ(f["calls"].size(), 6u);
  for (const json& c : f["calls"]) ExpectSound(c);
  EXPECT_EQ(f["calls"][1]["changed_pixels"], 0);
  EXPECT_EQ(f["calls"][2]["changed_pixels"], 0);
  EXPECT_GT(f["calls"][4]["changed_pixels"], 0);  // (10, 5) onto (0, 0)
  EXPECT_EQ(f["calls"][5]["changed_pixels"], 0);
}

// The facts of a long script stay bounded: the first kCallsKept calls in
// full, the rest counted and in the totals; a script file is read call by
// call, in any order of its keys.
TEST_F(SimDraw, ALongScriptKeepsTheFirstCallsAndCountsTheRest) {
  const size_t n = simdraw::kCallsKept + 25;
  json calls = json::array();
  for (size_t i = 0; i < n; ++i)
    calls.push_back({{"call", "fill"}, {"rect", {i % 600, 10, i % 600 + 20, 30}}, {"color", i & 0xFF}, {"rop", 0xF0F0}});
  const std::string path = support::TempPath("sim_draw_long.json");
  std::ofstream(path) << json{{"calls", calls}, {"clip", {{0, 0, 640, 100}}}, {"mode", "640x480x8@60"}}.dump();
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", path, "", "", &f, &error)) << error;
  EXPECT_EQ(f["call_count"], n);
  ASSERT_EQ(f["calls"].size(), simdraw::kCallsKept);
  for (const json& c : f["calls"]) ExpectSound(c);
  EXPECT_EQ(f["calls"].back()["call"], "fill");
  EXPECT_EQ(f["differing_pixels"], 0);
  const std::string text = simdraw::DrawText(f);
  EXPECT_NE(text.find("... 25 calls more, counted in the totals"), std::string::npos) << text.substr(text.size() - 200);

  // A bad call anywhere is found before the machine boots; so is a second
  // calls list.
  calls[n - 3]["rect"] = "wide";
  std::ofstream(path) << json{{"mode", "640x480x8@60"}, {"calls", calls}}.dump();
  EXPECT_FALSE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", path, "", "", &f, &error));
  EXPECT_NE(error.find("call " + std::to_string(n - 3) + " (fill): \"rect\""), std::string::npos) << error;
  std::ofstream(path) << R"({"mode": "640x480x8@60", "calls": [], "calls": []})";
  EXPECT_FALSE(simdraw::Draw(TROVA_SOURCE_DIR "/machines/default.json", path, "", "", &f, &error));
  EXPECT_NE(error.find("more than one \"calls\" list"), std::string::npos) << error;
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Depths, SimDrawDriver, ::testing::Values("640x480x8@60", "640x480x15@60", "640x480x32@60"));

// A caller that keeps a store across scripts (the draw fuzz target) gets
// the facts a run on memory of its own gets, at each depth, after runs at
// other depths left the store's memory drawn on.
TEST_F(SimDraw, ScriptsOverAKeptStoreReportWhatScriptsOverTheirOwnMemoryReport) {
  simdesktop::BoardDriver board;
  simmodes::ModeName first;
  std::string error;
  ASSERT_TRUE(simdesktop::OpenBoardDriver(TROVA_SOURCE_DIR "/machines/default.json", "640x480x8@60", &first, &board,
                                          &error))
      << error;
  const json calls = json::parse(kDriverCalls);
  auto run = [&](const char* mode, simdraw::DrawStore* store, bool totals_only = false) {
    const json script{{"mode", mode}, {"clip", {{0, 0, 200, 120}, {250, 0, 640, 120}, {0, 120, 640, 480}}}, {"calls", calls}};
    simdraw::Script parsed;
    simmodes::ModeName m;
    json f;
    EXPECT_TRUE(simdraw::ParseScript(script, &parsed, &error) && simmodes::ParseModeName(mode, &m)) << error;
    parsed.totals_only = totals_only;
    eng::Desktop desk(board.driver, board.device);
    EXPECT_TRUE(desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) << mode;
    EXPECT_TRUE(simdraw::DrawOnDesktop(board.driver, desk, parsed, "", "", &f, &error, store)) << error;
    return f;
  };
  simdraw::DrawStore store;
  for (const char* mode : {"640x480x8@60", "640x480x32@60", "640x480x15@60", "640x480x8@60"}) {
    const json own = run(mode, nullptr), kept = run(mode, &store);
    ASSERT_EQ(kept["calls"].size(), calls.size()) << mode;
    EXPECT_EQ(kept, own) << mode;
    // With the totals only (the fuzz target's run) the facts are the same
    // less the calls' own.
    json want = own;
    want.erase("calls");
    EXPECT_EQ(run(mode, &store, true), want) << mode;
    EXPECT_EQ(want["call_count"], calls.size()) << mode;
  }
  simdesktop::CloseBoardDriver(&board);
}

}  // namespace
