// Option bits, the rule interpreter, the query accessors and the text
// lookups. No machine: the handle and its records are built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfxint.h"

namespace {

// A handle wired to hand-made records, as initialisation leaves them.
struct HandHandle {
  // The handle keeps raw pointers into the members beside it, so an instance must stay where it
  // was built. A copy would still point into the object it was copied from.
  HDL h{};
  OPT opt{};
  GHW ghw{};
  CRT crt{};
  GDC gdc{};
  MBS mbs{};
  MEMBASES membases{};
  hdw_record rec[GFX_MAX_DEVICES]{};
  HDW hdw[GFX_MAX_DEVICES]{};
  call_ptr_ext calls{};

  // Only device 0 is wired here. The other device slots and the linear-address record stay null
  // until a test fills them in, which is how the refusals for missing records are reached.
  HandHandle() {
    h.opt = &opt;
    h.ghw = &ghw;
    h.crt = &crt;
    h.gdc = &gdc;
    h.mbs = &mbs;
    h.membases = &membases;
    h.rec[0] = &rec[0];
    h.hdw[0] = &hdw[0];
    h.ext[0] = &calls;
    calls.option_query = GfxOptionQuery;
    calls.option_set = GfxOptionSet;
    calls.option_clear = GfxOptionClear;
    // This has to follow the assignment of h.opt. Without an option record the set call reports
    // GFX_OK and changes nothing, so the presence bit would be lost silently.
    GfxOptionSet(&h, GFX_OPT_DEV0_PRESENT);
  }
  // Presence options are consecutive, so device 1 gets GFX_OPT_DEV0_PRESENT + 1. The index must be
  // below GFX_MAX_DEVICES because it goes straight into the arrays. An added device gets no call
  // pointers of its own.
  void AddDevice(u16 dev) {
    h.rec[dev] = &rec[dev];
    h.hdw[dev] = &hdw[dev];
    GfxOptionSet(&h, (u16)(GFX_OPT_DEV0_PRESENT + dev));
  }
};

// ---- Option bits -----------------------------------------------------------

TEST(Options, BitsSitInTheirWordAndSetClearRoundTrip) {
  HandHandle t;
  // The constructor has already set the presence bit of device 0. The checks below compare whole
  // words, so that bit must go first.
  t.opt.bits[0] = t.opt.bits[1] = t.opt.bits[2] = 0;
  struct Case {
    u16 option;
    // The word is the option divided by 32 and the bit is the remainder: option 40 is word 1, bit
    // 8, and option 80 is word 2, bit 16. The cases sit on both sides of each word boundary.
    u32 word, bit;
  } cases[] = {{0, 0, 0}, {31, 0, 31}, {32, 1, 0}, {40, 1, 8}, {63, 1, 31}, {64, 2, 0}, {80, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(GfxOptionQuery(&t.h, c.option), 0);
    EXPECT_EQ(GfxOptionSet(&t.h, c.option), GFX_OK);
    // Comparing the whole word also catches a set that disturbs a neighbouring bit.
    EXPECT_EQ(t.opt.bits[c.word], 1u << c.bit);
    EXPECT_EQ(GfxOptionQuery(&t.h, c.option), 1);
    EXPECT_EQ(GfxOptionClear(&t.h, c.option), GFX_OK);
    EXPECT_EQ(t.opt.bits[c.word], 0u);
    EXPECT_EQ(GfxOptionQuery(&t.h, c.option), 0);
  }
}

// Option 80 is the last one accepted. Option 81 would be word 2, bit 17, which does exist in
// storage, so the refusal must come from a range check on the number. Out-of-range sets and clears
// still return GFX_OK, so a caller cannot tell from the status that nothing happened.
TEST(Options, Option81AndMissingRecordsChangeNothing) {
  HandHandle t;
  t.opt.bits[0] = t.opt.bits[1] = t.opt.bits[2] = 0xFFFFFFFF;
  EXPECT_EQ(GfxOptionQuery(&t.h, 81), 0);
  EXPECT_EQ(GfxOptionQuery(&t.h, 0xFFFF), 0);
  // The word is emptied before the sets and filled again before the clear, so that a wrongly
  // accepted option would show as a changed bit in either direction.
  t.opt.bits[2] = 0;
  EXPECT_EQ(GfxOptionSet(&t.h, 81), GFX_OK);
  EXPECT_EQ(GfxOptionSet(&t.h, 96), GFX_OK);
  EXPECT_EQ(t.opt.bits[2], 0u);
  t.opt.bits[2] = 0xFFFFFFFF;
  EXPECT_EQ(GfxOptionClear(&t.h, 81), GFX_OK);
  EXPECT_EQ(t.opt.bits[2], 0xFFFFFFFFu);

  t.h.opt = nullptr;
  EXPECT_EQ(GfxOptionQuery(&t.h, 0), 0);
  EXPECT_EQ(GfxOptionSet(&t.h, 0), GFX_OK);
  EXPECT_EQ(GfxOptionQuery(nullptr, 0), 0);
  EXPECT_EQ(GfxOptionSet(nullptr, 0), GFX_OK);
  EXPECT_EQ(GfxOptionClear(nullptr, 0), GFX_OK);
}

// ---- Rule interpreter ------------------------------------------------------

// Records every set and clear that reaches the call pointers.
std::vector<std::string> g_calls;
// Logs the call and then forwards it, so a test can check both the order of operations and the
// resulting option bits. The log is shared by the whole test program, so the fixture empties it
// before each test.
GFX_ERR SpySet(HDL* h, u16 option) {
  g_calls.push_back("set " + std::to_string(option));
  return GfxOptionSet(h, option);
}
GFX_ERR SpyClear(HDL* h, u16 option) {
  g_calls.push_back("clear " + std::to_string(option));
  return GfxOptionClear(h, option);
}

// Puts the spies into the call pointers of t only. Tests that build their own HandHandle get the
// plain option functions from its constructor and leave the log empty.
class OptionsRules : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    t.calls.option_set = SpySet;
    t.calls.option_clear = SpyClear;
  }
  HandHandle t;
};

TEST_F(OptionsRules, ClearThenSetOfTheSameOptionEndsSetOnEveryChip) {
  // Each rule is an operation and a value: 4 compares the chip code, 1 clears an option, 2 sets
  // one, and {0, 0} ends the table. Chip 0x3D07 passes the condition and runs both the clear and
  // the set; chip 4 skips the clear and runs only the set.
  const option_rule table[] = {{4, 0x3D07}, {1, 24}, {2, 24}, {0, 0}};
  t.rec[0].chip_code = 0x3D07;
  // With the option already set, the final bit alone could not prove that the rules ran; the call
  // log does.
  GfxOptionSet(&t.h, 24);
  _i_set_options(&t.h, &t.rec[0], 0, table);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"clear 24", "set 24"}));
  EXPECT_EQ(GfxOptionQuery(&t.h, 24), 1);

  g_calls.clear();
  GfxOptionClear(&t.h, 24);
  t.rec[0].chip_code = 4;
  _i_set_options(&t.h, &t.rec[0], 0, table);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"set 24"}));
  EXPECT_EQ(GfxOptionQuery(&t.h, 24), 1);
}

// A failed condition suppresses one operation and is then forgotten. Chip 9 skips option 58 but
// still gets option 59.
TEST_F(OptionsRules, ConditionAppliesToTheNextOperationOnly) {
  const option_rule table[] = {{4, 4}, {2, 58}, {2, 59}, {0, 0}};
  for (u16 chip : {4, 9}) {
    SCOPED_TRACE(chip);
    HandHandle u;
    u.rec[0].chip_code = chip;
    _i_set_options(&u.h, &u.rec[0], 0, table);
    EXPECT_EQ(GfxOptionQuery(&u.h, 58), chip == 4);
    EXPECT_EQ(GfxOptionQuery(&u.h, 59), 1);
  }
}

TEST_F(OptionsRules, OperationsFrom8UpNeitherBreakNorResetTheCondition) {
  // The two unknown operations stand between the condition and the set it guards. If they used up
  // the condition, chip 9 would get option 58; if they ended the table, chip 4 would not.
  const option_rule table[] = {{4, 4}, {8, 1}, {0xFFFF, 0}, {2, 58}, {0, 0}};
  for (u16 chip : {4, 9}) {
    SCOPED_TRACE(chip);
    HandHandle u;
    u.rec[0].chip_code = chip;
    _i_set_options(&u.h, &u.rec[0], 0, table);
    EXPECT_EQ(GfxOptionQuery(&u.h, 58), chip == 4);
  }
}

TEST_F(OptionsRules, EachConditionKindComparesItsField) {
  // Board code, chip code, chip revision, DAC code, caller's argument.
  const option_rule table[] = {{3, 0xA40}, {4, 6}, {5, 0x11}, {6, 0x291E}, {7, 1}, {2, 30}, {0, 0}};
  // Conditions in a row combine as a logical and. Every case after the first changes a single
  // field, so a failure points to the comparison that is wrong.
  struct Case {
    const char* name;
    u16 board, chip, rev, dac, arg;
    bool set;
  } cases[] = {
      {"all hold", 0xA40, 6, 0x11, 0x291E, 1, true},   {"board", 0xA41, 6, 0x11, 0x291E, 1, false},
      {"chip", 0xA40, 2, 0x11, 0x291E, 1, false},      {"revision", 0xA40, 6, 0x12, 0x291E, 1, false},
      {"dac", 0xA40, 6, 0x11, 0x2980, 1, false},       {"argument", 0xA40, 6, 0x11, 0x291E, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandHandle u;
    // The interpreter compares the record it is given, not the one for device 0 in the handle:
    // record 0 stays zero here, while the option bits still land in the handle.
    u.rec[1].board_code = c.board;
    u.rec[1].chip_code = c.chip;
    u.rec[1].chip_rev = c.rev;
    u.rec[1].dac_code = c.dac;
    _i_set_options(&u.h, &u.rec[1], c.arg, table);
    EXPECT_EQ(GfxOptionQuery(&u.h, 30), c.set);
  }
}

TEST_F(OptionsRules, TableWithoutCallPointersUsesTheOptionFunctions) {
  const option_rule table[] = {{2, 70}, {1, 23}, {0, 0}};
  t.h.ext[0] = nullptr;
  _i_set_options(&t.h, &t.rec[0], 0, table);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(GfxOptionQuery(&t.h, 70), 1);
  EXPECT_EQ(GfxOptionQuery(&t.h, 23), 0);
  // The last two calls have no expectation after them; they check that a null table and a null
  // handle are tolerated.
  _i_set_options(&t.h, &t.rec[0], 0, nullptr);  // no table: nothing happens
  _i_set_options(nullptr, &t.rec[0], 0, table);
}

// ---- Query accessors -------------------------------------------------------

TEST(Query, DeviceZeroWordsComeFromItsExport) {
  HandHandle t;
  t.hdw[0].board_code = 0xA40;
  t.hdw[0].board_num = 2;
  t.hdw[0].bus_type = 4;
  t.hdw[0].mem_size = 8192;
  t.rec[0].board_code = 0x111;  // the private record is not what these report
  EXPECT_EQ(GfxHwQueryBoardCode(&t.h), 0xA40);
  EXPECT_EQ(GfxHwQueryBoardNum(&t.h), 2);
  EXPECT_EQ(GfxHwQueryBusType(&t.h), 4);
  EXPECT_EQ(GfxHwQueryMemSize(&t.h), 8192u);
  t.h.hdw[0] = nullptr;
  EXPECT_EQ(GfxHwQueryBoardCode(&t.h), 0);
  EXPECT_EQ(GfxHwQueryMemSize(nullptr), 0u);
}

// The search goes by the presence options, not by the record pointers. Once the bit of device 1 is
// cleared, its export is still wired and filled in, yet the answer falls back to device 0. With no
// device present the answer is 0.
TEST(Query, GlintChipIsTheLastPresentDevice) {
  HandHandle t;
  t.AddDevice(1);
  t.hdw[0].chip_code = 8;  // a Gamma front end
  t.hdw[0].chip_rev = 1;
  t.hdw[1].chip_code = 6;  // the rendering chip behind it
  t.hdw[1].chip_rev = 3;
  EXPECT_EQ(GfxHwQueryGlintChipCode(&t.h), 6);
  EXPECT_EQ(GfxHwQueryGlintChipRev(&t.h), 3);

  GfxOptionClear(&t.h, GFX_OPT_DEV1_PRESENT);
  EXPECT_EQ(GfxHwQueryGlintChipCode(&t.h), 8);
  EXPECT_EQ(GfxHwQueryGlintChipRev(&t.h), 1);

  GfxOptionClear(&t.h, GFX_OPT_DEV0_PRESENT);
  EXPECT_EQ(GfxHwQueryGlintChipCode(&t.h), 0);
  EXPECT_EQ(GfxHwQueryGlintChipRev(&t.h), 0);
  EXPECT_EQ(GfxHwQueryGlintChipCode(nullptr), 0);
}

TEST(Query, MultiBoardState) {
  HandHandle t;
  t.mbs.board_count = 3;
  t.mbs.selected = -1;
  EXPECT_EQ(GfxHwQueryBoardCount(&t.h), 3);
  EXPECT_EQ(GfxQueryActiveBoard(&t.h), -1);
  // The screen counts as shared as long as system_vga is 0; setting it turns the answer to 0.
  EXPECT_EQ(GfxHwQuerySharedScreen(&t.h), 1);
  t.mbs.system_vga = 1;
  EXPECT_EQ(GfxHwQuerySharedScreen(&t.h), 0);
}

TEST(Query, RevertToVgaOnSharedBoardZeroElseByVgaLoopOption) {
  struct Case {
    // Board 0 without a system VGA reverts unconditionally. With a system VGA, or on board 1, the
    // answer follows the VGA loop option alone.
    u16 board_num, system_vga, vga_loop, expected;
  } cases[] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {0, 1, 1, 1}, {1, 0, 0, 0}, {1, 0, 1, 1}};
  for (const Case& c : cases) {
    // A new handle for each case keeps the VGA loop option from carrying over into the next one.
    HandHandle t;
    t.hdw[0].board_num = c.board_num;
    t.mbs.system_vga = c.system_vga;
    if (c.vga_loop) GfxOptionSet(&t.h, GFX_OPT_VGA_LOOP);
    EXPECT_EQ(GfxNeedRevertVGA(&t.h), c.expected) << c.board_num << " " << c.system_vga << " " << c.vga_loop;
  }
}

TEST(Query, DisplayCapabilitiesFromOptions70To72) {
  HandHandle t;
  EXPECT_EQ(GfxHwQueryDisplayCapabilities(&t.h), 0);
  GfxOptionSet(&t.h, GFX_OPT_DISPLAY_CRT);
  GfxOptionSet(&t.h, GFX_OPT_DISPLAY_2);
  // The result is a bit mask. 5 is bits 0 and 2 from the two options set so far, and
  // GFX_OPT_DISPLAY_1 then adds bit 1 to make 7.
  EXPECT_EQ(GfxHwQueryDisplayCapabilities(&t.h), 5);
  GfxOptionSet(&t.h, GFX_OPT_DISPLAY_1);
  EXPECT_EQ(GfxHwQueryDisplayCapabilities(&t.h), 7);
}

TEST(Query, PanelSizeFromTheS3PanelWordOnly) {
  struct Case {
    u16 family, word, width, height;
  } cases[] = {
      {GFX_FAMILY_S3, 0x0010, 640, 480},  {GFX_FAMILY_S3, 0xFF5F, 1024, 768}, {GFX_FAMILY_S3, 0x0030, 0, 0},
      {GFX_FAMILY_S3, 0x0001, 0, 0},      {GFX_FAMILY_3D, 0x0010, 0, 0},      {GFX_FAMILY_3D, 0x0050, 0, 0},
  };
  for (const Case& c : cases) {
    HandHandle t;
    t.rec[0].family = c.family;
    // The panel word is written by its byte offset in hdw_record, so this test depends on the
    // record's layout: moving the fields before offset 186 breaks it. Copying the bytes avoids an
    // access through a pointer of the wrong type.
    std::memcpy(reinterpret_cast<u8*>(&t.rec[0]) + 186, &c.word, 2);
    EXPECT_EQ(GfxHwQueryPanelScreenWidth(&t.h), c.width) << std::hex << c.family << " " << c.word;
    EXPECT_EQ(GfxHwQueryPanelScreenHeight(&t.h), c.height) << std::hex << c.family << " " << c.word;
  }
  EXPECT_EQ(GfxHwQueryPanelScreenWidth(nullptr), 0);
}

TEST(Query, ModeRecordsReadThroughTheirAccessors) {
  HandHandle t;
  t.ghw = {};
  t.ghw.bpp = 16;
  t.ghw.color_mode = 7;
  t.ghw.color_count = 65536;
  t.ghw.frame_width = 1024;
  t.ghw.frame_height = 2048;
  t.ghw.page_count = 2;
  t.ghw.pitch = 2048;
  t.ghw.gun_depth = 8;
  t.ghw.screen_width = 1024;
  t.ghw.screen_height = 768;
  t.ghw.screen_width_mm = 320;
  t.ghw.screen_height_mm = 240;
  t.crt.refresh = 75;
  t.crt.panel_pixel_clock = 65000000;
  t.gdc.screen_mode = 0xFD;  // only bits 0-1 count
  EXPECT_EQ(GfxQueryBitsPerPixel(&t.h), 16);
  EXPECT_EQ(GfxQueryColorMode(&t.h), 7);
  EXPECT_EQ(GfxQueryColorCount(&t.h), 65536u);
  EXPECT_EQ(GfxQueryFrameWidth(&t.h), 1024);
  EXPECT_EQ(GfxQueryFrameHeight(&t.h), 2048);
  EXPECT_EQ(GfxQueryPageCount(&t.h), 2);
  EXPECT_EQ(GfxQueryPitch(&t.h), 2048);
  EXPECT_EQ(GfxQueryPltGunDepth(&t.h), 8);
  EXPECT_EQ(GfxQueryScreenWidth(&t.h), 1024);
  EXPECT_EQ(GfxQueryScreenHeight(&t.h), 768);
  EXPECT_EQ(GfxQueryScreenWidthMM(&t.h), 320);
  EXPECT_EQ(GfxQueryScreenHeightMM(&t.h), 240);
  EXPECT_EQ(GfxQueryScreenRefresh(&t.h), 75);
  EXPECT_EQ(GfxHwQueryPanelPixelclock(&t.h), 65000000u);
  // 0xFD ends in binary 01, so masking to two bits leaves 1.
  EXPECT_EQ(GfxQueryScreenMode(&t.h), 1);

  // With its record gone, an accessor answers 0 instead of reading through the null pointer.
  t.h.ghw = nullptr;
  t.h.crt = nullptr;
  t.h.gdc = nullptr;
  EXPECT_EQ(GfxQueryPitch(&t.h), 0);
  EXPECT_EQ(GfxQueryColorCount(&t.h), 0u);
  EXPECT_EQ(GfxQueryScreenRefresh(&t.h), 0);
  EXPECT_EQ(GfxQueryScreenMode(&t.h), 0);
}

// Sets up a linear aperture at entry 1, which la_index selects, and a page of 600 lines of 1024
// bytes, or 614400 bytes. Page 1 is the current one, so asking for the current page gives a
// different address from page 0.
class QueryLinear : public ::testing::Test {
 protected:
  void SetUp() override {
    t.rec[0].la_index = 1;
    t.membases.count = 2;
    t.membases.entry[1].kind = GFX_AP_LINEAR;
    t.membases.entry[1].mapped = 0x40000000;
    t.ghw.frame_height = 600;
    t.ghw.pitch = 1024;
    t.gdc.current_page = 1;
  }
  HandHandle t;
};

TEST_F(QueryLinear, BaseOfTheLinearEntry) {
  u32 base = 1;
  EXPECT_EQ(GfxLABaseGet(&t.h, &base), GFX_OK);
  EXPECT_EQ(base, 0x40000000u);
  t.membases.entry[1].kind = GFX_AP_VGA_WINDOW;
  // The output starts at 1 so that the 0 expected after the refusal must have been written by the
  // call.
  base = 1;
  EXPECT_EQ(GfxLABaseGet(&t.h, &base), GFX_ERR_UNSUPPORTED_LINEAR);
  EXPECT_EQ(base, 0u);
}

TEST_F(QueryLinear, PageBaseNeedsALinearAddressRecord) {
  u32 base = 1;
  // Refused although the aperture entry is linear: the page base comes from the separate record in
  // h.lad, which is still null at this point.
  EXPECT_EQ(GfxLAPageBaseGet(&t.h, &base), GFX_ERR_UNSUPPORTED_LINEAR);
  EXPECT_EQ(base, 0u);
  LAD lad{};
  lad.kind = 2;
  lad.page_base = 0x1234;
  t.h.lad = &lad;
  EXPECT_EQ(GfxLAPageBaseGet(&t.h, &base), GFX_OK);
  EXPECT_EQ(base, 0x1234u);
}

TEST_F(QueryLinear, PagePointerIsBasePlusPagesOfFrame) {
  u32 a = 1;
  EXPECT_EQ(GfxLAPagePtrGet(&t.h, 2, &a), GFX_OK);
  // Two pages are 1228800 bytes (0x12C000), giving 0x4012C000. For -1 the page number is read from
  // gdc.current_page, here 1, giving 0x40096000.
  EXPECT_EQ(a, 0x40000000u + 2 * 600 * 1024);
  EXPECT_EQ(GfxLAPagePtrGet(&t.h, -1, &a), GFX_OK);  // the current page
  EXPECT_EQ(a, 0x40000000u + 600 * 1024);

  // Only the request for the current page needs the gdc record; an explicit page still works
  // without it. Without ghw even page 0 is refused, although its offset would be 0.
  t.h.gdc = nullptr;
  a = 1;
  EXPECT_EQ(GfxLAPagePtrGet(&t.h, -1, &a), GFX_ERR_UNSUPPORTED_LINEAR);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(GfxLAPagePtrGet(&t.h, 0, &a), GFX_OK);
  t.h.ghw = nullptr;
  EXPECT_EQ(GfxLAPagePtrGet(&t.h, 0, &a), GFX_ERR_UNSUPPORTED_LINEAR);
  EXPECT_EQ(a, 0u);
}

TEST(Query, BusInfoOfAPciBoard) {
  HandHandle t;
  t.rec[0].bus_type = 4;
  // The high byte is the bus. The low byte 0x15 is binary 00010 101: the upper five bits give
  // device 2 and the lower three give function 5.
  t.rec[0].pci_address = 0x0215;  // bus 2, device 2, function 5
  t.rec[0].irq_line = 11;
  GFX_BUS_INFO info;
  // Filling the struct with 0xAB first makes any field the call leaves unwritten show up.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(GfxHwQueryBusInfo(&t.h, &info), GFX_OK);
  EXPECT_EQ(info.bus_type, 4);
  EXPECT_EQ(info.irq_line, 11);
  EXPECT_EQ(info.zero[0], 0);
  EXPECT_EQ(info.zero[1], 0);
  EXPECT_EQ(info.bus, 2);
  EXPECT_EQ(info.device, 2);
  EXPECT_EQ(info.function, 5);
}

TEST(Query, BusInfoOfOtherBusTypes) {
  struct Case {
    u16 type;
    GFX_ERR result;
  } cases[] = {{1, GFX_OK}, {2, GFX_OK}, {3, GFX_OK}, {0, GFX_ERR_BAD_HANDLE}, {5, GFX_ERR_BAD_HANDLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HandHandle t;
    t.rec[0].bus_type = c.type;
    // The address and interrupt line are given values so that copying them for a bus that is not
    // PCI would be noticed. The output is filled in the same way for the refused types 0 and 5.
    t.rec[0].pci_address = 0x0215;
    t.rec[0].irq_line = 11;
    GFX_BUS_INFO info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(GfxHwQueryBusInfo(&t.h, &info), c.result);
    // Only the bus type is filled in; everything after it is zero.
    EXPECT_EQ(info.bus_type, c.type);
    const u8* p = reinterpret_cast<const u8*>(&info);
    // Starts at 2 because bus_type takes up the first two bytes.
    for (size_t i = 2; i < sizeof info; i++) EXPECT_EQ(p[i], 0) << i;
  }
  HandHandle t;
  GFX_BUS_INFO info;
  EXPECT_EQ(GfxHwQueryBusInfo(nullptr, &info), GFX_ERR_NULL_HANDLE);
  EXPECT_EQ(GfxHwQueryBusInfo(&t.h, nullptr), GFX_ERR_NULL);
}

// ---- Lookups -----------------------------------------------------------------

TEST(Lookup, IdsFirstMatchWinsAndTheEndIsNotTheNullRow) {
  // Id 0 has a row of its own, so a search must not treat a zero id as the end of the table. Ids
  // without a row give "?".
  struct Case {
    u16 id;
    const char* text;
  } cases[] = {
      {3, "GLINT Delta"},  {0, "NULL"},          {0x18, "nVIDIA RIVA128"}, {0x19, "nVIDIA RIVA128TNT"},
      {0x883D, "S3 ViRGE/VX"}, {0x3D07, "PERMEDIA 2"}, {0x291E, "RGB526DB"},  {0xBD2, "TI3026"},
      {0x3225, "VPX3225"}, {0x1234, "?"},          {0xFFFF, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GfxLookupId(nullptr, c.id), c.text) << std::hex << c.id;
}

TEST(Lookup, ColorModes) {
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 1), "4bpp 6bpg");
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 7), "16bpp 5:6:5");
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 11), "32bpp WID/4");
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 12), "32bpp 8:8:8+OL");
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 0), "NULL");
  EXPECT_STREQ(GfxLookupColorMode(nullptr, 13), "?");
}

TEST(Lookup, IdLookupOverAnyTable) {
  // The row with a null text ends the table. That is why 7 is not found although its id matches,
  // and why 8 is never reached. Of the two rows for 5 the first one wins.
  const gfx_id_row table[] = {{5, "five"}, {5, "again"}, {0, "zero"}, {7, nullptr}, {8, "after end"}};
  EXPECT_STREQ(id_lookup(table, 5), "five");
  EXPECT_STREQ(id_lookup(table, 0), "zero");
  EXPECT_STREQ(id_lookup(table, 7), "?");
  EXPECT_STREQ(id_lookup(table, 8), "?");
  EXPECT_STREQ(id_lookup(nullptr, 5), "?");
}

TEST(Lookup, StatusTexts) {
  struct Case {
    GFX_ERR code;
    const char* text;
  } cases[] = {
      {0x00000000, "no error"},
      {0x06060B00, "initcode buffer overflow"},
      {0x06000001, "mode specification modified"},
      {0x06990000, "?"},
      {0x06040C00, "invalid: x/y frame"},
      {0x06040C01, "invalid: x/y frame?"},
      {0x060D1600, "crc check: EEROM"},
      {0x06142000, "inconsistent: Boardcode / Chip ID"},
      {0x06110D00, "try to call an init twice: invalid VESA mode number"},
      {0x00000100, "no error: boardcode"},
      {0x06090000, "not supported"},
      {0x06093300, "not supported?"},
      {0x06990001, "??"},
      {0x00FF0000, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GfxErrorMsgGet(c.code), c.text) << std::hex << c.code;
}

TEST(Lookup, ComposedStatusTextsShareOneBuffer) {
  const char* a = GfxErrorMsgGet(0x06040C00);
  // The copy must be taken before the next lookup, which overwrites the buffer that a points to. A
  // caller that needs two texts at once has to do the same.
  std::string first = a;
  const char* b = GfxErrorMsgGet(0x06010000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, "invalid: x/y frame");
  EXPECT_STREQ(a, "memory operations");
}

TEST(Lookup, BoardNames) {
  // The boards the rest of the system names by code all have a name.
  for (u16 code : {0xA20, 0xA21, 0xA30, 0xA31, 0xA32, 0xA34, 0xA35, 0xA40, 0xA41, 0xA42, 0xA43, 0xA44, 0xB10,
                   0x93B, 0x951, 0x952, 0x960, 0x962}) {
    const char* name = _i_lookup_boardname(nullptr, code);
    ASSERT_NE(name, nullptr);
    // The lookup returns "unknown" for a missing code, so a pointer that is not null does not
    // prove that the board has a name.
    EXPECT_STRNE(name, "unknown") << std::hex << code;
    // With its terminator a name of 19 characters takes 20 bytes.
    EXPECT_LE(std::strlen(name), 19u) << name;
  }
  EXPECT_STREQ(_i_lookup_boardname(nullptr, 0x123), "unknown");
  EXPECT_STREQ(_i_lookup_boardname(nullptr, 0xFFFF), "unknown");
  // Unlike the id lookup, code 0 has no name of its own here.
  EXPECT_STREQ(_i_lookup_boardname(nullptr, 0), "unknown");

  HandHandle t;
  t.hdw[0].board_code = 0xA40;
  EXPECT_STREQ(GfxHwQueryBoardName(&t.h), _i_lookup_boardname(nullptr, 0xA40));
  t.hdw[0].board_code = 0x1;
  EXPECT_STREQ(GfxHwQueryBoardName(&t.h), "unknown");
  EXPECT_STREQ(GfxHwQueryBoardName(nullptr), "unknown");
}

}  // namespace
