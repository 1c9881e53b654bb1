// Host-stepped primitives of a GLINT-family rendering chip: the driver
// walks a textured primitive itself and hands the chip one message per
// pixel, with the texels of that pixel loaded beforehand into the texel
// registers. The chip filters the texels, applies the texture colour and
// writes the pixel.
//
// Messages (core-register tags):
//   0x020  coverage of the next pixel (recorded only)
//   0x021  start of a host-stepped primitive (the value is its render word)
//   0x022  draw pixel (x, y) = (bits 0-15, signed bits 16-31), span goes on
//   0x023  pass over (x, y) without drawing
//   0x024  draw pixel (x, y), end of the span
//   0x025  pass over (x, y), end of the span
//   0x028  sub-pixel correction of the next span (recorded only)
// 0x026 and 0x027 are not host-stepping words here (other units use them).
//
// The texel colour of a drawn pixel, by TextureFilter 0x0CD (texels are
// 0xAARRGGBB words, fractions f in Interp0-4 0x0C8-0x0CC in 1/256, a
// blend being a + (b - a) x f / 256 per 8-bit component, truncated):
//   0  Texel0
//   1  Texel0 to Texel1 by Interp0
//   2  (Texel0 to Texel1 by Interp0) to (Texel4 to Texel5 by Interp1) by Interp2
//   3  (Texel0 to Texel1 by Interp0) to (Texel2 to Texel3 by Interp0) by Interp1
//   4  the bilinear blend of Texel0-3 (Interp0, Interp1) to that of
//      Texel4-7 (Interp2, Interp3) by Interp4
//   other values: Texel0.
// TextureColorMode 0x0D0: bit 0 on applies it; bits 1-2 say how, with the
// base colour C = ConstantColor 0x0FD (0xAABBGGRR, as the colour DDA's flat
// colour): 0 modulate (each component T x C / 255), 1 decal (T's colour
// over C by T's alpha, C's alpha), 2 replace (T); with bit 0 clear the
// pixel is C. The colour is converted by DitherMode 0x103 bits 2-5 as the
// 3-D path does, and written at FBWindowBase + FBPixelOffset + x + y x
// pitch (- y x pitch with FBReadMode bit 16) under the user scissor, the
// write masks 0x158 and 0x104, when FBWriteMode 0x157 bit 0 is set. Depth,
// stencil, fog, blending and the coverage are not applied. On a TX-class
// chip with its texture read unit on, the texel colour is the one it
// reads from the local buffer itself (glint_txfetch.h).
#pragma once
#include <cstdint>
#include <utility>

#include "hw/glint_txfetch.h"
#include "hw/hwtypes.h"

namespace hw {

class GlintChip;

class GlintHostTexture {
 public:
  GlintHostTexture(GlintChip& chip, u8* frame_buffer, u32 frame_bytes);
  // A word of tags 0x020-0x028 (the others are ignored).
  void Word(u32 tag, u32 value);
  // Shortcut: n draw messages (0x022), each as Word takes it, with no
  // register stored between them: the set-up checked at the first only.
  void Draws(const u32* values, u32 n);
  // The texel colour the registers give now (see the header).
  u32 TexelColour() const;

  u64 primitives = 0;  // 0x021 words
  u64 drawn = 0;       // pixels written
  u64 passed = 0;      // pass-over messages

  // The registers DrawKept keeps its set-up for (and the 300SX's mode select).
  static constexpr u32 kDrawKeyWords = 15;

 private:
  u32 R(u32 tag) const;
  void Draw(i32 x, i32 y);
  // The span a pixel message belongs to, for the TX-class texel fetch:
  // opened by the first message while none is open.
  void OpenSpan(u32 value) {
    if (span_open_) return;
    span_.first_x = static_cast<std::int16_t>(value & 0xFFFF);
    span_open_ = true;
  }
  template <bool kChecked = false>
  u32 Texture(i32 x) const;
  template <bool kChecked = false>
  u32 Colour(i32 x, u32 c, u32 mode) const;
  void Put(u64 p, u32 bytes, u32 pixel, u32 m);
  // Shortcut: Draw with what it reads besides the texels kept while the
  // registers it comes from keep their values.
  void DrawKept(i32 x, i32 y);
  void Check();  // kept_ brought up to date
  // DrawKept past its checks; kChecked: the texel fetch's set-up checked
  // too (tx_reads_ says what it found).
  template <bool kChecked>
  void DrawKeptBody(i32 x, i32 y);
  void Keep();
  void Line(i32 y);
  u32 KeyWord(u32 i) const;
  template <size_t... I>
  u32 KeyDiffers(std::index_sequence<I...>) const;
  struct Kept {
    u32 key[kDrawKeyWords] = {};
    u32 watch_count = 0;  // the chip's watch count when the key was last compared
    bool valid = false, write = false, scissor = false, textured = false;
    bool replaced = false;  // the pixel is the texel colour itself
    u32 scissor_lo = 0, scissor_hi = 0, base = 0, mode = 0, dither = 0, bytes = 4, pixel = 0, mask = 0;
    i64 pitch = 0, origin = 0;
    u64 pixels = 0;  // the frame buffer's whole pixels
    bool line_known = false;
    i32 line_y = 0;
    i64 line = 0;         // the first pixel of line line_y
    uintptr_t line_at = 0;  // its address as a 4-byte pixel (wrapping: only a pixel inside is stored)
    i32 x_first = 0;      // the pixels of the line drawn: x_first to x_first + x_count - 1
    u32 x_count = 0;
  } kept_;

  GlintChip& chip_;
  u8* fb_;
  u64 fb_bytes_;
  GlintTxSpan span_;       // where the next pixel message lies
  mutable GlintTxKept tx_kept_;  // the texel fetch's kept set-up
  bool tx_reads_ = false;        // Draws: whether the chip reads the texels itself
  bool span_open_ = false;
  u32 pitch_ = 0, pitch_mode_ = 0;  // the frame buffer's pitch for read mode pitch_mode_
  bool pitch_known_ = false;
};

}  // namespace hw
