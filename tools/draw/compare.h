// trovasim draw: the comparison of the screen after each call with the
// engine's drawing of the same call on its copy, and with the screen
// before the call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "winddi.h"

namespace simdraw {

// Whether n bytes of a differ from those of b and from those of was, in
// one pass over the three.
void RowDiffers(const uint8_t* a, const uint8_t* b, const uint8_t* was, size_t n, bool* from_engine,
                bool* from_before);

// n bytes copied from one picture's row to another's, or cleared, for the
// comparisons' screen-sized pictures and their rows (which the callers
// keep within them): without the sanitizer's range check of every memcpy
// and memset, which read the shadow of each row again.
void CopyRow(uint8_t* to, const uint8_t* from, size_t n);
void ClearRow(uint8_t* to, size_t n);

struct PixelCounts {
  uint64_t differ = 0;   // pixels unlike the engine's, on the colour bits
  uint64_t unused = 0;   // pixels unlike it only in the bits no colour uses
  uint64_t changed = 0;  // pixels the call changed
  uint64_t outside = 0;  // of them, outside the allowed rectangles
};

class ScreenCompare {
 public:
  // The screen and the engine's copy (same size and format); the screen
  // as it is now is the state before the first call.
  void Start(SURFOBJ* screen, SURFOBJ* ref, uint32_t colour_mask);
  // After a call on both: the counts (changed pixels outside every
  // rectangle of allowed are counted as outside). Then the copy and the
  // state before the next call take the screen's pixels, so that every
  // call is compared on its own.
  PixelCounts Compare(const std::vector<RECTL>& allowed);
  // Whether the copy differs from the screen: the pixels where it does
  // white, the others black, in RGB.
  std::vector<uint8_t> DiffImage() const;

 private:
  template <size_t kBytes>
  void CompareRow(LONG y, const uint8_t* a, const uint8_t* b, const uint8_t* was, bool same_as_engine,
                  bool same_as_before, const std::vector<RECTL>& allowed, PixelCounts* n);

  SURFOBJ* screen_ = nullptr;
  SURFOBJ* ref_ = nullptr;
  LONG w_ = 0, h_ = 0;
  size_t used_ = 0, bytes_per_px_ = 1;
  uint32_t colour_mask_ = ~0u;
  std::vector<uint8_t> before_;  // the screen before the call, used_ bytes a row
  std::vector<uint8_t> row_in_;  // per pixel of a row: within the allowed rectangles
};

}  // namespace simdraw
