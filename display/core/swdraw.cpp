// CPU drawing through the frame-buffer aperture: the rectangle fill of the
// screen clear.
#include <cstring>

#include "trovad.h"

namespace {
constexpr ULONG kRopPatCopy = 0xF0F0;
}

BOOL bRectDrawSingle_SW(PDEV* ppdev, const RECTL* prcl, ULONG ulColor, ULONG ulRop4) {
  if (!ppdev->pvFrameBuffer || !prcl || ulRop4 != kRopPatCopy) return FALSE;
  const LONG bpp = static_cast<LONG>((ppdev->ulBitsPerPixel + 7) / 8);
  const RECTL& m = ppdev->rclMemory;
  const LONG left = prcl->left > m.left ? prcl->left : m.left;
  const LONG right = prcl->right < m.right ? prcl->right : m.right;
  const LONG top = prcl->top > m.top ? prcl->top : m.top;
  const LONG bottom = prcl->bottom < m.bottom ? prcl->bottom : m.bottom;
  if (left >= right || top >= bottom || bpp <= 0 || bpp > 4) return TRUE;
  uint8_t pixel[4];
  std::memcpy(pixel, &ulColor, 4);
  for (LONG y = top; y < bottom; ++y) {
    uint8_t* row = static_cast<uint8_t*>(ppdev->pvFrameBuffer) + static_cast<ptrdiff_t>(y) * ppdev->lDelta + left * bpp;
    for (LONG x = left; x < right; ++x, row += bpp) std::memcpy(row, pixel, static_cast<size_t>(bpp));
  }
  return TRUE;
}
