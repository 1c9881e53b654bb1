// The simulator's mode-set report: parsing of WxHxBPP@HZ and the JSON of a
// mode set on a simulated board, at library level over platform/libos.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gfxemit.h"
#include "gfxint.h"
#include "hw/machine.h"
#include "libos.h"
#include "library/modeset.h"
#include "library_board.h"
#include "machines.h"

namespace {

using nlohmann::json;

// The one ModeRequest is reused from case to case, so values left by an earlier parse would show
// up in a later check.
TEST(ModesetParse, Forms) {
  modeset::ModeRequest m;
  std::string err;
  ASSERT_TRUE(modeset::ParseMode("1024x768x16@75", &m, &err)) << err;
  EXPECT_EQ(m.width, 1024u);
  EXPECT_EQ(m.height, 768u);
  EXPECT_EQ(m.bpp, 16u);
  EXPECT_EQ(m.refresh, 75u);
  ASSERT_TRUE(modeset::ParseMode("640x480x8", &m, &err));
  // The first parse left 75 here, so 0 shows that a mode without "@HZ" overwrites the refresh
  // instead of keeping the old value.
  EXPECT_EQ(m.refresh, 0u);
  // A number must use up its whole field: "7x" fails on the trailing letter, and 99999999999 fails
  // because it does not fit in 32 bits.
  for (const char* bad : {"1024x768", "1024x768x", "axbxc", "1024x768x16@", "1024x768x16@7x", "", "x480x8",
                          "99999999999x1x1"})
    EXPECT_FALSE(modeset::ParseMode(bad, &m, &err)) << bad;
}

// Board 0 of a machine file opened at library level, as trovasim does.
class ModesetReport : public LibraryBoardTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(_i_initcode_wait_limit, 0u);  // the report puts the limit back
    LibraryBoardTest::TearDown();
  }
};

TEST_F(ModesetReport, SpecProgramAndBoardState) {
  Open("permedia2.json");
  const json r = modeset::ModesetReport(h_, {800, 600, 16, 75});
  // Must be fatal: r is const, and nlohmann's const operator[] is undefined for an absent key,
  // such as the program of a refused mode.
  ASSERT_TRUE(r["status"]["ok"].get<bool>()) << r["status"].dump();
  const json& s = r["spec"];
  EXPECT_EQ(s["xres"], 800);
  EXPECT_EQ(s["colormode"], 7);
  // Bytes per line: 800 pixels of 16 bpp are 800 * 2 = 1600.
  EXPECT_EQ(s["pitch"], 1600);
  EXPECT_EQ(s["pages"], 1);
  EXPECT_EQ(s["hsync"], "+");
  EXPECT_EQ(s["timing"]["htotal"], 1056);
  const json& prog = r["program"];
  // Also guards the [0] and back() below, which need a non-empty array.
  ASSERT_GT(prog["listing"].size(), 10u);
  EXPECT_EQ(prog["listing"][0].get<std::string>().rfind("0000  header", 0), 0u);
  EXPECT_NE(prog["listing"].back().get<std::string>().find("end"), std::string::npos);
  const json& st = r["state"];
  EXPECT_EQ(st["ramdac"]["format"], "RGB565");
  EXPECT_EQ(st["ramdac"]["bpp"], 16);
  EXPECT_EQ(st["clocks"]["pixel_hz"], s["pixel_clock_hz"]);
  EXPECT_EQ(st["clocks"]["memory_hz"], r["library"]["mclk_hz"][0]);
  EXPECT_EQ(st["timing"]["layout"], "PERMEDIA");
  EXPECT_EQ(st["timing"]["vtotal"], s["timing"]["vtotal"]);
  // The same pitch in 64-bit words: 800 * 16 / 64 = 200, and 200 * 8 bytes = 1600.
  EXPECT_EQ(st["timing"]["pitch_words"], 800 * 16 / 64);
  EXPECT_EQ(r["library"]["ghw"]["pitch"], 1600);
}

TEST_F(ModesetReport, RefusedModeHasNoProgram) {
  Open("dual_500tx.json");
  const json r = modeset::ModesetReport(h_, {640, 480, 8, 60});
  EXPECT_FALSE(r["status"]["ok"].get<bool>());
  EXPECT_EQ(r["status"]["create"], "0x06040700");
  EXPECT_FALSE(r.contains("program"));
  EXPECT_FALSE(r.contains("state"));
  // A null handle must still yield a report with a status, not a crash.
  const json none = modeset::ModesetReport(nullptr, {640, 480, 8, 60});
  EXPECT_FALSE(none["status"]["ok"].get<bool>());
  // The text form prints without the parts that are missing.
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  modeset::PrintModesetReport(r, out);
  // The temporary file starts empty at position 0, so a position above 0 means that text was
  // written.
  EXPECT_GT(std::ftell(out), 0);
  std::fclose(out);
}

}  // namespace
