// Routines of the overlay chips and the blit helpers that no callback of
// these boards installs: the overlay chips' Blt, the colour-adjustment
// fixed point, and the bits per pixel of the surface formats.
#include "ddint.h"

DWORD DdBlt_S3(DD_BLTDATA*) { return DDHAL_DRIVER_NOTHANDLED; }

LONG Fix10000ToFix100(LONG l) { return l / 100; }

// The product in 64 bits: three values of up to 9999 overflow 32.
LONG Mul3Fix100(LONG a, LONG b, LONG c) {
  return static_cast<LONG>(static_cast<LONGLONG>(a) * b * c / 10000);
}

// From the pixel-size shift of each format (8 << shift bits).
const DDTEXELSIZE TexelSizeOfFormat[10] = {
    {DDFMT_Y411, 32}, {DDFMT_YUV422, 16}, {DDFMT_PALETTE8, 8}, {DDFMT_332_RH, 8},  {DDFMT_555, 16},
    {DDFMT_565, 16},  {DDFMT_4444_RH, 16}, {DDFMT_555_RH, 16}, {DDFMT_565_RH, 16}, {DDFMT_8888, 32},
};

ULONG ulGetTexelFormatBitDepht(ULONG ulFormat) {
  for (const DDTEXELSIZE& t : TexelSizeOfFormat)
    if (t.ulFormat == ulFormat) return t.ulBits;
  return 0;
}

namespace {

constexpr int kDurationSamples = 8;

// To the start of the next vertical blank (the VGA retrace on the S3
// chips); FALSE when the timing is stuck.
BOOL bNextBlankStart(PDEV* ppdev) {
  if (bDdS3Family(ppdev)) return bS3WaitRetraceStart(ppdev);
  return bDdSpinVBlank(ppdev, TRUE) && bDdSpinVBlank(ppdev, FALSE);
}

}  // namespace

VOID vGetDisplayDuration(PDEV* ppdev) {
  LONGLONG llShortest = 0;
  for (int i = 0; i < kDurationSamples; ++i) {
    if (!bNextBlankStart(ppdev)) return;
    const LONGLONG t0 = llDdNow();
    if (!bNextBlankStart(ppdev)) return;
    const LONGLONG ll = llDdNow() - t0;
    if (i == 0 || ll < llShortest) llShortest = ll;
  }
  DdStateOf(ppdev).llFramePeriod = llShortest + 1;
}
