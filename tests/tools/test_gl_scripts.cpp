// trovasim gl: the example scripts of tools/scripts/gl/ run through the
// command on the default machine (every escape answers 1, the client's end
// leaves nothing, the screenshot holds the pixels the script draws where it
// draws them), a hostile client's steps get the driver's refusals, and
// malformed scripts are refused naming the step.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <map>

#include <nlohmann/json.hpp>

#include "hw/machine.h"
#include "machines.h"
#include "sim_gl.h"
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
    {"gouraud_depth.json",
     {{100 + 60, 100 + 120, 0x5F9F4B}, {100 + 150, 100 + 120, 0x00FFFF}, {100 + 100, 100 + 40, 0x0080FF},
      {100 + 100, 100 + 120, 0x0080FF}, {100 + 10, 100 + 10, kBackground}}},
    // One context a window: red in the first, blue in the second, and the
    // first context's second rectangle after the switch back, which sends
    // no colour: red again only if the switch brought its registers back.
    {"two_windows.json",
     {{40 + 20, 40 + 20, 0xFF0000}, {500 + 20, 300 + 20, 0x0000FF}, {40 + 140, 40 + 20, 0xFF0000},
      {500 + 140, 300 + 20, kBackground}}},
    // The triangle drawn before and after the move, at each place; the bar
    // in the part of the window that is no longer visible is clipped; after
    // the window shrinks to 100 x 100 its band ends at the new right edge.
    {"window_moved.json",
     {{100 + 64, 100 + 100, 0xFFFF00}, {600 + 64, 400 + 100, 0xFFFF00}, {600 + 170, 400 + 20, kBackground},
      {600 + 50, 400 + 70, 0xFF00FF}, {600 + 99, 400 + 70, 0xFF00FF}, {600 + 100, 400 + 70, kBackground}}},
    // Thirteen 512 x 512 textures, more than texture memory holds: the
    // last ones go to the transient pool, one is evicted, made resident
    // again; nothing is drawn.
    {"texture_eviction.json", {{100 + 10, 100 + 10, kBackground}}},
};

TEST(GlScriptFolder, TheTableHoldsEveryScriptOfTheFolder) {
  std::set<std::string> folder, table;
  for (const auto& e : std::filesystem::directory_iterator(kScripts))
    if (e.path().extension() == ".json") folder.insert(e.path().filename().string());
  for (const GlScript& s : kTable) table.insert(s.file);
  EXPECT_EQ(folder, table);
}

bool ReadPng(const std::string& path, std::vector<png_byte>* rgb, unsigned* width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  *width = image.width;
  return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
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
      // Placed in a heap, or in the transient pool (-210).
      EXPECT_TRUE(step["status"] == 1 || step["status"] == -210) << step.dump();
    } else {
      EXPECT_EQ(step["status"], 1) << step.dump();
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

// Without the process's end the facts show what is left.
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
  const std::vector<long> want = {1, 1, 1024, -211, -211, -211, 1, -211, 1, 1, 0, -207, 1, -401, 1};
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
       "step 0: a pair"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "submit", "context": 0, "words": [], "transport": "bus"}]})",
       "transport"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "getinfo", "cjOut": "0xZZ"}]})", "cjOut"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "define_scissor", "context": 0, "x0": 1}]})", "y0"},
      {R"({"mode": "1024x768x32", "windows": [{"id": 1, "client": [0, 0, 1]}], "steps": []})", "window"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "describe_formats", "cjpfd": "0x40000000"}]})", "cjpfd above"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "lock", "context": 0, "writable": 1}]})", "writable"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "texture", "context": 0, "op": "paint"}]})", "texture op"},
      {R"({"mode": "1024x768x32", "steps": [{"step": "texture", "context": 0, "op": "level"}]})", "width"},
  };
  for (const Case& c : cases) {
    simgl::Script s;
    std::string error;
    EXPECT_FALSE(simgl::ParseScript(json::parse(c.script), &s, &error)) << c.script;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.script << ": " << error;
  }
}

}  // namespace
