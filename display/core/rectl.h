// Rectangle helpers of the display driver: exclusive right and bottom
// edges, as the engine hands rectangles over.
#pragma once

#include "winddi.h"

// The common part of two rectangles in *prclOut; false when it is empty.
inline bool bRclIntersect(const RECTL& a, const RECTL& b, RECTL* prclOut) {
  *prclOut = RECTL{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                   a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  return prclOut->left < prclOut->right && prclOut->top < prclOut->bottom;
}

// Whether two rectangles are the same.
inline bool bRclEqual(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Whether a rectangle covers no pixel.
inline bool bRclEmpty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// A rectangle with left <= right and top <= bottom.
inline RECTL rclOrdered(const RECTL& r) {
  return RECTL{r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
               r.left < r.right ? r.right : r.left, r.top < r.bottom ? r.bottom : r.top};
}
