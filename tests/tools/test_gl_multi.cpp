// trovasim gl --driver mtrovad: OpenGL on the desktop over two boards. The
// sub-commands reach the boards their routing names (a window spanning the
// edge, one wholly on board 1, one whose visible part is empty), a read-back
// across the edge puts each board's values where a read on one board alone
// puts them (side by side and stacked), a double-buffered window across the
// edge draws into every board's back buffer and shows it at the swap, each
// board takes its own screen size, and the example script plays with every
// escape answered and nothing left at the end.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gl/gl.h"
#include "gl/pixels.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using nlohmann::json;

// A window's rectangle fill in window coordinates (the chip's 16.16 edges).
json Fill(int x0, int y0, int x1, int y1, const char* colour) {
  return json::array({json::array({"ConstantColor", colour}), json::array({"StartXDom", x0 << 16}),
                      json::array({"dXDom", 0}), json::array({"StartXSub", x1 << 16}), json::array({"dXSub", 0}),
                      json::array({"StartY", y0 << 16}), json::array({"dY", 0x10000}), json::array({"Count", y1 - y0}),
                      json::array({"Render", "0x40"})});
}

json Submit(const std::vector<json>& fills) {
  json words = json::array({json::array({"FBWriteMode", 1}), json::array({"DitherMode", 0}),
                            json::array({"ColorDDAMode", 1}), json::array({"DepthMode", 0})});
  for (const json& f : fills)
    for (const json& w : f) words.push_back(w);
  return json{{"step", "submit"}, {"context", 0}, {"layout", 0}, {"words", words}};
}

// The steps that give a window a context bound to it, before the case's own.
std::vector<json> Prologue() {
  return {json{{"step", "set_format"}, {"window", 1}, {"index", 1}}, json{{"step", "create_context"}, {"window", 1}},
          json{{"step", "make_current"}, {"context", 0}}};
}

json RunScript(const char* machine, const json& script, std::string* error) {
  json f;
  EXPECT_TRUE(simgl::RunMultiScript(support::MachinePath(machine), script, "", &f, error)) << *error << f.dump();
  return f;
}

class GlMulti : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override {
    simgl::SetReadPixelsDump("");
    hw::ResetMachine();
  }
};

// ---- Routing ----

enum { kNo, kSync, kWords, kSelected };

struct RouteCase {
  const char* what;
  json window;        // {"id", "client", "visible"?}
  json step;          // the step under test (context 0 when it names one)
  long status;        // its answer
  bool board0_words;  // board 0's chips receive words during it
  // Board 1 during it: kNo not selected, no words; kSync selected (the
  // chip handed to OpenGL) but no words; kWords selected and sent words;
  // kSelected selected.
  int board1;
  std::vector<json> before = {};  // steps made first
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.what; }

class Routing : public GlMulti, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routing, EachSubCommandReachesTheBoardsItsRouteNames) {
  const RouteCase& c = GetParam();
  std::vector<json> steps = Prologue();
  for (const json& b : c.before) steps.push_back(b);
  const size_t at = steps.size();
  steps.push_back(c.step);
  steps.push_back(json{{"step", "exit_process"}});
  json script{{"mode", "2048x768x32@60"}, {"windows", json::array({c.window})}, {"steps", steps}};
  std::string error;
  const json f = RunScript("two_boards.json", script, &error);
  ASSERT_EQ(f["steps"].size(), steps.size()) << f.dump();
  for (size_t i = 0; i < at; ++i) ASSERT_GE(f["steps"][i]["status"].get<long>(), 1) << f["steps"][i].dump();
  const json& s = f["steps"][at];
  EXPECT_EQ(s["status"].get<long>(), c.status) << s.dump();
  ASSERT_EQ(s["boards"].size(), 2u);
  EXPECT_EQ(s["boards"][0]["words"].get<uint64_t>() > 0, c.board0_words) << s.dump();
  EXPECT_EQ(s["boards"][1]["selected"].get<bool>(), c.board1 != kNo) << s.dump();
  if (c.board1 == kNo || c.board1 == kSync) {
    EXPECT_EQ(s["boards"][1]["words"], 0) << s.dump();
  }
  if (c.board1 == kWords) {
    EXPECT_GT(s["boards"][1]["words"].get<uint64_t>(), 0u) << s.dump();
  }
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0) << f["teardown"].dump();
  EXPECT_EQ(f["teardown"]["driver_objects"], 0) << f["teardown"].dump();
}

const json kSpanning = {{"id", 1}, {"client", {904, 100, 1224, 340}}};
const json kOnBoard1 = {{"id", 1}, {"client", {1100, 100, 1420, 340}}};
const json kHide = {{"step", "clip_window"}, {"window", 1}, {"visible", json::array()}};
const json kTexture = {{"step", "texture"}, {"context", 0}, {"op", "create"}, {"id", 1}};
const json kLevel = {{"step", "texture"}, {"context", 0}, {"op", "level"}, {"texture", 1}, {"level", 0},
                     {"width", 8},     {"height", 8},     {"format", 4},    {"fill", "0xFF336699"}};

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        // Window boards: every board the visible part meets.
        RouteCase{"100 across the edge", kSpanning, Submit({Fill(0, 0, 320, 240, "0xFF2080C0")}), 1, true, kWords},
        RouteCase{"100 wholly on board 1", kOnBoard1, Submit({Fill(0, 0, 320, 240, "0xFF2080C0")}), 1, false, kWords},
        RouteCase{"100 with nothing visible", kSpanning, Submit({Fill(0, 0, 320, 240, "0xFF2080C0")}), 1, true, kNo,
                  {kHide}},
        RouteCase{"115 across the edge", kSpanning, json{{"step", "sync"}, {"context", 0}}, 1, true, kWords},
        RouteCase{"115 wholly on board 1", kOnBoard1, json{{"step", "sync"}, {"context", 0}}, 1, false, kWords},
        // 107 touches no board.
        RouteCase{"107", kSpanning, json{{"step", "get_pixel"}, {"context", 0}, {"x", 1}, {"y", 1}}, -24, false, kNo},
        // The calling board (board 0) alone; the chip is then handed to
        // OpenGL on every board.
        RouteCase{"109", kSpanning, json{{"step", "query_config"}, {"context", 0}}, 1, false, kSync},
        RouteCase{"110", kOnBoard1, json{{"step", "nop"}, {"context", 0}}, 1, false, kSync},
        // Board by board.
        RouteCase{"104", kSpanning, json{{"step", "control_scissor"}, {"context", 0}, {"enable", 1}}, 1, false, kSelected},
        RouteCase{"134", kSpanning, json{{"step", "raw"}, {"subcommand", 134}, {"context", 0}, {"words", {1024}}},
                  1, true, kWords, {kTexture, kLevel}},
        RouteCase{"111 again", kSpanning, json{{"step", "make_current"}, {"context", 0}}, 1, false, kSelected},
        // Any other number: board 0 alone (its answer is the escape's).
        RouteCase{"129 on board 0 only", kSpanning,
                  json{{"step", "raw"}, {"subcommand", 129}, {"context", 0}, {"words", {0}}}, 3, false, kNo}));

// A create gives the context a register context on each board; its delete
// frees both, and nothing is left.
TEST_F(GlMulti, ACreateReachesEveryBoardAndTheDeleteFreesEach) {
  std::vector<json> steps = Prologue();
  steps.push_back(json{{"step", "free_context"}, {"context", 0}});
  steps.push_back(json{{"step", "exit_process"}});
  json script{{"mode", "2048x768x32@60"}, {"windows", json::array({kOnBoard1})}, {"steps", steps}};
  std::string error;
  const json f = RunScript("two_boards.json", script, &error);
  ASSERT_EQ(f["steps"].size(), steps.size());
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(f["steps"][i]["status"], 1) << f["steps"][i].dump();
    EXPECT_TRUE(f["steps"][i]["boards"][1]["selected"].get<bool>()) << f["steps"][i].dump();
  }
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0) << f["teardown"].dump();
  EXPECT_EQ(f["teardown"]["driver_objects"], 0) << f["teardown"].dump();
}

// ---- Read-back placement ----

std::vector<uint32_t> ReadDump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint8_t>(bytes[4 * i]) | static_cast<uint8_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint8_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
  return words;
}

json Read(int x, int y, int w, int h) {
  return json{{"step", "read_pixels"}, {"context", 0}, {"x", x},     {"y", y},
              {"width", w},           {"height", h},  {"kind", "colour"}, {"format", 4}};
}

struct PlaceCase {
  const char* what;
  const char* machine;
  const char* mode;
  json client;
  std::vector<json> fills;
  int x, y, w, h;  // the read across the edge (window coordinates)
  bool vertical;   // the edge is horizontal: the parts split the lines
  int split;       // columns (or lines) of the read's first part
  // The packed 16-bit colour read (121), whose lines count up from the
  // client bottom and whose reply opens with a 4-word header.
  bool fast16 = false;
  int first_board = 0;  // the board of the read's first part
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class Placement : public GlMulti, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placement, EachBoardsPartLandsWhereAOneBoardReadPutsIt) {
  const PlaceCase& c = GetParam();
  std::vector<json> steps = Prologue();
  steps.push_back(Submit(c.fills));
  steps.push_back(json{{"step", "sync"}, {"context", 0}});
  // The read across the edge, then the same rectangle's parts, each on one
  // board (the single-board read underneath).
  auto read = [&](int x, int y, int w, int h) {
    json r = Read(x, y, w, h);
    if (c.fast16) r["engine"] = "fast16";
    return r;
  };
  steps.push_back(read(c.x, c.y, c.w, c.h));
  if (c.vertical) {
    steps.push_back(read(c.x, c.y, c.w, c.split));
    steps.push_back(read(c.x, c.y + c.split, c.w, c.h - c.split));
  } else {
    steps.push_back(read(c.x, c.y, c.split, c.h));
    steps.push_back(read(c.x + c.split, c.y, c.w - c.split, c.h));
  }
  steps.push_back(json{{"step", "exit_process"}});
  json script{{"mode", c.mode}, {"windows", json::array({json{{"id", 1}, {"client", c.client}}})}, {"steps", steps}};
  const std::string dump = support::TempPath("gl_multi_dump.bin");
  simgl::SetReadPixelsDump(dump);
  std::string error;
  const json f = RunScript(c.machine, script, &error);
  ASSERT_EQ(f["steps"].size(), steps.size()) << f.dump();
  for (size_t i = 5; i < 8; ++i) ASSERT_EQ(f["steps"][i]["status"], 1) << f["steps"][i].dump();
  // The two parts each come from one board only (board 0 is selected
  // again at the end of every step).
  const size_t on_first = c.first_board == 0 ? 6 : 7, on_second = 13 - on_first;
  EXPECT_FALSE(f["steps"][on_first]["boards"][1]["selected"].get<bool>()) << f["steps"][on_first].dump();
  EXPECT_EQ(f["steps"][on_second]["boards"][0]["words"], 0) << f["steps"][on_second].dump();
  const std::vector<uint32_t> v = ReadDump(dump);
  std::remove(dump.c_str());
  // A packed colour read's words a line (from its header) are those of
  // each part: the parts split the lines only.
  const size_t header = c.fast16 ? 4 : 0;
  const int cols = c.fast16 ? static_cast<int>(v.at(1)) : c.w;
  const size_t n = static_cast<size_t>(cols) * c.h;
  ASSERT_EQ(v.size(), 2 * n + 3 * header);
  const uint32_t* whole = v.data() + header;
  const uint32_t* first = whole + n + header;
  const uint32_t* second = first + (c.vertical ? cols * c.split : c.split * c.h) + header;
  if (c.fast16) {
    // The same header: odd column, words a line, read mode, screen width.
    for (size_t i = 0; i < header; ++i) {
      EXPECT_EQ(v[i], first[i - header]) << "header word " << i;
      EXPECT_EQ(v[i], second[i - header]) << "header word " << i;
    }
  }
  for (int line = 0; line < c.h; ++line)
    for (int col = 0; col < cols; ++col) {
      uint32_t want;
      if (c.vertical)
        want = line < c.split ? first[line * cols + col] : second[(line - c.split) * cols + col];
      else
        want = col < c.split ? first[line * c.split + col] : second[line * (c.w - c.split) + col - c.split];
      ASSERT_EQ(whole[line * cols + col], want) << "line " << line << " column " << col;
    }
  // The picture is not uniform: the parts differ.
  EXPECT_NE(first[0], second[0]);
}

// Bands across window lines 100 to 140 and a stripe down them: the lines
// around the edge of stacked boards differ.
std::vector<json> StackedFills() {
  return {Fill(0, 100, 320, 116, "0xFF102030"), Fill(0, 116, 320, 124, "0xFF405060"),
          Fill(0, 124, 320, 140, "0xFF708090"), Fill(40, 100, 42, 140, "0xFFA0B0C0")};
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Placement,
    ::testing::Values(
        // Side by side: window columns 120 on are board 1's (desktop 1024).
        PlaceCase{"side by side",
                  "two_boards.json",
                  "2048x768x32@60",
                  {904, 100, 1224, 340},
                  {Fill(100, 0, 116, 240, "0xFF102030"), Fill(116, 0, 124, 240, "0xFF405060"),
                   Fill(124, 0, 140, 240, "0xFF708090"), Fill(100, 50, 140, 52, "0xFFA0B0C0")},
                  108,
                  48,
                  28,
                  6,
                  false,
                  12},
        // Stacked: window lines 118 on are board 1's (desktop 768).
        PlaceCase{"stacked",
                  "two_boards_stacked.json",
                  "1024x1536x32@60",
                  {100, 650, 420, 890},
                  StackedFills(),
                  30,
                  110,
                  20,
                  16,
                  true,
                  8},
        // Stacked at 15 bits, the packed colour read from an odd column:
        // its lines count up from the client bottom line (window line 239),
        // so lines 110 to 121 are board 1's and 122 on board 0's.
        PlaceCase{"stacked packed 16-bit",
                  "two_boards_stacked.json",
                  "1024x1536x15@60",
                  {100, 650, 420, 890},
                  StackedFills(),
                  31,
                  110,
                  20,
                  16,
                  true,
                  12,
                  true,
                  1}));

// A read whose reply would run past the command buffer is refused before
// any board reads a line.
TEST_F(GlMulti, AReadPastTheCommandBufferIsRefused) {
  std::vector<json> steps = Prologue();
  steps.push_back(json{{"step", "sync"}, {"context", 0}});
  steps.push_back(Read(0, 0, 320, 240));
  steps.push_back(json{{"step", "exit_process"}});
  json script{{"mode", "2048x768x32@60"}, {"windows", json::array({kSpanning})}, {"steps", steps}};
  std::string error;
  const json f = RunScript("two_boards.json", script, &error);
  ASSERT_EQ(f["steps"].size(), steps.size());
  const json& s = f["steps"][4];
  EXPECT_EQ(s["status"], -18) << s.dump();
  EXPECT_EQ(s["boards"][1]["words"], 0) << s.dump();
}

// ---- Double buffering across the edge ----

// The picture as RGB bytes, row by row.
std::vector<png_byte> ReadPng(const std::string& path, unsigned* width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<png_byte> rgb;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  *width = image.width;
  return rgb;
}

// The window is filled, its front and back buffers are read across the
// edge, then it swaps: before the swap each board's half reads what a
// window on one board reads (nothing in front, the picture in the back
// buffer); after it the screen shows the picture on both boards, and a read
// of the front buffer gives it too (the swap is a blit across the edge, a
// flip on one board). The back buffer across the edge keeps the picture.
TEST_F(GlMulti, ADoubleBufferedWindowDrawsIntoEveryBoardsBackBufferUntilTheSwap) {
  auto run = [](bool multi, const json& client, const std::string& dump, const std::string& shot, json* f) {
    std::vector<json> steps = {json{{"step", "set_format"}, {"window", 1}, {"index", 2}},
                               json{{"step", "create_context"}, {"window", 1}},
                               json{{"step", "make_current"}, {"context", 0}},
                               Submit({Fill(0, 0, 320, 240, "0xFF2080C0")}),
                               json{{"step", "sync"}, {"context", 0}}};
    json back = Read(108, 48, 28, 6);
    back["kind"] = "back";
    steps.push_back(Read(108, 48, 28, 6));
    steps.push_back(back);
    steps.push_back(json{{"step", "swap"}, {"window", 1}});
    steps.push_back(Read(108, 48, 28, 6));
    if (multi) steps.push_back(back);
    json script{{"mode", multi ? "2048x768x32@60" : "1024x768x32@60"},
                {"windows", json::array({json{{"id", 1}, {"client", client}}})},
                {"steps", steps}};
    simgl::SetReadPixelsDump(dump);
    std::string error;
    const bool ok = multi ? simgl::RunMultiScript(support::MachinePath("two_boards.json"), script, shot, f, &error)
                          : simgl::RunScript(support::MachinePath("default.json"), script, shot, f, &error);
    EXPECT_TRUE(ok) << error << f->dump();
    for (const json& s : (*f)["steps"]) EXPECT_EQ(s["status"], 1) << s.dump();
    const std::vector<uint32_t> v = ReadDump(dump);
    std::remove(dump.c_str());
    return v;
  };
  const std::string dump = (std::filesystem::temp_directory_path() / "trova_gl_multi_db_dump.bin").string();
  const std::string shot1 = support::TempPath("gl_multi_db_one.png"), shot2 = support::TempPath("gl_multi_db_two.png");
  // On two boards window columns 120 on are board 1's (desktop 1024).
  json one, two;
  const std::vector<uint32_t> alone = run(false, {600, 100, 920, 340}, dump, shot1, &one);
  hw::ResetMachine();
  const std::vector<uint32_t> across = run(true, {904, 100, 1224, 340}, dump, shot2, &two);
  const size_t n = 28 * 6;
  ASSERT_EQ(alone.size(), 3 * n);
  ASSERT_EQ(across.size(), 4 * n);
  for (size_t i = 0; i < 3 * n; ++i)
    ASSERT_EQ(across[i], alone[i]) << (i < n ? "front" : i < 2 * n ? "back" : "front after the swap") << " line "
                                   << (i % n) / 28 << " column " << i % 28;
  EXPECT_EQ(alone[0], 0u);
  EXPECT_NE(alone[n], 0u);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(alone[2 * n + i], alone[n + i]) << "front after the swap, value " << i;
    ASSERT_EQ(across[3 * n + i], alone[n + i]) << "back after the swap across the edge, value " << i;
  }

  // After the swap: the window's pixels on both boards as on one board.
  unsigned w1 = 0, w2 = 0;
  const std::vector<png_byte> a = ReadPng(shot1, &w1), b = ReadPng(shot2, &w2);
  std::remove(shot1.c_str());
  std::remove(shot2.c_str());
  ASSERT_EQ(w1, 1024u);
  ASSERT_EQ(w2, 2048u);
  const size_t shown = (200u * w1 + 700u) * 3;
  ASSERT_LT(shown + 2, a.size());
  EXPECT_NE(a[shown] | a[shown + 1] | a[shown + 2], 0);
  int off = 0;
  for (unsigned y = 100; y < 340; y += 7)
    for (unsigned x = 904; x < 1224; x += 5)
      for (unsigned c = 0; c < 3; ++c)
        if (b[(y * w2 + x) * 3 + c] != a[shown + c]) ++off;
  EXPECT_EQ(off, 0);

  // The page-flip facts are what each driver did: the window flips on one
  // board; the multi-board driver never flips.
  EXPECT_EQ(one["steps"][7]["pageflip"]["on"], true) << one["steps"][7].dump();
  EXPECT_EQ(one["steps"][7]["front"], 1);
  ASSERT_EQ(two["steps"].size(), one["steps"].size() + 1);
  for (size_t i = 0; i < two["steps"].size(); ++i) {
    const json& s = two["steps"][i];
    EXPECT_EQ(s["pageflip"]["on"], false) << s.dump();
    if (i < one["steps"].size() && one["steps"][i]["pageflip"]["on"] == true) {
      EXPECT_EQ(s["pageflip"]["why"], "multi_board") << s.dump();
    }
    EXPECT_EQ(s["front"], 0);
  }
}

// ---- Each board's own screen ----

// The ScreenSize values a board's chips took since the machine was built.
std::set<uint32_t> ScreenSizes(unsigned board) {
  constexpr uint32_t kScreenSize = 0x033;
  std::set<uint32_t> sizes;
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().FindBoard(hw::BoardKind::kGlint, board));
  if (model)
    for (const hw::GlintChip* chip : model->chips)
      for (const hw::GlintTagLog::Entry& e : chip->tag_log.Entries())
        if (e.tag == kScreenSize) sizes.insert(e.value);
  return sizes;
}

// Every board's chips take the screen sizes one board in the same mode
// takes (the 2-D set-up's frame and OpenGL's screen, the board's own part
// of the desktop), and the configuration query answers that part, side by
// side and stacked.
TEST_F(GlMulti, EachBoardTakesItsOwnScreenSize) {
  auto script = [](const char* mode, const json& client, size_t* query) {
    std::vector<json> steps = Prologue();
    steps.push_back(Submit({Fill(0, 0, 320, 240, "0xFF2080C0")}));
    steps.push_back(json{{"step", "sync"}, {"context", 0}});
    *query = steps.size();
    steps.push_back(json{{"step", "query_config"}, {"context", 0}});
    return json{{"mode", mode}, {"windows", json::array({json{{"id", 1}, {"client", client}}})}, {"steps", steps}};
  };
  size_t query = 0;
  json one;
  std::string error;
  ASSERT_TRUE(simgl::RunScript(support::MachinePath("default.json"), script("1024x768x32@60", {600, 100, 920, 340}, &query),
                               "", &one, &error))
      << error;
  const std::set<uint32_t> alone = ScreenSizes(0);
  ASSERT_TRUE(alone.count(768u << 16 | 1024u)) << one.dump();
  const struct {
    const char* machine;
    const char* mode;
    json client;
  } cases[] = {{"two_boards.json", "2048x768x32@60", {904, 100, 1224, 340}},
               {"two_boards_stacked.json", "1024x1536x32@60", {100, 650, 420, 890}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    hw::ResetMachine();
    const json f = RunScript(c.machine, script(c.mode, c.client, &query), &error);
    ASSERT_GT(f["steps"].size(), query) << f.dump();
    const json& q = f["steps"][query];
    EXPECT_EQ(q["reply"]["ulBoardWidth"], 1024) << q.dump();
    EXPECT_EQ(q["reply"]["ulBoardHeight"], 768) << q.dump();
    for (unsigned b = 0; b < 2; ++b) EXPECT_EQ(ScreenSizes(b), alone) << "board " << b;
  }
}

// ---- The example script ----

TEST_F(GlMulti, TheExampleScriptPlaysOnBothBoardsAndLeavesNothing) {
  const std::string path = std::string(TROVA_SOURCE_DIR) + "/tools/scripts/multi/gl_spanning.json";
  json f;
  std::string error;
  ASSERT_TRUE(simgl::RunMulti(support::MachinePath("two_boards.json"), path, "", &f, &error)) << error << f.dump();
  for (const json& s : f["steps"]) {
    EXPECT_GE(s["status"].get<long>(), 1) << s.dump();
    // Every step but the end of the process reaches both boards.
    if (s["step"] != "exit_process" && s["step"] != "texture") {
      EXPECT_GT(s["boards"][0]["words"].get<uint64_t>(), 0u) << s.dump();
      EXPECT_GT(s["boards"][1]["words"].get<uint64_t>(), 0u) << s.dump();
    }
  }
  // The texture level reached both boards: the same words to each.
  const json& level = f["steps"][7];
  EXPECT_EQ(level["reply"]["texel_words"], 64) << level.dump();
  EXPECT_TRUE(level["boards"][1]["selected"].get<bool>());
  EXPECT_EQ(f["teardown"]["pool_bytes"], 0) << f["teardown"].dump();
  EXPECT_EQ(f["teardown"]["driver_objects"], 0) << f["teardown"].dump();
  EXPECT_EQ(f["teardown"]["windows"], 0) << f["teardown"].dump();
  EXPECT_EQ(f["desktop_teardown"]["pool_blocks"], 0) << f["desktop_teardown"].dump();
  EXPECT_TRUE(f["contexts"].empty()) << f["contexts"].dump();
}

}  // namespace
