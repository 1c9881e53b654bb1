/*
 * Judges each drawing call by its pixels: the screen is compared with a reference surface and with
 * a snapshot of how it looked before the call. Start keeps both surface pointers and takes the
 * snapshot, so it must run first and the surfaces must outlive the object. Compare counts the
 * differences, then copies the screen's changed rows into reference and snapshot, so every count
 * covers one call only. DiffImage reads the surfaces as they stand, so once Compare has levelled
 * them it comes out black.
 */
#include "sim_draw_compare.h"

#include <algorithm>
#include <cstring>

namespace simdraw {
namespace {

// lDelta is signed and negative for bottom-up surfaces; widening y first keeps the product from
// overflowing 32 bits.
uint8_t* Row(SURFOBJ* so, LONG y) { return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta; }
const uint8_t* Row(const SURFOBJ* so, LONG y) {
  return static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
}

size_t FormatBits(ULONG format) {
  static const size_t bits[] = {0, 1, 4, 8, 16, 24, 32};
  return format <= BMF_32BPP ? bits[format] : 0;
}

// A pixel of kBytes bytes (at most 4 taken).
template <size_t kBytes>
uint32_t Pixel(const uint8_t* p) {
  uint32_t v = 0;
  // v starts at zero, so a 3-byte pixel leaves its top byte 0 instead of picking up the next
  // pixel's first byte.
  std::memcpy(&v, p, std::min<size_t>(kBytes, 4));
  return v;
}

}  // namespace

void ScreenCompare::Start(SURFOBJ* screen, SURFOBJ* ref, uint32_t colour_mask) {
  screen_ = screen;
  ref_ = ref;
  w_ = screen->sizlBitmap.cx;
  h_ = screen->sizlBitmap.cy;
  // Rounds up to whole bytes: 1023 pixels of 4 bits give (4092 + 7) / 8 = 512. Scan line padding
  // past this is never compared or copied.
  used_ = (static_cast<size_t>(w_) * FormatBits(screen->iBitmapFormat) + 7) / 8;
  bytes_per_px_ = std::max<size_t>(1, FormatBits(screen->iBitmapFormat) / 8);
  colour_mask_ = colour_mask;
  before_.assign(used_ * static_cast<size_t>(h_), 0);
  for (LONG y = 0; y < h_; ++y) std::memcpy(&before_[static_cast<size_t>(y) * used_], Row(screen_, y), used_);
  row_in_.assign(static_cast<size_t>(w_), 0);
}

template <size_t kBytes>
void ScreenCompare::CompareRow(LONG y, const uint8_t* a, const uint8_t* b, const uint8_t* was, bool same_as_engine,
                               bool same_as_before, const std::vector<RECTL>& allowed, PixelCounts* n) {
  if (!same_as_before) {
    // The pixels of this row the call may change.
    std::fill(row_in_.begin(), row_in_.end(), 0);
    // Compare has clipped these to the screen, so left and right index row_in_ without a check.
    for (const RECTL& r : allowed)
      if (y >= r.top && y < r.bottom) std::fill(row_in_.begin() + r.left, row_in_.begin() + r.right, 1);
  }
  const size_t count = used_ / kBytes;
  for (size_t x = 0; x < count; ++x) {
    const size_t at = x * kBytes;
    const uint32_t pa = Pixel<kBytes>(a + at);
    if (!same_as_engine) {
      const uint32_t pb = Pixel<kBytes>(b + at);
      // Pixels are compared on the mode's colour bits; a difference in the
      // bits no colour uses is counted apart.
      if (pa != pb) {
        // With a mask of 0x00FFFFFF, pixels differing by 0xFF000000 count as unused, not differ.
        if ((pa ^ pb) & colour_mask_)
          ++n->differ;
        else
          ++n->unused;
      }
    }
    if (!same_as_before && pa != Pixel<kBytes>(was + at)) {
      ++n->changed;
      n->outside += !row_in_[x];
    }
  }
}

PixelCounts ScreenCompare::Compare(const std::vector<RECTL>& allowed) {
  PixelCounts n;
  // The allowed rectangles within the screen.
  std::vector<RECTL> in;
  for (const RECTL& r : allowed) {
    const RECTL c{std::max(r.left, 0L), std::max(r.top, 0L), std::min(r.right, w_), std::min(r.bottom, h_)};
    // Inverted or wholly off-screen rectangles are dropped here; overlapping ones are harmless,
    // since they only set the same flags twice.
    if (c.left < c.right && c.top < c.bottom) in.push_back(c);
  }
  for (LONG y = 0; y < h_; ++y) {
    uint8_t* a = Row(screen_, y);
    uint8_t* b = Row(ref_, y);
    uint8_t* was = &before_[static_cast<size_t>(y) * used_];
    // Whole-row compares let untouched rows be skipped, and tell CompareRow which half of its work
    // it can leave out.
    const bool same_as_engine = std::memcmp(a, b, used_) == 0, same_as_before = std::memcmp(a, was, used_) == 0;
    if (same_as_engine && same_as_before) continue;
    switch (bytes_per_px_) {
      case 1: CompareRow<1>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      case 2: CompareRow<2>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      case 3: CompareRow<3>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      default: CompareRow<4>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
    }
    // The next call starts from the driver's pixels, on both.
    if (!same_as_engine) std::memcpy(b, a, used_);
    if (!same_as_before) std::memcpy(was, a, used_);
  }
  return n;
}

std::vector<uint8_t> ScreenCompare::DiffImage() const {
  std::vector<uint8_t> img(static_cast<size_t>(w_) * h_ * 3, 0);
  for (LONG y = 0; y < h_; ++y)
    for (LONG x = 0; x < w_; ++x)
      if (std::memcmp(Row(screen_, y) + x * bytes_per_px_, Row(ref_, y) + x * bytes_per_px_, bytes_per_px_))
        std::memset(&img[(static_cast<size_t>(y) * w_ + x) * 3], 0xFF, 3);
  return img;
}

}  // namespace simdraw
