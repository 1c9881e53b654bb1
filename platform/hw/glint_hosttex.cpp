// Host-stepped primitives with host-supplied texels (see glint_hosttex.h).
#include "hw/glint_hosttex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/glint_txfetch.h"
#include "hw/glint_txnear.h"
#include "hw/shortcuts.h"

namespace hw {

namespace {

using gtag::kCoverage, gtag::kInterp0, gtag::kTexel0, gtag::kTextureColorMode, gtag::kTextureFilter;
constexpr u32 kStart = gtag::kHostPrimitive, kDraw = gtag::kStepDraw, kPass = gtag::kStepPass,
              kDrawEnd = gtag::kStepDrawEnd, kPassEnd = gtag::kStepPassEnd, kCorrection = gtag::kSpanCorrection;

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
  // A span's pixels after its first, the most of the words, at once.
  if (tag == kDraw && span_open_) [[likely]]
    return Draw(static_cast<i32>(value & 0xFFFF), static_cast<i32>(value) >> 16);
  if (tag >= kDraw && tag <= kPassEnd) OpenSpan(value);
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

// The texel colour of a drawn pixel at x; kChecked: the fetch's set-up
// checked for this span and tx_reads_ set (Draws), the near fetch tried
// first.
template <bool kChecked>
[[gnu::always_inline]] inline u32 GlintHostTexture::Texture(i32 x) const {
  const i32 at = static_cast<std::int16_t>(x & 0xFFFF);
  u32 t = 0;
  if constexpr (kChecked) {
    if (!tx_reads_) return TexelColour();
    if (GlintTxNear(tx_kept_, at - span_.first_x, &t)) [[likely]]
      return t;
  }
  if (!GlintTxFetch(chip_, at, span_, &t, &tx_kept_)) t = TexelColour();
  return t;
}

// The colour of a drawn pixel at x, base colour c (in the frame buffer's
// component order), under TextureColorMode mode.
template <bool kChecked>
u32 GlintHostTexture::Colour(i32 x, u32 c, u32 mode) const {
  if (!(mode & 1)) return c;
  const u32 t = Texture<kChecked>(x);
  switch ((mode >> 1) & 3) {
    case 0: {
      u32 colour = 0;
      for (u32 s = 0; s < 32; s += 8) colour |= (((t >> s) & 0xFF) * ((c >> s) & 0xFF) / 255) << s;
      return colour;
    }
    case 1: return (Blend(c, t, ((t >> 24) & 0xFF) + ((t >> 31) & 1)) & 0xFFFFFF) | (c & 0xFF000000u);
    default: return t;
  }
}

namespace {

// The base colour ConstantColor k in the frame buffer's component order.
u32 BaseColour(u32 k) { return (k & 0xFF000000u) | (k & 0xFF) << 16 | (k & 0xFF00) | ((k >> 16) & 0xFF); }

// Whether DitherMode dither converts a colour (PixelOf's cases), else the
// pixel is the colour's low bytes.
bool Converts(u32 dither) {
  const u32 way = (dither >> 2) & 15;
  return (way >= 1 && way <= 3) || way == 15;
}

// A colour as a pixel of bytes bytes by DitherMode dither.
u32 PixelOf(u32 colour, u32 dither, u32 bytes) {
  const u32 r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF, a = colour >> 24;
  switch ((dither >> 2) & 15) {
    case 1: return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case 2: return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case 3: return (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6);
    case 15: return r;
    default: return colour & PixMask(bytes);
  }
}

bool Outside(i32 x, i32 y, u32 lo, u32 hi) {
  return x < static_cast<std::int16_t>(lo & 0xFFFF) || y < static_cast<std::int16_t>(lo >> 16) ||
         x >= static_cast<std::int16_t>(hi & 0xFFFF) || y >= static_cast<std::int16_t>(hi >> 16);
}

}  // namespace

// Pixel index p (within the frame buffer) set to pixel under the write
// masks m on the byte lanes of its address.
[[gnu::always_inline]] inline void GlintHostTexture::Put(u64 p, u32 bytes, u32 pixel, u32 m) {
  const u64 at = p * bytes;
  const u32 old = LoadPixel(fb_ + at, bytes);
  const u32 shift = 8 * static_cast<u32>(at & 3);
  const u32 lane = static_cast<u32>((u64(m) << 32 | m) >> shift) & PixMask(bytes);
  const u32 v = (pixel & lane) | (old & ~lane);
  StorePixel(fb_ + at, bytes, v);
  ++drawn;
}

// ---- Shortcut: the pixel's set-up kept --------------------------------------------

// What Draw reads besides the texels: kept with what it gives until one of
// them changes.
namespace {
constexpr u16 kDrawKeyTags[] = {gtag::kFBWriteMode,         gtag::kScissorMode,         gtag::kScissorMin,
                                gtag::kScissorMax,          gtag::kDdaConstantColor,    kTextureColorMode,
                                gtag::kDitherMode,          gtag::kFBReadMode,          gtag::kFBWindowBase,
                                gtag::kFBPixelOffset,       gtag::kFBHardwareWriteMask, gtag::kFBSoftwareWriteMask,
                                gtag::kPixelSize,           gtag::kPermediaPixelSize};
static_assert(std::size(kDrawKeyTags) + 1 == GlintHostTexture::kDrawKeyWords);
static_assert([] {
  for (u16 tag : kDrawKeyTags)
    if (tag >= GlintChip::kWatchTags) return false;
  return true;
}());
}  // namespace

// The chip watches the registers of both kept set-ups (GlintChip::Watch).
GlintHostTexture::GlintHostTexture(GlintChip& chip, u8* frame_buffer, u32 frame_bytes)
    : chip_(chip), fb_(frame_buffer), fb_bytes_(frame_buffer ? frame_bytes : 0) {
  for (u16 tag : kDrawKeyTags) chip.Watch(tag, GlintChip::kWatchHostTexture);
  GlintTxWatch(chip);
}

// The 300SX's pixel size is its mode select's.
[[gnu::always_inline]] inline u32 GlintHostTexture::KeyWord(u32 i) const {
  if (i + 1 == kDrawKeyWords) return chip_.device_id == glint_id::k300SX ? chip_.Peek(gtag::kFBModeSelect, 4) : 0;
  u32 v;
  std::memcpy(&v, chip_.CoreRegisterBytes() + 8 * kDrawKeyTags[i], 4);
  return v;
}

template <size_t... I>
[[gnu::always_inline]] inline u32 GlintHostTexture::KeyDiffers(std::index_sequence<I...>) const {
  return ((KeyWord(I) ^ kept_.key[I]) | ...);
}

[[gnu::always_inline]] inline void GlintHostTexture::DrawKept(i32 x, i32 y) {
  Check();
  DrawKeptBody<false>(x, y);
}

[[gnu::always_inline]] inline void GlintHostTexture::Check() {
  // Shortcut within: no watched register stored since the key was last
  // compared (the chip's watch count as it was then), so they all hold
  // what the key holds; the 300SX's mode select, no core register, is
  // compared every time.
  const u32 count = chip_.WatchCount(GlintChip::kWatchHostTexture);
  constexpr u32 kMode = kDrawKeyWords - 1;
  if (!kept_.valid || count != kept_.watch_count || KeyWord(kMode) != kept_.key[kMode]) [[unlikely]] {
    kept_.watch_count = count;
    if (!kept_.valid || KeyDiffers(std::make_index_sequence<kDrawKeyWords>())) Keep();
  }
}

template <bool kChecked>
[[gnu::always_inline]] inline void GlintHostTexture::DrawKeptBody(i32 x, i32 y) {
  Kept& k = kept_;
  if (!k.write) return;
  if (y != k.line_y || !k.line_known) Line(y);
  // Outside the scissor, before the frame buffer or past its end.
  if (static_cast<u32>(x - k.x_first) >= k.x_count) return;
  const u32 pixel = k.replaced   ? Texture<kChecked>(x)
                    : k.textured ? PixelOf(Colour<kChecked>(x, k.base, k.mode), k.dither, k.bytes)
                                 : k.pixel;
  if (k.bytes == 4) {  // an aligned word: the masks' byte lanes are the mask itself
    u8* const at = reinterpret_cast<u8*>(k.line_at + static_cast<uintptr_t>(static_cast<intptr_t>(x)) * 4);
    u32 old;
    std::memcpy(&old, at, 4);
    const u32 v = (pixel & k.mask) | (old & ~k.mask);
    std::memcpy(at, &v, 4);
    ++drawn;
    return;
  }
  Put(static_cast<u64>(k.line + x), k.bytes, pixel, k.mask);
}

void GlintHostTexture::Draws(const u32* values, u32 n) {
  if (!Shortcuts()) {
    for (u32 i = 0; i < n; ++i) Word(kDraw, values[i]);
    return;
  }
  if (!n) return;
  OpenSpan(values[0]);
  // Shortcut within: both set-ups checked once; nothing changes after.
  Check();
  if (kept_.write && kept_.textured) tx_reads_ = GlintTxCheck(chip_, span_, tx_kept_);
  for (u32 i = 0; i < n; ++i) {
    const u32 v = values[i];
    DrawKeptBody<true>(static_cast<i32>(v & 0xFFFF), static_cast<i32>(v) >> 16);
  }
}

// The pixels of line y kept while the pixels stay on it: its first pixel,
// and the x that both the scissor and the frame buffer let through.
void GlintHostTexture::Line(i32 y) {
  Kept& k = kept_;
  k.line = k.origin + i64(y) * k.pitch;
  k.line_at = reinterpret_cast<uintptr_t>(fb_) + static_cast<uintptr_t>(k.line) * 4;
  k.line_y = y;
  k.line_known = true;
  i64 lo = -k.line, hi = static_cast<i64>(k.pixels) - k.line;
  if (k.scissor) {
    if (y < static_cast<std::int16_t>(k.scissor_lo >> 16) || y >= static_cast<std::int16_t>(k.scissor_hi >> 16)) hi = lo;
    lo = std::max<i64>(lo, static_cast<std::int16_t>(k.scissor_lo & 0xFFFF));
    hi = std::min<i64>(hi, static_cast<std::int16_t>(k.scissor_hi & 0xFFFF));
  }
  // x is 0 to 0xFFFF: bounds far past that keep x - x_first in range.
  constexpr i64 kFar = i64{1} << 29;
  lo = std::clamp(lo, -kFar, kFar);
  hi = std::clamp(hi, -kFar, kFar);
  k.x_first = static_cast<i32>(lo);
  k.x_count = hi > lo ? static_cast<u32>(hi - lo) : 0;
}

void GlintHostTexture::Keep() {
  Kept& k = kept_;
  for (u32 i = 0; i < kDrawKeyWords; ++i) k.key[i] = KeyWord(i);
  k.valid = true;
  k.write = (R(gtag::kFBWriteMode) & 1) && chip_.raster;
  if (!k.write) return;
  k.scissor = R(gtag::kScissorMode) & 1;
  k.scissor_lo = R(gtag::kScissorMin), k.scissor_hi = R(gtag::kScissorMax);
  k.base = BaseColour(R(gtag::kDdaConstantColor));
  k.mode = R(kTextureColorMode);
  k.textured = k.mode & 1;
  k.dither = R(gtag::kDitherMode);
  k.bytes = chip_.raster->PixelBytes();
  k.pixel = PixelOf(k.base, k.dither, k.bytes);
  // A replacing texture on 4-byte pixels that the dither mode leaves as they are.
  k.replaced = k.textured && ((k.mode >> 1) & 3) >= 2 && k.bytes == 4 && !Converts(k.dither);
  const u32 rm = R(gtag::kFBReadMode);
  const i64 pitch = Pitch(rm, chip_.device_id == glint_id::kMX);
  k.pitch = (rm & gtag::kReadWindowBottomUp) ? -pitch : pitch;
  k.origin = i64(static_cast<i32>(R(gtag::kFBWindowBase))) + static_cast<i32>(R(gtag::kFBPixelOffset));
  k.mask = R(gtag::kFBHardwareWriteMask) & R(gtag::kFBSoftwareWriteMask);
  k.pixels = k.bytes ? fb_bytes_ / k.bytes : 0;
  k.line_known = false;
}

[[gnu::always_inline]] inline void GlintHostTexture::Draw(i32 x, i32 y) {
  if (Shortcuts()) return DrawKept(x, y);
  if (!(R(gtag::kFBWriteMode) & 1) || !chip_.raster) return;
  if ((R(gtag::kScissorMode) & 1) && Outside(x, y, R(gtag::kScissorMin), R(gtag::kScissorMax))) return;
  const u32 colour = Colour(x, BaseColour(R(gtag::kDdaConstantColor)), R(kTextureColorMode));
  const u32 bytes = chip_.raster->PixelBytes();
  const u32 pixel = PixelOf(colour, R(gtag::kDitherMode), bytes);
  const u32 rm = R(gtag::kFBReadMode);
  // The pitch of the last read mode seen: the same for a whole primitive.
  if (rm != pitch_mode_ || !pitch_known_) {
    pitch_ = Pitch(rm, chip_.device_id == glint_id::kMX);
    pitch_mode_ = rm;
    pitch_known_ = true;
  }
  const i64 pitch = pitch_;
  const i64 p = i64(static_cast<i32>(R(gtag::kFBWindowBase))) + static_cast<i32>(R(gtag::kFBPixelOffset)) + x +
                ((rm & gtag::kReadWindowBottomUp) ? -i64(y) : i64(y)) * pitch;
  if (p < 0 || static_cast<u64>(p + 1) * bytes > fb_bytes_) return;
  Put(static_cast<u64>(p), bytes, pixel, R(gtag::kFBHardwareWriteMask) & R(gtag::kFBSoftwareWriteMask));
}

}  // namespace hw
