// Host-stepped primitives with host-supplied texels (see glint_hosttex.h).
#include "hw/glint_hosttex.h"

#include <cstdint>
#include <cstring>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/glint_txfetch.h"

namespace hw {

namespace {

constexpr u32 kTexel0 = 0x0C0, kInterp0 = 0x0C8, kTextureFilter = 0x0CD, kTextureColorMode = 0x0D0;
constexpr u32 kCoverage = 0x020, kStart = 0x021, kDraw = 0x022, kPass = 0x023, kDrawEnd = 0x024, kPassEnd = 0x025,
              kCorrection = 0x028;

u32 Blend(u32 a, u32 b, u32 f) {
  if (f > 256) f = 256;
  u32 out = 0;
  for (u32 s = 0; s < 32; s += 8) {
    const i32 ca = (a >> s) & 0xFF, cb = (b >> s) & 0xFF;
    const i32 c = ca + ((cb - ca) * static_cast<i32>(f)) / 256;
    out |= static_cast<u32>(c & 0xFF) << s;
  }
  return out;
}

u32 PixMask(u32 bytes) { return bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1; }

u32 Pitch(u32 mode, bool mx) {
  const u32 codes[4] = {mode & 7, (mode >> 3) & 7, (mode >> 6) & 7, mx ? (mode >> 25) & 7 : 0};
  u32 pitch = 0;
  for (u32 c : codes)
    if (c) pitch += 16u << c;
  return pitch;
}

// A pixel of the frame buffer by its size: the common sizes as fixed-size
// copies (a copy of a size known only at run time is a library call).
u32 LoadPixel(const u8* p, u32 bytes) {
  u32 v = 0;
  switch (bytes) {
    case 1: return *p;
    case 2: std::memcpy(&v, p, 2); return v;
    case 4: std::memcpy(&v, p, 4); return v;
    default: std::memcpy(&v, p, bytes); return v;
  }
}

void StorePixel(u8* p, u32 bytes, u32 v) {
  switch (bytes) {
    case 1: *p = static_cast<u8>(v); return;
    case 2: std::memcpy(p, &v, 2); return;
    case 4: std::memcpy(p, &v, 4); return;
    default: std::memcpy(p, &v, bytes); return;
  }
}

}  // namespace

GlintHostTexture::GlintHostTexture(GlintChip& chip, u8* frame_buffer, u32 frame_bytes)
    : chip_(chip), fb_(frame_buffer), fb_bytes_(frame_buffer ? frame_bytes : 0) {}

u32 GlintHostTexture::R(u32 tag) const { return chip_.Peek(gtag::CoreOffset(tag), 4); }

u32 GlintHostTexture::TexelColour() const {
  auto t = [&](u32 i) { return R(kTexel0 + i); };
  auto f = [&](u32 i) { return R(kInterp0 + i); };
  switch (R(kTextureFilter)) {
    case 1: return Blend(t(0), t(1), f(0));
    case 2: return Blend(Blend(t(0), t(1), f(0)), Blend(t(4), t(5), f(1)), f(2));
    case 3: return Blend(Blend(t(0), t(1), f(0)), Blend(t(2), t(3), f(0)), f(1));
    case 4:
      return Blend(Blend(Blend(t(0), t(1), f(0)), Blend(t(2), t(3), f(0)), f(1)),
                   Blend(Blend(t(4), t(5), f(2)), Blend(t(6), t(7), f(2)), f(3)), f(4));
    default: return t(0);
  }
}

void GlintHostTexture::Word(u32 tag, u32 value) {
  // The span a pixel message belongs to, for the TX-class texel fetch.
  if (tag >= kDraw && tag <= kPassEnd && !span_open_) {
    span_.first_x = static_cast<std::int16_t>(value & 0xFFFF);
    span_open_ = true;
  }
  switch (tag) {
    case kStart:
      ++primitives;
      span_ = GlintTxSpan{};
      span_open_ = false;
      return;
    case kDraw: return Draw(static_cast<i32>(value & 0xFFFF), static_cast<i32>(value) >> 16);
    case kDrawEnd:
      Draw(static_cast<i32>(value & 0xFFFF), static_cast<i32>(value) >> 16);
      span_open_ = false;
      ++span_.row;
      return;
    case kPass: ++passed; return;
    case kPassEnd:
      ++passed;
      span_open_ = false;
      ++span_.row;
      return;
    case kCoverage:
    case kCorrection:
    default: return;
  }
}

void GlintHostTexture::Draw(i32 x, i32 y) {
  if (!(R(gtag::kFBWriteMode) & 1) || !chip_.raster) return;
  if (R(gtag::kScissorMode) & 1) {
    const u32 lo = R(gtag::kScissorMin), hi = R(gtag::kScissorMax);
    if (x < static_cast<std::int16_t>(lo & 0xFFFF) || y < static_cast<std::int16_t>(lo >> 16) || x >= static_cast<std::int16_t>(hi & 0xFFFF) ||
        y >= static_cast<std::int16_t>(hi >> 16))
      return;
  }
  // The base colour in the frame buffer's component order.
  const u32 k = R(gtag::kDdaConstantColor);
  const u32 c = (k & 0xFF000000u) | (k & 0xFF) << 16 | (k & 0xFF00) | ((k >> 16) & 0xFF);
  u32 colour = c;
  const u32 mode = R(kTextureColorMode);
  if (mode & 1) {
    u32 t = 0;
    if (!GlintTxFetch(chip_, static_cast<std::int16_t>(x & 0xFFFF), span_, &t)) t = TexelColour();
    switch ((mode >> 1) & 3) {
      case 0: {
        colour = 0;
        for (u32 s = 0; s < 32; s += 8) colour |= (((t >> s) & 0xFF) * ((c >> s) & 0xFF) / 255) << s;
        break;
      }
      case 1: colour = (Blend(c, t, ((t >> 24) & 0xFF) + ((t >> 31) & 1)) & 0xFFFFFF) | (c & 0xFF000000u); break;
      default: colour = t; break;
    }
  }
  const u32 r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF, a = colour >> 24;
  const u32 bytes = chip_.raster->PixelBytes();
  u32 pixel;
  switch ((R(gtag::kDitherMode) >> 2) & 15) {
    case 1: pixel = (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); break;
    case 2: pixel = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); break;
    case 3: pixel = (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6); break;
    case 15: pixel = r; break;
    default: pixel = colour & PixMask(bytes); break;
  }
  const u32 rm = R(gtag::kFBReadMode);
  // The pitch of the last read mode seen: the same for a whole primitive.
  if (rm != pitch_mode_ || !pitch_known_) {
    pitch_ = Pitch(rm, chip_.device_id == 6);
    pitch_mode_ = rm;
    pitch_known_ = true;
  }
  const i64 pitch = pitch_;
  const i64 p = i64(static_cast<i32>(R(gtag::kFBWindowBase))) + static_cast<i32>(R(gtag::kFBPixelOffset)) + x +
                ((rm & gtag::kReadWindowBottomUp) ? -i64(y) : i64(y)) * pitch;
  if (p < 0 || static_cast<u64>(p + 1) * bytes > fb_bytes_) return;
  const u64 at = static_cast<u64>(p) * bytes;
  const u32 old = LoadPixel(fb_ + at, bytes);
  // The write masks on the byte lanes of the pixel's address.
  const u32 shift = 8 * static_cast<u32>(at & 3);
  const u32 m = R(gtag::kFBHardwareWriteMask) & R(gtag::kFBSoftwareWriteMask);
  const u32 lane = static_cast<u32>((u64(m) << 32 | m) >> shift) & PixMask(bytes);
  const u32 v = (pixel & lane) | (old & ~lane);
  StorePixel(fb_ + at, bytes, v);
  ++drawn;
}

}  // namespace hw
