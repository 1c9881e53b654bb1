// The init-code writer: bounded storing and measuring, the typed-item
// encoder, and every one-opcode helper against hand-assembled words.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gfxemit.h"

namespace {

// Runs emit functions on small buffers and compares the resulting words, the status and the
// position with values worked out by hand. Emit hands a function a 64-word buffer and cuts it to
// the number of words counted, which can be more than were stored. It is filled with 0xDEADBEEF
// beforehand, so a word that was counted but skipped shows up in the comparison. Tests about
// buffer limits set up their own emit_state, since they depend on the exact size.
std::vector<u32> Emit(const std::function<GFX_ERR(emit_state*)>& fn, GFX_ERR* status = nullptr) {
  std::vector<u32> buf(64, 0xDEADBEEF);
  emit_state s;
  _i_emit_init(&s, buf.data(), (u32)buf.size() * 4);
  GFX_ERR st = fn(&s);
  if (status) *status = st;
  buf.resize(s.count);
  return buf;
}

struct HelperCase {
  const char* name;
  std::function<GFX_ERR(emit_state*)> emit;
  std::vector<u32> words;
};

class EmitHelpers : public ::testing::TestWithParam<HelperCase> {};

TEST_P(EmitHelpers, MatchHandAssembledWords) {
  // Starts as a value other than GFX_OK, so the check passes only if the helper's status really
  // arrives.
  GFX_ERR status = 1;
  std::vector<u32> got = Emit(GetParam().emit, &status);
  EXPECT_EQ(status, GFX_OK);
  EXPECT_EQ(got, GetParam().words);
}

// A first word holds the opcode in the top byte, the length from bit 16 and the operand in the low
// 16 bits: 0x140203C2 is opcode 0x14, two words, port 0x3C2. Some arguments are deliberately too
// wide, to show that byte and word helpers cut values and masks to 16 bits: 0x12345 becomes
// 0x2345. The indexed helpers emit two instructions, first the index and then the data access.
const HelperCase kHelpers[] = {
    {"in_byte", [](emit_state* s) { return _i_emit_in_byte(nullptr, s, 0x3DA); }, {0x110103DA}},
    {"out_byte", [](emit_state* s) { return _i_emit_out_byte(nullptr, s, 0x3C2, 0x67); }, {0x140203C2, 0x67}},
    {"out_word", [](emit_state* s) { return _i_emit_out_word(nullptr, s, 0x3C4, 0x0402); }, {0x150203C4, 0x0402}},
    {"rmw_byte", [](emit_state* s) { return _i_emit_rmw_byte(nullptr, s, 0x3CC, 0x3C2, 0xF3, 0x0C); },
     {0x17050000, 0x3CC, 0x3C2, 0xF3, 0x0C}},
    {"out_cr", [](emit_state* s) { return _i_emit_out_cr(nullptr, s, 0x11, 0x8E); },
     {0x140203D4, 0x11, 0x140203D5, 0x8E}},
    {"rmw_cr", [](emit_state* s) { return _i_emit_rmw_cr(nullptr, s, 0x17, 0x7F, 0x80); },
     {0x140203D4, 0x17, 0x17050000, 0x3D5, 0x3D5, 0x7F, 0x80}},
    {"out_sr", [](emit_state* s) { return _i_emit_out_sr(nullptr, s, 0x01, 0x21); },
     {0x140203C4, 0x01, 0x140203C5, 0x21}},
    {"rmw_sr", [](emit_state* s) { return _i_emit_rmw_sr(nullptr, s, 0x01, 0xDF, 0x20); },
     {0x140203C4, 0x01, 0x17050000, 0x3C5, 0x3C5, 0xDF, 0x20}},
    {"out_gr", [](emit_state* s) { return _i_emit_out_gr(nullptr, s, 0x06, 0x05); },
     {0x140203CE, 0x06, 0x140203CF, 0x05}},
    {"clock_icd", [](emit_state* s) { return _i_emit_clock_icd(nullptr, s, 0x654321, 1); }, {0x44021801, 0x654321}},
    {"delay", [](emit_state* s) { return _i_emit_delay(nullptr, s, 1000); }, {0x510103E8}},
    {"read_dword", [](emit_state* s) { return _i_emit_read_dword(nullptr, s, 2, 0x8C40); }, {0x23020002, 0x8C40}},
    {"write_byte", [](emit_state* s) { return _i_emit_write_byte(nullptr, s, 1, 0x4000, 0x12345); },
     {0x24030001, 0x4000, 0x2345}},
    {"write_word", [](emit_state* s) { return _i_emit_write_word(nullptr, s, 1, 0x1000, 0xABCDEF); },
     {0x25030001, 0x1000, 0xCDEF}},
    {"write_dword", [](emit_state* s) { return _i_emit_write_dword(nullptr, s, 3, 0x10, 0xCAFEF00D); },
     {0x26030003, 0x10, 0xCAFEF00D}},
    {"mod_byte", [](emit_state* s) { return _i_emit_mod_byte(nullptr, s, 1, 0x4020, 0x1FFF0, 0x10001); },
     {0x27040001, 0x4020, 0xFFF0, 0x0001}},
    {"wait_byte", [](emit_state* s) { return _i_emit_wait_byte(nullptr, s, 0x3DA, 0x10008, 0x8); },
     {0x470303DA, 0x0008, 0x8}},
    {"wait_word", [](emit_state* s) { return _i_emit_wait_word(nullptr, s, 0x9AE8, 0x200, 0); },
     {0x48039AE8, 0x200, 0}},
    {"wait_mmio_byte", [](emit_state* s) { return _i_emit_wait_mmio_byte(nullptr, s, 0, 0x18, 0x40, 0x40); },
     {0x2A040000, 0x18, 0x40, 0x40}},
    {"wait_mmio_word", [](emit_state* s) { return _i_emit_wait_mmio_word(nullptr, s, 1, 0x2, 0xFFFF, 0x1); },
     {0x2B040001, 0x2, 0xFFFF, 0x1}},
    {"wait_mmio_dword", [](emit_state* s) { return _i_emit_wait_mmio_dword(nullptr, s, 2, 0x0, 0x80000000, 0); },
     {0x2C040002, 0x0, 0x80000000, 0}},
};

// The names become part of the test names, so they must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, EmitHelpers, ::testing::ValuesIn(kHelpers),
                         [](const auto& info) { return std::string(info.param.name); });

// A length of 0 in the first word asks the encoder to count: one first word and four operands give
// 5. The low item fills bits 0 to 7 and the high item bits 8 to 15, so 24 appears as 0x18 in
// 0x4D021803.
TEST(Emitcode, ComputesLengthAndOrsOperandBits) {
  std::vector<u32> got = Emit([](emit_state* s) {
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_FRAME_INFO, 0),
                       {emit_lo(2), emit_word(2560), emit_word(640), emit_word(960), emit_word(32)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x04050002, 2560, 640, 960, 32}));

  got = Emit([](emit_state* s) {
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_GLINT_CLOCK, 0), {emit_lo(3), emit_hi(24), emit_word(0x2D4A6)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x4D021803, 0x2D4A6}));

  // Type 3 takes 16 bits; types 1 and 2 one byte each.
  got = Emit([](emit_state* s) {
    // The operand is cut to its low 16 bits, 0x23C4, so that the excess bit cannot spill into the
    // length field.
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_OUT_BYTE, 2), {emit_operand(0x123C4), emit_word(5)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x140223C4, 5}));
}

// A walker would step one word here and take the 7 for an instruction, so a caller that presets a
// length must get it right.
TEST(Emitcode, PresetLengthIsKept) {
  // Not checked against the words actually emitted.
  std::vector<u32> got = Emit([](emit_state* s) {
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_NOP, 1), {emit_word(7), emit_word(8)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x00010000, 7, 8}));
}

// Characters are packed four to a word with the first in the lowest byte, and the text takes
// (length + 1) / 4 + 1 words. Three characters and their terminator already fill one word, yet
// "abc" gets a further zero word; "ab" needs just one.
TEST(Emitcode, PackedText) {
  struct Case {
    const char* text;
    std::vector<u32> words;
  };
  const Case cases[] = {
      {"", {0x01020005, 0}},
      {"ab", {0x01020005, 0x00006261}},
      {"abc", {0x01030005, 0x00636261, 0}},
      {"1024x768", {0x01040005, 0x34323031, 0x38363778, 0}},
      {"VGA 3", {0x01030005, 0x20414756, 0x00000033}},
  };
  for (const Case& c : cases) {
    std::vector<u32> got = Emit([&](emit_state* s) {
      return _i_emitcode(nullptr, s, IC_FIRST(OPC_MODE_NAME, 0), {emit_lo(5), emit_text(c.text)});
    });
    EXPECT_EQ(got, c.words) << '"' << c.text << '"';
  }
}

// Unlike text, a byte run has no terminator. Its five bytes take two words, and the unused bytes
// of the last one are zero.
TEST(Emitcode, ByteRunCopiesWholeWordsAndNoMore) {
  // Five bytes at the end of a page-aligned array: the run reads only them.
  static const u8 bytes[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  std::vector<u32> got = Emit([](emit_state* s) {
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
                       {emit_lo(5), emit_hi(0x10), emit_word(0x3D4), emit_word(0x3D5), emit_bytes(bytes)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x1A051005, 0x3D4, 0x3D5, 0x44332211, 0x00000055}));
}

TEST(Emitcode, UnknownItemTypeFailsAndLeavesThePresetFirstWord) {
  GFX_ERR status = 0;
  std::vector<u32> got = Emit(
      [](emit_state* s) {
        // The array form takes an explicit item count, 3 here. Because later items are still
        // emitted after the error, the position has moved on and the caller must discard the
        // program on a bad status.
        const emit_item items[] = {emit_lo(1), {9, 0x77}, emit_word(0x1234)};
        return _i_emitcode(nullptr, s, IC_FIRST(OPC_ST_LONG, 0), items, 3);
      },
      &status);
  EXPECT_EQ(status, GFX_ERR_BAD_OPCODE);
  // The bad item is passed over; the other words are emitted, the first
  // word stays as given (no operand bits, no length).
  EXPECT_EQ(got, (std::vector<u32>{0x26000000, 0x1234}));
}

// Items behind the stop are neither emitted nor counted: the length is 2 and the 99 is missing.
TEST(Emitcode, StopItemEndsTheList) {
  std::vector<u32> got = Emit([](emit_state* s) {
    return _i_emitcode(nullptr, s, IC_FIRST(OPC_ST_LONG, 0),
                       {emit_lo(1), emit_word(4), {EMIT_STOP, 0}, emit_word(99)});
  });
  EXPECT_EQ(got, (std::vector<u32>{0x26020001, 4}));
}

// The largest length is 63. 253 bytes need 64 words, 67 with the three in front, and cut to six
// bits that would read as a believable 3.
TEST(Emitcode, LengthBeyondTheFieldIsAnError) {
  static u8 bytes[255];
  GFX_ERR status = 0;
  // 3 + 64 words: longer than a 6-bit length can say.
  std::vector<u32> got = Emit(
      [](emit_state* s) {
        return _i_emitcode(nullptr, s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
                           {emit_lo(253), emit_word(0x3C4), emit_word(0x3C5), emit_bytes(bytes)});
      },
      &status);
  EXPECT_EQ(status, GFX_ERR_BAD_OPCODE);
  // The count goes beyond Emit's 64-word buffer, so the last three words were counted but not
  // stored.
  ASSERT_EQ(got.size(), 3u + 64u);
  EXPECT_EQ(got[0], 0x1A000000u);  // never completed with a wrapped length

  // 3 + 60 words fit.
  got = Emit(
      [](emit_state* s) {
        // 240 bytes make 60 words, 63 in total or 0x3F. That also leaves one free slot in the
        // buffer, which the encoder needs to complete the first word.
        return _i_emitcode(nullptr, s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
                           {emit_lo(240), emit_word(0x3C4), emit_word(0x3C5), emit_bytes(bytes)});
      },
      &status);
  EXPECT_EQ(status, GFX_OK);
  EXPECT_EQ(got[0], 0x1A3F00F0u);
}

// With a null buffer of size 0 the writer only counts, so a program can be measured first and
// given a buffer of that size. Such a state reports an overflow as soon as words are counted,
// which is no error when measuring.
TEST(EmitState, MeasuringCountsLikeWriting) {
  auto program = [](emit_state* s) {
    _i_emit(s, IC_HEADER);
    _i_emitcode(nullptr, s, IC_FIRST(OPC_MODE_NAME, 0), {emit_lo(3), emit_text("text")});
    _i_emit_out_cr(nullptr, s, 0x11, 0);
    _i_emit(s, IC_END);
  };
  std::vector<u32> buf(32, 0);
  emit_state w, m;
  _i_emit_init(&w, buf.data(), 128);
  _i_emit_init(&m, nullptr, 0);
  program(&w);
  program(&m);
  EXPECT_EQ(m.count, w.count);
  EXPECT_EQ(m.cur, w.cur);
  EXPECT_EQ(w.count, 1u + 3u + 4u + 1u);
  EXPECT_FALSE(_i_emit_overflow(&w));
  EXPECT_TRUE(_i_emit_overflow(&m));
}

TEST(EmitState, WordsBeyondTheEndAreCountedNotStored) {
  u32 buf[4] = {0, 0, 0, 0x55555555};
  emit_state s;
  // The size is in bytes, and a partial word at the end is not used. The fourth element acts as a
  // guard and must keep its pattern.
  _i_emit_init(&s, buf, 14);  // rounded down to 3 words
  for (u32 i = 1; i <= 5; i++) _i_emit(&s, i);
  EXPECT_EQ(s.count, 5u);
  // The position runs on past the end together with the count; only the storing stops. That lets
  // one failed pass tell how much room is needed.
  EXPECT_EQ(s.cur, 5u);
  EXPECT_TRUE(_i_emit_overflow(&s));
  EXPECT_EQ(buf[0], 1u);
  EXPECT_EQ(buf[2], 3u);
  EXPECT_EQ(buf[3], 0x55555555u);
}

// The first word is completed after the operands, and only while the position is still below the
// end. Three words in a three-word buffer leave the position equal to the end, which does not
// count as an overflow. An instruction with a computed length therefore needs one more slot behind
// it, which a following end word provides.
TEST(EmitState, InstructionEndingInTheLastSlotKeepsItsUncompletedFirstWord) {
  u32 buf[3] = {};
  emit_state s;
  _i_emit_init(&s, buf, sizeof(buf));
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_ST_LONG, 0), {emit_lo(1), emit_word(0x40), emit_word(9)});
  EXPECT_EQ(s.cur, s.end);
  EXPECT_FALSE(_i_emit_overflow(&s));
  EXPECT_EQ(buf[0], 0x26000000u);
  EXPECT_EQ(buf[2], 9u);

  // The same instruction with room after it is completed.
  u32 big[4] = {};
  _i_emit_init(&s, big, sizeof(big));
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_ST_LONG, 0), {emit_lo(1), emit_word(0x40), emit_word(9)});
  EXPECT_EQ(big[0], 0x26030001u);
}

// The end word already carries its length, so nothing has to be completed afterwards and it may
// take the last slot.
TEST(EmitState, ExactlyFittingProgramEndsWithACompleteEndWord) {
  u32 buf[3] = {};
  emit_state s;
  _i_emit_init(&s, buf, sizeof(buf));
  _i_emit_delay(nullptr, &s, 5);
  _i_emit_in_byte(nullptr, &s, 0x3DA);
  _i_emitcode(nullptr, &s, IC_END, {});
  EXPECT_FALSE(_i_emit_overflow(&s));
  EXPECT_EQ(buf[2], IC_END);
}

// A copied state keeps its own position but writes to the same buffer. The replacement must be as
// long as the original instruction, two words here, or it would run into the words that follow.
TEST(EmitState, CopyRewritesTheHead) {
  u32 buf[8] = {};
  emit_state s;
  _i_emit_init(&s, buf, sizeof(buf));
  emit_state head = s;
  _i_emit_out_byte(nullptr, &s, 0x3C2, 1);
  _i_emit(&s, IC_END);
  _i_emit_out_byte(nullptr, &head, 0x3C2, 2);
  EXPECT_EQ(buf[1], 2u);
  EXPECT_EQ(buf[2], IC_END);
}

}  // namespace
