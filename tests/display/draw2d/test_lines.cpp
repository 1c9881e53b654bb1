// The line rasteriser's strip batches (at most 100 strips a call of the
// strip function, the strip function each line's slope selects) and the
// strokes answered before the chip is touched.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hw/machine.h"
#include "hw/s3engine.h"
#include "lines.h"

namespace {

struct Recorded {
  std::vector<LONG> counts;
  std::vector<ULONG> flags;
  LONG pixels = 0;
};
Recorded gRec;

VOID RecordStrips(SURFOBJ*, StripBatch* pstrip, LineStyleState*) {
  gRec.counts.push_back(pstrip->cStrips);
  gRec.flags.push_back(pstrip->flFlips);
  for (LONG i = 0; i < pstrip->cStrips; ++i) gRec.pixels += pstrip->alStrips[i];
}

PFN_STRIP gaRecord[8] = {RecordStrips, RecordStrips, RecordStrips, RecordStrips,
                         RecordStrips, RecordStrips, RecordStrips, RecordStrips};

// A surface of no board: the line unit's shortcuts decline, every segment
// goes through the strips.
void Rasterise(POINTFIX a, POINTFIX b, ULONG fl = 0, LineStyleState* pls = nullptr) {
  gRec = Recorded{};
  SURFOBJ so{};
  bLines_GL(&so, &a, &b, nullptr, 1, pls, nullptr, gaRecord, fl);
}

TEST(LineStrips, ABatchHoldsAtMostAHundredStrips) {
  // 600 pixels over 250 rows: 250 horizontal strips.
  Rasterise(POINTFIX{0, 0}, POINTFIX{600 * 16, 249 * 16});
  EXPECT_EQ(gRec.counts, (std::vector<LONG>{100, 100, 50}));
  EXPECT_EQ(gRec.pixels, 600);  // the end pixel is not drawn
}

TEST(LineStrips, TheSlopePicksTheStripFunction) {
  struct Case {
    LONG dx, dy;
    bool styled;
    ULONG strip;  // index into the strip table
  } cases[] = {
      {100, 10, false, 0},  {10, 100, false, 1}, {100, 70, false, 2}, {70, 100, false, 3},
      {-100, -70, false, 2}, {70, -100, false, 3}, {100, 100, false, 2}, {100, 70, true, 0}, {70, 100, true, 1},
  };
  for (const Case& c : cases) {
    LineStyleState ls{};
    ls.cStyle = 1;
    ls.aspLtoR[0] = ls.aspRtoL[0] = 3;
    ls.spTotal = 3;
    ls.spTotal2 = 6;
    ls.xyDensity = 3;
    Rasterise(POINTFIX{3200, 3200}, POINTFIX{3200 + c.dx * 16, 3200 + c.dy * 16}, c.styled ? FL_LINE_STYLED : 0,
              c.styled ? &ls : nullptr);
    ASSERT_FALSE(gRec.flags.empty()) << c.dx << "," << c.dy;
    EXPECT_EQ(gRec.flags[0] & FL_LINE_STRIP_MASK, c.strip) << c.dx << "," << c.dy << (c.styled ? " styled" : "");
    EXPECT_EQ(gRec.pixels, std::max(std::abs(c.dx), std::abs(c.dy))) << c.dx << "," << c.dy;
  }
}

// A stroke that leaves every pixel as it is answers TRUE before the chip
// owner is handed over: a PDEV without registers shows nothing touched.
TEST(LineStrokes, StrokesThatChangeNothingReturnBeforeTheChip) {
  auto pdev = std::make_unique<PDEV>();
  pdev->flColorMaskUnion = 0xFF;
  pdev->ulChipOwner = OWNER_CPU_ACCESS;  // an entry that got this far would synchronize
  DFBSURF dfb{};
  SURFOBJ so{};
  so.dhpdev = pdev.get();
  so.dhsurf = &dfb;
  PATHOBJ po{};
  struct Case {
    ULONG color;
    MIX mix;
  } cases[] = {{0x00, 0x0707}, {0xFF, 0x0909}, {0x00, 0x0F0F}, {0xFF, 0x0A0A}, {0x37, 0x0B0B}};
  for (const Case& c : cases) {
    BRUSHOBJ bo{c.color, nullptr};
    EXPECT_TRUE(DrvStrokePath(&so, &po, nullptr, nullptr, &bo, nullptr, nullptr, c.mix)) << c.mix;
    EXPECT_EQ(pdev->ulChipOwner, static_cast<ULONG>(OWNER_CPU_ACCESS)) << c.mix;
  }
  EXPECT_TRUE(DrvLineTo(&so, nullptr, nullptr, 5, 5, 5, 5, nullptr, 0x0D0D));
  EXPECT_EQ(pdev->ulChipOwner, static_cast<ULONG>(OWNER_CPU_ACCESS));
}

}  // namespace

namespace {

// The S3 line drawers (installed by no board) give the S3 engine one line
// command per whole-pixel line.
TEST(S3Lines, AWholePixelLineIsOneLineCommandOfTheEngine) {
  hw::MachineDesc d;
  auto& b = d.AddDevice(hw::BoardKind::kS3, "s3", 0, 3);
  b.AddFunction(0, 0x5333, 0x8811, 0x030000).command = 3;
  ASSERT_TRUE(hw::BuildMachine(d));
  hw::S3Engine* engine = hw::S3EngineModel(hw::M().boards.at(0).get());
  ASSERT_NE(engine, nullptr);
  auto pdev = std::make_unique<PDEV>();  // ports addressed by number
  SURFOBJ so{};
  so.dhpdev = pdev.get();
  EXPECT_TRUE(T_IntegerLine_S3(&so, 5, 7, 105, 27));
  ASSERT_EQ(engine->commands.size(), 1u);
  const auto& c = engine->commands[0];
  EXPECT_EQ(c.command, 0x2000 | 0x0010 | 0x0004 | 0x0001 | 0x0020 | 0x0080);  // line, x and y growing
  EXPECT_EQ(c.cur_x, 5);
  EXPECT_EQ(c.cur_y, 7);
  EXPECT_EQ(c.major, 100);
  EXPECT_EQ(engine->Reg(0x8AE8), 40);                       // axial step 2 x minor
  EXPECT_EQ(engine->Reg(0x8EE8), static_cast<hw::u16>(-160));  // diagonal step 2 x (minor - major)
  hw::Advance(engine->busy_ns);
  POINTFIX a{5 * 16 + 3, 7 * 16}, e{105 * 16, 27 * 16};
  EXPECT_FALSE(T_HardwareLine_S3(&so, &a, &e));  // fractional ends are not the engine's
  EXPECT_TRUE(T_IntegerLine_S3(&so, 9, 9, 9, 9));  // no extent: nothing
  EXPECT_FALSE(T_IntegerLine_S3(&so, -1, 0, 10, 0));
  EXPECT_EQ(engine->commands.size(), 1u);
  hw::ResetMachine();
}

}  // namespace
