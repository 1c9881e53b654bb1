// Mode specification: the tagged list, the completion pipeline with its
// checks and refusals, colour modes, board limits, sync polarities, TV
// timing and the mode name.
#include <cctype>
#include <charconv>
#include <cstdio>

#include "spec_fixture.h"

namespace {

using spectest::Pack;

class ModeSpec : public spectest::SpecTest {
 protected:
  void TearDown() override {
    rec->timing_records = nullptr;
    rec->timing_count = 0;
    gfx_gen_table[1].spec_frame = saved_frame_;
    SpecTest::TearDown();
  }
  // Replaces the "3D" frame fit by one that records what it saw.
  void FakeFrame(GFX_ERR result) {
    frame_result_ = result;
    frame_calls_ = 0;
    gfx_gen_table[1].spec_frame = &ModeSpec::Frame;
    self_ = this;
  }
  static GFX_ERR Frame(HDL*, u16 dev, mode_spec* s) {
    self_->frame_calls_++;
    self_->frame_dev_ = dev;
    self_->frame_saw_bpp_ = s->bpp;
    self_->frame_saw_htotal_ = s->timing.htotal;
    s->frame_width = s->xres;
    s->frame_height = s->yres;
    return self_->frame_result_;
  }
  // A timing block for GFX_SPEC_TIMING: 640 x 480 at 25.175 MHz.
  static CRT Block() { return support::Crt640x480(); }
  static u32 Addr(const void* p) { return (u32)(uintptr_t)p; }

  gfx_spec_frame_fn saved_frame_ = gfx_gen_table[1].spec_frame;
  static ModeSpec* self_;
  GFX_ERR frame_result_ = GFX_OK;
  u32 frame_calls_ = 0;
  u16 frame_dev_ = 0xFFFF, frame_saw_bpp_ = 0, frame_saw_htotal_ = 0;
};
ModeSpec* ModeSpec::self_ = nullptr;

TEST_F(ModeSpec, EntryConditions) {
  // Without init-code support: success at once and the mode spec stays zero.
  GfxOptionClear(h, GFX_OPT_INITCODE);
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480}), GFX_OK);
  const mode_spec zero{};
  EXPECT_EQ(std::memcmp(&spec, &zero, sizeof(spec)), 0);
  GfxOptionSet(h, GFX_OPT_INITCODE);

  EXPECT_EQ(GfxModeCreate(h, nullptr, GFX_SPEC_XRES, 640, 0), GFX_ERR_NULL_SPEC);
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, 99, 1}), GFX_ERR_BAD_TAG);
  EXPECT_EQ(Make({GFX_SPEC_TIMING, 0}), GFX_ERR_NULL);

  // A family without a frame fit.
  rec->family = 0x1234;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640}), GFX_ERR_UNSUPPORTED_BOARD);
  rec->family = GFX_FAMILY_3D;
  EXPECT_EQ(_i_spec_init_hdw(h), GFX_OK);
  EXPECT_EQ(rec->spec_frame, gfx_gen_table[1].spec_frame);
}

TEST_F(ModeSpec, TagsFillTheSpec) {
  const u32 list[] = {GFX_SPEC_XRES,  0x10320, GFX_SPEC_YRES,      200, GFX_SPEC_FRAME_WIDTH, 1024,
                      GFX_SPEC_BPP,   16,      GFX_SPEC_PAGES,     2,   GFX_SPEC_COLORMODE,   7,
                      GFX_SPEC_REFRESH, 72,    GFX_SPEC_HFREQ,     31,  GFX_SPEC_BACKPORCH,   40,
                      GFX_SPEC_FLAGS, 0x100,   GFX_SPEC_END};
  EXPECT_EQ(GfxSpecParseArgs(h, &spec, list), GFX_OK);
  EXPECT_EQ(spec.xres, 0x320);  // low 16 bits
  EXPECT_EQ(spec.yres, 200);
  EXPECT_EQ(spec.frame_width, 1024);
  EXPECT_EQ(spec.bpp, 16);
  EXPECT_EQ(spec.pages, 2);
  EXPECT_EQ(spec.colormode, 7);
  EXPECT_EQ(spec.refresh, 72000u);
  EXPECT_EQ(spec.hfreq, 31000u);
  EXPECT_EQ(spec.backporch, 40);
  EXPECT_EQ(spec.flags, 0x100u);

  // A valid EEPROM record is unpacked; an invalid one is ignored.
  const timing_record good = support::Pack800x600(true);
  timing_record bad = good;
  bad.w[0] = 3;
  std::memset(&spec, 0, sizeof(spec));
  const u32 l2[] = {GFX_SPEC_EEROM_TIMING, Addr(&bad), GFX_SPEC_END};
  EXPECT_EQ(GfxSpecParseArgs(h, &spec, l2), GFX_OK);
  EXPECT_EQ(spec.xres, 0);
  const u32 l3[] = {GFX_SPEC_EEROM_TIMING, Addr(&good), GFX_SPEC_END};
  EXPECT_EQ(GfxSpecParseArgs(h, &spec, l3), GFX_OK);
  EXPECT_EQ(spec.xres, 800);
  EXPECT_EQ(spec.timing.vtotal, 619);
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_HPOS);

  // The variadic form gives what the list form gives.
  mode_spec a{}, b{};
  EXPECT_EQ(GfxModeCreate(h, &a, GFX_SPEC_XRES, 800, GFX_SPEC_YRES, 600, GFX_SPEC_REFRESH, 75, GFX_SPEC_COLORMODE, 7,
                          GFX_SPEC_END),
            GFX_OK);
  const u32 l4[] = {GFX_SPEC_XRES, 800, GFX_SPEC_YRES, 600, GFX_SPEC_REFRESH, 75, GFX_SPEC_COLORMODE, 7, GFX_SPEC_END};
  EXPECT_EQ(GfxModeCreateList(h, &b, l4), GFX_OK);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(a.bpp, 16);
}

TEST_F(ModeSpec, CompletesAModeAndNamesIt) {
  EXPECT_EQ(Make({GFX_SPEC_XRES, 1280, GFX_SPEC_YRES, 1024, GFX_SPEC_COLORMODE, 9, GFX_SPEC_REFRESH, 75}), GFX_OK);
  EXPECT_STREQ(spec.name, "A41:1280x1024:32:888:75");
  // Board 0xA41 double-buffers the mode (the family's frame fit).
  EXPECT_EQ(spec.flags, GFX_MODE_GRAPHICS | GFX_MODE_DOUBLE_BUFFER);
  EXPECT_EQ(spec.bpp, 32);
  EXPECT_EQ(spec.gun_layout, 0x888);
  EXPECT_EQ(spec.colors, 16777216u);
  EXPECT_EQ(spec.timing.pixel_clock, 135000000u);  // built-in record 25
  EXPECT_EQ(spec.clock, 135000000u);
  EXPECT_EQ(spec.hfreq, 79976u);
  EXPECT_EQ(spec.refresh, 75024u);
  EXPECT_EQ(spec.timing.refresh, 75);
  // The record's polarities stand.
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_FIXED | GFX_SYNC_HPOS | GFX_SYNC_VPOS);

  // A name the caller put is kept; a text-mode flag suppresses the graphics flag.
  std::memset(&spec, 0, sizeof(spec));
  std::strcpy(spec.name, "mine");
  spec.flags = GFX_MODE_TEXT;
  EXPECT_EQ(GfxModeCreate(h, &spec, GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_BPP, 8, GFX_SPEC_END), GFX_OK);
  EXPECT_STREQ(spec.name, "mine");
  EXPECT_EQ(spec.flags & ~GFX_MODE_DOUBLE_BUFFER, GFX_MODE_TEXT);
}

TEST_F(ModeSpec, ColourModes) {
  struct Case {
    u16 bpp, colormode;
    std::vector<u16> options;
    GFX_ERR status;
    u16 mode, want_bpp;
  };
  const Case cases[] = {
      {16, 0, {GFX_OPT_CM6, GFX_OPT_CM7}, GFX_OK, 7, 16},
      {16, 0, {GFX_OPT_CM6}, GFX_OK, 6, 16},
      {15, 0, {GFX_OPT_CM7}, GFX_WARN_SPEC_MODIFIED, 7, 16},
      {15, 0, {GFX_OPT_CM6, GFX_OPT_CM7}, GFX_WARN_SPEC_MODIFIED, 6, 16},
      {12, 0, {GFX_OPT_CM5}, GFX_WARN_SPEC_MODIFIED, 5, 16},
      {0, 0, {GFX_OPT_CM4}, GFX_OK, 4, 8},
      {0, 0, {GFX_OPT_CM3}, GFX_OK, 3, 8},
      {4, 0, {GFX_OPT_CM1, GFX_OPT_CM2}, GFX_OK, 2, 4},
      {4, 0, {GFX_OPT_CM1}, GFX_OK, 1, 4},
      {4, 0, {GFX_OPT_CM4}, GFX_WARN_SPEC_MODIFIED, 4, 8},
      {24, 0, {GFX_OPT_CM8, GFX_OPT_CM9}, GFX_OK, 8, 24},
      {32, 0, {GFX_OPT_CM9}, GFX_OK, 9, 32},
      {32, 0, {GFX_OPT_CM3}, GFX_WARN_SPEC_MODIFIED, 3, 8},  // nothing deeper: colour mode 3
      {32, 0, {}, GFX_ERR_BAD_COLORMODE, 0, 0},
      {0, 9, {GFX_OPT_CM7}, GFX_ERR_BAD_COLORMODE, 0, 0},
      {32, 10, {GFX_OPT_CM10}, GFX_OK, 10, 32},
      {16, 12, {GFX_OPT_CM12}, GFX_WARN_SPEC_MODIFIED, 12, 32},
      // Outside the table: refused, never used as an index.
      {0, 13, {GFX_OPT_CM9}, GFX_ERR_BAD_MODE, 0, 0},
      {0, 0xFFFF, {GFX_OPT_CM9}, GFX_ERR_BAD_MODE, 0, 0},
  };
  const u16 all[] = {GFX_OPT_CM1, GFX_OPT_CM2, GFX_OPT_CM3, GFX_OPT_CM4,  GFX_OPT_CM5,  GFX_OPT_CM6,
                     GFX_OPT_CM7, GFX_OPT_CM8, GFX_OPT_CM9, GFX_OPT_CM10, GFX_OPT_CM11, GFX_OPT_CM12};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " colour mode " << c.colormode);
    for (u16 o : all) GfxOptionClear(h, o);
    for (u16 o : c.options) GfxOptionSet(h, o);
    std::memset(&spec, 0, sizeof(spec));
    spec.bpp = c.bpp;
    spec.colormode = c.colormode;
    EXPECT_EQ(_i_colormode(h, &spec), c.status);
    if (c.status == GFX_OK || c.status == GFX_WARN_SPEC_MODIFIED) {
      EXPECT_EQ(spec.colormode, c.mode);
      EXPECT_EQ(spec.bpp, c.want_bpp);
      EXPECT_EQ(spec.gun_layout, color_info[c.mode].gun_layout);
      EXPECT_EQ(spec.colors, color_info[c.mode].colors);
    }
  }
  // Through the pipeline the refusal ends the completion.
  for (u16 o : all) GfxOptionClear(h, o);
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 13}), GFX_ERR_BAD_MODE);
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_BPP, 8}), GFX_ERR_BAD_COLORMODE);
}

TEST_F(ModeSpec, BoardLimits) {
  struct Case {
    u16 board;
    u32 mem_kb;
    u16 eerom_flags;
    u32 max_pixclk;
    u16 x, y, colormode;
    u32 refresh;
    GFX_ERR status;
    u32 clock;
  };
  const Case cases[] = {
      // 0xA80 uses the limits of 0xA14: 1152 pixels at 32 bpp.
      {0xA80, 8192, 0, 0, 1280, 1024, 9, 75, GFX_ERR_BAD_FRAME, 0},
      {0xA80, 8192, 0, 0, 1152, 864, 9, 75, GFX_OK, 108000000},
      // 0xA40 uses 0xA10's: 208 MHz at 32 bpp, 220 MHz at 8 bpp; a device
      // maximum of 0 sets no limit of its own.
      {0xA40, 8192, 0, 0, 1600, 1200, 9, 85, GFX_WARN_SPEC_MODIFIED, 208000000},
      {0xA40, 8192, 0, 0, 1600, 1200, 4, 85, GFX_WARN_SPEC_MODIFIED, 220000000},
      {0xA40, 8192, 0, 0, 1280, 1024, 9, 75, GFX_OK, 135000000},
      // Device 0's maximum applies with or without a table row.
      {0xA40, 8192, 0, 100000000, 1280, 1024, 4, 75, GFX_WARN_SPEC_MODIFIED, 100000000},
      {0x9FF, 8192, 0, 100000000, 1280, 1024, 4, 75, GFX_WARN_SPEC_MODIFIED, 100000000},
      {0x9FF, 8192, 0, 0, 1600, 1200, 9, 85, GFX_OK, 229500000},
      // Rows with a flag mask apply only when the EEPROM flag word holds it.
      {0x940, 8192, 0x1, 0, 1600, 1200, 7, 85, GFX_WARN_SPEC_MODIFIED, 205000000},
      {0x940, 8192, 0x0, 0, 1600, 1200, 7, 85, GFX_WARN_SPEC_MODIFIED, 175000000},
      // Rows with a memory size apply to that size only.
      {0x9B0, 512, 0, 0, 1024, 768, 4, 75, GFX_WARN_SPEC_MODIFIED, 50000000},
      {0x9B0, 1024, 0, 0, 1024, 768, 4, 75, GFX_OK, 78748000},
  };
  GfxOptionSet(h, GFX_OPT_CM7);
  // The limit rows are looked up by board code whatever the family; the
  // family's frame fit is taken out so that small memories do not refuse.
  const gfx_spec_frame_fn saved_frame = gfx_gen_table[1].spec_frame;
  gfx_gen_table[1].spec_frame = [](HDL*, u16, mode_spec*) -> GFX_ERR { return GFX_OK; };
  _i_spec_init_hdw(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.board << std::dec << " " << c.x << "x" << c.y << " mode "
                                    << c.colormode << " @" << c.refresh);
    rec->board_code = c.board;
    rec->mem_size = c.mem_kb;
    rec->eerom_flags = c.eerom_flags;
    rec->max_pixclk = c.max_pixclk;
    EXPECT_EQ(Make({GFX_SPEC_XRES, c.x, GFX_SPEC_YRES, c.y, GFX_SPEC_COLORMODE, c.colormode, GFX_SPEC_REFRESH,
                    c.refresh}),
              c.status);
    if (c.clock) {
      EXPECT_EQ(spec.timing.pixel_clock, c.clock);
      EXPECT_EQ(spec.clock, c.clock);
      // The frequencies follow the final clock.
      EXPECT_EQ(spec.hfreq, (c.clock + spec.timing.htotal / 2) / spec.timing.htotal);
    }
  }
  gfx_gen_table[1].spec_frame = saved_frame;
  _i_spec_init_hdw(h);
}

// The limit checks look only at the rows of the board's code; they answer
// as a walk through the whole table does, for every row's board, memory
// and flag mask at every depth, below, at and past each width limit, and
// for codes the table lacks (the end row's 0 among them).
TEST_F(ModeSpec, BoardLimitsAsTheWholeTableGives) {
  struct Whole {
    GFX_ERR resolution;
    u32 clock;
  };
  auto whole = [](u16 code, u16 mem, u16 flags, u16 bpp, u16 xres, u32 clock) {
    u16 board = code;
    for (const crt_check_bc* p = _i_crt_check_tbl_bc; p->board; p++)
      if (p->board == code) board = p->partner;
    auto applies = [&](const crt_check_row& r) {
      return r.board == board && (!r.mem_kb || r.mem_kb == mem) &&
             (!r.flag_mask || (flags & r.flag_mask) == r.flag_mask) && (r.bpp == bpp || (r.bpp == 0 && bpp <= 8));
    };
    Whole w{GFX_OK, clock};
    for (const crt_check_row* r = _i_crt_check_tbl; r->board; r++)
      if (applies(*r) && r->max_xres < xres) w.resolution = GFX_ERR_BAD_FRAME;
    for (const crt_check_row* r = _i_crt_check_tbl; r->board; r++) {
      if (!applies(*r) || r->max_xres < xres) continue;
      if (w.clock > r->max_clock) w.clock = r->max_clock;
      break;
    }
    return w;
  };
  std::vector<u16> codes{0, 0x9FF, 0xFFFF};
  for (const crt_check_bc* p = _i_crt_check_tbl_bc; p->board; p++) codes.push_back(p->board);
  for (const crt_check_row* r = _i_crt_check_tbl; r->board; r++) codes.push_back(r->board);
  rec->max_pixclk = 0;
  unsigned checked = 0;
  for (const crt_check_row* row = _i_crt_check_tbl; row->board; row++) {
    for (u16 code : codes) {
      if (code != row->board && row != _i_crt_check_tbl) continue;  // the odd codes once, with the first row
      for (u16 bpp : {4, 8, 15, 16, 24, 32}) {
        const u16 widths[] = {640, row->max_xres, static_cast<u16>(row->max_xres + 1)};
        for (u16 xres : widths) {
          const u16 mem = row->mem_kb ? row->mem_kb : 8192;
          SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << bpp << " bpp " << xres << " "
                                          << mem << " KB flags " << row->flag_mask);
          rec->board_code = code;
          rec->mem_size = mem;
          rec->eerom_flags = row->flag_mask;
          const Whole w = whole(code, mem, row->flag_mask, bpp, xres, 400000000u);
          std::memset(&spec, 0, sizeof(spec));
          spec.bpp = bpp;
          spec.xres = xres;
          spec.timing = Block();
          spec.timing.pixel_clock = 400000000u;
          EXPECT_EQ(_i_resolution_check(h, &spec), w.resolution);
          EXPECT_EQ(_i_crt_check(h, &spec), w.clock != 400000000u ? GFX_WARN_SPEC_MODIFIED : GFX_OK);
          EXPECT_EQ(spec.timing.pixel_clock, w.clock);
          checked++;
        }
      }
    }
  }
  EXPECT_GT(checked, 126u * 18);
}

TEST_F(ModeSpec, EepromTimingSkipsTheTableButNotTheDeviceMaximum) {
  rec->board_code = 0xA40;  // 208 MHz at 32 bpp by the table
  timing_record fast = Pack(1280, 1024, 230000000, 2400, 16, 144, 1277, 1, 3);
  rec->timing_records = fast.w;
  rec->timing_count = 1;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 1280, GFX_SPEC_YRES, 1024, GFX_SPEC_COLORMODE, 9, GFX_SPEC_REFRESH, 75}), GFX_OK);
  EXPECT_TRUE(spec.flags & GFX_MODE_TRUSTED_TIMING);
  EXPECT_EQ(spec.timing.pixel_clock, 230000000u);

  rec->max_pixclk = 200000000;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 1280, GFX_SPEC_YRES, 1024, GFX_SPEC_COLORMODE, 9, GFX_SPEC_REFRESH, 75}),
            GFX_WARN_SPEC_MODIFIED);
  EXPECT_EQ(spec.timing.pixel_clock, 200000000u);
  EXPECT_EQ(spec.hfreq, 83333u);
}

TEST_F(ModeSpec, CallerTimingBlocks) {
  struct Case {
    const char* what;
    void (*edit)(CRT&);
    GFX_ERR status;
  };
  const Case cases[] = {
      {"valid", [](CRT&) {}, GFX_OK},
      {"zero vtotal", [](CRT& c) { c.vtotal = 0; }, GFX_ERR_BAD_MODE},
      {"zero pixel clock", [](CRT& c) { c.pixel_clock = 0; }, GFX_ERR_BAD_MODE},
      {"htotal below the line", [](CRT& c) { c.htotal = 799; }, GFX_ERR_BAD_MODE},
      {"vtotal below the frame", [](CRT& c) { c.vtotal = 524; }, GFX_ERR_BAD_MODE},
      {"huge porch", [](CRT& c) { c.hbp = 0xFFFF; }, GFX_ERR_BAD_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRT block = Block();
    c.edit(block);
    EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_TIMING, Addr(&block)}),
              c.status);
  }
  // The valid block keeps its values; the frequencies are derived.
  CRT block = Block();
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_TIMING, Addr(&block)}), GFX_OK);
  EXPECT_EQ(spec.timing.htotal, 800);
  EXPECT_EQ(spec.clock, 25175000u);
  EXPECT_EQ(spec.hfreq, 31469u);
  EXPECT_EQ(spec.refresh, 59941u);
  EXPECT_EQ(spec.timing.refresh, 59);

  // A block without htotal is no timing: the library finds one.
  block = Block();
  block.htotal = 0;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_REFRESH, 60, GFX_SPEC_TIMING,
                  Addr(&block)}),
            GFX_OK);
  EXPECT_EQ(spec.timing.htotal, 800);
  EXPECT_EQ(spec.timing.pixel_clock, 25172000u);  // built-in record 2

  // Polarities of a block are replaced unless the block fixes them.
  block = Block();
  block.sync_flags = GFX_SYNC_HPOS | GFX_SYNC_VPOS;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_TIMING, Addr(&block)}), GFX_OK);
  EXPECT_EQ(spec.timing.sync_flags, 0u);
  block.sync_flags |= GFX_SYNC_FIXED;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_TIMING, Addr(&block)}), GFX_OK);
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_FIXED | GFX_SYNC_HPOS | GFX_SYNC_VPOS);

  // A formula that rounds its clock to 0 is refused too.
  EXPECT_EQ(Make({GFX_SPEC_XRES, 120, GFX_SPEC_YRES, 120, GFX_SPEC_COLORMODE, 3, GFX_SPEC_REFRESH, 1, GFX_SPEC_FLAGS,
                  GFX_MODE_FORMULA_ONLY}),
            GFX_ERR_BAD_MODE);
}

TEST(ModeSpecSync, Polarities) {
  struct Case {
    u16 y;
    u32 clock;
    u16 refresh;
    bool interlaced;
    u32 expected;
  };
  const u32 both = GFX_SYNC_HPOS | GFX_SYNC_VPOS;
  const Case cases[] = {
      {350, 25000000, 70, false, GFX_SYNC_HPOS},
      {400, 25000000, 70, false, GFX_SYNC_VPOS},
      {480, 25000000, 60, false, 0},
      {600, 40000000, 60, false, both},
      {600, 60000000, 60, false, 0},
      {768, 44900000, 43, true, both},
      {768, 65000000, 60, false, 0},
      {768, 78750000, 75, false, both},
      {768, 75000000, 73, false, both},
      {768, 75000000, 72, false, 0},   // 3 Hz away: signed compare, not a wrap
      {768, 80000000, 77, false, both},
      {768, 80000000, 78, false, 0},
      {864, 94000000, 70, false, 0},
      {1024, 108000000, 60, false, 0},
      {1024, 135000000, 75, false, both},
      {1024, 160000000, 86, false, both},
      {1200, 175000000, 67, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << " lines @" << c.refresh);
    mode_spec s{};
    s.yres = c.y;
    s.timing.pixel_clock = c.clock;
    s.timing.refresh = c.refresh;
    // The caller's polarities never survive.
    s.timing.sync_flags = both | (c.interlaced ? GFX_SYNC_INTERLACED : 0);
    _i_sync(nullptr, &s);
    EXPECT_EQ(s.timing.sync_flags & both, c.expected);
    EXPECT_EQ(s.timing.sync_flags & GFX_SYNC_INTERLACED, c.interlaced ? GFX_SYNC_INTERLACED : 0u);
  }
}

TEST_F(ModeSpec, SyncThroughThePipeline) {
  // Formula modes get the heuristics: 640 x 350 at 70 Hz +h -v.
  EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 350, GFX_SPEC_COLORMODE, 3, GFX_SPEC_REFRESH, 70}), GFX_OK);
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_HPOS);
  EXPECT_EQ(Make({GFX_SPEC_XRES, 1024, GFX_SPEC_YRES, 768, GFX_SPEC_COLORMODE, 3, GFX_SPEC_REFRESH, 75, GFX_SPEC_FLAGS,
                  GFX_MODE_FORMULA_ONLY}),
            GFX_OK);
  EXPECT_EQ(spec.timing.sync_flags, GFX_SYNC_HPOS | GFX_SYNC_VPOS);
}

TEST_F(ModeSpec, FrameFitRunsAfterColourAndResolution) {
  const GFX_ERR results[] = {GFX_OK, GFX_WARN_SPEC_MODIFIED, GFX_ERR_BAD_FRAME};
  for (GFX_ERR r : results) {
    SCOPED_TRACE(r);
    FakeFrame(r);
    GFX_ERR st = Make({GFX_SPEC_XRES, 800, GFX_SPEC_YRES, 600, GFX_SPEC_COLORMODE, 7, GFX_SPEC_REFRESH, 75});
    EXPECT_EQ(st, r);
    EXPECT_EQ(frame_calls_, 1u);
    EXPECT_EQ(frame_dev_, 0);
    EXPECT_EQ(frame_saw_bpp_, 16);
    EXPECT_EQ(frame_saw_htotal_, 1056);
    EXPECT_EQ(spec.frame_width, 800);
    // A refusal leaves the later steps undone.
    EXPECT_EQ(spec.name[0] != 0, r != GFX_ERR_BAD_FRAME);
  }
  // A refused resolution never reaches the frame fit.
  FakeFrame(GFX_OK);
  rec->board_code = 0xA80;
  EXPECT_EQ(Make({GFX_SPEC_XRES, 1280, GFX_SPEC_YRES, 1024, GFX_SPEC_COLORMODE, 9}), GFX_ERR_BAD_FRAME);
  EXPECT_EQ(frame_calls_, 0u);
}

TEST_F(ModeSpec, TvTiming) {
  struct Case {
    u32 flags;
    u16 option;
    u16 total, a, sync, b, lines, rate, vsync, vblank;
    u32 clock;
  };
  const Case cases[] = {
      {GFX_MODE_TV_525, GFX_OPT_TV_525, 947, 138, 69, 99, 525, 30, 6, 56, 14900382},
      {GFX_MODE_TV_625, GFX_OPT_TV_625, 877, 99, 64, 74, 625, 50, 3, 66, 13703125},
      {GFX_MODE_TV_625B, GFX_OPT_TV_625B, 641, 0, 0, 0, 625, 2, 3, 46, 10015625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // No family rule sets the TV options: refused.
    EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_FLAGS, c.flags}),
              GFX_ERR_NO_TV);
    GfxOptionSet(h, c.option);
    EXPECT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_FLAGS, c.flags}), GFX_OK);
    GfxOptionClear(h, c.option);
    EXPECT_EQ(spec.tv_htiming[0], c.total);
    EXPECT_EQ(spec.tv_htiming[1], c.a);
    EXPECT_EQ(spec.tv_htiming[2], c.sync);
    EXPECT_EQ(spec.tv_htiming[3], c.b);
    EXPECT_EQ(spec.tv_lines, c.lines);
    EXPECT_EQ(spec.tv_field_rate, c.rate);
    EXPECT_EQ(spec.tv_vsync, c.vsync);
    EXPECT_EQ(spec.tv_vblank, c.vblank);
    EXPECT_EQ(spec.tv_pixel_clock, c.clock);
    EXPECT_EQ(spec.tv_clock, c.clock);
  }
}

TEST(ModeSpecText, ConvUintAndNullSpec) {
  char buf[40];
  char* end = _i_conv_uint(buf, 0xA41, 16, ":");
  EXPECT_STREQ(buf, "A41:");
  EXPECT_EQ(end, buf + 4);
  end = _i_conv_uint(end, 0, 10, "x");
  EXPECT_STREQ(buf, "A41:0x");
  _i_conv_uint(end, 4294967295u, 10, "");
  EXPECT_STREQ(buf, "A41:0x4294967295");
  _i_conv_uint(buf, 5, 2, nullptr);
  EXPECT_STREQ(buf, "101");
  // Bases 10 and 16 take their own division; every base gives the digits
  // of the standard conversion (upper case).
  for (const u32 base : {10u, 16u, 2u, 3u, 15u})
    for (const u32 value : {0u, 9u, 10u, 15u, 16u, 255u, 65535u, 1000000000u, 4294967295u}) {
      char want[40];
      *std::to_chars(want, want + sizeof want, value, static_cast<int>(base)).ptr = '\0';
      for (char* c = want; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      _i_conv_uint(buf, value, base, "");
      EXPECT_STREQ(buf, want) << value << " in base " << base;
    }

  mode_spec s{};
  s.clock = 5;  // not one of the fields looked at
  EXPECT_TRUE(_i_spec_is_null(&s));
  s.refresh = 1;
  EXPECT_FALSE(_i_spec_is_null(&s));
}

}  // namespace
