// The example scripts of tools/scripts/: each one parses, every call of it
// is drawn on the default board with the engine's own pixels, and the calls
// a board bring-up leans on go the path the driver gives them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "draw/draw.h"
#include "hw/machine.h"
#include "machines.h"
#include "script_files.h"

namespace {

using nlohmann::json;

const std::string kScripts = std::string(TROVA_SOURCE_DIR) + "/tools/scripts/";

struct Script {
  const char* file;
  // Every call of the kind goes this path (a few calls the driver is meant
  // to take on the chip, and what it hands to the engine).
  std::vector<std::pair<const char*, const char*>> paths;
};

const Script kTable[] = {
    {"fills.json", {{"fill", "accelerated"}, {"paint", "accelerated"}}},
    {"patterns.json", {{"pattern", "accelerated"}}},
    {"blits.json", {{"copy", "accelerated"}, {"stretch", "punted"}}},
    {"lines.json", {}},
    {"polygons.json", {}},
    {"text.json", {{"text", "accelerated"}}},
    {"scene.json", {{"fill", "accelerated"}, {"copy", "accelerated"}, {"text", "accelerated"}, {"stretch", "punted"}}},
};

TEST(DrawScriptFolder, TheTableHoldsEveryScriptOfTheFolder) {
  std::set<std::string> table;
  for (const Script& s : kTable) table.insert(s.file);
  EXPECT_EQ(JsonFilesIn(kScripts), table);
}

class FreshMachine : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

class DrawScripts : public FreshMachine, public ::testing::WithParamInterface<Script> {};
using DrawScreenshot = FreshMachine;
using DrawPaths = FreshMachine;

TEST_P(DrawScripts, EveryCallHasTheEnginesPixelsOnItsPath) {
  const Script& s = GetParam();
  std::ifstream in(kScripts + s.file);
  ASSERT_TRUE(in) << s.file;
  const json script = json::parse(in, nullptr, false);
  ASSERT_FALSE(script.is_discarded()) << s.file << " is not JSON";
  simdraw::Script parsed;
  std::string error;
  ASSERT_TRUE(simdraw::ParseScript(script, &parsed, &error)) << error;

  json f;
  ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &f, &error)) << error;
  EXPECT_FALSE(f.contains("failed")) << f["failed"].dump();
  ASSERT_EQ(f["calls"].size(), parsed.calls.size());
  EXPECT_EQ(f["differing_pixels"], 0);
  EXPECT_EQ(f["pixels_outside_clip"], 0);
  EXPECT_EQ(f["fifo_window_overruns"], 0);
  for (size_t i = 0; i < f["calls"].size(); ++i)
    EXPECT_EQ(f["calls"][i]["differing_pixels"], 0) << "call " << i << ": " << f["calls"][i]["call"];
  for (const auto& [kind, path] : s.paths) {
    int seen = 0;
    for (size_t i = 0; i < f["calls"].size(); ++i) {
      const json& c = f["calls"][i];
      if (c["call"] != kind) continue;
      ++seen;
      EXPECT_EQ(c["path"].get<std::string>(), std::string(path)) << "call " << i << " (" << kind << "): " << c.value("note", "");
    }
    EXPECT_GT(seen, 0) << "no " << kind << " call";
  }
}

// A screenshot shows the mode's colours: at 15 bpp the pixels are 5-5-5
// (read as 5-6-5, pure green would come out half as bright and red and blue
// would shift).
TEST_F(DrawScreenshot, At15BppShowsFiveBitsPerColour) {
  const json script = json::parse(R"({"mode": "640x480x15@60", "calls": [
      {"call": "fill", "rect": [0, 0, 10, 10], "color": "0x7C00", "rop": "0xF0F0"},
      {"call": "fill", "rect": [10, 0, 20, 10], "color": "0x03E0", "rop": "0xF0F0"},
      {"call": "fill", "rect": [20, 0, 30, 10], "color": "0x001F", "rop": "0xF0F0"},
      {"call": "fill", "rect": [30, 0, 40, 10], "color": "0x4210", "rop": "0xF0F0"}]})");
  const std::string shot = support::TempPath("draw_scripts_15bpp.png");
  json f;
  std::string error;
  ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, shot, "", &f, &error)) << error;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  std::remove(shot.c_str());
  ASSERT_EQ(image.width, 640u);
  const int expect[4][3] = {{248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {128, 128, 128}};
  for (int i = 0; i < 4; ++i) {
    const png_byte* px = &rgb[static_cast<size_t>(5 * 640 + 10 * i + 5) * 3];
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}),
              (std::vector<int>{expect[i][0], expect[i][1], expect[i][2]}))
        << "fill " << i;
  }
}

// A 32-bpp image is translated into the screen's own layout: on a 15-bpp
// screen each channel keeps its top five bits (within the translation's
// rounding) of what a 32-bpp screen shows.
TEST_F(DrawScreenshot, ImagesAreTranslatedToTheScreensLayout) {
  auto shoot = [](const char* mode, std::vector<png_byte>* rgb) {
    const json script = json::parse(std::string(R"({"mode": ")") + mode + R"(", "calls": [
        {"call": "image", "rect": [0, 0, 32, 32], "bpp": 32, "seed": 7, "rop": "0xCCCC"}]})");
    const std::string shot = support::TempPath(std::string("draw_scripts_image_") + mode + ".png");
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, shot, "", &f, &error)) << error;
    EXPECT_EQ(f["differing_pixels"], 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) << image.message;
    std::remove(shot.c_str());
  };
  std::vector<png_byte> at15, at32;
  shoot("640x480x15@60", &at15);
  shoot("640x480x32@60", &at32);
  ASSERT_EQ(at15.size(), at32.size());
  int off = 0;
  for (size_t y = 0; y < 32; ++y)
    for (size_t i = y * 640 * 3; i < (y * 640 + 32) * 3; ++i)
      if (std::abs((at15[i] >> 3) - (at32[i] >> 3)) > 1) ++off;
  EXPECT_EQ(off, 0);
}

// Pixels cannot tell which path drew a call whose clip lets nothing
// through; the path can. A fill whose one clip rectangle misses its target
// is handed to the engine, a copy in the same place is done by the driver
// with nothing drawn; with the target inside the clip both go to the chip.
TEST_F(DrawPaths, ACallWhoseOneClipRectangleMissesItsTargetGoesItsOwnPath) {
  struct Case {
    const char* name;
    const char* call;
    const char* path;
  };
  const Case cases[] = {
      {"fill outside the clip", R"({"call": "fill", "rect": [400, 300, 460, 350], "color": 9, "rop": "0xF0F0"})",
       "punted"},
      {"fill inside the clip", R"({"call": "fill", "rect": [20, 20, 80, 70], "color": 9, "rop": "0xF0F0"})",
       "accelerated"},
      {"copy outside the clip", R"({"call": "copy", "from": [0, 0], "rect": [400, 300, 460, 350], "rop": "0xCCCC"})",
       "accelerated"},
      {"copy inside the clip", R"({"call": "copy", "from": [200, 200], "rect": [20, 20, 80, 70], "rop": "0xCCCC"})",
       "accelerated"},
  };
  for (const Case& c : cases) {
    hw::ResetMachine();
    json script{{"mode", "640x480x8@60"}, {"clip", json::parse("[[10, 10, 200, 150]]")},
                {"calls", json::array({json::parse(c.call)})}};
    json f;
    std::string error;
    ASSERT_TRUE(simdraw::DrawScript(support::MachinePath("default.json"), script, "", "", &f, &error))
        << c.name << ": " << error;
    ASSERT_EQ(f["calls"].size(), 1u) << c.name;
    EXPECT_FALSE(f.contains("failed")) << c.name << ": " << f["failed"].dump();
    EXPECT_EQ(f["calls"][0]["path"], std::string(c.path)) << c.name << ": " << f["calls"][0].dump();
    EXPECT_EQ(f["calls"][0]["differing_pixels"], 0) << c.name;
    EXPECT_EQ(f["pixels_outside_clip"], 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, DrawScripts, ::testing::ValuesIn(kTable), [](const auto& info) {
  std::string name = info.param.file;
  return name.substr(0, name.find('.'));
});

}  // namespace
