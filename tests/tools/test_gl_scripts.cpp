// trovasim gl: the example scripts of tools/scripts/gl/ run through the
// command on the default machine (every escape answers 1, the client's end
// leaves nothing, the screenshot holds the pixels the script draws where it
// draws them), a hostile client's steps get the driver's refusals, and
// malformed scripts are refused naming the step.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "gl/gl.h"
#include "hw/machine.h"
#include "machines.h"
#include "script_files.h"
#include "trovadif.h"
#include "trovasim_run.h"

namespace {

using nlohmann::json;

const std::string kScripts = std::string(TROVA_SOURCE_DIR) + "/tools/scripts/gl/";

struct Pixel {
  int x, y;
  unsigned rgb;  // 0xRRGGBB, or kNotBackground / kBackground
};
constexpr unsigned kBackground = 0x1000000;     // the same as the screen's corner
constexpr unsigned kNotBackground = 0x2000000;  // anything else

struct GlScript {
  const char* file;
  std::vector<Pixel> pixels;
};

const GlScript kTable[] = {
    // Window at (100, 100): the strip's red triangle (apex at 60, 20 of the
    // window), its green neighbour, nothing outside them.
    {"flat_strip.json",
     {{100 + 40, 100 + 170, 0xFF0000}, {100 + 60, 100 + 30, 0xFF0000}, {100 + 110, 100 + 30, 0x00FF00},
      {100 + 10, 100 + 10, kBackground}, {100 + 60, 100 + 190, kBackground}}},
    // The Gouraud triangle (its colour at line 100, 25 pixels from its
    // left edge) and the flat blue one stay in front of the cyan bar drawn
    // after them farther away; the bar shows where nothing is nearer.
    // The rectangle the read-back script draws (its colour 0xC08020 from
    // window column 40), nothing left of it.
    {"read_back.json", {{100 + 40, 100 + 100, 0xC08020}, {100 + 199, 100 + 139, 0xC08020}, {100 + 39, 100 + 100, kBackground}}},
    // Two host-stepped quads: the texel replaces the colour in the first
    // and modulates the constant colour (half grey) in the second.
    {"host_stepped.json",
     {{100 + 40, 100 + 40, 0x3366CC}, {100 + 103, 100 + 103, 0x3366CC}, {100 + 140, 100 + 40, 0x804020},
      {100 + 203, 100 + 103, 0x804020}, {100 + 39, 100 + 40, kBackground}, {100 + 104, 100 + 40, kBackground}}},
    {"gouraud_depth.json",
     {{100 + 60, 100 + 120, 0x5F9F4B}, {100 + 150, 100 + 120, 0x00FFFF}, {100 + 100, 100 + 40, 0x0080FF},
      {100 + 100, 100 + 120, 0x0080FF}, {100 + 10, 100 + 10, kBackground}}},
    // One context a window: red in the first, blue in the second, and the
    // first context's second rectangle after the switch back, which sends
    // no colour: red again only if the switch brought its registers back.
    {"two_windows.json",
     {{40 + 20, 40 + 20, 0xFF0000}, {500 + 20, 300 + 20, 0x0000FF}, {40 + 140, 40 + 20, 0xFF0000},
      {500 + 140, 300 + 20, kBackground}}},
    // Depth cleared, then colour; the bottom-left 64 x 48 of the window
    // saved, the window cleared again and the region put back there.
    {"fast_clear.json",
     {{120, 320, 0x336699}, {163, 339, 0x336699}, {164, 339, 0xFF8000}, {120, 291, 0xFF8000}, {300, 200, 0xFF8000},
      {90, 320, kBackground}, {430, 200, kBackground}}},
    // A menu over the top left of a page-flipping window and a box beside
    // it; the window's own area is left alone.
    {"menu_over_flipping.json",
     {{60, 70, kNotBackground}, {150, 150, kNotBackground}, {500, 350, kNotBackground}, {250, 200, kBackground},
      {40, 40, kBackground}}},
    // The triangle drawn before and after the move, at each place; the bar
    // in the part of the window that is no longer visible is clipped; after
    // the window shrinks to 100 x 100 its band ends at the new right edge.
    {"window_moved.json",
     {{100 + 64, 100 + 100, 0xFFFF00}, {600 + 64, 400 + 100, 0xFFFF00}, {600 + 170, 400 + 20, kBackground},
      {600 + 50, 400 + 70, 0xFF00FF}, {600 + 99, 400 + 70, 0xFF00FF}, {600 + 100, 400 + 70, kBackground}}},
    // Two frames swapped by page flip, then (a single-buffered window shown)
    // a third by blit: the first frame's triangle with the band drawn over
    // it, copied into the window; nothing in the other window.
    {"swap_blit_flip.json",
     {{164, 200, 0xFF0000}, {228, 240, 0x0000FF}, {110, 110, kBackground}, {650, 450, kBackground}}},
    // The window filled every frame while another window is dragged over
    // it, a second double-buffered window shown and deleted.
    {"drag_while_flipping.json", {{200, 200, 0xFFFF00}, {410, 330, 0xFFFF00}, {430, 200, kBackground}}},
    // Thirteen 512 x 512 textures, more than texture memory holds: the
    // last ones go to the transient pool, one is evicted, made resident
    // again; nothing is drawn.
    {"texture_eviction.json", {{100 + 10, 100 + 10, kBackground}}},
    // A mip-mapped texture by host texturing: the three quads drawn (every
    // pixel is checked against the test's own sampling in GlMipmapScript),
    // nothing beside them.
    {"mipmap_host_textured.json",
     {{40 + 20, 40 + 20, kNotBackground}, {40 + 83, 40 + 83, kNotBackground}, {40 + 130, 40 + 30, kNotBackground},
      {40 + 185, 40 + 25, kNotBackground}, {40 + 19, 40 + 20, kBackground}, {40 + 84, 40 + 20, kBackground},
      {40 + 192, 40 + 20, kBackground}}},
};

// Per step of the swap scripts: the buffer shown and whether (and why) a
// window page-flips.
struct FlipStep {
  size_t step;
  unsigned front;
  bool flipping;
  const char* why;
};
struct FlipScript {
  const char* file;
  std::vector<FlipStep> steps;
};
const FlipScript kFlipTable[] = {
    {"swap_blit_flip.json",
     {{0, 0, true, "flipping"}, {4, 1, true, "flipping"}, {6, 0, true, "flipping"}, {7, 0, false, "single_visible"},
      {9, 0, false, "single_visible"}, {11, 0, false, "no_window"}}},
    {"drag_while_flipping.json",
     {{4, 1, true, "flipping"}, {7, 0, true, "flipping"}, {10, 1, true, "flipping"}, {12, 0, false, "two_visible"},
      {14, 0, false, "two_visible"}, {15, 0, true, "flipping"}, {17, 1, true, "flipping"}, {19, 0, false, "no_window"}}},
};

TEST(GlScriptFolder, TheTableHoldsEveryScriptOfTheFolder) {
  std::set<std::string> table;
  for (const GlScript& s : kTable) table.insert(s.file);
  EXPECT_EQ(JsonFilesIn(kScripts), table);
}

// The default machine without DMA buffers: every context gets the FIFO
// transport.
std::string FifoMachine() {
  std::ifstream in(support::MachinePath("default.json"));
  json m = json::parse(in);
  m["registry"].push_back({{"key", "System\\CurrentControlSet\\Services\\trovam"},
                           {"name", "GLintDMA.NumberOfBuffers"},
                           {"dword", 0}});
  const std::string path = support::TempPath("gl_fifo_machine.json");
  std::ofstream(path) << m.dump();
  return path;
}

class GlScripts : public ::testing::TestWithParam<std::tuple<GlScript, const char*>> {};

TEST_P(GlScripts, EveryStepSucceedsNothingIsLeftAndTheScreenShowsTheDrawing) {
  const GlScript& s = std::get<0>(GetParam());
  const std::string transport = std::get<1>(GetParam());
  const std::string machine = transport == "fifo" ? FifoMachine() : support::MachinePath("default.json");
  const std::string shot = support::TempPath(std::string("gl_") + transport + "_" + s.file + ".png");
  const TrovasimResult r = Trovasim("gl " + kScripts + s.file + " --json --screenshot " + shot + " --machine " + machine);
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  const json f = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(f.is_discarded()) << r.out;
  std::ifstream in(kScripts + s.file);
  const json script = json::parse(in);
  ASSERT_EQ(f["steps"].size(), script["steps"].size());
  std::vector<Pixel> read;  // what get_pixel answered
  for (size_t i = 0; i < f["steps"].size(); ++i) {
    const json& step = f["steps"][i];
    const std::string k = step["step"];
    SCOPED_TRACE(k);
    // Escapes and the engine's calls answer 1; a description the count, a
    // pixel read the pixel.
    if (k == "describe_formats") {
      EXPECT_GT(step["status"].get<long>(), 0);
    } else if (k == "get_pixel") {
      ASSERT_TRUE(step["reply"].contains("pixel")) << step.dump();
      read.push_back({script["steps"][i]["x"], script["steps"][i]["y"], step["reply"]["pixel"].get<unsigned>() & 0xFFFFFF});
    } else if (k == "texture" && script["steps"][i]["op"] == "create") {
      EXPECT_GT(step["status"].get<long>(), 1) << step.dump();  // the new handle
    } else if (k == "texture" && script["steps"][i]["op"] == "level") {
      // Placed in a heap, or in the transient pool.
      EXPECT_TRUE(step["status"] == GLS_SUCCESS || step["status"] == GLS_TEX_TRANSIENT) << step.dump();
    } else {
      EXPECT_EQ(step["status"], 1) << step.dump();
    }
    if (k == "gdi") {
      EXPECT_EQ(step["differing_pixels"], 0) << step.dump();
    }
    if (k == "clear") {
      for (const json& c : step["reply"]["clears"]) EXPECT_EQ(c["status"], 1) << step.dump();
    }
    if (k == "query_config") {
      // The reply by name: the words in their places on the default
      // machine's Gamma and MX at 1024x768x32.
      const json& q = step["reply"];
      EXPECT_EQ(q.value("ulVendorId", 0u), 0x3D3Du) << q.dump();
      EXPECT_EQ(q.value("ulVendorIdAgain", 0u), 0x3D3Du);
      EXPECT_EQ(q.value("ulChipCode", 0u), 6u);
      EXPECT_EQ(q.value("ulDriverVersion", 0u), 0x217u);
      EXPECT_EQ(q.value("ulBitsPerPixel", 0u), 32u);
      EXPECT_EQ(q.value("ulScreenWidth", 0u), 1024u);
      EXPECT_EQ(q.value("ulBoardHeight", 0u), 768u);
      EXPECT_NE(q.value("ulGamma", 0u), 0u);
      EXPECT_EQ(q["features"], json::array({"always", "delta", "gamma", "gid_clipping", "lb_patched"})) << q.dump();
      EXPECT_EQ(q["flFeatures"], 0xECu);
      EXPECT_EQ(q["aulReserved"], json(std::vector<unsigned>(13, 0)));
    }
    if (k == "submit") {
      EXPECT_EQ(step["reply"]["transport"], transport);
      EXPECT_FALSE(step["chip_words"].empty());
      EXPECT_EQ(step["chip_words"][0].contains("name"), true);
    }
  }
  EXPECT_TRUE(f["contexts"].empty()) << f["contexts"].dump();
  const json& t = f["teardown"];
  EXPECT_EQ(t["pool_bytes"], 0) << t.dump();
  EXPECT_EQ(t["mappings"], 0);
  EXPECT_EQ(t["locked_pages"], 0);
  EXPECT_EQ(t["driver_objects"], 0);
  EXPECT_EQ(t["windows"], 0);

  std::vector<png_byte> rgb;
  unsigned width = 0;
  ASSERT_TRUE(ReadPng(shot, &rgb, &width)) << shot;
  std::remove(shot.c_str());
  ASSERT_EQ(width, 1024u);
  auto at = [&](int x, int y) {
    const png_byte* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return static_cast<unsigned>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  const unsigned background = at(0, 0);
  for (const Pixel& p : read) EXPECT_EQ(at(p.x, p.y), p.rgb) << "get_pixel at " << p.x << ", " << p.y;
  for (const Pixel& p : s.pixels) {
    SCOPED_TRACE(testing::Message() << "pixel " << p.x << ", " << p.y);
    if (p.rgb == kBackground) EXPECT_EQ(at(p.x, p.y), background);
    else if (p.rgb == kNotBackground) EXPECT_NE(at(p.x, p.y), background);
    else EXPECT_EQ(at(p.x, p.y), p.rgb);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, GlScripts, ::testing::Combine(::testing::ValuesIn(kTable), ::testing::Values("dma", "fifo")),
                         [](const testing::TestParamInfo<GlScripts::ParamType>& i) {
                           std::string n = std::get<0>(i.param).file;
                           return n.substr(0, n.find('.')) + "_" + std::get<1>(i.param);
                         });

// The mip-mapped example on the default machine's MX: every pixel of its
// three quads (window at 40, 40) against the test's own sampling of the
// same texels, read from the script: levels of checker squares, linear
// inside a level and linear between the two levels of the scale (repeat
// wrap), the magnifying quad on level 0 alone. The driver picks the levels
// of each pixel, the chip reads them from texture memory. The scale of a quad of side n over the 32-texel level
// 0 is 32 / n; the level of detail is 0.2525 x (2 x 32 / n)^2 (a central
// difference over two pixels), lambda half its base-2 logarithm.
// The chip steps S and T in single precision, so each component may
// differ by a little from the exact sampling here.
TEST(GlMipmapScript, EveryQuadPixelIsTheTestsOwnSampleOfTheLevels) {
  std::ifstream in(kScripts + "mipmap_host_textured.json");
  const json script = json::parse(in);
  struct Level {
    int n = 1, cell = 1;
    unsigned a = 0, b = 0;
  };
  auto word = [](const json& v) {
    return v.is_string() ? static_cast<unsigned>(std::stoul(v.get<std::string>(), nullptr, 0)) : v.get<unsigned>();
  };
  std::vector<Level> levels;
  std::vector<std::array<int, 4>> quads;
  for (const json& st : script["steps"]) {
    if (st["step"] == "texture" && st["op"] == "level") {
      const size_t l = st["level"].get<size_t>();
      if (levels.size() <= l) levels.resize(l + 1);
      Level& v = levels[l];
      v.n = st["width"].get<int>();
      if (st.contains("checker")) {
        v.cell = st["checker"]["cell"].get<int>();
        v.a = word(st["checker"]["colours"][0]);
        v.b = word(st["checker"]["colours"][1]);
      } else {
        v.a = v.b = word(st["fill"]);
      }
    }
    if (st["step"] == "textured")
      for (const json& p : st["primitives"]) quads.push_back(p["quad"].get<std::array<int, 4>>());
  }
  ASSERT_EQ(levels.size(), 6u);
  ASSERT_EQ(quads.size(), 3u);
  auto texel = [&](int l, int r, int c) {
    const Level& v = levels[l];
    return ((r / v.cell + c / v.cell) & 1) ? v.b : v.a;
  };
  auto lerp = [](unsigned a, unsigned b, int f) {
    unsigned out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      const int ca = (a >> sh) & 0xFF, cb = (b >> sh) & 0xFF;
      out |= static_cast<unsigned>((ca + (cb - ca) * f / 256) & 0xFF) << sh;
    }
    return out;
  };
  auto bilinear = [&](int l, double s, double t) {
    const int n = levels[l].n;
    auto axis = [&](double v, int* i0, int* i1, int* f) {
      const double x = v * n, fl = std::floor(x - 0.5);
      *i0 = static_cast<int>(fl) & (n - 1);
      *i1 = (*i0 + 1) & (n - 1);
      *f = static_cast<int>((x - 0.5 - fl) * 256);
    };
    int c0, c1, fs, r0, r1, ft;
    axis(s, &c0, &c1, &fs);
    axis(t, &r0, &r1, &ft);
    return lerp(lerp(texel(l, r0, c0), texel(l, r0, c1), fs), lerp(texel(l, r1, c0), texel(l, r1, c1), fs), ft);
  };

  const std::string shot = support::TempPath("gl_mipmap_host_textured.png");
  const TrovasimResult r = Trovasim("gl " + kScripts + "mipmap_host_textured.json --json --screenshot " + shot +
                                    " --machine " + support::MachinePath("default.json"));
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  const json f = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(f.is_discarded()) << r.out;
  std::vector<png_byte> rgb;
  unsigned width = 0;
  ASSERT_TRUE(ReadPng(shot, &rgb, &width)) << shot;
  std::remove(shot.c_str());
  auto at = [&](int x, int y) {
    const png_byte* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return static_cast<unsigned>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  const int top = static_cast<int>(levels.size()) - 1;
  std::set<int> sampled;  // levels the quads took
  for (const auto& q : quads) {
    const int side = q[2] - q[0];
    SCOPED_TRACE(side);
    const double d = 1.0 / side, lod = 0.2525 * std::pow(2.0 * levels[0].n * d, 2.0);
    const double lambda = 0.5 * std::log2(lod);
    const int k = static_cast<int>(lambda) + 1;
    const int frac = static_cast<int>((lambda - std::floor(lambda)) * 256);
    int worst = 0;
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const double s = (i + 0.5) * d, t = (j + 0.5) * d;
        unsigned want;
        if (lod <= 1.0) {
          want = bilinear(0, s, t);
          sampled.insert(0);
        } else if (k > top) {
          want = bilinear(top, s, t);
          sampled.insert(top);
        } else {
          want = lerp(bilinear(k - 1, s, t), bilinear(k, s, t), frac);
          sampled.insert(k - 1);
          sampled.insert(k);
        }
        const unsigned got = at(40 + q[0] + i, 40 + q[1] + j);
        for (int sh = 0; sh < 24; sh += 8)
          worst = std::max(worst, std::abs(static_cast<int>((got >> sh) & 0xFF) - static_cast<int>((want >> sh) & 0xFF)));
        ASSERT_LE(worst, 2) << "pixel " << i << ", " << j << ": " << std::hex << got << " want " << (want & 0xFFFFFF);
      }
  }
  // The minifying quads blend two levels each: levels 0 to 2 were sampled.
  EXPECT_EQ(sampled, (std::set<int>{0, 1, 2}));
}

// The shown buffer and page flipping step by step; while a window flips
// the covered part of its client area shows as its negative rectangles;
// the back screenshot is the other buffer.
TEST(GlFlipScripts, TheShownBufferFollowsTheSwapsAndTheWindows) {
  for (const FlipScript& s : kFlipTable) {
    SCOPED_TRACE(s.file);
    const std::string back = support::TempPath(std::string("gl_back_") + s.file + ".png");
    const TrovasimResult r = Trovasim("gl " + kScripts + s.file + " --json --screenshot-back " + back + " --machine " +
                                      support::MachinePath("default.json"));
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    const json f = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(f.is_discarded());
    for (const FlipStep& e : s.steps) {
      ASSERT_LT(e.step, f["steps"].size());
      const json& st = f["steps"][e.step];
      EXPECT_EQ(st["front"], e.front) << e.step << " " << st["step"];
      EXPECT_EQ(st["pageflip"]["on"], e.flipping) << e.step;
      EXPECT_EQ(st["pageflip"]["why"], e.why) << e.step;
    }
    EXPECT_EQ(f["screenshot_back"], back);
    std::vector<png_byte> rgb;
    unsigned width = 0;
    ASSERT_TRUE(ReadPng(back, &rgb, &width));
    std::remove(back.c_str());
  }
  // The drag: the part of the window the other window covers.
  const TrovasimResult r =
      Trovasim("gl " + kScripts + "drag_while_flipping.json --json --machine " + support::MachinePath("default.json"));
  const json f = json::parse(r.out);
  EXPECT_EQ(f["steps"][5]["windows"][0]["negative"], json::parse("[[300, 200, 420, 260]]"));
  EXPECT_EQ(f["steps"][8]["windows"][0]["negative"], json::parse("[[340, 220, 420, 280]]"));
  EXPECT_EQ(f["steps"][11]["windows"][0]["negative"], json::array());
}

// Page flipping as the driver did it: the swap script's double-buffered
// window flips at 1024x768 (at 8 bpp too, where the driver does not serve
// its page-flip query), while at 800x600x32 the driver published one
// display buffer and every swap is a blit, which the facts then say.
TEST(GlFlipScripts, PageFlipIsWhatTheDriverDid) {
  struct Case {
    const char* mode;
    bool flipping;
    const char* why;
    unsigned front_after_swap;
  };
  for (const Case c : {Case{"1024x768x32@75", true, "flipping", 1}, Case{"1024x768x8@60", true, "flipping", 1},
                       Case{"800x600x32@60", false, "one_display_buffer", 0}}) {
    SCOPED_TRACE(c.mode);
    std::ifstream in(kScripts + "swap_blit_flip.json");
    json script = json::parse(in);
    script["mode"] = c.mode;
    json f;
    std::string error;
    hw::ResetMachine();
    ASSERT_TRUE(simgl::RunScript(support::MachinePath("default.json"), script, "", &f, &error)) << error;
    hw::ResetMachine();
    // Steps 0 to 6: one double-buffered window, swapped twice.
    for (size_t i = 0; i <= 6; ++i) {
      const json& st = f["steps"][i];
      EXPECT_EQ(st["status"], 1) << i;
      EXPECT_EQ(st["pageflip"]["on"], c.flipping) << i << st["pageflip"].dump();
      EXPECT_EQ(st["pageflip"]["why"], c.why) << i;
    }
    EXPECT_EQ(f["steps"][4]["front"], c.front_after_swap);
  }
}

// On one display memory (8 bpp) the driver's second buffer starts below
// its offscreen rows, not right below the screen. Once the board has shown
// it, the back screenshot reads it there: the window's first frame, shown
// by the first swap and hidden by the second, lies on the window's own
// lines. Before the board shows it the place is assumed, and said so.
TEST(GlFlipScripts, TheBackScreenshotReadsTheBufferWhereTheBoardShowedIt) {
  auto fill = [](const char* colour) {
    return json{{"step", "submit"},
                {"context", 0},
                {"words", json::array({json::array({"FBWriteMode", 1}), json::array({"DitherMode", 0}),
                                       json::array({"ColorDDAMode", 1}), json::array({"ConstantColor", colour}),
                                       json::array({"StartXDom", 0}), json::array({"dXDom", 0}),
                                       json::array({"StartXSub", 256 << 16}), json::array({"dXSub", 0}),
                                       json::array({"StartY", 0}), json::array({"dY", 0x10000}),
                                       json::array({"Count", 192}), json::array({"Render", "0x40"})})}};
  };
  struct Case {
    bool swapped;
    const char* place;
  };
  for (const Case c : {Case{true, "board"}, Case{false, "assumed_below_screen"}}) {
    SCOPED_TRACE(c.place);
    json steps = json::array({json{{"step", "set_format"}, {"window", 1}, {"index", 2}},
                              json{{"step", "create_context"}, {"window", 1}},
                              json{{"step", "make_current"}, {"context", 0}}});
    if (c.swapped)
      for (const char* colour : {"0xFFFFFFFF", "0xFF00FF00"}) {
        steps.push_back(fill(colour));
        steps.push_back(json{{"step", "swap"}, {"context", 0}});
      }
    const json script = {{"mode", "1024x768x8@60"},
                         {"windows", json::array({json{{"id", 1}, {"client", {100, 100, 356, 292}}}})},
                         {"steps", steps}};
    const std::string back = support::TempPath("gl_back_place.png");
    json f;
    std::string error;
    hw::ResetMachine();
    simgl::SetScreenshotBack(back);
    const bool ok = simgl::RunScript(support::MachinePath("default.json"), script, "", &f, &error);
    simgl::SetScreenshotBack("");
    hw::ResetMachine();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(f["screenshot_back_place"], c.place) << f.dump();
    std::vector<png_byte> rgb;
    unsigned width = 0;
    ASSERT_TRUE(ReadPng(back, &rgb, &width));
    std::remove(back.c_str());
    if (!c.swapped) continue;
    auto white = [&](unsigned x, unsigned y) {
      const size_t i = (static_cast<size_t>(y) * width + x) * 3;
      return rgb.at(i) == 255 && rgb.at(i + 1) == 255 && rgb.at(i + 2) == 255;
    };
    // The first frame fills the client rectangle, lines 100 to 291.
    for (unsigned x : {101u, 200u, 355u}) {
      EXPECT_FALSE(white(x, 99)) << x;
      EXPECT_TRUE(white(x, 100)) << x;
      EXPECT_TRUE(white(x, 291)) << x;
      EXPECT_FALSE(white(x, 292)) << x;
    }
  }
}

// A board whose memory holds one screen of the mode has no second display
// buffer: the back screenshot is refused, never read past the memory.
TEST(GlFlipScripts, NoSecondBufferWhereTheMemoryHoldsOneScreen) {
  const std::string back = support::TempPath("gl_back_none.png");
  const TrovasimResult r = Trovasim("gl " + kScripts + "flat_strip.json --json --screenshot-back " + back +
                                    " --machine " + support::MachinePath("delta_500tx.json"));
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
  EXPECT_TRUE(WIFEXITED(r.status));
  EXPECT_NE(r.out.find("the board has no second display buffer"), std::string::npos) << r.out;
}

class GlSteps : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
  json Facts(const json& steps, bool* ok = nullptr, std::string* error = nullptr) {
    const json script = {{"mode", "1024x768x32@75"},
                         {"windows", json::array({{{"id", 1}, {"client", {100, 100, 420, 340}}},
                                                  {{"id", 2}, {"client", {500, 100, 820, 340}}}})},
                         {"steps", steps}};
    json f;
    std::string e;
    const bool r = simgl::RunScript(support::MachinePath("default.json"), script, "", &f, &e);
    if (ok) *ok = r;
    if (error) *error = e;
    EXPECT_TRUE(r || ok) << e;
    return f;
  }
};

// GDI while a window page-flips: a copy on the screen whose source lies in
// the flipping window takes the picture shown (the frame the window swapped
// to), in the hidden buffer too, and the engine's drawing it is compared
// with does the same. An image of another depth is translated into the
// screen's pixels.
TEST_F(GlSteps, GdiCopiesFromTheFlippingWindowTakeThePictureShown) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 2},
    {"step": "create_context", "window": 1},
    {"step": "make_current", "context": 0},
    {"step": "gdi", "call": "fill", "rect": [480, 280, 740, 440], "color": "0x336699", "rop": "0xF0F0",
     "flipping": 1},
    {"step": "submit", "context": 0, "words": [
      ["FBWriteMode", 1], ["DitherMode", 0], ["ColorDDAMode", 1], ["ConstantColor", "0xFF0000FF"],
      ["StartXDom", 0], ["dXDom", 0], ["StartXSub", "0x1400000"], ["dXSub", 0],
      ["StartY", 0], ["dY", "0x10000"], ["Count", 240], ["Render", "0x40"]]},
    {"step": "swap", "context": 0},
    {"step": "gdi", "call": "copy", "rect": [500, 300, 700, 400], "from": [150, 120], "rop": "0xCCCC",
     "flipping": 1},
    {"step": "gdi", "call": "copy", "rect": [520, 320, 720, 420], "from": [200, 150], "rop": "0x6666",
     "flipping": 1},
    {"step": "gdi", "call": "image", "rect": [600, 50, 700, 90], "bpp": 16, "seed": 7, "rop": "0xCCCC",
     "flipping": 1},
    {"step": "exit_process"}
  ])"));
  ASSERT_EQ(f["steps"].size(), 10u) << f.dump();
  EXPECT_EQ(f["steps"][5]["front"], 1);  // the swap flipped
  for (size_t i : {3u, 6u, 7u, 8u}) {
    const json& st = f["steps"][i];
    EXPECT_EQ(st["status"], 1) << st.dump();
    ASSERT_TRUE(st.contains("differing_back")) << st.dump();
    EXPECT_EQ(st["differing_front"], 0) << i;
    EXPECT_EQ(st["differing_back"], 0) << i;
  }
}

// The reply of the GID bind names its words as the driver gives them: word
// 0 the window's double-buffer mode (as the plain bind answers), word 1
// its GID (none for a format whose depth leaves no GID bits).
TEST_F(GlSteps, TheGidBindNamesTheModeAndTheGid) {
  struct Case {
    int format;
    unsigned db_mode, gid;
  };
  for (const Case c : {Case{2, 2, 0}, Case{5, 0, 2}}) {
    SCOPED_TRACE(c.format);
    hw::ResetMachine();
    const json f = Facts(json::array({json{{"step", "set_format"}, {"window", 1}, {"index", c.format}},
                                      json{{"step", "create_context"}, {"window", 1}},
                                      json{{"step", "make_current"}, {"context", 0}},
                                      json{{"step", "set_context_gid"}, {"context", 0}},
                                      json{{"step", "exit_process"}}}));
    const json& bind = f["steps"][2]["reply"];
    const json& gid = f["steps"][3]["reply"];
    EXPECT_EQ(f["steps"][3]["status"], 1) << f["steps"][3].dump();
    EXPECT_EQ(bind["ulDBMode"], c.db_mode) << bind.dump();
    EXPECT_EQ(gid["ulDBMode"], c.db_mode) << gid.dump();
    EXPECT_EQ(gid["gid"], c.gid) << gid.dump();
  }
}

// A hostile client's requests through the steps get the driver's refusals,
// and what it made still goes at its end.
TEST_F(GlSteps, RefusalsOfAHostileClient) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1},
    {"step": "raw", "subcommand": "set_context", "handle": "0x12345678", "cjOut": 4, "window": 1},
    {"step": "raw", "subcommand": 111, "context": 0, "cjOut": 4, "cjIn": 19},
    {"step": "make_current", "context": 0, "window": 2},
    {"step": "make_current", "context": 0},
    {"step": "tag_data", "context": 0, "pairs": [["ConstantColor", 1], ["FBWindowBase", 0]]},
    {"step": "define_scissor", "context": 0, "x0": 1, "y0": 2, "x1": 3, "y1": 4},
    {"step": "lock", "context": 0, "size": 8192},
    {"step": "describe_formats", "index": 1, "cjpfd": 39},
    {"step": "free_context", "context": 0},
    {"step": "make_current", "context": 0},
    {"step": "create_context", "window": 1},
    {"step": "lock", "context": 1, "size": 4096},
    {"step": "exit_process"}
  ])"));
  struct Expect {
    size_t step;
    long status;
  };
  // A forged handle, a short input, a window without a WNDOBJ, a window
  // base register in client data, a freed handle.
  const Expect want[] = {{2, -11}, {3, -18}, {4, -17}, {5, 1}, {6, -1}, {7, 1},
                         {8, 1},   {10, 1},  {11, -11}, {12, 1}, {13, 1}};
  for (const Expect& e : want) EXPECT_EQ(f["steps"][e.step]["status"], e.status) << f["steps"][e.step].dump();
  EXPECT_EQ(f["steps"][8]["reply"]["size"], 8192);
  // A short cjpfd describes nothing and answers the count.
  EXPECT_GT(f["steps"][9]["status"].get<long>(), 0);
  EXPECT_FALSE(f["steps"][9]["reply"].contains("dwFlags"));
  EXPECT_EQ(f["steps"][2]["subcommand"]["name"], "GLINT_CMD_SET_CONTEXT");
  // The locks of both contexts went with the context's free and the process.
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0);
  EXPECT_EQ(f["teardown"]["driver_objects"], 0);
  EXPECT_EQ(f["teardown"]["locked_pages"], 0);
}

// One bad step after a context is made current: the driver's refusal
// reaches the facts, and the process's end still leaves nothing.
TEST_F(GlSteps, OneBadStepEach) {
  struct Case {
    const char* step;
    long status;
  };
  const Case cases[] = {
      {R"({"step": "lock", "context": 0, "size": "0x40000000"})", -14},
      {R"({"step": "unlock", "context": 0, "logical": "0x12345"})", -14},
      {R"({"step": "get_layer_palette", "context": 0, "first": 0, "count": "0x40000000"})", -19},
      {R"({"step": "submit", "context": 0, "layout": 7, "words": [["ConstantColor", 1]]})", -1},
      {R"({"step": "submit", "context": 0, "words": [["LBWindowBase", 0]]})", -1},
      {R"({"step": "submit", "context": 0, "words": [["GammaDMAAddress", 0]]})", -1},
      {R"({"step": "raw", "subcommand": "query_config", "context": 0, "cjOut": 143})", -19},
      {R"({"step": "raw", "subcommand": 99, "context": 0})", 0},  // not a sub-command: not handled
      // Read-back beyond the window, of a size whose product wraps, in a
      // format not read; a copy by an unknown selector and on a window
      // without a second buffer.
      {R"({"step": "read_pixels", "context": 0, "x": 300, "y": 0, "width": 40, "height": 1})", -23},
      {R"({"step": "read_pixels", "context": 0, "width": "0x10000", "height": "0x4000"})", -23},
      {R"({"step": "read_pixels", "context": 0, "format": 2})", -24},
      {R"({"step": "read_pixels", "context": 0, "engine": "fast16", "kind": "depth", "y": 239, "height": 2})", -23},
      {R"({"step": "copy_pixels", "context": 0, "selector": 3})", -23},
      {R"({"step": "copy_pixels", "context": 0, "selector": 1})", -20},
      // Host texturing with a NaN coordinate, a huge count, lengths that
      // do not add up (the sum with its top byte set).
      {R"({"step": "textured", "context": 0, "primitives": [{"quad": [0, 0, 16, 16], "s": ["nan", 1]}]})", -1},
      {R"({"step": "textured", "context": 0, "primitives": [{"x_sub": 16, "dy": 1, "count": "0x40000000"}]})", -1},
      // (The quad's 18 texture-address words and its 25 record words.)
      {R"({"step": "textured", "context": 0, "data_count": 24, "primitives": [{"quad": [0, 0, 16, 16]}]})",
       static_cast<long>(static_cast<int32_t>(0xFF00002Bu))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    json steps = json::parse(R"([{"step": "set_format", "window": 1, "index": 1},
                                 {"step": "create_context", "window": 1},
                                 {"step": "make_current", "context": 0}])");
    steps.push_back(json::parse(c.step));
    steps.push_back({{"step", "exit_process"}});
    const json f = Facts(steps);
    ASSERT_EQ(f["steps"].size(), steps.size());
    EXPECT_EQ(f["steps"][3]["status"], c.status) << f["steps"][3].dump();
    EXPECT_EQ(f["teardown"]["pool_bytes"], 0);
    EXPECT_EQ(f["teardown"]["locked_pages"], 0);
    EXPECT_EQ(f["teardown"]["mappings"], 0);
  }
}

// Values read back are those drawn: a flat rectangle's colour and its
// depth plane across its left edge, their count and checksum, and the
// words --dump writes.
TEST_F(GlSteps, ReadBackGivesWhatWasDrawn) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1},
    {"step": "make_current", "context": 0},
    {"step": "submit", "context": 0, "words": [
      ["LBReadMode", 6], ["LBReadFormat", 0], ["LBWriteFormat", 0], ["LBWriteMode", 1],
      ["DepthMode", "0x73"], ["ZStartU", "0x4000"], ["ZStartL", 0], ["dZdxU", "0x100"], ["dZdxL", 0],
      ["dZdyDomU", "0x10"], ["dZdyDomL", 0], ["FBWriteMode", 1], ["DitherMode", 0], ["ColorDDAMode", 1],
      ["ConstantColor", "0xFF2080C0"],
      ["StartXDom", "0x280000"], ["dXDom", 0], ["StartXSub", "0xC80000"], ["dXSub", 0],
      ["StartY", "0x640000"], ["dY", "0x10000"], ["Count", 40], ["Render", "0x40"]]},
    {"step": "read_pixels", "context": 0, "x": 38, "y": 100, "width": 4, "height": 2, "kind": "colour"},
    {"step": "read_pixels", "context": 0, "x": 40, "y": 100, "width": 3, "height": 2, "kind": "depth"},
    {"step": "exit_process"}
  ])"));
  const json& colour = f["steps"][4]["reply"];
  const json& depth = f["steps"][5]["reply"];
  ASSERT_EQ(f["steps"][4]["status"], 1) << f["steps"][4].dump();
  ASSERT_EQ(f["steps"][5]["status"], 1) << f["steps"][5].dump();
  const std::vector<uint32_t> c = {0, 0, 0xFFC08020u, 0xFFC08020u, 0, 0, 0xFFC08020u, 0xFFC08020u};
  const std::vector<uint32_t> d = {0x4000, 0x4100, 0x4200, 0x4010, 0x4110, 0x4210};
  EXPECT_EQ(colour["count"], 8);
  EXPECT_EQ(colour["first"].get<std::vector<uint32_t>>(), c);
  EXPECT_EQ(depth["first"].get<std::vector<uint32_t>>(), d);
  auto fnv = [](const std::vector<uint32_t>& w) {
    uint32_t h = 2166136261u;
    for (uint32_t v : w)
      for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
  };
  EXPECT_EQ(colour["checksum"], fnv(c));
  EXPECT_EQ(depth["checksum"], fnv(d));
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0);

  // --dump: every read's words in step order.
  const std::string dump = support::TempPath("gl_read_back.bin");
  const TrovasimResult r = Trovasim("gl " + kScripts + "read_back.json --json --dump " + dump);
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  const json g = json::parse(r.out);
  std::ifstream in(dump, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(dump.c_str());
  size_t words = 0;
  for (const json& step : g["steps"])
    if (step["step"] == "read_pixels") words += step["reply"]["count"].get<size_t>();
  ASSERT_EQ(bytes.size(), 4 * words);
  uint32_t first = 0;
  std::memcpy(&first, bytes.data() + 4 * 4, 4);
  EXPECT_EQ(first, 0xFFC08020u);  // the fifth value of the first read: the rectangle's colour
}

// A read-back right after a swap, with one before it, reads the window where
// the screen shows it: by blit (a second double-buffered window keeps page
// flipping off) the picture is in front and stays in the back buffer; by page
// flip, also of a window partly covered (its covered part copied between the
// buffers at the swap), the front is the buffer drawn and the back the one
// shown before. (The format has no room for a GID: the client's buffer is a
// multi-clip one, as the covered window's clip needs.)
TEST_F(GlSteps, ReadBackAfterASwapReadsTheWindowsBuffers) {
  struct Case {
    const char* what;
    bool second_double_buffered;
    bool covered;
    const char* why;
    unsigned front_after;  // the display buffer shown after the swap
    bool back_keeps;       // the back buffer still holds the picture
  };
  const Case cases[] = {{"blit", true, false, "two_visible", 0, true},
                        {"flip", false, false, "flipping", 1, false},
                        {"flip, covered", false, true, "flipping", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hw::ResetMachine();
    json steps = json::parse(R"([
      {"step": "set_format", "window": 1, "index": 2},
      {"step": "create_context", "window": 1},
      {"step": "make_current", "context": 0},
      {"step": "submit", "context": 0, "words": [
        ["FBWriteMode", 1], ["DitherMode", 0], ["ColorDDAMode", 1], ["ConstantColor", "0xFF2080C0"],
        ["StartXDom", "0x280000"], ["dXDom", 0], ["StartXSub", "0xC80000"], ["dXSub", 0],
        ["StartY", "0x640000"], ["dY", "0x10000"], ["Count", 40], ["Render", "0x40"], {"end_block": true}]},
      {"step": "sync", "context": 0},
      {"step": "read_pixels", "context": 0, "x": 38, "y": 100, "width": 4, "height": 2, "kind": "back"},
      {"step": "swap", "context": 0},
      {"step": "read_pixels", "context": 0, "x": 38, "y": 100, "width": 4, "height": 2, "kind": "colour"},
      {"step": "read_pixels", "context": 0, "x": 38, "y": 100, "width": 4, "height": 2, "kind": "back"},
      {"step": "exit_process"}
    ])");
    if (c.second_double_buffered) steps.insert(steps.begin(), json{{"step", "set_format"}, {"window", 2}, {"index", 2}});
    if (c.covered)
      steps.insert(steps.begin(), json::parse(R"({"step": "clip_window", "window": 1,
                                                  "visible": [[100, 100, 420, 200], [100, 200, 300, 340]]})"));
    const size_t k = (c.second_double_buffered ? 1 : 0) + (c.covered ? 1 : 0);
    const json f = Facts(steps);
    ASSERT_EQ(f["steps"].size(), steps.size());
    if (c.covered) {
      EXPECT_EQ(f["steps"][k + 6]["windows"][0]["negative"], json::parse("[[300, 200, 420, 340]]"));
    }
    // The read before the swap (the back buffer drawn) is the one the
    // driver keeps the window's registers for.
    EXPECT_EQ(f["steps"][k + 5]["reply"]["first"].get<std::vector<uint32_t>>()[2], 0xFFC08020u);
    const json& swap = f["steps"][k + 6];
    EXPECT_EQ(swap["pageflip"]["why"], c.why) << swap.dump();
    EXPECT_EQ(swap["front"], c.front_after) << swap.dump();
    const std::vector<uint32_t> picture = {0, 0, 0xFFC08020u, 0xFFC08020u, 0, 0, 0xFFC08020u, 0xFFC08020u};
    const std::vector<uint32_t> none(8, 0);
    const json& front = f["steps"][k + 7];
    const json& back = f["steps"][k + 8];
    ASSERT_EQ(front["status"], 1) << front.dump();
    ASSERT_EQ(back["status"], 1) << back.dump();
    EXPECT_EQ(front["reply"]["first"].get<std::vector<uint32_t>>(), picture);
    EXPECT_EQ(back["reply"]["first"].get<std::vector<uint32_t>>(), c.back_keeps ? picture : none);
    EXPECT_EQ(f["teardown"]["pool_bytes"], 0);
  }
}

// Moving another double-buffered window copies its buffers with its own
// window registers: a read-back of the first window after it still reads
// the first window's back buffer.
TEST_F(GlSteps, ReadBackAfterAnotherWindowMovedReadsTheWindowItNames) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 2},
    {"step": "set_format", "window": 2, "index": 2},
    {"step": "create_context", "window": 1},
    {"step": "make_current", "context": 0},
    {"step": "submit", "context": 0, "words": [
      ["FBWriteMode", 1], ["DitherMode", 0], ["ColorDDAMode", 1], ["ConstantColor", "0xFF2080C0"],
      ["StartXDom", 0], ["dXDom", 0], ["StartXSub", "0x1000000"], ["dXSub", 0],
      ["StartY", 0], ["dY", "0x10000"], ["Count", 192], ["Render", "0x40"]]},
    {"step": "sync", "context": 0},
    {"step": "read_pixels", "context": 0, "x": 10, "y": 10, "width": 4, "height": 2, "kind": "back"},
    {"step": "move_window", "window": 2, "client": [520, 130, 840, 370]},
    {"step": "read_pixels", "context": 0, "x": 10, "y": 10, "width": 4, "height": 2, "kind": "back"},
    {"step": "exit_process"}
  ])"));
  ASSERT_EQ(f["steps"].size(), 10u);
  for (size_t i : {6u, 8u}) {
    ASSERT_EQ(f["steps"][i]["status"], 1) << f["steps"][i].dump();
    EXPECT_EQ(f["steps"][i]["reply"]["first"].get<std::vector<uint32_t>>(), std::vector<uint32_t>(8, 0xFFC08020u))
        << "step " << i;
  }
}

// Without the process's end the facts show what is left.
// The depth_buffer step clears the window's depth through its context and
// says which board memory took it and where; a window without a context
// fails the step.
TEST_F(GlSteps, DepthBufferSaysWhereTheWindowsDepthLies) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1, "id": 4, "bottom_up": 1},
    {"step": "make_current", "context": 4},
    {"step": "depth_buffer", "window": 1, "depth": "0x1234"},
    {"step": "exit_process"}
  ])"));
  const json& d = f["steps"][3];
  EXPECT_EQ(d["status"], 1);
  EXPECT_EQ(d["call"], "OPENGL_CMD");
  ASSERT_TRUE(d.contains("depth_buffer")) << d.dump();
  const json& db = d["depth_buffer"];
  EXPECT_TRUE(db["memory"] == "local_buffer" || db["memory"] == "frame_buffer") << db.dump();
  EXPECT_GT(db["changed_bytes"].get<uint64_t>(), 0u);
  // The default machine's GLINT keeps depth in its own local buffer: the
  // clear reaches it and leaves every frame-buffer byte (the screen, the
  // pattern cache, the back buffer) alone.
  EXPECT_EQ(db["memory"], "local_buffer") << db.dump();
  EXPECT_EQ(db["frame_buffer_changed"], 0) << db.dump();
  if (db["memory"] == "frame_buffer") {
    ASSERT_EQ(db["lines"].size(), 2u);
    EXPECT_LT(db["lines"][0].get<int64_t>(), db["lines"][1].get<int64_t>());
    EXPECT_TRUE(db.contains("below_screen") && db.contains("screen_changed"));
  }
  bool ok = true;
  std::string error;
  Facts(json::parse(R"([{"step": "depth_buffer", "window": 2}])"), &ok, &error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("no context of window 2"), std::string::npos) << error;
}

TEST_F(GlSteps, WhatIsLeftWithoutTheEnd) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1, "id": 7}
  ])"));
  ASSERT_EQ(f["contexts"].size(), 1u);
  EXPECT_EQ(f["contexts"][0]["id"], 7);
  EXPECT_EQ(f["teardown"]["driver_objects"], 1);
  EXPECT_GT(f["teardown"]["pool_bytes"].get<long>(), 0);
  EXPECT_EQ(f["teardown"]["windows"], 2);
}

// The eviction example's facts: the textures' placement after the last
// texture step, one texture evicted and the one brought back resident, and
// the blocks they hold inside texture memory without overlap.
TEST_F(GlSteps, TexturesLargerThanTextureMemoryAreEvictedAndReloaded) {
  std::ifstream in(kScripts + "texture_eviction.json");
  const json script = json::parse(in);
  json f;
  std::string e;
  ASSERT_TRUE(simgl::RunScript(support::MachinePath("default.json"), script, "", &f, &e)) << e;
  ASSERT_TRUE(f.contains("textures")) << f.dump();
  std::map<unsigned, json> by_id;
  for (const json& t : f["textures"]) by_id[t["id"]] = t["levels"][0];
  ASSERT_EQ(by_id.size(), 12u);  // texture 0 was deleted
  EXPECT_EQ(by_id.count(0), 0u);
  EXPECT_EQ(by_id[1]["heap"], "primary");
  EXPECT_EQ(by_id[11]["heap"], "transient");
  EXPECT_EQ(by_id[11]["resident"], true);   // brought back last
  EXPECT_EQ(by_id[12]["heap"], "transient");
  EXPECT_EQ(by_id[12]["resident"], false);  // evicted for it
  const json& m = f["texture_memory"];
  uint64_t end = 0;
  for (const json& b : m["used"]) {
    EXPECT_GE(b["offset"].get<uint64_t>(), end) << m.dump();
    end = b["offset"].get<uint64_t>() + b["size"].get<uint64_t>();
  }
  EXPECT_EQ(m["free_words"].get<uint64_t>() + 11 * 262144ull,
            m["heap_words"].get<uint64_t>() + m["transient_words"].get<uint64_t>());
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0);
}

// A level of the host copy alone (132): kept by the driver without a place
// in texture memory; an input shorter than its texels is refused.
TEST_F(GlSteps, HostCopyLevelsAreKeptWithoutPlacement) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1},
    {"step": "texture", "context": 0, "op": "create", "id": 1},
    {"step": "texture", "context": 0, "op": "level", "texture": 1, "from": "host", "width": 4, "height": 4, "fill": 5},
    {"step": "texture", "context": 0, "op": "level", "texture": 1, "from": "host", "width": 4, "height": 4, "cjIn": 100},
    {"step": "texture", "context": 0, "op": "read", "texture": 1},
    {"step": "exit_process"}
  ])"));
  EXPECT_EQ(f["steps"][3]["status"], 1) << f["steps"][3].dump();
  EXPECT_EQ(f["steps"][4]["status"], GLS_TEX_BAD_LEVEL);
  const json& l0 = f["steps"][5]["reply"]["level0"];
  EXPECT_EQ(l0["width"], 4);
  EXPECT_EQ(l0["heap"], "none") << l0.dump();
}

TEST_F(GlSteps, TextureStepsGetTheDriversRefusals) {
  const json f = Facts(json::parse(R"([
    {"step": "set_format", "window": 1, "index": 1},
    {"step": "create_context", "window": 1},
    {"step": "texture", "context": 0, "op": "create", "id": 5},
    {"step": "texture", "context": 0, "op": "level", "texture": 5, "level": 12, "width": 8, "height": 8, "fill": 1},
    {"step": "texture", "context": 0, "op": "level", "texture": 5, "width": 6, "height": 6, "fill": 1},
    {"step": "texture", "context": 0, "op": "level", "texture": 5, "width": 8, "height": 8, "fill": 1, "cjIn": 300},
    {"step": "texture", "context": 0, "op": "level", "texture": 5, "width": 8, "height": 8, "fill": 7},
    {"step": "texture", "context": 0, "op": "subimage", "texture": 5, "x": 6, "y": 0, "width": 4, "height": 4},
    {"step": "texture", "context": 0, "op": "subimage", "texture": 5, "x": 2, "y": 2, "width": 4, "height": 4, "fill": 3},
    {"step": "texture", "context": 0, "op": "params", "name": "wrap_s", "value": "0x2900"},
    {"step": "texture", "context": 0, "op": "palette", "first": 0, "count": "0x40000000", "entries": [1, 2]},
    {"step": "texture", "context": 0, "op": "delete", "handle": 7},
    {"step": "texture", "context": 0, "op": "delete", "texture": 5},
    {"step": "texture", "context": 0, "op": "read", "texture": 5},
    {"step": "exit_process"}
  ])"));
  constexpr long kBadLevel = GLS_TEX_BAD_LEVEL;
  const std::vector<long> want = {1,         1, 1024, kBadLevel, kBadLevel, kBadLevel, 1, kBadLevel, 1, 1, 0,
                                  GLS_TEX_NO_TEXTURE, 1, GLS_TEX_READ_NONE, 1};
  ASSERT_EQ(f["steps"].size(), want.size());
  for (size_t i = 2; i < want.size(); ++i) EXPECT_EQ(f["steps"][i]["status"], want[i]) << f["steps"][i].dump();
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0);
}

TEST(GlScriptReader, MalformedScriptsNameTheStep) {
  struct Case {
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {R"({"windows": [], "steps": []})", "mode"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "fly"}]})", "step 0: not a known step"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "set_format", "window": 3, "index": 1}]})", "no window 3"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "submit", "context": 0, "words": [["NoSuchRegister", 1]]}]})",
       "step 0: unknown register NoSuchRegister"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "submit", "context": 0, "words": [[1, 2, 3]]}]})",
       "step 0: a pair is [register, value]"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "tag_data", "context": 0, "pairs": [["FBWriteMod", 1]]}]})",
       "step 0: unknown register FBWriteMod"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "make_current", "contxt": 0}]})",
       "step 0: make_current: unknown key \"contxt\""},
      {R"({"mode": "1024x768x32", "steps": [{"step": "lock", "context": 0, "size": 64, "wirte": true}]})",
       "step 0: lock: unknown key \"wirte\""},
      {R"({"mode": "1024x768x32", "steps": [{"step": "submit", "context": 0, "words": [], "transport": "bus"}]})",
       "transport"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "getinfo", "cjOut": "0xZZ"}]})", "cjOut"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "define_scissor", "context": 0, "x0": 1}]})", "y0"},
      {R"({"mode": "1024x768x32", "windows": [{"id": 1, "client": [0, 0, 1]}], "steps": []})", "window"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "describe_formats", "cjpfd": "0x40000000"}]})", "cjpfd above"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "lock", "context": 0, "writable": 1}]})", "writable"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "swap"}]})", "window\" or \"context"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "swap", "context": 0, "hint": [1, 2, 3]}]})", "hint is"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "delete_window", "window": 4}]})", "no window 4"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "texture", "context": 0, "op": "paint"}]})", "texture op"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "texture", "context": 0, "op": "level"}]})", "width"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "depth_buffer"}]})", "depth_buffer needs \"window\""},
      {R"({"mode": "1024x768x32", "windows": [{"id": 1, "client": [0, 0, 9, 9]}],
           "steps": [{"step": "depth_buffer", "window": 1, "depth": "deep"}]})", "depth is not a number"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "texture", "context": 0, "op": "level", "width": 2, "height": 2,
           "checker": {"colours": [1]}}]})", "checker is"},
  };
  for (const Case& c : cases) {
    simgl::Script s;
    std::string error;
    EXPECT_FALSE(simgl::ParseScript(json::parse(c.script), &s, &error)) << c.script;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.script << ": " << error;
  }
}

}  // namespace
