// A new user's first runs of the miniport commands: on a machine whose
// boards the miniport leaves alone every command names each board and why
// it was refused; a mode the board does not list is refused with the
// nearest ones it lists; a mode name without @HZ takes the default refresh
// in every command, with one grammar for all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "desktop/desktop.h"
#include "draw/draw.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "library/modeset.h"
#include "machines.h"
#include "modes/modes.h"

namespace {

using nlohmann::json;

// The four miniport commands that need a claimed board, on one machine and
// one mode; each gives its error.
struct Command {
  const char* name;
  // The machine is a full path from support::MachinePath and the mode is unparsed text, so each
  // command applies its own parsing. Returns the command's own success flag; the wrappers drop
  // every other result, leaving the error text as the only output a test can check.
  std::function<bool(const std::string& machine, const std::string& mode, std::string* error)> run;
};

// The table is built on the first call and returned by reference. The tests loop over it, so a
// command added here is held to all of their expectations, including the exact start of the error
// messages.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"modes",
       [](const std::string& machine, const std::string&, std::string* error) {
         json f;
         // The mode is ignored here, so a bad mode cannot make this command fail. Tests of mode
         // handling must skip it.
         return simmodes::Modes(machine, &f, error);
       }},
      {"setmode",
       [](const std::string& machine, const std::string& mode, std::string* error) {
         json f;
         return simmodes::SetMode(machine, mode, "", &f, error);
       }},
      {"desktop",
       [](const std::string& machine, const std::string& mode, std::string* error) {
         json f;
         return simdesktop::Desktop(machine, mode, "", &f, error);
       }},
      {"draw",
       [](const std::string& machine, const std::string& mode, std::string* error) {
         json f;
         // One small fill is enough, since the tests look only at success and the error.
         // json::array states that the calls are a list, where nlohmann would otherwise infer
         // object or array from the shape of the braces.
         const json script = {{"mode", mode},
                              {"calls", json::array({{{"call", "fill"},
                                                      {"rect", {0, 0, 16, 16}},
                                                      {"color", 1},
                                                      {"rop", "0xF0F0"}}})}};
         return simdraw::DrawScript(machine, script, "", "", &f, error);
       }},
  };
  return commands;
}

class FirstRun : public ::testing::Test {
 protected:
  // The simulated machine is global state. It is reset only at the end of a test, so commands
  // within one test run back to back without a reset in between.
  void TearDown() override { hw::ResetMachine(); }
};

TEST_F(FirstRun, EveryCommandNamesTheBoardsTheMiniportRefusedAndWhy) {
  struct Case {
    const char* file;
    const char* board;   // the board as the message names it
    // Looked for anywhere in the message, separately from the board, so a match does not prove
    // that both stand on the same line.
    const char* reason;
  };
  // Two kinds of refusal are covered: boards the miniport opens the list against by code, and a
  // board that fails its checksum, whose message carries no board code.
  const Case cases[] = {
      {"sx300.json", "board 0 at 00:05.0 (GLINT/PERMEDIA, Velara 100, board code 0xA10)",
       "the miniport claims only boards 0xA40 and 0xB10"},
      {"dual_500tx.json", "board code 0xA30", "the miniport claims only boards 0xA40 and 0xB10"},
      {"permedia2.json", "board code 0xA31", "the miniport claims only boards 0xA40 and 0xB10"},
      {"permedia2v.json", "board code 0xA34", "the miniport claims only boards 0xA40 and 0xB10"},
      {"permedia_delta.json", "board code 0xA14", "the miniport claims only boards 0xA40 and 0xB10"},
      {"s3_glint_combi.json", "board 0 at 00:03.0 (S3", "the miniport claims only boards 0xA40 and 0xB10"},
      {"bad_checksum.json", "board 0 at 00:05.0 (GLINT/PERMEDIA)",
       "the hardware library cannot open it: crc check: EEROM (0x060D1600)"},
  };
  for (const Case& c : cases)
    for (const Command& cmd : Commands()) {
      std::string error;
      EXPECT_FALSE(cmd.run(support::MachinePath(c.file), "640x480x8@60", &error)) << c.file << " " << cmd.name;
      // rfind with position 0 can match only at the start, so this is a prefix test. The newline
      // and two spaces pin the board list to its own indented line below the heading.
      EXPECT_EQ(error.rfind("the miniport claimed no board\n  ", 0), 0u) << c.file << " " << cmd.name << ": " << error;
      EXPECT_NE(error.find(c.board), std::string::npos) << c.file << " " << cmd.name << ": " << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << " " << cmd.name << ": " << error;
    }
}

TEST_F(FirstRun, BootListsTheRefusedBoardsAndNoneWhereTheBoardIsClaimed) {
  json boot;
  std::string error;
  ASSERT_TRUE(simboot::Boot(support::MachinePath("default.json"), &boot, &error)) << error;
  // Compared with an empty array rather than tested with empty(), because a null json also counts
  // as empty.
  EXPECT_EQ(simboot::Refusals(support::MachinePath("default.json"), boot), json::array());

  ASSERT_TRUE(simboot::Boot(support::MachinePath("s3_trio64vplus.json"), &boot, &error)) << error;
  // BootText is given only the report, so the refusals have to be stored in it before the text is
  // made.
  boot["refused"] = simboot::Refusals(support::MachinePath("s3_trio64vplus.json"), boot);
  // Must stop the test on failure: indexing a non-const json array past its end would add null
  // entries instead of failing.
  ASSERT_EQ(boot["refused"].size(), 2u) << boot["refused"].dump(2);
  EXPECT_EQ(boot["refused"][1]["pci"], "00:05.0");
  EXPECT_EQ(boot["refused"][1]["board_code"], 0x933);
  EXPECT_NE(simboot::BootText(boot).find("not claimed: board 1 at 00:05.0 (S3, Korven 34, board code 0x933): the "
                                         "miniport claims only boards 0xA40 and 0xB10\n"),
            std::string::npos)
      << simboot::BootText(boot);
}

// The refusals skip the library's pass over a fresh machine when the
// miniport claimed every board it could number: on every machine file
// (every board claimed, some or none) they are those of the pass.
TEST_F(FirstRun, RefusalsWithAndWithoutTheShortcutsAreTheSame) {
  // The directory is taken from a known file, so a new machine file joins the comparison without a
  // change here.
  const std::filesystem::path dir = std::filesystem::path(support::MachinePath("default.json")).parent_path();
  size_t files = 0, skipped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    const std::string path = entry.path().string();
    json refused[2];
    // Pass 0 runs with the shortcuts on and pass 1 with them off, filling refused[0] and
    // refused[1].
    for (int plain = 0; plain < 2; ++plain) {
      const bool was = hw::SetShortcuts(plain == 0);
      json boot;
      std::string error;
      // The result is deliberately not asserted: a machine that fails to boot still has its
      // refusals compared.
      simboot::Boot(path, &boot, &error);
      refused[plain] = simboot::Refusals(path, boot);
      // The setting outlives this loop, so the previous value is put back after each pass.
      hw::SetShortcuts(was);
      // Counts machines with boards reported and none refused. The skip is inferred from these
      // results, not observed directly.
      if (plain == 0 && refused[0].empty() && !boot.value("boards", json::array()).empty()) ++skipped;
    }
    EXPECT_EQ(refused[0], refused[1]) << path;
  }
  // The two floors keep the test from passing on an empty directory or without a case where the
  // pass can be skipped.
  EXPECT_GT(files, 10u);
  EXPECT_GT(skipped, 0u);  // the default machine, at least
}

TEST_F(FirstRun, AModeTheBoardDoesNotListNamesTheNearestListedModes) {
  struct Case {
    const char* mode;
    const char* nearest;
  };
  // Each expected text is a prefix ending in a comma and space: further modes must follow, but
  // which ones is left open.
  const Case cases[] = {
      // 16 bpp is not in the grid: the same size in 15 bpp comes first.
      {"1024x768x16@60", "1024x768x16@60 is not a mode of this board; nearest: 1024x768x15@60, "},
      // A rate between two listed ones.
      {"800x600x8@72", "800x600x8@72 is not a mode of this board; nearest: 800x600x8@70, 800x600x8@75, "},
      // Rates above 100 Hz are never listed.
      {"640x480x32@120", "640x480x32@120 is not a mode of this board; nearest: 640x480x32@100, "},
  };
  for (const Case& c : cases)
    for (const Command& cmd : Commands()) {
      if (std::string(cmd.name) == "modes") continue;
      std::string error;
      EXPECT_FALSE(cmd.run(support::MachinePath("default.json"), c.mode, &error)) << c.mode << " " << cmd.name;
      EXPECT_EQ(error.rfind(c.nearest, 0), 0u) << c.mode << " " << cmd.name << ": " << error;
    }
}

TEST(NearestModes, BySizeThenDepthThenRefresh) {
  const std::vector<simmodes::ModeName> listed = {
      {640, 480, 8, 60}, {1024, 768, 32, 60}, {1024, 768, 8, 85}, {1024, 768, 8, 60}, {800, 600, 8, 75}};
  // 800x600x8@75 matches depth and refresh exactly, yet its different size puts it behind all
  // three 1024x768 modes and outside the limit.
  const auto near = simmodes::NearestModes(listed, {1024, 768, 8, 75}, 3);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(simmodes::ModeNameText(near[0]), "1024x768x8@85");  // 10 Hz away, before 15 Hz
  EXPECT_EQ(simmodes::ModeNameText(near[1]), "1024x768x8@60");
  EXPECT_EQ(simmodes::ModeNameText(near[2]), "1024x768x32@60");
  // A limit above the list's length returns the whole list, and the exact match is kept in it.
  EXPECT_EQ(simmodes::NearestModes(listed, {640, 480, 8, 60}, 10).size(), listed.size());
}

TEST_F(FirstRun, AModeWithoutARefreshTakesTheDefaultInEveryCommand) {
  for (const Command& cmd : Commands()) {
    std::string error;
    EXPECT_TRUE(cmd.run(support::MachinePath("default.json"), "1024x768x8", &error)) << cmd.name << ": " << error;
  }
  json f;
  std::string error;
  ASSERT_TRUE(simmodes::SetMode(support::MachinePath("default.json"), "800x600x15", "", &f, &error)) << error;
  // The reported name has the default filled in. The 75 is written out here and below, so a change
  // to kDefaultRefreshHz means changing these strings too.
  EXPECT_EQ(f["mode"], "800x600x15@75");
  EXPECT_EQ(f["current"]["refresh"], simmodes::kDefaultRefreshHz);
  ASSERT_TRUE(simdesktop::Desktop(support::MachinePath("default.json"), "640x480x8", "", &f, &error)) << error;
  EXPECT_EQ(f["mode"], "640x480x8@75");
}

TEST(ModeNames, OneGrammarForEveryCommand) {
  struct Case {
    const char* text;
    bool ok;
    // Read only when ok is true; refused texts leave it empty.
    simmodes::ModeName want;
  };
  // The refused texts cover missing fields, zero sizes and rates, a number too large for 32 bits,
  // a sign, surrounding spaces and trailing characters: the whole text must match.
  const Case cases[] = {
      {"1024x768x32@75", true, {1024, 768, 32, 75, true}},
      {"640x480x8", true, {640, 480, 8, simmodes::kDefaultRefreshHz, false}},
      {"1024x768", false, {}},       {"1024x768x", false, {}},     {"axbxc", false, {}},
      {"1024x768x16@", false, {}},   {"1024x768x16@7x", false, {}}, {"", false, {}},
      {"x480x8", false, {}},         {"99999999999x1x1", false, {}}, {"0x480x8@60", false, {}},
      {"640x480x8@0", false, {}},    {"640x480x8@60@60", false, {}}, {"640x480x8x8", false, {}},
      {" 640x480x8", false, {}},     {"640x480x8@60 ", false, {}},   {"-640x480x8", false, {}},
  };
  for (const Case& c : cases) {
    simmodes::ModeName m;
    modeset::ModeRequest r;
    std::string error;
    EXPECT_EQ(simmodes::ParseModeName(c.text, &m), c.ok) << c.text;
    // The library command has its own parser, so both must give the same verdict on each text.
    EXPECT_EQ(modeset::ParseMode(c.text, &r, &error), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(simmodes::ModeNameText(m), simmodes::ModeNameText(c.want)) << c.text;
    // Checked apart from the name, since an omitted refresh and an explicit default give the same
    // numbers.
    EXPECT_EQ(m.refresh_given, c.want.refresh_given) << c.text;
    // The library-level command leaves an absent refresh to the library.
    EXPECT_EQ(r.refresh, c.want.refresh_given ? c.want.refresh : 0u) << c.text;
  }
}

}  // namespace
