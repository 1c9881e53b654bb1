// trovasim desktop and draw with --driver mtrovad: drawing that spans
// boards, compared pixel for pixel per board with the engine's drawing of
// the whole desktop, and the facts of the multi-board desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot.h"
#include "draw/draw.h"
#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "multi/multi.h"
#include "ntsim.h"

namespace {

using nlohmann::json;

// One row of the MultiDraw table. Besides demanding the engine's pixels, a row says which boards
// each call may touch, so a call sent to a board it has no business on fails even when the picture
// comes out right.
struct DrawCase {
  const char* what;
  // File name of a machine description, turned into a path by support::MachinePath. It settles how
  // many boards there are and, for two boards, whether they sit side by side or stacked.
  const char* machine;
  // Size, depth and refresh of the whole desktop, not of one board: 2048x768x8@60 on two boards
  // side by side puts the edge between them at x = 1024, and 1280x480 puts it at x = 640. The
  // coordinates in calls are chosen around that edge, so changing the mode means choosing them
  // again.
  const char* mode;
  // A JSON array of drawing calls, run in order on one desktop. Later calls copy from or combine
  // with what earlier ones drew, so moving a call changes the expected result of those after it.
  json calls;
  // Per call after the first (which paints the desktop), the boards whose
  // pixels it changes.
  std::vector<std::vector<size_t>> changes;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DrawCase. Without it a failing case would be shown as the raw bytes of the struct instead of its
// description.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.what; }

// The simulated machine is state shared by the tests of this process, so it is reset on both sides
// of each case. googletest runs TearDown even after a failed ASSERT has left the test body early,
// so the next test still starts from a reset machine.
class MultiDraw : public ::testing::TestWithParam<DrawCase> {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// DrawScript takes the machine and the whole script and hands back one report. The test reads it
// at three levels: the total, each call with its boards, and what is left after teardown.
TEST_P(MultiDraw, EveryBoardShowsWhatTheEngineDrewOnTheWholeDesktop) {
  const DrawCase& c = GetParam();
  json script{{"mode", c.mode}, {"calls", c.calls}};
  json f;
  std::string error;
  ASSERT_TRUE(simmulti::DrawScript(support::MachinePath(c.machine), script, "", &f, &error)) << error << f.dump();
  // Fatal on purpose: the loop below runs over the reported calls, so a report with too few of
  // them would otherwise pass with part of the script unchecked.
  ASSERT_EQ(f["calls"].size(), c.calls.size());
  EXPECT_EQ(f["differing_pixels"], 0) << f["calls"].dump();
  for (size_t i = 0; i < f["calls"].size(); ++i) {
    const json& call = f["calls"][i];
    // The total above says that something differs; this names the call after which it does.
    EXPECT_EQ(call["differing_pixels"], 0) << i << ": " << call.dump();
    // The list starts at the second call, hence the shift by one: call 3 is checked against
    // changes[2]. The painting call, and a call past the end of the list, are held to the engine's
    // pixels only.
    if (i == 0 || i - 1 >= c.changes.size()) continue;
    const std::vector<size_t>& want = c.changes[i - 1];
    for (const json& b : call["boards"]) {
      const size_t board = b["board"].get<size_t>();
      const bool changed = b["changed_pixels"].get<uint64_t>() > 0;
      const bool expected = std::find(want.begin(), want.end(), board) != want.end();
      // This holds in both directions: a listed board that shows no change fails just like an
      // unlisted board that does. An empty entry, as for the polygon of one point, demands that no
      // board changes.
      EXPECT_EQ(changed, expected) << "call " << i << " board " << board << ": " << call.dump();
      // A board the call does not meet is not replayed at all.
      if (!expected) {
        EXPECT_EQ(b["words"], 0) << "call " << i << " board " << board;
      }
    }
  }
  // Once the script is over, nothing drawn may leave an allocation behind: pool blocks, surfaces
  // and clips all have to be back at zero.
  const json t = f["teardown"];
  EXPECT_EQ(t["pool_blocks"], 0);
  EXPECT_EQ(t["surfaces"], 0);
  EXPECT_EQ(t["clips"], 0);
}

// The opening call of the scripts: it fills the desktop from corner to corner, so later calls that
// read the target find known pixels. Rectangles are left, top, right, bottom, with right and
// bottom exclusive; w and h must match the script's mode, or a strip stays unpainted.
json Paint(int w, int h) {
  return json{{"call", "fill"}, {"rect", {0, 0, w, h}}, {"color", 7}, {"rop", "0xF0F0"}};
}

// In the first case the edge is at x = 1024. The image covers columns 700 to 999, so only board 0
// changes. The first copy lands on 900 to 1199: 124 columns on board 0 and 176 on board 1, all
// read from board 0. The last copy reads 1100 to 1399 and writes 1000 to 1299, so columns 1000 to
// 1023 of board 0 come from board 1. In the three-board case the first copy's source and target
// also overlap, so pixels overwritten before they are read, or combined twice at an edge, would
// show.
INSTANTIATE_TEST_SUITE_P(
    Scripts, MultiDraw,
    ::testing::Values(
        DrawCase{"a window dragged from the left board onto the right one and back",
                 "two_boards.json",
                 "2048x768x8@60",
                 json::array({Paint(2048, 768),
                              {{"call", "image"}, {"rect", {700, 100, 1000, 300}}, {"bpp", 8}, {"seed", 5}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {700, 100}}, {"rect", {900, 150, 1200, 350}}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {900, 150}}, {"rect", {820, 400, 1120, 600}}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {1100, 150}}, {"rect", {1000, 450, 1300, 650}}, {"rop", "0xCCCC"}}}),
                 {{0}, {0, 1}, {0, 1}, {0, 1}}},
        DrawCase{"a ROP reading the target across three boards is applied once on every pixel",
                 "three_boards.json",
                 "3072x768x8@60",
                 json::array({Paint(3072, 768),
                              {{"call", "image"}, {"rect", {800, 50, 2400, 250}}, {"bpp", 8}, {"seed", 9}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {800, 50}}, {"rect", {1000, 100, 2600, 300}}, {"rop", "0x6666"}},
                              {{"call", "copy"}, {"from", {1300, 100}}, {"rect", {900, 400, 2500, 600}}, {"rop", "0x6666"}}}),
                 {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
        DrawCase{"fills, patterns, text, lines and polygons across a board edge, and on one board only",
                 "two_boards.json",
                 "2048x768x8@60",
                 json::array({Paint(2048, 768),
                              {{"call", "fill"}, {"rect", {1100, 10, 1200, 60}}, {"color", 3}, {"rop", "0xF0F0"}},
                              {{"call", "pattern"}, {"rect", {900, 80, 1300, 140}}, {"fg", 1}, {"bg", 254},
                               {"pattern", {"0x81", "0x42", "0x24", "0x18", "0x18", "0x24", "0x42", "0x81"}},
                               {"origin", {3, 1}}, {"rop", "0x5A5A"}},
                              {{"call", "text"}, {"origin", {960, 180}}, {"text", "Across the board edge"}, {"fg", 0},
                               {"bg", 255}, {"opaque", true}},
                              {{"call", "line"}, {"points", {{100, 700}, {1900, 300}}}, {"color", 249}, {"mix", "0x0D0D"}},
                              {{"call", "line"}, {"points", {{990, 220}, {1060, 240}, {990, 260}}}, {"color", 250},
                               {"mix", "0x0707"}, {"style", {3, 2}}},
                              {{"call", "polygon"}, {"points", {{800, 500}, {1300, 460}, {1250, 740}, {900, 720}}},
                               {"color", 2}, {"mode", "winding"}, {"mix", "0x0D0D"}}}),
                 {{1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
        DrawCase{"paths the boards hand back: a polygon of one point, a sliver across the edge",
                 "two_boards.json",
                 "1280x480x15@60",
                 json::array({Paint(1280, 480),
                              {{"call", "polygon"}, {"points", {{429, 149}, {429, 149}, {429, 149}, {429, 149}}},
                               {"color", "0x707"}, {"mode", "winding"}, {"mix", "0x0808"}},
                              {{"call", "polygon"}, {"points", {{600, 100}, {700, 100}, {700, 101}, {600, 101}}},
                               {"color", 31}, {"mode", "winding"}, {"mix", "0x0D0D"}}}),
                 {{}, {0, 1}}},
        DrawCase{"an inverting pattern at 15 bpp sets the bit no colour uses; the next call is compared on its own",
                 "two_boards.json",
                 "1280x480x15@60",
                 json::array({Paint(1280, 480),
                              {{"call", "pattern"}, {"rect", {210, 322, -30, -2}}, {"fg", "0x707"}, {"bg", "0x707"},
                               {"pattern", {7, 7, 7, 7, 7, 7, 7, 7}}, {"origin", {-8, -6}}, {"rop", "0x0F0F"}},
                              {{"call", "text"}, {"origin", {624, 100}}, {"text", "edge"}, {"fg", "0x707"},
                               {"bg", "0x1F"}, {"opaque", true}}}),
                 {{0}, {0, 1}}},
        DrawCase{"a copy across the edge of stacked boards",
                 "two_boards_stacked.json",
                 "1024x1536x8@60",
                 json::array({Paint(1024, 1536),
                              {{"call", "image"}, {"rect", {100, 600, 400, 900}}, {"bpp", 8}, {"seed", 2}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {100, 600}}, {"rect", {300, 700, 600, 1000}}, {"rop", "0xCCCC"}},
                              {{"call", "copy"}, {"from", {300, 800}}, {"rect", {500, 500, 800, 800}}, {"rop", "0x6666"}}}),
                 {{0, 1}, {0, 1}, {0, 1}}},
        DrawCase{"images of 16, 24 and 32 bpp across the edge of an 8-bpp desktop, in the screen's palette",
                 "two_boards.json",
                 "2048x768x8@60",
                 json::array({Paint(2048, 768),
                              {{"call", "image"}, {"rect", {900, 100, 1150, 200}}, {"bpp", 16}, {"seed", 3}, {"rop", "0xCCCC"}},
                              {{"call", "image"}, {"rect", {900, 250, 1150, 350}}, {"bpp", 24}, {"seed", 4}, {"rop", "0xCCCC"}},
                              {{"call", "image"}, {"rect", {900, 400, 1150, 500}}, {"bpp", 32}, {"seed", 6}, {"rop", "0x6666"}}}),
                 {{0, 1}, {0, 1}, {0, 1}}},
        // One board is the whole desktop: the board gets the DC_RECT clip of
        // its extent, as on several, and draws what the engine draws, also
        // for a string and a polygon that run off the desktop's edges.
        DrawCase{"text, fills, lines and a polygon on a desktop of one board",
                 "default.json",
                 "640x480x8@60",
                 json::array({Paint(640, 480),
                              {{"call", "text"}, {"origin", {40, 200}}, {"text", "One board, transparent"}, {"fg", 3},
                               {"bg", 0}, {"opaque", false}},
                              {{"call", "text"}, {"origin", {520, 300}}, {"text", "Off the right edge"}, {"fg", 0},
                               {"bg", 255}, {"opaque", true}},
                              {{"call", "fill"}, {"rect", {600, 10, 700, 60}}, {"color", 3}, {"rop", "0xF0F0"}},
                              {{"call", "line"}, {"points", {{100, 470}, {630, 30}}}, {"color", 249}, {"mix", "0x0D0D"}},
                              {{"call", "polygon"}, {"points", {{500, 300}, {700, 260}, {650, 520}, {520, 470}}},
                               {"color", 2}, {"mode", "alternate"}, {"mix", "0x0D0D"}}}),
                 {{0}, {0}, {0}, {0}, {0}}}));

// A caller that keeps a store across scripts (the multi-board draw fuzz
// target) gets the facts a run on memory of its own gets: the pictures of
// the desktop it keeps are two, apart, and the counts of every call (the
// pixels unlike the engine's, those only in the unused bits, the boards'
// changed pixels) are the same, at each depth, after runs at other depths.
class MultiDrawStore : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

// The desktop is booted, its first video device opened and the driver loaded once; every run then
// shares that handle and driver. What varies is the memory the pictures live in and how much the
// run is asked to report.
TEST_F(MultiDrawStore, ScriptsOverAKeptStoreReportWhatScriptsOverTheirOwnMemoryReport) {
  json boot;
  std::string error;
  ASSERT_TRUE(simboot::Boot(support::MachinePath("two_boards.json"), &boot, &error)) << error;
  const auto devices = nt::VideoDevices();
  ASSERT_FALSE(devices.empty());
  HANDLE video = nullptr;
  ASSERT_EQ(nt::OpenVideoDevice(devices[0].number, &video), STATUS_SUCCESS);
  eng::Driver* driver = eng::LoadDisplayDriver("mtrovad.so");
  ASSERT_NE(driver, nullptr) << eng::LastDriverError();
  // Built anew for each mode, with the same five calls. The image, the copy and the text cross the
  // edge at x = 640. The pattern has to stay the fourth call, because the check on unused bits
  // below looks it up as calls[3].
  auto script = [](const char* mode) {
    return json{{"mode", mode},
                {"calls",
                 {Paint(1280, 480),
                  {{"call", "image"}, {"rect", {500, 100, 800, 300}}, {"bpp", 8}, {"seed", 5}, {"rop", "0xCCCC"}},
                  {{"call", "copy"}, {"from", {500, 100}}, {"rect", {600, 150, 900, 350}}, {"rop", "0x6666"}},
                  {{"call", "pattern"}, {"rect", {210, 322, -30, -2}}, {"fg", "0x707"}, {"bg", "0x707"},
                   {"pattern", {7, 7, 7, 7, 7, 7, 7, 7}}, {"origin", {-8, -6}}, {"rop", "0x0F0F"}},
                  {{"call", "text"}, {"origin", {624, 100}}, {"text", "edge"}, {"fg", "0x707"}, {"bg", "0x1F"},
                   {"opaque", true}}}}};
  };
  // Declared outside the loop so that the same store passes through every depth; inside it, each
  // mode would start from fresh memory and the test would prove nothing about reuse.
  simdraw::DrawStore store;
  // 15 bpp comes first and again last: the final round runs over a store already used at 8 and 32
  // bpp, where leftovers of another pixel size would show.
  for (const char* mode : {"1280x480x15@60", "1280x480x8@60", "1280x480x32@60", "1280x480x15@60"}) {
    json own, kept, fast;
    // No store is passed here, which makes this run the reference for the three that follow in the
    // round.
    ASSERT_TRUE(simmulti::DrawOnDriver(video, driver, script(mode), &own, &error)) << error;
    ASSERT_TRUE(simmulti::DrawOnDriver(video, driver, script(mode), &kept, &error, {}, &store)) << error;
    ASSERT_EQ(kept["calls"].size(), 5u) << mode;
    // The whole reports are compared, so a fact that varies from run to run, such as a time or an
    // address, cannot be added to them without breaking this.
    EXPECT_EQ(kept, own) << mode;
    // Without the boards' changed pixels (the fuzz target's run: the
    // comparison reads two pictures, not three) every other fact is the
    // same: the pixels unlike the engine's, those unlike only in the unused
    // bits (the pattern's), and each board's words.
    simdraw::Script parsed;
    ASSERT_TRUE(simdraw::ParseScript(script(mode), &parsed, &error)) << error;
    parsed.changes = false;
    ASSERT_TRUE(simmulti::DrawOnDriver(video, driver, parsed, &fast, &error, {}, &store)) << error;
    // The expected report is cut down from the reference step by step. The top-level boards list
    // is taken out of both sides and so is not compared here, while the boards inside each call
    // stay, less their changed pixels.
    json want = own;
    want.erase("boards");
    // Both loops need references: with copies the erase would leave want as it was. Erasing a key
    // that is not there does nothing.
    for (json& call : want["calls"])
      for (json& b : call["boards"]) b.erase("changed_pixels");
    fast.erase("boards");
    EXPECT_EQ(fast, want) << mode;
    // mode is a char pointer, so it is made a string to compare the text and not the address. The
    // check keeps the equality above from holding merely because both counts are zero; value()
    // turns an absent key into 0, which fails with the report printed.
    if (std::string(mode) == "1280x480x15@60") {
      EXPECT_GT(fast["calls"][3].value("differing_in_unused_bits", uint64_t{0}), 0u) << fast["calls"].dump();
    }
    // With the totals only as well, the facts are those less the calls',
    // the boards' and the driver's lists.
    json totals;
    // changes is still false from the run before, so both reductions apply at once.
    parsed.totals_only = true;
    ASSERT_TRUE(simmulti::DrawOnDriver(video, driver, parsed, &totals, &error, {}, &store)) << error;
    // want has already lost its boards, and has to keep its calls until the comparison with fast
    // is done; only then can it shrink to the totals.
    want.erase("calls");
    want.erase("driver");
    EXPECT_EQ(totals, want) << mode;
    // The count outlives the list it counts, so a totals-only run still shows that all five calls
    // were made.
    EXPECT_EQ(totals["call_count"], 5u) << mode;
  }
  // Taken down in the reverse order of setting up: the driver goes while the device it drew on is
  // still open, and the fixture resets the machine after that.
  nt::ClearRegistryWriteLog();
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(video);
}

// A plain TEST without a fixture, so it resets the machine itself at the start and at the end.
TEST(MultiDesktop, FactsNameTheTableTheModesAndEveryBoard) {
  hw::ResetMachine();
  json f;
  std::string error;
  const std::string shot = support::TempPath("multi_desktop.png");
  ASSERT_TRUE(simmulti::Desktop(support::MachinePath("three_boards.json"), "3072x768x8@60", shot, &f, &error))
      << error;
  EXPECT_EQ(f["driver"]["name"], "mtrovad.so");
  // The exact count means that adding or dropping a driver function has to be matched here; the
  // loop after it names three that must not appear in the table.
  EXPECT_EQ(f["driver"]["functions"].size(), 25u);
  for (const char* absent : {"DrvStretchBlt", "DrvCreateDeviceBitmap", "DrvEnableDirectDraw"})
    for (const json& n : f["driver"]["functions"]) EXPECT_NE(n, absent);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(f["surface"], (json{{"cx", 3072}, {"cy", 768}}));
  // An empty list would let the loop below pass without checking a single mode.
  ASSERT_FALSE(f["modes"].empty());
  for (const json& m : f["modes"]) {
    EXPECT_EQ(m["dmSize"], 220);
    EXPECT_EQ(m["dmDeviceName"], "MTROVAM");
    // The three boards stand side by side and share the width equally, so a width that does not
    // divide by three could not be shown: 3072 gives 1024 each.
    EXPECT_EQ(m["dmPelsWidth"].get<unsigned>() % 3, 0u);
  }
  ASSERT_EQ(f["boards"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Board i starts where the one before it ends, without gap or overlap: board 2 covers x from
    // 2048 to 3072. Each board runs a third of the desktop's width at the same height, depth and
    // refresh.
    const int x = static_cast<int>(i) * 1024;
    EXPECT_EQ(f["boards"][i]["rect"], (json{x, 0, x + 1024, 768}));
    EXPECT_EQ(f["boards"][i]["mode"], "1024x768x8@60");
    EXPECT_EQ(f["boards"][i]["slots"].size(), 2u);
  }
  // Guards against the first two boards reporting the same pair of slots, which the size check
  // alone would let through.
  EXPECT_NE(f["boards"][0]["slots"], f["boards"][1]["slots"]);
  EXPECT_EQ(f["screenshot"], shot);
  EXPECT_EQ(f["teardown"]["pool_blocks"], 0);
  EXPECT_EQ(f["teardown"]["mappings"], 0);
  std::remove(shot.c_str());
  hw::ResetMachine();
}

}  // namespace
