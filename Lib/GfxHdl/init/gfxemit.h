// Init-code programs: the instruction encoding, the opcode numbers, the
// bounded writer every generator emits through, and the interpreter's entry.
//
// A program is an array of u32 words. The first word of an instruction is
// opcode << 24 | length-in-words << 16 | 16-bit operand; the words after it
// are the opcode's further operands.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "gfxrec.h"

// ---- Encoding ---------------------------------------------------------------

#define IC_OPCODE(word) ((u32)(word) >> 24)
#define IC_LENGTH(word) (((u32)(word) >> 16) & 0x3Fu)
#define IC_OPERAND(word) ((u32)(word) & 0xFFFFu)
#define IC_MAX_LENGTH 63u
// First word of an instruction with its length preset (operand bits zero).
#define IC_FIRST(opcode, length) (((u32)(opcode) << 24) | ((u32)(length) << 16))

#define IC_HEADER 0x0301000Bu   // format version word opening full-mode and VGA programs
#define IC_END 0x80010000u      // last word of every program

enum ic_opcode : u8 {
  OPC_NOP = 0x00,
  OPC_MODE_NAME = 0x01,
  OPC_MODE_INFO = 0x02,
  OPC_HEADER = 0x03,
  OPC_FRAME_INFO = 0x04,
  OPC_MONITOR_INFO = 0x05,
  OPC_TIMING_INFO = 0x06,
  OPC_HARDWARE_INFO = 0x07,
  OPC_IN_BYTE = 0x11,
  OPC_IN_WORD = 0x12,
  OPC_IN_LONG = 0x13,
  OPC_OUT_BYTE = 0x14,
  OPC_OUT_WORD = 0x15,
  OPC_OUT_LONG = 0x16,
  OPC_RMW_BYTE = 0x17,
  OPC_RMW_WORD = 0x18,
  OPC_RMW_LONG = 0x19,
  OPC_OUT_IDX_BLOCK = 0x1A,
  OPC_LD_BYTE = 0x21,
  OPC_LD_WORD = 0x22,
  OPC_LD_LONG = 0x23,
  OPC_ST_BYTE = 0x24,
  OPC_ST_WORD = 0x25,
  OPC_ST_LONG = 0x26,
  OPC_MOD_BYTE = 0x27,
  OPC_MOD_WORD = 0x28,
  OPC_MOD_LONG = 0x29,
  OPC_WAIT_MEM_BYTE = 0x2A,
  OPC_WAIT_MEM_WORD = 0x2B,
  OPC_WAIT_MEM_LONG = 0x2C,
  OPC_FIND_ADDR = 0x41,
  OPC_LOCK = 0x42,
  OPC_UNLOCK = 0x43,
  OPC_SEND_CLOCK = 0x44,
  OPC_INIT_CHIP = 0x45,
  OPC_INIT_8514 = 0x46,
  OPC_WAIT_BYTE = 0x47,
  OPC_WAIT_WORD = 0x48,
  OPC_WAIT_LONG = 0x49,
  OPC_CLEAR_SCREEN = 0x4A,
  OPC_LOAD_PLT = 0x4B,
  OPC_LOAD_RAMP = 0x4C,
  OPC_GLINT_CLOCK = 0x4D,
  OPC_CHECK_PLT = 0x4E,
  OPC_DELAY = 0x51,
  OPC_SKIP_BYTE_EQ = 0x52,
  OPC_SKIP_BYTE_NE = 0x53,
  OPC_SKIP_WORD_EQ = 0x54,
  OPC_SKIP_WORD_NE = 0x55,
  OPC_SKIP_LONG_EQ = 0x56,
  OPC_SKIP_LONG_NE = 0x57,
  OPC_GRAB_CPU = 0x58,
  OPC_UNGRAB_CPU = 0x59,
  OPC_VESA_MODE = 0x5A,
  OPC_LOAD_PLT_VGA = 0x71,
  OPC_LOAD_FONT_VGA = 0x72,
  OPC_INIT_VGA = 0x73,
  OPC_END = 0x80,
  // 0x91 to 0x96 are further no-operation codes.
  OPC_NOP_FIRST = 0x91,
  OPC_NOP_LAST = 0x96
};

// Status codes of the init-code modules.
#define GFX_ERR_BAD_IOPORT 0x06040400u       // invalid: IO port (the OS layer refused it)
#define GFX_ERR_BAD_VGA_MODE 0x06040E00u     // invalid: VGA mode
#define GFX_ERR_BAD_DAC 0x06041400u          // hardware_info: DAC code differs
#define GFX_ERR_BAD_CLOCK 0x06041500u        // hardware_info: clock-chip code differs
#define GFX_ERR_DWORD_PORT 0x06090300u       // dword port opcodes are not supported
#define GFX_ERR_BAD_HEADER 0x060A0300u       // header word of another format version
#define GFX_ERR_PALETTE_CHECK 0x060D1400u    // palette read back wrong: restart the program
#define GFX_ERR_WAIT_LIMIT 0x06070300u       // a wait exceeded the poll limit (when one is set)

// ---- Writer -------------------------------------------------------------------

// The writer keeps positions as word offsets from base, so that a measuring
// run (base null) never forms a pointer outside a buffer. Words are stored
// only below end; cur and count advance for every word, so after a
// generation count * 4 is the size the program needs and cur > end means the
// buffer was too short. A copy of the state taken at some point writes over
// the words from that point on (how the framework rewrites a program's head).
struct emit_state {
  u32* base;   // caller buffer; null when the caller only measures
  u32 cur;     // write position in words from base
  u32 end;     // room in words: buffer bytes / 4
  u32 count;   // words emitted so far, stored or not
};

// Sets up a state over a buffer of size bytes (buffer may be null).
void _i_emit_init(emit_state* s, u32* buffer, u32 size_bytes);
inline bool _i_emit_overflow(const emit_state* s) { return s->cur > s->end; }

// Stores word at cur when there is a buffer and room, then advances.
void _i_emit(emit_state* s, u32 word);

// Typed items of one instruction.
enum emit_item_type : u32 {
  EMIT_LO = 1,       // low byte ORed into operand bits 0-7
  EMIT_HI = 2,       // low byte ORed into operand bits 8-15
  EMIT_OPERAND = 3,  // low 16 bits ORed into operand bits 0-15
  EMIT_WORD = 4,     // appended as the next word
  EMIT_TEXT = 5,     // zero-terminated text appended packed, 4 bytes a word
  EMIT_BYTES = 6,    // (operand bits 0-7 + 3) / 4 words of bytes; the count item must come first
  EMIT_STOP = 7      // ends the list (optional: the list's end does the same)
};

struct emit_item {
  u32 type;
  uintptr_t value;   // a number, or the address of text / bytes
};

constexpr emit_item emit_lo(u32 v) { return {EMIT_LO, v}; }
constexpr emit_item emit_hi(u32 v) { return {EMIT_HI, v}; }
constexpr emit_item emit_operand(u32 v) { return {EMIT_OPERAND, v}; }
constexpr emit_item emit_word(u32 v) { return {EMIT_WORD, v}; }
inline emit_item emit_text(const char* s) { return {EMIT_TEXT, reinterpret_cast<uintptr_t>(s)}; }
inline emit_item emit_bytes(const void* p) { return {EMIT_BYTES, reinterpret_cast<uintptr_t>(p)}; }

// Emits one instruction: first (opcode, and the length where the caller
// knows it), then the items in order. A zero length field is filled with
// the words emitted. The completed first word is stored only when every item
// was valid, the instruction fits the length field and cur is still before
// end afterwards. Result 0, or GFX_ERR_BAD_OPCODE for an unknown item type
// or a computed length above 63.
GFX_ERR _i_emitcode(HDL* h, emit_state* s, u32 first, const emit_item* items, u32 n);
inline GFX_ERR _i_emitcode(HDL* h, emit_state* s, u32 first, std::initializer_list<emit_item> items) {
  return _i_emitcode(h, s, first, items.begin(), (u32)items.size());
}

// One-opcode helpers (ports are the colour VGA ports; lengths preset).
GFX_ERR _i_emit_in_byte(HDL* h, emit_state* s, u32 port);
GFX_ERR _i_emit_out_byte(HDL* h, emit_state* s, u32 port, u32 value);
GFX_ERR _i_emit_out_word(HDL* h, emit_state* s, u32 port, u32 value);
GFX_ERR _i_emit_rmw_byte(HDL* h, emit_state* s, u32 in_port, u32 out_port, u32 and_mask, u32 xor_value);
GFX_ERR _i_emit_out_cr(HDL* h, emit_state* s, u32 index, u32 value);
GFX_ERR _i_emit_rmw_cr(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value);
GFX_ERR _i_emit_out_sr(HDL* h, emit_state* s, u32 index, u32 value);
GFX_ERR _i_emit_rmw_sr(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value);
GFX_ERR _i_emit_out_gr(HDL* h, emit_state* s, u32 index, u32 value);
GFX_ERR _i_emit_clock_icd(HDL* h, emit_state* s, u32 word, u32 select);
GFX_ERR _i_emit_delay(HDL* h, emit_state* s, u32 count);
GFX_ERR _i_emit_read_dword(HDL* h, emit_state* s, u32 aperture, u32 offset);
GFX_ERR _i_emit_write_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value);
GFX_ERR _i_emit_write_word(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value);
GFX_ERR _i_emit_write_dword(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value);
GFX_ERR _i_emit_mod_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 and_mask, u32 xor_value);
GFX_ERR _i_emit_wait_byte(HDL* h, emit_state* s, u32 port, u32 mask, u32 value);
GFX_ERR _i_emit_wait_word(HDL* h, emit_state* s, u32 port, u32 mask, u32 value);
GFX_ERR _i_emit_wait_mmio_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value);
GFX_ERR _i_emit_wait_mmio_word(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value);
GFX_ERR _i_emit_wait_mmio_dword(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value);

// ---- Interpreter ----------------------------------------------------------------

// The same for a program of a known size in words: an instruction or skip
// that would reach past the last word fails with GFX_ERR_BAD_OPCODE.
GFX_ERR _i_initcode_execute(HDL* h, const u32* program, u32 words);
// Runs one instruction through the dispatch table (not header, skips, end).
GFX_ERR _i_exec_opc(HDL* h, const u32* instruction);

// Number of polls after which a wait opcode gives up with
// GFX_ERR_WAIT_LIMIT; 0 (the default) waits as long as it takes. Tools that
// run programs from outside set one.
extern u32 _i_initcode_wait_limit;

// Disassembler: the name of an opcode (null when it has none), and the text
// of the instruction at word pos of a program of words words ("offset name
// len=n operands"). Returns the instruction's length, or 0 when it cannot
// be framed (length 0, or running past the program).
const char* _i_initcode_opname(u32 opcode);
u32 _i_initcode_disasm(const u32* program, u32 words, u32 pos, char* text, u32 size);

// S3 standard register set-up; also called directly (instruction null).
GFX_ERR _i_exe_init_chip(HDL* h, const u32* instruction);

// The port translation table.
u32 _i_retrieve_port(HDL* h, u32 port);
u32 _i_enter_port(HDL* h, u32 port);
