#include "draw/compare.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "hw/physmem.h"

namespace simdraw {
namespace {

uint8_t* Row(SURFOBJ* so, LONG y) { return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta; }

size_t FormatBits(ULONG format) {
  static const size_t bits[] = {0, 1, 4, 8, 16, 24, 32};
  return format <= BMF_32BPP ? bits[format] : 0;
}

// A pixel of kBytes bytes (at most 4 taken).
template <size_t kBytes>
uint32_t Pixel(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, std::min<size_t>(kBytes, 4));
  return v;
}

}  // namespace

// Whether a row differs from the engine's (b) and from the screen before
// the call (was), in one pass over the three, 16 bytes at a time. The rows
// are n bytes of rows of the screen, its copy and the kept screen (n is
// the used bytes of a row of each); the address checks' shadow reads of
// every 16 bytes took as long as the comparison.
__attribute__((no_sanitize("address"))) void RowDiffers(const uint8_t* a, const uint8_t* b, const uint8_t* was, size_t n, bool* from_engine, bool* from_before) {
  __m128i de = _mm_setzero_si128(), db = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    de = _mm_or_si128(de, _mm_xor_si128(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    db = _mm_or_si128(db, _mm_xor_si128(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(was + i))));
  }
  const __m128i zero = _mm_setzero_si128();
  bool e = _mm_movemask_epi8(_mm_cmpeq_epi8(de, zero)) != 0xFFFF, f = _mm_movemask_epi8(_mm_cmpeq_epi8(db, zero)) != 0xFFFF;
  for (; i < n; ++i) {
    e |= a[i] != b[i];
    f |= a[i] != was[i];
  }
  *from_engine = e;
  *from_before = f;
}

// Under the address sanitizer: 16 bytes at a time, then the last bytes one
// by one, and the compiler told not to turn the loop back into a call of
// memcpy (whose interceptor checks the range). Elsewhere the library's own.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_PLAIN_ROWS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_PLAIN_ROWS 1
#endif
#endif

#ifdef SIM_PLAIN_ROWS
#if defined(__clang__)
#define SIM_PLAIN_COPY __attribute__((no_sanitize("address"), no_builtin("memcpy")))
#else
#define SIM_PLAIN_COPY __attribute__((no_sanitize("address")))
#endif

SIM_PLAIN_COPY void CopyRow(uint8_t* to, const uint8_t* from, size_t n) {
  const auto* src = reinterpret_cast<const __m128i*>(from);
  auto* dst = reinterpret_cast<__m128i*>(to);
  size_t i = 0;
  for (; i + 64 <= n; i += 64, src += 4, dst += 4) {
    const __m128i a = _mm_loadu_si128(src), b = _mm_loadu_si128(src + 1), c = _mm_loadu_si128(src + 2),
                  d = _mm_loadu_si128(src + 3);
    _mm_storeu_si128(dst, a);
    _mm_storeu_si128(dst + 1, b);
    _mm_storeu_si128(dst + 2, c);
    _mm_storeu_si128(dst + 3, d);
  }
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(dst++, _mm_loadu_si128(src++));
  for (; i < n; ++i) to[i] = from[i];
}

#else
void CopyRow(uint8_t* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); }
#endif

void ClearRow(uint8_t* to, size_t n) { hw::ClearPlain(to, n); }

void ScreenCompare::Start(SURFOBJ* screen, SURFOBJ* ref, uint32_t colour_mask) {
  screen_ = screen;
  ref_ = ref;
  w_ = screen->sizlBitmap.cx;
  h_ = screen->sizlBitmap.cy;
  used_ = (static_cast<size_t>(w_) * FormatBits(screen->iBitmapFormat) + 7) / 8;
  bytes_per_px_ = std::max<size_t>(1, FormatBits(screen->iBitmapFormat) / 8);
  colour_mask_ = colour_mask;
  // Every byte of the kept screen is written below: memory kept from the
  // last run of the same size is not cleared first.
  before_.resize(used_ * static_cast<size_t>(h_));
  for (LONG y = 0; y < h_; ++y) CopyRow(&before_[static_cast<size_t>(y) * used_], Row(screen_, y), used_);
  row_in_.assign(static_cast<size_t>(w_) * bytes_per_px_ + 16, 0);
}

template <size_t kBytes>
void ScreenCompare::CompareRow(LONG y, const uint8_t* a, const uint8_t* b, const uint8_t* was, bool same_as_engine,
                               bool same_as_before, const std::vector<RECTL>& allowed, PixelCounts* n) {
  if (!same_as_before) {
    // The pixels of this row the call may change.
    // One entry per byte of the row, so that 16 bytes of pixels meet 16
    // entries.
    std::fill(row_in_.begin(), row_in_.end(), 0);
    for (const RECTL& r : allowed)
      if (y >= r.top && y < r.bottom)
        std::fill(row_in_.begin() + r.left * static_cast<ptrdiff_t>(kBytes),
                  row_in_.begin() + r.right * static_cast<ptrdiff_t>(kBytes), 0xFF);
  }
  const size_t count = used_ / kBytes;
  size_t x = 0;
  if constexpr (kBytes == 1 || kBytes == 2 || kBytes == 4) {
    // 16 bytes at a time: byte masks of the pixels that differ, counted
    // per pixel (each pixel sets kBytes bits).
    const uint32_t cm = kBytes == 4 ? colour_mask_ : kBytes == 2 ? (colour_mask_ & 0xFFFF) * 0x10001u
                                                                 : (colour_mask_ & 0xFF) * 0x1010101u;
    const __m128i colour = _mm_set1_epi32(static_cast<int>(cm)), zero = _mm_setzero_si128();
    auto ne = [&](__m128i p, __m128i q) {
      const __m128i eq = kBytes == 4 ? _mm_cmpeq_epi32(p, q) : kBytes == 2 ? _mm_cmpeq_epi16(p, q) : _mm_cmpeq_epi8(p, q);
      return ~static_cast<uint32_t>(_mm_movemask_epi8(eq)) & 0xFFFFu;
    };
    auto pixels = [](uint32_t bits) { return static_cast<uint64_t>(__builtin_popcount(bits)) / kBytes; };
    for (; (x + 16 / kBytes) <= count; x += 16 / kBytes) {
      const size_t at = x * kBytes;
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      if (!same_as_engine) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        const uint32_t any = ne(va, vb);
        if (any) {
          const uint32_t colour_bits = ne(_mm_and_si128(_mm_xor_si128(va, vb), colour), zero);
          n->differ += pixels(colour_bits);
          n->unused += pixels(any & ~colour_bits);
        }
      }
      if (!same_as_before) {
        const uint32_t changed = ne(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(was + at)));
        if (changed) {
          const uint32_t in = static_cast<uint32_t>(
              _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row_in_.data() + at))));
          n->changed += pixels(changed);
          n->outside += pixels(changed & ~in);
        }
      }
    }
  }
  for (; x < count; ++x) {
    const size_t at = x * kBytes;
    const uint32_t pa = Pixel<kBytes>(a + at);
    if (!same_as_engine) {
      const uint32_t pb = Pixel<kBytes>(b + at);
      // Pixels are compared on the mode's colour bits; a difference in the
      // bits no colour uses is counted apart.
      if (pa != pb) {
        if ((pa ^ pb) & colour_mask_)
          ++n->differ;
        else
          ++n->unused;
      }
    }
    if (!same_as_before && pa != Pixel<kBytes>(was + at)) {
      ++n->changed;
      n->outside += !row_in_[at];
    }
  }
}

PixelCounts ScreenCompare::Compare(const std::vector<RECTL>& allowed) {
  PixelCounts n;
  // The allowed rectangles within the screen.
  std::vector<RECTL> in;
  for (const RECTL& r : allowed) {
    const RECTL c{std::max(r.left, 0L), std::max(r.top, 0L), std::min(r.right, w_), std::min(r.bottom, h_)};
    if (c.left < c.right && c.top < c.bottom) in.push_back(c);
  }
  for (LONG y = 0; y < h_; ++y) {
    uint8_t* a = Row(screen_, y);
    uint8_t* b = Row(ref_, y);
    uint8_t* was = &before_[static_cast<size_t>(y) * used_];
    bool differs_from_engine = false, differs_from_before = false;
    RowDiffers(a, b, was, used_, &differs_from_engine, &differs_from_before);
    const bool same_as_engine = !differs_from_engine, same_as_before = !differs_from_before;
    if (same_as_engine && same_as_before) continue;
    switch (bytes_per_px_) {
      case 1: CompareRow<1>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      case 2: CompareRow<2>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      case 3: CompareRow<3>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
      default: CompareRow<4>(y, a, b, was, same_as_engine, same_as_before, in, &n); break;
    }
    // The next call starts from the driver's pixels, on both.
    if (!same_as_engine) CopyRow(b, a, used_);
    if (!same_as_before) CopyRow(was, a, used_);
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
