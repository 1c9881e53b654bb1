// trovasim's command line: for every command the options may stand before
// or after the command word with the same result, and --trace writes the
// same decoded access log either way (virtual time makes runs repeatable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machines.h"
#include "trovasim_run.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrovasimOptions, BeforeOrAfterTheCommandWordWithATrace) {
  const std::string machine = std::string("--machine ") + TROVA_SOURCE_DIR + "/machines/default.json";
  const std::string dir = support::TempPath("");
  const std::string script = dir + "trova_opt_draw.json";
  std::ofstream(script) << R"({"mode": "640x480x8@60", "calls": [
    {"call": "fill", "rect": [10, 10, 300, 200], "color": "0x2A", "rop": "0xF0F0"}]})";
  struct Command {
    std::string word;
    std::string args;
  };
  const Command commands[] = {
      {"detect", ""},  {"boot", ""},    {"reset", ""}, {"modes", ""}, {"setmode", "640x480x8@60"},
      {"desktop", "640x480x8@60"}, {"modeset", "640x480x8@60"}, {"draw", script},
      {"gl", std::string(TROVA_SOURCE_DIR) + "/tools/scripts/gl/flat_strip.json"},
  };
  for (const Command& c : commands) {
    const std::string t1 = dir + "trova_opt_" + c.word + "_1.log", t2 = dir + "trova_opt_" + c.word + "_2.log";
    const TrovasimResult before = Trovasim("--json --trace " + t1 + " " + machine + " " + c.word + " " + c.args);
    const TrovasimResult after = Trovasim(c.word + " " + c.args + " " + machine + " --trace " + t2 + " --json");
    EXPECT_EQ(before.status, 0) << c.word;
    EXPECT_EQ(after.status, 0) << c.word;
    EXPECT_EQ(before.out, after.out) << c.word;
    EXPECT_EQ(before.out.substr(0, 1), "{") << c.word;
    const std::string log1 = Slurp(t1), log2 = Slurp(t2);
    EXPECT_EQ(log1, log2) << c.word;
    // A header line, then the accesses; every command scans the PCI bus.
    EXPECT_EQ(log1.rfind("# ", 0), 0u) << c.word;
    EXPECT_NE(log1.find(" cfg "), std::string::npos) << c.word;
    std::remove(t1.c_str());
    std::remove(t2.c_str());
  }
  std::remove(script.c_str());
  // An unknown option and a trace file that cannot be written fail.
  EXPECT_NE(Trovasim("boot --bogus").status, 0);
  EXPECT_NE(Trovasim("boot --trace /nonexistent-dir/x.log").status, 0);
}

// A machine with two S3 boards (the Trio64's and, in the next slot, the
// ViRGE/VX's): detect and modeset reach the second with --board 1.
TEST(TrovasimOptions, BoardChoosesOneOfSeveralBoards) {
  using nlohmann::json;
  json m = json::parse(Slurp(support::MachinePath("s3_trio64.json")));
  json vx = json::parse(Slurp(support::MachinePath("s3_virge_vx.json")))["devices"][1];
  vx["device"] = 4;
  m["devices"].push_back(vx);
  const std::string file = support::TempPath("trova_opt_two_s3.json");
  std::ofstream(file) << m.dump();
  const std::string machine = " --machine " + file;

  const TrovasimResult all = Trovasim("detect --json" + machine);
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(json::parse(all.out)["boards"].size(), 2u);
  const TrovasimResult one = Trovasim("detect --board 1 --json" + machine);
  ASSERT_EQ(one.status, 0);
  const json boards = json::parse(one.out)["boards"];
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0]["board"], 1);
  EXPECT_EQ(boards[0]["chip_code"], 0x883D);

  struct Case {
    std::string board;
    unsigned board_code;
  };
  for (const Case& c : {Case{"", 0x931}, Case{" --board 0", 0x931}, Case{" --board 1", 0x960}}) {
    const TrovasimResult r = Trovasim("modeset 640x480x8@60 --json" + c.board + machine);
    ASSERT_EQ(r.status, 0) << c.board;
    const json report = json::parse(r.out);
    std::string info;
    for (const json& line : report["program"]["listing"])
      if (line.get<std::string>().find("hardware_info") != std::string::npos) info = line;
    EXPECT_NE(info.find("board=" + std::to_string(c.board_code)), std::string::npos) << c.board << ": " << info;
  }

  // A board the machine lacks fails, whatever its number, naming the boards
  // it has; a word that is no board number, or --board on a command
  // without boards to choose, is a usage error.
  for (const char* missing : {"detect --board 2", "modeset 640x480x8@60 --board 2", "detect --board 16",
                              "modeset 640x480x8@60 --board 99999999999999"}) {
    const TrovasimResult r = Trovasim(missing + machine);
    EXPECT_EQ(r.code(), 1) << missing;
    EXPECT_NE(r.err.find(": this machine has 2 boards (0..1)"), std::string::npos) << missing << ": " << r.err;
  }
  for (const char* bad : {"detect --board x", "detect --board -1", "modeset 640x480x8@60 --board",
                          "boot --board 0", "setmode 640x480x8@60 --board 1"})
    EXPECT_EQ(WEXITSTATUS(Trovasim(bad + machine).status), 2) << bad;
  std::remove(file.c_str());
}

// The example init-code program beside the scripts: disasm and exec take
// it, in text and as JSON, and it is what modeset --program writes for its
// mode, so exec of the written file sets the same mode.
TEST(TrovasimOptions, TheExampleProgramDisassemblesAndRuns) {
  const std::string machine = std::string(" --machine ") + TROVA_SOURCE_DIR + "/machines/default.json";
  const std::string example = std::string(TROVA_SOURCE_DIR) + "/tools/scripts/mode_640x480x8.program";

  const TrovasimResult text = Trovasim("disasm " + example);
  ASSERT_EQ(WEXITSTATUS(text.status), 0);
  const TrovasimResult js = Trovasim("disasm --json " + example);
  ASSERT_EQ(WEXITSTATUS(js.status), 0);
  const nlohmann::json listing = nlohmann::json::parse(js.out);
  EXPECT_TRUE(listing["framed"].get<bool>());
  std::string lines;
  for (const auto& l : listing["listing"]) lines += l.get<std::string>() + "\n";
  EXPECT_EQ(lines, text.out);
  EXPECT_NE(text.out.find("end"), std::string::npos);

  const TrovasimResult run = Trovasim("exec " + example + machine);
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  EXPECT_NE(run.out.find("mode: 640x480"), std::string::npos) << run.out;
  const TrovasimResult run_json = Trovasim("exec --json " + example + machine);
  ASSERT_EQ(WEXITSTATUS(run_json.status), 0);
  const nlohmann::json facts = nlohmann::json::parse(run_json.out);
  EXPECT_TRUE(facts["ok"].get<bool>());
  EXPECT_EQ(facts["mode"]["width"], 640);
  EXPECT_EQ(facts["mode"]["bpp"], 8);
  EXPECT_FALSE(facts["boards"].empty());

  // What modeset and setmode write for the mode is the example program.
  const std::string written = support::TempPath("trova_opt_program.txt");
  for (const char* command : {"modeset", "setmode"}) {
    std::remove(written.c_str());
    ASSERT_EQ(WEXITSTATUS(Trovasim(std::string(command) + " 640x480x8@60 --program " + written + machine).status), 0)
        << command;
    const TrovasimResult again = Trovasim("disasm " + written);
    EXPECT_EQ(WEXITSTATUS(again.status), 0) << command;
    EXPECT_EQ(again.out, text.out) << command;
  }
  std::remove(written.c_str());
  // --program only where a program is generated; an unwritable file fails.
  EXPECT_EQ(WEXITSTATUS(Trovasim("boot --program " + written + machine).status), 2);
  EXPECT_EQ(WEXITSTATUS(Trovasim("modeset 640x480x8@60 --program /nonexistent-dir/p.txt" + machine).status), 1);
}

// One rule of exit codes: 2 for a wrong command line (a malformed mode name
// in every command that takes one, a missing argument, an unknown command),
// 1 for a run that fails; --json prints JSON on every command.
TEST(TrovasimOptions, OneRuleOfExitCodes) {
  const std::string machine = std::string(" --machine ") + TROVA_SOURCE_DIR + "/machines/default.json";
  struct Case {
    const char* args;
    int status;
  };
  const Case cases[] = {
      {"setmode 640x480", 2},       {"desktop 640x480x8@", 2},  {"modeset 640xx8", 2},
      {"disasm", 2},                {"exec", 2},                {"bogus", 2},
      {"boot extra", 2},            {"setmode 641x480x8@60", 1}, {"modeset 8000x6000x32@60", 1},
      {"disasm /nonexistent", 1},   {"exec /nonexistent", 1},
      // The multi-board driver: desktop and draw only, by its one name.
      {"modes --driver mtrovad", 2}, {"desktop 640x480x8@60 --driver trovad", 2},
      {"desktop 2048x768x8@60 --driver mtrovad", 1}, {"draw /nonexistent --driver mtrovad", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WEXITSTATUS(Trovasim(c.args + machine).status), c.status) << c.args;
    EXPECT_EQ(WEXITSTATUS(Trovasim(c.args + machine + " --json").status), c.status) << c.args;
  }
}

}  // namespace
