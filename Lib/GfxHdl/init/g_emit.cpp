// Init-code writer: the bounded word writer, the typed-item instruction
// encoder and the one-opcode helpers the generators use.
#include "gfxemit.h"

// The size is rounded down to whole words, so a 10-byte buffer gives an end of 2. The state is
// plain data: _i_gen_mode keeps a copy as a bookmark and writes the program's head again through
// it.
void _i_emit_init(emit_state* s, u32* buffer, u32 size_bytes) {
  s->base = buffer;
  s->cur = 0;
  s->end = size_bytes / 4;
  s->count = 0;
}

// Past the end, or with a null buffer, the word is dropped but still counted. That is how one pass
// also measures the program, and why GfxInitcodeGenerate can report count * 4 as the size needed.
void _i_emit(emit_state* s, u32 word) {
  if (s->base && s->cur < s->end) s->base[s->cur] = word;
  s->cur++;
  s->count++;
}

namespace {

// Text packed four bytes to a word, first byte lowest, the terminating zero
// included; the word in progress is always emitted after the zero.
void emit_packed_text(emit_state* s, const char* text) {
  u32 word = 0, shift = 0;
  const char* p = text ? text : "";
  for (;; p++) {
    // The cast to u8 comes first because a signed char of 0x80 or above would sign-extend and set
    // the higher bytes of the word.
    word |= (u32)(u8)*p << shift;
    shift += 8;
    if (shift == 32) {
      _i_emit(s, word);
      word = 0;
      shift = 0;
    }
    if (*p == 0) break;
  }
  // "ab" and its zero fit in this one word, 0x00006261. "abc" fills a word inside the loop, so a
  // further zero word follows here.
  _i_emit(s, word);
}

// (count + 3) / 4 words holding count bytes; the bytes after the run in the
// last word are zero (the source is read byte by byte, never past the run).
void emit_byte_run(emit_state* s, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; i += 4) {
    u32 word = 0;
    // Six bytes make two words, the second holding bytes 4 and 5. A null source still emits the
    // same number of words, all zero, so the instruction keeps its length.
    for (u32 k = 0; k < 4 && i + k < count; k++) word |= (u32)(bytes ? bytes[i + k] : 0) << (8 * k);
    _i_emit(s, word);
  }
}

}  // namespace

// Items are handled in order: LO, HI and OPERAND are ORed into a local copy of the first word, the
// others append words. The first word is emitted early to reserve its place. An unknown item sets
// the error but does not end the loop.
GFX_ERR _i_emitcode(HDL*, emit_state* s, u32 first, const emit_item* items, u32 n) {
  u32 p = s->cur;
  u32 word = first;
  GFX_ERR status = GFX_OK;
  _i_emit(s, first);
  for (u32 i = 0; i < n && items[i].type != EMIT_STOP; i++) {
    u32 v = (u32)items[i].value;
    switch (items[i].type) {
      case EMIT_LO: word |= v & 0xFF; break;
      case EMIT_HI: word |= (v & 0xFF) << 8; break;
      case EMIT_OPERAND: word |= v & 0xFFFF; break;
      case EMIT_WORD: _i_emit(s, v); break;
      case EMIT_TEXT: emit_packed_text(s, reinterpret_cast<const char*>(items[i].value)); break;
      // The byte count is the low byte gathered so far, so the item or first word that supplies it
      // must come before the run. The pointer is taken from the item itself, as v keeps just 32
      // bits.
      case EMIT_BYTES: emit_byte_run(s, reinterpret_cast<const u8*>(items[i].value), word & 0xFF); break;
      default: status = GFX_ERR_BAD_OPCODE; break;
    }
  }
  // A length given by the caller is kept unchecked, so it must equal one plus the words appended.
  // Zero asks for it to be measured: a first word followed by the text "abc" gives 3, ORed in as 3
  // << 16.
  if (IC_LENGTH(word) == 0) {
    u32 length = s->cur - p;
    // A length the 6-bit field cannot hold would mis-frame the rest of
    // the program: refuse the instruction instead of wrapping.
    if (length > IC_MAX_LENGTH) status = GFX_ERR_BAD_OPCODE;
    else word |= length << 16;
  }
  // The copy at p still lacks the operand bits and any measured length until this store.
  if (status == GFX_OK && s->base && s->cur < s->end) s->base[p] = word;
  return status;
}

// ---- One-opcode helpers ------------------------------------------------------------

GFX_ERR _i_emit_in_byte(HDL* h, emit_state* s, u32 port) {
  return _i_emitcode(h, s, IC_FIRST(OPC_IN_BYTE, 1), {emit_operand(port)});
}

GFX_ERR _i_emit_out_byte(HDL* h, emit_state* s, u32 port, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_OUT_BYTE, 2), {emit_operand(port), emit_word(value)});
}

GFX_ERR _i_emit_out_word(HDL* h, emit_state* s, u32 port, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_OUT_WORD, 2), {emit_operand(port), emit_word(value)});
}

// Each port gets its own word because the operand has room for just one 16-bit value. The length 5
// is the first word plus four.
GFX_ERR _i_emit_rmw_byte(HDL* h, emit_state* s, u32 in_port, u32 out_port, u32 and_mask, u32 xor_value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_RMW_BYTE, 5),
                     {emit_word(in_port), emit_word(out_port), emit_word(and_mask), emit_word(xor_value)});
}

namespace {

// The index must go out before the data, since it selects the register behind index_port + 1. Both
// writes are emitted even if the first fails, and the first error is returned.
GFX_ERR out_indexed(HDL* h, emit_state* s, u32 index_port, u32 index, u32 value) {
  GFX_ERR a = _i_emit_out_byte(h, s, index_port, index);
  GFX_ERR b = _i_emit_out_byte(h, s, index_port + 1, value);
  return a ? a : b;
}

GFX_ERR rmw_indexed(HDL* h, emit_state* s, u32 index_port, u32 index, u32 and_mask, u32 xor_value) {
  GFX_ERR a = _i_emit_out_byte(h, s, index_port, index);
  GFX_ERR b = _i_emit_rmw_byte(h, s, index_port + 1, index_port + 1, and_mask, xor_value);
  return a ? a : b;
}

}  // namespace

GFX_ERR _i_emit_out_cr(HDL* h, emit_state* s, u32 index, u32 value) { return out_indexed(h, s, 0x3D4, index, value); }
// Index 0x17 with mask 0x7F and xor 0x80 clears bit 7 and then sets it, leaving the other bits as
// read from 0x3D5.
GFX_ERR _i_emit_rmw_cr(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value) {
  return rmw_indexed(h, s, 0x3D4, index, and_mask, xor_value);
}
GFX_ERR _i_emit_out_sr(HDL* h, emit_state* s, u32 index, u32 value) { return out_indexed(h, s, 0x3C4, index, value); }
GFX_ERR _i_emit_rmw_sr(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value) {
  return rmw_indexed(h, s, 0x3C4, index, and_mask, xor_value);
}
GFX_ERR _i_emit_out_gr(HDL* h, emit_state* s, u32 index, u32 value) { return out_indexed(h, s, 0x3CE, index, value); }

// The select and the 24 share the operand: select 2 gives 0x1802.
GFX_ERR _i_emit_clock_icd(HDL* h, emit_state* s, u32 word, u32 select) {
  return _i_emitcode(h, s, IC_FIRST(OPC_SEND_CLOCK, 2), {emit_lo(select), emit_hi(24), emit_word(word)});
}

// The count travels in the 16-bit operand, so it must not exceed 65535.
GFX_ERR _i_emit_delay(HDL* h, emit_state* s, u32 count) {
  return _i_emitcode(h, s, IC_FIRST(OPC_DELAY, 1), {emit_operand(count)});
}

GFX_ERR _i_emit_read_dword(HDL* h, emit_state* s, u32 aperture, u32 offset) {
  return _i_emitcode(h, s, IC_FIRST(OPC_LD_LONG, 2), {emit_lo(aperture), emit_word(offset)});
}

GFX_ERR _i_emit_write_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_ST_BYTE, 3), {emit_lo(aperture), emit_word(offset), emit_word(value & 0xFFFF)});
}

GFX_ERR _i_emit_write_word(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_ST_WORD, 3), {emit_lo(aperture), emit_word(offset), emit_word(value & 0xFFFF)});
}

// The value keeps all 32 bits here, while the byte and word stores cut it to the low 16.
GFX_ERR _i_emit_write_dword(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_ST_LONG, 3), {emit_lo(aperture), emit_word(offset), emit_word(value)});
}

GFX_ERR _i_emit_mod_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 and_mask, u32 xor_value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_MOD_BYTE, 4),
                     {emit_lo(aperture), emit_word(offset), emit_word(and_mask & 0xFFFF), emit_word(xor_value & 0xFFFF)});
}

GFX_ERR _i_emit_wait_byte(HDL* h, emit_state* s, u32 port, u32 mask, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_WAIT_BYTE, 3),
                     {emit_operand(port), emit_word(mask & 0xFFFF), emit_word(value & 0xFFFF)});
}

GFX_ERR _i_emit_wait_word(HDL* h, emit_state* s, u32 port, u32 mask, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(OPC_WAIT_WORD, 3),
                     {emit_operand(port), emit_word(mask & 0xFFFF), emit_word(value & 0xFFFF)});
}

namespace {

// Mask and value go out uncut for all three widths, unlike the port waits, which keep 16 bits. The
// aperture must fit the operand's low byte.
GFX_ERR wait_mem(HDL* h, emit_state* s, u8 opcode, u32 aperture, u32 offset, u32 mask, u32 value) {
  return _i_emitcode(h, s, IC_FIRST(opcode, 4), {emit_lo(aperture), emit_word(offset), emit_word(mask), emit_word(value)});
}

}  // namespace

GFX_ERR _i_emit_wait_mmio_byte(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value) {
  return wait_mem(h, s, OPC_WAIT_MEM_BYTE, aperture, offset, mask, value);
}
GFX_ERR _i_emit_wait_mmio_word(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value) {
  return wait_mem(h, s, OPC_WAIT_MEM_WORD, aperture, offset, mask, value);
}
GFX_ERR _i_emit_wait_mmio_dword(HDL* h, emit_state* s, u32 aperture, u32 offset, u32 mask, u32 value) {
  return wait_mem(h, s, OPC_WAIT_MEM_LONG, aperture, offset, mask, value);
}
