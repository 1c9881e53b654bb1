// The texture memory side of a GLINT-family rendering chip: where the
// texture downloads land, and the PERMEDIA 2 bypass DMA.
//
// Download registers. TextureDownloadOffset 0x11E and TextureData 0x11D:
// on a GLINT (TX class) 0x11E is a word offset inside the level whose
// local-buffer word address LBWindowBase 0x117 holds, and every 0x11D word
// is stored at LBWindowBase + offset of the local buffer (32-bit words),
// the offset then advancing by one; on the PERMEDIA class 0x11E is the
// word address in frame-buffer memory (textures live there) and every
// 0x11D word is stored there, the address advancing. Words outside the
// memory are counted and dropped.
//
// Bypass DMA (PERMEDIA 2 and 2V), control registers: 0xA0 source bus
// address, 0xB8 source stride (bytes), 0xC0 memory byte address, 0xC8 rows
// << 16 | width (12 bits each, bytes), 0xD0 byte mask, 0xD8 mode (bit 0
// start, bit 1 busy; patch offsets in bits 17-21 and 22-26 added to the
// address: bits 17-21 + 32 x bits 22-26). A write of 0xD8 with bit 0 copies
// rows x width bytes from host memory (through GlintBusToHost) into frame-
// buffer memory row by row, at the memory address plus row x width, and
// clears bits 0-1 of 0xD8 once the rows are in memory. A start with
// `bypass_stuck` set leaves the busy bits set (a chip that never finishes).
//
// Not drawn here: texturing itself. The texture address, read and base
// registers (0x070-0x09F, 0x0A0-0x0B0, 0x0C0-0x0CF) are only recorded in
// the registers and the tag log, but for the PERMEDIA-class texture-mapped
// rectangle of glint_ptexblit.h.
#pragma once
#include "hw/glint_tags.h"
#include "hw/hwtypes.h"

namespace hw {

class GlintChip;
class Region;

class GlintTextureUnit {
 public:
  static constexpr u32 kTextureData = gtag::kTextureData, kTextureDownloadOffset = gtag::kTextureDownloadOffset;
  static constexpr u32 kBypassAddress = 0xA0, kBypassStride = 0xB8, kBypassMemAddress = 0xC0, kBypassSize = 0xC8,
                       kBypassByteMask = 0xD0, kBypassControl = 0xD8;

  GlintTextureUnit(GlintChip& chip, u8* frame_buffer, u32 frame_bytes);
  // A TextureDownloadOffset or TextureData word.
  void Word(u32 tag, u32 value);
  // A write of the bypass control register (the register already holds it).
  void BypassControl(u32 value);

  u64 words_stored = 0;     // TextureData words that landed in memory
  u64 words_dropped = 0;    // TextureData words outside the memory
  u64 bypass_transfers = 0;
  u64 bypass_bytes = 0;
  bool bypass_stuck = false;

 private:
  GlintChip& chip_;
  u8* fb_;
  u32 fb_bytes_;
  u32 offset_ = 0;
};

}  // namespace hw
