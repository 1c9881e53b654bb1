// The README's commands as a new user types them: every `./trova run`
// example and every line of the command list runs from the clone and exits
// 0 (the usage lines with their options left out and a placeholder given
// an example file), and the list names every command trovasim has.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machines.h"
#include "trovasim_run.h"

namespace {

std::string Readme() {
  std::ifstream in(std::string(TROVA_SOURCE_DIR) + "/README.md");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Squeeze(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The simulator's arguments of every example: inline ones in backquotes
// (they may wrap) and the indented lines of the command list.
std::vector<std::string> Examples(const std::string& readme) {
  std::vector<std::string> out;
  const std::regex inline_example("`\\./trova run ([^`]*)`");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), inline_example); it != std::sregex_iterator();
       ++it)
    out.push_back(Squeeze((*it)[1]));
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("    ./trova run", 0) == 0) out.push_back(Squeeze(line.substr(15, line.find('#') - 15)));
  return out;
}

// A usage line made a command: optional parts dropped, placeholders given
// an example, output files put in the temporary folder.
std::string Runnable(std::string args) {
  args = std::regex_replace(args, std::regex(" ?\\[[^\\]]*\\]"), "");
  const std::string word = args.substr(0, args.find(' '));
  const std::string script = word == "gl"      ? "tools/scripts/gl/flat_strip.json"
                             : word == "ddraw" ? "tools/scripts/ddraw/flip_chain.json"
                                               : "tools/scripts/scene.json";
  args = std::regex_replace(args, std::regex("SCRIPT\\.json"), script);
  args = std::regex_replace(args, std::regex("PROGRAM"), "tools/scripts/mode_640x480x8.program");
  return std::regex_replace(args, std::regex("(--screenshot(-back)?) ([^ ]+\\.png)"),
                            "$1 " + support::TempPath("trova_readme_") + "$3");
}

TEST(Readme, EveryDocumentedExampleRuns) {
  const std::vector<std::string> examples = Examples(Readme());
  ASSERT_GT(examples.size(), 10u);
  for (const std::string& e : examples) {
    const std::string args = Runnable(e);
    const TrovasimResult r = Trovasim(args, TROVA_SOURCE_DIR);
    EXPECT_EQ(r.code(), 0) << "./trova run " << e << " (run as: " << args << ")\n" << r.err;
  }
}

TEST(Readme, TheCommandListNamesEveryCommand) {
  const std::string readme = Readme();
  const TrovasimResult help = Trovasim("help");
  ASSERT_EQ(help.code(), 0);
  std::set<std::string> documented;
  for (const std::string& e : Examples(readme)) documented.insert(e.substr(0, e.find(' ')));
  const std::regex command_line("\\n  ([a-z]+) +");
  size_t commands = 0;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), command_line); it != std::sregex_iterator();
       ++it, ++commands)
    EXPECT_TRUE(documented.count((*it)[1])) << (*it)[1] << " has no example in the README";
  EXPECT_GT(commands, 10u);
  // The exit codes the README promises are the ones the help states.
  EXPECT_NE(help.out.find("exit status: 0 done, 1 failed, 2 wrong command line"), std::string::npos);
  EXPECT_NE(readme.find("Every command exits with 0"), std::string::npos);
}

}  // namespace
