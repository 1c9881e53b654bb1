// Rectangle helpers of the engine stand-in and the simulator: exclusive
// right and bottom edges, as the engine hands rectangles over.
#pragma once

#include <algorithm>

#include "winddi.h"

namespace rects {

// The common part of two rectangles (empty when they do not meet).
inline RECTL Intersect(const RECTL& a, const RECTL& b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// Whether a rectangle covers no pixel.
inline bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// A rectangle with left <= right and top <= bottom.
inline RECTL Ordered(const RECTL& r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

}  // namespace rects
