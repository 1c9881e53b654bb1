/*
 * Draws textured rectangles by copying texels from frame-buffer memory to pixels in the same
 * memory. Takes checks the command and the enable bits without changing anything; Render relies on
 * that check and does not repeat it. Render reads its registers once, before the first line, then
 * steps the two edges and finds a texel for each pixel that passes the scissor and bounds tests.
 */
#include "hw/glint_ptexblit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hw/glint.h"
#include "hw/glint_chroma.h"
#include "hw/glint_tags.h"

namespace hw {

namespace {

using gtag::kCount, gtag::kdXDom, gtag::kdXSub, gtag::kdY, gtag::kFBHardwareWriteMask, gtag::kFBPixelOffset,
    gtag::kFBReadMode, gtag::kFBWindowBase, gtag::kReadWindowBottomUp, gtag::kScissorMax, gtag::kScissorMin,
    gtag::kScissorMode, gtag::kStartXDom, gtag::kStartXSub, gtag::kStartY, gtag::kTrapezoid;
constexpr u32 kMaxCount = 65536;
constexpr u32 kPrimitiveShift = gtag::kRenderPrimitiveShift;

// The halves are signed: 0xFFFF becomes -1, so scissor edges may lie left of or above the origin.
i32 Low16(u32 v) { return static_cast<int16_t>(v & 0xFFFF); }
i32 High16(u32 v) { return static_cast<int16_t>(v >> 16); }

u32 Load(const u8* p, u32 bytes) {
  u32 v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

}  // namespace

GlintPermediaTexBlit::GlintPermediaTexBlit(GlintChip& chip, u8* frame_buffer, u32 frame_bytes)
    : chip_(chip), fb_(frame_buffer), fb_bytes_(frame_bytes) {}

u32 GlintPermediaTexBlit::R(u32 tag) const { return chip_.Peek(gtag::CoreOffset(tag), 4); }

bool GlintPermediaTexBlit::Takes(u32 command) const {
  if (!chip_.IsPermediaClass() || !(command & kRenderTexture)) return false;
  if (((command >> kPrimitiveShift) & 3) != kTrapezoid) return false;
  return (R(kTextureAddressMode) & 1) && (R(kTextureReadMode) & 1);
}

// The render is counted even when a null frame buffer or a zero pixel size means nothing is drawn.
void GlintPermediaTexBlit::Render(u32, u32 pixel_bytes, u32 pitch_pixels) {
  ++renders;
  if (!fb_ || pixel_bytes == 0) return;
  const u32 format = R(kTextureMapFormat);
  u32 tex_pitch = 0;
  // Code 0 adds nothing rather than 16. Example: format 0x1D holds codes 5, 3 and 0, giving 512 +
  // 128 = 640 texels.
  for (u32 c : {format & 7, (format >> 3) & 7, (format >> 6) & 7})
    if (c) tex_pitch += 16u << c;
  const u32 size_code = (format >> 19) & 3;
  const u32 texel_bytes = size_code == 0 ? 1 : size_code == 1 ? 2 : 4;
  const i64 tex_base = static_cast<i32>(R(kTextureBaseAddress));
  const i32 s0 = static_cast<i32>(R(kSStart)), dsdx = static_cast<i32>(R(kdSdx)),
            dsdy = static_cast<i32>(R(kdSdyDom));
  const i32 t0 = static_cast<i32>(R(kTStart)), dtdx = static_cast<i32>(R(kdTdx)),
            dtdy = static_cast<i32>(R(kdTdyDom));
  i64 pitch = pitch_pixels;
  if (R(kFBReadMode) & kReadWindowBottomUp) pitch = -pitch;
  const i64 offset = static_cast<i64>(static_cast<i32>(R(kFBWindowBase))) + static_cast<i32>(R(kFBPixelOffset));
  const bool scissor = R(kScissorMode) & 1;
  const u32 smin = R(kScissorMin), smax = R(kScissorMax);
  const i32 sx0 = Low16(smin), sy0 = High16(smin), sx1 = Low16(smax), sy1 = High16(smax);
  const u32 write_mask = R(kFBHardwareWriteMask);
  const ChromaTest chroma = ChromaTest::Sample(chip_);
  // The same memory measured in two units, since destination indices count pixels and source
  // indices count texels.
  const i64 fb_pixels = fb_bytes_ / pixel_bytes, fb_texels = fb_bytes_ / texel_bytes;

  i32 xdom = static_cast<i32>(R(kStartXDom)), xsub = static_cast<i32>(R(kStartXSub));
  const i32 dxdom = static_cast<i32>(R(kdXDom)), dxsub = static_cast<i32>(R(kdXSub));
  i32 y = static_cast<i32>(R(kStartY));
  const i32 dy = static_cast<i32>(R(kdY));
  const u32 lines = std::min(R(kCount), kMaxCount);
  for (u32 k = 0; k < lines; ++k) {
    const i32 line = y >> 16, a = xdom >> 16, b = xsub >> 16;
    // Edges are 16.16 fixed point, and the right-hand edge is excluded in both directions. With
    // xdom at 10 and xsub at 4 the walk runs from x = 9 down to 4, six pixels.
    const i32 first = xdom <= xsub ? a : a - 1, dir = xdom <= xsub ? 1 : -1;
    const i32 n = std::max(xdom <= xsub ? b - a : a - b, 0);
    const i64 s_line = static_cast<i64>(s0) + static_cast<i64>(k) * dsdy;
    const i64 t_line = static_cast<i64>(t0) + static_cast<i64>(k) * dtdy;
    for (i32 i = 0, x = first; i < n; ++i, x += dir) {
      if (scissor && (x < sx0 || x >= sx1 || line < sy0 || line >= sy1)) continue;
      const i64 at = offset + line * pitch + x;
      if (at < 0 || at >= fb_pixels) continue;
      // x - a is -1 for the first pixel of a right-to-left walk. The arithmetic shift rounds down,
      // so -0x80000 (minus a half) selects texel -1, not 0.
      const i64 s = (s_line + static_cast<i64>(x - a) * dsdx) >> 20;
      const i64 t = (t_line + static_cast<i64>(x - a) * dtdx) >> 20;
      const i64 texel_at = tex_base + t * tex_pitch + s;
      const u32 texel = texel_at >= 0 && texel_at < fb_texels ? Load(fb_ + texel_at * texel_bytes, texel_bytes) : 0;
      u8* p = fb_ + at * pixel_bytes;
      const u32 old = Load(p, pixel_bytes);
      if (chroma.on && !chroma.Keeps(texel, old)) continue;
      // The mask covers a 32-bit memory word, so it is shifted to the pixel's byte lane: a 2-byte
      // pixel at byte address 6 uses the mask's upper half. Bits that the mask clears keep their
      // old value.
      const u32 mask = write_mask >> (8 * ((at * pixel_bytes) & 3));
      const u32 v = (texel & mask) | (old & ~mask);
      std::memcpy(p, &v, pixel_bytes);
      ++fragments;
    }
    xdom += dxdom;
    xsub += dxsub;
    y += dy;
  }
}

}  // namespace hw
