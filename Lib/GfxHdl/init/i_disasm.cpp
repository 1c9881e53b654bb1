// Init-code disassembler: one instruction as a line of text (opcode name,
// length, operands), for the simulator and for debugging generators.
#include <cstdarg>
#include <cstdio>

#include "gfxemit.h"

namespace {

// One opcode and its printed name. Lookup compares opcode values from the top of the table, so the
// order of the rows carries no meaning.
struct op_name {
  u8 opcode;
  const char* name;
};

// An opcode without a row is still disassembled, but shows as op_ and its hex value. No name is
// longer than 13 characters, the width the name column is padded to; a longer one would push the
// len field out of line.
const op_name names[] = {
    {OPC_NOP, "nop"},
    {OPC_MODE_NAME, "mode_name"},
    {OPC_MODE_INFO, "mode_info"},
    {OPC_HEADER, "header"},
    {OPC_FRAME_INFO, "frame_info"},
    {OPC_MONITOR_INFO, "monitor_info"},
    {OPC_TIMING_INFO, "timing_info"},
    {OPC_HARDWARE_INFO, "hardware_info"},
    {OPC_IN_BYTE, "in_byte"},
    {OPC_IN_WORD, "in_word"},
    {OPC_IN_LONG, "in_long"},
    {OPC_OUT_BYTE, "out_byte"},
    {OPC_OUT_WORD, "out_word"},
    {OPC_OUT_LONG, "out_long"},
    {OPC_RMW_BYTE, "rmw_byte"},
    {OPC_RMW_WORD, "rmw_word"},
    {OPC_RMW_LONG, "rmw_long"},
    {OPC_OUT_IDX_BLOCK, "out_idx_block"},
    {OPC_LD_BYTE, "ld_byte"},
    {OPC_LD_WORD, "ld_word"},
    {OPC_LD_LONG, "ld_long"},
    {OPC_ST_BYTE, "st_byte"},
    {OPC_ST_WORD, "st_word"},
    {OPC_ST_LONG, "st_long"},
    {OPC_MOD_BYTE, "mod_byte"},
    {OPC_MOD_WORD, "mod_word"},
    {OPC_MOD_LONG, "mod_long"},
    {OPC_WAIT_MEM_BYTE, "wait_mem_byte"},
    {OPC_WAIT_MEM_WORD, "wait_mem_word"},
    {OPC_WAIT_MEM_LONG, "wait_mem_long"},
    {OPC_FIND_ADDR, "find_addr"},
    {OPC_LOCK, "lock"},
    {OPC_UNLOCK, "unlock"},
    {OPC_SEND_CLOCK, "send_clock"},
    {OPC_INIT_CHIP, "init_chip"},
    {OPC_INIT_8514, "init_8514"},
    {OPC_WAIT_BYTE, "wait_byte"},
    {OPC_WAIT_WORD, "wait_word"},
    {OPC_WAIT_LONG, "wait_long"},
    {OPC_CLEAR_SCREEN, "clear_screen"},
    {OPC_LOAD_PLT, "load_plt"},
    {OPC_LOAD_RAMP, "load_ramp"},
    {OPC_GLINT_CLOCK, "glint_clock"},
    {OPC_CHECK_PLT, "check_plt"},
    {OPC_DELAY, "delay"},
    {OPC_SKIP_BYTE_EQ, "skip_byte_eq"},
    {OPC_SKIP_BYTE_NE, "skip_byte_ne"},
    {OPC_SKIP_WORD_EQ, "skip_word_eq"},
    {OPC_SKIP_WORD_NE, "skip_word_ne"},
    {OPC_SKIP_LONG_EQ, "skip_long_eq"},
    {OPC_SKIP_LONG_NE, "skip_long_ne"},
    {OPC_GRAB_CPU, "grab_cpu"},
    {OPC_UNGRAB_CPU, "ungrab_cpu"},
    {OPC_VESA_MODE, "vesa_mode"},
    {OPC_LOAD_PLT_VGA, "load_plt_vga"},
    {OPC_LOAD_FONT_VGA, "load_font_vga"},
    {OPC_INIT_VGA, "init_vga"},
    {OPC_END, "end"},
};

// Operand layout of an opcode: how the first word's operand and the words
// after it are shown.
enum layout : u8 {
  L_NONE,      // nothing (or words shown raw)
  L_PORT,      // port
  L_PORT_VAL,  // port, value
  L_RMW,       // in port, out port, and, xor
  L_BLOCK,     // count, start, index port, data port, bytes
  L_AP_OFF,    // aperture, offset
  L_AP_VAL,    // aperture, offset, value
  L_AP_MOD,    // aperture, offset, and, xor
  L_AP_WAIT,   // aperture, offset, mask, value
  L_PORT_WAIT, // port, mask, value
  L_SKIP,      // port, mask, value, distance
  L_CLOCK,     // select or aperture, bits, word
  L_COUNT,     // 16-bit value (delay units, modes)
  L_INFO       // words shown by name
};

// The choice affects printing only. Each layout has to follow the order in which the opcode's
// handler reads its operand words, or the labels in the text would be attached to the wrong
// values.
layout layout_of(u32 op) {
  switch (op) {
    case OPC_IN_BYTE: case OPC_IN_WORD: case OPC_IN_LONG: return L_PORT;
    case OPC_OUT_BYTE: case OPC_OUT_WORD: case OPC_OUT_LONG: return L_PORT_VAL;
    case OPC_RMW_BYTE: case OPC_RMW_WORD: case OPC_RMW_LONG: return L_RMW;
    case OPC_OUT_IDX_BLOCK: return L_BLOCK;
    case OPC_LD_BYTE: case OPC_LD_WORD: case OPC_LD_LONG: return L_AP_OFF;
    case OPC_ST_BYTE: case OPC_ST_WORD: case OPC_ST_LONG: return L_AP_VAL;
    case OPC_MOD_BYTE: case OPC_MOD_WORD: case OPC_MOD_LONG: return L_AP_MOD;
    case OPC_WAIT_MEM_BYTE: case OPC_WAIT_MEM_WORD: case OPC_WAIT_MEM_LONG: return L_AP_WAIT;
    case OPC_WAIT_BYTE: case OPC_WAIT_WORD: case OPC_WAIT_LONG: return L_PORT_WAIT;
    case OPC_SKIP_BYTE_EQ: case OPC_SKIP_BYTE_NE: case OPC_SKIP_WORD_EQ:
    case OPC_SKIP_WORD_NE: case OPC_SKIP_LONG_EQ: case OPC_SKIP_LONG_NE: return L_SKIP;
    case OPC_SEND_CLOCK: case OPC_GLINT_CLOCK: return L_CLOCK;
    case OPC_DELAY: case OPC_VESA_MODE: case OPC_INIT_VGA: return L_COUNT;
    case OPC_MODE_NAME: case OPC_MODE_INFO: case OPC_FRAME_INFO: case OPC_MONITOR_INFO:
    case OPC_TIMING_INFO: case OPC_HARDWARE_INFO: return L_INFO;
    // Opcodes that land here have their operand words printed as raw hex by the last loop of
    // _i_initcode_disasm.
    default: return L_NONE;
  }
}

// Appends to a fixed buffer, always terminated, never past its end.
struct line_buf {
  // Points at the terminator of the text so far, where the next add continues.
  char* p;
  // Bytes from p to the end of the buffer, terminator included; 1 means the line is full.
  u32 left;
  // The implicit this is argument 1, so the format string is argument 2 and the checked values
  // start at 3.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void line_buf::add(const char* fmt, ...) {
  // With one byte left there is room for the terminator only, so further text is dropped.
  if (left <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(p, left, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the text would have had, not what was stored. With left at 10 and
  // a 15-character text, n is 15 but only 9 characters were written: p moves by 9 and left becomes
  // 1.
  u32 used = (u32)n < left ? (u32)n : left - 1;
  p += used;
  left -= used;
}

// Prints decimal name=value pairs by position, so each name list must keep the word order of its
// instruction.
void info_words(line_buf& out, u32 op, const u32* w, u32 n) {
  static const char* const mode_info[] = {"width", "height", "colour_mode", "flags"};
  static const char* const frame_info[] = {"pitch", "frame_width", "frame_height", "bpp"};
  static const char* const monitor_info[] = {"pixel_clock", "hfreq", "refresh_mhz", "sync"};
  static const char* const timing_info[] = {"htotal", "hfp", "hsync", "hbp", "vtotal", "vfp", "vsync", "vbp", "sync"};
  static const char* const hardware_info[] = {"board", "mclk", "dac", "clock"};
  const char* const* names = nullptr;
  u32 count = 0;
  switch (op) {
    case OPC_MODE_INFO: names = mode_info, count = 4; break;
    case OPC_FRAME_INFO: names = frame_info, count = 4; break;
    case OPC_MONITOR_INFO: names = monitor_info, count = 4; break;
    case OPC_TIMING_INFO: names = timing_info, count = 9; break;
    case OPC_HARDWARE_INFO: names = hardware_info, count = 4; break;
    default: break;
  }
  for (u32 i = 0; i < n; i++) {
    // Words beyond the name list, and those of an opcode without a list, are printed as hex; the
    // test also keeps names from being read while it is null.
    if (i < count) out.add(" %s=%u", names[i], w[i]);
    else out.add(" 0x%X", w[i]);
  }
}

}  // namespace

// Returns null for an unknown opcode. The range test comes first because the table holds a single
// nop row, while a whole range of opcodes is to be named nop.
const char* _i_initcode_opname(u32 opcode) {
  if (opcode >= OPC_NOP_FIRST && opcode <= OPC_NOP_LAST) return "nop";
  for (const op_name& n : names)
    if (n.opcode == opcode) return n.name;
  return nullptr;
}

// Returns the instruction's length in words, so a caller can step through a program by adding it
// to pos. A return of 0 means no further step is possible; the text then holds the reason for a
// bad length, or is empty when there was no instruction to read. An end instruction returns its
// length like the others, so the caller has to watch for it.
u32 _i_initcode_disasm(const u32* program, u32 words, u32 pos, char* text, u32 size) {
  if (!text || size == 0) return 0;
  text[0] = 0;
  line_buf out{text, size};
  if (!program || pos >= words) return 0;
  u32 first = program[pos], op = IC_OPCODE(first), length = IC_LENGTH(first), operand = IC_OPERAND(first);
  const char* name = _i_initcode_opname(op);
  out.add("%04X  ", pos);
  if (name) out.add("%-13s", name);
  else out.add("op_%02X        ", op);
  out.add(" len=%u", length);
  if (length == 0) {
    out.add("  (bad length)");
    return 0;
  }
  // pos is below words here, so the subtraction can't wrap, whereas pos + length might.
  if (length > words - pos) {
    out.add("  (runs past the end of the program)");
    return 0;
  }
  const u32* w = program + pos + 1;
  u32 n = length - 1;
  u32 lo = operand & 0xFF, hi = operand >> 8, shown = 0;
  // Prints the next unread operand word and moves shown past it, so the calls must follow the word
  // order. In an instruction that is too short the missing operands are left out instead of being
  // read from the next one.
  auto word = [&](const char* label) {
    if (shown < n) out.add(" %s=0x%X", label, w[shown++]);
  };
  switch (layout_of(op)) {
    case L_PORT: out.add(" port=0x%X", operand); break;
    case L_PORT_VAL: out.add(" port=0x%X", operand), word("value"); break;
    case L_RMW: word("in"), word("out"), word("and"), word("xor"); break;
    case L_BLOCK: {
      out.add(" start=0x%X count=%u", hi, lo);
      word("index"), word("data");
      out.add(" bytes=");
      // Bytes are packed lowest first: the word 0x44332211 prints as 11223344. The second
      // condition stops the output when count promises more bytes than the instruction has words.
      for (u32 i = 0; i < lo && shown + i / 4 < n; i++) out.add("%02X", (w[shown + i / 4] >> (8 * (i % 4))) & 0xFF);
      shown = n;
      break;
    }
    case L_AP_OFF: out.add(" ap=%u", lo), word("offset"); break;
    case L_AP_VAL: out.add(" ap=%u", lo), word("offset"), word("value"); break;
    case L_AP_MOD: out.add(" ap=%u", lo), word("offset"), word("and"), word("xor"); break;
    case L_AP_WAIT: out.add(" ap=%u", lo), word("offset"), word("mask"), word("value"); break;
    case L_PORT_WAIT: out.add(" port=0x%X", operand), word("mask"), word("value"); break;
    case L_SKIP: {
      out.add(" port=0x%X", operand);
      word("mask"), word("value");
      if (shown < n) out.add(" distance=%u", w[shown++]);
      break;
    }
    case L_CLOCK:
      // Both formats take two unsigned values, so one argument list serves either: the first
      // word's low byte, then its bit count.
      out.add(op == OPC_SEND_CLOCK ? " select=%u bits=%u" : " ap=%u bits=%u", lo, hi);
      word("word");
      break;
    case L_COUNT: out.add(" %s=%u", op == OPC_DELAY ? "units" : "mode", op == OPC_INIT_VGA ? lo : operand); break;
    case L_INFO:
      if (op == OPC_MODE_NAME) {
        out.add(" code=0x%X \"", lo);
        // Characters are packed lowest byte first, so 0x78303436 prints as 640x. The text ends at
        // a zero byte or with the last word.
        for (u32 i = 0; i < 4 * n; i++) {
          char c = (char)((w[i / 4] >> (8 * (i % 4))) & 0xFF);
          if (c == 0) break;
          if (c >= 0x20 && c < 0x7F) out.add("%c", c);
          else out.add("\\x%02X", (u8)c);
        }
        out.add("\"");
        shown = n;
      } else {
        // The page count travels in the first word, not in the operand words that info_words
        // prints.
        if (op == OPC_FRAME_INFO) out.add(" pages=%u", lo);
        info_words(out, op, w, n);
        shown = n;
      }
      break;
    case L_NONE:
      if (operand) out.add(" operand=0x%X", operand);
      break;
  }
  // Prints whatever the layout did not consume, so surplus words stay visible. Cases that have
  // dealt with all their words set shown to n to keep them from appearing twice.
  for (; shown < n; shown++) out.add(" 0x%X", w[shown]);
  return length;
}
