// Cosmetic lines through the driver's DrvStrokePath and DrvLineTo, pixel
// for pixel against the engine's own drawing of the same calls (the
// grid-intersection rule): every octant, axial and diagonal lines, ends in
// 28.4, polylines and closed figures, mixes, styles and the style state,
// at 8, 15 and 32 bpp on the default board and on a 500TX board, unclipped,
// clipped to one rectangle and to several; and the calls the driver hands
// to the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/draw.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using nlohmann::json;

class Lines : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

struct Row {
  json call;
  const char* path;         // unclipped
  const char* path_clipped;  // with a clip object
};

json Line(std::vector<std::vector<int>> points, int color = 9, const char* mix = "0x0D0D") {
  return json{{"call", "line"}, {"points", points}, {"color", color}, {"mix", mix}};
}
json Fix(std::vector<std::vector<int>> points, int color = 10, const char* mix = "0x0D0D") {
  json c = Line(std::move(points), color, mix);
  c["fix"] = true;
  return c;
}
json With(json c, const char* key, json value) {
  c[key] = std::move(value);
  return c;
}

json RunLines(const std::string& machine, const std::string& mode, const json* clip, const std::vector<Row>& rows) {
  json script{{"mode", mode}, {"calls", json::array()}};
  if (clip) script["clip"] = *clip;
  for (const Row& r : rows) script["calls"].push_back(r.call);
  json facts;
  std::string error;
  EXPECT_TRUE(simdraw::DrawScript(support::MachinePath(machine), script, "", "", &facts, &error)) << error;
  return facts;
}

void ExpectRows(const json& facts, const std::vector<Row>& rows, bool clipped, const std::string& where) {
  ASSERT_EQ(facts["calls"].size(), rows.size()) << where;
  for (size_t i = 0; i < rows.size(); ++i) {
    const json& c = facts["calls"][i];
    EXPECT_EQ(c["differing_pixels"], 0) << where << " row " << i << ": " << rows[i].call.dump();
    EXPECT_EQ(c.value("pixels_outside_clip", 0), 0) << where << " row " << i;
    EXPECT_EQ(c.value("fifo_window_overruns", 0), 0) << where << " row " << i;
    EXPECT_EQ(c["path"].get<std::string>(), std::string(clipped ? rows[i].path_clipped : rows[i].path))
        << where << " row " << i << ": " << rows[i].call.dump();
  }
}

// Solid lines. Two-point whole-pixel lines go through DrvLineTo, which
// draws only unclipped calls (and no line beyond 97 pixels that is not
// axial or diagonal); what it declines the engine hands back to the driver
// as a path of the one segment (DrvStrokePath), so every solid line here is
// the chip's. Everything else is a stroke. A call that comes near the
// screen's edge is clipped to the screen, as the engine does.
std::vector<Row> SolidRows() {
  const char* A = "accelerated";
  std::vector<Row> rows = {
      // The eight octants from one centre, each way round.
      {Line({{200, 200}, {290, 230}, {200, 200}}), A, A},
      {Line({{200, 200}, {230, 290}, {200, 200}}), A, A},
      {Line({{200, 200}, {170, 290}, {200, 200}}), A, A},
      {Line({{200, 200}, {110, 230}, {200, 200}}), A, A},
      {Line({{200, 200}, {110, 170}, {200, 200}}), A, A},
      {Line({{200, 200}, {170, 110}, {200, 200}}), A, A},
      {Line({{200, 200}, {230, 110}, {200, 200}}), A, A},
      {Line({{200, 200}, {290, 170}, {200, 200}}), A, A},
      // Horizontal, vertical and diagonal, both ways (DrvLineTo).
      {Line({{20, 20}, {300, 20}}), A, A},
      {Line({{300, 25}, {20, 25}}), A, A},
      {Line({{10, 30}, {10, 300}}), A, A},
      {Line({{15, 300}, {15, 30}}), A, A},
      {Line({{30, 30}, {230, 230}}), A, A},
      {Line({{230, 40}, {40, 230}}), A, A},
      {Line({{240, 240}, {40, 40}}), A, A},
      {Line({{10, 3}, {2, 3}}), A, A},  // covers x = 3 ... 10
      // The 97-pixel limit of the line unit: 97 drawn by it, 98 and 200
      // declined by DrvLineTo and stroked (a stroke's rasteriser takes 98).
      {Line({{2, 50}, {99, 51}}), A, A},
      {Line({{2, 60}, {100, 61}}), A, A},
      {Line({{2, 70}, {202, 71}}), A, A},
      {With(Line({{0, 80}, {98, 81}}), "close", true), A, A},
      {Line({{0, 0}, {10, 0}, {10, 10}}), A, A},  // 10 pixels a segment, (10, 10) not drawn
      // Polylines of whole pixels continuing in the line unit, with slopes
      // its steps cannot hold exactly (the error must not pile up).
      {Line({{300, 10}, {397, 11}, {300, 12}, {397, 13}, {300, 14}, {397, 15}, {300, 16}, {397, 17}, {300, 18},
             {397, 19}, {300, 20}, {397, 21}, {300, 22}, {397, 23}}),
       A, A},
      {Line({{420, 10}, {421, 107}, {422, 10}, {423, 107}, {424, 10}, {425, 107}, {426, 10}, {427, 107}}), A, A},
      // Ends in 28.4: short lines, axial and diagonal ones, long ones.
      {Fix({{1605, 1603}, {1700, 1650}}), A, A},
      {Fix({{1805, 1611}, {1760, 1700}}), A, A},
      {Fix({{1900, 1608}, {1900, 2200}}), A, A},
      {Fix({{2005, 1608}, {1509, 1608}}), A, A},
      {Fix({{2100, 1604}, {2260, 1764}}), A, A},
      {Fix({{2108, 1800}, {2248, 1660}}), A, A},
      {Fix({{2412, 1620}, {2360, 1700}, {2300, 1610}, {2415, 1660}}), A, A},
      {Fix({{1011, 5009}, {6013, 5555}}), A, A},
      {Fix({{6013, 5707}, {1011, 7005}}), A, A},
      {Fix({{3010, 2505}, {3333, 7003}}), A, A},
      {Fix({{3610, 7003}, {3333, 2505}}), A, A},
      // Exact-corner ends (fractions 8 and 0) on diagonals and near them.
      {Fix({{3208, 3200}, {3408, 3400}}), A, A},
      {Fix({{3200, 3208}, {3400, 3408}}), A, A},
      {Fix({{3608, 3400}, {3408, 3600}}), A, A},
      {Fix({{3800, 3608}, {3600, 3408}}), A, A},
      {Fix({{4008, 3400}, {4108, 3448}}), A, A},
      {Fix({{4208, 3408}, {4160, 3508}}), A, A},
      // Closed figures.
      {With(Fix({{5000, 500}, {6500, 900}, {5600, 1900}}), "close", true), A, A},
      {With(Line({{500, 300}, {600, 320}, {560, 420}, {480, 380}}), "close", true), A, A},
      // Mixes: reading the destination or not, on lines of every kind.
      {Line({{20, 400}, {300, 420}, {20, 440}}, 5, "0x0707"), A, A},
      {Line({{20, 405}, {40, 407}}, 5, "0x0707"), A, A},
      {Line({{30, 410}, {30, 470}}, 5, "0x0707"), A, A},  // axial, not copy: the fill slot
      {Line({{330, 400}, {600, 470}, {600, 400}}, 0x33, "0x0606"), A, A},
      {Line({{330, 405}, {600, 475}}, 0x0F, "0x0909"), A, A},
      {Fix({{5300, 6500}, {9500, 6600}}, 0x3C, "0x0F0F"), A, A},
      {Fix({{5300, 6700}, {9500, 7400}}, 0x77, "0x0101"), A, A},
      {Fix({{5300, 6900}, {5400, 6950}}, 0x11, "0x0E0E"), A, A},
      // Colour 0 with XOR and all ones with AND leave the destination: done
      // at once, without the chip.
      {Line({{100, 100}, {150, 140}, {200, 100}}, 0, "0x0707"), A, A},
      {Line({{100, 110}, {150, 150}}, 0xFF, "0x0909"), A, A},
      {Line({{5, 5}, {5, 5}}), A, A},
      // Off the surface with no clip object: the surface clips.
      {Line({{-100, 50}, {700, 60}, {630, -40}, {600, 500}}), A, A},
      {Line({{-1000, -1000}, {3000, 2000}}), A, A},
  };
  return rows;
}

TEST_F(Lines, SolidLinesMatchTheEngineAtEachDepthAndClip) {
  const std::vector<Row> rows = SolidRows();
  const json one = json::array({{40, 30, 600, 450}});
  for (const char* mode : {"640x480x8@60", "640x480x15@60", "640x480x32@60"}) {
    ExpectRows(RunLines("default.json", mode, nullptr, rows), rows, false, std::string(mode) + " unclipped");
    ExpectRows(RunLines("default.json", mode, &one, rows), rows, true, std::string(mode) + " one rectangle");
  }
}

// Styles: the alternate style (every other pixel, starting with a dash),
// style arrays with an even and an odd count, a start with a gap, a style
// state handed in, and the state handed back as the engine hands it back.
std::vector<Row> StyleRows() {
  const char* A = "accelerated";
  const char* P = "punted";
  auto styled = [](json c, json style) { return With(std::move(c), "style", std::move(style)); };
  std::vector<Row> rows = {
      {With(Line({{10, 10}, {300, 10}}), "alternate", true), A, A},
      {With(With(Line({{10, 14}, {300, 30}}), "alternate", true), "startgap", true), A, A},
      {With(With(Line({{300, 40}, {10, 60}, {40, 300}}), "alternate", true), "style_state", 0x30000), A, A},
      {styled(Line({{10, 70}, {300, 70}}), {3, 1}), A, A},
      {styled(Line({{300, 80}, {10, 100}}), {2, 5, 1}), A, A},
      {styled(With(Line({{20, 110}, {20, 400}, {300, 420}}), "startgap", true), {4, 2}), A, A},
      {styled(With(Line({{320, 10}, {620, 300}, {330, 460}}), "style_state", 0x20001), {3, 1, 2}), A, A},
      {styled(With(Fix({{5300, 1000}, {9700, 2200}, {6000, 7000}}), "close", true), {1, 2, 3}), A, A},
      {styled(With(Fix({{6411, 3205}, {6403, 5603}, {9000, 5610}}), "style_state", 0x50002), {5, 1}), A, A},
      // 16 entries fit the style arrays; 17 go to the engine.
      {styled(Line({{350, 300}, {620, 320}}), {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}), A, A},
      {styled(Line({{350, 330}, {620, 350}}), {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5}), P, P},
      // A wide pen is the engine's (which strokes it as a cosmetic one).
      {With(Line({{350, 360}, {620, 380}}), "width", 3), P, P},
  };
  return rows;
}

TEST_F(Lines, StylesAndTheStyleStateMatchTheEngine) {
  const std::vector<Row> rows = StyleRows();
  const json one = json::array({{30, 20, 610, 440}});
  for (const char* mode : {"640x480x8@60", "640x480x32@60"}) {
    for (const json* clip : {static_cast<const json*>(nullptr), &one}) {
      const std::string where = std::string(mode) + (clip ? " one rectangle" : " unclipped");
      const json facts = RunLines("default.json", mode, clip, rows);
      ExpectRows(facts, rows, clip != nullptr, where);
      for (size_t i = 0; i < rows.size() && i < facts["calls"].size(); ++i)
        EXPECT_EQ(facts["calls"][i]["style_state"], facts["calls"][i]["engine_style_state"]) << where << " row " << i;
    }
  }
}

// A complex clip: the engine's clip runs on a 500TX board; the GLINT MX
// of the default board hands such strokes to the engine.
TEST_F(Lines, ComplexClipsDrawTheEnginesRunsAndTheMXPuntsThem) {
  std::vector<Row> rows = SolidRows();
  for (const Row& r : StyleRows()) rows.push_back(r);
  const json several = json::array({{0, 0, 200, 150}, {250, 100, 640, 300}, {50, 320, 400, 480}, {420, 330, 600, 470}});
  for (const char* mode : {"640x480x8@60", "640x480x32@60"}) {
    const json facts = RunLines("delta_500tx.json", mode, &several, rows);
    ExpectRows(facts, rows, true, std::string("500TX ") + mode);
  }
  std::vector<Row> mx = {{Line({{0, 0}, {600, 400}, {20, 470}}), "punted", "punted"},
                         {With(Line({{10, 10}, {300, 10}}), "alternate", true), "punted", "punted"}};
  ExpectRows(RunLines("default.json", "640x480x8@60", &several, mx), mx, true, "MX");
}

// Where the driver's answer differs from the engine's by design: a stroke
// that leaves every pixel as it is returns at once and hands back the
// style state it was given, where the engine walks the style along the
// path. Under a complex clip the state is where the last clip line ended,
// the engine's own when the path ends inside the clip.
TEST_F(Lines, StyleStatesOfAnUntouchedStrokeAndOfAComplexClip) {
  const json nop = With(With(Line({{10, 10}, {300, 10}}, 0, "0x0707"), "style", {3, 1}), "style_state", 0x10002);
  const std::vector<Row> rows = {{nop, "accelerated", "accelerated"}};
  json facts = RunLines("default.json", "640x480x8@60", nullptr, rows);
  ExpectRows(facts, rows, false, "nop");
  EXPECT_EQ(facts["calls"][0]["style_state"], 0x10002);
  EXPECT_NE(facts["calls"][0]["engine_style_state"], 0x10002);

  const json several = json::array({{0, 0, 200, 150}, {250, 100, 640, 300}});
  auto styled = [](json c, json style) { return With(std::move(c), "style", std::move(style)); };
  const std::vector<Row> complex = {
      {With(styled(Line({{10, 10}, {600, 200}}), {3, 1}), "style_state", 0x10002), "accelerated", "accelerated"},
      {styled(Line({{10, 20}, {190, 140}, {300, 110}, {620, 290}}), {2, 5, 1}), "accelerated", "accelerated"},
      {With(Line({{20, 10}, {180, 100}, {600, 120}}), "alternate", true), "accelerated", "accelerated"}};
  facts = RunLines("delta_500tx.json", "640x480x8@60", &several, complex);
  ExpectRows(facts, complex, true, "complex");
  for (size_t i = 0; i < complex.size() && i < facts["calls"].size(); ++i)
    EXPECT_EQ(facts["calls"][i]["style_state"], facts["calls"][i]["engine_style_state"]) << "row " << i;
  EXPECT_NE(facts["calls"][0]["style_state"], 0x10002);
}

// Styles of no length and geometric pens are the engine's: the driver
// hands them over (and the engine refuses them too).
TEST_F(Lines, StylesOfNoLengthAndGeometricPensGoToTheEngine) {
  const json calls[] = {
      With(Line({{10, 10}, {300, 10}}), "style", {0, 0}),
      With(Line({{10, 10}, {300, 10}}), "geometric", true),
  };
  for (const json& c : calls) {
    json script{{"mode", "640x480x8@60"}, {"calls", json::array({c})}};
    json facts;
    std::string error;
    EXPECT_FALSE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &facts, &error)) << c.dump();
    EXPECT_NE(error.find("line"), std::string::npos) << error;
  }
}

// The words the chip receives: a whole-pixel line of up to 97 pixels is
// one group of the line unit, a longer one strips of the trapezoid unit;
// the alternate style draws every other pixel as a line piece of one,
// starting with a dash; on the GLINT MX every render is followed by Sync;
// a stroke that changes nothing sends no word.
TEST_F(Lines, TheChipsWordsPerKindOfLine) {
  const std::vector<Row> rows = {
      {With(Line({{0, 0}, {97, 1}}), "close", true), "accelerated", "accelerated"},
      {With(Line({{0, 10}, {98, 11}}), "close", true), "accelerated", "accelerated"},
      {With(Line({{0, 20}, {10, 20}}), "alternate", true), "accelerated", "accelerated"},
      {Line({{0, 30}, {50, 40}, {0, 30}}, 0, "0x0707"), "accelerated", "accelerated"},
  };
  const json facts = RunLines("default.json", "640x480x8@60", nullptr, rows);
  ExpectRows(facts, rows, false, "words");
  auto renders = [](const json& call) {
    std::vector<std::pair<ULONG, ULONG>> out;  // (render command, count)
    ULONG count = 0;
    const json& w = call["words"];
    for (size_t i = 0; i < w.size(); ++i) {
      const ULONG tag = w[i]["tag"], value = w[i]["value"];
      if (tag == 0x006) count = value;
      if (tag == 0x007) {
        out.emplace_back(value, count);
        EXPECT_TRUE(i + 1 < w.size() && w[i + 1]["tag"] == 0x188) << "no Sync after a render on the MX";
      }
    }
    return out;
  };
  const auto unit = renders(facts["calls"][0]);  // there and back: two lines of 97
  ASSERT_EQ(unit.size(), 2u);
  EXPECT_EQ(unit[0], (std::pair<ULONG, ULONG>{0x0, 97}));
  const auto strips = renders(facts["calls"][1]);
  ASSERT_FALSE(strips.empty());
  EXPECT_EQ(strips[0].first, 0x40u);
  const auto dashes = renders(facts["calls"][2]);
  ASSERT_EQ(dashes.size(), 5u);
  for (const auto& d : dashes) EXPECT_EQ(d, (std::pair<ULONG, ULONG>{0x0, 1}));
  EXPECT_EQ(facts["calls"][2]["changed_pixels"], 5);
  EXPECT_EQ(facts["calls"][3]["word_count"], 0);
}

}  // namespace
