/*
 * Stores texture words in chip memory and copies host rows to the frame buffer, each within the
 * call that delivers the write. Word keeps its offset between calls, so the offset tag must
 * precede its data. BypassControl reads registers that must be loaded before the start bit.
 */
#include "hw/glint_tex.h"

#include <cstring>

#include "hw/glint.h"
#include "hw/glint_3d.h"
#include "hw/glint_gamma.h"
#include "hw/glint_tags.h"

namespace hw {

GlintTextureUnit::GlintTextureUnit(GlintChip& chip, u8* frame_buffer, u32 frame_bytes)
    : chip_(chip), fb_(frame_buffer), fb_bytes_(frame_bytes) {}

void GlintTextureUnit::Word(u32 tag, u32 value) {
  if (tag == kTextureDownloadOffset) {
    offset_ = value;
    return;
  }
  if (chip_.IsPermediaClass()) {
    // Widened before multiplying, so a huge offset fails the bounds check instead of wrapping.
    const u64 at = u64(offset_) * 4;
    if (fb_ && at + 4 <= fb_bytes_) {
      std::memcpy(fb_ + at, &value, 4);
      ++words_stored;
    } else {
      ++words_dropped;
    }
  } else {
    const u64 word = u64(chip_.Peek(gtag::CoreOffset(gtag::kLBWindowBase), 4)) + offset_;
    GlintFragment3D* f = chip_.fragment3d.get();
    if (f && f->HasLocal(word)) {
      f->SetLocalWord(word, value);
      ++words_stored;
    } else {
      ++words_dropped;
    }
  }
  // Dropped words advance too, keeping later words in place.
  ++offset_;
}

void GlintTextureUnit::BypassControl(u32 value) {
  if (!(value & 1) || !chip_.IsP2()) return;
  const u32 size = chip_.Peek(kBypassSize, 4);
  const u32 rows = (size >> 16) & 0xFFF, width = size & 0xFFF;
  const u32 stride = chip_.Peek(kBypassStride, 4), source = chip_.Peek(kBypassAddress, 4);
  // For value 0x860001 the fields are 3 and 2: 3 + 32 x 2 = 67 bytes.
  const u32 patch = ((value >> 17) & 0x1F) + 32 * ((value >> 22) & 0x1F);
  const u64 dest = u64(chip_.Peek(kBypassMemAddress, 4)) + patch;
  ++bypass_transfers;
  for (u32 r = 0; r < rows; ++r) {
    const u8* src = GlintBusToHost(chip_, source + r * stride, width);
    const u64 at = dest + u64(r) * width;
    // Skips just this row; later rows are still tried.
    if (!src || !fb_ || at + width > fb_bytes_) continue;
    std::memcpy(fb_ + at, src, width);
    bypass_bytes += width;
  }
  if (!bypass_stuck) chip_.Poke(kBypassControl, 4, value & ~3u);
  else chip_.Poke(kBypassControl, 4, value | 2u);
}

}  // namespace hw
