// The grid-intersection rule for cosmetic lines (see draw.h), per pixel.
//
// The line is brought into the first octant: walked left to right (ends
// exchanged when the line goes left, which only changes which end is
// excluded), y mirrored when it goes up, x and y exchanged when it is
// y-major. There the pixel of column i (relative to the start pixel) lies in
// row floor((i*dN + G) / dM), G being the start's distance from the row's
// upper half-way line in units of dM/16; the first and last columns follow
// from the fractions of the ends against the diamonds. The rounding of the
// halfway cases depends on the octant (kRound, indexed by exchanged | up << 1
// | diagonal << 2): kHalfUp moves a halfway row up in the mirrored frame,
// kEndLow counts an end exactly on a diamond's side corner as outside.
#pragma once
#include <cstdlib>

namespace eng::detail {

namespace giq {
constexpr uint32_t kEndLow = 0x80;
constexpr uint32_t kHalfUp = 0x8000;
constexpr uint32_t kRound[8] = {kHalfUp | kEndLow, kHalfUp | kEndLow, kEndLow, kHalfUp, kHalfUp, 0, kEndLow, 0};
inline LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
  LONGLONG q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace giq

template <typename F>
LONG GiqLine(POINTFIX a, POINTFIX b, F&& pixel) {
  LONGLONG xa = a.x, ya = a.y, xb = b.x, yb = b.y;
  const bool reversed = xa > xb;
  if (reversed) {
    std::swap(xa, xb);
    std::swap(ya, yb);
  }
  LONGLONG dM = xb - xa;
  const bool up = yb < ya;
  if (up) {
    ya = -ya;
    yb = -yb;
  }
  LONGLONG dN = yb - ya;
  const bool exchanged = dN > dM;
  if (exchanged) {
    std::swap(xa, ya);
    std::swap(xb, yb);
    std::swap(dM, dN);
  }
  if (dM == 0) return 0;
  const bool diagonal = dN == dM;
  const uint32_t round = giq::kRound[(exchanged ? 1 : 0) | (up ? 2 : 0) | (diagonal ? 4 : 0)];
  const LONGLONG x = giq::FloorDiv(xa, 16), y = giq::FloorDiv(ya, 16);
  const LONGLONG M0 = xa - 16 * x, N0 = ya - 16 * y;
  const LONGLONG G = giq::FloorDiv((N0 + 8) * dM - M0 * dN - ((round & giq::kHalfUp) ? 1 : 0), 16);
  const LONGLONG M1 = (M0 + dM) & 15, N1 = (N0 + dN) & 15;
  auto rnd = [&](LONGLONG v) { return (v + 8 - ((round & giq::kEndLow) ? 1 : 0)) >> 4; };
  // Whether an end with fractions (m, n) lies on or beyond the point where
  // the line leaves the diamond of its column (walking right).
  auto past = [&](LONGLONG m, LONGLONG n) {
    return m > 0 && ((n == 0 && rnd(m) != 0) || (n != 0 && std::llabs(n - 8) <= m));
  };
  // Whether an end lies beyond the diamond of the next column (walking left).
  auto beyond = [&](LONGLONG m, LONGLONG n) {
    return (n == 0 && rnd(m) != 0) || (n != 0 && std::llabs(n - 8) + m > 16);
  };
  LONGLONG first, last;
  if (!reversed) {
    last = ((M0 + dM) >> 4) - 1 + (past(M1, N1) ? 1 : 0);
    bool fixed_first = false;
    first = 0;
    if (diagonal && (round & giq::kEndLow)) {
      if (M1 > 0 && N1 == M1 + 8) --last;
      if (M0 > 0 && N0 == M0 + 8) fixed_first = true;
    }
    if (!fixed_first) first = past(M0, N0) ? 1 : 0;
  } else {
    last = ((M0 + dM) >> 4) + (beyond(M1, N1) ? 1 : 0);
    bool fixed_first = false;
    first = 1;
    if (diagonal && !(round & giq::kEndLow)) {
      if (N1 > 0 && M1 == N1 + 8) ++last;
      if (N0 > 0 && M0 == N0 + 8) {
        first = 2;
        fixed_first = true;
      }
    }
    if (!fixed_first) first = beyond(M0, N0) ? 2 : 1;
  }
  const LONGLONG count = last - first + 1;
  if (count <= 0) return 0;
  // In the line's own order: from the last column back when it goes left.
  for (LONGLONG k = 0; k < count; ++k) {
    const LONGLONG i = reversed ? last - k : first + k;
    const LONGLONG u = x + i, v = y + giq::FloorDiv(i * dN + G, dM);
    LONGLONG px = exchanged ? v : u, py = exchanged ? u : v;
    if (up) py = -py;
    pixel(static_cast<LONG>(px), static_cast<LONG>(py), static_cast<LONG>(k));
  }
  return static_cast<LONG>(count);
}

}  // namespace eng::detail
