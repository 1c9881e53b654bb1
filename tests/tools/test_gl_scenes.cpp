// OpenGL windows on the screen as a user sees them: scenes played through
// trovasim gl's steps on the default machine (32 bpp), the picture read from
// the screenshot of the display buffer shown. A window at (100, 100)-(420,
// 340) is covered at (200, 150)-(300, 250) by another window, whose picture
// GDI paints; the cover keeps its picture through the client's frames, page
// flips, the end of page flipping and region restores. Swap hints past the
// array's end copy the whole window; GDI strokes and lines drawn while a
// window flips reach both buffers and never the window's hidden frame; a
// fast clear after flat-colour drawing paints the block colour.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gl/gl.h"
#include "hw/machine.h"
#include "machines.h"
#include "script_files.h"

namespace {

using nlohmann::json;

// Colours as the screen holds them (0xRRGGBB), and as ConstantColor takes
// them (A B G R).
constexpr unsigned kCover = 0x00FF00, kBlue = 0x0000FF, kRed = 0xFF0000, kLine = 0xFFFF00, kDesktop = 0x000000;
constexpr const char* kBlueWord = "0xFFFF0000";
constexpr const char* kRedWord = "0xFF0000FF";
// Formats of the default board: 1 single-buffered, 2 double-buffered, both
// with a 32-bit depth buffer, which leaves the GID planes no room (GID 0).
constexpr int kSingle = 1, kDouble = 2;

// The client's full-window fill (320 x 240) in one block replayed per clip
// rectangle, as a client whose window has no GID marks its drawing.
json Frame(const char* colour) {
  return json{{"step", "submit"},
              {"context", 10},
              {"first_marker", 999},
              {"words", json::array({json::array({"FBWriteMode", 1}), json::array({"DitherMode", 0}),
                                     json::array({"ColorDDAMode", 1}), json::array({"ConstantColor", colour}),
                                     json::array({"StartXDom", 0}), json::array({"dXDom", 0}),
                                     json::array({"StartXSub", "0x1400000"}), json::array({"dXSub", 0}),
                                     json::array({"StartY", 0}), json::array({"dY", "0x10000"}),
                                     json::array({"Count", 240}), json::array({"Render", "0x40"}),
                                     json{{"end_block", true}}})}};
}
// The window's pixel format and a context for it counting lines from the
// window's bottom, as OpenGL does (its own words put the window origin at
// the bottom left).
json Start(int format) {
  return json::array({json{{"step", "set_format"}, {"window", 1}, {"index", format}},
                      json{{"step", "create_context"}, {"window", 1}, {"id", 10}, {"bottom_up", 1}},
                      json{{"step", "make_current"}, {"context", 10}},
                      json::parse(R"({"step": "tag_data", "context": 10, "pairs": [["FBReadMode", "0x10006"]]})")});
}
json Swap() { return json{{"step", "swap"}, {"context", 10}}; }
// Another window comes over the GL window and paints itself.
json Cover() {
  return json::array({json::parse(R"({"step": "clip_window", "window": 1, "visible":
                          [[100, 100, 420, 150], [100, 150, 200, 250], [300, 150, 420, 250], [100, 250, 420, 340]]})"),
                      json::parse(R"({"step": "gdi", "call": "fill", "rect": [200, 150, 300, 250], "color": "0x00FF00",
                                      "rop": "0xF0F0"})")});
}
json Steps(std::initializer_list<json> parts) {
  json steps = json::array();
  for (const json& p : parts) {
    if (p.is_array())
      for (const json& s : p) steps.push_back(s);
    else
      steps.push_back(p);
  }
  return steps;
}

// The machine file with one registry value of the driver's service key set.
std::string MachineWith(const char* name, unsigned value) {
  std::ifstream in(support::MachinePath("default.json"));
  json m = json::parse(in);
  m["registry"].push_back({{"key", "System\\CurrentControlSet\\Services\\trovam"}, {"name", name}, {"dword", value}});
  const std::string path = support::TempPath(std::string("gl_scene_") + name + ".json");
  std::ofstream(path) << m.dump();
  return path;
}

class GlScenes : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }

  // Plays the steps; the facts and the picture of the buffer shown at the end.
  void Play(const json& steps, const std::string& machine = support::MachinePath("default.json")) {
    const json script = {{"mode", "1024x768x32@75"},
                         {"windows", json::array({{{"id", 1}, {"client", {100, 100, 420, 340}}},
                                                  {{"id", 2}, {"client", {600, 400, 700, 500}}}})},
                         {"steps", steps}};
    const std::string shot = support::TempPath("gl_scene.png");
    std::string error;
    hw::ResetMachine();
    ASSERT_TRUE(simgl::RunScript(machine, script, shot, &facts_, &error)) << error;
    for (const json& s : facts_["steps"]) ASSERT_EQ(s["status"], 1) << s.dump();
    ASSERT_TRUE(ReadPng(shot, &rgb_, &width_));
    std::remove(shot.c_str());
  }
  unsigned At(int x, int y) const {
    const png_byte* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
    return static_cast<unsigned>(p[0] << 16 | p[1] << 8 | p[2]);
  }
  const json& Step(size_t i) const { return facts_["steps"][i]; }

  json facts_;
  std::vector<png_byte> rgb_;
  unsigned width_ = 0;
};

// A window without a GID is clipped by its clip rectangles while GID
// clipping is on (the default machine): its frames leave the cover alone,
// drawn once or flipped, and a flip brings the cover's present picture
// into the buffer it shows.
TEST_F(GlScenes, AWindowWithoutAGidLeavesTheWindowOverItAlone) {
  struct Case {
    const char* name;
    json steps;
    unsigned front;  // the buffer shown at the end
    unsigned window;  // the window's colour beside the cover
  };
  const Case cases[] = {
      {"single-buffered", Steps({Start(kSingle), Cover(), Frame(kBlueWord)}), 0, kBlue},
      {"one flip after the cover", Steps({Start(kDouble), Frame(kBlueWord), Swap(), Cover(), Frame(kRedWord), Swap()}),
       0, kRed},
      {"two flips after the cover",
       Steps({Start(kDouble), Frame(kBlueWord), Swap(), Cover(), Frame(kRedWord), Swap(), Frame(kBlueWord), Swap()}), 1,
       kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Play(c.steps);
    EXPECT_EQ(facts_["steps"].back()["front"], c.front);
    for (auto [x, y] : {std::pair{200, 150}, {250, 200}, {299, 249}}) EXPECT_EQ(At(x, y), kCover) << x << ", " << y;
    for (auto [x, y] : {std::pair{199, 200}, {300, 200}, {250, 149}, {250, 250}, {100, 100}, {419, 339}})
      EXPECT_EQ(At(x, y), c.window) << x << ", " << y;
  }
}

// Leaving page flipping while the back buffer is shown (a single-buffered
// window appears; GID clipping off): buffer 0 shows the last frame and the
// cover as it is now, not as it was one flip earlier.
TEST_F(GlScenes, LeavingPageFlippingKeepsThePresentCover) {
  const std::string machine = MachineWith("OpenGL.UseGidClipping", 0);
  Play(Steps({Start(kDouble), Frame(kBlueWord), Swap(), Cover(),
              json{{"step", "set_format"}, {"window", 2}, {"index", kSingle}}}),
       machine);
  EXPECT_EQ(Step(5)["front"], 1);
  EXPECT_EQ(facts_["steps"].back()["pageflip"]["on"], false);
  EXPECT_EQ(facts_["steps"].back()["front"], 0);
  EXPECT_EQ(At(250, 200), kCover);
  EXPECT_EQ(At(150, 120), kBlue);
  std::remove(machine.c_str());
}

// Swap hints: a few copy only themselves; past the array's 64 the swap
// copies the whole window. (A visible single-buffered window keeps the
// double-buffered one swapping by blit.)
TEST_F(GlScenes, SwapHintsPastTheArrayCopyTheWholeWindow) {
  for (int hints : {3, 64, 65, 66, 100}) {
    SCOPED_TRACE(hints);
    json steps = Steps({Start(kDouble), json{{"step", "set_format"}, {"window", 2}, {"index", kSingle}},
                        Frame(kBlueWord)});
    // One-pixel hints along the bottom line of the window (window y 0).
    for (int i = 0; i < hints; ++i)
      steps.push_back(json{{"step", "raw"}, {"subcommand", "add_swap_hint_rect"}, {"context", 10},
                           {"handle", 2 * i}, {"words", {0, 1, 1}}});
    steps.push_back(Swap());
    Play(steps);
    EXPECT_EQ(facts_["steps"].back()["pageflip"]["on"], false);
    EXPECT_EQ(At(100, 339), kBlue);  // the first hint
    EXPECT_EQ(At(101, 339), hints <= 64 ? kDesktop : kBlue);
    EXPECT_EQ(At(250, 200), hints <= 64 ? kDesktop : kBlue);
  }
}

// GDI while the window flips: a stroke's bounds take in its last pixel, so
// a vertical polyline through the window stays out of the hidden frame and
// one ending on its bounds' bottom row reaches the hidden buffer; a line
// DrvLineTo declines (its back pass is clipped) is stroked as a path of one
// segment into both buffers. After the flip the window shows the frame
// drawn for it and the lines show outside it.
TEST_F(GlScenes, GdiLinesWhileAWindowFlipsReachBothBuffersAndNotTheHiddenFrame) {
  auto line = [](json points) {
    return json{{"step", "gdi"}, {"call", "line"}, {"points", points}, {"color", "0xFFFF00"},
                {"mix", "0x0D0D"}, {"flipping", 1}};
  };
  Play(Steps({Start(kDouble), Frame(kBlueWord), Swap(), Frame(kRedWord),
              line(json::parse("[[250, 50], [250, 200], [250, 400]]")),
              line(json::parse("[[80, 50], [80, 400], [600, 400]]")), line(json::parse("[[50, 200], [600, 200]]")),
              Swap()}));
  for (size_t i = 7; i <= 9; ++i) {
    EXPECT_EQ(Step(i)["front"], 1) << i;
    EXPECT_EQ(Step(i)["differing_front"], 0) << Step(i).dump();
    EXPECT_EQ(Step(i)["differing_back"], 0) << Step(i).dump();
  }
  EXPECT_EQ(facts_["steps"].back()["front"], 0);
  // Inside the window: the frame.
  EXPECT_EQ(At(250, 150), kRed);
  EXPECT_EQ(At(300, 200), kRed);
  // Outside it: the three lines, the bottom row and last column included.
  for (auto [x, y] : {std::pair{250, 60}, {250, 399}, {80, 400}, {599, 400}, {60, 200}, {500, 200}})
    EXPECT_EQ(At(x, y), kLine) << x << ", " << y;
}

// A fast clear after the client drew with the flat colour DDA paints the
// block colour.
TEST_F(GlScenes, AFastClearAfterFlatColourDrawingPaintsTheBlockColour) {
  Play(Steps({Start(kSingle), Frame(kBlueWord),
              json::parse(R"({"step": "clear", "context": 10, "color": "0x00336699", "block_color": "0x00336699"})")}));
  EXPECT_EQ(At(250, 200), 0x336699u);
  EXPECT_EQ(At(419, 339), 0x336699u);
  EXPECT_EQ(At(420, 200), kDesktop);
}

// A host-memory region restored after another window came over the saved
// rectangle leaves that window's picture alone.
TEST_F(GlScenes, ARegionRestoreLeavesTheWindowOverItAlone) {
  Play(Steps({Start(kSingle),
              json::parse(R"({"step": "clear", "context": 10, "color": "0x00FF8000", "block_color": "0x00FF8000"})"),
              json::parse(R"({"step": "region_new", "context": 10, "type": "front", "id": 1})"),
              json::parse(R"({"step": "region_save", "context": 10, "id": 1, "x": 0, "y": 0, "width": 320,
                              "height": 240})"),
              json::parse(R"({"step": "clear", "context": 10, "color": "0x000000FF", "block_color": "0x000000FF"})"),
              Cover(),
              json::parse(R"({"step": "region_restore", "context": 10, "id": 1, "x": 0, "y": 0, "width": 320,
                              "height": 240})")}));
  EXPECT_EQ(At(250, 200), kCover);
  EXPECT_EQ(At(150, 120), 0xFF8000u);
  EXPECT_EQ(At(410, 330), 0xFF8000u);
}

}  // namespace
