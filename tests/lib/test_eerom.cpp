// Board EEPROM records: the checksum, item access, the timing records, and
// the serial number and board name built on them. No machine: device 0's
// eerom_read / eerom_write slots work on a word array of the fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfxint.h"

namespace {

// Builds a handle by hand from the few structures that the EEPROM functions use. The store is the
// array words, which serves both as the shadow and as the memory behind the read and write slots,
// so a change through either is seen by the other.
class EeromStore : public ::testing::Test {
 protected:
  // The slots and allocator callbacks are plain function pointers without an object argument. They
  // reach the running test through this pointer, which is valid only between SetUp and TearDown.
  static EeromStore* current;

  void SetUp() override {
    current = this;
    h.opt = &opt;
    h.rec[0] = &rec;
    h.cbft = &cbft;
    cbft.alloc = Alloc;
    cbft.free = Free;
    rec.eerom_read = Read;
    rec.eerom_write = Write;
    rec.eerom_size = 64;
    rec.eerom_shadow = words;
    // A timing record takes nine words and record 0 starts at word 26, so four records cover words
    // 26 to 61 and fit into the 64.
    rec.timing_count = 4;
    GfxOptionSet(&h, GFX_OPT_EEROM);
    GfxOptionSet(&h, GFX_OPT_DEV0_PRESENT);
    // Each word carries its own index, so a read from the wrong place shows: word 63, for
    // instance, holds 0x103F.
    for (u16 i = 1; i < 64; i++) words[i] = (u16)(0x1000 + i);
    words[2] = 0xA40;
    Seal();
  }
  void TearDown() override {
    for (void* p : live) std::free(p);
    current = nullptr;
  }

  // Word 0 holds the checksum of words 1 to 63. The range is fixed, so tests that shrink
  // eerom_size compute the checksum themselves.
  void Seal() { words[0] = _i_crc_calc(words + 1, 63); }
  void Put(u16 at, const timing_record& t) {
    for (u16 i = 0; i < 9; i++) words[at + i] = t.w[i];
    Seal();
  }

  // The family's slots: reads come from the shadow, writes go there and
  // re-seal it, as the families' write paths do.
  static u32 Read(HDL*, u16 index) {
    current->reads.push_back(index);
    return 0xABCD0000u | current->words[index];  // high bits must be dropped
  }
  static GFX_ERR Write(HDL* h, u16 index, u16 value) {
    current->writes.push_back(index);
    // The attempt has been logged by now, but the word and the checksum stay as they were, so a
    // failed write leaves a store that still passes its check.
    if (index == current->fail_write) return 0x06071600;
    current->words[index] = value;
    _i_eerom_crc_gen(h);
    return GFX_OK;
  }
  static void* Alloc(u32 size) {
    current->alloc_sizes.push_back(size);
    if (current->fail_alloc) return nullptr;
    void* p = std::malloc(size);
    // Filled with a nonzero byte, so a string copy that lacks its terminating zero is noticed.
    std::memset(p, 0xCC, size);
    current->live.push_back(p);
    return p;
  }
  // Takes the block off the live list before freeing it, so TearDown does not free it a second
  // time.
  static void Free(void* p) {
    auto& v = current->live;
    for (size_t i = 0; i < v.size(); i++)
      if (v[i] == p) v.erase(v.begin() + (long)i);
    current->frees++;
    std::free(p);
  }

  HDL h{};
  OPT opt{};
  hdw_record rec{};
  CBFT cbft{};
  u16 words[64]{};
  std::vector<u16> reads, writes;
  // No word has this index, so writes succeed unless a test chooses one to fail.
  u16 fail_write = 0xFFFF;
  bool fail_alloc = false;
  std::vector<u32> alloc_sizes;
  std::vector<void*> live;
  u32 frees = 0;
};
EeromStore* EeromStore::current = nullptr;

// 640 x 480, 25.172 MHz, htotal 800 (fp 16, sync 96), vtotal 525 (fp 10,
// sync 2), both syncs negative, not interlaced.
const timing_record k640 = {{0x00A0, 0x01E0, 0x1895, 0x0320, 0x4060, 0x020D, 0x2802, 0, 0}};

// ---- Checksum ----------------------------------------------------------------

TEST(Eerom, ChecksumTestVectors) {
  const u16 zero = 0x0000, one = 0x0001, ones = 0xFFFF;
  const u16 zeros[63] = {};
  EXPECT_EQ(_i_crc_calc(&zero, 1), 0xCCCD);
  EXPECT_EQ(_i_crc_calc(&one, 1), 0x6666);
  EXPECT_EQ(_i_crc_calc(&ones, 1), 0x0000);
  EXPECT_EQ(_i_crc_calc(zeros, 63), 0x86F2);
  // A count of 0 and a null pointer both give 0, so 0 alone does not say that a checksum was
  // really computed.
  EXPECT_EQ(_i_crc_calc(zeros, 0), 0x0000);
  EXPECT_EQ(_i_crc_calc(nullptr, 5), 0x0000);
}

TEST_F(EeromStore, GenerateThenCheckCoversWords1ToSizeMinus1) {
  words[0] = 0;
  u16 crc = _i_eerom_crc_gen(&h);
  EXPECT_EQ(crc, _i_crc_calc(words + 1, 63));
  EXPECT_EQ(words[0], crc);
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_OK);
  // Flipping one bit in the last word shows that the range reaches as far as word 63.
  words[63] ^= 1;
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_ERR_CRC_EEROM);

  // A smaller store is checked over its own words only.
  rec.eerom_size = 16;
  // Sixteen words leave words 1 to 15 to check. Word 63 is still altered from above and must no
  // longer matter.
  words[0] = _i_crc_calc(words + 1, 15);
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_OK);
}

TEST_F(EeromStore, CheckWithoutAUsableShadowFailsInsteadOfReading) {
  // 0xFFC0 is -64 when taken as a signed 16-bit value. In all these cases the check reports a
  // checksum error, and generating returns 0 without touching word 0.
  struct Case {
    const char* name;
    u16* shadow;
    u16 size;
  } cases[] = {{"no shadow", nullptr, 64}, {"size 0", words, 0}, {"negative size", words, 0xFFC0},
               {"larger than any shadow", words, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.eerom_shadow = c.shadow;
    rec.eerom_size = c.size;
    u16 before = words[0];
    EXPECT_EQ(_i_eerom_crc_check(&h), GFX_ERR_CRC_EEROM);
    EXPECT_EQ(_i_eerom_crc_gen(&h), 0);
    EXPECT_EQ(words[0], before);
  }
  h.rec[0] = nullptr;
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_ERR_CRC_EEROM);
  EXPECT_EQ(_i_eerom_crc_check(nullptr), GFX_ERR_CRC_EEROM);
}

// ---- Items --------------------------------------------------------------------

TEST_F(EeromStore, ItemReadsOneWordAndItem3IsTheSerialNumber) {
  u32 v = 0;
  EXPECT_EQ(_i_obsolete_1(&h, 2, &v), GFX_OK);
  // The read slot puts 0xABCD into the upper half, so this also shows that only 16 bits are kept.
  EXPECT_EQ(v, 0xA40u);
  words[3] = 0x5678;
  words[4] = 0x1234;
  Seal();
  EXPECT_EQ(_i_obsolete_1(&h, 3, &v), GFX_OK);
  // Word 3 is the low half and word 4 the high half of the serial number.
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(_i_obsolete_1(&h, 63, &v), GFX_OK);
  EXPECT_EQ(v, 0x103Fu);
}

TEST_F(EeromStore, ItemReadFailures) {
  u32 v = 7;
  EXPECT_EQ(_i_obsolete_1(&h, 2, nullptr), GFX_ERR_NULL);
  EXPECT_EQ(_i_obsolete_1(&h, 64, &v), GFX_ERR_RANGE_EEROM);
  // The output is cleared on a range error too, so a caller that ignores the status does not go on
  // with an old value.
  EXPECT_EQ(v, 0u);

  // The damaged word is not the one requested. The checksum of the whole store is tested before
  // any slot is read, so reads stays empty.
  words[20] ^= 0x8000;  // the stored checksum no longer matches
  v = 7;
  EXPECT_EQ(_i_obsolete_1(&h, 11, &v), GFX_ERR_CRC_EEROM);
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(reads.empty());
  Seal();

  GfxOptionClear(&h, GFX_OPT_EEROM);
  v = 7;
  EXPECT_EQ(_i_obsolete_1(&h, 2, &v), GFX_ERR_UNSUPPORTED_EEROM);
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(reads.empty());
}

TEST_F(EeromStore, Item3OfAStoreEndingBeforeWord4ReadsWord3Only) {
  // The store now ends with word 3. Item 3 then returns the low half alone and does not read word
  // 4, which lies outside.
  rec.eerom_size = 4;
  words[3] = 0x5678;
  words[0] = _i_crc_calc(words + 1, 3);
  u32 v = 0;
  EXPECT_EQ(_i_obsolete_1(&h, 3, &v), GFX_OK);
  EXPECT_EQ(v, 0x5678u);
  EXPECT_EQ(reads, (std::vector<u16>{3}));
}

TEST_F(EeromStore, ItemWrite) {
  // An ordinary item is one word wide, so the upper half of the value is dropped.
  EXPECT_EQ(_i_obsolete_2(&h, 11, 0xABCD0140), GFX_OK);
  EXPECT_EQ(words[11], 0x0140);
  EXPECT_EQ(_i_obsolete_2(&h, 3, 0x89ABCDEF), GFX_OK);
  EXPECT_EQ(words[3], 0xCDEF);
  EXPECT_EQ(words[4], 0x89AB);
  // The low half of the serial number is written before the high half. The failure test below
  // relies on this order.
  EXPECT_EQ(writes, (std::vector<u16>{11, 3, 4}));
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_OK);
}

TEST_F(EeromStore, ItemWriteFailures) {
  EXPECT_EQ(_i_obsolete_2(&h, 64, 1), GFX_ERR_RANGE_EEROM);
  words[20] ^= 1;
  // The checksum is tested before the slot is called, so a damaged store is not altered any
  // further.
  EXPECT_EQ(_i_obsolete_2(&h, 11, 1), GFX_ERR_CRC_EEROM);
  EXPECT_TRUE(writes.empty());
  // The checksum word itself may be written over a broken checksum.
  u16 good = _i_crc_calc(words + 1, 63);
  EXPECT_EQ(_i_obsolete_2(&h, 0, good), GFX_OK);
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_OK);

  GfxOptionClear(&h, GFX_OPT_EEROM);
  EXPECT_EQ(_i_obsolete_2(&h, 11, 1), GFX_ERR_UNSUPPORTED_EEROM);
}

TEST_F(EeromStore, FailedSlotWritesAreReported) {
  fail_write = 11;
  EXPECT_EQ(_i_obsolete_2(&h, 11, 1), 0x06071600u);
  fail_write = 3;
  writes.clear();
  EXPECT_EQ(_i_obsolete_2(&h, 3, 0x00020001), 0x06071600u);
  EXPECT_EQ(writes, (std::vector<u16>{3}));  // the high half is not written after a failure
  // Here the low half has already been stored when the high half fails. The error is reported, but
  // word 3 keeps its new value.
  fail_write = 4;
  writes.clear();
  EXPECT_EQ(_i_obsolete_2(&h, 3, 0x00020001), 0x06071600u);
  EXPECT_EQ(writes, (std::vector<u16>{3, 4}));
}

TEST_F(EeromStore, StoreSizeAndTimingCount) {
  u16 n = 0;
  EXPECT_EQ(_i_obsolete_3(&h, &n), GFX_OK);
  EXPECT_EQ(n, 64);
  EXPECT_EQ(_i_obsolete_6(&h, &n), GFX_OK);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(_i_obsolete_3(&h, nullptr), GFX_ERR_NULL);
  EXPECT_EQ(_i_obsolete_6(&h, nullptr), GFX_ERR_NULL);
  GfxOptionClear(&h, GFX_OPT_EEROM);
  EXPECT_EQ(_i_obsolete_3(&h, &n), GFX_ERR_UNSUPPORTED_EEROM);
  EXPECT_EQ(_i_obsolete_6(&h, &n), GFX_ERR_UNSUPPORTED_EEROM);
}

// ---- Timing records -------------------------------------------------------------

TEST(Eerom, TimingExampleDecodes) {
  EXPECT_TRUE(_i_timing_is_valid(&k640));
  timing_values t;
  _i_timing_decode(&k640, &t);
  // The width is stored in units of four pixels: 0xA0 is 160, and 160 x 4 = 640.
  EXPECT_EQ(t.x, 640);
  EXPECT_EQ(t.y, 480);
  // The clock is stored in units of 4 kHz: 0x1895 is 6293, and 6293 x 4 = 25172 kHz.
  EXPECT_EQ(t.pixel_clock, 25172000u);
  EXPECT_EQ(t.htotal, 800);
  // The sync word 0x4060 holds two fields: its top six bits give a front porch of 16 and the low
  // ten a sync width of 96.
  EXPECT_EQ(t.hfp, 16);
  EXPECT_EQ(t.hsync, 96);
  // The back porch is not stored. It is what remains of the total: 800 - 640 - 16 - 96 = 48, and
  // vertically 525 - 480 - 10 - 2 = 33.
  EXPECT_EQ(t.hbp, 48);
  EXPECT_EQ(t.vtotal, 525);
  EXPECT_EQ(t.vfp, 10);
  EXPECT_EQ(t.vsync, 2);
  EXPECT_EQ(t.vbp, 33);
  EXPECT_EQ(t.sync_flags, 0u);
  // (6293 x 4000 / 800) x 1000 / 525, integer divisions.
  EXPECT_EQ(t.refresh_mhz, 59933u);
}

TEST(Eerom, TimingFieldsSplitAcrossWords) {
  timing_record r = k640;
  // Front porches of 100 (h) and 70 (v): bits 6-9 in the high nibble of the
  // total word, bits 0-5 in the top of the sync word.
  r.w[3] = (u16)(0x1000 | 900);
  // 100 is 64 + 36: the 1 in the high nibble of the total word supplies the 64 and these six bits
  // the 36. The vertical 70 is split into 64 + 6 in the same way.
  r.w[4] = (u16)((100 & 0x3F) << 10 | 96);
  r.w[5] = (u16)(0x1000 | 600);
  r.w[6] = (u16)((70 & 0x3F) << 10 | 3);
  r.w[1] = (u16)(0x1000 | 0x2000 | 0x8000 | 480);
  timing_values t;
  _i_timing_decode(&r, &t);
  EXPECT_EQ(t.hfp, 100);
  EXPECT_EQ(t.htotal, 900);
  EXPECT_EQ(t.hbp, 900 - 640 - 100 - 96);
  EXPECT_EQ(t.vfp, 70);
  EXPECT_EQ(t.vtotal, 600);
  EXPECT_EQ(t.vsync, 3);
  EXPECT_EQ(t.y, 480);
  // Bits 12, 13 and 15 set in the height word come out as 0xD, and the height itself is still read
  // as 480.
  EXPECT_EQ(t.sync_flags, 0x8u | 0x4u | 0x1u);
}

TEST(Eerom, TimingValidity) {
  struct Case {
    const char* name;
    u16 word, value;
    bool valid;
  } cases[] = {
      {"example", 0, 0x00A0, true},
      {"x = 12", 0, 0x0003, false},
      {"x = 16, the smallest width", 0, 0x0004, true},
      {"w0 all ones", 0, 0xFFFF, false},
      {"y below 16", 1, 0x000F, false},
      {"w1 all ones", 1, 0xFFFF, false},
      {"no clock", 2, 0, false},
      {"clock all ones", 2, 0xFFFF, false},
      {"htotal 0", 3, 0x0000, false},
      {"htotal = x + fp + sync", 3, 752, true},
      {"htotal one short", 3, 751, false},
      {"vtotal 0", 5, 0x0000, false},
      {"vtotal = y + fp + sync", 5, 492, true},
      {"vtotal one short", 5, 491, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces one word of a record that is otherwise valid, so the outcome depends on
    // that word alone. The smallest totals leave no back porch: 640 + 16 + 96 = 752 and 480 + 10 +
    // 2 = 492.
    timing_record r = k640;
    r.w[c.word] = c.value;
    EXPECT_EQ(_i_timing_is_valid(&r) != 0, c.valid);
  }
  const timing_record zero{};
  EXPECT_FALSE(_i_timing_is_valid(&zero));
  EXPECT_TRUE(_i_timing_is_zero(&zero));
  EXPECT_FALSE(_i_timing_is_zero(&k640));
  EXPECT_FALSE(_i_timing_is_valid(nullptr));
}

TEST_F(EeromStore, TimingWriteThenRead) {
  EXPECT_EQ(_i_obsolete_5(&h, 1, &k640), GFX_OK);
  // Record 1 follows the nine words of record 0, so it starts at 26 + 9 = 35.
  for (u16 i = 0; i < 9; i++) EXPECT_EQ(words[35 + i], k640.w[i]) << i;
  EXPECT_EQ(_i_eerom_crc_check(&h), GFX_OK);
  timing_record out;
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(_i_obsolete_4(&h, 1, &out), GFX_OK);
  EXPECT_EQ(std::memcmp(&out, &k640, sizeof out), 0);
}

TEST_F(EeromStore, ZeroRecordMayBeWrittenButDoesNotReadBack) {
  // Stores a valid record first, so that the zeros found afterwards must come from the write.
  Put(26, k640);
  const timing_record zero{};
  // An all-zero record is not a valid timing, yet writing one is allowed as a way to empty a
  // place. Reading that place then reports a bad record.
  EXPECT_EQ(_i_obsolete_5(&h, 0, &zero), GFX_OK);
  for (u16 i = 0; i < 9; i++) EXPECT_EQ(words[26 + i], 0);
  timing_record out;
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(_i_obsolete_4(&h, 0, &out), GFX_ERR_BAD_EEROM);
  EXPECT_TRUE(_i_timing_is_zero(&out));
}

TEST_F(EeromStore, TimingReadFailuresReturnAZeroedRecord) {
  Put(26, k640);
  timing_record bad = k640;
  bad.w[0] = 0x0003;
  Put(35, bad);
  struct Case {
    const char* name;
    u16 k;
    bool break_crc;
    GFX_ERR result;
  } cases[] = {{"invalid record", 1, false, GFX_ERR_BAD_EEROM},
               {"record beyond the count", 4, false, GFX_ERR_RANGE_EEROM},
               {"checksum", 0, true, GFX_ERR_CRC_EEROM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damage is not repaired, so this case has to stay last. Word 60 belongs to record 3, yet
    // reading record 0 fails too, because the checksum covers the whole store.
    if (c.break_crc) words[60] ^= 1;
    timing_record out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(_i_obsolete_4(&h, c.k, &out), c.result);
    EXPECT_TRUE(_i_timing_is_zero(&out));
  }
  timing_record out;
  GfxOptionClear(&h, GFX_OPT_EEROM);
  EXPECT_EQ(_i_obsolete_4(&h, 0, &out), GFX_ERR_UNSUPPORTED_EEROM);
}

TEST_F(EeromStore, TimingWriteFailures) {
  timing_record bad = k640;
  bad.w[0] = 0x0003;
  EXPECT_EQ(_i_obsolete_5(&h, 0, &bad), GFX_ERR_BAD_EEROM);
  EXPECT_EQ(_i_obsolete_5(&h, 4, &k640), GFX_ERR_RANGE_EEROM);
  // Both refusals come before the first slot write, so the store is untouched.
  EXPECT_TRUE(writes.empty());

  // A failing word ends the write there.
  fail_write = 28;
  EXPECT_EQ(_i_obsolete_5(&h, 0, &k640), 0x06071600u);
  EXPECT_EQ(writes, (std::vector<u16>{26, 27, 28}));
  // A write that stops midway is not undone: words 26 and 27 hold the new record, while word 29
  // still has its fill value.
  EXPECT_EQ(words[26], k640.w[0]);
  EXPECT_EQ(words[29], 0x1000 + 29);

  GfxOptionClear(&h, GFX_OPT_EEROM);
  EXPECT_EQ(_i_obsolete_5(&h, 0, &k640), GFX_ERR_UNSUPPORTED_EEROM);
}

// ---- Serial number and board name -----------------------------------------------

TEST(Serial, Text) {
  struct Case {
    u32 serial;
    const char* text;
  } cases[] = {
      {0, "A-0000.000.000"},
      // 0x8A5B1234: bits 27-30 = 1 -> 'B'; bit 31 -> 1024, bits 17-26 = 301;
      // bits 0-16 = 0x11234 = 70196 -> 070 and 196.
      {0x8A5B1234, "B-1325.070.196"},
      // bits 27-30 = 15 -> 'P'; 1024 + 1023; 131071 -> 131 and 071.
      {0xFFFFFFFF, "P-2047.131.071"},
      {1, "A-0000.000.001"},
      {(2u << 17) | 5005, "A-0002.005.005"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // Prefilled so that the terminating zero must come from the function itself.
    std::memset(buffer, 'x', sizeof buffer);
    _i_sn2text(c.serial, buffer);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.serial;
  }
}

TEST(Serial, DigitsAreWrittenBackwardsFromTheEndOfTheField) {
  char field[] = "#####";
  // The pointer names the place of the last digit and the digits run towards lower addresses.
  // Nothing is padded and no terminator is written, so the characters around the number remain; 0
  // still produces one digit.
  _i_itoa_rl(407, field + 3);
  EXPECT_STREQ(field, "#407#");
  _i_itoa_rl(0, field + 4);
  EXPECT_STREQ(field, "#4070");
}

class SerialStore : public EeromStore {};

TEST_F(SerialStore, SerialNumberFromItem3) {
  words[3] = 0x1234;
  words[4] = 0x8A5B;
  Seal();
  // The text is always 14 characters long, so 15 bytes are just enough with the terminating zero.
  char buffer[15];
  EXPECT_EQ(GfxHwQuerySerialNumber(&h, buffer), GFX_OK);
  EXPECT_STREQ(buffer, "B-1325.070.196");

  words[30] ^= 1;  // a failed read formats 0
  EXPECT_EQ(GfxHwQuerySerialNumber(&h, buffer), GFX_ERR_CRC_EEROM);
  // The buffer is filled even on failure, so the caller has to look at the status to tell this
  // text from a real serial number of 0.
  EXPECT_STREQ(buffer, "A-0000.000.000");
}

TEST_F(SerialStore, SerialNumberNeedsTheEepromOptionAndABuffer) {
  GfxOptionClear(&h, GFX_OPT_EEROM);
  char buffer[15] = "something";
  EXPECT_EQ(GfxHwQuerySerialNumber(&h, buffer), GFX_ERR_UNSUPPORTED);
  // Without the option the buffer becomes an empty string, unlike after a failed read, and the
  // store is not accessed.
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GfxHwQuerySerialNumber(&h, nullptr), GFX_ERR_NULL_BOARDCODE);
  EXPECT_TRUE(reads.empty());
}

TEST_F(SerialStore, BoardNameCopyOf32Bytes) {
  rec.board_code = 0xA42;
  _i_get_boardname(&h);
  ASSERT_NE(rec.board_name, nullptr);
  EXPECT_EQ(alloc_sizes, (std::vector<u32>{32}));
  EXPECT_STREQ(rec.board_name, _i_lookup_boardname(&h, 0xA42));
  EXPECT_EQ(rec.board_name[31], '\0');  // the copy ends inside its 32 bytes
  EXPECT_LE(std::strlen(rec.board_name), 31u);

  // A second copy replaces the first instead of leaking it.
  rec.board_code = 0x123;
  _i_get_boardname(&h);
  EXPECT_EQ(frees, 1u);
  // One free and one live block show that the old copy was released and the new one is held by the
  // record.
  EXPECT_EQ(live.size(), 1u);
  EXPECT_EQ(live.front(), rec.board_name);
  EXPECT_STREQ(rec.board_name, "unknown");
}

TEST_F(SerialStore, BoardNameAllocationFailureLeavesNoCopy) {
  fail_alloc = true;
  rec.board_code = 0xA40;
  _i_get_boardname(&h);
  // The name is optional: a refused allocation leaves a null pointer, which users of board_name
  // have to expect.
  EXPECT_EQ(rec.board_name, nullptr);
  h.rec[0] = nullptr;
  _i_get_boardname(&h);  // nothing to copy into
  _i_get_boardname(nullptr);
}

}  // namespace
