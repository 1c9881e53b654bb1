// The scan-out side of a GLINT-family board: which of the two display
// buffers the video timing shows, where it starts in the frame buffer,
// and whether double write is on.
//
// A board shows display buffer 0 (the screen at the start of the frame
// buffer) until it is told otherwise, in the form of its chip class:
// - PERMEDIA class: the screen base 0x3000 (8-byte units), loaded directly
//   or by tag 0x18F SuspendUntilFrameBlank at the next frame start; a base
//   other than 0 shows buffer 1 there;
// - GLINT 500TX / MX: tag 0x18F at the next frame start, either the flip
//   row (bit 31 set, the row in units of the flip alignment, 4096 <<
//   bits 8-9 of the frame-buffer mode select 0x1808) or the buffer number in bit 0
//   (the forms 0x4010000 | n and (n | code << 21) << 9);
// - GLINT 300SX and boards with two display-buffer memories: the display
//   select 0x6008 (bit 0) or bit 3 of the serial clock 0x3078, at once
//   (the miniport's interrupt routine writes them at the retrace when the
//   driver's vertical-blank action asks for it). Buffer 1 is then the
//   back half of the display memory: its start is the screen's height in
//   lines down the frame buffer (the display's vertical end 0x3020 when
//   set, else half the frame buffer).
// The PERMEDIA video control 0x3058 keeps its flip-pending bits 7 and 8
// until the next frame start, when the model clears them.
// Double write: bit 0 of 0x6000 (bits 0-1 on a board of code 0xA42), or a
// pixel offset of tag 0x152 at or beyond the broadcast aperture; while it
// is on, what the host writes to the frame buffer lands in both buffers.
#pragma once
#include "hw/hwtypes.h"

namespace hw {

class GlintBoardModel;

struct GlintScanoutState {
  u32 buffer = 0;           // the display buffer shown: 0 or 1
  u64 base_bytes = 0;       // its first byte in the frame buffer
  bool base_known = true;   // false when the form does not say where it starts
  u32 double_write = 0;     // 0x6000 bits 0-1 of the lead rendering chip
  u32 changes = 0;          // display-buffer changes taken at frame starts
};

// The scan-out state of the board now (frame starts up to the current
// virtual time applied first).
GlintScanoutState GlintScanoutOf(GlintBoardModel* m);
// The frame-buffer byte where display buffer n starts, given the screen
// layout the model knows (the row width in bytes and the screen's lines):
// buffer 0 at 0; buffer 1 where the board's form puts it.
u64 GlintDisplayBufferBase(GlintBoardModel* m, u32 n, u64 row_bytes, u32 lines);

}  // namespace hw
