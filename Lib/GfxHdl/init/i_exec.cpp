// Init-code interpreter: the run loop with its header, skip and end
// handling and the palette-check restart, the dispatch table, and the
// handlers of the port, memory, info and OS-hook opcodes.
#include <climits>

#include "i_initcode.h"

u32 _i_initcode_wait_limit = 0;

namespace {

// How many times a failed palette check may restart one program before run passes over the check.
constexpr u32 kRestarts = 5;

// Selects the chips for which run answers a palette-check error with a restart; for other chips
// that error ends the program.
bool is_p2(HDL* h) {
  u16 chip = GfxHwQueryGlintChipCode(h);
  return chip == 0x3D07 || chip == 0x4D07;
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------

GFX_ERR _i_ic_port(HDL* h, u32 port, u32* address) {
  // A translated address of 0 means the port can't be reached. The output is written on success
  // only, so callers must test the status before using it.
  u32 a = _i_xlate_port(h, port & 0xFFFF);
  if (a == 0) return GFX_ERR_BAD_IOPORT;
  *address = a;
  return GFX_OK;
}

GFX_ERR _i_ic_aperture(HDL* h, u32 ap, u32 offset, u32 width, u32* address) {
  MEMBASES* mb = h->membases;
  // A count of zero or less is refused before the cast, which would turn a negative count into a
  // huge limit.
  if (!mb || mb->count <= 0 || ap >= (u32)mb->count || ap >= GFX_MAX_APERTURES) return GFX_ERR_BAD_MEMADDR;
  const MEMBASES_ENTRY& e = mb->entry[ap];
  // Testing offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. For a length of 0x1000, offset 0xFFE with width 4 fails, since only 2 bytes remain.
  if (e.mapped == 0 || offset > e.length || width > e.length - offset) return GFX_ERR_BAD_MEMADDR;
  *address = e.mapped + offset;
  return GFX_OK;
}

GFX_ERR _i_ic_control_base(HDL* h, u32* base) {
  const hdw_record* rec = h->rec[0];
  // Asking for the full 0x10000 bytes checks the window once, so a caller may add register offsets
  // inside it without testing each one.
  if (!rec) return GFX_ERR_BAD_HANDLE;
  // The palette registers end at 0x4050, the recovery touches up to 0x8C40.
  return _i_ic_aperture(h, rec->ra_index, 0, 0x10000, base);
}

// ---- Run loop ------------------------------------------------------------------

GFX_ERR _i_exec_opc(HDL* h, const u32* ip) {
  // Runs one instruction outside the run loop. Nothing here checks its length against the row's
  // minimum, so the caller must supply all operand words. Headers, skips and the end opcode have
  // no row and give GFX_ERR_BAD_OPCODE; a palette-check error is returned without a restart.
  u32 opcode = ip[0] & 0xFF000000u;
  for (const ic_row* row = opc_fn; row->opcode != 0xFF; row++)
    if (row->opcode == opcode) return row->fn(h, ip);
  return GFX_ERR_BAD_OPCODE;
}

namespace {

// Rows hold the opcode in the top byte, hence the shift. The end row's 0xFF sits in the low byte,
// so no shifted opcode can equal it.
const ic_row* find_row(u32 opcode) {
  for (const ic_row* row = opc_fn; row->opcode != 0xFF; row++)
    if (row->opcode == opcode << 24) return row;
  return nullptr;
}

// Steps through the program by word position until the end opcode or an error. Each instruction is
// bounded against limit before its handler runs, and handlers may rely on the minimum length of
// their table row. Header, skip and end are handled here because they steer the loop itself.
GFX_ERR run(HDL* h, const u32* program, u32 limit) {
  u32 pos = 0, retries = kRestarts;
  GFX_ERR status = GFX_OK;
  bool stop = false;
  while (!stop && status == GFX_OK) {
    // Reaching the limit without an end opcode is an error, not a normal finish.
    if (pos >= limit) return GFX_ERR_BAD_OPCODE;
    const u32* ip = program + pos;
    u32 length = IC_LENGTH(ip[0]);
    u32 opcode = IC_OPCODE(ip[0]);
    if (opcode == OPC_HEADER && ip[0] != IC_HEADER) return GFX_ERR_BAD_HEADER;
    // A zero length would repeat the same instruction forever. Comparing with limit - pos can't
    // wrap, because pos is below limit here.
    if (length == 0 || length > limit - pos) return GFX_ERR_BAD_OPCODE;
    if (opcode == OPC_HEADER) {
      // Nothing to run: the header's word, checked above, names the format
      // this interpreter reads.
    } else if (opcode >= OPC_SKIP_BYTE_EQ && opcode <= OPC_SKIP_LONG_NE) {
      if (length < 4) return GFX_ERR_BAD_OPCODE;
      u32 hit = 0;
      if (opcode <= OPC_SKIP_BYTE_NE) status = _i_exe_test_byte(h, ip, &hit);
      else if (opcode <= OPC_SKIP_WORD_NE) status = _i_exe_test_word(h, ip, &hit);
      else status = _i_exe_test_long(h, ip, &hit);
      // Relies on the six skip opcodes being consecutive, with the equal and not-equal forms
      // alternating from SKIP_BYTE_EQ.
      bool eq_form = (opcode - OPC_SKIP_BYTE_EQ) % 2 == 0;
      if (status == GFX_OK && (eq_form ? hit : !hit)) {
        // The distance counts from the skip's own first word and replaces its length. With a
        // 4-word skip followed by a 2-word instruction, distance 6 jumps over that instruction,
        // while 4 would just go on to it.
        length = ip[3];
        if (length == 0 || length > limit - pos) return GFX_ERR_BAD_OPCODE;
      }
    } else if (opcode == OPC_END) {
      stop = true;
    } else if (opcode == OPC_CHECK_PLT && retries == 0) {
      // Restarts used up: the check is passed over.
    } else {
      const ic_row* row = find_row(opcode);
      if (!row) return GFX_ERR_BAD_OPCODE;
      if (length < row->min_length) return GFX_ERR_BAD_OPCODE;
      status = row->fn(h, ip);
      // The restart repeats every instruction before the check, so their register writes are made
      // again. After five restarts retries is 0 and the check is no longer called, which keeps a
      // palette that never verifies from looping forever.
      if (status == GFX_ERR_PALETTE_CHECK && is_p2(h)) {
        // The chip has been recovered: run the program again from its
        // first word (re-checking a header there changes nothing).
        retries--;
        status = GFX_OK;
        pos = 0;
        continue;
      }
    }
    pos += length;
  }
  return status;
}

}  // namespace

// Wraps the program in the hooks, with the OS hook outermost: first before the run and last after
// it. The first error is returned at once, and the steps after it are not carried out.
GFX_ERR _i_initcode_execute(HDL* h, const u32* program, u32 words) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (!program) return GFX_ERR_NULL;
  GFX_ERR status = _i_os_pre_init(h);
  if (status == GFX_OK) status = _i_gfxlib_pre_init(h);
  // A word count of 0 means the length is unknown. The limit then gives no real bound, and the
  // program must contain its own end opcode.
  if (status == GFX_OK) status = run(h, program, words ? words : UINT_MAX);
  if (status != GFX_OK) return status;
  status = _i_gfxlib_post_init(h);
  if (status != GFX_OK) return status;
  return _i_os_post_init(h);
}

GFX_ERR GfxInitcodeExecute(HDL* h, const u32* program) { return _i_initcode_execute(h, program, 0); }

// ---- Info opcodes -----------------------------------------------------------------

namespace {

// The guns are read digit by digit: 0x565 is 5, 6 and 5 bits, 16 together, giving 65536 colours.
// Rows with a single digit, such as 0x6 with 256 colours, don't follow that sum.
struct color_mode_row {
  u16 gun_depth;   // gun widths in hex nibbles
  u32 colors;
};

// By colour mode 1 to 12; row 0 (and any mode beyond the table) is empty.
const color_mode_row _i_color_modes[13] = {
    {0, 0},
    {0x6, 16},
    {0x8, 16},
    {0x6, 256},
    {0x8, 256},
    {0x444, 4096},
    {0x555, 32768},
    {0x565, 65536},
    {0x888, 16777216},
    {0x888, 16777216},
    {0x555, 32768},
    {0x888, 16777216},
    {0x888, 16777216},
};

}  // namespace

// Also serves the opcodes 0x91 to 0x96 in the table; run still steps over any operand words by the
// length.
GFX_ERR _i_exe_nop(HDL*, const u32*) { return GFX_OK; }

// Keeps only the code in the low byte; the name's characters in the following words are not read.
GFX_ERR _i_exe_mode_name(HDL* h, const u32* ip) {
  if (!h->ghw) return GFX_ERR_BAD_HANDLE;
  h->ghw->mode_name = (u16)(ip[0] & 0xFF);
  return GFX_OK;
}

GFX_ERR _i_exe_mode_info(HDL* h, const u32* ip) {
  GHW* g = h->ghw;
  if (!g || !h->gdc) return GFX_ERR_BAD_HANDLE;
  g->screen_width = (u16)ip[1];
  g->screen_height = (u16)ip[2];
  g->color_mode = (u16)ip[3];
  // An unknown mode number is still stored in color_mode, but takes row 0 and so reports a gun
  // depth and colour count of 0.
  const color_mode_row& row = _i_color_modes[ip[3] < 13 ? ip[3] : 0];
  g->gun_depth = row.gun_depth;
  g->color_count = row.colors;
  h->gdc->screen_mode = ip[4] & 1;
  return GFX_OK;
}

// Uses the screen height stored by _i_exe_mode_info, so that instruction has to come earlier in
// the program. A 1200-line frame on a 768-line screen gives 432 in frame_info30.
GFX_ERR _i_exe_frame_info(HDL* h, const u32* ip) {
  GHW* g = h->ghw;
  if (!g || !h->gdc) return GFX_ERR_BAD_HANDLE;
  g->page_count = (u16)(ip[0] & 0xFF);
  g->pitch = (u16)ip[1];
  g->frame_width = (u16)ip[2];
  g->frame_height = (u16)ip[3];
  g->bpp = (u16)ip[4];
  h->gdc->frame_info28 = 0;
  // A frame shorter than the screen (or no screen yet) leaves no slack.
  h->gdc->frame_info30 = g->frame_height > g->screen_height ? (u16)(g->frame_height - g->screen_height) : 0;
  return GFX_OK;
}

GFX_ERR _i_exe_monitor_info(HDL* h, const u32* ip) {
  CRT* c = h->crt;
  if (!c) return GFX_ERR_BAD_HANDLE;
  c->pixel_clock = ip[1];
  c->hfreq = ip[2];
  // The rate arrives in thousandths of a hertz and is rounded to the nearest whole one: 59940
  // becomes 60440 / 1000 = 60.
  c->refresh = (u16)((ip[3] + 500) / 1000);
  return GFX_OK;
}

GFX_ERR _i_exe_timing_info(HDL* h, const u32* ip) {
  CRT* c = h->crt;
  if (!c) return GFX_ERR_BAD_HANDLE;
  // The pointers stand in the order of the instruction's words 1 to 8, so moving an entry would
  // put a timing value into the wrong field.
  u16* w[8] = {&c->htotal, &c->hfp, &c->hsync, &c->hbp, &c->vtotal, &c->vfp, &c->vsync, &c->vbp};
  for (u32 i = 0; i < 8; i++) *w[i] = (u16)ip[1 + i];
  // Bits 2 and 3 keep their places while bits 0 and 1 change places: 0x9 becomes 0xA.
  u32 mode = ip[9], flags = 0;
  if (mode & 0x8) flags |= 0x8;
  if (mode & 0x4) flags |= 0x4;
  if (mode & 0x2) flags |= 0x1;
  if (mode & 0x1) flags |= 0x2;
  // The four mapped bits describe the new mode only: an earlier mode's
  // polarities must not survive into this one.
  c->sync_flags = (c->sync_flags & ~0xFu) | flags;
  return GFX_OK;
}

// Checks that the program was made for this board. A zero code matches anything; if several
// differ, the last test decides the error, so a clock mismatch hides a board mismatch. The memory
// clock is stored only when all the tests pass.
GFX_ERR _i_exe_hardware_info(HDL* h, const u32* ip) {
  hdw_record* r = h->rec[0];
  if (!r) return GFX_ERR_BAD_HANDLE;
  GFX_ERR status = GFX_OK;
  if (ip[1] && ip[1] != r->board_code) status = GFX_ERR_BAD_BOARDCODE;
  if (ip[3] && ip[3] != r->dac_code) status = GFX_ERR_BAD_DAC;
  if (ip[4] && ip[4] != r->clock_code) status = GFX_ERR_BAD_CLOCK;
  if (status == GFX_OK) r->mclk = ip[2];
  return status;
}

// ---- Port opcodes -------------------------------------------------------------------

GFX_ERR _i_exe_in_byte(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  // The value is dropped because the read itself is the purpose: on a VGA, for example, reading
  // 0x3DA resets the attribute controller's flip-flop.
  if (s == GFX_OK) _i_inb(h, a);
  return s;
}

GFX_ERR _i_exe_in_word(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  if (s == GFX_OK) _i_inw(h, a);
  return s;
}

GFX_ERR _i_exe_out_byte(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  // Only the low 8 bits of the operand word reach the port.
  if (s == GFX_OK) _i_outb(h, a, (u8)ip[1]);
  return s;
}

GFX_ERR _i_exe_out_word(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  if (s == GFX_OK) _i_outw(h, a, (u16)ip[1]);
  return s;
}

namespace {

// Input and output ports are separate because some registers are read and written at different
// addresses, as VGA miscellaneous output is read at 0x3CC and written at 0x3C2. Both are resolved
// before the caller touches either.
GFX_ERR rmw_ports(HDL* h, const u32* ip, u32* in, u32* out) {
  GFX_ERR s = _i_ic_port(h, ip[1], in);
  return s ? s : _i_ic_port(h, ip[2], out);
}

}  // namespace

GFX_ERR _i_exe_rmw_byte(HDL* h, const u32* ip) {
  u32 in, out;
  GFX_ERR s = rmw_ports(h, ip, &in, &out);
  // The AND mask selects the bits to keep, and the XOR then sets cleared bits or flips kept ones.
  // With masks 0xF3 and 0x0C, 0x67 becomes 0x63 and then 0x6F.
  if (s == GFX_OK) _i_outb(h, out, (u8)((_i_inb(h, in) & ip[3]) ^ ip[4]));
  return s;
}

GFX_ERR _i_exe_rmw_word(HDL* h, const u32* ip) {
  u32 in, out;
  GFX_ERR s = rmw_ports(h, ip, &in, &out);
  if (s == GFX_OK) _i_outw(h, out, (u16)((_i_inw(h, in) & ip[3]) ^ ip[4]));
  return s;
}

// Gives 32-bit port access an error of its own. Its rows ask for one word only, so this error is
// reported even if operands are absent.
GFX_ERR _i_exe_dword_port(HDL*, const u32*) { return GFX_ERR_DWORD_PORT; }

GFX_ERR _i_exe_out_idx_block(HDL* h, const u32* ip) {
  u32 count = ip[0] & 0xFF, start = (ip[0] >> 8) & 0xFF;
  // The table can only demand the three fixed words, so the data is checked here, rounded up to
  // whole words: 5 bytes need 3 + 2 = 5 words.
  if (IC_LENGTH(ip[0]) < 3 + (count + 3) / 4) return GFX_ERR_BAD_OPCODE;
  u32 index, data;
  GFX_ERR s = _i_ic_port(h, ip[1], &index);
  if (s == GFX_OK) s = _i_ic_port(h, ip[2], &data);
  if (s != GFX_OK) return s;
  for (u32 i = 0; i < count; i++) {
    _i_outb(h, index, (u8)(start + i));
    // Data bytes are packed lowest first: byte 5 is bits 8 to 15 of ip[4].
    _i_outb(h, data, (u8)(ip[3 + i / 4] >> (8 * (i % 4))));
  }
  return GFX_OK;
}

namespace {

// Polls until the masked value equals the wanted one. A wanted value with bits outside the mask
// can never match, so such a wait ends only when _i_ic_poll refuses another turn.
GFX_ERR wait_port(HDL* h, const u32* ip, bool word) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  if (s != GFX_OK) return s;
  u32 mask = ip[1], value = ip[2], polls = 0;
  while (((word ? _i_inw(h, a) : _i_inb(h, a)) & mask) != value)
    if (!_i_ic_poll(&polls)) return GFX_ERR_WAIT_LIMIT;
  return GFX_OK;
}

}  // namespace

GFX_ERR _i_exe_wait_byte(HDL* h, const u32* ip) { return wait_port(h, ip, false); }
GFX_ERR _i_exe_wait_word(HDL* h, const u32* ip) { return wait_port(h, ip, true); }

// Sets bit 0 of the VGA miscellaneous output register, which places the CRTC registers at 0x3D4
// and 0x3D5, the colour addresses _i_exe_send_clock uses.
GFX_ERR _i_exe_find_addr(HDL* h, const u32*) {
  u32 r, w;
  GFX_ERR s = _i_ic_port(h, 0x3CC, &r);
  if (s == GFX_OK) s = _i_ic_port(h, 0x3C2, &w);
  if (s == GFX_OK) _i_outb(h, w, (u8)(_i_inb(h, r) | 1));
  return s;
}

// Writes the result only when the port resolves; run looks at it only after GFX_OK.
GFX_ERR _i_exe_test_byte(HDL* h, const u32* ip, u32* result) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  if (s == GFX_OK) *result = (_i_inb(h, a) & ip[1]) == ip[2];
  return s;
}

GFX_ERR _i_exe_test_word(HDL* h, const u32* ip, u32* result) {
  u32 a;
  GFX_ERR s = _i_ic_port(h, IC_OPERAND(ip[0]), &a);
  if (s == GFX_OK) *result = (_i_inw(h, a) & ip[1]) == ip[2];
  return s;
}

// Dword ports are not served: the test never holds.
GFX_ERR _i_exe_test_long(HDL*, const u32*, u32* result) {
  *result = 0;
  // Returning success lets the program go on: the equal form of the long skip falls through and
  // the not-equal form jumps.
  return GFX_OK;
}

// ---- Memory opcodes -------------------------------------------------------------------

namespace {

// The access width is fixed at compile time, so each opcode makes exactly one access of its own
// size. Narrow values are widened to 32 bits, which lets the mask arithmetic be shared.
template <u32 W>
u32 load(HDL* h, u32 a) {
  if constexpr (W == 1) return _i_loadb(h, a);
  else if constexpr (W == 2) return _i_loadw(h, a);
  else return _i_loadd(h, a);
}

template <u32 W>
void store(HDL* h, u32 a, u32 v) {
  if constexpr (W == 1) _i_storeb(h, a, (u8)v);
  else if constexpr (W == 2) _i_storew(h, a, (u16)v);
  else _i_stored(h, a, v);
}

template <u32 W>
GFX_ERR mem_ld(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_aperture(h, ip[0] & 0xFF, ip[1], W, &a);
  // The value is discarded; the bus read is all that is wanted.
  if (s == GFX_OK) load<W>(h, a);
  return s;
}

template <u32 W>
GFX_ERR mem_st(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_aperture(h, ip[0] & 0xFF, ip[1], W, &a);
  if (s == GFX_OK) store<W>(h, a, ip[2]);
  return s;
}

// Applies the same AND-then-XOR rule as the port version, but reads and writes one address, so a
// single aperture check covers both accesses.
template <u32 W>
GFX_ERR mem_mod(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_aperture(h, ip[0] & 0xFF, ip[1], W, &a);
  if (s == GFX_OK) store<W>(h, a, (load<W>(h, a) & ip[2]) ^ ip[3]);
  return s;
}

// Memory counterpart of wait_port, with the mask in ip[2] and the wanted value in ip[3], since
// ip[1] holds the offset.
template <u32 W>
GFX_ERR mem_wait(HDL* h, const u32* ip) {
  u32 a;
  GFX_ERR s = _i_ic_aperture(h, ip[0] & 0xFF, ip[1], W, &a);
  if (s != GFX_OK) return s;
  u32 polls = 0;
  while ((load<W>(h, a) & ip[2]) != ip[3])
    if (!_i_ic_poll(&polls)) return GFX_ERR_WAIT_LIMIT;
  return GFX_OK;
}

}  // namespace

// The template argument is both the access size and the width checked against the aperture's end,
// so the two can't disagree.
GFX_ERR _i_exe_ld_byte(HDL* h, const u32* ip) { return mem_ld<1>(h, ip); }
GFX_ERR _i_exe_ld_word(HDL* h, const u32* ip) { return mem_ld<2>(h, ip); }
GFX_ERR _i_exe_ld_long(HDL* h, const u32* ip) { return mem_ld<4>(h, ip); }
GFX_ERR _i_exe_st_byte(HDL* h, const u32* ip) { return mem_st<1>(h, ip); }
GFX_ERR _i_exe_st_word(HDL* h, const u32* ip) { return mem_st<2>(h, ip); }
GFX_ERR _i_exe_st_long(HDL* h, const u32* ip) { return mem_st<4>(h, ip); }
GFX_ERR _i_exe_mod_byte(HDL* h, const u32* ip) { return mem_mod<1>(h, ip); }
GFX_ERR _i_exe_mod_word(HDL* h, const u32* ip) { return mem_mod<2>(h, ip); }
GFX_ERR _i_exe_mod_long(HDL* h, const u32* ip) { return mem_mod<4>(h, ip); }
GFX_ERR _i_exe_wait_mem_byte(HDL* h, const u32* ip) { return mem_wait<1>(h, ip); }
GFX_ERR _i_exe_wait_mem_word(HDL* h, const u32* ip) { return mem_wait<2>(h, ip); }
GFX_ERR _i_exe_wait_mem_long(HDL* h, const u32* ip) { return mem_wait<4>(h, ip); }

// ---- Delay and OS hooks --------------------------------------------------------------

GFX_ERR _i_exe_delay(HDL* h, const u32* ip) {
  _i_io_delay(h, IC_OPERAND(ip[0]));
  return GFX_OK;
}

// The run loop keeps no record of a grab, so a program has to pair this opcode with the ungrab
// itself.
GFX_ERR _i_exe_grab_cpu(HDL* h, const u32*) { return _i_os_grab_CPU(h); }
GFX_ERR _i_exe_ungrab_cpu(HDL* h, const u32*) { return _i_os_ungrab_CPU(h); }
GFX_ERR _i_exe_vesa_mode(HDL* h, const u32* ip) { return _i_os_vesa_mode(h, (u16)IC_OPERAND(ip[0])); }

// ---- Dispatch table ---------------------------------------------------------------------

#define ROW(op, fn, len) {(u32)(op) << 24, fn, len}

// The last column is the minimum length in words, first word included, and must cover the highest
// ip index a handler reads unconditionally: timing_info reads ip[9], so it needs 10. The first
// matching row wins, so an opcode listed twice would never reach its second row.
const ic_row opc_fn[] = {
    ROW(OPC_NOP, _i_exe_nop, 1),
    ROW(OPC_MODE_NAME, _i_exe_mode_name, 1),
    ROW(OPC_MODE_INFO, _i_exe_mode_info, 5),
    ROW(OPC_FRAME_INFO, _i_exe_frame_info, 5),
    ROW(OPC_MONITOR_INFO, _i_exe_monitor_info, 4),
    ROW(OPC_TIMING_INFO, _i_exe_timing_info, 10),
    ROW(OPC_HARDWARE_INFO, _i_exe_hardware_info, 5),
    ROW(OPC_IN_BYTE, _i_exe_in_byte, 1),
    ROW(OPC_IN_WORD, _i_exe_in_word, 1),
    ROW(OPC_IN_LONG, _i_exe_dword_port, 1),
    ROW(OPC_OUT_BYTE, _i_exe_out_byte, 2),
    ROW(OPC_OUT_WORD, _i_exe_out_word, 2),
    ROW(OPC_OUT_LONG, _i_exe_dword_port, 1),
    ROW(OPC_RMW_BYTE, _i_exe_rmw_byte, 5),
    ROW(OPC_RMW_WORD, _i_exe_rmw_word, 5),
    ROW(OPC_RMW_LONG, _i_exe_dword_port, 1),
    ROW(OPC_OUT_IDX_BLOCK, _i_exe_out_idx_block, 3),
    ROW(OPC_LD_BYTE, _i_exe_ld_byte, 2),
    ROW(OPC_LD_WORD, _i_exe_ld_word, 2),
    ROW(OPC_LD_LONG, _i_exe_ld_long, 2),
    ROW(OPC_ST_BYTE, _i_exe_st_byte, 3),
    ROW(OPC_ST_WORD, _i_exe_st_word, 3),
    ROW(OPC_ST_LONG, _i_exe_st_long, 3),
    ROW(OPC_MOD_BYTE, _i_exe_mod_byte, 4),
    ROW(OPC_MOD_WORD, _i_exe_mod_word, 4),
    ROW(OPC_MOD_LONG, _i_exe_mod_long, 4),
    ROW(OPC_WAIT_MEM_BYTE, _i_exe_wait_mem_byte, 4),
    ROW(OPC_WAIT_MEM_WORD, _i_exe_wait_mem_word, 4),
    ROW(OPC_WAIT_MEM_LONG, _i_exe_wait_mem_long, 4),
    ROW(OPC_FIND_ADDR, _i_exe_find_addr, 1),
    ROW(OPC_LOCK, _i_exe_lock, 1),
    ROW(OPC_UNLOCK, _i_exe_unlock, 1),
    ROW(OPC_SEND_CLOCK, _i_exe_send_clock, 2),
    ROW(OPC_INIT_CHIP, _i_exe_init_chip, 1),
    ROW(OPC_INIT_8514, _i_exe_init_8514, 1),
    ROW(OPC_WAIT_BYTE, _i_exe_wait_byte, 3),
    ROW(OPC_WAIT_WORD, _i_exe_wait_word, 3),
    ROW(OPC_WAIT_LONG, _i_exe_dword_port, 1),
    ROW(OPC_CLEAR_SCREEN, _i_exe_clear_screen, 1),
    ROW(OPC_LOAD_PLT, _i_exe_load_plt, 1),
    ROW(OPC_LOAD_RAMP, _i_exe_load_ramp, 1),
    ROW(OPC_GLINT_CLOCK, _i_exe_glint_clock, 2),
    ROW(OPC_CHECK_PLT, _i_exe_check_plt, 1),
    ROW(OPC_DELAY, _i_exe_delay, 1),
    ROW(OPC_GRAB_CPU, _i_exe_grab_cpu, 1),
    ROW(OPC_UNGRAB_CPU, _i_exe_ungrab_cpu, 1),
    ROW(OPC_VESA_MODE, _i_exe_vesa_mode, 1),
    ROW(OPC_LOAD_PLT_VGA, _i_exe_load_plt_vga, 1),
    ROW(OPC_LOAD_FONT_VGA, _i_exe_load_font_vga, 1),
    ROW(OPC_INIT_VGA, _i_exe_init_vga, 1),
    ROW(0x91, _i_exe_nop, 1),
    ROW(0x92, _i_exe_nop, 1),
    ROW(0x93, _i_exe_nop, 1),
    ROW(0x94, _i_exe_nop, 1),
    ROW(0x95, _i_exe_nop, 1),
    ROW(0x96, _i_exe_nop, 1),
    {0xFF, nullptr, 0},
};

// A new row means raising this count. The disassembler's name table and layout_of need a matching
// entry, or the opcode prints as a bare number with raw words.
static_assert(sizeof(opc_fn) / sizeof(opc_fn[0]) == 57, "56 opcodes and the end row");
