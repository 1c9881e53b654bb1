// What the simulator shows of S3 boards: the detect facts of the
// combination board (both halves) and of the SDAC board (named as a DAC,
// not as the chip of the same code), and the mode-set report of the
// combination board, of the flat panel and with a screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gfxint.h"
#include "hw/machine.h"
#include "hw/s3board.h"
#include "libos.h"
#include "library/modeset.h"
#include "library/s3_board.h"
#include "library_board.h"
#include "machines.h"

namespace {

using nlohmann::json;

using S3Report = LibraryBoardTest;

TEST_F(S3Report, DetectShowsBothHalvesOfTheCombinationBoard) {
  Open("s3_glint_combi.json");
  const json f = s3report::BoardFacts(h_);
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["board_code"], 0x980);
  EXPECT_EQ(f["chip_code"], 0xD0);
  EXPECT_EQ(f["dac_code"], 3026);
  EXPECT_EQ(f["dac_name"], "TI3026");
  const json& g = f["glint"];
  EXPECT_EQ(g["chip_code"], 2);
  EXPECT_EQ(g["revision"], 1);
  EXPECT_EQ(g["mclk_hz"], 50000000);
  EXPECT_EQ(g["memory_kb"], 4096);
  EXPECT_EQ(g["control_base"], "0xE8000000");
  EXPECT_EQ(std::string(GfxLookupId(h_, h_->hdw[1]->chip_code)), "GLINT 500TX");
}

TEST_F(S3Report, DacCode3IsTheSdacNotTheDelta) {
  Open("s3_sdac.json");
  const json f = s3report::BoardFacts(h_);
  EXPECT_EQ(f["dac_code"], 3);
  EXPECT_EQ(f["dac_name"], "SDAC");
  EXPECT_EQ(f["clock_name"], "SDAC");
  // As a chip code, 3 is still the Delta.
  EXPECT_EQ(std::string(GfxLookupId(h_, 3)), "GLINT Delta");
}

TEST_F(S3Report, ModesetOfTheCombinationBoardShowsTheGlintHalf) {
  Open("s3_glint_combi.json");
  const json r = modeset::ModesetReport(h_, {1024, 768, 8, 60});
  ASSERT_TRUE(r["status"]["ok"].get<bool>()) << r["status"].dump();
  EXPECT_EQ(r["ramdac_model"], "TVP3026");
  const json& g = r["state"]["glint"];
  EXPECT_EQ(g["memory_hz"], r["library"]["mclk_hz"][1]);
  // Mode select of a combination board: bits 10-11 01, bit 3 set.
  EXPECT_EQ(std::stoul(g["fb_modesel"].get<std::string>(), nullptr, 16) & 0xC08, 0x408u);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  modeset::PrintModesetReport(r, out);
  std::rewind(out);
  std::string text(4096 * 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_NE(text.find("GLINT half: memory clock"), std::string::npos);
}

TEST_F(S3Report, PanelSizedModeGoesToThePanel) {
  Open("s3_duo_m5_panel.json");
  const json on = modeset::ModesetReport(h_, {1024, 768, 8, 60});
  ASSERT_TRUE(on["status"]["ok"].get<bool>()) << on["status"].dump();
  EXPECT_EQ(on["panel"]["type"], 5);
  EXPECT_TRUE(on["panel"]["on"].get<bool>());
  EXPECT_NEAR(on["panel"]["clock_hz"].get<double>(), 60000000.0, 420000.0);
  const json off = modeset::ModesetReport(h_, {800, 600, 8, 60});
  ASSERT_TRUE(off["status"]["ok"].get<bool>());
  EXPECT_FALSE(off["panel"]["on"].get<bool>());
}

// The report's clocks are the ones the chip's PLL model decodes, and they
// are the ones the library programmed: on the ViRGE/VX at 25 MHz the post
// divider is 16, a code of 4 in SR12 bits 7:5.
TEST_F(S3Report, ClocksAreThoseTheModelDecodes) {
  Open("s3_virge_vx.json");
  const json r = modeset::ModesetReport(h_, {640, 480, 8, 60});
  ASSERT_TRUE(r["status"]["ok"].get<bool>()) << r["status"].dump();
  const hw::S3Chip* chip = hw::S3ChipModel(hw::M().FindBoard(hw::BoardKind::kS3, 0));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->core.seq[0x12] >> 5, 4);
  EXPECT_EQ(r["clocks"]["pixel_hz"], chip->PixelClockHz());
  EXPECT_EQ(r["clocks"]["memory_hz"], chip->MemoryClockHz());
  EXPECT_EQ(r["clocks"]["pixel_hz"], r["spec"]["pixel_clock_hz"]);
  EXPECT_NEAR(r["clocks"]["pixel_hz"].get<double>(), 25175000.0, 200000.0);
}

// Each RAMDAC's pixel format as its own registers, or the chip's CR67 as
// that chip reads it, give it.
struct PixelModeCase {
  const char* file;
  u32 bpp;
  const char* label;
};

class S3PixelMode : public LibraryBoardTest, public ::testing::WithParamInterface<PixelModeCase> {};

TEST_P(S3PixelMode, LabelOfTheProgrammedDepth) {
  const PixelModeCase& p = GetParam();
  Open(p.file);
  const json r = modeset::ModesetReport(h_, {640, 480, p.bpp, 60});
  ASSERT_TRUE(r["status"]["ok"].get<bool>()) << r["status"].dump();
  EXPECT_EQ(r["pixel_mode"], p.label);
}

INSTANTIATE_TEST_SUITE_P(Ramdacs, S3PixelMode,
                         ::testing::Values(PixelModeCase{"s3_trio64.json", 32, "32 bpp"},
                                           PixelModeCase{"s3_trio64.json", 16, "16 bpp 5:6:5"},
                                           PixelModeCase{"s3_virge.json", 24, "24 bpp"},
                                           PixelModeCase{"s3_virge_vx.json", 8, "8 bpp palette"},
                                           PixelModeCase{"s3_virge_vx.json", 16, "16 bpp 5:6:5"},
                                           PixelModeCase{"s3_virge_vx.json", 24, "24 bpp"},
                                           PixelModeCase{"s3_duo_m5_panel.json", 24, "24 bpp"},
                                           PixelModeCase{"s3_duo_m5_panel.json", 32, "32 bpp"},
                                           PixelModeCase{"s3_sdac.json", 24, "24 bpp"},
                                           PixelModeCase{"s3_sdac.json", 32, "32 bpp"},
                                           PixelModeCase{"s3_928_bt485.json", 16, "16 bpp 5:6:5"},
                                           PixelModeCase{"s3_928_bt485.json", 32, "32 bpp"}));

TEST_F(S3Report, ScreenshotOfAnS3Mode) {
  Open("s3_trio64.json");
  const std::string path = support::TempPath("s3_trio64_shot.png");
  std::remove(path.c_str());
  const json r = modeset::ModesetReport(h_, {640, 480, 16, 60}, path);
  ASSERT_TRUE(r["status"]["ok"].get<bool>()) << r["status"].dump();
  EXPECT_EQ(r["screenshot"], path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  unsigned char head[24] = {};
  ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(std::memcmp(head, "\x89PNG", 4), 0);
  // Width and height of the IHDR chunk.
  EXPECT_EQ(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19], 640);
  EXPECT_EQ(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23], 480);
}

TEST_F(S3Report, ScreenshotThatCannotBeWrittenFailsTheReport) {
  Open("s3_trio64.json");
  const json r = modeset::ModesetReport(h_, {640, 480, 8, 60}, "/nonexistent-dir/shot.png");
  EXPECT_FALSE(r["status"]["ok"].get<bool>());
  EXPECT_TRUE(r["status"].contains("screenshot_error"));
  EXPECT_FALSE(r.contains("screenshot"));
}

}  // namespace
