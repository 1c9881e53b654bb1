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
//   row (bit 31 set, the row in units of the flip alignment: 4 KB << bits
//   8-9 of the frame-buffer mode select 0x1808) or the buffer number in bit 0
//   (the forms 0x4010000 | n, and (n | code << 21) << 9 in a mode with two
//   display memories, whose mode control 0x3080 reads 4 in bits 2 and 6);
// - GLINT 300SX and boards with two display-buffer memories: the display
//   select 0x6008 (bit 0) or bit 3 of the serial clock 0x3078, at once
//   (the miniport's interrupt routine writes them at the retrace when the
//   driver's vertical-blank action asks for it).
// With two display memories buffer 1 is the second half of the frame
// buffer; with one, the flip row or screen base says where it starts.
// The PERMEDIA video control 0x3058 keeps its flip-pending bits 7 and 8
// until the next frame start, when the model clears them.
// Double write: bits 0-1 of 0x6000 (bit 0 on most boards, either on a board
// of code 0xA42) are reported as they stand; the model does not copy the
// host's frame-buffer writes into the second buffer (the frame buffer is
// plain memory to the host), so GDI drawing reaches both buffers through
// the display driver's mirroring.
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
// The frame-buffer byte where display buffer n starts: buffer 0 at 0;
// buffer 1 where the board shows it, or, while it is not shown on a board
// with one display memory, where the board last showed it in this mode,
// else the given lines of row_bytes down; 0 when that buffer's lines would
// reach past the installed frame buffer. *known (when given) says whether
// the place is the board's (shown, shown before in this mode, or a second
// display memory) rather than assumed.
u64 GlintDisplayBufferBase(GlintBoardModel* m, u32 n, u64 row_bytes, u32 lines, bool* known = nullptr);

}  // namespace hw
