// The scan-out side of a GLINT-family board (glint_scanout.h).
#include "hw/glint_scanout.h"

#include "hw/glint.h"
#include "hw/glint_tags.h"

namespace hw {

namespace {

constexpr u32 kScreenBase = 0x3000, kSerialClock = 0x3078, kDisplaySelect = 0x6008;
constexpr u32 kStrap = 0x6000, kFbModeSelect = 0x1808, kModeControl = 0x3080;
// The mode control of a mode with two display memories: 4 (0x44 with one).
constexpr u32 kModeMask = 0x44, kModeTwoDisplays = 0x04;
// The bits a buffer-number word (n | code << 21) << 9 may have.
constexpr u32 kNumberWordBits = 0xC0000200u;
constexpr u32 kSerialClockBuffer = 0x8;
constexpr u32 kFlipRowEnable = 0x80000000u, kDbBase = 0x4010000u;
constexpr u32 kFlipAlignBase = 0x1000;  // bytes, << bits 8-9 of the mode select

// Buffer 1 of a mode with two display memories: the second half of the
// frame buffer.
u64 SecondMemory(GlintBoardModel* m) {
  return m->board && m->board->frame_buffer ? u64(m->board->frame_buffer->installed()) / 2 : 0;
}

GlintChip* Lead(GlintBoardModel* m) {
  if (!m) return nullptr;
  for (GlintChip* c : m->chips)
    if (!c->IsFrontEnd()) return c;
  return nullptr;
}

}  // namespace

GlintScanoutState GlintScanoutOf(GlintBoardModel* m) {
  GlintScanoutState s;
  GlintChip* c = Lead(m);
  if (!c) return s;
  const u32 v = c->Scanout();  // applies a frame start that passed
  s.changes = c->scanout_changes;
  s.double_write = c->Peek(kStrap, 4) & 3;
  if (c->IsPermediaClass()) {
    s.base_bytes = u64(c->Peek(kScreenBase, 4)) * 8;
    s.buffer = s.base_bytes ? 1 : 0;
    return s;
  }
  if ((c->Peek(kDisplaySelect, 4) & 1) || (c->Peek(kSerialClock, 4) & kSerialClockBuffer)) {
    s.buffer = 1;
  } else if ((v & kDbBase) == kDbBase) {
    s.buffer = v & 1;
  } else if ((c->Peek(kModeControl, 4) & kModeMask) == kModeTwoDisplays && !(v & ~kNumberWordBits)) {
    s.buffer = (v >> 9) & 1;
  } else if (v & kFlipRowEnable) {
    const u32 align = kFlipAlignBase << ((c->Peek(kFbModeSelect, 4) >> 8) & 3);
    s.base_bytes = u64(v & ~kFlipRowEnable) * align;
    s.buffer = s.base_bytes ? 1 : 0;
    return s;
  }
  s.base_bytes = s.buffer ? SecondMemory(m) : 0;
  return s;
}

u64 GlintDisplayBufferBase(GlintBoardModel* m, u32 n, u64 row_bytes, u32 lines) {
  if (n == 0 || !m) return 0;
  const GlintScanoutState s = GlintScanoutOf(m);
  u64 base = 0;
  GlintChip* c = Lead(m);
  if (s.buffer == 1 && s.base_known)
    base = s.base_bytes;
  else if (c && !c->IsPermediaClass() && (c->Peek(kModeControl, 4) & kModeMask) == kModeTwoDisplays)
    base = SecondMemory(m);
  else
    // One display memory: buffer 1 starts below the screen (the driver's
    // back buffer of the layout given).
    base = row_bytes * lines;
  // A buffer whose screen would reach past the installed frame buffer is
  // none: the board has no room for it.
  const u64 installed = m->board && m->board->frame_buffer ? u64(m->board->frame_buffer->installed()) : 0;
  return base && base + row_bytes * lines <= installed ? base : 0;
}

}  // namespace hw
