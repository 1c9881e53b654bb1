// The interpreter's run loop and its port, memory, info, delay and OS-hook
// opcodes, run against the simulated boards through the library-level OS layer.
#include "initcode_fixture.h"

namespace ictest {
namespace {

// Runs small hand-built programs through the interpreter and compares the returned status with
// what the simulated board, the virtual clock or the handle's records show afterwards. Programs
// are either written as literal words, which allows malformed framing, or collected in a Program
// by the emit helpers and closed by Done(). Open() gives the handle for a chosen board, Run()
// executes the words on it, and the models are then read directly rather than through opcodes.
// Register contents, port rows and record fields outlive a run, so cases that share a handle set
// up again whatever they depend on.
class ExecTest : public InitcodeTest {};

TEST_F(ExecTest, EndOnlyProgramSucceeds) {
  HDL* h = Open(kS3);
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid throughout the call.
  EXPECT_EQ(GfxInitcodeExecute(h, std::vector<u32>{IC_END}.data()), GFX_OK);
  EXPECT_EQ(GfxInitcodeExecute(nullptr, std::vector<u32>{IC_END}.data()), GFX_ERR_NULL_HANDLE);
  EXPECT_EQ(GfxInitcodeExecute(h, nullptr), GFX_ERR_NULL);
}

// An instruction's first word holds the opcode in the top byte, its length in words in the next
// byte and an operand in the low half. The length counts the first word too, so 1 is the smallest
// legal value, and 0 would leave the run loop standing still. An opcode without a handler is
// refused, while a nop may carry words, which are stepped over without being decoded.
TEST_F(ExecTest, FramingErrors) {
  HDL* h = Open(kS3);
  struct Case {
    const char* name;
    std::vector<u32> program;
    GFX_ERR status;
  } cases[] = {
      {"header", {IC_HEADER, IC_END}, GFX_OK},
      {"header later", {IC_FIRST(OPC_NOP, 1), IC_HEADER, IC_END}, GFX_OK},
      {"other version", {0x0301000C, IC_END}, GFX_ERR_BAD_HEADER},
      {"header with words", {0x0302000B, 0, IC_END}, GFX_ERR_BAD_HEADER},
      {"header of length 0", {0x0300000B, IC_END}, GFX_ERR_BAD_HEADER},
      {"length 0", {IC_FIRST(OPC_NOP, 0), IC_END}, GFX_ERR_BAD_OPCODE},
      {"no handler", {IC_FIRST(0x30, 1), IC_END}, GFX_ERR_BAD_OPCODE},
      {"nop with words", {IC_FIRST(OPC_NOP, 3), 1, 2, IC_FIRST(0x95, 1), IC_END}, GFX_OK},
      {"in_long", {IC_FIRST(OPC_IN_LONG, 1) | 0x3DA, IC_END}, GFX_ERR_DWORD_PORT},
      {"out_long", {IC_FIRST(OPC_OUT_LONG, 2) | 0x3D4, 0, IC_END}, GFX_ERR_DWORD_PORT},
      {"rmw_long", {IC_FIRST(OPC_RMW_LONG, 5), 0x3CC, 0x3C2, 0xFF, 0, IC_END}, GFX_ERR_DWORD_PORT},
      {"wait_long", {IC_FIRST(OPC_WAIT_LONG, 3) | 0x3DA, 0, 0, IC_END}, GFX_ERR_DWORD_PORT},
      {"shorter than its operands", {IC_FIRST(OPC_OUT_BYTE, 1) | 0x3D4, IC_END}, GFX_ERR_BAD_OPCODE},
      {"runs past the program", {IC_FIRST(OPC_NOP, 1)}, GFX_ERR_BAD_OPCODE},
      {"instruction past the program", {IC_FIRST(OPC_NOP, 3), 0}, GFX_ERR_BAD_OPCODE},
  };
  // All programs run on one handle, so a refused program must leave it fit to run the next one.
  for (const Case& c : cases) EXPECT_EQ(Run(h, c.program), c.status) << c.name;
}

// The middle instruction is refused, so the third, which would put 0x50 into the data port, must
// not run. CR13 still holding the 0 set beforehand shows that nothing after the failure was
// executed.
TEST_F(ExecTest, StopsAtTheFirstFailure) {
  HDL* h = Open(kS3);
  SetCr(0x13, 0);
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_OUT_BYTE, 2) | 0x3D4, 0x13, IC_FIRST(OPC_IN_LONG, 1), IC_FIRST(OPC_OUT_BYTE, 2) | 0x3D5,
                    0x50, IC_END}),
            GFX_ERR_DWORD_PORT);
  EXPECT_EQ(vga->crtc_index, 0x13);
  EXPECT_EQ(vga->crtc[0x13], 0);
}

TEST_F(ExecTest, Skips) {
  HDL* h = Open(kS3);
  // The misc output reads 0x67 at 0x3CC: the test holds for mask 0x0F, value 7.
  struct Case {
    u8 opcode;
    // The distance is counted in words from the skip's own first word. The skip is 4 words long
    // and the port write 2, so 4 lands on the write and 6 on the end word. A taken distance of 0
    // would run the same skip for ever and is refused. The long variants do not compare the port:
    // EQ is not taken even with mask 0 and value 0, and NE is taken although the low byte does
    // equal 0x67.
    u32 mask, value, distance;
    bool skipped;
    GFX_ERR status;
  } cases[] = {
      {OPC_SKIP_BYTE_EQ, 0x0F, 0x07, 6, true, GFX_OK},  {OPC_SKIP_BYTE_EQ, 0x0F, 0x06, 6, false, GFX_OK},
      {OPC_SKIP_BYTE_NE, 0x0F, 0x07, 6, false, GFX_OK}, {OPC_SKIP_BYTE_NE, 0x0F, 0x06, 6, true, GFX_OK},
      {OPC_SKIP_WORD_EQ, 0xFF, 0x67, 6, true, GFX_OK},  {OPC_SKIP_WORD_NE, 0xFF, 0x67, 6, false, GFX_OK},
      {OPC_SKIP_LONG_EQ, 0, 0, 6, false, GFX_OK},       {OPC_SKIP_LONG_NE, 0xFF, 0x67, 6, true, GFX_OK},
      {OPC_SKIP_BYTE_EQ, 0x0F, 0x07, 4, false, GFX_OK},  // distance 4: the next instruction
      {OPC_SKIP_BYTE_EQ, 0x0F, 0x07, 0, false, GFX_ERR_BAD_OPCODE},
      {OPC_SKIP_BYTE_NE, 0x0F, 0x07, 0, false, GFX_OK},  // not taken: the distance is not used
      {OPC_SKIP_BYTE_EQ, 0x0F, 0x07, 99, false, GFX_ERR_BAD_OPCODE},  // past the program
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.opcode) << " distance " << c.distance);
    // skip; CR13 = 0x11 (the index is selected already); end
    std::vector<u32> p = {IC_FIRST(c.opcode, 4) | 0x3CC, c.mask, c.value, c.distance,
                          IC_FIRST(OPC_OUT_BYTE, 2) | 0x3D5, 0x11, IC_END};
    // Clears the previous case's result and leaves index 0x13 selected, which is why the program
    // can write the data port alone.
    SetCr(0x13, 0x00);
    EXPECT_EQ(Run(h, p), c.status);
    // A refused program has no meaningful CR13 result, so only its status counts.
    if (c.status != GFX_OK) continue;
    EXPECT_EQ(vga->crtc[0x13], c.skipped ? 0x00 : 0x11);
  }
}

// Read-modify-write opcodes compute (value read & first mask) | second mask, and take the read
// port and the write port separately, because the misc output is read at 0x3CC but written at
// 0x3C2. SR1 shows the sum: 0x01 & 0xDF is 0x01, and | 0x20 gives 0x21.
TEST_F(ExecTest, PortOpcodes) {
  HDL* h = Open(kS3);
  Program p;
  _i_emit_out_cr(h, &p, 0x13, 0x28);
  // A word write to the index port puts the low byte, 0x02, into the index and the high byte,
  // 0x0F, into the data port after it.
  _i_emit_out_word(h, &p, 0x3C4, 0x0F02);   // SR2 = 0x0F
  _i_emit_out_sr(h, &p, 0x01, 0x01);
  _i_emit_rmw_sr(h, &p, 0x01, 0xDF, 0x20);   // screen off
  _i_emit_rmw_byte(h, &p, 0x3CC, 0x3C2, 0xFE, 0x00);  // mono addressing
  // Bit 0 of the misc output moves the CRTC and status ports between 0x3Bx and 0x3Dx, so it has to
  // be set again before the 0x3DA read and the 0x3D4 block below.
  _i_emit_rmw_byte(h, &p, 0x3CC, 0x3C2, 0xFF, 0x01);  // back to colour
  _i_emit_in_byte(h, &p, 0x3DA);
  _i_emitcode(h, &p, IC_FIRST(OPC_IN_WORD, 1), {emit_operand(0x3C4)});
  _i_emitcode(h, &p, IC_FIRST(OPC_RMW_WORD, 5), {emit_word(0x96E8), emit_word(0x96E8), emit_word(0x00FF), emit_word(0x1200)});
  static const u8 block[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  // The first word is given with length 0, which the run loop would refuse, so the emitter has to
  // fill in the real length from the operands. They are the byte count 5, the first index 0x0C,
  // the index and data ports, then the packed bytes, which reach CR0C to CR10 and so leave CR13
  // alone.
  _i_emitcode(h, &p, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
              {emit_lo(5), emit_hi(0x0C), emit_word(0x3D4), emit_word(0x3D5), emit_bytes(block)});
  // Building the program touches no hardware, so this value is in place before the run. The word
  // opcode turns it into (0xAB34 & 0x00FF) | 0x1200 = 0x1234.
  hw::PortWrite(0x96E8, 2, 0xAB34);
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  EXPECT_EQ(vga->crtc[0x13], 0x28);
  EXPECT_EQ(vga->seq[2], 0x0F);
  EXPECT_EQ(vga->seq[1], 0x21);
  EXPECT_EQ(vga->misc, 0x67);
  EXPECT_EQ(engine->Reg(0x96E8), 0x1234);
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(vga->crtc[0x0C + i], block[i]);
}

// A wait polls a port until (value & mask) equals the wanted value. Waiting for retrace to begin
// and then to end makes the program pass a real edge, which only happens if polling moves the
// virtual clock on. The word written to 0x9AE8 starts an engine command, and bit 0x200 of the same
// port stays set until that is done.
TEST_F(ExecTest, WaitsEndOnVirtualTimeOrTheAccessThatChangesThem) {
  HDL* h = Open(kS3);
  Program p;
  _i_emit_wait_byte(h, &p, 0x3DA, 0x08, 0x08);  // vertical retrace
  _i_emit_wait_byte(h, &p, 0x3DA, 0x08, 0x00);  // and its end
  _i_emitcode(h, &p, IC_FIRST(OPC_OUT_WORD, 2), {emit_operand(0x9AE8), emit_word(0x40B3)});
  _i_emit_wait_word(h, &p, 0x9AE8, 0x200, 0);   // engine idle again
  u64 t0 = hw::Now();
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  // The elapsed time includes the two retrace waits as well as the engine's busy time, so it must
  // exceed busy_ns.
  EXPECT_GT(hw::Now() - t0, engine->busy_ns);
  EXPECT_FALSE(engine->Busy());
  // More than one status read shows that the wait really polled instead of finding the engine idle
  // at once.
  EXPECT_GT(engine->status_reads, 1u);
}

TEST_F(ExecTest, WaitLimitEndsAWaitThatNeverHolds) {
  HDL* h = Open(kS3);
  _i_initcode_wait_limit = 500;
  Program p;
  // 0x3CC reads 0x67 and nothing in the program changes it, so under mask 0xFF it cannot become
  // 0x12 and only the limit ends the loop.
  _i_emit_wait_byte(h, &p, 0x3CC, 0xFF, 0x12);
  EXPECT_EQ(Run(h, p.Done()), GFX_ERR_WAIT_LIMIT);
}

TEST_F(ExecTest, RefusedPortFailsTheOpcodeWithoutAccess) {
  HDL* h = Open(kS3);
  libos::RefusePort(0x3D5);
  SetCr(0x13, 0x00);
  Program p;
  // This writes the index to 0x3D4 first and then the data to 0x3D5. The first port is granted and
  // keeps its row, the second is refused, and so CR13 is not reached.
  _i_emit_out_cr(h, &p, 0x13, 0x99);
  EXPECT_EQ(Run(h, p.Done()), GFX_ERR_BAD_IOPORT);
  EXPECT_EQ(vga->crtc[0x13], 0x00);
  EXPECT_EQ(_i_retrieve_port(h, 0x3D5), 0u) << "a refusal takes no row";
  EXPECT_NE(_i_retrieve_port(h, 0x3D4), 0u);
  // Port 0 is never used.
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_OUT_BYTE, 2), 0x12, IC_END}), GFX_ERR_BAD_IOPORT);
  // A refused in-port of a read-modify-write stops it before the read.
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_RMW_BYTE, 5), 0x3CC, 0x3D5, 0xFF, 0, IC_END}), GFX_ERR_BAD_IOPORT);
}

// _i_xlate_port translates a port and records a row for it in the handle, whereas _i_retrieve_port
// only looks the row up and returns 0 when there is none. Handle b therefore knows nothing of a
// port that a has already used, and unmapping a must not take b's row away.
TEST_F(ExecTest, EachHandleHasItsOwnPortRows) {
  HDL* a = Open(kS3);
  HDL* b = Bare();
  handles.push_back(b);
  EXPECT_EQ(_i_xlate_port(a, 0x3C2), 0x3C2u);
  EXPECT_EQ(_i_retrieve_port(b, 0x3C2), 0u);
  EXPECT_EQ(_i_xlate_port(b, 0x3C2), 0x3C2u);
  _i_unmap_ports(a);
  EXPECT_EQ(_i_retrieve_port(a, 0x3C2), 0u);
  EXPECT_EQ(_i_retrieve_port(b, 0x3C2), 0x3C2u);
}

TEST_F(ExecTest, FullPortTableStillTranslates) {
  HDL* h = Open(kS3);
  // 768 different ports, 0x1000 to 0x12FF, use up the table. Translation has to succeed for each
  // one, since a full table costs only the stored row and not the access.
  for (u32 port = 0x1000; port < 0x1000 + 768; port++) ASSERT_EQ(_i_xlate_port(h, port), port);
  EXPECT_EQ(_i_xlate_port(h, 0x3C2), 0x3C2u);
  EXPECT_EQ(_i_retrieve_port(h, 0x3C2), 0u) << "no row left to keep it";
  _i_unmap_ports(h);
  EXPECT_EQ(_i_retrieve_port(h, 0x1000), 0u);
}

// Memory opcodes name an aperture and an offset in it, and the modify forms take an and-mask
// followed by an or-mask. The low byte of 0x11223344 becomes (0x44 & 0x0F) | 0x80 = 0x84, and
// 0xBEEF becomes (0xBEEF & 0xFF00) | 0x0001 = 0xBE01.
TEST_F(ExecTest, MemoryOpcodesOnAnAperture) {
  HDL* h = Open(kGlint);
  hw::GlintChip* chip = glint->chips.at(0);
  Program p;
  _i_emit_write_dword(h, &p, 0, 0x8010, 0x11223344);
  _i_emit_write_word(h, &p, 0, 0x8020, 0xBEEF);
  _i_emit_write_byte(h, &p, 0, 0x8031, 0x5A);
  _i_emit_mod_byte(h, &p, 0, 0x8010, 0x0F, 0x80);
  _i_emitcode(h, &p, IC_FIRST(OPC_MOD_WORD, 4), {emit_lo(0), emit_word(0x8020), emit_word(0xFF00), emit_word(0x0001)});
  _i_emitcode(h, &p, IC_FIRST(OPC_MOD_LONG, 4),
              {emit_lo(0), emit_word(0x8040), emit_word(0xFFFFFFFF), emit_word(0xA5A5A5A5)});
  _i_emit_read_dword(h, &p, 0, 0x8010);
  _i_emitcode(h, &p, IC_FIRST(OPC_LD_BYTE, 2), {emit_lo(0), emit_word(0x8011)});
  _i_emitcode(h, &p, IC_FIRST(OPC_LD_WORD, 2), {emit_lo(0), emit_word(0x8012)});
  // The masks and values of these waits fit what the writes above left behind, for example
  // 0xA5A5A5A5 & 0xFF00FF00 = 0xA500A500, so the order of the program matters.
  _i_emit_wait_mmio_dword(h, &p, 0, 0x8040, 0xFF00FF00, 0xA500A500);
  _i_emit_wait_mmio_word(h, &p, 0, 0x8020, 0x00FF, 0x01);
  _i_emit_wait_mmio_byte(h, &p, 0, 0x8031, 0xF0, 0x50);
  _i_emit_wait_mmio_dword(h, &p, 0, 0x0000, 0x80000000, 0);  // reset done
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  EXPECT_EQ(chip->Peek(0x8010, 4), 0x11223384u);
  EXPECT_EQ(chip->Peek(0x8020, 2), 0xBE01u);
  EXPECT_EQ(chip->Peek(0x8031, 1), 0x5Au);
  EXPECT_EQ(chip->Peek(0x8040, 4), 0xA5A5A5A5u);
}

TEST_F(ExecTest, ApertureAccessesAreChecked) {
  HDL* h = Open(kGlint);
  struct Case {
    const char* name;
    // The aperture is 0x20000 bytes long. A dword at 0x1FFFC ends exactly at the limit, while one
    // at 0x1FFFE would end at 0x20002. Adding 4 to 0xFFFFFFFE wraps to 2 in 32 bits, so a bounds
    // check on the plain sum would let it through.
    u32 aperture, offset;
  } cases[] = {{"no such aperture", 1, 0}, {"index beyond the table", 200, 0}, {"last word", 0, 0x1FFFC},
               {"straddles the end", 0, 0x1FFFE}, {"beyond the end", 0, 0x20000}, {"wraps", 0, 0xFFFFFFFE}};
  for (const Case& c : cases) {
    Program p;
    _i_emit_write_dword(h, &p, c.aperture, c.offset, 1);
    // The std::string makes this a comparison of characters; comparing two const char pointers
    // with == would compare addresses.
    EXPECT_EQ(Run(h, p.Done()), std::string(c.name) == "last word" ? GFX_OK : GFX_ERR_BAD_MEMADDR) << c.name;
  }
  // Offset 0 is well inside the aperture, so the refusal that follows comes from the cleared
  // mapped flag alone.
  h->membases->entry[0].mapped = 0;
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_LD_LONG, 2), 0, IC_END}), GFX_ERR_BAD_MEMADDR);
}

TEST_F(ExecTest, InfoOpcodesFillTheRecords) {
  HDL* h = Open(kS3);
  // The board and DAC codes equal those given to OPC_HARDWARE_INFO below, so its checks pass and
  // the memory clock is stored. The clock operand there is 0, which is not checked.
  h->rec[0]->board_code = 0x930;
  h->rec[0]->dac_code = 3;
  h->rec[0]->clock_code = 0;
  // The value is 0x30 plus 0x0C. The run has to clear 0x0C, keep 0x30 and set 0x3, which makes the
  // 0x33 expected below.
  h->crt->sync_flags = 0x3C;  // an earlier mode's polarities and a flag beyond them
  Program p;
  _i_emitcode(h, &p, IC_FIRST(OPC_MODE_NAME, 0), {emit_lo(0x12), emit_text("640x480")});
  _i_emitcode(h, &p, IC_FIRST(OPC_MODE_INFO, 5),
              {emit_word(1024), emit_word(768), emit_word(7), emit_word(0x2)});
  _i_emitcode(h, &p, IC_FIRST(OPC_FRAME_INFO, 5),
              {emit_lo(2), emit_word(2048), emit_word(1024), emit_word(1024), emit_word(16)});
  _i_emitcode(h, &p, IC_FIRST(OPC_MONITOR_INFO, 5),
              {emit_word(78750000), emit_word(60023), emit_word(75029), emit_word(0xC)});
  // The numbers belong together: 1024 + 16 + 96 + 176 = 1312 pixels a line and 768 + 1 + 3 + 28 =
  // 800 lines. 78750000 / 1312 / 800 is about 75.029 Hz, the 75029 given in thousandths above.
  _i_emitcode(h, &p, IC_FIRST(OPC_TIMING_INFO, 10),
              {emit_word(1312), emit_word(16), emit_word(96), emit_word(176), emit_word(800), emit_word(1),
               emit_word(3), emit_word(28), emit_word(0x3)});
  _i_emitcode(h, &p, IC_FIRST(OPC_HARDWARE_INFO, 5),
              {emit_word(0x930), emit_word(60000000), emit_word(3), emit_word(0)});
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  const GHW* g = h->ghw;
  EXPECT_EQ(g->mode_name, 0x12);
  EXPECT_EQ(g->screen_width, 1024);
  EXPECT_EQ(g->screen_height, 768);
  EXPECT_EQ(g->color_mode, 7);
  EXPECT_EQ(g->gun_depth, 0x565);
  EXPECT_EQ(g->color_count, 65536u);
  EXPECT_EQ(h->gdc->screen_mode, 0u);
  EXPECT_EQ(g->page_count, 2);
  EXPECT_EQ(g->pitch, 2048);
  EXPECT_EQ(g->frame_width, 1024);
  EXPECT_EQ(g->frame_height, 1024);
  EXPECT_EQ(g->bpp, 16);
  EXPECT_EQ(h->gdc->frame_info28, 0);
  // This is the frame height less the screen height, 1024 - 768, so the mode info has to run
  // before the frame info.
  EXPECT_EQ(h->gdc->frame_info30, 256);
  EXPECT_EQ(h->crt->pixel_clock, 78750000u);
  EXPECT_EQ(h->crt->hfreq, 60023u);
  EXPECT_EQ(h->crt->refresh, 75);
  EXPECT_EQ(h->crt->htotal, 1312);
  EXPECT_EQ(h->crt->hbp, 176);
  EXPECT_EQ(h->crt->vtotal, 800);
  EXPECT_EQ(h->crt->vbp, 28);
  // Mode flags 0x2 and 0x1 map to CRT flags 0x1 and 0x2; the old polarity
  // bits are gone, other bits stay.
  EXPECT_EQ(h->crt->sync_flags, 0x33u);
  EXPECT_EQ(h->rec[0]->mclk, 60000000u);
}

// Each hex digit of the gun depth is one gun's width, so 0x444 means 12 bits and 4096 colours.
// Modes 0, 13 and 0xFFFF are accepted but give zero for both fields, and as they follow mode 12 on
// the same handle, stale values would show. Only bit 0 of the flags reaches screen_mode.
TEST_F(ExecTest, ModeInfoColourModes) {
  HDL* h = Open(kS3);
  struct {
    u32 mode, flags;
    u16 guns;
    u32 colours;
  } cases[] = {{1, 0x5, 0x6, 16},         {4, 0, 0x8, 256},         {5, 0, 0x444, 4096},
               {6, 0, 0x555, 32768},       {9, 0, 0x888, 16777216},  {10, 0, 0x555, 32768},
               {12, 0, 0x888, 16777216},   {0, 0, 0, 0},             {13, 0, 0, 0},
               {0xFFFF, 0, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run(h, {IC_FIRST(OPC_MODE_INFO, 5), 640, 480, c.mode, c.flags, IC_END}), GFX_OK);
    EXPECT_EQ(h->ghw->gun_depth, c.guns) << c.mode;
    EXPECT_EQ(h->ghw->color_count, c.colours) << c.mode;
    EXPECT_EQ(h->gdc->screen_mode, c.flags & 1) << c.mode;
  }
  // refresh rounds to the nearest Hz; a frame shorter than the screen has no slack
  ASSERT_EQ(Run(h, {IC_FIRST(OPC_MONITOR_INFO, 5), 0, 0, 59499, 0, IC_FIRST(OPC_FRAME_INFO, 5), 1280, 640, 400, 16,
                    IC_END}),
            GFX_OK);
  // Rounding adds half before dividing: (59499 + 500) / 1000 is 59, and 59500 would be the first
  // value to give 60.
  EXPECT_EQ(h->crt->refresh, 59);
  // The screen height is still 480 from the loop, so 400 - 480 would be -80; the field is held at
  // 0.
  EXPECT_EQ(h->gdc->frame_info30, 0);
}

// An operand of 0 turns off its own check, so the all-zero case passes and still stores the memory
// clock. Later checks overwrite the status of earlier ones, in the order board, DAC, clock.
TEST_F(ExecTest, HardwareInfoChecks) {
  HDL* h = Open(kS3);
  hdw_record* r = h->rec[0];
  r->board_code = 0x930;
  r->dac_code = 3;
  r->clock_code = 2061;
  struct Case {
    u32 board, dac, clock;
    GFX_ERR status;
  } cases[] = {
      {0, 0, 0, GFX_OK},
      {0x930, 3, 2061, GFX_OK},
      {0x931, 3, 2061, GFX_ERR_BAD_BOARDCODE},
      {0x930, 4, 2061, GFX_ERR_BAD_DAC},
      {0x930, 3, 5, GFX_ERR_BAD_CLOCK},
      {0x931, 4, 0, GFX_ERR_BAD_DAC},        // the last failing check decides
      {0x931, 4, 5, GFX_ERR_BAD_CLOCK},
  };
  u32 mclk = 1000;
  for (const Case& c : cases) {
    // A marker that no case passes as its operand, so a store made in spite of a failed check
    // would be seen.
    r->mclk = 1;
    // The operands go in the order board, memory clock, DAC, clock. Counting up gives each case a
    // value of its own, so one left by an earlier case cannot pass for this one.
    EXPECT_EQ(Run(h, {IC_FIRST(OPC_HARDWARE_INFO, 5), c.board, ++mclk, c.dac, c.clock, IC_END}), c.status);
    EXPECT_EQ(r->mclk, c.status == GFX_OK ? mclk : 1u);
  }
}

TEST_F(ExecTest, DelayFindAddrAndOsHooks) {
  HDL* h = Open(kS3);
  // Bit 0 is cleared here so that the 0x67 read afterwards must come from OPC_FIND_ADDR, which
  // switches back to the colour addresses.
  hw::PortWrite(0x3C2, 1, 0x66);
  u64 t0 = hw::Now();
  Program p;
  _i_emit_delay(h, &p, 250);
  _i_emitcode(h, &p, IC_FIRST(OPC_FIND_ADDR, 1), {});
  _i_emitcode(h, &p, IC_FIRST(OPC_GRAB_CPU, 1), {});
  _i_emitcode(h, &p, IC_FIRST(OPC_UNGRAB_CPU, 1), {});
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  // The delay counts in units of 10 microseconds: 250 of them are 2,500,000 ns. The upper bound
  // leaves 100 microseconds for the other opcodes.
  EXPECT_GE(hw::Now() - t0, 2500000u);
  EXPECT_LT(hw::Now() - t0, 2600000u);
  EXPECT_EQ(vga->misc, 0x67);
  // The OS layer's status comes back from vesa_mode.
  EXPECT_EQ(Run(h, {IC_FIRST(OPC_VESA_MODE, 1) | 0x101, IC_END}), 0x00090000u);
}

}  // namespace
}  // namespace ictest
