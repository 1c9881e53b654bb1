// Init-code generation framework: program frame, phase order over the
// present devices with a recording fake family, the three program kinds,
// the stop-at-first-failure rule, and the overflow path.
#include <functional>

#include "glint_fixture.h"
#include "spec_fixture.h"

namespace {

// One instruction of a generated program.
struct Insn {
  u32 opcode, operand;
  std::vector<u32> words;  // after the first word
};

std::vector<Insn> Decode(const u32* p, u32 words) {
  std::vector<Insn> out;
  for (u32 i = 0; i < words;) {
    u32 len = IC_LENGTH(p[i]);
    if (!len || i + len > words) {
      ADD_FAILURE() << "bad instruction at word " << i;
      break;
    }
    out.push_back({IC_OPCODE(p[i]), IC_OPERAND(p[i]), std::vector<u32>(p + i + 1, p + i + len)});
    i += len;
  }
  return out;
}

std::vector<u32> Opcodes(const std::vector<Insn>& v) {
  std::vector<u32> o;
  for (const Insn& i : v) o.push_back(i.opcode);
  return o;
}

// A fake family for the "3D" row: every slot logs its call, emits a marker
// (a no-operation word whose operand is slot << 8 | device) and extra words,
// runs an optional hook and returns the result set for it.
class Recorder {
 public:
  struct Call {
    u32 slot;
    u16 dev;
    bool operator==(const Call&) const = default;
  };
  Recorder() {
    saved_ = gfx_gen_table[1];
    current_ = this;
    gfx_gen_fn fns[GFX_GEN_SLOTS] = {Slot<0>, Slot<1>, Slot<2>, Slot<3>, Slot<4>, Slot<5>, Slot<6>, Slot<7>};
    for (u32 i = 0; i < GFX_GEN_SLOTS; i++) gfx_gen_table[1].slot[i] = fns[i];
  }
  ~Recorder() {
    gfx_gen_table[1] = saved_;
    current_ = nullptr;
  }
  static u32 Marker(u32 slot, u16 dev) { return IC_FIRST(OPC_NOP, 1) | slot << 8 | dev; }

  std::vector<Call> log;
  GFX_ERR result[GFX_GEN_SLOTS][GFX_MAX_DEVICES] = {};
  u32 extra[GFX_GEN_SLOTS][GFX_MAX_DEVICES] = {};
  std::function<void(HDL*, u16, mode_spec*)> hook[GFX_GEN_SLOTS];

 private:
  template <u32 S>
  static GFX_ERR Slot(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
    Recorder* r = current_;
    r->log.push_back({S, dev});
    _i_emit(s, Marker(S, dev));
    for (u32 i = 0; i < r->extra[S][dev]; i++) _i_emit(s, IC_FIRST(OPC_NOP, 1));
    if (r->hook[S]) r->hook[S](h, dev, spec);
    return r->result[S][dev];
  }
  static Recorder* current_;
  gfx_gen_family saved_;
};
Recorder* Recorder::current_ = nullptr;

class Generate : public spectest::SpecTest {
 protected:
  void SetUp() override {
    SpecTest::SetUp();
    ASSERT_EQ(_i_init_hdw(h, 1, GFX_FAMILY_3D, 0), GFX_OK);
    GfxOptionSet(h, GFX_OPT_DEV1_PRESENT);
    rec->mclk = 70000000;
    rec->dac_code = 0x16;
    rec->clock_code = 0x16;
    ASSERT_EQ(Make({GFX_SPEC_XRES, 1024, GFX_SPEC_YRES, 768, GFX_SPEC_COLORMODE, 7, GFX_SPEC_REFRESH, 75}), GFX_OK);
    spec.frame_width = 1024;
    spec.frame_height = 2048;
    spec.pages = 1;
  }
  GFX_ERR Gen(u32 bytes) {
    buf.assign(bytes / 4 + 8, 0xDEADBEEF);
    size = bytes;
    return GfxInitcodeGenerate(h, &spec, buf.data(), &size);
  }
  std::vector<Insn> Program() const { return Decode(buf.data(), size / 4); }
  static std::vector<Recorder::Call> Calls(std::initializer_list<u32> slots, u16 devices) {
    std::vector<Recorder::Call> v;
    for (u32 s : slots)
      for (u16 d = 0; d < devices; d++) v.push_back({s, d});
    return v;
  }
  // Instructions from the first marker on, as markers (others as 0).
  static std::vector<u32> MarkersOf(const std::vector<Insn>& p) {
    std::vector<u32> m;
    for (const Insn& i : p)
      if (i.opcode == OPC_NOP) m.push_back(IC_FIRST(OPC_NOP, 1) | i.operand);
    return m;
  }

  Recorder fam;
  std::vector<u32> buf;
  u32 size = 0;
};

TEST_F(Generate, FullModeFrameAndPhaseOrder) {
  ASSERT_EQ(Gen(4096), GFX_OK);
  const auto order = Calls({GFX_GEN_INITIAL, GFX_GEN_BASIC, GFX_GEN_FRAME, GFX_GEN_PALETTE, GFX_GEN_TIMING, GFX_GEN_FINAL}, 2);
  EXPECT_EQ(fam.log, order);

  std::vector<Insn> p = Program();
  ASSERT_EQ(p.size(), 7u + order.size() + 1);
  EXPECT_EQ(buf[0], IC_HEADER);
  EXPECT_EQ(p[1].opcode, OPC_MODE_NAME);
  EXPECT_EQ(p[1].operand, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(p[1].words.data()), spec.name);
  EXPECT_EQ(p[2].opcode, OPC_MODE_INFO);
  EXPECT_EQ(p[2].words, (std::vector<u32>{1024, 768, 7, GFX_MODE_GRAPHICS}));
  EXPECT_EQ(p[3].opcode, OPC_FRAME_INFO);
  EXPECT_EQ(p[3].operand, 1u);
  EXPECT_EQ(p[3].words, (std::vector<u32>{2048, 1024, 2048, 16}));
  EXPECT_EQ(p[4].opcode, OPC_MONITOR_INFO);
  EXPECT_EQ(p[4].words, (std::vector<u32>{spec.clock, spec.hfreq, spec.refresh, spec.timing.sync_flags}));
  EXPECT_EQ(p[5].opcode, OPC_HARDWARE_INFO);
  EXPECT_EQ(p[5].words, (std::vector<u32>{0xA41, 70000000, 0x16, 0x16}));
  EXPECT_EQ(p[6].opcode, OPC_TIMING_INFO);
  const CRT& c = spec.timing;
  EXPECT_EQ(p[6].words, (std::vector<u32>{c.htotal, c.hfp, c.hsync, c.hbp, c.vtotal, c.vfp, c.vsync, c.vbp, c.sync_flags}));
  u32 info_words = 0;
  for (u32 i = 2; i <= 6; i++) info_words += 1 + (u32)p[i].words.size();
  EXPECT_EQ(info_words, 30u);
  // Each phase: device 0 before device 1.
  for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(p[7 + i].operand, order[i].slot << 8 | order[i].dev);
  EXPECT_EQ(buf[size / 4 - 1], IC_END);
  EXPECT_EQ(buf[size / 4], 0xDEADBEEFu);  // nothing past the program
}

TEST_F(Generate, HeadIsRewrittenWithTheFinalValuesAndRecordsExported) {
  fam.hook[GFX_GEN_TIMING] = [](HDL* hh, u16 dev, mode_spec* s) {
    if (dev) return;
    s->timing.pixel_clock = 75000000;  // the clock search reached another value
    hh->rec[0]->mclk = 60000000;
  };
  ASSERT_EQ(Gen(4096), GFX_OK);
  std::vector<Insn> p = Program();
  EXPECT_EQ(spec.clock, 75000000u);
  EXPECT_EQ(spec.hfreq, (75000000u + 656) / 1312);
  EXPECT_EQ(p[4].words[0], 75000000u);
  EXPECT_EQ(p[4].words[1], spec.hfreq);
  EXPECT_EQ(p[4].words[2], spec.refresh);
  EXPECT_EQ(p[5].words[1], 60000000u);
  EXPECT_EQ(h->hdw[0]->mclk, 60000000u);
}

TEST_F(Generate, StopsAtTheFirstFailure) {
  struct Case {
    u32 slot;
    u16 dev;
    size_t calls;  // slot calls made, the failing one included
  };
  const Case cases[] = {{GFX_GEN_INITIAL, 0, 1}, {GFX_GEN_FRAME, 0, 5}, {GFX_GEN_TIMING, 1, 10}, {GFX_GEN_FINAL, 1, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " device " << c.dev);
    fam.log.clear();
    std::memset(fam.result, 0, sizeof(fam.result));
    fam.result[c.slot][c.dev] = GFX_ERR_BAD_FRAME;
    const u32 flags = spec.flags;
    EXPECT_EQ(Gen(4096), GFX_ERR_BAD_FRAME);
    EXPECT_EQ(fam.log.size(), c.calls);
    EXPECT_EQ(fam.log.back(), (Recorder::Call{c.slot, c.dev}));
    // No end word, but the head is there.
    EXPECT_NE(buf[size / 4 - 1], IC_END);
    EXPECT_EQ(buf[0], IC_HEADER);
    EXPECT_EQ(Program()[6].opcode, OPC_TIMING_INFO);
    EXPECT_EQ(spec.flags, flags);
  }
}

TEST_F(Generate, SlotWarningDoesNotStopGeneration) {
  fam.result[GFX_GEN_BASIC][0] = GFX_WARN_SPEC_MODIFIED;
  fam.result[GFX_GEN_TIMING][1] = GFX_WARN_SPEC_MODIFIED;
  EXPECT_EQ(Gen(4096), GFX_OK);
  EXPECT_EQ(fam.log.size(), 12u);
  EXPECT_EQ(buf[size / 4 - 1], IC_END);
}

TEST_F(Generate, OverflowReportsTheSizeAndUndoesThePass) {
  // The pass changes the mode spec, a device record and an option bit.
  fam.hook[GFX_GEN_TIMING] = [](HDL* hh, u16 dev, mode_spec* s) {
    if (dev) return;
    s->timing.pixel_clock += 1000000;
    s->xres = 1;
    hh->rec[0]->mclk += 1000000;
    GfxOptionSet(hh, GFX_OPT_DOUBLE_BUFFER);
  };
  fam.hook[GFX_GEN_FINAL] = [](HDL*, u16, mode_spec* s) { s->flags |= GFX_MODE_NO_CLEAR; };
  const mode_spec before = spec;
  const u32 mclk = rec->mclk;

  // Measuring: no buffer.
  u32 need = 0;
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, nullptr, &need), GFX_ERR_INITCODE_OVERFLOW);
  EXPECT_GT(need, 0u);
  EXPECT_EQ(std::memcmp(&spec, &before, sizeof(spec)), 0);

  // One word short.
  EXPECT_EQ(Gen(need - 4), GFX_ERR_INITCODE_OVERFLOW);
  EXPECT_EQ(size, need);
  EXPECT_EQ(std::memcmp(&spec, &before, sizeof(spec)), 0);
  EXPECT_EQ(rec->mclk, mclk);
  EXPECT_EQ(h->hdw[0]->mclk, mclk);
  EXPECT_FALSE(GfxOptionQuery(h, GFX_OPT_DOUBLE_BUFFER));
  EXPECT_EQ(buf[need / 4 - 1], 0xDEADBEEFu);  // nothing stored past the room

  // Exactly the size: accepted, and the same program on every retry.
  EXPECT_EQ(Gen(need), GFX_OK);
  EXPECT_EQ(size, need);
  EXPECT_EQ(buf[need / 4 - 1], IC_END);
  EXPECT_EQ(rec->mclk, mclk + 1000000);
  EXPECT_EQ(spec.flags, before.flags);  // the flags word never keeps a generator's change
  EXPECT_EQ(spec.timing.pixel_clock, before.timing.pixel_clock + 1000000);

  // A null buffer with enough claimed room only measures and succeeds.
  spec = before;
  u32 claimed = need;
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, nullptr, &claimed), GFX_OK);
  EXPECT_EQ(claimed, need);
}

TEST_F(Generate, RetryAfterOverflowMakesTheSameProgram) {
  fam.hook[GFX_GEN_TIMING] = [](HDL* hh, u16, mode_spec* s) {
    // A clock step that starts from the clock reached before.
    hh->rec[0]->mclk = hh->rec[0]->mclk / 2 + 40000000;
    s->timing.pixel_clock = hh->rec[0]->mclk;
  };
  const mode_spec before = spec;
  u32 need = 0;
  ASSERT_EQ(GfxInitcodeGenerate(h, &spec, nullptr, &need), GFX_ERR_INITCODE_OVERFLOW);
  ASSERT_EQ(Gen(need), GFX_OK);
  std::vector<u32> first(buf.begin(), buf.begin() + need / 4);

  // The same spec on a board that never saw the overflowing pass.
  spec = before;
  rec->mclk = 70000000;
  ASSERT_EQ(Gen(need), GFX_OK);
  EXPECT_EQ(std::vector<u32>(buf.begin(), buf.begin() + need / 4), first);
}

TEST_F(Generate, BufferFortyBytesShort) {
  // Device 0's basic set-up pads the program to 1034 words.
  u32 need = 0;
  ASSERT_EQ(GfxInitcodeGenerate(h, &spec, nullptr, &need), GFX_ERR_INITCODE_OVERFLOW);
  fam.extra[GFX_GEN_BASIC][0] = 1034 - need / 4;
  EXPECT_EQ(Gen(4096), GFX_ERR_INITCODE_OVERFLOW);
  EXPECT_EQ(size, 4136u);
}

TEST_F(Generate, TimingOnlyProgram) {
  fam.hook[GFX_GEN_TIMING] = [](HDL*, u16 dev, mode_spec* s) {
    if (!dev) s->timing.pixel_clock = 80000000;
  };
  spec.flags |= GFX_MODE_TIMING_ONLY;
  const u32 flags = spec.flags;
  ASSERT_EQ(Gen(4096), GFX_OK);
  EXPECT_EQ(fam.log, Calls({GFX_GEN_PALETTE, GFX_GEN_TIMING}, 2));
  std::vector<Insn> p = Program();
  ASSERT_EQ(p.size(), 5u + 4 + 1);
  EXPECT_EQ(p[0].opcode, OPC_MODE_INFO);  // no header, no mode name
  EXPECT_EQ(p[4].opcode, OPC_TIMING_INFO);
  EXPECT_EQ(p[2].words[0], 80000000u);    // the head carries the final clock
  EXPECT_EQ(p.back().opcode, OPC_END);
  EXPECT_EQ(spec.flags, flags);
}

TEST_F(Generate, VgaPrograms) {
  struct Case {
    u16 vga_mode;
    u32 flags;
    bool no_vga;
    std::vector<u32> mode_info;
    std::vector<u32> opcodes;
  };
  const u32 N = OPC_NOP, OB = OPC_OUT_BYTE, RMW = OPC_RMW_BYTE, D = OPC_DELAY;
  const std::vector<u32> head = {OPC_HEADER, OPC_MODE_NAME, OPC_MODE_INFO, OPC_HARDWARE_INFO};
  auto cat = [&](std::vector<u32> tail) {
    std::vector<u32> v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const std::vector<u32> off = {OPC_FIND_ADDR, OB, RMW, D, OB, RMW, D};
  const std::vector<u32> on = {D, OB, RMW, OB, RMW, OPC_END};
  auto full = [&](bool font) {
    std::vector<u32> v = cat(off);
    v.insert(v.end(), {N, N, OPC_INIT_VGA, OPC_LOAD_PLT_VGA});
    if (font) v.push_back(OPC_LOAD_FONT_VGA);
    v.insert(v.end(), {N, N});
    v.insert(v.end(), on.begin(), on.end());
    return v;
  };
  const Case cases[] = {
      {0x12, GFX_MODE_VGA, true, {640, 480, 1, 4}, cat({N, N, OPC_END})},
      {0x12, GFX_MODE_VGA, false, {640, 480, 1, 4}, full(false)},
      {3, GFX_MODE_VGA | GFX_MODE_TEXT, false, {80, 25, 1, 5}, full(true)},
      {0, GFX_MODE_VGA | GFX_MODE_TEXT, false, {80, 25, 1, 5}, full(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.vga_mode << (c.no_vga ? " without VGA" : ""));
    fam.log.clear();
    if (c.no_vga) GfxOptionSet(h, GFX_OPT_NO_VGA);
    else GfxOptionClear(h, GFX_OPT_NO_VGA);
    std::memset(&spec, 0, sizeof(spec));
    spec.vga_mode = c.vga_mode;
    spec.flags = c.flags;
    ASSERT_EQ(Gen(4096), GFX_OK);
    std::vector<Insn> p = Program();
    EXPECT_EQ(Opcodes(p), c.opcodes);
    EXPECT_EQ(p[1].operand, c.vga_mode);
    EXPECT_EQ(p[2].words, c.mode_info);
    EXPECT_EQ(p[3].words, (std::vector<u32>{0xA41, 70000000, 0x16, 0x16}));
    if (c.no_vga) {
      EXPECT_EQ(fam.log, Calls({GFX_GEN_VGA}, 2));
      continue;
    }
    EXPECT_EQ(fam.log, Calls({GFX_GEN_VGA, GFX_GEN_VGA_FIXUP}, 2));
    // Screen off and sync stopped first, the reverse at the end.
    EXPECT_EQ(p[5].words, (std::vector<u32>{1}));
    EXPECT_EQ(p[6].words, (std::vector<u32>{0x3C5, 0x3C5, 0xDF, 0x20}));
    EXPECT_EQ(p[7].operand, 100u);
    EXPECT_EQ(p[9].words, (std::vector<u32>{0x3D5, 0x3D5, 0x7F, 0}));
    size_t init = 13;
    EXPECT_EQ(p[init].opcode, OPC_INIT_VGA);
    EXPECT_EQ(p[init].operand, c.vga_mode & 0xFFu);
    size_t n = p.size();
    EXPECT_EQ(p[n - 6].operand, 1000u);
    EXPECT_EQ(p[n - 4].words, (std::vector<u32>{0x3D5, 0x3D5, 0x7F, 0x80}));
    EXPECT_EQ(p[n - 2].words, (std::vector<u32>{0x3C5, 0x3C5, 0xDF, 0}));
  }
}

TEST_F(Generate, VgaProgramRefusesAModeTheInterpreterCannotSet) {
  // Run, such a program would blank the screen before failing.
  std::memset(&spec, 0, sizeof(spec));
  spec.vga_mode = 0x13;
  spec.flags = GFX_MODE_VGA;
  EXPECT_EQ(Gen(4096), GFX_ERR_BAD_MODE);
  EXPECT_TRUE(fam.log.empty());
  // A failing gen_vga slot stops the program before the VGA set-up.
  spec.vga_mode = 3;
  fam.result[GFX_GEN_VGA][1] = GFX_ERR_BAD_IOPORT;
  EXPECT_EQ(Gen(4096), GFX_ERR_BAD_IOPORT);
  EXPECT_EQ(fam.log, Calls({GFX_GEN_VGA}, 2));
  for (const Insn& i : Program()) EXPECT_NE(i.opcode, OPC_INIT_VGA);
}

TEST_F(Generate, EntryConditions) {
  GfxOptionClear(h, GFX_OPT_INITCODE);
  u32 sz = 4096;
  u32 word = 0;
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, &word, &sz), GFX_ERR_UNSUPPORTED_BOARD);
  EXPECT_EQ(sz, 4096u);
  EXPECT_TRUE(fam.log.empty());
  GfxOptionSet(h, GFX_OPT_INITCODE);
  EXPECT_EQ(GfxInitcodeGenerate(h, nullptr, &word, &sz), GFX_ERR_NULL_SPEC);
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, &word, nullptr), GFX_ERR_NULL);
  EXPECT_EQ(GfxInitcodeGenerate(nullptr, &spec, &word, &sz), GFX_ERR_NULL_HANDLE);

  // An absent device takes no part; a null slot is passed over.
  GfxOptionClear(h, GFX_OPT_DEV1_PRESENT);
  gfx_gen_table[1].slot[GFX_GEN_FRAME] = nullptr;
  ASSERT_EQ(Gen(4096), GFX_OK);
  EXPECT_EQ(fam.log, Calls({GFX_GEN_INITIAL, GFX_GEN_BASIC, GFX_GEN_PALETTE, GFX_GEN_TIMING, GFX_GEN_FINAL}, 1));
}

TEST_F(Generate, SlotsInstalledByFamily) {
  ASSERT_EQ(_i_gen_init_hdw(h, 0), GFX_OK);
  EXPECT_EQ(rec->gen_initial, gfx_gen_table[1].slot[GFX_GEN_INITIAL]);
  EXPECT_EQ(rec->gen_vga_fixup, gfx_gen_table[1].slot[GFX_GEN_VGA_FIXUP]);
  rec->family = GFX_FAMILY_S3;
  ASSERT_EQ(_i_gen_init_hdw(h, 0), GFX_OK);
  EXPECT_EQ(rec->gen_initial, &_i_ks3_gen_initial);
  EXPECT_EQ(rec->gen_timing, &_i_ks3_gen_timing);
  EXPECT_EQ(rec->gen_vga_fixup, &_i_ks3_gen_vga_fixup);
  rec->family = 0x1234;
  ASSERT_EQ(_i_gen_init_hdw(h, 0), GFX_OK);
  for (u32 i = 0; i < GFX_GEN_SLOTS; i++) EXPECT_EQ(*_i_gen_slot(rec, i), nullptr);
  EXPECT_EQ(_i_gen_init_hdw(h, 3), GFX_ERR_BAD_HANDLE);
  rec->family = GFX_FAMILY_3D;
}

// The installed families without the recorder: the GLINT generators write
// their instructions inside the frame; the S3 ones report "not supported".
class GenerateBuiltIn : public spectest::SpecTest {};

TEST_F(GenerateBuiltIn, FamilySlots) {
  ASSERT_EQ(Make({GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_COLORMODE, 3, GFX_SPEC_REFRESH, 60}), GFX_OK);
  std::vector<u32> buf(1024);
  u32 size = 4096;
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, buf.data(), &size), GFX_OK);
  std::vector<u32> ops = Opcodes(Decode(buf.data(), size / 4));
  const std::vector<u32> frame{OPC_HEADER,       OPC_MODE_NAME,     OPC_MODE_INFO,  OPC_FRAME_INFO,
                               OPC_MONITOR_INFO, OPC_HARDWARE_INFO, OPC_TIMING_INFO};
  ASSERT_GT(ops.size(), frame.size() + 1);  // the generators wrote something
  EXPECT_EQ(std::vector<u32>(ops.begin(), ops.begin() + frame.size()), frame);
  EXPECT_EQ(ops.back(), (u32)OPC_END);
  rec->family = GFX_FAMILY_S3;
  size = 4096;
  EXPECT_EQ(GfxInitcodeGenerate(h, &spec, buf.data(), &size), GFX_ERR_UNSUPPORTED);
  rec->family = GFX_FAMILY_3D;
}

// On the simulated board: a mode completed from the board's EEPROM timing
// record is generated and run; the library's records then describe it.
class GenerateOnBoard : public glinttest::GlintTest {};

TEST_F(GenerateOnBoard, ModeFromEepromRecordRuns) {
  Load("permedia2.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_TRUE(GfxOptionQuery(h_, GFX_OPT_INITCODE));
  ASSERT_EQ(h_->rec[0]->timing_count, 4u);
  mode_spec spec{};
  GFX_ERR st = GfxModeCreate(h_, &spec, GFX_SPEC_XRES, 640, GFX_SPEC_YRES, 480, GFX_SPEC_BPP, 8, GFX_SPEC_REFRESH, 60,
                             GFX_SPEC_END);
  ASSERT_EQ(st, GFX_OK);
  EXPECT_TRUE(spec.flags & GFX_MODE_TRUSTED_TIMING);  // the board's own record 0
  EXPECT_EQ(spec.timing.pixel_clock, 25172000u);
  EXPECT_EQ(spec.timing.htotal, 800);

  std::vector<u32> program(1024);
  u32 size = 4096;
  ASSERT_EQ(GfxInitcodeGenerate(h_, &spec, program.data(), &size), GFX_OK);
  ASSERT_EQ(GfxInitcodeExecute(h_, program.data()), GFX_OK);
  EXPECT_EQ(h_->ghw->screen_width, 640);
  EXPECT_EQ(h_->ghw->screen_height, 480);
  EXPECT_EQ(h_->ghw->bpp, 8);
  // The clock synthesis writes back the frequency it reached, within 0.1%.
  EXPECT_EQ(h_->crt->pixel_clock, spec.timing.pixel_clock);
  EXPECT_NEAR((double)h_->crt->pixel_clock, 25172000.0, 25172.0);
  EXPECT_EQ(h_->crt->htotal, 800);
  EXPECT_EQ(h_->crt->vtotal, 525);
}

}  // namespace
