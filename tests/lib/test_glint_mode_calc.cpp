// GLINT mode-setting arithmetic without a machine: the PLL searches, the
// partial products of frame widths, the frame layout, the timing-generator
// values with their write-back, the PERMEDIA 2 FIFO threshold and clock
// steering, and the sync-polarity words.
#include <cstdlib>

#include "crt.h"
#include "glint_mode_fixture.h"
#include "hw/icd2061.h"

namespace {

using glintgen::GenTest;
using glintgen::Program;

// The constant is a u32, so products such as 230 * MHz stay in 32 bits; a factor above 4,294 would
// wrap.
constexpr u32 MHz = 1000000;

// Shifts the field down to bit 0 and masks off what lies above it. The width must stay below 32,
// since 1u shifted by 32 is undefined.
u32 Field(u32 word, u32 shift, u32 bits) { return (word >> shift) & ((1u << bits) - 1); }

// ---- ICD2061A -------------------------------------------------------------------

struct IcdCase {
  // The selector passed to the search and the wanted frequency in Hz. The selector also comes back
  // in bits 21-23 of the word, where the test checks it.
  u32 which, target;
  u32 k, index;  // post-divider exponent and VCO range index the search must pick
};

class IcdSearch : public ::testing::TestWithParam<IcdCase> {};

// Runs one search without a board and takes the word apart: bits 0-6 and 10-16 are the two
// counters, 7-9 the post-divider exponent, 17-20 the range index and 21-23 the selector.
TEST_P(IcdSearch, WordFieldsAndFrequencyAgreeWithTheChip) {
  const IcdCase& c = GetParam();
  // The frequency is passed by pointer in both directions: the target goes in and the reached
  // frequency comes back, so the target must be read from the case afterwards.
  u32 hz = c.target, word = 0;
  _i_ks3_pll_icd_calc(nullptr, c.which, &hz, &word);
  EXPECT_EQ(Field(word, 7, 3), c.k);
  EXPECT_EQ(Field(word, 17, 4), c.index);
  EXPECT_EQ(Field(word, 21, 3), c.which);
  // The five fields take 7 + 3 + 7 + 4 + 3 = 24 bits, so a bit above them means that a field has
  // overflowed.
  EXPECT_LT(word, 1u << 24);
  // The frequency reported is the one the chip makes of the word.
  EXPECT_EQ(hz, hw::Icd2061a::FrequencyOf(word));
  // The search may miss the target by less than 0.5 percent, for 25,175,000 Hz by less than
  // 125,875 Hz. The difference is taken in signed 64 bits because a result below the target would
  // wrap in u32.
  EXPECT_LT(std::abs((long long)hz - (long long)c.target), (long long)c.target / 200) << hz;
}

INSTANTIATE_TEST_SUITE_P(All, IcdSearch,
                         ::testing::Values(IcdCase{3, 25175000, 1, 0},     // doubled once to 50,350 kHz
                                           IcdCase{2, 30000000, 1, 3},     // 60,000 kHz: below 60,700
                                           IcdCase{2, 14318180, 2, 2},     // 57,272 kHz: below 58,500
                                           IcdCase{3, 100000000, 0, 12},   // 100,000 kHz: not below the bound
                                           IcdCase{3, 120000000, 0, 13},   // at or above 120 MHz: no bound
                                           IcdCase{3, 135000000, 0, 13},
                                           IcdCase{2, 1000000, 6, 4}));    // doubled at most six times: 64,000 kHz

TEST_F(GenTest, IcdPixelSearchKeepsClearOfTheMemoryClock) {
  // The memory-clock search is free to land on a VCO that the memory clock
  // divides; the reference search for the same target must not.
  u32 mhz = 40000000, mword = 0;
  // With no handle there is no memory clock to avoid, so this gives the unconstrained answer for
  // 40 MHz, which the rest of the test turns into the forbidden one.
  _i_ks3_pll_icd_calc(nullptr, 3, &mhz, &mword);
  // The word stores the counters with offsets, Q less 2 and P less 3, which have to be added back
  // before computing with them.
  const u32 q = Field(mword, 0, 7) + 2, p = Field(mword, 10, 7) + 3;
  // This is the VCO frequency before the post-divider, cut to whole kHz. The pixel search's VCO is
  // cut the same way below, so the two can be compared by remainder.
  const u32 vco_khz = (u32)((uint64_t)p * ICD2061A_VCO_UNIT_HZ / q / 1000);
  // Makes the memory clock equal to the VCO just found. A pixel search that ignored the memory
  // clock could then settle on that same VCO, and the remainder checks would fail.
  h->rec[0]->mclk = vco_khz * 1000;

  u32 hz = 40000000, word = 0;
  _i_ks3_pll_icd_calc(h, 2, &hz, &word);
  const u32 q2 = Field(word, 0, 7) + 2, p2 = Field(word, 10, 7) + 3;
  const u32 vco2 = (u32)((uint64_t)p2 * ICD2061A_VCO_UNIT_HZ / q2 / 1000);
  // Neither VCO may be a whole multiple of the other. Both directions are needed because either
  // one can be the larger, and equal VCOs fail both checks.
  EXPECT_NE(vco2 % vco_khz, 0u);
  EXPECT_NE(vco_khz % vco2, 0u);
  // The mask drops the selector in bits 21-23. The searches use selectors 2 and 3, so the full
  // words would differ even with identical counters.
  EXPECT_NE(word & 0x1FFFFF, mword & 0x1FFFFF);
  // The memory clock itself is searched without the test.
  u32 again = 40000000, aword = 0;
  // Uses the handle with the memory clock still set, so an equal word shows that selector 3 does
  // not avoid that clock.
  _i_ks3_pll_icd_calc(h, 3, &again, &aword);
  EXPECT_EQ(aword, mword);
}

// ---- RGB52x / RGB640 and PERMEDIA 2 searches -------------------------------------

struct RgbCase {
  u16 board, eeflags, clock_code;
  u32 which, target;
  // The expected numbers fit reference x (m1 + 1) / (n1 + 1) / P. In the 0xA10 rows the reference
  // works out as 30 MHz: for 25,175,000 Hz, 30 x 27 / 8 / 4 gives 25.3125 MHz. There post code 2
  // stands for P = 4, while the RGB640 row for the same target has code 4.
  u32 m1, n1, post, range, reached;
};

class RgbSearch : public GenTest, public ::testing::WithParamInterface<RgbCase> {};

// The search depends on the board, the clock code and the EEPROM flags, so these are put in the
// first record before the call. The reached frequency replaces the target in hz and is compared
// exactly.
TEST_P(RgbSearch, PicksThePairOfTheWorkedExamples) {
  const RgbCase& c = GetParam();
  Device(0, c.board, GLINT_CHIP_DELTA, c.clock_code, c.clock_code);
  h->rec[0]->eerom_flags = c.eeflags;
  u32 hz = c.target;
  glint_rgb_pll r{};
  _i_glint_pll_new_rgb_calc(h, 0, c.which, &hz, &r);
  EXPECT_EQ(r.m1, c.m1);
  EXPECT_EQ(r.n1, c.n1);
  EXPECT_EQ(r.post, c.post);
  EXPECT_EQ(r.range, c.range);
  EXPECT_EQ(hz, c.reached);
}

// The range code follows the VCO frequency before the post-divider: 80 and 101.25 MHz give 1,
// while 135, 160 and about 216 MHz give 2. That is why 80 MHz has range 2 with P = 2 but range 1
// with P = 1.
INSTANTIATE_TEST_SUITE_P(
    All, RgbSearch,
    ::testing::Values(RgbCase{0xA10, 0, 10526, 2, 25175000, 26, 7, 2, 1, 25312500},
                      RgbCase{0xA10, 0, 10526, 3, 80000000, 15, 2, 1, 2, 80000000},  // memory clock: P = 2
                      RgbCase{0xA10, 0, 10526, 2, 80000000, 7, 2, 0, 1, 80000000},   // pixel clock: P = 1
                      // The RGB640 takes the post code doubled.
                      RgbCase{0xA30, 0, 640, 2, 80000000, 7, 2, 0, 1, 80000000},
                      RgbCase{0xA30, 0, 640, 2, 25175000, 26, 7, 4, 1, 25312500},
                      // 0xA42: a 40 MHz reference (28.322 MHz with EEPROM flag 0); the
                      // product M x 40 MHz passes 32 bits.
                      RgbCase{0xA42, 0, 640, 2, 135000000, 26, 7, 0, 2, 135000000},
                      RgbCase{0xA42, 1, 640, 2, 108000000, 60, 7, 2, 2, 107977625}));

struct P2Case {
  // A zero in m or reached means the row doesn't check the pair or the frequency. The exponent p
  // is compared in each row, so a zero there is a real expectation.
  u32 target, m, n, p, reached;
};

class P2Search : public ::testing::TestWithParam<P2Case> {};

TEST_P(P2Search, BestPairAndItsFrequency) {
  const P2Case& c = GetParam();
  u32 hz = c.target;
  glint_p2_pll r{};
  _i_glint_pll_p2_calc(nullptr, 2, &hz, &r);
  EXPECT_EQ(r.p, c.p);
  if (c.m) {
    EXPECT_EQ(r.m, c.m);
    EXPECT_EQ(r.n, c.n);
  }
  if (c.reached) {
    EXPECT_EQ(hz, c.reached);
  }
  // The division comes first and truncates, so the order matters for the exact result. For
  // 25,175,000 Hz the divisor is 8 x 14 = 112, the quotient 127,840, and 127,840 x 197 gives
  // 25,184,480.
  EXPECT_EQ(hz, ICD2061A_REF_HZ / ((1u << r.p) * r.n) * r.m);
  u32 v = c.target;
  glint_p2_pll rv{};
  _i_glint_pll_p2v_calc(nullptr, 2, &v, &rv);  // the same computation
  EXPECT_EQ(v, hz);
}

// The rows have the smallest p for which target x 2^p is above 150,000 kHz. So 37,499 kHz needs p
// = 3, because four times it is only 149,996, and 80,000 kHz needs p = 1.
INSTANTIATE_TEST_SUITE_P(All, P2Search,
                         ::testing::Values(P2Case{25175000, 197, 14, 3, 25184480},
                                           P2Case{150000000, 0, 0, 1, 0},   // exactly 150,000 kHz: P = 2
                                           P2Case{150001000, 0, 0, 0, 0},   // above: P = 1
                                           P2Case{37499000, 0, 0, 3, 0},
                                           P2Case{80000000, 0, 0, 1, 0}));

// ---- Partial products ----------------------------------------------------------------

u32 Sum(const u32* c) {
  u32 s = 0;
  // A code c stands for a term of 16 << c pixels, so 1 means 32 and 6 means 1024. Code 0 is an
  // empty slot and must not count as 16.
  for (int i = 0; i < 4; i++) s += c[i] ? 16u << c[i] : 0;
  return s;
}

struct PpCase {
  u16 chip;
  u32 width;
  u32 codes[4];
};

class PartialProducts : public GenTest, public ::testing::WithParamInterface<PpCase> {};

TEST_P(PartialProducts, WorkedExamples) {
  const PpCase& c = GetParam();
  Device(1, 0xA40, c.chip);
  // The slots start with a code that no row expects, so a slot left unwritten shows up. This
  // matters most for unused slots and the Gamma row, which must come back as zeros.
  u32 codes[4] = {9, 9, 9, 9};
  _i_glint_compute_pp(h, 0, c.width, codes);
  for (int i = 0; i < 4; i++) EXPECT_EQ(codes[i], c.codes[i]) << i;
}

// The 500TX codes 6, 4 for 1280 mean 1024 + 256. The PERMEDIA rows have no term above 512, so 1024
// becomes 512 + 256 + 256. The width 1984 needs five terms: the MX row keeps four and the 500TX
// row three, both dropping the smallest.
INSTANTIATE_TEST_SUITE_P(All, PartialProducts,
                         ::testing::Values(PpCase{GLINT_CHIP_500TX, 1280, {6, 4, 0, 0}},
                                           PpCase{GLINT_CHIP_500TX, 800, {5, 4, 1, 0}},
                                           PpCase{GLINT_CHIP_MX, 1984, {6, 5, 4, 3}},  // the four highest terms
                                           PpCase{GLINT_CHIP_500TX, 1984, {6, 5, 4, 0}},
                                           PpCase{GLINT_CHIP_PERMEDIA, 1024, {5, 4, 4, 0}},
                                           PpCase{GLINT_CHIP_PERMEDIA, 640, {5, 3, 0, 0}},
                                           PpCase{GLINT_CHIP_PERMEDIA, 1280, {5, 5, 4, 0}},
                                           PpCase{GLINT_CHIP_P2, 2048, {6, 5, 5, 0}},
                                           PpCase{GLINT_CHIP_P2V, 1280, {6, 4, 0, 0}},
                                           PpCase{GLINT_CHIP_GAMMA, 1024, {0, 0, 0, 0}}));  // no terms: zeroed

TEST(PartialProductsAll, EveryLegalWidthAddsUp) {
  // The sweep ends at 1536 because three PERMEDIA terms of at most 512 reach no further.
  for (u32 w = 32; w <= 1536; w += 32) {
    u32 c[4];
    if (_i_glint_compute_pp_permedia(w, c) == GFX_OK) {
      EXPECT_EQ(Sum(c), w) << w;
      // The first slot must hold a term at least as large as the second, so a right sum in the
      // wrong order still fails.
      EXPECT_GE(c[0], c[1]) << w;
    } else {
      // Only widths no three terms of 32..512 make fail.
      for (int i = 0; i < 4; i++) EXPECT_EQ(c[i], 0u);
    }
  }
  for (u32 w = 32; w <= 2048; w += 32) {
    u32 c[4];
    _i_glint_compute_pp_glint(w, 3, c);
    // A width with at most three set bits is a sum of three or fewer powers of two and must come
    // out exactly. Wider patterns are skipped, since a three-term result may fall short: 1984
    // gives 1792.
    if (__builtin_popcount(w) <= 3) {
      EXPECT_EQ(Sum(c), w) << w;
    }
    _i_glint_compute_pp_permedia2(w, c);
    if (__builtin_popcount(w) <= 3 || w == 2048) {
      EXPECT_EQ(Sum(c), w) << w;
    }
  }
  u32 c[4];
  EXPECT_EQ(_i_glint_compute_pp_permedia(1120, c), GFX_ERR_BAD_FRAME);  // 1024 + 64 + 32 needs 1024
}

// ---- Frame layout -----------------------------------------------------------------------

struct FrameCase {
  const char* name;
  u16 board, chip;
  // The memory size is in KB. A zero frame_width or pages in the rows leaves that choice to the
  // layout code.
  u32 mem_kb;
  u16 xres, yres, bpp, frame_width, pages;
  u32 flags;
  GFX_ERR status;
  // These columns are compared for accepted and warned cases only; in refused rows the zeros are
  // fillers.
  u16 out_width, out_height, out_pages;
  bool double_buffered;
};

class FrameFit : public GenTest, public ::testing::WithParamInterface<FrameCase> {};

// Builds the board, fills the request into the mode spec and lets the layout code rewrite that
// same spec. The status tells whether the request was kept, changed or refused.
TEST_P(FrameFit, WidthHeightAndBuffers) {
  const FrameCase& c = GetParam();
  // A PERMEDIA sits behind a Delta, so the first record gets the Delta and the second the
  // rendering chip. The memory size goes into the first record.
  Device(0, c.board, c.chip == GLINT_CHIP_PERMEDIA ? GLINT_CHIP_DELTA : c.chip, 0, 0, 0, c.mem_kb);
  Device(1, c.board, c.chip);
  if (glint_is_p2(c.chip)) SingleDevice();
  spec.xres = c.xres;
  spec.yres = c.yres;
  spec.bpp = c.bpp;
  spec.frame_width = c.frame_width;
  spec.pages = c.pages;
  spec.flags = c.flags;
  EXPECT_EQ(_i_glint_spec_frame(h, 0, &spec), c.status);
  // A refused frame has no layout to compare, so the test ends once the status has been checked.
  if (c.status == GFX_ERR_BAD_FRAME) return;
  EXPECT_EQ(spec.frame_width, c.out_width);
  EXPECT_EQ(spec.frame_height, c.out_height);
  EXPECT_EQ(spec.pages, c.out_pages);
  EXPECT_EQ((spec.flags & GFX_MODE_DOUBLE_BUFFER) != 0, c.double_buffered);
}

constexpr GFX_ERR kWarn = GFX_WARN_SPEC_MODIFIED;
constexpr GFX_ERR kBad = GFX_ERR_BAD_FRAME;

// Heights are the lines that fit in memory, rounded down and shared by the pages. For tx_1280,
// 4,194,304 / 1280 gives 3276; for a31_three_pages, 8,388,608 / 640 gives 13,107 lines and a third
// of that is 4369. In flag_too_big, 1024 lines leave 512 for each of two pages, fewer than the 768
// needed. A wider frame is kept on the PERMEDIA 2, while the 500TX row sets 1024 back to 640 and
// warns.
INSTANTIATE_TEST_SUITE_P(
    All, FrameFit,
    ::testing::Values(
        FrameCase{"tx_1280", 0xA20, GLINT_CHIP_500TX, 4096, 1280, 1024, 8, 0, 0, 0, GFX_OK, 1280, 3276, 1, false},
        FrameCase{"tx_800", 0xA20, GLINT_CHIP_500TX, 4096, 800, 600, 8, 0, 0, 0, GFX_OK, 800, 5242, 1, false},
        FrameCase{"mx_1600", 0xA20, GLINT_CHIP_MX, 8192, 1600, 1200, 8, 0, 0, 0, GFX_OK, 1600, 5242, 1, false},
        FrameCase{"tx_1800", 0xA20, GLINT_CHIP_500TX, 8192, 1800, 1350, 8, 0, 0, 0, kBad, 0, 0, 0, false},
        FrameCase{"mx_1800", 0xA20, GLINT_CHIP_MX, 8192, 1800, 1350, 8, 0, 0, 0, kBad, 0, 0, 0, false},
        FrameCase{"p2_1800", 0xA31, GLINT_CHIP_P2, 8192, 1800, 1350, 8, 0, 0, 0, GFX_OK, 2048, 4096, 1, false},
        FrameCase{"p2_wide_frame", 0xA31, GLINT_CHIP_P2, 8192, 800, 600, 16, 1024, 0, 0, GFX_OK, 1024, 4096, 1, false},
        FrameCase{"p2_frame_below_xres", 0xA31, GLINT_CHIP_P2, 8192, 800, 600, 16, 640, 0, 0, kWarn, 800, 5242, 1,
                  false},
        FrameCase{"caller_width_differs", 0xA20, GLINT_CHIP_500TX, 4096, 640, 480, 8, 1024, 0, 0, kWarn, 640, 6553,
                  1, false},
        FrameCase{"a41_db", 0xA41, GLINT_CHIP_MX, 16384, 1280, 1024, 32, 0, 0, 0, GFX_OK, 1280, 1638, 2, true},
        FrameCase{"a41_one_page", 0xA41, GLINT_CHIP_MX, 16384, 1280, 1024, 32, 0, 1, 0, GFX_OK, 1280, 1638, 1, false},
        FrameCase{"a21_wide_32", 0xA21, GLINT_CHIP_500TX, 8192, 1280, 1024, 32, 0, 0, 0, GFX_OK, 1280, 1638, 1,
                  false},
        FrameCase{"a21_narrow_32", 0xA21, GLINT_CHIP_500TX, 8192, 1024, 768, 32, 0, 0, 0, GFX_OK, 1024, 1024, 2,
                  true},
        FrameCase{"a20_pages_no_flag", 0xA20, GLINT_CHIP_500TX, 8192, 1024, 768, 16, 0, 2, 0, kWarn, 1024, 4096, 1,
                  false},
        FrameCase{"a20_flag", 0xA20, GLINT_CHIP_500TX, 8192, 1024, 768, 16, 0, 0, GFX_MODE_DOUBLE_BUFFER, GFX_OK,
                  1024, 2048, 2, true},
        FrameCase{"a31_three_pages", 0xA31, GLINT_CHIP_P2, 8192, 640, 480, 8, 0, 3, 0, GFX_OK, 640, 4369, 3, true},
        FrameCase{"a30_halved", 0xA30, GLINT_CHIP_500TX, 8192, 1024, 768, 8, 0, 0, 0, GFX_OK, 1024, 4096, 1, false},
        FrameCase{"a10_big_memory", 0xA10, GLINT_CHIP_300SX, 8192, 640, 480, 8, 0, 0, 0, GFX_OK, 640, 3276, 2, true},
        // The board's own rule gives way when two buffers do not fit: one page.
        FrameCase{"a40_4mb_single", 0xA40, GLINT_CHIP_500TX, 4096, 1024, 768, 32, 0, 0, 0, GFX_OK, 1024, 1024, 1,
                  false},
        FrameCase{"a40_8mb_double", 0xA40, GLINT_CHIP_MX, 8192, 1024, 768, 32, 0, 0, 0, GFX_OK, 1024, 1024, 2, true},
        // More pages than the memory holds lines for are refused, not overlapped.
        FrameCase{"p2_too_many_pages", 0xA31, GLINT_CHIP_P2, 4096, 1024, 768, 16, 0, 3, 0, kBad, 0, 0, 0, false},
        FrameCase{"flag_too_big", 0xA20, GLINT_CHIP_500TX, 4096, 1024, 768, 32, 0, 0, GFX_MODE_DOUBLE_BUFFER, kBad, 0,
                  0, 0, false},
        FrameCase{"yres_above_memory", 0xA20, GLINT_CHIP_500TX, 2048, 1280, 1024, 32, 0, 0, 0, kBad, 0, 0, 0, false},
        FrameCase{"permedia_limit_width", 0xA14, GLINT_CHIP_PERMEDIA, 8192, 1600, 1200, 8, 0, 0, 0, kBad, 0, 0, 0,
                  false},
        FrameCase{"permedia_limit_height", 0xA14, GLINT_CHIP_PERMEDIA, 8192, 1280, 1100, 8, 0, 0, 0, kBad, 0, 0, 0,
                  false},
        // No three PERMEDIA terms make 1120.
        FrameCase{"permedia_no_terms", 0xA14, GLINT_CHIP_PERMEDIA, 8192, 1120, 840, 8, 0, 0, 0, kBad, 0, 0, 0, false},
        FrameCase{"permedia_1024", 0xA14, GLINT_CHIP_PERMEDIA, 8192, 1024, 768, 8, 0, 0, 0, GFX_OK, 1024, 8192, 1,
                  false}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// ---- Timing values and write-back -----------------------------------------------------------

void Vga640(mode_spec* s) {
  s->xres = 640;
  s->yres = 480;
  s->bpp = 8;
  s->colormode = 4;
  s->frame_width = 640;
  s->frame_height = 480;
  s->timing = support::Crt640x480();
  // The spec carries the clock twice, and the two must agree before the timing is generated, since
  // the callers check that it comes back unchanged.
  s->clock = s->timing.pixel_clock;
}

// With one pixel per timing unit no value is rounded, so the registers show plain pixel counts and
// the write-back must leave the spec as it was.
TEST_F(GenTest, GlintValuesWithUnitDivisorEqualThePixelCounts) {
  Device(0, 0xA20, GLINT_CHIP_500TX, 0, 0);
  h->rec[0]->h_div = 1;
  h->rec[0]->h_mul = 1;
  Vga640(&spec);
  // The copy has to be taken before the call, because the generator writes its rounded timing back
  // into the spec.
  const mode_spec before = spec;
  Program p;
  ASSERT_EQ(_i_glint_gen_timing_primary(h, 0, &p, &spec), GFX_OK);
  // Ends are running sums of the parts: 16 + 96 = 112 for the end of sync and 112 + 48 = 160 for
  // the end of blanking. The vertical sync positions are one above the front porch and its sum
  // with the sync width, and the ninth and tenth values are two below 160 and 800.
  const u32 expect[12] = {800, 16, 112, 160, 525, 11, 13, 45, 158, 798, 44, 45};
  for (u32 i = 0; i < 12; i++) EXPECT_EQ(p.Last(0x3000 + 8 * i), expect[i]) << i;
  EXPECT_EQ(p.Last(0x3078), 1);
  EXPECT_EQ(p.Last(0x3068), 0);
  EXPECT_EQ(std::memcmp(&spec.timing, &before.timing, sizeof spec.timing), 0);
  EXPECT_EQ(spec.clock, before.clock);
}

// One timing unit is 4 pixels here, so a horizontal total and front porch that are not multiples
// of 4 force rounding. The test follows the rounded values into the registers, then back into the
// spec, and last into the clock.
TEST_F(GenTest, PermediaValuesRoundToTimingUnitsAndKeepTheLineRate) {
  Device(0, 0xA31, GLINT_CHIP_P2, 0, 0);
  SingleDevice();
  h->rec[0]->h_div = 4;  // PERMEDIA 2 at 8 bpp
  h->rec[0]->h_mul = 1;
  spec.bpp = 8;
  spec.frame_width = 1024;
  CRT& c = spec.timing;
  c.htotal = 1342;  // rounds to 336 units = 1344 pixels
  c.hfp = 22;       // 6 units = 24 pixels
  c.hsync = 136;
  c.hbp = 160;
  c.vtotal = 806;
  c.vfp = 3;
  c.vsync = 6;
  c.vbp = 29;
  c.pixel_clock = spec.clock = 65000000;
  Program p;
  ASSERT_EQ(_i_glint_gen_timing_permedia(h, 0, &p, &spec), GFX_OK);
  EXPECT_EQ(p.Last(0x3008), 1024u * 8 / 64);
  // The register takes the total less one: 1342 / 4 rounds to 336 units, written as 335. The
  // vertical total is written the same way, 806 as 805.
  EXPECT_EQ(p.Last(0x3010), 335);
  EXPECT_EQ(p.Last(0x3028), 6);
  EXPECT_EQ(p.Last(0x3030), 40);  // (22 + 136 + 2) / 4
  // The end of blanking is rounded from the sum, not part by part: (22 + 136 + 160 + 2) / 4 = 80.
  EXPECT_EQ(p.Last(0x3018), 80);
  EXPECT_EQ(p.Last(0x3020), 80);
  EXPECT_EQ(p.Last(0x3038), 805);
  EXPECT_EQ(p.Last(0x3040), 38);
  EXPECT_EQ(p.Last(0x3048), 3);
  EXPECT_EQ(p.Last(0x3050), 9);
  EXPECT_EQ(p.Last(0x3000), 0);
  // The PERMEDIA writes 0x3000 last.
  const auto stores = p.Stores();
  ASSERT_FALSE(stores.empty());
  // Ten registers from 0x3008 to 0x3050 come first, so 0x3000 must be the eleventh store, at index
  // 10.
  EXPECT_EQ(stores[9].offset, 0x3050u);
  EXPECT_EQ(stores[10].offset, 0x3000u);
  EXPECT_EQ(c.htotal, 1344);
  EXPECT_EQ(c.hfp, 24);
  // Sync runs from unit 6 to unit 40, which is 34 units or 136 pixels, and the back porch from 40
  // to 80 is 160 pixels. Both widths come back unchanged although the front porch grew by 2.
  EXPECT_EQ(c.hsync, 136);
  EXPECT_EQ(c.hbp, 160);
  // The line frequency stays: (65 MHz + 671) / 1342 x 1344.
  EXPECT_EQ(spec.clock, (65000000u + 671) / 1342 * 1344);
  EXPECT_EQ(c.pixel_clock, spec.clock);
}

// Unlike the unit-divisor test, this one does not set h_div and h_mul itself. The total must still
// come out as 800 pixels, with no division by zero.
TEST_F(GenTest, TimingWithoutDacDivisorDividesByNothing) {
  Device(0, 0xA20, GLINT_CHIP_500TX, 0, 0);
  Vga640(&spec);
  Program p;
  EXPECT_EQ(_i_glint_gen_timing_primary(h, 0, &p, &spec), GFX_OK);
  EXPECT_EQ(p.Last(0x3000), 800);
}

// ---- PERMEDIA 2 FIFO threshold -----------------------------------------------------------------

struct FifoCase {
  // The memory and pixel clocks are in Hz, and the last column is the complete register word.
  u32 mclk, bpp, clock, word;
};

class FifoThreshold : public GenTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoThreshold, Word) {
  const FifoCase& c = GetParam();
  Device(0, 0xA31, GLINT_CHIP_P2, 22, 22, c.mclk);
  spec.bpp = (u16)c.bpp;
  spec.clock = c.clock;
  EXPECT_EQ(_i_glint_calc_fifo_threshold_p2(h, &spec), c.word);
}

// In these words bit 16 is set and the low byte is 4 below the byte above it. For 16 bpp the
// quotient 11.67 truncates to 11, so 32 - 11 = 21 gives 0x15 with 0x11 below it. The low clamp is
// 6, giving 0x0602.
INSTANTIATE_TEST_SUITE_P(All, FifoThreshold,
                         ::testing::Values(FifoCase{70 * MHz, 32, 135 * MHz, 0x10602},
                                           FifoCase{70 * MHz, 8, 25175000, 0x11F1B},
                                           FifoCase{60 * MHz, 32, 135 * MHz, 0x10A06},  // slow memory: fixed
                                           // Far past the subtraction's zero: clamped low, never wrapped.
                                           FifoCase{70 * MHz, 32, 157500000, 0x10602},
                                           FifoCase{70 * MHz, 24, 230 * MHz, 0x10602},
                                           FifoCase{70 * MHz, 16, 100 * MHz, 0x11511},  // 32 - 2,100,000 / 180,000
                                           FifoCase{70 * MHz, 4, 25175000, 0x10602}));

// ---- PERMEDIA 2 pixel clock away from the memory clock ------------------------------------------

struct SteerCase {
  u32 mclk, requested, programmed;
};

class ClockSteering : public GenTest, public ::testing::WithParamInterface<SteerCase> {};

TEST_P(ClockSteering, PixelClockLeavesTheMemoryClockAlone) {
  const SteerCase& c = GetParam();
  // No synthesizer code: the steered clock is what the mode spec gets back.
  Device(0, 0xA31, GLINT_CHIP_P2, 0, 0, c.mclk);
  SingleDevice();
  // A ratio of one keeps the clock free of scaling, so the result differs from the request only by
  // the steering.
  gw(h->rec[0])->pclk_mul = gw(h->rec[0])->pclk_div = 1;
  spec.timing.pixel_clock = spec.clock = c.requested;
  spec.flags = GFX_MODE_TIMING_ONLY;
  Program p;
  _i_glint_set_clock(h, 0, &p, &spec);
  EXPECT_EQ(spec.timing.pixel_clock, c.programmed);
  EXPECT_EQ(spec.clock, c.programmed);
}

// A steered clock ends up 1 MHz below the memory clock, or at half of that. Doubled, 40.4 MHz is
// 80.8, too close to 80, so it becomes 79 / 2 = 39.5 MHz. The limit is strict: 40.5 MHz doubles to
// exactly 81 and stays.
INSTANTIATE_TEST_SUITE_P(All, ClockSteering,
                         ::testing::Values(SteerCase{80 * MHz, 40400000, 39500000},   // double within 1 MHz
                                           SteerCase{80 * MHz, 40500000, 40500000},   // double exactly 81 MHz
                                           SteerCase{80 * MHz, 80300000, 79000000},   // itself within 1 MHz
                                           SteerCase{80 * MHz, 25175000, 25175000},
                                           SteerCase{0, 25175000, 25175000}));        // no memory clock known

// ---- Sync polarity -----------------------------------------------------------------------------

TEST_F(GenTest, SyncPolarityWords) {
  Device(0, 0xA20, GLINT_CHIP_500TX);
  // Active-low syncs add bits to 0x90, 2 for horizontal and 8 for vertical. With only vertical
  // active high the word is 0x92.
  const u32 glint[4] = {0x9A, 0x92, 0x98, 0x90};  // none, V, H, both
  for (u32 f = 0; f < 4; f++) {
    // Bit 0 of the counter selects vertical and bit 1 horizontal, which matches the order of the
    // expected words.
    spec.timing.sync_flags = (f & 1 ? GFX_SYNC_VPOS : 0) | (f & 2 ? GFX_SYNC_HPOS : 0);
    Program p;
    _i_glint_set_sync_polarity_glint(h, 0, &p, &spec);
    EXPECT_EQ(p.Last(0x3060), glint[f]) << f;
  }
  // PERMEDIA: bits 3-4 / 5-6 are 1 (active high) or 3; double scan is bit 2.
  Device(1, 0xA14, GLINT_CHIP_PERMEDIA);
  // Only horizontal is active high, so the two polarity fields must differ, 1 in bits 3-4 and 3 in
  // bits 5-6. Swapped fields would be noticed.
  spec.timing.sync_flags = GFX_SYNC_HPOS;
  spec.scan = 1;
  Program p;
  _i_glint_set_sync_polarity_permedia(h, 0, &p, &spec);
  EXPECT_EQ(p.Last(0x3058), 1u | 1u << 3 | 3u << 5 | 1u << 2);
  EXPECT_EQ(p.Last(0x63C4), 0x4005);
  // PERMEDIA 2 leaves the polarity to its DAC; above 8 bpp bit 16.
  Device(0, 0xA31, GLINT_CHIP_P2);
  SingleDevice();
  // The spec still holds the double scan of the PERMEDIA case, which would set bit 2 in the
  // expected word.
  spec.scan = 0;
  // Both syncs are active low here, yet the two fields must read 1. On the PERMEDIA they would be
  // 3.
  spec.timing.sync_flags = 0;
  spec.bpp = 16;
  Program q;
  _i_glint_set_sync_polarity_permedia(h, 0, &q, &spec);
  EXPECT_EQ(q.Last(0x3058), 1u | 1u << 3 | 1u << 5 | 1u << 16);
}

}  // namespace
