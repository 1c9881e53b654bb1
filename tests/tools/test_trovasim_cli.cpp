// trovasim's command line as a new user meets it: a mistake says what was
// wrong before the usage, help goes to stdout with exit 0, a file argument
// that is no readable file is refused, and an output that cannot be
// written completely fails the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machines.h"
#include "script_files.h"
#include "trovasim_run.h"

namespace {

const std::string kMachine = std::string(" --machine ") + TROVA_SOURCE_DIR + "/machines/default.json";
const std::string kScripts = std::string(TROVA_SOURCE_DIR) + "/tools/scripts";

struct Case {
  std::string args;
  int code;
  std::string err;  // what stderr must hold (empty: nothing asked)
};

void Expect(const Case& c) {
  const TrovasimResult r = Trovasim(c.args + kMachine);
  EXPECT_EQ(r.code(), c.code) << c.args << "\n" << r.err;
  if (!c.err.empty()) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
  }
}

// Each mistake is named first, then the command's usage follows; exit 2.
TEST(TrovasimCommandLine, AMistakeSaysWhatWasWrong) {
  const Case cases[] = {
      {"setmod", 2, "unknown command \"setmod\" (did you mean setmode?)"},
      {"modes --bord 1", 2, "unknown option \"--bord\" (did you mean --board?)"},
      {"boot extra", 2, "boot takes no argument, not \"extra\""},
      {"setmode", 2, "setmode needs a mode (WxHxBPP[@HZ])"},
      {"setmode 640x480x8@60 640x480x8@60", 2, "\"640x480x8@60\" is one too many"},
      {"boot --diff x.png", 2, "boot takes no --diff"},
      {"boot --machine", 2, "--machine needs FILE"},
      {"boot --json=yes", 2, "--json takes no value"},
      {"desktop 640x480x8@60 --driver trovad", 2, "--driver takes only mtrovad"},
      {"draw " + kScripts + "/fills.json --driver mtrovad --diff d.png", 2, "--diff is not written for --driver mtrovad"},
      {"boot --trace-filter cfg", 2, "--trace-filter needs --trace"},
      {"boot --trace /dev/null --trace-filter cfg,,port", 2, "--trace-filter: an empty word"},
      {"boot --trace /dev/null --trace /dev/null", 2, "--trace is given twice"},
  };
  for (const Case& c : cases) {
    Expect(c);
    const TrovasimResult r = Trovasim(c.args + kMachine);
    // The reason comes before the usage.
    EXPECT_LT(r.err.find("trovasim: "), r.err.find("usage:")) << c.args << "\n" << r.err;
  }
  // --name=value is --name value.
  const TrovasimResult eq = Trovasim(std::string("modes --machine=") + TROVA_SOURCE_DIR + "/machines/default.json");
  EXPECT_EQ(eq.code(), 0) << eq.err;
}

// Help and the version go to stdout with exit 0; a command's help carries
// its options and the text of the header that describes its script.
TEST(TrovasimCommandLine, HelpAndVersionOnStdout) {
  for (const char* general : {"--help", "-h", "help"}) {
    const TrovasimResult r = Trovasim(general);
    EXPECT_EQ(r.code(), 0) << general;
    EXPECT_TRUE(r.err.empty()) << general << ": " << r.err;
    for (const char* command : {"detect", "boot", "modeset", "gl", "ddraw", "exec"})
      EXPECT_NE(r.out.find(command), std::string::npos) << general << " lists " << command;
  }
  struct Help {
    const char* args;
    const char* holds;  // a line of the header comment or an option
  };
  const Help helps[] = {
      {"help gl", "--screenshot-back FILE.png"},       {"gl --help", "The script (JSON)"},
      {"help draw", "--diff FILE.png"},                {"ddraw -h", "--screenshot FILE.png"},
      {"help modes", "--board N"},                     {"help exec", "A program file is either raw"},
  };
  for (const Help& h : helps) {
    const TrovasimResult r = Trovasim(h.args);
    EXPECT_EQ(r.code(), 0) << h.args;
    EXPECT_NE(r.out.find(h.holds), std::string::npos) << h.args << "\n" << r.out;
  }
  // The help text is the header's comment without its marks.
  EXPECT_EQ(Trovasim("help gl").out.find("// "), std::string::npos);
  const TrovasimResult v = Trovasim("--version");
  EXPECT_EQ(v.code(), 0);
  EXPECT_EQ(v.out.rfind("trovasim ", 0), 0u) << v.out;
  EXPECT_EQ(Trovasim("help setmod").code(), 2);
}

// A folder or a missing file given where a file is read is refused as
// --machine refuses one; no command aborts on it.
TEST(TrovasimCommandLine, AFolderIsNoScript) {
  const Case cases[] = {
      {"draw " + kScripts, 1, "not a readable regular file"},
      {"gl " + kScripts + "/gl", 1, "not a readable regular file"},
      {"ddraw " + kScripts + "/ddraw", 1, "not a readable regular file"},
      {"disasm " + kScripts, 1, "not a readable regular file"},
      {"exec " + kScripts, 1, "not a readable regular file"},
      {"draw /nonexistent.json", 1, "not a readable regular file"},
  };
  for (const Case& c : cases) Expect(c);
  const TrovasimResult m = Trovasim("boot --machine " + kScripts);
  EXPECT_EQ(m.code(), 1);
  EXPECT_NE(m.err.find("not a readable regular file"), std::string::npos) << m.err;
}

// A board number the machine lacks names the boards it has, whatever the
// number; modes lists the board it is asked for.
TEST(TrovasimCommandLine, BoardNumbers) {
  for (const char* n : {"1", "5", "6", "16", "4000000000"}) {
    for (const std::string cmd : {"detect --board ", "modeset 640x480x8@60 --board ", "modes --board "}) {
      const TrovasimResult r = Trovasim(cmd + n + kMachine);
      EXPECT_EQ(r.code(), 1) << cmd << n;
      EXPECT_NE(r.err.find(std::string("board ") + (std::string(n) == "4000000000" ? "2147483647" : n) +
                           ": this machine has 1 board (0)"),
                std::string::npos)
          << cmd << n << ": " << r.err;
    }
  }
  const TrovasimResult modes = Trovasim("modes --board 0" + kMachine);
  EXPECT_EQ(modes.code(), 0);
  EXPECT_NE(modes.out.find(", board 0: "), std::string::npos) << modes.out;
}

// What cannot be written completely fails the run with the system's reason.
TEST(TrovasimCommandLine, AnOutputThatCannotBeWrittenFails) {
  const Case cases[] = {
      {"setmode 640x480x8@60 --screenshot /dev/full", 1, "cannot write /dev/full: No space left on device"},
      {"desktop 640x480x8@60 --screenshot /dev/full", 1, "cannot write /dev/full: No space left on device"},
      {"boot --trace /dev/full", 1, "cannot write the trace: No space left on device"},
      {"setmode 640x480x8@60 --program /dev/full", 1, "cannot write /dev/full: No space left on device"},
      {"boot > /dev/full", 1, "cannot write the output"},
      {"boot --json > /dev/full", 1, "cannot write the output"},
      {"boot --trace /nonexistent-dir/t.log", 1, "cannot write /nonexistent-dir/t.log: No such file or directory"},
      // A picture larger than the stream's buffer fails in the middle of its rows.
      {"draw " + kScripts + "/fills.json --screenshot /dev/full", 1, "cannot write /dev/full: No space left on device"},
      {"draw " + kScripts + "/fills.json --diff /dev/full", 1, "cannot write /dev/full: No space left on device"},
      // A trace on stdout fails with it, said once.
      {"detect --trace - > /dev/full", 1, "cannot write the output: No space left on device"},
  };
  for (const Case& c : cases) {
    Expect(c);
    // One message, with the reason: no encoder's own words beside it.
    const std::string err = Trovasim(c.args + kMachine).err;
    size_t messages = 0;
    for (size_t at = err.find("trovasim: "); at != std::string::npos; at = err.find("trovasim: ", at + 1)) ++messages;
    EXPECT_EQ(messages, 1u) << c.args << "\n" << err;
    EXPECT_EQ(err.find("libpng"), std::string::npos) << c.args << "\n" << err;
  }
  const TrovasimResult multi = Trovasim("desktop 2048x768x8@60 --driver mtrovad --screenshot /dev/full --machine " +
                                        support::MachinePath("two_boards.json"));
  EXPECT_EQ(multi.code(), 1);
  EXPECT_EQ(multi.err, "trovasim: cannot write /dev/full: No space left on device\n");
}

// File names on the command line are bytes, not always UTF-8: the JSON
// form still prints, with such bytes replaced.
TEST(TrovasimCommandLine, FileNamesThatAreNotUtf8) {
  const std::string dir = support::TempPath("");
  const std::string png = dir + "trova_cli_\xff.png";
  const std::string machine = dir + "trova_cli_\xfe.json";
  std::ifstream in(support::MachinePath("default.json"));
  std::ofstream(machine) << in.rdbuf();
  for (const std::string& args : {"setmode 640x480x8@60 --json --screenshot '" + png + "'" + kMachine,
                                 "modeset 640x480x8@60 --json --screenshot '" + png + "'" + kMachine,
                                 "boot --json --machine '" + machine + "'"}) {
    const TrovasimResult r = Trovasim(args);
    EXPECT_EQ(r.code(), 0) << args << "\n" << r.err;
    EXPECT_FALSE(nlohmann::json::parse(r.out, nullptr, false).is_discarded()) << args << "\n" << r.out;
  }
  std::remove(png.c_str());
  std::remove(machine.c_str());
}

// --trace - writes the log to stdout; --trace-filter keeps what it names;
// a trace written to a file is announced with its size.
TEST(TrovasimCommandLine, TraceToStdoutAndFiltered) {
  const TrovasimResult all = Trovasim("detect --trace -" + kMachine);
  ASSERT_EQ(all.code(), 0);
  EXPECT_NE(all.out.find(" cfg "), std::string::npos);
  EXPECT_NE(all.out.find("BoardControl"), std::string::npos);
  const TrovasimResult cfg = Trovasim("detect --trace - --trace-filter cfg" + kMachine);
  ASSERT_EQ(cfg.code(), 0);
  std::istringstream lines(cfg.out);
  size_t traced = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 13 || !std::isdigit(static_cast<unsigned char>(line[0])) || line.find(" = 0x") == std::string::npos)
      continue;
    ++traced;
    EXPECT_NE(line.find(" cfg "), std::string::npos) << line;
  }
  EXPECT_GT(traced, 10u);
  // Dropping the EEPROM's bit-banging register leaves a short log.
  const TrovasimResult quiet = Trovasim("detect --trace - --trace-filter '!boardcontrol'" + kMachine);
  EXPECT_EQ(quiet.out.find("BoardControl"), std::string::npos);
  EXPECT_LT(quiet.out.size() * 4, all.out.size());
  const std::string file = support::TempPath("trova_cli_trace.log");
  const TrovasimResult told = Trovasim("boot --trace " + file + kMachine);
  EXPECT_NE(told.err.find("trace written to " + file + " ("), std::string::npos) << told.err;
  std::remove(file.c_str());
  EXPECT_FALSE(std::ifstream("-").good()) << "a file named - was written";
}

// A command that did not do what it was asked exits 1 with the reason:
// boot and reset on a machine whose boards the miniport leaves alone.
TEST(TrovasimCommandLine, NoSilentSuccessAtBoot) {
  const std::string sx300 = std::string(" --machine ") + TROVA_SOURCE_DIR + "/machines/sx300.json";
  for (const char* command : {"boot", "reset", "boot --json", "reset --json"}) {
    const TrovasimResult r = Trovasim(command + sx300);
    EXPECT_EQ(r.code(), 1) << command;
    EXPECT_NE(r.err.find("DriverEntry failed with 0xC00000C0 (STATUS_DEVICE_DOES_NOT_EXIST)"), std::string::npos)
        << command << ": " << r.err;
    EXPECT_NE(r.err.find("the miniport claims only boards"), std::string::npos) << command << ": " << r.err;
    EXPECT_EQ(r.out.find("reset: done"), std::string::npos) << command;
  }
  // The facts are still shown, with the status's name.
  EXPECT_NE(Trovasim("boot" + sx300).out.find("DriverEntry 0xC00000C0 STATUS_DEVICE_DOES_NOT_EXIST"),
            std::string::npos);
  EXPECT_EQ(Trovasim("boot" + kMachine).code(), 0);
  EXPECT_EQ(Trovasim("reset" + kMachine).code(), 0);
}

// Numbers that have names are printed with them.
TEST(TrovasimCommandLine, NamesBesideNumbers) {
  const std::string out = Trovasim("detect" + kMachine).out;
  for (const char* named : {"bus kind 4 (PCI)", "select state 2 (never switched)", "aperture kind 11 (control registers)",
                            "aperture kind 2 (linear frame buffer)"})
    EXPECT_NE(out.find(named), std::string::npos) << named << "\n" << out;
  // An escape's failure status, and a register the chip's words name that
  // only the hardware library had a name for.
  const std::string script = support::TempPath("trova_cli_freed_context.json");
  std::ofstream(script) << R"({"mode": "1024x768x32@75", "windows": [{"id": 1, "client": [100, 100, 420, 340]}],
    "steps": [{"step": "describe_formats", "index": 1}, {"step": "set_format", "window": 1, "index": 1},
              {"step": "create_context", "window": 1}, {"step": "free_context", "context": 0},
              {"step": "make_current", "context": 0}, {"step": "exit_process"}]})";
  const TrovasimResult freed = Trovasim("gl " + script + kMachine);
  EXPECT_EQ(freed.code(), 0) << freed.err;
  EXPECT_NE(freed.out.find("GLINT_CMD_SET_CONTEXT         status -11 (GLS_BAD_CONTEXT)\n"), std::string::npos)
      << freed.out;
  EXPECT_NE(freed.out.find("GLINT_CMD_DELETE_CONTEXT      status 1\n"), std::string::npos) << freed.out;
  std::remove(script.c_str());
  const TrovasimResult strip = Trovasim("gl " + kScripts + "/gl/flat_strip.json" + kMachine);
  EXPECT_NE(strip.out.find(" LBWindowOffset=0x640064 "), std::string::npos) << strip.out;
  EXPECT_EQ(strip.out.find(" 0x11F="), std::string::npos) << strip.out;
}

// A machine file's mistakes are refused with the field's path; a file
// that is not JSON gives the line, the column and the reason.
TEST(TrovasimCommandLine, MachineFileMistakesNameTheField) {
  using nlohmann::json;
  std::ifstream in(support::MachinePath("default.json"));
  const json good = json::parse(in);
  int glint = -1;
  for (size_t i = 0; i < good["devices"].size(); ++i)
    if (good["devices"][i].value("kind", "") == "glint") glint = static_cast<int>(i);
  ASSERT_GE(glint, 0);
  const std::string at = "devices[" + std::to_string(glint) + "]";
  struct Edit {
    const char* what;
    std::function<void(json&)> edit;
    std::string err;
  };
  const Edit edits[] = {
      {"unknown RAMDAC", [&](json& m) { m["devices"][glint]["ramdac"] = "RGB999"; },
       at + ".ramdac: unknown RAMDAC \"RGB999\""},
      {"unknown chip", [&](json& m) { m["devices"][glint]["chips"] = {"GLINT MX", "GLINT Gama"}; },
       at + ".chips[1]: unknown chip \"GLINT Gama\""},
      {"no devices", [](json& m) { m = json::object(); }, "devices: missing"},
      {"empty devices", [](json& m) { m = {{"devices", json::array()}}; }, "devices: empty"},
  };
  const std::string file = support::TempPath("trova_cli_machine.json");
  for (const Edit& e : edits) {
    json m = good;
    e.edit(m);
    std::ofstream(file) << m.dump();
    const TrovasimResult r = Trovasim("boot --machine " + file);
    EXPECT_EQ(r.code(), 1) << e.what;
    EXPECT_NE(r.err.find(e.err), std::string::npos) << e.what << ": " << r.err;
  }
  // The names a machine file may give are all taken.
  EXPECT_EQ(Trovasim("boot" + kMachine).code(), 0);
  std::ofstream(file) << "{\n  \"name\": \"x\",\n  \"devices\": [\n   {,}\n]}\n";
  for (const std::string& cmd : {"boot --machine " + file, "draw " + file, "gl " + file, "ddraw " + file,
                                "gl " + file + " --driver mtrovad", "draw " + file + " --driver mtrovad"}) {
    const TrovasimResult r = Trovasim(cmd);
    EXPECT_EQ(r.code(), 1) << cmd;
    EXPECT_NE(r.err.find(file + ": parse error at line 4, column 5: syntax error"), std::string::npos)
        << cmd << ": " << r.err;
    EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << cmd << ": " << r.err;
  }
  std::remove(file.c_str());
}

// modeset says on stderr why it failed, refuses the 16-bit name of a
// 5-5-5 mode as setmode does, and writes the GLINT picture.
TEST(TrovasimCommandLine, ModesetFailuresAndPictures) {
  const Case cases[] = {
      {"modeset 8000x6000x8@60", 1, "the library refuses the mode: "},
      {"modeset 1024x768x16@60", 1, "1024x768x16 is 5-5-5 on this board, a mode of 15 bits a pixel"},
      {"setmode 1024x768x16@60", 1, "is not a mode of this board; nearest: 1024x768x15@60"},
      {"modeset 1024x768x15@60", 0, ""},
  };
  for (const Case& c : cases) Expect(c);
  for (const char* mode : {"640x480x8@60", "800x600x15@60", "640x480x32@60"}) {
    const std::string png = support::TempPath(std::string("trova_cli_modeset_") + mode + ".png");
    const TrovasimResult r = Trovasim(std::string("modeset ") + mode + " --screenshot " + png + kMachine);
    EXPECT_EQ(r.code(), 0) << mode << ": " << r.err;
    EXPECT_TRUE(std::ifstream(png).good()) << mode;
    std::remove(png.c_str());
  }
}

// The multi-board driver's refusal of a mode names the combined modes
// nearest to it.
TEST(TrovasimCommandLine, MultiBoardModeRefusalNamesTheCombinedModes) {
  const TrovasimResult r = Trovasim(std::string("desktop 640x480x8@60 --driver mtrovad --machine ") +
                                    TROVA_SOURCE_DIR + "/machines/two_boards.json");
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("is not one of the desktop's"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("combined modes; nearest: 1280x480x8@60"), std::string::npos) << r.err;
}

// A gdi step on the multi-board desktop, whose surface has no bits to
// compare, says what to run instead.
TEST(TrovasimCommandLine, AGdiStepOnTheMultiBoardDesktopSaysWhatToRunInstead) {
  const std::string script = support::TempPath("trova_cli_gdi_multi.json");
  std::ofstream(script) << R"({"mode": "2048x768x32@60", "windows": [{"id": 1, "client": [100, 100, 420, 340]}],
    "steps": [{"step": "gdi", "call": "fill", "rect": [0, 0, 50, 50], "color": 1, "rop": "0xF0F0"}]})";
  const TrovasimResult r =
      Trovasim("gl " + script + " --driver mtrovad --machine " + support::MachinePath("two_boards.json"));
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("step 0 (gdi): the desktop surface has no bits to compare"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("play the script without --driver mtrovad, or make the drawing calls with draw --driver "
                       "mtrovad"),
            std::string::npos)
      << r.err;
  // Without the multi-board driver the same step compares.
  std::ofstream(script) << R"({"mode": "1024x768x32@60", "windows": [{"id": 1, "client": [100, 100, 420, 340]}],
    "steps": [{"step": "gdi", "call": "fill", "rect": [0, 0, 50, 50], "color": 1, "rop": "0xF0F0"}]})";
  EXPECT_EQ(Trovasim("gl " + script + kMachine).code(), 0);
  std::remove(script.c_str());
}

// A surface whose create made nothing is named as such at the step that
// uses it.
TEST(TrovasimCommandLine, AFailedCreateIsNamedWhereItIsUsed) {
  const TrovasimResult r = Trovasim("ddraw " + kScripts + "/ddraw/flip_chain.json --machine " + TROVA_SOURCE_DIR +
                                    "/machines/delta_500tx.json");
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("step 1 (lock): surface names no surface: \"screen.1\" (its create made nothing: "
                       "DDERR_OUTOFVIDEOMEMORY)"),
            std::string::npos)
      << r.err;
}

// A desktop comes up with the engine's background in every depth, on one
// board and across several.
TEST(TrovasimCommandLine, TheDesktopShowsTheBackground) {
  struct Desk {
    std::string args;
    unsigned width;
  };
  const Desk desks[] = {
      {"desktop 1024x768x8@60" + kMachine, 1024},
      {"desktop 800x600x15@60" + kMachine, 800},
      {"desktop 640x480x32@60" + kMachine, 640},
      {std::string("desktop 2048x768x8@60 --driver mtrovad --machine ") + TROVA_SOURCE_DIR + "/machines/two_boards.json",
       2048},
  };
  for (const Desk& d : desks) {
    const std::string png = support::TempPath("trova_cli_desktop.png");
    const TrovasimResult r = Trovasim(d.args + " --screenshot " + png);
    ASSERT_EQ(r.code(), 0) << d.args << ": " << r.err;
    std::vector<png_byte> rgb;
    unsigned width = 0;
    ASSERT_TRUE(ReadPng(png, &rgb, &width)) << d.args;
    EXPECT_EQ(width, d.width) << d.args;
    // Dark cyan, 0/128/128, within what a 5-bit channel keeps; at both ends of the screen.
    for (const size_t at : {size_t{0}, rgb.size() / 3 - 1}) {
      EXPECT_LE(rgb[3 * at], 8) << d.args;
      EXPECT_NEAR(rgb[3 * at + 1], 128, 5) << d.args;
      EXPECT_NEAR(rgb[3 * at + 2], 128, 5) << d.args;
    }
    std::remove(png.c_str());
  }
}

// A pixel value wider than the script's mode is refused with the call and
// the field, on one board and across several, and a DirectDraw write wider
// than the surface's pixels with the step; the widest that fits runs.
TEST(TrovasimCommandLine, APixelValueWiderThanTheModeIsRefused) {
  struct Script {
    std::string args;  // after "draw FILE"
    const char* mode;
    const char* call;  // one call's JSON
    int code;
    const char* err;
  };
  const std::string two = " --driver mtrovad --machine " + support::MachinePath("two_boards.json");
  const Script scripts[] = {
      {kMachine, "1024x768x8@60", R"({"call": "fill", "rect": [0, 0, 8, 8], "color": "0x100", "rop": "0xF0F0"})", 1,
       "call 1 (fill): \"color\" 0x100 is wider than the 8 colour bits of 1024x768x8@60"},
      {kMachine, "1024x768x8@60", R"({"call": "fill", "rect": [0, 0, 8, 8], "color": "0xFF", "rop": "0xF0F0"})", 0, ""},
      {kMachine, "1024x768x15@60",
       R"({"call": "pattern", "rect": [0, 0, 8, 8], "rop": "0xF0F0", "pattern": [1, 2, 3, 4, 5, 6, 7, 8], "fg": "0x7FFF", "bg": "0x8000"})",
       1, "call 1 (pattern): \"bg\" 0x8000 is wider than the 15 colour bits of 1024x768x15@60"},
      {kMachine, "1024x768x8@60",
       R"({"call": "text", "origin": [8, 8], "text": "x", "fg": 1, "bg": 256, "opaque": true})", 1,
       "call 1 (text): \"bg\" 0x100 is wider"},
      {kMachine, "1024x768x32@60", R"({"call": "paint", "rect": [0, 0, 8, 8], "color": "0xFFFFFF", "mix": "0x0D0D"})",
       0, ""},
      {kMachine, "1024x768x32@60", R"({"call": "line", "points": [[0, 0], [8, 8]], "color": "0xFF000000", "mix": "0x0D0D"})",
       1, "call 1 (line): \"color\" 0xFF000000 is wider than the 24 colour bits of 1024x768x32@60"},
      {two, "2048x768x8@60", R"({"call": "fill", "rect": [0, 0, 8, 8], "color": 511, "rop": "0xF0F0"})", 1,
       "call 1 (fill): \"color\" 0x1FF is wider than the 8 colour bits of 2048x768x8@60"},
  };
  const std::string file = support::TempPath("trova_cli_wide.json");
  for (const Script& sc : scripts) {
    std::ofstream(file) << R"({"mode": ")" << sc.mode
                        << R"(", "calls": [{"call": "fill", "rect": [0, 0, 4, 4], "color": 1, "rop": "0xF0F0"}, )"
                        << sc.call << "]}";
    const TrovasimResult r = Trovasim("draw " + file + sc.args);
    EXPECT_EQ(r.code(), sc.code) << sc.call << "\n" << r.err;
    if (*sc.err) {
      EXPECT_NE(r.err.find(sc.err), std::string::npos) << sc.call << "\n" << r.err;
    }
    // Refused before the machine boots: nothing is drawn.
    if (sc.code) {
      EXPECT_TRUE(r.out.empty()) << sc.call << "\n" << r.out;
    }
  }
  // A DirectDraw client's write through a lock: refused before the lock.
  struct Write {
    const char* mode;
    const char* write;
    int code;
    const char* err;
  };
  const Write writes[] = {
      {"640x480x8@60", R"(["0xFF", "0x100"])", 1, "step 1 (lock): write holds 0x100, wider than the surface's 8-bit pixels"},
      {"800x600x15@60", R"("0x10000")", 1, "step 1 (lock): write holds 0x10000, wider than the surface's 16-bit pixels"},
      {"800x600x15@60", R"("0xFFFF")", 0, ""},
      {"640x480x32@60", R"("0xFFFFFFFF")", 0, ""},
  };
  for (const Write& w : writes) {
    std::ofstream(file) << R"({"mode": ")" << w.mode << R"(", "steps": [{"step": "create", "id": "screen", "caps": "0x200"},
      {"step": "lock", "surface": "screen", "rect": [0, 0, 8, 8], "write": )" << w.write
                        << R"(}, {"step": "unlock", "surface": "screen"}]})";
    const TrovasimResult r = Trovasim("ddraw " + file + kMachine);
    EXPECT_EQ(r.code(), w.code) << w.mode << " " << w.write << "\n" << r.err;
    if (*w.err) {
      EXPECT_NE(r.err.find(w.err), std::string::npos) << w.write << "\n" << r.err;
    }
  }
  std::remove(file.c_str());
}

// A text program's word that is not one is named with the file, its line
// and column; a sign is no part of a word.
TEST(TrovasimCommandLine, ATextProgramsMistakeGivesLineAndColumn) {
  struct Program {
    const char* text;
    const char* err;  // after "FILE: "
  };
  const Program programs[] = {
      {"0x0301000B\n  0x00000000 -1\n", "line 2, column 14: not a word: -1"},
      {"# a comment\n+5\n", "line 2, column 1: not a word: +5"},
      {"0x0301000B 0x1G\n", "line 1, column 12: not a word: 0x1G"},
      {"0x0301000B, 100000000\n", "line 1, column 13: not a word: 100000000"},
  };
  const std::string file = support::TempPath("trova_cli_program.txt");
  for (const Program& p : programs) {
    std::ofstream(file) << p.text;
    for (const std::string cmd : {"disasm ", "exec "}) {
      const TrovasimResult r = Trovasim(cmd + file + kMachine);
      EXPECT_EQ(r.code(), 1) << cmd << p.text;
      EXPECT_NE(r.err.find(file + ": " + p.err), std::string::npos) << cmd << p.text << "\n" << r.err;
    }
  }
  std::remove(file.c_str());
}

// The desktop's screenshot shows the hardware cursor where the RAMDAC
// shows it: the engine's arrow, its hot spot at the screen's centre, a
// black edge around a white inside, the background beside it.
TEST(TrovasimCommandLine, TheDesktopShowsTheHardwareCursor) {
  struct Desk {
    const char* mode;
    unsigned width, height;
  };
  const Desk desks[] = {{"1024x768x8@60", 1024, 768}, {"800x600x15@60", 800, 600}, {"640x480x32@60", 640, 480}};
  struct Spot {
    unsigned dx, dy;  // from the hot spot
    int r, g, b;
  };
  const Spot spots[] = {{2, 20, 255, 255, 255}, {0, 4, 255, 255, 255}, {10, 20, 0, 0, 0},
                        {20, 20, 0, 128, 128},  {40, 40, 0, 128, 128}};
  for (const Desk& d : desks) {
    const std::string png = support::TempPath("trova_cli_cursor.png");
    const TrovasimResult r = Trovasim(std::string("desktop ") + d.mode + " --screenshot " + png + kMachine);
    ASSERT_EQ(r.code(), 0) << d.mode << ": " << r.err;
    ASSERT_NE(r.out.find("RAMDAC cursor shown at " + std::to_string(d.width / 2) + "," + std::to_string(d.height / 2)),
              std::string::npos)
        << r.out;
    std::vector<png_byte> rgb;
    unsigned width = 0;
    ASSERT_TRUE(ReadPng(png, &rgb, &width)) << d.mode;
    ASSERT_EQ(width, d.width);
    for (const Spot& s : spots) {
      const size_t at = 3 * ((size_t(d.height / 2 + s.dy)) * width + d.width / 2 + s.dx);
      EXPECT_NEAR(rgb[at], s.r, 8) << d.mode << " +" << s.dx << ",+" << s.dy;
      EXPECT_NEAR(rgb[at + 1], s.g, 8) << d.mode << " +" << s.dx << ",+" << s.dy;
      EXPECT_NEAR(rgb[at + 2], s.b, 8) << d.mode << " +" << s.dx << ",+" << s.dy;
    }
    std::remove(png.c_str());
  }
}

// A program cut short, without an end word or empty is refused by disasm
// and exec alike (exec runs nothing of it).
TEST(TrovasimCommandLine, ProgramsThatAreNotFramed) {
  struct Program {
    const char* name;
    std::vector<uint32_t> words;
    const char* err;
  };
  const Program programs[] = {
      {"cut", {0x0301000B, 0x01050000, 0x1234}, "the instruction at word 1 is 5 words long, but the program ends 2"},
      {"no_end", {0x0301000B}, "the program ends without an end word"},
      {"empty", {}, "the program is empty"},
  };
  for (const Program& p : programs) {
    const std::string file = support::TempPath(std::string("trova_cli_") + p.name + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.words.data()), static_cast<std::streamsize>(4 * p.words.size()));
    for (const std::string cmd : {"disasm ", "exec "}) {
      const TrovasimResult r = Trovasim(cmd + file + kMachine);
      EXPECT_EQ(r.code(), 1) << cmd << p.name;
      EXPECT_NE(r.err.find(p.err), std::string::npos) << cmd << p.name << ": " << r.err;
    }
    std::remove(file.c_str());
  }
}

}  // namespace

namespace {

// A clone of one small program beside the trova script: what the script
// does with a build, its failure and the caller's folder, in seconds.
class TrovaClone : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = support::TempPath("trova_clone");
    ASSERT_EQ(Shell("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/clone' '" + root_ + "/elsewhere' '" + root_ +
                    "/bin' && cp '" + TROVA_SOURCE_DIR + "/trova' '" + root_ + "/clone/'")
                  .code(),
              0);
    std::ofstream(root_ + "/clone/CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.16)\nproject(clone C)\nadd_executable(trovasim main.c)\n"
           "set_target_properties(trovasim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\n"
           "enable_testing()\nadd_test(NAME runs COMMAND trovasim)\n";
    // The build's tools, logged: which parallelism each was given.
    for (const char* tool : {"ninja", "ctest"}) {
      const std::string real = Shell(std::string("command -v ") + tool).out;
      ASSERT_FALSE(real.empty()) << tool;
      const std::string wrapper = root_ + "/bin/" + tool;
      std::ofstream(wrapper) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << root_ << "/tools.log'\nexec "
                             << real.substr(0, real.find('\n')) << " \"$@\"\n";
      ASSERT_EQ(Shell("chmod +x '" + wrapper + "'").code(), 0);
    }
  }
  void TearDown() override { Shell("rm -rf '" + root_ + "'"); }
  void Program(const std::string& text) { std::ofstream(root_ + "/clone/main.c") << text; }
  // The clone's trova with args, run from the folder "elsewhere".
  TrovasimResult Trova(const std::string& args, const std::string& env = "") {
    return Shell("cd '" + root_ + "/elsewhere' && PATH='" + root_ + "/bin':\"$PATH\" " + env + " '" + root_ +
                 "/clone/trova' " + args + " </dev/null");
  }
  std::string ToolsLog() {
    std::ifstream in(root_ + "/tools.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_;
};

// The simulator runs where the caller stands: its relative paths are the
// caller's, not the clone's.
TEST_F(TrovaClone, RunKeepsTheCallersFolder) {
  Program("#include <stdio.h>\n#include <unistd.h>\nint main(int argc, char** argv) {\n"
          "  char b[4096];\n  if (!getcwd(b, sizeof b)) return 3;\n  printf(\"%s\\n\", b);\n"
          "  for (int i = 1; i < argc; i++) { FILE* f = fopen(argv[i], \"w\"); if (!f) return 4; fclose(f); }\n"
          "  return 0;\n}\n");
  const TrovasimResult r = Trova("run out.png");
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, root_ + "/elsewhere\n");
  EXPECT_TRUE(std::ifstream(root_ + "/elsewhere/out.png").good());
  EXPECT_FALSE(std::ifstream(root_ + "/clone/out.png").good());
}

// A failed build shows the failing command and the compiler's own words
// on stderr, and fails the run.
TEST_F(TrovaClone, ABuildFailureShowsTheCompilersMessages) {
  Program("int main(void) { return undeclared_name_in_the_clone; }\n");
  const TrovasimResult r = Trova("run");
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("FAILED: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("main.c"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("undeclared_name_in_the_clone"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("trova: the build in " + root_ + "/clone/build failed"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// -j N and TROVA_JOBS reach every build and test run; the quick run and
// -R run the plain build's tests alone, and each phase says how long it took.
TEST_F(TrovaClone, TestTakesTheParallelism) {
  Program("int main(void) { return 0; }\n");
  struct Run {
    const char* args;
    const char* env;
    const char* jobs;
  };
  const Run runs[] = {
      {"test --quick -j 3", "", "-j3"},
      {"test --quick", "TROVA_JOBS=2", "-j2"},
      {"test -R runs --jobs=5", "TROVA_JOBS=2", "-j5"},
  };
  for (const Run& run : runs) {
    std::remove((root_ + "/tools.log").c_str());
    const TrovasimResult r = Trova(run.args, run.env);
    EXPECT_EQ(r.code(), 0) << run.args << "\n" << r.err;
    const std::string log = ToolsLog();
    EXPECT_NE(log.find(std::string("ninja -C ") + root_ + "/clone/build " + run.jobs), std::string::npos)
        << run.args << "\n" << log;
    EXPECT_NE(log.find(std::string("ctest --test-dir build ") + run.jobs), std::string::npos) << run.args << "\n" << log;
    // Only the plain build: no sanitizer or fuzz build was made.
    EXPECT_EQ(log.find("build-asan"), std::string::npos) << run.args << "\n" << log;
    EXPECT_NE(r.out.find("100% tests passed"), std::string::npos) << run.args << "\n" << r.out;
    // Each phase's wall time and the whole run's, on stderr.
    for (const char* phase : {"plain build", "plain tests", "the whole run"})
      EXPECT_NE(r.err.find(std::string("trova: ") + phase + ": "), std::string::npos) << run.args << "\n" << r.err;
  }
}

// The trova script answers help and refuses what it does not know before
// it builds anything.
TEST(TrovaScript, HelpAndRefusals) {
  struct Run {
    const char* args;
    int code;
    const char* holds;  // in stdout (code 0) or stderr
  };
  const Run runs[] = {
      {"--help", 0, "./trova test [-j N]"},
      {"help", 0, "--quick"},
      {"test --help", 0, "-R REGEX"},
      {"test --bogus", 2, "test does not take \"--bogus\""},
      {"test -j x", 2, "-j takes a number of jobs above 0, not \"x\""},
      {"test -j 0", 2, "-j takes a number of jobs above 0"},
      {"test -R", 2, "-R needs a regular expression"},
      {"tset", 2, "unknown command \"tset\""},
      {"setup extra", 2, "setup takes no arguments"},
  };
  for (const Run& r : runs) {
    const TrovasimResult t = Shell(std::string(TROVA_SOURCE_DIR) + "/trova " + r.args);
    EXPECT_EQ(t.code(), r.code) << r.args;
    EXPECT_NE((r.code == 0 ? t.out : t.err).find(r.holds), std::string::npos) << r.args << "\n" << t.out << t.err;
  }
}

}  // namespace
