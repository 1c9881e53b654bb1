// The texture-mapped rectangle of a PERMEDIA-class rendering chip: the 2-D
// walk draws each pixel with a texel read from frame-buffer memory, which is
// how the chip stretches a rectangle, or copies it between surfaces of
// different pitch or through a colour key. The 2-D rasteriser (glint_raster.h)
// hands a trapezoid render here when the 3-D path does not take it and all of
// these hold: the render word has bit 13 (texture), TextureAddressMode 0x070
// bit 0 and the PERMEDIA TextureReadMode 0x0CE bit 0 are set.
//
// Texture coordinates are signed 12.20 fixed point, interpolated as planes:
// on line k of the walk the value at the dominant edge is SStart 0x071 +
// k x dSdyDom 0x073 and at pixel x that plus (x - a_k) x dSdx 0x072, a_k the
// integer part of XDom on the line (T likewise: 0x074, 0x076, 0x075). The
// texel (s, t) is the integer part of each (arithmetic shift). Texture map,
// TextureMapFormat 0x0B1: bits 0-8 the pitch in texels as the partial
// products of FBReadMode (codes k in bits 0-2, 3-5, 6-8 add 16 << k), bits
// 19-20 the texel size (0: 1 byte, 1: 2, 2: 4; 3 is taken as 4). The texel
// lies at TextureBaseAddress 0x0B0 + t x pitch + s texels of the frame
// buffer; texels outside the memory read 0. PERMEDIA TextureReadMode bit 1
// asks for linear filtering, which is recorded only: the nearest texel is
// taken.
//
// Per fragment, in drawing order (each reads what the walk wrote before it):
// the user scissor as in the 2-D rasteriser; the chroma test of
// glint_chroma.h on the texel (the fragment's colour); the texel written at
// the 2-D address (FBWindowBase + FBPixelOffset + x + y x pitch, pitch and
// pixel size as the 2-D rasteriser gives them) under the write mask 0x158.
// Texel and pixel must have one size: no colour conversion is done. Not
// applied: logic op, dithering, the texture colour mode, depth and stencil.
#pragma once
#include "hw/glint_tags.h"
#include "hw/hwtypes.h"

namespace hw {

class GlintChip;

class GlintPermediaTexBlit {
 public:
  static constexpr u32 kRenderTexture = 0x2000;
  static constexpr u32 kTextureAddressMode = gtag::kTextureAddressMode, kSStart = gtag::kSStart, kdSdx = gtag::kdSdx,
                       kdSdyDom = gtag::kdSdyDom, kTStart = gtag::kTStart, kdTdx = gtag::kdTdx,
                       kdTdyDom = gtag::kdTdyDom, kTextureBaseAddress = gtag::kPMTextureBaseAddress,
                       kTextureMapFormat = gtag::kPMTextureMapFormat, kTextureReadMode = gtag::kPMTextureReadMode;

  GlintPermediaTexBlit(GlintChip& chip, u8* frame_buffer, u32 frame_bytes);
  // Whether a render of this word is drawn here (the registers as they are).
  bool Takes(u32 command) const;
  // Draws the render (the 2-D rasteriser has counted it).
  void Render(u32 command, u32 pixel_bytes, u32 pitch);

  u64 renders = 0;
  u64 fragments = 0;  // pixels written

 private:
  u32 R(u32 tag) const;
  GlintChip& chip_;
  u8* fb_;
  u32 fb_bytes_;
};

}  // namespace hw
