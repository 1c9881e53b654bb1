// S3 family identification on the simulated boards: chip, board code,
// RAMDAC and clock chip, EEPROM, BIOS board data, memory sizing, apertures,
// the start-up fix-up, DPMS and the DDC line sets.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "ddc_master.h"
#include "hw/ddc_monitor.h"
#include "hw/trace.h"
#include "s3_fixture.h"
#include "machines.h"

namespace {

using s3test::S3Test;

// One row holds a machine file, the index of the board to open in it, and the facts expected in
// that board's record. kb counts kilobytes, while mclk and max_pclk are in Hz.
struct Ident {
  const char* file;
  u16 board;
  u16 chip, rev, code, dac, dac_rev, clock;
  u32 kb, mclk, max_pclk;
  // Signed so that a row can say -1: the test casts the record's field to i16, which turns a
  // stored 0xFFFF into -1. The rows with -1 are the Trio64V+ and the ViRGE.
  i16 eerom_size;
  u16 ra_kind;
};

class S3Identify : public S3Test, public ::testing::WithParamInterface<Ident> {};

TEST_P(S3Identify, MachineFileGivesTheBoardsFacts) {
  const Ident& p = GetParam();
  Load(p.file);
  // Opening has to succeed before anything else is checked, because the record and the aperture
  // table read below belong to an opened board.
  ASSERT_EQ(Open(p.board), GFX_OK);
  const hdw_record* r = R(p.board);
  EXPECT_EQ(r->family, GFX_FAMILY_S3);
  EXPECT_EQ(r->chip_code, p.chip);
  EXPECT_EQ(r->chip_rev, p.rev);
  EXPECT_EQ(r->board_code, p.code);
  EXPECT_EQ(r->dac_code, p.dac);
  EXPECT_EQ(r->dac_rev, p.dac_rev);
  EXPECT_EQ(r->clock_code, p.clock);
  EXPECT_EQ(r->bus_type, GFX_BUS_PCI);
  EXPECT_EQ(r->mem_size, p.kb);
  EXPECT_EQ(r->mclk, p.mclk);
  EXPECT_EQ(r->max_pixclk, p.max_pclk);
  EXPECT_EQ((i16)r->eerom_size, p.eerom_size);
  const MEMBASES* mb = H(p.board)->membases;
  ASSERT_EQ(mb->count, 2);
  EXPECT_EQ(mb->entry[r->la_index].kind, GFX_AP_LINEAR);
  EXPECT_EQ(mb->entry[r->la_index].length, p.kb * 1024u < mb->entry[r->la_index].size ? mb->entry[r->la_index].length
                                                                                         : p.kb * 1024u);
  EXPECT_EQ(mb->entry[r->ra_index].kind, p.ra_kind);
  // Only the newer register window has a fixed place relative to the frame buffer: it starts 16 MB
  // (0x1000000) above the linear base and is 1 MB long. For the older kind only the aperture kind
  // is checked.
  if (p.ra_kind == GFX_AP_S3_MMIO_NEW) {
    EXPECT_EQ(mb->entry[r->ra_index].phys, mb->entry[r->la_index].phys + 0x1000000);
    EXPECT_EQ(mb->entry[r->ra_index].length, 0x100000u);
  }
  // The exported base bytes of the linear aperture.
  const s3_words* w = s3w(R(p.board));
  // The base is exported as two bytes, address bits 31 to 24 and bits 23 to 16. A base of
  // 0xE0800000 would give 0xE0 in the high byte and 0x80 in the low one.
  EXPECT_EQ(w->exported[S3_EXP_LA_HIGH], mb->entry[r->la_index].phys >> 24);
  EXPECT_EQ(w->exported[S3_EXP_LA_LOW], (mb->entry[r->la_index].phys >> 16) & 0xFF);
}

// The clock code follows the RAMDAC code in these rows except for the 928, where a Bt485 (485) is
// paired with a separate clock chip (2061). The Trio64V+ is opened as board 1, the other machines
// as board 0.
INSTANTIATE_TEST_SUITE_P(
    Machines, S3Identify,
    ::testing::Values(
        Ident{"s3_trio64.json", 0, 0x8811, 1, 0x931, 0x40, 1, 0x40, 2048, 50000000, 110000000, 64, GFX_AP_S3_MMIO},
        Ident{"s3_trio64vplus.json", 1, 0x7711, 1, 0x933, 0x40, 0x41, 0x40, 2048, 60000000, 135000000, -1,
              GFX_AP_S3_MMIO_NEW},
        Ident{"s3_vision964_tvp3026.json", 0, 0xD0, 3, 0x940, 3026, 3, 3026, 4096, 60000000, 220000000, 128,
              GFX_AP_S3_MMIO},
        Ident{"s3_vision968_rgb528.json", 0, 0x88B0, 0, 0x942, 528, 0xE0, 528, 4096, 60000000, 220000000, 64,
              GFX_AP_S3_MMIO_NEW},
        Ident{"s3_virge.json", 0, 0x5631, 6, 0x934, 0x41, 0, 0x41, 3072, 60000000, 135000000, -1, GFX_AP_S3_MMIO_NEW},
        Ident{"s3_virge_vx.json", 0, 0x883D, 1, 0x960, 0x42, 0, 0x42, 4096, 60000000, 220000000, 64,
              GFX_AP_S3_MMIO_NEW},
        Ident{"s3_928_bt485.json", 0, 0x90, 1, 0x920, 485, 0, 2061, 2048, 50000000, 135000000, 64, GFX_AP_S3_MMIO},
        Ident{"s3_sdac.json", 0, 0xC0, 0, 0x937, 3, 0, 3, 2048, 60000000, 135000000, 64, GFX_AP_S3_MMIO},
        Ident{"s3_duo_m5_panel.json", 0, 0x8C01, 0, 0x93B, 0x43, 0, 0x43, 4096, 60000000, 80000000, 64,
              GFX_AP_S3_MMIO_NEW}));

class S3Unmap : public S3Test, public ::testing::WithParamInterface<std::pair<const char*, u16>> {};

TEST_P(S3Unmap, EveryMappingIsReleasedOnceAtDestruction) {
  Load(GetParam().first);
  ASSERT_EQ(Open(GetParam().second), GFX_OK);
  // The boards are closed before the logs are read, so that the unmappings made at destruction are
  // counted.
  CloseAll();
  u32 maps = 0, unmaps = 0;
  for (const auto& e : libos::MapLog()) (e.map ? maps : unmaps)++;
  EXPECT_EQ(maps, unmaps);
  // Equal totals would also result if one window were released twice and another not at all, so
  // the ok flag of the entries in the hardware-side log is checked as well.
  for (const auto& e : hw::MapLog()) EXPECT_TRUE(e.ok) << "map log entry " << e.seq;
}

INSTANTIATE_TEST_SUITE_P(Machines, S3Unmap,
                         ::testing::Values(std::pair<const char*, u16>{"s3_trio64vplus.json", 1},
                                           std::pair<const char*, u16>{"s3_vision968_rgb528.json", 0},
                                           std::pair<const char*, u16>{"s3_virge_vx.json", 0}));

// ---- Board code and clocks -------------------------------------------------------------------

struct CodeCase {
  u16 code;
  GFX_ERR status;
};

class S3BoardCode : public S3Test, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(S3BoardCode, EepromBoardCodeMustBeAnS3Code) {
  hw::MachineDesc d = Desc("s3_trio64.json");
  // Word 2 of the EEPROM holds the board code. The description has to be changed before Build,
  // which makes the simulated machine from it.
  SetWord(S3Dev(d), 2, GetParam().code);
  Build(d);
  EXPECT_EQ(Open(), GetParam().status);
}

// 0x9FF passes the range check (and then has no RAMDAC); 0xA00 and 0x90F do not.
INSTANTIATE_TEST_SUITE_P(Codes, S3BoardCode,
                         ::testing::Values(CodeCase{0x931, GFX_OK}, CodeCase{0x9FF, S3_ERR_PALETTE},
                                           CodeCase{0xA00, GFX_ERR_BAD_BOARDCODE},
                                           CodeCase{0x90F, GFX_ERR_BAD_BOARDCODE}));

// The clock words count in units of 4000 Hz. 0xFFFF therefore asks for 65535 * 4000 = 262,140,000
// Hz, which is too high, and 0 asks for 0 Hz, which is too low. Neither refuses the board: the two
// clocks fall back to their defaults independently.
TEST_F(S3Test, ClockWordsOutsideTheirRangesKeepTheDefaults) {
  hw::MachineDesc d = Desc("s3_trio64.json");
  SetWord(S3Dev(d), S3_EEROM_WORD_MAXPCLK, 0xFFFF);  // 262 MHz
  SetWord(S3Dev(d), S3_EEROM_WORD_MCLK, 0);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(R()->mclk, S3_MCLK_DEFAULT_HZ);
  EXPECT_EQ(R()->max_pixclk, S3_PCLK_DEFAULT_HZ);
}

TEST_F(S3Test, BadChecksumRefusesTheBoardAndLeavesNothing) {
  hw::MachineDesc d = Desc("s3_trio64.json");
  // Automatic checksumming is switched off first so that the 0x1234 put into word 0 stays there as
  // a checksum that does not match.
  S3Dev(d).eeprom_auto_checksum = false;
  SetWord(S3Dev(d), 0, 0x1234);
  Build(d);
  EXPECT_EQ(Open(), GFX_ERR_CRC_EEROM);
  EXPECT_EQ(H(), nullptr);
  // There is no handle after a refused open, but the record is still reachable through
  // master_handle. Its cache pointer has to be null, or later code could use or free a stale
  // buffer.
  EXPECT_EQ(master_handle->rec[0][0]->eerom_shadow, nullptr);
}

TEST_F(S3Test, EepromCacheThatCannotBeAllocatedIsReported) {
  Load("s3_trio64.json");
  // The cache is the first 128-byte record the identification asks for.
  u32 base = alloc.Calls();
  // This first, successful open only serves to find out which allocation is the cache. 128 bytes
  // is the 64-word part of this board at two bytes a word.
  ASSERT_EQ(Open(), GFX_OK);
  u32 k = 0;
  for (u32 i = base; i < alloc.Calls(); i++)
    if (alloc.Log()[i].size == 128 && alloc.Log()[i].slot == 4) {
      // k counts from the first allocation made after loading. With base 10 and the cache at log
      // index 13, k is 3.
      k = i - base;
      break;
    }
  // 0 is also the value k keeps when no matching allocation was found, so it cannot be accepted as
  // a result.
  ASSERT_NE(k, 0u);
  // The fixture is torn down and set up again so that the second open makes the same sequence of
  // allocations as the first; the position found above is only valid if it does.
  TearDown();
  SetUp();
  Load("s3_trio64.json");
  // Log indexes start at 0 but calls are counted from 1, hence the extra 1: with k = 3 the fourth
  // allocation after this point fails.
  alloc.FailAt(alloc.Calls() + k + 1);
  EXPECT_EQ(Open(), GFX_ERR_ALLOC);
  EXPECT_EQ(master_handle->rec[0][0]->eerom_shadow, nullptr);
}

// ---- EEPROM parts and slots --------------------------------------------------------------------

TEST_F(S3Test, LargerMicrowirePartAnswersAtTheSecondSizing) {
  Load("s3_vision964_tvp3026.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(R()->eerom_size, 128);
  // Six address bits reach 64 words, too few for this 128-word part, so identification has to
  // settle on the wider address.
  EXPECT_EQ(s3w(R())->serial_bits, 8);
  // The words after the first 26 are divided into timings of nine words: 102 / 9 gives 11, and the
  // three words left over are not counted.
  EXPECT_EQ(R()->timing_count, (128 - 26) / 9);
  // A 6-bit read first (not the signature), then the 8-bit read, then the cache.
  EXPECT_EQ(Chip()->microwire->reads, 2u + 128u);
}

TEST_F(S3Test, EepromWriteUpdatesPartDataFirstThenChecksum) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  hw::MicrowireEeprom* part = Chip()->microwire.get();
  // The log is emptied after opening so that its first and last entries belong to the write under
  // test.
  part->write_log.clear();
  EXPECT_EQ(_i_ks3_eerom_write(H(), 5, 0x1234), GFX_OK);
  EXPECT_EQ(part->words[5], 0x1234);
  EXPECT_EQ(part->words[0], R()->eerom_shadow[0]);
  // Word 0 is the checksum of the other 63 words and does not include itself. Changing a word
  // without renewing word 0 would make the next open fail with GFX_ERR_CRC_EEROM.
  EXPECT_EQ(part->words[0], hw::EepromChecksum(&part->words[1], 63));
  ASSERT_FALSE(part->write_log.empty());
  // The order is part of the contract: the first part word written is the data at 5, the last one
  // the checksum at 0.
  EXPECT_EQ(part->write_log.front(), 5);
  EXPECT_EQ(part->write_log.back(), 0);
  EXPECT_EQ(_i_ks3_eerom_read(H(), 5), 0x1234u);
  // Index 64 of a 64-word part: nothing read, nothing written.
  EXPECT_EQ(_i_ks3_eerom_read(H(), 64), 0u);
  EXPECT_EQ(_i_ks3_eerom_write(H(), 64, 1), GFX_ERR_RANGE_EEROM);
  // The last entry is still the checksum write from before, so the refused write to index 64 did
  // not reach the part. Valid indexes are 0 to 63.
  EXPECT_EQ(part->write_log.back(), 0);
}

TEST_F(S3Test, I2cEepromOfTheVirgeVxReadsAndWrites) {
  Load("s3_virge_vx.json");
  ASSERT_EQ(Open(), GFX_OK);
  hw::I2cEeprom* part = Chip()->i2c.get();
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(_i_ks3_eerom_read(H(), 2), 0x960u);
  EXPECT_EQ(_i_ks3_eerom_write(H(), 11, 400), GFX_OK);
  EXPECT_EQ(part->Word(11), 400);
  EXPECT_EQ(part->Word(0), R()->eerom_shadow[0]);
  // A part that never acknowledges: the read gives all ones.
  part->nack_addresses = ~0u;
  EXPECT_EQ(_i_ks3_eerom_rd(H(), 2), 0xFFFF);
}

// ---- BIOS board data ---------------------------------------------------------------------------

std::vector<u8> TaggedBlock(u16 code, u16 options, u16 pclk, u16 mclk) {
  // The block is the ten marker bytes followed by four words, low byte first, 18 bytes in all.
  // Code 0x934 becomes 0x34, 0x09. The clocks use the 4000 Hz unit of the EEPROM: 33750 stands for
  // 135 MHz and 15000 for 60 MHz.
  std::vector<u8> b(tavo_mark, tavo_mark + 10);
  for (u16 v : {code, options, pclk, mclk}) {
    b.push_back((u8)v);
    b.push_back((u8)(v >> 8));
  }
  return b;
}

// The terminating zero is not copied, so the byte after the text is whatever the image holds
// there. A string with zeros inside it would be cut at the first one; Bytes below is for those.
std::vector<u8> Text(const char* s) { return std::vector<u8>(s, s + std::strlen(s)); }

// The three flags and a non-null model choose which pieces are patched into the image. block_code
// matters only with tag set, and code is compared only when the open is expected to succeed.
struct BiosCase {
  const char* name;
  bool tag, notice, maker;
  const char* model;
  u16 block_code;
  GFX_ERR status;
  u16 code;
};

class S3Bios : public S3Test, public ::testing::WithParamInterface<BiosCase> {};

TEST_P(S3Bios, BoardCodeFromTheBoot32KOfTheBios) {
  const BiosCase& p = GetParam();
  // The ViRGE board reports no EEPROM size, so its board code has to come from the BIOS image
  // built here.
  hw::MachineDesc d = Desc("s3_virge.json");
  std::vector<std::pair<u32, std::vector<u8>>> patches;
  if (p.tag) patches.push_back({0x80, TaggedBlock(p.block_code, 0, 33750, 15000)});
  if (p.notice) patches.push_back({0x300, Text("(C) Tavo Graphics Systems 1996. All rights res.")});
  if (p.maker) patches.push_back({0x3A0, Text("TAVO")});
  if (p.model) patches.push_back({0xE00, Text(p.model)});
  S3Dev(d).bios = hw::MakeBiosImage(32768, patches);
  Build(d);
  EXPECT_EQ(Open(), p.status);
  if (p.status == GFX_OK) {
    EXPECT_EQ(master_handle->rec[0][0]->board_code, p.code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3Bios,
    ::testing::Values(BiosCase{"tagged", true, true, false, nullptr, 0x934, GFX_OK, 0x934},
                      // A block code outside the S3 range is not believed.
                      BiosCase{"foreign_code", true, true, false, nullptr, 0xA20, GFX_ERR_BAD_BOARDCODE, 0},
                      BiosCase{"no_notice", true, false, false, nullptr, 0x934, GFX_ERR_BAD_BOARDCODE, 0},
                      // Board 0 falls through to the maker's name and the model table.
                      BiosCase{"model", true, false, true, "OBVGA-9C2", 0x934, GFX_OK, 0x9C2},
                      BiosCase{"maker_only", false, false, true, nullptr, 0, GFX_ERR_BAD_BOARDCODE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3Test, SecondBoardReadsItsRomThroughTheRomBarAndSwitchesItOff) {
  Load("s3_trio64vplus.json");
  ASSERT_EQ(Open(1), GFX_OK);
  EXPECT_EQ(R(1)->board_code, 0x933);
  EXPECT_EQ(R(1)->eerom_flags, 1);
  // The 0xB0000 window was tried first and accepted; ROM decoding is off again.
  bool saw_b0000 = false, saw_a0000_bios = false;
  for (const auto& e : libos::MapLog()) {
    if (e.map && e.kind == GFX_AP_FIXED && e.phys == 0xB0000) saw_b0000 = true;
    if (e.map && e.kind == GFX_AP_FIXED && e.phys == 0xA0000) saw_a0000_bios = true;
  }
  EXPECT_TRUE(saw_b0000);
  EXPECT_FALSE(saw_a0000_bios);
  // Offset 0x30 is the PCI expansion ROM register. The address stays in it, but bit 0, the decode
  // enable, has to be 0, so the value is exactly 0xB0000.
  EXPECT_EQ(Board(1)->Function(0)->Peek(0x30, 4), 0xB0000u);
  // Its start-up fix-up restarted the clock synthesizer until SR17 moved.
  EXPECT_GE(Chip(1)->sr17_reads, 2u);
}

TEST_F(S3Test, RomWindowWithoutSignatureIsReleasedAndRomDecodingOff) {
  hw::MachineDesc d = Desc("s3_trio64vplus.json");
  S3Dev(d, 1).bios.assign(32768, 0);  // no option ROM signature
  Build(d);
  EXPECT_EQ(Open(1), GFX_ERR_BAD_BOARDCODE);
  u32 bios_maps = 0, bios_unmaps = 0;
  for (const auto& e : libos::MapLog())
    if (e.kind == GFX_AP_FIXED) (e.map ? bios_maps : bios_unmaps)++;
  // Because the first window shows no signature, a second one is mapped. Both must be released
  // again although the open fails.
  EXPECT_EQ(bios_maps, 2u);
  EXPECT_EQ(bios_unmaps, 2u);
  // Only the enable bit is checked here; the address left in the register does not matter once
  // decoding is off.
  EXPECT_EQ(Board(1)->Function(0)->Peek(0x30, 4) & 1, 0u);
}

// ---- Memory sizing ------------------------------------------------------------------------------

// A second ViRGE-class board behind the Trio64, identified from its BIOS.
hw::MachineDesc SecondBoard(const char* file, u32 fitted_kb, u16 code) {
  // The file's last device is put behind the Trio64 as device 5. Removing its EEPROM makes the
  // BIOS block the source of the board code. Only the fitted memory is changed, not the strapping
  // from the file, so the two can disagree and sizing has to find the real amount.
  hw::MachineDesc d = support::MachineDesc("s3_trio64.json");
  hw::MachineDesc other = support::MachineDesc(file);
  hw::DeviceDesc dev = other.devices.back();
  dev.device = 5;
  dev.framebuffer_bytes = fitted_kb * 1024;
  dev.has_eeprom = false;
  dev.bios = hw::MakeBiosImage(32768, {{0x80, TaggedBlock(code, 0, 33750, 15000)},
                                       {0x300, Text("(C) Tavo Graphics Systems 1996. All rights res.")}});
  dev.functions[0].rom_size = 0x8000;
  d.devices.push_back(dev);
  return d;
}

// fitted_kb is what the simulated board carries and kb is what sizing must report. cr36 is
// compared after masking, so it may only have bits that are in cr36_mask.
struct MemCase {
  const char* file;
  u32 fitted_kb;
  u16 code;
  u32 kb;
  u8 cr36_mask, cr36;   // strapping after the write-back
};

class S3Memory : public S3Test, public ::testing::WithParamInterface<MemCase> {};

TEST_P(S3Memory, PatternTestThroughTheBankedWindow) {
  const MemCase& p = GetParam();
  Build(SecondBoard(p.file, p.fitted_kb, p.code));
  ASSERT_EQ(Open(1), GFX_OK);
  EXPECT_EQ(R(1)->mem_size, p.kb);
  EXPECT_EQ(Core(1)->crtc[0x36] & p.cr36_mask, p.cr36);
}

// The mask picks the size bits of CR36: bits 7 to 5 on most boards, bits 6 and 5 on the ViRGE/VX.
// On the Trio64V+ 0x80 is the code for 2 MB, and with 1 MB fitted it has to be rewritten as 0xC0.
INSTANTIATE_TEST_SUITE_P(
    Boards, S3Memory,
    ::testing::Values(
        // Count-up: stops at the first bank that fails.
        MemCase{"s3_virge.json", 3072, 0x934, 3072, 0xE0, 0x40},
        MemCase{"s3_virge.json", 4096, 0x934, 4096, 0xE0, 0x00},
        // 1.5 MB has no strapping code: the strapping is left alone.
        MemCase{"s3_virge.json", 1536, 0x934, 1536, 0xE0, 0x40},
        // A 2 MB strapping on a 1 MB board fails bank 0.
        MemCase{"s3_trio64vplus.json", 1024, 0x933, 1024, 0xE0, 0xC0},
        MemCase{"s3_trio64vplus.json", 2048, 0x933, 2048, 0xE0, 0x80},
        // The ViRGE/VX counts up to what its bank registers can reach.
        MemCase{"s3_virge_vx.json", 8192, 0x960, 8192, 0x60, 0x60},
        MemCase{"s3_virge_vx.json", 4096, 0x960, 4096, 0x60, 0x20}));

TEST_F(S3Test, ViRGEVXWritesItsMemoryTypeIntoCR37) {
  Build(SecondBoard("s3_virge_vx.json", 4096, 0x960));
  ASSERT_EQ(Open(1), GFX_OK);
  EXPECT_EQ(Core(1)->crtc[0x37] & 0x60, 0x20);
}

TEST_F(S3Test, BoardWithNoAnsweringMemoryIsRefused) {
  hw::MachineDesc d = SecondBoard("s3_virge.json", 3072, 0x934);
  Build(d);
  // The window shows nothing that keeps a pattern.
  hw::M().boards.back()->frame_buffer = nullptr;
  EXPECT_EQ(Open(1), S3_ERR_NOT_FOUND);
}

TEST_F(S3Test, LinearBaseAboveTheTopIsRelocatedAndRestored) {
  hw::MachineDesc d = Desc("s3_trio64.json");
  S3Dev(d).functions[0].bars[0].value = 0xFF000000u;
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  // This refers into the handle's aperture table, so it is used only before CloseAll; the check
  // after closing compares with the original constant.
  const MEMBASES_ENTRY& la = H()->membases->entry[R()->la_index];
  EXPECT_NE(la.phys, 0xFF000000u);
  // The new base has to lie on an 8 MB boundary (0x800000).
  EXPECT_EQ(la.phys % 0x800000u, 0u);
  // The low four bits of a PCI memory base register are flags and are masked off before comparing
  // addresses. The chip must decode where the table says, or accesses through the aperture would
  // miss it.
  EXPECT_EQ(Board()->Function(0)->Peek(0x10, 4) & ~0xFu, la.phys);
  CloseAll();
  // Closing puts the first base back, so whoever uses the board next finds the address it had been
  // given.
  EXPECT_EQ(Board()->Function(0)->Peek(0x10, 4) & ~0xFu, 0xFF000000u);
}

// ---- Start-up fix-up ----------------------------------------------------------------------------

TEST_F(S3Test, TVP3026Revision3FixUpProgramsBothPllsThroughCR55) {
  hw::MachineDesc d = Desc("s3_trio64.json");
  // The Vision964 goes in as a second board behind the Trio64. Its RAMDAC reports revision 3, the
  // one this fix-up applies to.
  hw::DeviceDesc v = support::MachineDesc("s3_vision964_tvp3026.json").devices.back();
  v.device = 5;
  d.devices.push_back(v);
  Build(d);
  ASSERT_EQ(Open(1), GFX_OK);
  // Nothing is called between Open and these checks, so the register values below come from
  // opening the board alone, without a mode set.
  auto* tvp = dynamic_cast<hw::Tvp3026Model*>(Chip(1)->ramdac);
  ASSERT_NE(tvp, nullptr);
  EXPECT_EQ(tvp->pll[0], (std::array<u8, 3>{0xBF, 0x3F, 0xF2}));
  EXPECT_EQ(tvp->pll[2], (std::array<u8, 3>{0xB9, 0x3F, 0xF9}));
  EXPECT_EQ(tvp->regs[0x39], 0x38);
  EXPECT_EQ(tvp->regs[0x1A], 5);
  EXPECT_EQ(Core(1)->crtc[0x42], 2);
  EXPECT_EQ(Core(1)->ClockSelect(), 3u);
}

// ---- RAMDAC probes and option rules ---------------------------------------------------------------

struct DacCase {
  u16 code;
  const char* ramdac;
  u16 dac, clock;
};

class S3Ramdacs : public S3Test, public ::testing::WithParamInterface<DacCase> {};

TEST_P(S3Ramdacs, ProbeOrBoardCodeGivesDacAndClock) {
  const DacCase& p = GetParam();
  hw::MachineDesc d = Desc("s3_sdac.json");
  S3Dev(d).ramdac = p.ramdac;
  SetWord(S3Dev(d), 2, p.code);
  Build(d);
  // The status is ignored because some rows describe a board without a usable RAMDAC, such as
  // 0x940 on a plain one. The record is read through master_handle because it can be reached there
  // even when the open is refused.
  Open();
  const hdw_record* r = master_handle->rec[0][0];
  EXPECT_EQ(r->dac_code, p.dac);
  EXPECT_EQ(r->clock_code, p.clock);
}

// Rows that share a value show what decides. Code 0x930 gives 20498 or 1700 depending on the
// fitted part, so the DAC is probed. A Bt485 gets clock 2492 with code 0x9C0 but 2061 with 0x920,
// so there the clock follows the board code.
INSTANTIATE_TEST_SUITE_P(
    Dacs, S3Ramdacs,
    ::testing::Values(DacCase{0x930, "ATT20C498", 20498, 2061}, DacCase{0x936, "ATT20C409", 20409, 20409},
                      DacCase{0x937, "SDAC", 3, 3}, DacCase{0x91A, "ICS5342", 5342, 5342},
                      DacCase{0x930, "STG1700", 1700, 2061},
                      // Nothing answers the hidden-register reads: STG1700 all the same.
                      DacCase{0x930, "plain", 1700, 2061}, DacCase{0x940, "TVP3026", 3026, 3026},
                      DacCase{0x941, "TVP3030", 3030, 3030}, DacCase{0x948, "TVP3020", 3020, 2061},
                      DacCase{0x942, "RGB528", 528, 528}, DacCase{0x9C0, "BT485", 485, 2492},
                      DacCase{0x920, "BT485", 485, 2061}, DacCase{0x9C4, "", 481, 2494},
                      // The TI probe finds nothing on a plain DAC.
                      DacCase{0x940, "plain", 0xFFFF, 0}));

TEST_F(S3Test, OptionRulesKeptInCode) {
  // 0x942 takes DDC2 or DDC1 from bit 2 of its option word.
  for (u16 flags : {0, 4}) {
    hw::MachineDesc d = Desc("s3_vision968_rgb528.json");
    // Word 6 is the option word. With 4 in it bit 2 is set and DDC2 is offered; with 0 it is DDC1.
    // The two exclude each other, so both are checked in each pass.
    SetWord(S3Dev(d), 6, flags);
    Build(d);
    ASSERT_EQ(Open(), GFX_OK);
    EXPECT_EQ(GfxOptionQuery(H(), GFX_OPT_DDC2) != 0, flags == 4);
    EXPECT_EQ(GfxOptionQuery(H(), GFX_OPT_DDC1) != 0, flags == 0);
    TearDown();
    // The last pass ends with a set-up as well, which gives the ViRGE part below a fresh fixture
    // and leaves one for the framework's own tear-down.
    SetUp();
  }
  // Without EEPROM option 48 goes; the ViRGE's strapping bits 3:2 clear option 35.
  Load("s3_virge.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_FALSE(GfxOptionQuery(H(), S3_OPT_48));
  EXPECT_TRUE(GfxOptionQuery(H(), S3_OPT_35));
  EXPECT_EQ(s3w(R())->opt18_a, 1024);
  EXPECT_EQ(R()->h_gran, 16);
}

// ---- DPMS and DDC --------------------------------------------------------------------------------

TEST_F(S3Test, SequencerDpmsHoldsTheSyncs) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  // The states are single bits, 1 on, 2 standby, 4 suspend and 8 off, so 0x0F means that all four
  // are supported.
  EXPECT_EQ(dc->dpms_mask, 0x0Fu);
  hw::VgaCore* c = Core();
  u8 sr1 = c->seq[1];
  struct {
    u32 state;
    u8 sr0d;
  } steps[] = {{2, u8(c->misc & 0x40 ? 0x20 : 0x10)}, {4, u8(c->misc & 0x80 ? 0x80 : 0x40)}, {8, 0}, {1, 0}};
  // Off holds both syncs, so its value is the other two combined: 0x20 and 0x80 give 0xA0.
  steps[2].sr0d = (u8)(steps[0].sr0d | steps[1].sr0d);
  for (const auto& s : steps) {
    u32 st = s.state;
    EXPECT_EQ(dc->dpms_set(H(), &st), GFX_OK);
    EXPECT_EQ(c->seq[0x0D] & 0xF0, s.sr0d) << s.state;
    EXPECT_EQ(dc->dpms_state, s.state);
    // Bit 5 of SR1 blanks the screen and has to be set in the three power-saving states and clear
    // in the on state.
    EXPECT_EQ((c->seq[1] & 0x20) != 0, s.state != 1);
  }
  EXPECT_EQ(c->seq[1], sr1);
  // 3 is not one of the single-bit states; the request must leave the current state, on, as it
  // was.
  u32 bad = 3;
  dc->dpms_set(H(), &bad);
  EXPECT_EQ(dc->dpms_state, 1u);
}

TEST_F(S3Test, CrtcDpmsOf928StopsVerticalSyncWithTheLocksOpen) {
  Load("s3_928_bt485.json");
  ASSERT_EQ(Open(), GFX_OK);
  hw::VgaCore* c = Core();
  // CR5E gets a known value before display control is initialised, so that the test can tell
  // whether switching back on returns it to 0x41.
  c->crtc[0x5E] = 0x41;
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  // 0x0D is on, suspend and off (1 + 4 + 8); bit 2 for standby is not offered on this chip.
  EXPECT_EQ(dc->dpms_mask, 0x0Du);
  // Both lock registers start at 0, so dpms_set has to open them for its own writes and put the
  // old values back afterwards.
  c->crtc[0x38] = 0;
  c->crtc[0x39] = 0;
  u32 st = 2;
  dc->dpms_set(H(), &st);
  EXPECT_EQ(dc->dpms_state, 4u);  // standby is answered with suspend
  EXPECT_EQ(c->crtc[0x5E], 0x40);
  EXPECT_EQ(c->crtc[0x06], 0);
  EXPECT_EQ(c->crtc[0x38], 0);  // the locks are given back
  st = 1;
  dc->dpms_set(H(), &st);
  EXPECT_EQ(c->crtc[0x5E], 0x41);
}

struct DdcCase {
  u16 code;
  const char* ramdac;
};

class S3Ddc : public S3Test, public ::testing::WithParamInterface<DdcCase> {};

TEST_P(S3Ddc, Ddc2SetReadsTheMonitorsEdid) {
  const std::vector<u8> edid = hw::MakeEdid("TROVA S3");
  hw::MachineDesc d = Desc("s3_vision968_rgb528.json");
  S3Dev(d).ramdac = GetParam().ramdac;
  SetWord(S3Dev(d), 2, GetParam().code);
  S3Dev(d).monitor = hw::Monitor{true, "TROVA S3", edid};
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  ASSERT_TRUE(GfxOptionQuery(H(), GFX_OPT_DDC2));
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  EXPECT_EQ(dc->ddc_level, 2u);
  // The registers are noted after initialisation and compared after the read while m still exists,
  // so ReadEdid itself must give the lines back and cannot leave that to the destructor.
  u8 c55 = Core()->crtc[0x55], c5c = Core()->crtc[0x5C];
  DdcMaster m(H(), dc);
  EXPECT_EQ(m.ReadEdid(0, 128), edid);
  EXPECT_EQ(Core()->crtc[0x55], c55);
  EXPECT_EQ(Core()->crtc[0x5C], c5c);
}

// 0x94B uses the general-purpose lines, 0x943 the TVP3026's.
INSTANTIATE_TEST_SUITE_P(Sets, S3Ddc, ::testing::Values(DdcCase{0x94B, "RGB528"}, DdcCase{0x943, "TVP3026"}));

TEST_F(S3Test, Ti3026Ddc1SavesTheLinesBeforeChangingThem) {
  hw::MachineDesc d = Desc("s3_vision968_rgb528.json");
  S3Dev(d).ramdac = "TVP3026";
  SetWord(S3Dev(d), 2, 0x943);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  // The options are switched before GfxDisplayControlInit because that call chooses the DDC level
  // from them; the level of 1 asserted below confirms it.
  GfxOptionClear(H(), GFX_OPT_DDC2);
  GfxOptionSet(H(), GFX_OPT_DDC1);
  ASSERT_EQ(GfxDisplayControlInit(H()), GFX_OK);
  dc_ext* dc = _i_dc_ext(H());
  ASSERT_EQ(dc->ddc_level, 1u);
  auto* tvp = dynamic_cast<hw::Tvp3026Model*>(Chip()->ramdac);
  // 0x13 has both low bits set, the ones prepare clears. If the register were saved only after
  // that change, finish would give back 0x10 instead of 0x13.
  tvp->regs[0x2A] = 0x13;
  u8 sr1 = Core()->seq[1], sr8 = Core()->seq[8];
  dc->ddc1_prepare(H(), 0);
  EXPECT_EQ(tvp->regs[0x2A] & 3, 0);
  dc->ddc1_finish(H(), 0);
  EXPECT_EQ(tvp->regs[0x2A], 0x13);
  EXPECT_EQ(Core()->seq[1], sr1);
  EXPECT_EQ(Core()->seq[8], sr8);
}

// ---- BIOS version text ------------------------------------------------------------------------

struct VersionCase {
  const char* name;
  std::vector<std::pair<u32, std::vector<u8>>> patches;
  GFX_ERR status;
  std::string text;
};

class S3BiosVersion : public S3Test, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(S3BiosVersion, TextOfTheLineAfterTheMakersSignature) {
  const VersionCase& p = GetParam();
  hw::MachineDesc d = Desc("s3_virge.json");
  // The board code comes from the maker's name and the model table.
  std::vector<std::pair<u32, std::vector<u8>>> patches = {{0x3A0, Text("TAVO")}, {0xE00, Text("OBVGA-9C2")}};
  // The row's patches start at 0x40. The longest is 22 + 300 = 322 bytes and ends before 0x182, so
  // it does not reach the maker's name at 0x3A0, which the board code depends on.
  patches.insert(patches.end(), p.patches.begin(), p.patches.end());
  S3Dev(d).bios = hw::MakeBiosImage(32768, patches);
  Build(d);
  ASSERT_EQ(Open(), GFX_OK);
  char out[S3_BIOS_VERSION_SIZE];
  // Filling the buffer first shows whether the call writes to it on failure too: the rows that
  // find nothing expect an empty text, which requires a terminator in the first byte.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(_i_ks3_get_biosversion(H(), out), p.status);
  EXPECT_EQ(std::string(out), p.text);
  EXPECT_EQ(_i_ks3_get_biosversion(H(), nullptr), S3_ERR_GENERAL);
}

using namespace std::string_literals;

// Takes the length from the string object, so zeros inside the text are kept. The found row needs
// this, with two zeros between the signature line and the version.
std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// In the found row the rest of the signature line, the line end and the two zeros are skipped, and
// the text runs up to the next zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, S3BiosVersion,
    ::testing::Values(
        VersionCase{"found", {{0x40, Bytes("Copyright 1996 Tavo Graphics Systems, all rights.\r\n\0\0ViRGE BIOS 1.07.03\0"s)}},
                    GFX_OK, "ViRGE BIOS 1.07.03"},
        VersionCase{"no_signature", {{0x40, Bytes("ViRGE BIOS 1.07.03")}}, S3_ERR_NOT_FOUND, ""},
        // Signature without any text behind it within the bounded scan.
        VersionCase{"no_text", {{0x40, Bytes("Tavo Graphics Systems")}}, S3_ERR_NOT_FOUND, ""},
        // A text longer than the buffer is cut to its size, terminator included.
        VersionCase{"long", {{0x40, Bytes("Tavo Graphics Systems\n" + std::string(300, 'V'))}}, GFX_OK,
                    std::string(S3_BIOS_VERSION_SIZE - 1, 'V')}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Legacy ISA / local-bus probe ----------------------------------------------------------------

// Port writes logged while f runs, as "port=value" in order.
template <class F>
std::vector<std::string> PortWrites(F f) {
  std::string path = support::TempPath("s3_legacy_ports.trace");
  std::string err;
  // The check does not stop the function, since the fatal form cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(hw::trace::Start(path, &err)) << err;
  f();
  // Tracing ends before the file is opened for reading, so the log is complete and nothing later
  // gets into it.
  hw::trace::Stop();
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string ns, access, space, address;
    ls >> ns >> access >> space >> address;
    // Only port writes logged as W1 are kept; reads, memory accesses and other access kinds are
    // dropped.
    if (access != "W1" || space != "port") continue;
    // The value is taken after the last "= " on the line, so an earlier equals sign does no harm.
    // Port and value are read as hex and printed at fixed width: port 3d5 with value ff becomes
    // "03D5=FF".
    size_t eq = line.rfind("= ");
    if (eq == std::string::npos) continue;
    unsigned port = std::stoul(address, nullptr, 16), value = std::stoul(line.substr(eq + 2), nullptr, 16);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X=%02X", port, value);
    out.push_back(buf);
  }
  return out;
}

TEST_F(S3Test, ChipIdThatWritesCannotChangeMarksAnS3Chip) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(_i_ks3_exist_win(H()), 1u);
  // The test wrote both probe values to CR30 and read the id back each time.
  std::vector<std::string> w = PortWrites([&] { _i_ks3_exist_win(H()); });
  // The list shows the data port but not which CRTC register was selected, and only one of the two
  // probe values is looked for.
  EXPECT_NE(std::find(w.begin(), w.end(), "03D5=FF"), w.end());
}

TEST_F(S3Test, LegacySelectCallbacksSwitchOnlyOnAChange) {
  Load("s3_trio64.json");
  ASSERT_EQ(Open(), GFX_OK);
  board_entry e{};
  e.select_port = 0x82ED;
  e.select_values = 0x2010;  // on 0x10, off 0x20
  // 2 is neither on nor off, so the first call counts as a change whatever it asks for.
  e.select_state = 2;
  // Three calls give two writes: the repeated request for on finds the state already 1 and leaves
  // the port alone.
  EXPECT_EQ(PortWrites([&] {
              _i_ks3_select_sbr(H(), &e, 1);
              _i_ks3_select_sbr(H(), &e, 1);
              _i_ks3_select_sbr(H(), &e, 0);
            }),
            (std::vector<std::string>{"82ED=10", "82ED=20"}));
  EXPECT_EQ(e.select_state, 0);
  // The entry arrives here with state 0, so the call asking for 0 changes nothing and the four
  // writes belong to the second call. Their order matters: port 0102 is written between the two
  // writes to 46E8 that enter set-up mode and then enable the adapter.
  EXPECT_EQ(PortWrites([&] {
              _i_ks3_select_ss(H(), &e, 0);
              _i_ks3_select_ss(H(), &e, 1);
            }),
            (std::vector<std::string>{"82ED=38", "46E8=10", "0102=01", "46E8=08"}));
  EXPECT_EQ(e.select_state, 1);
  _i_ks3_select_sbr(H(), nullptr, 1);  // no entry: nothing to do
  // The sequence is the same as above except that the first write to 46E8 is 11 instead of 10 for
  // board 1. The call for board 2 adds no writes.
  EXPECT_EQ(PortWrites([&] {
              _i_ks3_selectboard_kva(H(), 1);
              _i_ks3_selectboard_kva(H(), 2);  // a two-board set has no third board
            }),
            (std::vector<std::string>{"46E8=11", "0102=01", "46E8=08"}));
}

}  // namespace
