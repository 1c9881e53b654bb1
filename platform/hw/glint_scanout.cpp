// The scan-out side of a GLINT-family board (glint_scanout.h).
#include "hw/glint_scanout.h"

#include "hw/glint.h"
#include "hw/glint_tags.h"

namespace hw {

namespace {

constexpr u32 kScreenBase = 0x3000, kVLimit = 0x3020, kSerialClock = 0x3078, kDisplaySelect = 0x6008;
constexpr u32 kStrap = 0x6000, kFbModeSelect = 0x1808;
constexpr u32 kSerialClockBuffer = 0x8;
constexpr u32 kFlipRowEnable = 0x80000000u, kDbBase = 0x4010000u;
constexpr u32 kFlipAlignBase = 4096;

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
    s.base_known = false;
    return s;
  }
  if (v & kFlipRowEnable) {
    const u32 align = kFlipAlignBase << ((c->Peek(kFbModeSelect, 4) >> 8) & 3);
    s.base_bytes = u64(v & ~kFlipRowEnable) * align;
    s.buffer = s.base_bytes ? 1 : 0;
  } else if ((v & kDbBase) == kDbBase) {
    s.buffer = v & 1;
    s.base_known = s.buffer == 0;
  } else {
    s.buffer = (v >> 9) & 1;
    s.base_known = s.buffer == 0;
  }
  return s;
}

u64 GlintDisplayBufferBase(GlintBoardModel* m, u32 n, u64 row_bytes, u32 lines) {
  if (n == 0) return 0;
  const GlintScanoutState s = GlintScanoutOf(m);
  if (s.buffer == 1 && s.base_known) return s.base_bytes;
  GlintChip* c = Lead(m);
  const u32 vlimit = c ? c->Peek(kVLimit, 4) : 0;
  return row_bytes * (vlimit ? vlimit : lines);
}

}  // namespace hw
