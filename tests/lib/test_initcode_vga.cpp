// Palette, VGA-return and S3 opcodes on the S3 board, and the ICD2061A
// programming through CR42, checked against the models' state.
#include <algorithm>

#include "i_initcode.h"
#include "initcode_fixture.h"

namespace ictest {
namespace {

// The VGA opcodes' effects are checked from a scrambled starting state, so
// every register the test looks at must have been written.
class VgaOpcodes : public InitcodeTest {
 protected:
  // Writes the model's arrays directly, so neither port access nor register protection gets in the
  // way. CR11 has to be set after the loop, which covers it too. Its bit 7 write-protects CR0 to
  // CR7, so an opcode that loads them must clear that bit first.
  void Scramble() {
    vga->seq.fill(0x5A);
    vga->gc.fill(0x5A);
    vga->attr.fill(0x5A);
    for (u32 i = 0; i < 0x19; i++) vga->crtc[i] = 0x5A;
    vga->crtc[0x11] = 0x8E;  // a text mode's protection stays on
    vga->misc = 0x23;
    vga->dac_mask = 0;
  }
  // The operand is ORed into the low half of the first word, beside the opcode and length.
  static std::vector<u32> Op(u8 opcode, u32 operand = 0) { return {IC_FIRST(opcode, 1) | operand, IC_END}; }
};

TEST_F(VgaOpcodes, InitVgaMode3) {
  HDL* h = Open(kS3);
  // Operand 0 stands for the same mode as 3, and scrambling again for each one keeps the first
  // run's registers from satisfying the second.
  for (u32 operand : {0u, 3u}) {
    SCOPED_TRACE(operand);
    Scramble();
    // CR0 to CR7 are protected at this point but must still receive their table values, and CR11
    // must end as 0x8E with the protection back on.
    ASSERT_EQ(Run(h, Op(OPC_INIT_VGA, operand)), GFX_OK);
    EXPECT_EQ(vga->misc, 0x67);
    EXPECT_EQ(vga->dac_mask, 0xFF);
    EXPECT_EQ((std::vector<u8>(vga->seq.begin(), vga->seq.begin() + 5)), (std::vector<u8>{3, 0, 3, 0, 3}));
    EXPECT_EQ((std::vector<u8>(vga->gc.begin(), vga->gc.begin() + 9)),
              (std::vector<u8>{0, 0, 0, 0, 0, 0x10, 0x0E, 0, 0xFF}));
    EXPECT_EQ((std::vector<u8>(vga->crtc.begin(), vga->crtc.begin() + 0x19)),
              (std::vector<u8>{0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                               0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0x23, 0xFF}));
    EXPECT_EQ(vga->attr[0x06], 0x14);
    EXPECT_EQ(vga->attr[0x08], 0x38);
    EXPECT_EQ(vga->attr[0x10], 0x0C);
    EXPECT_EQ(vga->attr[0x13], 0x08);
    EXPECT_TRUE(vga->attr_pas) << "palette address source back on";
  }
}

TEST_F(VgaOpcodes, InitVgaMode12ClearsTheVideoMemory) {
  HDL* h = Open(kS3);
  Scramble();
  // Fills all planes with a nonzero pattern so that the count of zero bytes below proves they were
  // cleared.
  for (auto& plane : vga->planes) plane.fill(0xEE);
  ASSERT_EQ(Run(h, Op(OPC_INIT_VGA, 0x12)), GFX_OK);
  EXPECT_EQ(vga->misc, 0xE3);
  // All four planes are enabled for writing, so one pass over the 64 KB window reaches each of
  // them.
  EXPECT_EQ(vga->seq[2], 0x0F);
  EXPECT_EQ(vga->gc[6], 0x05);
  // Bit 7 is clear, which holds the sync signals until a later instruction of the program sets it.
  EXPECT_EQ(vga->crtc[0x17], 0x63);
  EXPECT_EQ(vga->attr[0x10], 0x01);
  for (const auto& plane : vga->planes) EXPECT_EQ(std::count(plane.begin(), plane.end(), 0), 0x10000);
  const auto& log = libos::MapLog();
  // Exactly two events, the mapping of the window and its release, mean that no mapping is left
  // behind.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].map);
  EXPECT_EQ(log[0].phys, 0xA0000u);
  EXPECT_EQ(log[0].length, 0x10000u);
  EXPECT_EQ(log[0].kind, GFX_AP_VGA_WINDOW);
  EXPECT_FALSE(log[1].map);
}

// The mode is checked before the first register write, so CR11 and the misc output keep the values
// Scramble gave them.
TEST_F(VgaOpcodes, InitVgaRefusesOtherModesBeforeTouchingAnything) {
  HDL* h = Open(kS3);
  Scramble();
  EXPECT_EQ(Run(h, Op(OPC_INIT_VGA, 0x13)), GFX_ERR_BAD_VGA_MODE);
  EXPECT_EQ(vga->crtc[0x11], 0x8E);
  EXPECT_EQ(vga->misc, 0x23);
}

TEST_F(VgaOpcodes, ReturnToTextModeLeavesFontCharactersAndRegisters) {
  HDL* h = Open(kS3);
  Scramble();
  for (auto& plane : vga->planes) plane.fill(0xEE);
  vga->misc = 0x22;  // mono addressing, as a graphics mode may leave it
  // The return to text mode as the generation framework writes it.
  Program p;
  _i_emit(&p, IC_HEADER);
  // Has to come before the first CRTC access: with misc bit 0 clear the CRTC answers at 0x3Bx, and
  // the CR17 change below would miss it.
  _i_emitcode(h, &p, IC_FIRST(OPC_FIND_ADDR, 1), {});
  // Turns the screen off by SR1 bit 5 while the registers, palette and font are being replaced;
  // the last instruction clears the bit again.
  _i_emit_rmw_sr(h, &p, 0x01, 0xDF, 0x20);
  _i_emit_delay(h, &p, 100);
  // Clears CR17 bit 7 to stop the sync signals. The mode 3 table loads 0x23, which also has the
  // bit clear, so sync stays off until the later write with 0x80 makes it 0xA3.
  _i_emit_rmw_cr(h, &p, 0x17, 0x7F, 0x00);
  _i_emit_delay(h, &p, 100);
  _i_emitcode(h, &p, IC_FIRST(OPC_INIT_VGA, 1), {emit_lo(3)});
  _i_emitcode(h, &p, IC_FIRST(OPC_LOAD_PLT_VGA, 1), {});
  _i_emitcode(h, &p, IC_FIRST(OPC_LOAD_FONT_VGA, 1), {});
  _i_emit_delay(h, &p, 1000);
  // Sync is started only after the 10 ms delay and before the screen is turned on, so the picture
  // does not appear without sync.
  _i_emit_rmw_cr(h, &p, 0x17, 0x7F, 0x80);
  _i_emit_rmw_sr(h, &p, 0x01, 0xDF, 0x00);
  ASSERT_EQ(Run(h, p.Done()), GFX_OK);
  EXPECT_EQ(vga->misc, 0x67);
  EXPECT_EQ(vga->crtc[0x17], 0xA3) << "sync running again";
  EXPECT_FALSE(vga->ScreenOff());
  // The font in plane 2, 32 bytes a character.
  for (u32 c = 0; c < 256; c++)
    for (u32 r = 0; r < 16; r++) ASSERT_EQ(vga->Glyph(c, r), font[c * 16 + r]) << c << " " << r;
  // 'A': a peak at line 2, a bar at line 7.
  EXPECT_EQ(vga->Glyph('A', 2), 0x10);
  EXPECT_EQ(vga->Glyph('A', 7), 0xFE);
  EXPECT_EQ(vga->Glyph(0xDB, 0), 0xFF);
  EXPECT_EQ(vga->Glyph(' ', 8), 0x00);
  // 2048 blank cells in grey on black.
  for (u32 k = 0; k < 2048; k++) {
    ASSERT_EQ(vga->TextChar(k), 0x20) << k;
    ASSERT_EQ(vga->TextAttr(k), 0x07) << k;
  }
  // Text-mode addressing is back: a character written at 0xB8000 lands in
  // plane 0, its attribute in plane 1.
  EXPECT_EQ(vga->seq[2], 0x03);
  EXPECT_EQ(vga->seq[4], 0x03);
  EXPECT_EQ(vga->gc[4], 0x00);
  EXPECT_EQ(vga->gc[5], 0x10);
  EXPECT_EQ(vga->gc[6], 0x0E);
  // Cell 5 lies 10 bytes into the text window. The low byte 0x41 goes to the even address and thus
  // plane 0, the high byte 0x1F to the odd address and plane 1.
  hw::PhysWrite(0xB8000 + 2 * 5, 2, 0x1F41);
  EXPECT_EQ(vga->TextChar(5), 'A');
  EXPECT_EQ(vga->TextAttr(5), 0x1F);
  EXPECT_EQ(vga->Glyph('A', 7), 0xFE) << "the font plane is not written in text mode";
  // The 64-colour palette (6-bit DAC).
  EXPECT_EQ(vga->dac[0], (std::array<u8, 3>{0, 0, 0}));
  EXPECT_EQ(vga->dac[1], (std::array<u8, 3>{0, 0, 42}));
  EXPECT_EQ(vga->dac[7], (std::array<u8, 3>{42, 42, 42}));
  EXPECT_EQ(vga->dac[0x14], (std::array<u8, 3>{42, 0, 0}));
  EXPECT_EQ(vga->dac[0x3F], (std::array<u8, 3>{63, 63, 63}));
  // 64 entries of three bytes, so no other opcode in the program wrote to the DAC.
  EXPECT_EQ(vga->dac_data_writes, 64u * 3);
  // Both mappings of the window were released.
  const auto& log = libos::MapLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const libos::MapEvent& e) { return e.map; }),
            std::count_if(log.begin(), log.end(), [](const libos::MapEvent& e) { return !e.map; }));
}

TEST_F(VgaOpcodes, StartupPaletteAndRampThroughTheVgaDac) {
  HDL* h = Open(kS3);
  // With the DAC at 8 bits the values 160 and 255 are kept whole; a 6-bit DAC holds nothing above
  // 63.
  vga->dac_bits = 8;
  ASSERT_EQ(Run(h, Op(OPC_LOAD_PLT)), GFX_OK);
  EXPECT_EQ(vga->dac_data_writes, 768u);
  for (u32 block = 0; block < 256; block += 16) {
    SCOPED_TRACE(block);
    EXPECT_EQ(vga->dac[block + 0], (std::array<u8, 3>{0, 0, 0}));
    EXPECT_EQ(vga->dac[block + 1], (std::array<u8, 3>{0, 0, 160}));
    EXPECT_EQ(vga->dac[block + 6], (std::array<u8, 3>{160, 160, 0}));
    EXPECT_EQ(vga->dac[block + 7], (std::array<u8, 3>{160, 160, 160}));
    EXPECT_EQ(vga->dac[block + 8], (std::array<u8, 3>{0, 0, 0}));
    EXPECT_EQ(vga->dac[block + 12], (std::array<u8, 3>{255, 0, 0}));
    EXPECT_EQ(vga->dac[block + 15], (std::array<u8, 3>{255, 255, 255}));
  }
  ASSERT_EQ(Run(h, Op(OPC_LOAD_RAMP)), GFX_OK);
  // Without the 5-5-5 option each entry holds its own index in all three guns.
  for (u32 i = 0; i < 256; i++) ASSERT_EQ(vga->dac[i], (std::array<u8, 3>{(u8)i, (u8)i, (u8)i})) << i;
}

TEST_F(VgaOpcodes, RefusedDacPortLeavesThePaletteAlone) {
  HDL* h = Open(kS3);
  libos::RefusePort(0x3C9);
  EXPECT_EQ(Run(h, Op(OPC_LOAD_PLT)), GFX_ERR_BAD_IOPORT);
  EXPECT_EQ(Run(h, Op(OPC_LOAD_RAMP)), GFX_ERR_BAD_IOPORT);
  EXPECT_EQ(vga->dac_data_writes, 0u);
  // 0x3CF is the graphics controller's data port, which the mode set needs, so the refusal has to
  // surface as the opcode's status here too.
  libos::RefusePort(0x3CF);
  Scramble();
  EXPECT_EQ(Run(h, Op(OPC_INIT_VGA, 3)), GFX_ERR_BAD_IOPORT);
  EXPECT_EQ(vga->crtc[0x11], 0x8E);
}

// The chip accepts writes to CR40 only while the values 0x48 and 0xA0 stand in CR38 and CR39. CR40
// serves as the probe: a write of 1 arrives while unlocked, and a write of 0 is ignored once
// locked.
TEST_F(VgaOpcodes, LockAndUnlock) {
  HDL* h = Open(kS3);
  ASSERT_EQ(Run(h, Op(OPC_UNLOCK)), GFX_OK);
  EXPECT_EQ(vga->crtc[0x38], 0x48);
  EXPECT_EQ(vga->crtc[0x39], 0xA0);
  SetCr(0x40, 0x01);
  EXPECT_EQ(vga->crtc[0x40], 0x01);
  ASSERT_EQ(Run(h, Op(OPC_LOCK)), GFX_OK);
  EXPECT_EQ(vga->crtc[0x38], 0x00);
  EXPECT_EQ(vga->crtc[0x39], 0x00);
  SetCr(0x40, 0x00);
  EXPECT_EQ(vga->crtc[0x40], 0x01) << "locked again";
}

TEST_F(VgaOpcodes, InitChipLoadsTheStandardSet) {
  struct Case {
    u16 chip;
    // cr65_written tells whether the chip gets CR65 from the set, and sr1_last whether SR1 ends as
    // 0x01 instead of 0x21, that is with the screen-off bit cleared.
    bool cr65_written, sr1_last;
  } cases[] = {{0x8811, false, false}, {0x7711, false, true}, {0x8901, false, true}, {0x88F0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    HDL* h = Open(kS3, c.chip);
    Scramble();
    // 0x5A marks a register as not written, and Scramble covers only CR0 to CR18. The registers
    // expected to be masked must still show it afterwards.
    for (u32 i = 0x30; i < 0x70; i++) vga->crtc[i] = 0x5A;
    // Takes away the unlock value, so the opcode has to unlock the extended registers itself
    // before it can load them.
    vga->crtc[0x38] = vga->crtc[0x39] = 0;
    // Called directly, without an instruction, as the memory sizing does.
    ASSERT_EQ(_i_exe_init_chip(h, nullptr), GFX_OK);
    EXPECT_EQ(vga->seq[1], c.sr1_last ? 0x01 : 0x21);
    EXPECT_EQ(vga->seq[4], 0x0E);
    EXPECT_EQ(vga->gc[6], 0x05);
    EXPECT_EQ(vga->attr[0x10], 0x01);
    EXPECT_TRUE(vga->attr_pas);
    // CR0-CR7 arrive although the board came from a text mode.
    EXPECT_EQ(vga->crtc[0x00], 0x14);
    EXPECT_EQ(vga->crtc[0x03], 0x97);
    EXPECT_EQ(vga->crtc[0x07], 0x3E);
    EXPECT_EQ(vga->crtc[0x11], 0x0B);
    EXPECT_EQ(vga->crtc[0x18], 0xFF);
    EXPECT_EQ(vga->crtc[0x31], 0x8D);
    EXPECT_EQ(vga->crtc[0x35], 0x00);
    EXPECT_EQ(vga->crtc[0x36], 0x5A) << "masked";
    EXPECT_EQ(vga->crtc[0x37], 0x5A) << "masked";
    EXPECT_EQ(vga->crtc[0x38], 0x48);
    EXPECT_EQ(vga->crtc[0x3A], 0x95);
    EXPECT_EQ(vga->crtc[0x42], 0x02);
    EXPECT_EQ(vga->crtc[0x52], 0x5A) << "masked";
    EXPECT_EQ(vga->crtc[0x54], 0x38);
    EXPECT_EQ(vga->crtc[0x5A], 0x5A) << "masked";
    EXPECT_EQ(vga->crtc[0x5C], 0x17);
    EXPECT_EQ(vga->crtc[0x64], 0x00);
    EXPECT_EQ(vga->crtc[0x65], c.cr65_written ? 0x00 : 0x5A);
    EXPECT_EQ(vga->crtc[0x68], 0xFC);
    EXPECT_EQ(vga->crtc[0x6A], 0x00);
    EXPECT_EQ(vga->crtc[0x6B], 0x5A) << "masked";
  }
}

TEST_F(VgaOpcodes, EngineSetUpAndScreenClear) {
  HDL* h = Open(kS3);
  // CR40 is an extended register, so without this unlock the engine's enable bit would not be
  // accepted.
  ASSERT_EQ(Run(h, Op(OPC_UNLOCK)), GFX_OK);
  ASSERT_EQ(Run(h, Op(OPC_INIT_8514)), GFX_OK);
  EXPECT_EQ(vga->crtc[0x40] & 1, 1);
  EXPECT_EQ(engine->resets, 1u);
  EXPECT_EQ(engine->Reg(0x42E8), 0x400F);
  EXPECT_EQ(engine->Reg(0xA6E8), 0x0F);
  EXPECT_EQ(engine->foreground, 0x000F000Fu);
  EXPECT_EQ(engine->Reg(0xAAE8), 0xFFFF);
  EXPECT_EQ(engine->Reg(0xB6E8), 7);
  EXPECT_EQ(engine->Reg(0xBAE8), 0x27);
  EXPECT_EQ(engine->multifunction[0x1], 0x000u);
  EXPECT_EQ(engine->multifunction[0x3], 0xFFFu);
  EXPECT_EQ(engine->multifunction[0x4], 0xFFFu);
  EXPECT_EQ(engine->multifunction[0xA], 0x000u);
  // Setting up the engine only loads registers; no drawing command may have been started yet.
  EXPECT_TRUE(engine->commands.empty());

  // The clear takes its size from the frame recorded by the instruction before it. The engine
  // wants counts less one, so 640 by 480 becomes 639 and 479.
  ASSERT_EQ(Run(h, {IC_FIRST(OPC_FRAME_INFO, 5), 1280, 640, 480, 16, IC_FIRST(OPC_CLEAR_SCREEN, 1), IC_END}), GFX_OK);
  ASSERT_EQ(engine->commands.size(), 1u);
  const hw::S3Engine::Command& c = engine->commands[0];
  EXPECT_EQ(c.command, 0x40B3);
  EXPECT_EQ(c.cur_x, 0);
  EXPECT_EQ(c.cur_y, 0);
  EXPECT_EQ(c.major, 639);
  EXPECT_EQ(c.minor, 479);
  // The set-up left 0x000F000F as the foreground, so the clear has to load 0 itself.
  EXPECT_EQ(c.foreground, 0u);
  EXPECT_FALSE(engine->Busy()) << "the clear waits for the engine";
}

TEST_F(VgaOpcodes, SendClockProgramsTheSynthesizerAndRestoresTheRegisters) {
  HDL* h = Open(kS3);
  ASSERT_EQ(Run(h, Op(OPC_UNLOCK)), GFX_OK);
  // Three values that differ from what the clock lines and the blanked screen need, so a missing
  // restore would be seen. This write depends on the unlock before it.
  SetCr(0x42, 0x0B);
  vga->seq[1] = 0x01;
  vga->misc = 0x63;
  // The top three bits are 3 and name the register that Frequency(3) reads back.
  const u32 word = (3u << 21) | (6u << 17) | (50u << 10) | (1u << 7) | 20u;
  for (u32 select : {1u, 0u}) {
    SCOPED_TRACE(select);
    u64 t0 = hw::Now();
    Program p;
    _i_emit_clock_icd(h, &p, word, select);
    ASSERT_EQ(Run(h, p.Done()), GFX_OK);
    EXPECT_EQ(icd->words.back(), word);
    EXPECT_EQ(icd->Frequency(3), hw::Icd2061a::FrequencyOf(word));
    EXPECT_EQ(icd->aborted, 0u);
    EXPECT_EQ(vga->crtc[0x42], 0x0B);
    EXPECT_EQ(vga->misc, 0x63);
    EXPECT_EQ(vga->seq[1], 0x01);
    // Checks both directions: selector 1 must take at least 10 ms and selector 0 must take less.
    EXPECT_EQ(hw::Now() - t0 >= 10000000, select != 0) << "a nonzero selector waits 10 ms";
  }
  EXPECT_EQ(icd->words.size(), 2u);
  // A bit count of 0 sends unlock, start and stop: no word.
  ASSERT_EQ(Run(h, {IC_FIRST(OPC_SEND_CLOCK, 2) | 0x0001, word, IC_END}), GFX_OK);
  EXPECT_EQ(icd->words.size(), 2u);
  // The low half 0x0001 holds selector 1 in its low byte and a bit count of 0 in its high byte, so
  // the decoder sees a frame begin and end without data and counts it as aborted.
  EXPECT_EQ(icd->aborted, 1u);
}

}  // namespace
}  // namespace ictest
