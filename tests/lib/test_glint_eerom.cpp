// GLINT family parameter EEPROM over each store: Microwire, I2C and the
// PERMEDIA 2 flash BIOS block, read and written through the family's slots
// and checked against the simulated parts.
#include <numeric>

#include "glint_fixture.h"
#include "hw/board.h"

namespace {

using glinttest::GlintTest;

// Word 0 holds the checksum itself, so the sum runs over words 1 to 63 only. A test that changes
// one of those words must store the result in word 0 again before the contents count as valid.
u16 Checksum(const u16* words) { return hw::EepromChecksum(words + 1, 63); }

// ---- Reading -------------------------------------------------------------------------------

struct StoreCase {
  const char* file;
  u16 i2c, flash;  // option values after the first access
};
class GlintStore : public GlintTest, public ::testing::WithParamInterface<StoreCase> {};

// Opens a board of each store kind and compares the driver's cache word by word with the board
// description, then checks which store the options say was found.
TEST_P(GlintStore, CacheHoldsTheBoardsWords) {
  Load(GetParam().file);
  ASSERT_EQ(Open(), GFX_OK);
  const u16* cache = h_->rec[0]->eerom_shadow;
  ASSERT_TRUE(cache);
  for (u16 i = 0; i < 64; i++) EXPECT_EQ(cache[i], hw::M().Glint()->eeprom[i]) << "word " << i;
  EXPECT_EQ(h_->rec[0]->eerom_size, 64);
  EXPECT_EQ(GfxOptionQuery(h_, GFX_OPT_I2C_EEROM), GetParam().i2c);
  EXPECT_EQ(GfxOptionQuery(h_, GFX_OPT_FLASH_EEROM), GetParam().flash);
  // Index 64 is one past the last word, and a read there gives 0.
  EXPECT_EQ(_i_glint_eerom_read(h_, 64), 0u);
  // The serial number is split over two words, the low half in word 3 and the high half in word 4.
  // The shift binds tighter than the OR, so only word 4 moves up.
  EXPECT_EQ(_i_glint_eerom_read(h_, 3) | _i_glint_eerom_read(h_, 4) << 16, hw::M().Glint()->SerialNumber());
}

// Both options stay 0 for a Microwire board. The I2C and flash boards each set exactly their own
// option.
INSTANTIATE_TEST_SUITE_P(Kinds, GlintStore,
                         ::testing::Values(StoreCase{"default.json", 0, 0}, StoreCase{"delta_500tx.json", 0, 0},
                                           StoreCase{"permedia_delta.json", 1, 0}, StoreCase{"permedia2v.json", 1, 0},
                                           StoreCase{"permedia2.json", 0, 1}));

// With both stores present, the I2C part has to win. The two are given different serial numbers so
// that the cached word 3 shows which one was read.
TEST_F(GlintTest, Permedia2WithAnI2cPartNeverTouchesTheFlash) {
  hw::MachineDesc d = Desc("permedia2.json");
  hw::DeviceDesc& b = Board(d);
  b.chips.push_back("24C02");
  Build(d);
  // The I2C part holds another serial number than the flash block.
  std::array<u16, 64> words = hw::M().Glint()->eeprom;
  words[3] = 0x7777;
  // Word 3 has just changed, so the checksum is made anew before the words go into the part; the
  // old one would no longer match.
  words[0] = Checksum(words.data());
  Model()->i2c->LoadWords(words);
  u16 want = 0x7777;
  std::vector<u8> flash = Model()->flash->data;
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->eerom_shadow[3], want);
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_I2C_EEROM));
  EXPECT_FALSE(GfxOptionQuery(h_, GFX_OPT_FLASH_EEROM));
  // No autoselect means that the flash was not even asked for its identification, which unchanged
  // data alone would not show.
  EXPECT_EQ(Model()->flash->autoselects, 0u);
  EXPECT_FALSE(Model()->rom_frame_buffer->rom_visible);
  EXPECT_EQ(Model()->flash->data, flash);
}

TEST_F(GlintTest, I2cReadThatIsNotAcknowledgedGivesAllOnes) {
  Load("permedia2v.json");
  ASSERT_EQ(Open(), GFX_OK);
  // The model refuses one address and then answers again. The first read below therefore gives
  // 0xFFFF, and the second returns the real word, which shows that the failed transfer left the
  // bus usable.
  Model()->i2c->nack_addresses = 1;
  EXPECT_EQ(_i_glint_eerom_rd_i2c(h_, 3), 0xFFFF);
  EXPECT_EQ(_i_glint_eerom_rd_i2c(h_, 3), Model()->i2c->Word(3));
}

// ---- Writing -------------------------------------------------------------------------------

class GlintSerialWrite : public GlintTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The part's words as the board model holds them now.
  static std::array<u16, 64> Part() {
    // A board here has either a Microwire or an I2C part, so a null Microwire pointer selects I2C.
    // The words are returned by value and stay a snapshot when the part is written later.
    hw::GlintBoardModel* m = Model();
    if (m->microwire) return m->microwire->words;
    std::array<u16, 64> w{};
    for (unsigned i = 0; i < 64; i++) w[i] = m->i2c->Word(i);
    return w;
  }
  static std::vector<u8> Log() {
    hw::GlintBoardModel* m = Model();
    if (m->microwire) return m->microwire->write_log;
    std::vector<u8> words;
    // The I2C log holds byte addresses, two to a word. Addresses 0 and 10 become words 0 and 5, so
    // both kinds of part can be compared with the same expected log.
    for (u8 a : m->i2c->write_log) words.push_back(a / 2);
    return words;
  }
};

TEST_P(GlintSerialWrite, WordAndChecksumReachThePart) {
  Load(GetParam());
  ASSERT_EQ(Open(), GFX_OK);
  // The write goes through the record's slot, not a function for one bus, so the same test body
  // serves both parts.
  EXPECT_EQ(h_->rec[0]->eerom_write(h_, 5, 0xBEEF), GFX_OK);
  std::array<u16, 64> part = Part();
  EXPECT_EQ(part[5], 0xBEEF);
  // The expected checksum is computed from the part's own words, with the new word 5 among them.
  // The cache must then agree with the part, or the next write would start from a stale checksum.
  EXPECT_EQ(part[0], Checksum(part.data()));
  EXPECT_EQ(h_->rec[0]->eerom_shadow[0], part[0]);
  // The checksum word goes first, then the word.
  EXPECT_EQ(Log(), (std::vector<u8>{0, 5}));
  if (Model()->microwire) {
    // The part has to be write-protected again once both words are stored.
    EXPECT_FALSE(Model()->microwire->write_enabled);
  }
  // The next load reads the new contents and passes the checksum.
  Reload();
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->eerom_shadow[5], 0xBEEF);
}

TEST_P(GlintSerialWrite, IndexBeyondTheStoreWritesNothing) {
  Load(GetParam());
  ASSERT_EQ(Open(), GFX_OK);
  std::array<u16, 64> before = Part();
  // The slot reports success for an index outside the 64 words. The empty log shows that the
  // checksum word was not rewritten either.
  EXPECT_EQ(h_->rec[0]->eerom_write(h_, 64, 1), GFX_OK);
  EXPECT_EQ(Part(), before);
  EXPECT_TRUE(Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Parts, GlintSerialWrite, ::testing::Values("delta_500tx.json", "permedia2v.json"));

TEST_F(GlintTest, MicrowireThatNeverGetsReady) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  // Set after Open, so the cache loads normally and only the write meets a part that does not
  // report ready.
  Model()->microwire->never_ready = true;
  EXPECT_EQ(_i_glint_eerom_wr(h_, 9, 0x1111), GLINT_ERR_UWIRE_READY);
}

TEST_F(GlintTest, I2cWriteWaitsForABusyPart) {
  Load("permedia2v.json");
  ASSERT_EQ(Open(), GFX_OK);
  Model()->i2c->write_busy_ns = 3000000;  // 3 ms
  // Open has already produced starts on the bus, so only the difference from here on is counted.
  unsigned starts = Model()->i2c->starts;
  EXPECT_EQ(_i_glint_eerom_wr_i2c(h_, 9, 0x1234), GFX_OK);
  EXPECT_EQ(Model()->i2c->Word(9), 0x1234);
  // Write, a read-back the busy part refuses at its address, and a read-back
  // (with its repeated start) that matches.
  EXPECT_EQ(Model()->i2c->starts - starts, 1u + 1u + 2u);
}

TEST_F(GlintTest, I2cWriteNotAcknowledged) {
  Load("permedia2v.json");
  ASSERT_EQ(Open(), GFX_OK);
  // The write's address is refused; writing the value the part already holds
  // then verifies, so the acknowledge failure is what is reported.
  Model()->i2c->nack_addresses = 1;
  EXPECT_EQ(_i_glint_eerom_wr_i2c(h_, 9, Model()->i2c->Word(9)), GLINT_ERR_I2C_ACK);
  // A part that never answers never verifies.
  Model()->i2c->nack_addresses = ~0u;
  // With all address bits of the counter set, the refusals outlast the retries. Both errors apply
  // now, and the failed verification is the one returned.
  EXPECT_EQ(_i_glint_eerom_wr_i2c(h_, 9, 0x4321), GLINT_ERR_I2C_VERIFY);
}

// ---- Flash ----------------------------------------------------------------------------------

u32 Sum(const std::vector<u8>& v) { return std::accumulate(v.begin(), v.end(), 0u) & 0xFF; }

// Words lie low byte first. Word 5 of a block at 0x7F00 is at 0x7F0A and 0x7F0B, so 0xBEEF is
// stored as 0xEF, 0xBE.
u16 BlockWord(const std::vector<u8>& flash, u32 block, u16 i) {
  return static_cast<u16>(flash[block + 2 * i] | flash[block + 2 * i + 1] << 8);
}

// The flash part and the block offset of a PERMEDIA 2 board.
hw::MachineDesc FlashBoard(const std::string& part, u16 block, u16 board = 0xA31) {
  hw::MachineDesc d = GlintTest::Desc("permedia2.json");
  hw::DeviceDesc& b = GlintTest::Board(d);
  b.chips = {"PERMEDIA 2", part};
  b.eeprom[2] = board;
  // Bytes 10 and 11 of the BIOS point to the parameter block, low byte first: 0x7F00 is stored as
  // 0x00, 0x7F.
  b.bios[10] = static_cast<u8>(block);
  b.bios[11] = static_cast<u8>(block >> 8);
  return d;
}

struct FlashCase {
  const char* part;
  u16 block;
  unsigned units;   // sectors erased or pages written
};
class GlintFlashWrite : public GlintTest, public ::testing::WithParamInterface<FlashCase> {};

// A slot write changes only the cache and marks it dirty; closing the handle programs the flash.
// The test compares the part before the write, after it and after the close.
TEST_P(GlintFlashWrite, BlockIsReprogrammedAtDestruction) {
  const FlashCase& c = GetParam();
  Build(FlashBoard(c.part, c.block));
  hw::JedecFlash* flash = Model()->flash.get();
  std::vector<u8> before = flash->data;
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->eerom_write(h_, 5, 0xBEEF), GFX_OK);
  EXPECT_TRUE(GfxOptionQuery(h_, GFX_OPT_FLASH_DIRTY));
  EXPECT_EQ(flash->data, before);  // written only when the handle goes
  // The cache is copied because Close ends the handle that owns it, and the flash can be compared
  // only after that.
  std::array<u16, 64> cache{};
  std::copy(h_->rec[0]->eerom_shadow, h_->rec[0]->eerom_shadow + 64, cache.begin());
  ASSERT_EQ(Close(), GFX_OK);
  for (u16 i = 0; i < 64; i++) EXPECT_EQ(BlockWord(flash->data, c.block, i), cache[i]) << "word " << i;
  EXPECT_EQ(BlockWord(flash->data, c.block, 5), 0xBEEF);
  EXPECT_EQ(Sum(flash->data), Sum(before));  // the balance byte keeps the ROM sum
  // Byte-programmed parts are counted by sectors erased, the others by pages written.
  EXPECT_EQ(flash->style == hw::JedecFlash::kByteProgram ? flash->erases : flash->page_writes, c.units);
  EXPECT_FALSE(flash->InAutoselect());
  // Only the block's units changed.
  for (u32 a = 0; a < before.size(); a++)
    if (a < c.block || a > c.block + 0x80u) {
      EXPECT_EQ(flash->data[a], before[a]) << std::hex << a;
    }
  // The next load reads the new block.
  Reload();
  ASSERT_EQ(Open(), GFX_OK);
  EXPECT_EQ(h_->rec[0]->eerom_shadow[5], 0xBEEF);
}

// The counts follow from the page size and the 0x81 bytes touched. From 0x7F00 to 0x7F80, pages of
// 128 bytes give 2, pages of 256 bytes give 1 and pages of 64 bytes give 3. The 29F010 needs one
// sector erase.
INSTANTIATE_TEST_SUITE_P(Parts, GlintFlashWrite,
                         ::testing::Values(FlashCase{"29F010", 0x7F00, 1}, FlashCase{"29C512", 0x7F00, 2},
                                           FlashCase{"29EE010", 0x7F00, 2}, FlashCase{"29C020", 0x7F00, 1},
                                           FlashCase{"29C257", 0x7F00, 3},
                                           // pages 0x7F and 0x80
                                           FlashCase{"29C512", 0x3FF0, 2}));

struct RefusedCase {
  const char* part;
  u16 block, board;
};
class GlintFlashRefused : public GlintTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GlintFlashRefused, FlashStaysAsItWas) {
  const RefusedCase& c = GetParam();
  Build(FlashBoard(c.part, c.block, c.board));
  hw::JedecFlash* flash = Model()->flash.get();
  std::vector<u8> before = flash->data;
  ASSERT_EQ(Open(), GFX_OK);
  // The write and the close both report success although nothing is programmed, so the refusal
  // shows only in the part's data and counters.
  EXPECT_EQ(h_->rec[0]->eerom_write(h_, 5, 0xBEEF), GFX_OK);
  EXPECT_EQ(Close(), GFX_OK);
  EXPECT_EQ(flash->data, before);
  EXPECT_EQ(flash->erases + flash->page_writes + flash->byte_programs, 0u);
  // A part left in autoselect would return identification codes instead of ROM data.
  EXPECT_FALSE(flash->InAutoselect());
}

INSTANTIATE_TEST_SUITE_P(Cases, GlintFlashRefused,
                         ::testing::Values(RefusedCase{"29LE010", 0x7F00, 0xA31},   // listed, not programmable
                                           RefusedCase{"28F010A", 0x7F00, 0xA31},   // maker 0x01, not the 29F010
                                           RefusedCase{"29F010", 0x7F00, 0xA33},    // board never written back
                                           // the block would run past the 64 KB programmed
                                           RefusedCase{"29C010A", 0xFFC0, 0xA31}));

TEST_F(GlintTest, FlashIdentificationAndRefusal) {
  Build(FlashBoard("29LE010", 0x7F00));
  ASSERT_EQ(Open(), GFX_OK);
  // Called directly, the programming function returns the error that closing the handle does not
  // pass on.
  EXPECT_EQ(_i_glint_program_flash_rom(h_), GFX_ERR_UNSUPPORTED_EEROM);
  EXPECT_EQ(Model()->flash->autoselects, 1u);
  EXPECT_FALSE(Model()->flash->InAutoselect());
  EXPECT_FALSE(Model()->rom_frame_buffer->rom_visible);  // ROM access switched off again
}

TEST_F(GlintTest, FlashProgramRetriesAFailedVerification) {
  Build(FlashBoard("29C512", 0x7F00));
  ASSERT_EQ(Open(), GFX_OK);
  h_->rec[0]->eerom_write(h_, 5, 0xBEEF);
  // One page write goes wrong. The block spans two pages and only the failed one is repeated,
  // which gives 2 + 1 = 3 page writes, not 4.
  Model()->flash->bad_programs = 1;
  EXPECT_EQ(_i_glint_program_flash_rom(h_), GFX_OK);
  EXPECT_EQ(Model()->flash->page_writes, 3u);
  EXPECT_EQ(BlockWord(Model()->flash->data, 0x7F00, 5), 0xBEEF);
}

TEST_F(GlintTest, FlashBlockThatIsNoPermedia2BlockIsRefused) {
  Build(FlashBoard("29F010", 0x7F00));
  ASSERT_EQ(Open(), GFX_OK);
  // A reference, so the change reaches the part itself. It comes after Open, when the cache
  // already holds the valid block, and the refusal must therefore come from looking at the flash
  // again.
  std::vector<u8>& data = Model()->flash->data;
  data[0x7F00 + 4] = 0x40;  // word 2 becomes 0xA40
  EXPECT_EQ(_i_glint_program_flash_rom(h_), GFX_ERR_UNSUPPORTED_EEROM);
  EXPECT_EQ(Model()->flash->erases, 0u);
}

TEST_F(GlintTest, WithoutCacheWritesDoNothing) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  // Dropping the cache leaves the slot nothing to update. It still returns success but must not
  // touch the part.
  _i_glint_eerom_flush(h_);
  EXPECT_EQ(h_->rec[0]->eerom_shadow, nullptr);
  EXPECT_EQ(h_->rec[0]->eerom_write(h_, 5, 0xBEEF), GFX_OK);
  EXPECT_TRUE(Model()->microwire->write_log.empty());
}

TEST_F(GlintTest, WithoutCacheReadsGoToThePartAndTheChecksumFails) {
  Load("delta_500tx.json");
  ASSERT_EQ(Open(), GFX_OK);
  _i_glint_eerom_flush(h_);
  // Allocations fail from the next one on, so the read cannot build a new cache and has to fetch
  // its single word from the part.
  alloc.FailFrom(alloc.Calls() + 1);
  unsigned reads = Model()->microwire->reads;
  EXPECT_EQ(_i_glint_eerom_read(h_, 2), 0xA40u);
  EXPECT_EQ(h_->rec[0]->eerom_shadow, nullptr);
  EXPECT_EQ(Model()->microwire->reads, reads + 1);
  // The check fails for want of a cache, although the part's contents are the ones that passed at
  // Open.
  EXPECT_EQ(_i_eerom_crc_check(h_), GFX_ERR_CRC_EEROM);
  alloc.Disarm();
}

}  // namespace
