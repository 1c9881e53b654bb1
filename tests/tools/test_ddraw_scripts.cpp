// trovasim ddraw: the example scripts of tools/scripts/ddraw/ through the
// command on the default machine (the steps' results as the scripts mean
// them, 0 differing pixels, nothing left, the screenshot showing the buffer
// the board shows), and malformed scripts refused naming the step.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ddraw/ddraw.h"
#include "machines.h"
#include "script_files.h"
#include "trovasim_run.h"

namespace {

using nlohmann::json;

const std::string kScripts = std::string(TROVA_SOURCE_DIR) + "/tools/scripts/ddraw/";

struct Pixel {
  int x, y;
  unsigned rgb;
};

struct DdScript {
  const char* file;
  std::map<size_t, const char*> refused;  // steps that do not answer DD_OK
  std::vector<Pixel> pixels;              // of the screenshot
};

const DdScript kTable[] = {
    // The second flip comes within the frame time of the first; the last
    // flip shows the third buffer, green above and blue below.
    {"flip_chain.json",
     {{9, "DDERR_WASSTILLDRAWING"}, {10, "DDERR_WASSTILLDRAWING"}},
     {{10, 10, 0x00C000}, {630, 230, 0x00C000}, {10, 250, 0x0000C0}, {630, 470, 0x0000C0}}},
    // The yellow band and the striped column the client wrote through its
    // locks; a lock one pixel past the sprite is refused.
    {"locked_surface.json",
     {{9, "DDERR_INVALIDPARAMS"}},
     {{150, 120, 0xFFFF00}, {200, 310, 0xFF0000}, {201, 310, 0x00FF00}, {202, 310, 0x0000FF}, {50, 50, 0}}},
    // A cross-shaped sprite blitted with a source key (its magenta is not
    // copied), once more by a keyed copy of the screen onto itself, once
    // without the key (magenta shows), once under a destination key; a
    // fill one pixel past the screen is refused.
    {"sprite_key.json",
     {{16, "DDERR_INVALIDPARAMS"}},
     {{100, 100, 0x203050}, {115, 100, 0xE02020}, {100, 115, 0xFFD000}, {316, 385, 0xE02020},
      {400, 100, 0xFF00FF}, {500, 100, 0xFF00FF}, {10, 450, 0x406020}, {120, 140, 0x203050}}},
};

TEST(DdScriptFolder, TheTableHoldsEveryScriptOfTheFolder) {
  std::set<std::string> table;
  for (const DdScript& s : kTable) table.insert(s.file);
  EXPECT_EQ(JsonFilesIn(kScripts), table);
}

class DdScripts : public ::testing::TestWithParam<DdScript> {};

TEST_P(DdScripts, StepsAnswerAsMeantNoPixelDiffersAndNothingIsLeft) {
  const DdScript& s = GetParam();
  const std::string shot = support::TempPath(std::string("ddraw_") + s.file + ".png");
  const TrovasimResult r = Trovasim("ddraw " + kScripts + s.file + " --json --screenshot " + shot + " --machine " +
                                    support::MachinePath("default.json"));
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  const json f = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(f.is_discarded()) << r.out;
  std::ifstream in(kScripts + s.file);
  const json script = json::parse(in);
  ASSERT_EQ(f["steps"].size(), script["steps"].size());
  EXPECT_EQ(f["halinfo"]["dwSize"], 404);
  EXPECT_EQ(f["halinfo"]["ddCaps"]["dwSize"], 316);
  EXPECT_EQ(f["callbacks"]["DD_SURFACECALLBACKS"]["dwFlags"], 0x32B);
  uint64_t differing = 0;
  for (size_t i = 0; i < f["steps"].size(); ++i) {
    const json& step = f["steps"][i];
    SCOPED_TRACE(std::to_string(i) + " " + step["step"].get<std::string>());
    if (step.contains("ddRVal")) {
      auto it = s.refused.find(i);
      EXPECT_EQ(step["ddRVal"]["name"], it == s.refused.end() ? "DD_OK" : it->second) << step.dump();
    }
    if (step.contains("differing_pixels")) differing += step["differing_pixels"].get<uint64_t>();
    if (step["step"] == "flip" && step["ddRVal"]["name"] == "DD_OK") {
      ASSERT_FALSE(step["chip_words"].empty());
      EXPECT_EQ(step["chip_words"].back()["name"], "SuspendUntilFrameBlank");
    }
  }
  EXPECT_EQ(differing, 0u);
  const json& t = f["teardown"];
  for (const char* k : {"surfaces", "heap_nodes", "video_memory_lost", "primaries", "mappings"})
    EXPECT_EQ(t[k], 0) << k << ": " << t.dump();
  std::vector<png_byte> rgb;
  unsigned width = 0;
  ASSERT_TRUE(ReadPng(shot, &rgb, &width));
  for (const Pixel& p : s.pixels) {
    const size_t o = (static_cast<size_t>(p.y) * width + p.x) * 3;
    const unsigned got = rgb[o] << 16 | rgb[o + 1] << 8 | rgb[o + 2];
    EXPECT_EQ(got, p.rgb) << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Folder, DdScripts, ::testing::ValuesIn(kTable),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

TEST(DdScriptErrors, MalformedScriptsAreRefusedNamingTheStep) {
  struct Case {
    json script;
    const char* says;
  };
  const Case cases[] = {
      {json{{"steps", json::array()}}, "no mode"},
      {json{{"mode", "640x480x32@60"}}, "no steps"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "explode"}}}}}, "step 0: unknown step explode"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "create"}, {"caps", 0x40}}}}}, "step 0: create without id"},
      {json{{"mode", "640x480x32@60"},
            {"steps", {{{"step", "create"}, {"id", "a"}, {"format", "rgb48"}}}}},
       "step 0: unknown format"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "lock"}, {"surface", "a"}, {"rect", {1, 2}}}}}},
       "step 0: rect"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "flip"}}}}}, "step 0: flip without surface"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "blt"}, {"dest", "a"}, {"src_key", {1}}}}}},
       "src_key is not [low, high]"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "video"}, {"size", 16}}}}}, "type is missing"},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "lock"}, {"surface", "a"}, {"wirte", 1}}}}},
       "step 0: lock: unknown key \"wirte\""},
      {json{{"mode", "640x480x32@60"}, {"steps", {{{"step", "wait"}, {"frames", 1001}}}}}, "step 0: frames above 1000"},
  };
  for (const Case& c : cases) {
    json facts;
    std::string error;
    EXPECT_FALSE(simddraw::RunScript(support::MachinePath("default.json"), c.script, "", &facts, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A surface the script never made fails the step that names it.
  json facts;
  std::string error;
  const json unknown = {{"mode", "640x480x32@60"}, {"steps", {{{"step", "unlock"}, {"surface", "nobody"}}}}};
  EXPECT_FALSE(simddraw::RunScript(support::MachinePath("default.json"), unknown, "", &facts, &error));
  EXPECT_EQ(facts["failed"], 0);
  EXPECT_NE(error.find("names no surface"), std::string::npos) << error;
  EXPECT_EQ(facts["teardown"]["surfaces"], 0);
}

}  // namespace
