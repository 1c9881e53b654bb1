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

#include "machines.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result Trovasim(const std::string& args) {
  Result r;
  const std::string cmd = std::string(TROVASIM_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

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
  };
  for (const Command& c : commands) {
    const std::string t1 = dir + "trova_opt_" + c.word + "_1.log", t2 = dir + "trova_opt_" + c.word + "_2.log";
    const Result before = Trovasim("--json --trace " + t1 + " " + machine + " " + c.word + " " + c.args);
    const Result after = Trovasim(c.word + " " + c.args + " " + machine + " --trace " + t2 + " --json");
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

}  // namespace
