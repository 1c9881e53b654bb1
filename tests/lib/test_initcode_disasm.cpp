// The init-code disassembler: one line per instruction, framing errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfxemit.h"

namespace {

// Assembles programs with the emit helpers or by hand, disassembles them and compares the text
// line by line. Lines walks a program by adding the word count each call returns to the position.
// A return of 0 ends the walk, but the text is stored first, so the line describing the problem is
// part of the result.
std::vector<std::string> Lines(const std::vector<u32>& p) {
  std::vector<std::string> out;
  char text[256];
  for (u32 pos = 0; pos < p.size();) {
    u32 n = _i_initcode_disasm(p.data(), (u32)p.size(), pos, text, sizeof text);
    out.push_back(text);
    if (n == 0) break;
    pos += n;
  }
  return out;
}

TEST(Disasm, OneLinePerInstruction) {
  std::vector<u32> p(64);
  emit_state s;
  // The size is given in bytes: 256 bytes are the 64 words of the vector.
  _i_emit_init(&s, p.data(), 256);
  _i_emit(&s, IC_HEADER);
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_MODE_NAME, 0), {emit_lo(3), emit_text("80x25")});
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_MODE_INFO, 5), {emit_word(80), emit_word(25), emit_word(1), emit_word(5)});
  // One helper call can give several lines, as this one writes the index port and then the data
  // port as two instructions.
  _i_emit_out_cr(nullptr, &s, 0x11, 0x0E);
  _i_emit_rmw_sr(nullptr, &s, 0x01, 0xDF, 0x20);
  _i_emit_write_dword(nullptr, &s, 2, 0x8C40, 0);
  _i_emit_wait_mmio_dword(nullptr, &s, 2, 0x20, 0xFF, 2);
  _i_emit_clock_icd(nullptr, &s, 0x6D4A13, 1);
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_GLINT_CLOCK, 2), {emit_lo(1), emit_hi(24), emit_word(0x65A813)});
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_SKIP_BYTE_EQ, 4), {emit_operand(0x3CC), emit_word(1), emit_word(1), emit_word(6)});
  static const u8 b[3] = {0xAA, 0xBB, 0xCC};
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
              {emit_lo(3), emit_hi(0x40), emit_word(0x3D4), emit_word(0x3D5), emit_bytes(b)});
  _i_emit_delay(nullptr, &s, 100);
  _i_emitcode(nullptr, &s, IC_FIRST(OPC_INIT_VGA, 1), {emit_lo(0x12)});
  // This opcode number is also listed as nop, although OPC_NOP itself is 0.
  _i_emitcode(nullptr, &s, IC_FIRST(0x91, 1), {});
  _i_emit(&s, IC_END);
  // Cut to the words really emitted, so that the walk ends after the end instruction and does not
  // read the zero words behind it as instructions of length 0.
  p.resize(s.count);
  std::vector<std::string> want = {
      "0000  header        len=1 operand=0xB",
      "0001  mode_name     len=3 code=0x3 \"80x25\"",
      "0004  mode_info     len=5 width=80 height=25 colour_mode=1 flags=5",
      "0009  out_byte      len=2 port=0x3D4 value=0x11",
      "000B  out_byte      len=2 port=0x3D5 value=0xE",
      "000D  out_byte      len=2 port=0x3C4 value=0x1",
      "000F  rmw_byte      len=5 in=0x3C5 out=0x3C5 and=0xDF xor=0x20",
      "0014  st_long       len=3 ap=2 offset=0x8C40 value=0x0",
      "0017  wait_mem_long len=4 ap=2 offset=0x20 mask=0xFF value=0x2",
      "001B  send_clock    len=2 select=1 bits=24 word=0x6D4A13",
      "001D  glint_clock   len=2 ap=1 bits=24 word=0x65A813",
      "001F  skip_byte_eq  len=4 port=0x3CC mask=0x1 value=0x1 distance=6",
      "0023  out_idx_block len=4 start=0x40 count=3 index=0x3D4 data=0x3D5 bytes=AABBCC",
      "0027  delay         len=1 units=100",
      "0028  init_vga      len=1 mode=18",
      "0029  nop           len=1",
      "002A  end           len=1",
  };
  EXPECT_EQ(Lines(p), want);
}

// A length of 0 or one that reaches beyond the program ends the walk. An unknown opcode with a
// valid length does not: it is shown by number with its raw operand words, and the walk goes on.
TEST(Disasm, FramingProblemsEndTheWalk) {
  EXPECT_EQ(Lines({IC_FIRST(OPC_NOP, 0)}), (std::vector<std::string>{"0000  nop           len=0  (bad length)"}));
  EXPECT_EQ(Lines({IC_FIRST(OPC_ST_LONG, 3) | 1, 0x10}),
            (std::vector<std::string>{"0000  st_long       len=3  (runs past the end of the program)"}));
  EXPECT_EQ(Lines({IC_FIRST(0x30, 2), 7}), (std::vector<std::string>{"0000  op_30         len=2 0x7"}));
  // Eight bytes hold seven characters and the terminator. The returned length is still 1, so a
  // short text buffer does not disturb the walk.
  char tiny[8];
  u32 w = IC_END;
  EXPECT_EQ(_i_initcode_disasm(&w, 1, 0, tiny, sizeof tiny), 1u);
  EXPECT_EQ(std::string(tiny), "0000  e") << "cut, terminated";
  // A position at the end of the program returns 0 as well.
  EXPECT_EQ(_i_initcode_disasm(&w, 1, 1, tiny, sizeof tiny), 0u);
  EXPECT_STREQ(_i_initcode_opname(OPC_CHECK_PLT), "check_plt");
  EXPECT_EQ(_i_initcode_opname(0x30), nullptr);
}

}  // namespace
