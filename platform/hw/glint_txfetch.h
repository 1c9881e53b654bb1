// The texel fetch of a TX-class rendering chip (GLINT 500TX and MX) for
// host-stepped pixels (glint_hosttex.h): there the driver picks the mip
// levels of each pixel and the chip reads and filters the texels itself
// from the local buffer, where the texture downloads put them.
//
// Texture address unit (core-register tags; IEEE single values here): S, T
// and Q of the primitive's first pixel in 0x071, 0x074, 0x077, their steps
// per pixel along a span in 0x072, 0x075, 0x078 and per span down the
// dominant edge in 0x073, 0x076, 0x079. A pixel of span r (counted from
// the primitive's start 0x021) at x, the span's first pixel being at x0,
// has S = 0x071 + r x 0x073 + (x - x0) x 0x072 (T and Q alike); its
// texture coordinates are S / Q and T / Q (Q = 0 takes 1).
//
// Texture read unit: TextureReadMode 0x090 bit 0 enables it; bits 1-4 and
// 5-8 the base-2 logarithms of the first level's width and height, bits
// 9-11 that of the bits per texel (only 32-bit texels, 5, are read; other
// sizes leave the texel registers to say); bit 15 linear filtering inside
// a level, bit 16 nearest inside and linear between two levels, bit 17
// linear inside and between (bits 16 and 17 win over 15); S wraps
// (repeats) with bit 18, T with bit 20, else they clamp to the level's
// edge. The first level's word address in the local buffer is 0x0A0 / 32,
// the second's (half the first's size, at least 1) 0x0A1 / 32; a texel
// (row, column) is the word at address + row x width + column (downloads
// land unpatched here, so reads are too). Linear: x = s x width - 0.5,
// texels floor(x) and floor(x) + 1 blended by trunc(fraction x 256) per
// axis as TextureFilter 3 does; nearest: floor(s x width). Between levels
// the two levels' colours blend by Interp4 0x0CC (linear) or Interp0 0x0C8
// (nearest).
#pragma once
#include "hw/hwtypes.h"

namespace hw {

class GlintChip;

// Where a host-stepped pixel lies in its primitive: the span's number and
// the x of the span's first pixel.
struct GlintTxSpan {
  u32 row = 0;
  i32 first_x = 0;
};

// Shortcut: what the fetch decodes from the read mode and the level base
// addresses, kept while they keep their values (the caller holds one a
// chip). Levels that lie whole in host memory are read from there.
struct GlintTxKept {
  struct Level {
    u32 address = 0, lw = 0, lh = 0;
    i32 last_w = 0, last_h = 0;  // the last column and row
    const u8* host = nullptr;  // the level's texels in host memory, or null
    double width = 0, height = 0;
  };
  bool valid = false, reads = false;
  bool linear = false, between = false, repeat_s = false, repeat_t = false;  // the read mode's
  const void* fragment = nullptr;
  u32 read_mode = 0, base0 = 0, base1 = 0;
  Level a, b;
  // S, T and Q at the first pixel of span row (lanes 0-2), and their steps
  // along it, kept while the chip's watch count stays at watch_count.
  bool row_known = false;
  u32 row = 0, watch_count = 0;
  float row_stq[4] = {}, d_stq[4] = {};
  // The near fetch's (glint_txnear.h): whether it takes the reads (one
  // level, in host memory); level a's width and height; what a position
  // loses before its floor (0.5 linear, else 0); by lane (column, next
  // column, row, next row) the last index and all ones where it repeats.
  bool near = false;
  double size[2] = {}, offset[2] = {};
  i32 last[4] = {}, repeat[4] = {};
};

// Brings kept up to date for span and the chip's registers as
// GlintTxFetch would (with the shortcuts on): whether the chip reads the
// texels. Then, while no register is stored with a new value and the span
// stays, GlintTxNear (glint_txnear.h) may give a pixel's colour from kept
// alone.
bool GlintTxCheck(const GlintChip& chip, const GlintTxSpan& span, GlintTxKept& kept);

// Marks the texture address unit's registers watched on the chip
// (GlintChip::Watch): a kept fetch relies on that.
void GlintTxWatch(GlintChip& chip);

// The texel colour of the pixel at x of a span; false when the chip is no
// TX-class chip, its read unit is off or the texel size is not read (the
// texel registers then give the colour). With kept and the shortcuts on,
// the decoded set-up is kept there.
bool GlintTxFetch(const GlintChip& chip, i32 x, const GlintTxSpan& span, u32* colour, GlintTxKept* kept = nullptr);

}  // namespace hw
