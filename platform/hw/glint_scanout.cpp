// The scan-out side of a GLINT-family board (glint_scanout.h).
#include "hw/glint_scanout.h"

#include "hw/glint.h"
#include "hw/glint_tags.h"

namespace hw {

namespace {

// The mode control of a mode with two display memories: 4 (0x44 with one).
constexpr u32 kModeMask = 0x44, kModeTwoDisplays = 0x04;
// The bits a buffer-number word (n | code << 21) << 9 may have.
constexpr u32 kNumberWordBits = 0xC0000200u;
constexpr u32 kSerialClockBuffer = 0x8;
constexpr u32 kFlipRowEnable = 0x80000000u, kDbBase = 0x4010000u;
constexpr u32 kFlipAlignBase = 0x1000;  // bytes, << bits 8-9 of the mode select
constexpr u32 kLastTiming = gtag::kVideoControl;  // the last of the timing registers after the screen base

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

// The mode the timing registers hold (the screen base excluded) and the
// pixel depth: a buffer place learned in one mode is not that of another.
u64 ModeKey(GlintChip* c) {
  u64 k = c->Peek(gtag::kFBModeSelect, 4);
  for (u32 off = gtag::kScreenBase + 8; off <= kLastTiming; off += 8) k = k * 1000003u + c->Peek(off, 4);
  return k * 1000003u + c->Peek(gtag::kVTGModeCtl, 4);
}

// Buffer 1 shown at its own base on the one display memory: the board
// keeps the place for while it is hidden.
GlintScanoutState Learned(GlintBoardModel* m, GlintChip* c, const GlintScanoutState& s) {
  if (s.buffer == 1 && s.base_known && s.base_bytes) {
    m->shown_buffer1_base = s.base_bytes;
    m->shown_buffer1_mode = ModeKey(c);
  }
  return s;
}

}  // namespace

GlintScanoutState GlintScanoutOf(GlintBoardModel* m) {
  GlintScanoutState s;
  GlintChip* c = Lead(m);
  if (!c) return s;
  const u32 v = c->Scanout();  // applies a frame start that passed
  s.changes = c->scanout_changes;
  s.double_write = c->Peek(gtag::kLocalBufferStrap, 4) & 3;
  if (c->IsPermediaClass()) {
    s.base_bytes = u64(c->Peek(gtag::kScreenBase, 4)) * 8;
    s.buffer = s.base_bytes ? 1 : 0;
    return Learned(m, c, s);
  }
  if ((c->Peek(gtag::kDisplaySelect, 4) & 1) || (c->Peek(gtag::kVTGSerialClk, 4) & kSerialClockBuffer)) {
    s.buffer = 1;
  } else if ((v & kDbBase) == kDbBase) {
    s.buffer = v & 1;
  } else if ((c->Peek(gtag::kVTGModeCtl, 4) & kModeMask) == kModeTwoDisplays && !(v & ~kNumberWordBits)) {
    s.buffer = (v >> 9) & 1;
  } else if (v & kFlipRowEnable) {
    const u32 align = kFlipAlignBase << ((c->Peek(gtag::kFBModeSelect, 4) >> 8) & 3);
    s.base_bytes = u64(v & ~kFlipRowEnable) * align;
    s.buffer = s.base_bytes ? 1 : 0;
    return Learned(m, c, s);
  }
  s.base_bytes = s.buffer ? SecondMemory(m) : 0;
  return s;
}

u64 GlintDisplayBufferBase(GlintBoardModel* m, u32 n, u64 row_bytes, u32 lines, bool* known) {
  if (known) *known = false;
  if (n == 0 || !m) return 0;
  const GlintScanoutState s = GlintScanoutOf(m);
  u64 base = 0;
  bool placed = true;
  GlintChip* c = Lead(m);
  if (s.buffer == 1 && s.base_known)
    base = s.base_bytes;
  else if (c && !c->IsPermediaClass() && (c->Peek(gtag::kVTGModeCtl, 4) & kModeMask) == kModeTwoDisplays)
    base = SecondMemory(m);
  else if (c && m->shown_buffer1_base && m->shown_buffer1_mode == ModeKey(c))
    base = m->shown_buffer1_base;
  else {
    // One display memory, buffer 1 not shown yet in this mode: assumed to
    // start right below the screen.
    base = row_bytes * lines;
    placed = false;
  }
  // A buffer whose screen would reach past the installed frame buffer is
  // none: the board has no room for it.
  const u64 installed = m->board && m->board->frame_buffer ? u64(m->board->frame_buffer->installed()) : 0;
  const bool fits = base && base + row_bytes * lines <= installed;
  if (known) *known = fits && placed;
  return fits ? base : 0;
}

}  // namespace hw
