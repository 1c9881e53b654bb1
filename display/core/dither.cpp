// DrvDitherColor: the 8 x 8 brushes the engine asks for a colour the
// palette cannot show. Monochrome: an ordered dither of the colour's
// brightness. Colour: the colour split into at most four vertices of the
// colour cube, each taking its share of the 64 pixels, as palette indices.
#include <cstring>

#include "trovad.h"

namespace {

constexpr ULONG kBrushPixels = 64;

// Monochrome: pixel k of the ordered dither is bit B[k] of row R[k].
const BYTE R[kBrushPixels] = {0, 4, 0, 4, 2, 6, 2, 6, 0, 4, 0, 4, 2, 6, 2, 6, 1, 5, 1, 5, 3, 7, 3, 7, 1, 5, 1, 5, 3, 7, 3, 7,
                              0, 4, 0, 4, 2, 6, 2, 6, 0, 4, 0, 4, 2, 6, 2, 6, 1, 5, 1, 5, 3, 7, 3, 7, 1, 5, 1, 5, 3, 7, 3, 7};
const BYTE B[kBrushPixels] = {128, 8,  8,   128, 32, 2,  2,  32, 32, 2,  2,  32, 128, 8,  8,  128,
                              64,  4,  4,   64,  16, 1,  1,  16, 16, 1,  1,  16, 64,  4,  4,  64,
                              64,  4,  4,   64,  16, 1,  1,  16, 16, 1,  1,  16, 64,  4,  4,  64,
                              128, 8,  8,   128, 32, 2,  2,  32, 32, 2,  2,  32, 128, 8,  8,  128};

// Colour: the vertices of each of the subspaces the sort picks.
const BYTE V[8][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15},
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}, {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15},
    {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15}, {0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15},
    {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15}, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
};
// Vertex to palette index.
const BYTE P[16] = {0, 1, 2, 3, 4, 5, 6, 248, 7, 249, 250, 251, 252, 253, 254, 255};
// The order in which the brush's 64 bytes are handed out.
const BYTE O[kBrushPixels] = {0,  36, 4,  32, 18, 54, 22, 50, 2,  38, 6,  34, 16, 52, 20, 48, 9,  45, 13, 41, 27, 63,
                              31, 59, 11, 47, 15, 43, 25, 61, 29, 57, 1,  37, 5,  33, 19, 55, 23, 51, 3,  39, 7,  35,
                              17, 53, 21, 49, 8,  44, 12, 40, 26, 62, 30, 58, 10, 46, 14, 42, 24, 60, 28, 56};

struct Pair {
  LONG count;
  BYTE vertex;
};

struct Pairs {
  Pair a[4];
  ULONG n = 0;
  void Add(LONG count, BYTE vertex) { a[n++] = Pair{count, vertex}; }
};

void vDitherMono(ULONG rgb, ULONG* pul) {
  const ULONG red = rgb & 0xFF, green = (rgb >> 8) & 0xFF, blue = (rgb >> 16) & 0xFF;
  const ULONG n = ((green * 151 + red * 77 + blue * 28) / 256 + 1) >> 2;
  std::memset(pul, 0, 8 * sizeof(ULONG));
  for (ULONG k = 0; k < n && k < kBrushPixels; ++k) pul[R[k]] |= B[k];
}

Pairs Decompose(ULONG rgb) {
  LONG b = static_cast<LONG>(rgb & 0xFF), green = static_cast<LONG>((rgb >> 8) & 0xFF),
       c = static_cast<LONG>((rgb >> 16) & 0xFF);
  ULONG d = 0;
  if (b < c) {
    d = 4;
    const LONG t = b;
    b = c;
    c = t;
  }
  if (green < c) {
    d |= 2;
    const LONG t = green;
    green = c;
    c = t;
  }
  const LONG max = b > green ? b : green;
  const LONG mid = b > green ? green : b;
  const BYTE* v = V[d | (b < green ? 1 : 0)];

  const LONG f = (mid + 1) >> 2, g = (max + 1) >> 2, h = (c + 1) >> 2;
  const LONG l = 128 - 2 * g, m = g - f, o = 2 * h, diff = f - h;
  Pairs p;
  if (max + mid > 256) {
    const LONG t = 128 - g - f;
    if (c + max <= 256) {
      const LONG f2 = f + g - 64;
      if (l != o) p.Add(l - o, v[3]);
      if (c > 2) p.Add(o, v[7]);
      if (t != l) p.Add(m, v[9]);
      if (f2 != 0) p.Add(f2, v[11]);
    } else {
      if (max != 255) p.Add(l, v[7]);
      if (t != l) p.Add(m, v[9]);
      if (diff != 0) p.Add(diff, v[11]);
      if (h + g - 64 != 0) p.Add(h + g - 64, v[15]);
    }
  } else {
    const LONG t = 128 - 2 * (g + f), u = 2 * g - 64;
    if (max > 128) {
      if (2 * (g + f) != 128) p.Add(t, v[1]);
      if (l - o != t) p.Add(2 * diff, v[3]);
      if (c > 2) p.Add(o, v[7]);
      if (u != 0) p.Add(u, v[9]);
    } else {
      if (u != 0) p.Add(64 - 2 * g, v[0]);
      if (m != 0) p.Add(2 * m, v[1]);
      if (l - o != t) p.Add(2 * diff, v[3]);
      if (c >= 3) p.Add(o, v[7]);
    }
  }
  return p;
}

// Writes index at count positions of the order table from *pos on; the
// counts of every branch add up to 64, and the position never leaves the
// table.
void vScatter(BYTE* brush, ULONG* pos, LONG count, BYTE index) {
  for (LONG i = 0; i < count && *pos < kBrushPixels; ++i) brush[O[(*pos)++]] = index;
}

void vDitherColor(ULONG rgb, ULONG* pul) {
  BYTE* brush = reinterpret_cast<BYTE*>(pul);
  const Pairs p = Decompose(rgb);
  if (p.n == 0) {
    std::memset(brush, P[0], kBrushPixels);
    return;
  }
  const Pair* a = p.a;
  if (p.n == 1) {
    std::memset(brush, P[a[0].vertex], kBrushPixels);
    return;
  }
  if (p.n == 2) {
    ULONG pos = 0;
    if (a[0].count < a[1].count) {
      std::memset(brush, P[a[1].vertex], kBrushPixels);
      vScatter(brush, &pos, a[0].count, P[a[0].vertex]);
    } else {
      std::memset(brush, P[a[0].vertex], kBrushPixels);
      pos = static_cast<ULONG>(a[0].count > 0 ? a[0].count : 0);
      vScatter(brush, &pos, a[1].count, P[a[1].vertex]);
    }
    return;
  }
  // Three or four pairs: the largest share fills the brush.
  ULONG fill;
  if (p.n == 3) {
    if (a[0].count > a[1].count && a[0].count > a[2].count)
      fill = 0;
    else
      fill = a[1].count >= a[2].count ? 1 : 2;
  } else {
    if (a[0].count > a[1].count && a[0].count > a[2].count && a[0].count > a[3].count)
      fill = 0;
    else if (a[1].count > a[2].count && a[1].count > a[3].count)
      fill = 1;
    else
      fill = a[2].count >= a[3].count ? 2 : 3;
  }
  std::memset(brush, P[a[fill].vertex], kBrushPixels);
  ULONG pos = 0;
  for (ULONG i = 0; i < p.n; ++i) {
    if (i == fill)
      pos += static_cast<ULONG>(a[i].count > 0 ? a[i].count : 0);
    else
      vScatter(brush, &pos, a[i].count, P[a[i].vertex]);
  }
}

}  // namespace

ULONG DrvDitherColor(DHPDEV, ULONG iMode, ULONG rgb, ULONG* pul) {
  if (!pul) return DCR_DRIVER;
  if (iMode == DM_MONOCHROME)
    vDitherMono(rgb, pul);
  else
    vDitherColor(rgb, pul);
  return DCR_DRIVER;
}
