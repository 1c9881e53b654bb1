// Timing lookup: the built-in table, the EEPROM records, the CRT formula,
// the back-porch adjustment and the frequency derivation.
#include "spec_fixture.h"

namespace {

using spectest::Pack;

class Timing : public spectest::SpecTest {
 protected:
  // _i_mktim on a fresh spec.
  GFX_ERR Mktim(u16 x, u16 y, u32 refresh_hz, u32 flags = 0) {
    std::memset(&spec, 0, sizeof(spec));
    spec.xres = x;
    spec.yres = y;
    spec.refresh = refresh_hz * 1000;
    spec.flags = flags;
    return _i_mktim(h, &spec);
  }
  void EepromRecords(std::vector<timing_record> records) {
    eeprom = std::move(records);
    rec->timing_records = eeprom.empty() ? nullptr : eeprom[0].w;
    rec->timing_count = (u16)eeprom.size();
  }
  void TearDown() override {
    rec->timing_records = nullptr;
    rec->timing_count = 0;
    SpecTest::TearDown();
  }
  std::vector<timing_record> eeprom;
};

TEST_F(Timing, BuiltInTableIsConsistent) {
  // Refresh of every record as the search computes it (mHz).
  const u32 refresh[GFX_FIXED_TIMINGS] = {
      25000, 29761, 59933, 72807, 75000,  85007, 89948, 60315, 72186, 75000, 85057, 100119, 43478,
      60003, 70068, 75026, 84996, 100161, 60051, 70015, 75000, 86106, 100011, 43793, 60019, 75024,
      85023, 99598, 51178, 60000, 66667,  75000, 82048, 85000, 76939, 80372, 71992, 59993, 76000};
  for (u32 i = 0; i < GFX_FIXED_TIMINGS; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(_i_timing_is_valid(&fixed_et[i]));
    EXPECT_EQ(_i_timing_refresh(&fixed_et[i]), refresh[i]);
  }
  // Spot checks of the unpacking: record 22 (front porch above 63) and 23
  // (interlaced, both polarities high).
  mode_spec s{};
  _i_eeromtim2vm(&s, &fixed_et[22]);
  EXPECT_EQ(s.xres, 1152);
  EXPECT_EQ(s.timing.pixel_clock, 135000000u);
  EXPECT_EQ(s.timing.vfp, 10);
  EXPECT_EQ(s.timing.vsync, 27);
  EXPECT_EQ(s.timing.vbp, 16);
  s = {};
  _i_eeromtim2vm(&s, &fixed_et[23]);
  EXPECT_EQ(s.timing.hbp, 56);
  EXPECT_EQ(s.timing.vbp, 128);
  EXPECT_EQ(s.timing.sync_flags, GFX_SYNC_INTERLACED | GFX_SYNC_HPOS | GFX_SYNC_VPOS);
}

TEST_F(Timing, TableSearch) {
  struct Case {
    u16 x, y;
    u32 refresh;
    u16 htotal, vtotal;
    u32 clock;
  };
  const Case cases[] = {
      {640, 480, 60, 800, 525, 25172000},     // record 2 (59.933 Hz)
      {640, 480, 61, 800, 525, 25172000},     // still record 2 (1.067 Hz away)
      {1600, 1200, 76, 2128, 1333, 218248000},  // records 31 and 34 match: the later one wins
      {0, 1024, 75, 1688, 1066, 135000000},   // yres alone: record 25
      {1024, 0, 85, 1376, 808, 94500000},     // xres alone: record 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "@" << c.refresh);
    EXPECT_EQ(Mktim(c.x, c.y, c.refresh), GFX_OK);
    EXPECT_EQ(spec.timing.htotal, c.htotal);
    EXPECT_EQ(spec.timing.vtotal, c.vtotal);
    EXPECT_EQ(spec.timing.pixel_clock, c.clock);
    EXPECT_EQ(spec.clock, c.clock);
    EXPECT_TRUE(spec.timing.sync_flags & GFX_SYNC_FIXED);
    EXPECT_FALSE(spec.flags & GFX_MODE_TRUSTED_TIMING);
  }
}

// The built-in table is searched by width through an index made from it; a
// copy of the table (searched record by record) gives the same record for
// every size the table has, widths and heights alone, sizes it lacks and
// refresh rates around each record's own.
TEST_F(Timing, BuiltInSearchByWidthAsARecordByRecordSearch) {
  std::vector<timing_record> copy(fixed_et, fixed_et + GFX_FIXED_TIMINGS);
  std::vector<std::pair<u16, u16>> sizes{{0, 0}, {641, 480}, {640, 481}, {4096, 0}, {0, 4095}};
  std::vector<u32> refreshes{0};
  for (u32 i = 0; i < GFX_FIXED_TIMINGS; i++) {
    const u16 x = _i_timing_x(&fixed_et[i]), y = _i_timing_y(&fixed_et[i]);
    for (const auto& s : {std::pair<u16, u16>{x, y}, {x, 0}, {0, y}}) sizes.push_back(s);
    const u32 r = _i_timing_refresh(&fixed_et[i]);
    for (u32 d : {0u, 1200u, 1201u}) refreshes.insert(refreshes.end(), {r + d, r - d});
  }
  unsigned found = 0;
  for (const auto& [x, y] : sizes) {
    for (u32 refresh : refreshes) {
      SCOPED_TRACE(testing::Message() << x << "x" << y << " at " << refresh << " mHz");
      mode_spec a{}, b{};
      a.xres = b.xres = x;
      a.yres = b.yres = y;
      a.refresh = b.refresh = refresh;
      const timing_record* indexed = _i_find_tim(h, &a, GFX_FIXED_TIMINGS, fixed_et);
      const timing_record* walked = _i_find_tim(h, &b, GFX_FIXED_TIMINGS, copy.data());
      ASSERT_EQ(indexed ? indexed - fixed_et : -1, walked ? walked - copy.data() : -1);
      EXPECT_EQ(a.timing.sync_flags, b.timing.sync_flags);
      found += indexed != nullptr;
    }
  }
  EXPECT_GT(found, 3u * GFX_FIXED_TIMINGS);
}

TEST_F(Timing, NoMatchRunsTheFormula) {
  // 62 Hz is 2.067 Hz from record 2: the formula builds 640 x 480.
  EXPECT_EQ(Mktim(640, 480, 62), GFX_OK);
  EXPECT_EQ(spec.timing.htotal, 840);
  EXPECT_EQ(spec.timing.vtotal, 500);
  EXPECT_FALSE(spec.timing.sync_flags & GFX_SYNC_FIXED);
  // Neither xres nor yres: no record is taken; the default 1024 x 768 at 75 Hz.
  EXPECT_EQ(Mktim(0, 0, 0), GFX_OK);
  EXPECT_EQ(spec.xres, 1024);
  EXPECT_EQ(spec.yres, 768);
  EXPECT_EQ(spec.timing.hsync, 96);
  EXPECT_EQ(spec.timing.hbp, 176);
  EXPECT_EQ(spec.timing.htotal, 1312);
  EXPECT_EQ(spec.timing.vbp, 28);
  EXPECT_EQ(spec.timing.vtotal, 800);
  EXPECT_EQ(spec.timing.pixel_clock, 78750000u);
  EXPECT_EQ(spec.refresh, 75029u);  // derived from the rounded clock
}

TEST_F(Timing, EepromRecordsComeFirstAndAreTrusted) {
  // 800 x 600 at 75 Hz with another clock than the table's record 9.
  const timing_record mine = support::Pack800x600(true, false);
  EepromRecords({mine});
  EXPECT_EQ(Mktim(800, 600, 75), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 49000000u);
  EXPECT_EQ(spec.timing.vtotal, 619);
  EXPECT_TRUE(spec.flags & GFX_MODE_TRUSTED_TIMING);
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_FIXED | GFX_SYNC_HPOS);

  // The formula-only flag skips every table.
  EXPECT_EQ(Mktim(800, 600, 75, GFX_MODE_FORMULA_ONLY), GFX_OK);
  EXPECT_FALSE(spec.flags & GFX_MODE_TRUSTED_TIMING);
  EXPECT_FALSE(spec.timing.sync_flags & GFX_SYNC_FIXED);

  // A count of 0 searches nothing: the built-in record 9 is taken.
  rec->timing_count = 0;
  EXPECT_EQ(Mktim(800, 600, 75), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 49500000u);
  EXPECT_FALSE(spec.flags & GFX_MODE_TRUSTED_TIMING);
}

TEST_F(Timing, LaterEepromRecordWinsAndUnusableRecordsArePassedOver) {
  const timing_record first = support::Pack800x600();
  const timing_record second = Pack(800, 600, 49400000, 1056, 16, 80, 624, 1, 3);
  EepromRecords({first, second});
  EXPECT_EQ(Mktim(800, 600, 75), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 49400000u);

  // Records that would divide by zero or give negative back porches (zero
  // vtotal, htotal below visible + porch + sync) and erased ones are not
  // taken: the built-in record 9 is.
  timing_record zero_vtotal = Pack(800, 600, 49000000, 1056, 16, 80, 0, 1, 3);
  // 75.0 Hz, but htotal 850 leaves no room for 800 + 16 + 80.
  timing_record short_total = Pack(800, 600, 39460000, 850, 16, 80, 619, 1, 3);
  ASSERT_LT(_i_timing_refresh(&short_total) > 75000 ? _i_timing_refresh(&short_total) - 75000
                                                     : 75000 - _i_timing_refresh(&short_total),
            1201u);
  timing_record erased;
  for (u16& w : erased.w) w = 0xFFFF;
  EepromRecords({first, zero_vtotal, short_total, erased});
  eeprom[0].w[2] = 0;  // clock 0 makes the first one invalid too
  EXPECT_EQ(Mktim(800, 600, 75), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 49500000u);
  EXPECT_FALSE(spec.flags & GFX_MODE_TRUSTED_TIMING);
}

TEST_F(Timing, FormulaCases) {
  struct Case {
    u16 x, y;
    u32 refresh;  // Hz
    u16 opt;      // option set for the case (0 none)
    GFX_ERR status;
    u16 want_x, want_y;
    u16 hfp, hsync, hbp, htotal, vbp, vtotal;
    u32 clock;
    u32 scan;
  };
  const Case cases[] = {
      {0, 1024, 75, 0, GFX_OK, 1280, 1024, 16, 144, 248, 1688, 38, 1066, 135000000, 0},
      {1280, 0, 75, 0, GFX_OK, 1280, 1024, 16, 144, 248, 1688, 38, 1066, 135000000, 0},
      {1600, 0, 75, 0, GFX_OK, 1600, 1200, 16, 160, 336, 2112, 46, 1250, 198000000, 0},
      // Above 75 Hz at 1280 and up: 32-pixel porches; the sync already lasts 800 ns.
      {1280, 1024, 85, 0, GFX_OK, 1280, 1024, 32, 160, 256, 1728, 38, 1066, 157500000, 0},
      // xres rounded to the granularity (32) with the warning.
      {1000, 750, 60, 0, GFX_WARN_SPEC_MODIFIED, 992, 750, 16, 96, 168, 1272, 27, 781, 58500000, 0},
      // The sync is widened in steps of 32 until it lasts 800 ns (224 -> 384).
      {2048, 1536, 100, 0, GFX_OK, 2048, 1536, 32, 384, 480, 2944, 60, 1600, 470250000, 0},
      // Double scan below 241 lines with option 63: the vertical values are for 480 lines.
      {320, 240, 60, GFX_OPT_DOUBLE_SCAN, GFX_OK, 320, 240, 16, 64, 120, 520, 16, 500, 15750000, 1},
      {320, 240, 60, 0, GFX_OK, 320, 240, 16, 64, 120, 520, 16, 260, 9000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "@" << c.refresh);
    if (c.opt) GfxOptionSet(h, c.opt);
    EXPECT_EQ(Mktim(c.x, c.y, c.refresh, GFX_MODE_FORMULA_ONLY), c.status);
    if (c.opt) GfxOptionClear(h, c.opt);
    EXPECT_EQ(spec.xres, c.want_x);
    EXPECT_EQ(spec.yres, c.want_y);
    EXPECT_EQ(spec.timing.hfp, c.hfp);
    EXPECT_EQ(spec.timing.hsync, c.hsync);
    EXPECT_EQ(spec.timing.hbp, c.hbp);
    EXPECT_EQ(spec.timing.htotal, c.htotal);
    EXPECT_EQ(spec.timing.vfp, 1);
    EXPECT_EQ(spec.timing.vsync, 3);
    EXPECT_EQ(spec.timing.vbp, c.vbp);
    EXPECT_EQ(spec.timing.vtotal, c.vtotal);
    EXPECT_EQ(spec.timing.pixel_clock, c.clock);
    EXPECT_EQ(spec.timing.pixel_clock % 2250000, 0u);
    EXPECT_EQ(spec.scan, c.scan);
    EXPECT_EQ(spec.timing.sync_flags, 0u);
  }
}

TEST_F(Timing, FormulaRangeAndClamps) {
  // Outside 120..2048 x 120..1536: nothing is written.
  EXPECT_EQ(Mktim(320, 100, 60, GFX_MODE_FORMULA_ONLY), GFX_ERR_BAD_FRAME);
  EXPECT_EQ(spec.timing.htotal, 0);
  EXPECT_EQ(Mktim(2112, 1536, 60, GFX_MODE_FORMULA_ONLY), GFX_ERR_BAD_FRAME);
  // Rounded first (2070 -> 2080), then out of range: both codes.
  EXPECT_EQ(Mktim(2070, 1200, 60, GFX_MODE_FORMULA_ONLY), GFX_ERR_FRAME_ROUNDED);

  // 600 Hz is clamped to 500 Hz with the warning.
  EXPECT_EQ(Mktim(640, 480, 600, GFX_MODE_FORMULA_ONLY), GFX_WARN_SPEC_MODIFIED);
  EXPECT_EQ(spec.timing.pixel_clock, 209250000u);  // 840 x 500 x 500 Hz, rounded

  // A caller's clock below the formula's value is kept.
  std::memset(&spec, 0, sizeof(spec));
  spec.xres = 1024;
  spec.yres = 768;
  spec.refresh = 75000;
  spec.clock = 70000000;
  spec.flags = GFX_MODE_FORMULA_ONLY;
  EXPECT_EQ(_i_mktim(h, &spec), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 70000000u);
  EXPECT_EQ(spec.hfreq, (70000000u + 656) / 1312);

  // An horizontal frequency alone sets the clock from htotal.
  std::memset(&spec, 0, sizeof(spec));
  spec.xres = 1024;
  spec.yres = 768;
  spec.hfreq = 60000;
  spec.flags = GFX_MODE_FORMULA_ONLY;
  EXPECT_EQ(_i_mktim(h, &spec), GFX_OK);
  EXPECT_EQ(spec.timing.pixel_clock, 78750000u);  // 1312 x 60 kHz, rounded to 2.25 MHz
  // 250 kHz is clamped to 200 kHz.
  std::memset(&spec, 0, sizeof(spec));
  spec.xres = 640;
  spec.yres = 480;
  spec.hfreq = 250000;
  spec.flags = GFX_MODE_FORMULA_ONLY;
  EXPECT_EQ(_i_mktim(h, &spec), GFX_WARN_SPEC_MODIFIED);
  EXPECT_EQ(spec.timing.pixel_clock, 168750000u);  // 840 x 200 kHz
}

TEST_F(Timing, BackPorchAdjustKeepsTheLineRate) {
  spec.backporch = 100;  // rounded to 104
  spec.xres = 1024;
  spec.yres = 768;
  spec.refresh = 75000;
  EXPECT_EQ(_i_mktim(h, &spec), GFX_OK);  // record 15: htotal 1312, back porch 176, 78.748 MHz
  EXPECT_EQ(spec.backporch, 104);
  EXPECT_EQ(spec.timing.hbp, 104);
  EXPECT_EQ(spec.timing.htotal, 1240);
  EXPECT_EQ(spec.timing.pixel_clock, 60021u * 1240);
  EXPECT_EQ(spec.hfreq, 60021u);

  // A back porch that is already there, or not below htotal, is dropped.
  for (u16 b : {176, 5000}) {
    SCOPED_TRACE(b);
    std::memset(&spec, 0, sizeof(spec));
    spec.xres = 1024;
    spec.yres = 768;
    spec.refresh = 75000;
    spec.backporch = b;
    EXPECT_EQ(_i_mktim(h, &spec), GFX_OK);
    EXPECT_EQ(spec.backporch, 0);
    EXPECT_EQ(spec.timing.htotal, 1312);
  }
}

TEST(TimingRecalc, DerivesFrequenciesAndNeverDividesByZero) {
  mode_spec s{};
  s.timing.htotal = 1312;
  s.timing.vtotal = 800;
  _i_crt_recalc(nullptr, &s, 78750000);
  EXPECT_EQ(s.clock, 78750000u);
  EXPECT_EQ(s.hfreq, 60023u);
  EXPECT_EQ(s.refresh, 75029u);
  EXPECT_EQ(s.timing.hfreq, 60023u);
  EXPECT_EQ(s.timing.refresh, 75);
  for (u16 ht : {0, 1312}) {
    s.timing.htotal = ht;
    s.timing.vtotal = ht ? 0 : 800;
    _i_crt_recalc(nullptr, &s, 78750000);
    EXPECT_EQ(s.timing.pixel_clock, 78750000u);
    if (!ht) {
      EXPECT_EQ(s.hfreq, 0u);
    }
    EXPECT_EQ(s.refresh, 0u);
  }
}

}  // namespace
