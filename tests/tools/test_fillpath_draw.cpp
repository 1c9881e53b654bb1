// Path fills through trovasim draw: "polygon" calls go through DrvFillPath
// on the booted board and are compared pixel by pixel with the engine's own
// fill of the same call. Every case must give 0 differing pixels and the
// path the fill prescribes: accelerated where the trapezoid fill or the
// general fill draws it, punted where DrvFillPath hands it back.
//
// The chip truncates 16.16 edges; the trapezoid fill adds 0xFFFF to whole
// edge positions and rounds fractional ones up to whole pixels itself, so
// both give the engine's rule (a pixel is filled when its centre lies in
// the polygon, left and top edges in, right and bottom edges out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using nlohmann::json;

struct Row {
  const char* name;
  const char* machine;
  const char* mode;
  const char* clip;   // JSON list of rectangles, or nullptr
  const char* calls;  // JSON list of calls
  const char* path;   // what every polygon of the row must report (nullptr: the preceding call's path)
};

// Polygons of every kind (pixels unless "fix"), in both fill modes.
const char* kShapes = R"([
  {"call": "polygon", "points": [[100, 40], [300, 90], [160, 260]], "color": 7, "mode": "alternate", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[20, 300], [200, 300], [250, 460], [60, 470]], "color": 9, "mode": "winding",
   "mix": "0x0D0D"},
  {"call": "polygon", "points": [[330, 20], [620, 150], [330, 280], [450, 150]], "color": 11, "mode": "alternate",
   "mix": "0x0D0D"},
  {"call": "polygon", "points": [[480, 300], [560, 470], [360, 360], [620, 360], [420, 470]], "color": 13,
   "mode": "alternate", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[480, 300], [560, 470], [360, 360], [620, 360], [420, 470]], "color": 14,
   "mode": "winding", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[5, 5], [90, 70], [90, 5], [5, 70]], "color": 15, "mode": "alternate",
   "mix": "0x0D0D"},
  {"call": "polygon", "points": [[1607, 3208], [4803, 3625], [3999, 6001], [1811, 5555]], "fix": true,
   "color": 21, "mode": "alternate", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[6403, 24], [8003, 1433], [6001, 2999], [5000, 1000]], "fix": true, "color": 22,
   "mode": "winding", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[16, 16], [80, 16], [80, 48], [16, 48]], "fix": true, "color": 23,
   "mode": "alternate", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[200, 200], [420, 200], [420, 240], [200, 240], [200, 200]], "color": 24,
   "mode": "alternate", "mix": "0x0D0D"},
  {"call": "polygon", "points": [[0, 400], [40, 330], [50, 479], [90, 330], [100, 479], [140, 330], [180, 400]],
   "color": 25, "mode": "alternate", "mix": "0x0D0D"}
])";

// The same polygon under every mix with a solid brush. (R2_WHITE is left
// out: at 32 bpp the fills write the white pixel value, 0x00FFFFFF, where
// the engine sets all 32 bits.)
const char* kMixes = R"([
  {"call": "fill", "rect": [0, 0, 640, 480], "color": 5, "rop": "0xF0F0"},
  {"call": "polygon", "points": [[40, 30], [300, 60], [200, 250], [20, 200]], "color": 9, "mode": "alternate",
   "mix": "0x0707"},
  {"call": "polygon", "points": [[340, 30], [600, 60], [500, 250], [320, 200]], "color": 6, "mode": "alternate",
   "mix": "0x0909"},
  {"call": "polygon", "points": [[40, 260], [300, 290], [200, 470], [20, 430]], "color": 6, "mode": "alternate",
   "mix": "0x0F0F"},
  {"call": "polygon", "points": [[340, 260], [600, 290], [500, 470], [320, 430]], "color": 0, "mode": "alternate",
   "mix": "0x0606"},
  {"call": "polygon", "points": [[100, 100], [540, 120], [320, 400]], "color": 3, "mode": "alternate",
   "mix": "0x0101"},
  {"call": "polygon", "points": [[20, 20], [200, 40], [330, 300], [100, 300], [120, 160]], "color": 12,
   "mode": "winding", "mix": "0x0303"},
  {"call": "polygon", "points": [[1607, 3208], [4803, 3625], [3999, 6001], [1811, 5555]], "fix": true,
   "color": 2, "mode": "alternate", "mix": "0x0707"}
])";

// Pattern brushes: each polygon follows a rectangle fill with the same
// brush, and goes where that fill goes (accelerated once the driver
// realizes brushes, punted before).
const char* kBrushes = R"([
  {"call": "pattern", "rect": [100, 100, 108, 108], "pattern": [1, 3, 7, 15, 31, 63, 127, 255], "fg": 9, "bg": 2,
   "origin": [5, 3], "rop": "0xF0F0"},
  {"call": "polygon", "points": [[150, 50], [450, 80], [380, 300], [130, 260]], "mode": "winding", "mix": "0x0D0D",
   "color": 0, "pattern": [1, 3, 7, 15, 31, 63, 127, 255], "fg": 9, "bg": 2, "origin": [5, 3]},
  {"call": "pattern", "rect": [100, 100, 108, 108], "pattern": [170, 85, 170, 85, 170, 85, 170, 85], "fg": 12, "bg": 1,
   "rop": "0x5A5A"},
  {"call": "polygon", "points": [[20, 20], [200, 40], [330, 300], [100, 300], [120, 160]], "mode": "alternate",
   "mix": "0x0707", "color": 0, "pattern": [170, 85, 170, 85, 170, 85, 170, 85], "fg": 12, "bg": 1},
  {"call": "pattern", "rect": [100, 100, 108, 108], "colors": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16], "origin": [1, 2], "rop": "0xF0F0"},
  {"call": "polygon", "points": [[300, 200], [620, 240], [560, 470], [280, 430]], "mode": "alternate",
   "mix": "0x0D0D", "color": 0, "colors": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16], "origin": [1, 2]}
])";

const char* kOneRect = "[[50, 40, 560, 410]]";
const char* kSeveral = "[[0, 0, 200, 120], [250, 0, 640, 120], [0, 120, 640, 130], [40, 130, 120, 300]]";

const Row kRows[] = {
    {"shapes 8 bpp", "default.json", "640x480x8@60", nullptr, kShapes, "accelerated"},
    {"shapes 15 bpp", "default.json", "640x480x15@60", nullptr, kShapes, "accelerated"},
    {"shapes 32 bpp", "default.json", "640x480x32@60", nullptr, kShapes, "accelerated"},
    {"shapes in one clip rectangle", "default.json", "640x480x8@60", kOneRect, kShapes, "accelerated"},
    {"shapes in several clip rectangles", "default.json", "640x480x8@60", kSeveral, kShapes, "punted"},
    {"mixes 8 bpp", "default.json", "640x480x8@60", nullptr, kMixes, "accelerated"},
    {"mixes 32 bpp", "default.json", "640x480x32@60", nullptr, kMixes, "accelerated"},
    {"mixes in one clip rectangle", "default.json", "640x480x15@60", kOneRect, kMixes, "accelerated"},
    {"brushes 8 bpp", "default.json", "640x480x8@60", nullptr, kBrushes, nullptr},
    {"brushes 15 bpp in one clip rectangle", "default.json", "640x480x15@60", kOneRect, kBrushes, nullptr},
    {"brushes 32 bpp", "default.json", "640x480x32@60", nullptr, kBrushes, nullptr},
    {"shapes on a 500TX behind a Delta", "delta_500tx.json", "640x480x32@60", nullptr, kShapes, "accelerated"},
    {"mixes on a 500TX behind a Delta", "delta_500tx.json", "640x480x8@60", kOneRect, kMixes, "accelerated"},
    {"brushes on a 500TX behind a Delta", "delta_500tx.json", "640x480x8@60", nullptr, kBrushes, nullptr},
    {"shapes on a 1600-pixel board (no trapezoid fill)", "default.json", "1600x1200x8@60", nullptr, kShapes,
     "accelerated"},
};

class FillPathDraw : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

TEST_F(FillPathDraw, PolygonsMatchTheEnginesFillOnEveryDepthClipAndChip) {
  for (const Row& row : kRows) {
    hw::ResetMachine();
    json script{{"mode", row.mode}, {"calls", json::parse(row.calls)}};
    if (row.clip) script["clip"] = json::parse(row.clip);
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath(row.machine), script, "", "", &f, &error))
        << row.name << ": " << error;
    ASSERT_EQ(f["calls"].size(), script["calls"].size()) << row.name;
    for (size_t i = 0; i < f["calls"].size(); ++i) {
      const json& c = f["calls"][i];
      if (c["call"] != "polygon") continue;
      const json expected = row.path ? json(row.path) : f["calls"][i - 1]["path"];
      EXPECT_EQ(c["path"], expected) << row.name << ", call " << i << ": " << c.dump();
      EXPECT_EQ(c["differing_pixels"], 0) << row.name << ", call " << i << ": " << c.dump();
    }
    EXPECT_EQ(f["differing_pixels"], 0) << row.name;
  }
}

// The edge cases of the decisions: what returns at once, what is handed back.
TEST_F(FillPathDraw, EarlyAnswersAndHandedBackFills) {
  struct Case {
    const char* name;
    const char* call;
    const char* path;
  };
  const Case cases[] = {
      {"two curves", R"({"call": "polygon", "points": [[10, 10], [300, 200]], "color": 4, "mode": "alternate",
        "mix": "0x0D0D"})", "accelerated"},
      {"no-op mix", R"({"call": "polygon", "points": [[10, 10], [300, 20], [100, 200]], "color": 4,
        "mode": "alternate", "mix": "0x0B0B"})", "accelerated"},
      {"XOR with black", R"({"call": "polygon", "points": [[10, 10], [300, 20], [100, 200]], "color": 0,
        "mode": "alternate", "mix": "0x0707"})", "accelerated"},
      {"mix bytes that differ", R"({"call": "polygon", "points": [[10, 10], [300, 20], [100, 200]], "color": 4,
        "mode": "alternate", "mix": "0x0D06"})", "punted"},
  };
  // 120 points on an ellipse (in 28.4): past the trapezoid fill's 99 curves
  // and the 55 edges kept on the stack, so the general fill allocates them.
  json ring = json::parse(R"({"call": "polygon", "fix": true, "color": 4, "mode": "winding", "mix": "0x0D0D"})");
  ring["points"] = json::array();
  for (int i = 0; i < 120; ++i) {
    const double a = 6.283185307179586 * i / 120;
    ring["points"].push_back(json::array({static_cast<int>(5000 + 4000 * std::cos(a)),
                                          static_cast<int>(3800 + 3000 * std::sin(a))}));
  }
  const std::string ring_call = ring.dump();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(Case{"120 points", ring_call.c_str(), "accelerated"});
  for (const Case& c : all) {
    hw::ResetMachine();
    json script{{"mode", "640x480x8@60"},
                {"calls", json::array({json::parse(R"({"call": "fill", "rect": [0, 0, 640, 480], "color": 90,
                                                      "rop": "0xF0F0"})"),
                                       json::parse(c.call)})}};
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &f, &error))
        << c.name << ": " << error;
    EXPECT_EQ(f["calls"][1]["path"], std::string(c.path)) << c.name;
    EXPECT_EQ(f["calls"][1]["differing_pixels"], 0) << c.name;
  }
}

// The words of the trapezoid fill where the method is the point.
TEST_F(FillPathDraw, TheTrapezoidFillChoosesItsMethodByTheVertices) {
  auto run = [](const char* mode, const char* call, json* words) {
    hw::ResetMachine();
    json script{{"mode", mode}, {"calls", json::array({json::parse(call)})}};
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &f, &error)) << error;
    EXPECT_EQ(f["calls"][0]["path"], "accelerated");
    EXPECT_EQ(f["calls"][0]["differing_pixels"], 0);
    *words = json::array();
    for (const json& w : f["calls"][0]["words"]) words->push_back(json::array({w["tag"], w["value"]}));
  };
  auto find = [](const json& words, unsigned tag) {
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i][0] == tag) return static_cast<long>(i);
    return -1L;
  };
  json w;
  // Whole-pixel vertices: the integer method, edges at x << 16 + 0xFFFF and
  // slopes, then the walk's registers back to their defaults.
  run("640x480x8@60", R"({"call": "polygon", "points": [[16, 16], [80, 48], [16, 48]], "fix": true, "color": 7,
      "mode": "alternate", "mix": "0x0D0D"})", &w);
  const long first = find(w, 0x000);  // after the set-up's offset and colour
  ASSERT_GE(first, 0);
  ASSERT_GE(w.size(), static_cast<size_t>(first + 7));
  EXPECT_EQ(w[first], json::array({0x000, 0x1FFFF}));
  EXPECT_EQ(w[first + 1], json::array({0x002, 0x1FFFF}));
  EXPECT_EQ(w[first + 2], json::array({0x004, 0x10000}));
  EXPECT_EQ(w[first + 4], json::array({0x003, 0x20000}));  // 4 pixels across in 2 lines
  EXPECT_EQ(w[first + 5], json::array({0x006, 2}));
  EXPECT_EQ(w[w.size() - 1], json::array({0x005, 0x10000}));
  // A top vertex at y = 24 (28.4): the fractional method. Its first line is
  // 2; the edges are stepped over the 8 sixteenths to y = 32 and rounded up
  // to whole pixels (x 72 -> pixel 5 forward, 62 -> pixel 4 backward).
  run("640x480x8@60", R"({"call": "polygon", "points": [[64, 24], [160, 120], [32, 152]], "fix": true, "color": 7,
      "mode": "alternate", "mix": "0x0D0D"})", &w);
  const long count = find(w, 0x006);
  ASSERT_GE(count, 0);
  EXPECT_EQ(w[count][1], 0);
  ASSERT_GE(w.size(), static_cast<size_t>(count + 4));
  EXPECT_EQ(w[count + 1], json::array({0x000, 5 << 16}));
  EXPECT_EQ(w[count + 2], json::array({0x002, 4 << 16}));
  EXPECT_EQ(w[count + 3], json::array({0x004, 2 << 16}));
  // No slopes: the only dXDom is the restore behind the walk.
  EXPECT_EQ(w[find(w, 0x001)], json::array({0x001, 0})) << w.dump();
  EXPECT_GT(find(w, 0x001), find(w, 0x00B)) << w.dump();
  // On a board wider than 1500 pixels the trapezoid fill declines at once
  // (its early return still puts the walk registers back) and the general
  // fill draws rectangles: no continuation anywhere.
  run("1600x1200x8@60", R"({"call": "polygon", "points": [[100, 40], [300, 90], [160, 260]], "color": 7,
      "mode": "alternate", "mix": "0x0D0D"})", &w);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0], json::array({0x001, 0}));
  EXPECT_EQ(w[1], json::array({0x003, 0}));
  EXPECT_EQ(w[2], json::array({0x005, 0x10000}));
  for (unsigned tag : {0x009u, 0x00Au, 0x00Bu}) EXPECT_EQ(find(w, tag), -1L) << w.dump();
}

// Random convex polygons (the trapezoid fill's case), with whole and
// fractional vertices, long and short edges, on both register paths.
TEST_F(FillPathDraw, RandomConvexPolygonsMatchTheEngine) {
  std::mt19937 rng(7);
  for (const char* machine : {"default.json", "delta_500tx.json"}) {
    for (bool fix : {false, true}) {
      json calls = json::array();
      for (int k = 0; k < 40; ++k) {
        // Points around a centre at increasing angles make a convex polygon.
        const int n = std::uniform_int_distribution<int>(3, 9)(rng);
        const double cx = std::uniform_real_distribution<double>(40, 600)(rng);
        const double cy = std::uniform_real_distribution<double>(40, 440)(rng);
        const double r = std::uniform_real_distribution<double>(3, 300)(rng);
        std::vector<double> angles;
        for (int i = 0; i < n; ++i) angles.push_back(std::uniform_real_distribution<double>(0, 6.283185307179586)(rng));
        std::sort(angles.begin(), angles.end());
        json pts = json::array();
        for (double a : angles) {
          const double x = std::clamp(cx + r * std::cos(a), 0.0, 639.0), y = std::clamp(cy + r * std::sin(a), 0.0, 479.0);
          if (fix)
            pts.push_back(json::array({static_cast<int>(x * 16), static_cast<int>(y * 16)}));
          else
            pts.push_back(json::array({static_cast<int>(x), static_cast<int>(y)}));
        }
        calls.push_back(json{{"call", "polygon"}, {"points", pts}, {"fix", fix}, {"color", k + 1},
                             {"mode", k & 1 ? "winding" : "alternate"}, {"mix", k % 3 ? 0x0D0D : 0x0707}});
      }
      hw::ResetMachine();
      json f;
      std::string error;
      ASSERT_TRUE(simdraw::DrawScript(support::MachinePath(machine), json{{"mode", "640x480x8@60"}, {"calls", calls}},
                                      "", "", &f, &error))
          << error;
      for (size_t i = 0; i < f["calls"].size(); ++i) {
        EXPECT_EQ(f["calls"][i]["path"], "accelerated") << machine << " " << calls[i].dump();
        EXPECT_EQ(f["calls"][i]["differing_pixels"], 0) << machine << " " << calls[i].dump();
      }
    }
  }
}

}  // namespace
