// The pointer: DrvMovePointer and DrvSetPointerShape over the pointer slots,
// the 64 x 64 two-bit hardware cursor and the overlay switch of the RGB526DB
// and RGB624DB RAMDACs, and the software-cursor set (the NOP slots) that
// makes the engine draw the pointer on every other RAMDAC.
#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"

namespace {

// RAMDAC window of the chip-0 control registers: direct register r at
// 0x4000 + 8 r; the indexed registers through index low, high and data.
constexpr ULONG kDacIndexLow = GLINT_DAC_REG(DAC_INDEX_LOW), kDacIndexHigh = GLINT_DAC_REG(DAC_INDEX_HIGH),
                kDacIndexData = GLINT_DAC_REG(DAC_INDEX_DATA);
// A byte read of the board control register after every indexed write
// gives the RAMDAC its recovery time.
constexpr ULONG kDacSettle = GLINT_BOARD_CONTROL;

// Indexed registers of the RGB526DB family.
constexpr USHORT kRgbMiscControl = 0x0E, kRgbCursorControl = 0x30, kRgbCursorXLow = 0x31, kRgbCursorXHigh = 0x32,
                 kRgbCursorYLow = 0x33, kRgbCursorYHigh = 0x34, kRgbCursorHotX = 0x35, kRgbCursorHotY = 0x36,
                 kRgbCursorColor1 = 0x40, kRgbCursorColor2 = 0x43, kRgbOverlayKey = 0x68, kRgbOverlayMask = 0x6C,
                 kRgbOverlayControl = 0x78, kRgbCursorArray = 0x100;
constexpr BYTE kCursorShown = 0x26, kCursorHidden = 0x24;
constexpr BYTE kMiscOverlay = 3, kOverlayMaskAll = 0xFF;
// The cursor: 64 x 64 pixels of two bits, 16 bytes a row, the most
// significant pair first. Pixel codes: 0 colour 1, 1 colour 2, 2
// transparent, 3 inverted.
constexpr LONG kCursorSize = 64;
constexpr ULONG kCursorRowBytes = 16;
constexpr BYTE kTransparentByte = 0xAA;
// The hot-spot registers hold a position inside the 64 x 64 cursor.
constexpr LONG kHotSpotMask = kCursorSize - 1;

constexpr ULONG kOwnerGdi = 0xFFFF, kOwnerPointer = 0x80;
constexpr ULONG kColorBlack = 0x00000000, kColorWhite = 0xFFFFFFFF;

PUCHAR CtrlByte(PDEV* ppdev, ULONG offset) { return static_cast<PUCHAR>(ppdev->pvCtrlRegs0) + offset; }

void vRgbWrite(PDEV* ppdev, USHORT index, BYTE value) {
  if (!ppdev->pvCtrlRegs0) return;
  WRITE_REGISTER_UCHAR(CtrlByte(ppdev, kDacIndexLow), static_cast<UCHAR>(index & 0xFF));
  WRITE_REGISTER_UCHAR(CtrlByte(ppdev, kDacIndexHigh), static_cast<UCHAR>(index >> 8));
  WRITE_REGISTER_UCHAR(CtrlByte(ppdev, kDacIndexData), value);
  (void)READ_REGISTER_UCHAR(CtrlByte(ppdev, kDacSettle));
}

void vRgbColor(PDEV* ppdev, USHORT index, ULONG color) {
  vRgbWrite(ppdev, index, static_cast<BYTE>(color >> 16));
  vRgbWrite(ppdev, index + 1, static_cast<BYTE>(color >> 8));
  vRgbWrite(ppdev, index + 2, static_cast<BYTE>(color));
}

bool bMaskBit(const SURFOBJ* pso, LONG x, LONG row) {
  const auto* line = static_cast<const BYTE*>(pso->pvScan0) + static_cast<ptrdiff_t>(row) * pso->lDelta;
  return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

const RECTL& rclBoard(const PDEV* ppdev) { return ppdev->sbFront.rclWork; }

}  // namespace

// ---- Entry points ----

VOID DrvMovePointer(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl) {
  PDEV* ppdev = ppdevFromDeviceSurface(pso);
  if (!ppdev) return;
  if (x != -1) {
    // A position off the board (a negative y included) hides the pointer.
    const RECTL& b = rclBoard(ppdev);
    if (x < b.left || x > b.right || y < b.top || y > b.bottom) {
      x = -1;
    } else {
      x -= b.left;
      y -= b.top;
    }
  }
  if (bGlobalGetModesIsRunning) return;
  if (ppdev->ulChipOwner > kOwnerGdi && ppdev->fn.pfnSyncOwnerChange) ppdev->fn.pfnSyncOwnerChange(ppdev);
  if (ppdev->fn.pfnMovePointer) ppdev->fn.pfnMovePointer(pso, x, y, prcl);
}

ULONG DrvSetPointerShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot, LONG yHot,
                         LONG x, LONG y, RECTL* prcl, FLONG fl) {
  PDEV* ppdev = ppdevFromDeviceSurface(pso);
  if (!ppdev || !ppdev->fn.pfnInitializePointer || ppdev->fn.pfnInitializePointer == T_InitializePointer_NOP ||
      !ppdev->fn.pfnEnablePointer || !ppdev->fn.pfnSetPointerShape)
    return SPS_DECLINE;
  if (ppdev->ulChipOwner > kOwnerGdi) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = kOwnerPointer;
  ppdev->fn.pfnEnablePointer(ppdev, FALSE);
  // No mask: no pointer. The cursor stays hidden (the old image is not
  // shown again).
  if (!psoMask) {
    ppdev->fn.pfnSetPointerShape(pso, nullptr, psoColor, pxlo, xHot, yHot, -1, y, prcl, fl, kColorWhite,
                                 kColorBlack);
    return SPS_ACCEPT_NOEXCLUDE;
  }
  if (psoMask->sizlBitmap.cx > kCursorSize || psoMask->sizlBitmap.cy > 2 * kCursorSize || !(fl & SPS_CHANGE) ||
      !psoMask->pvScan0)
    return SPS_DECLINE;
  const RECTL& b = rclBoard(ppdev);
  if (x != -1 && (x < b.left || x >= b.right || y < b.top || y >= b.bottom)) x = -1;
  ppdev->xPointerHot = xHot;
  ppdev->yPointerHot = yHot;
  if (psoColor) return SPS_DECLINE;  // colour pointers are drawn by the engine
  if (x != -1) {
    x -= b.left;
    y -= b.top;
  }
  const ULONG result = ppdev->fn.pfnSetPointerShape(pso, psoMask, psoColor, pxlo, xHot, yHot, x, y, prcl, fl,
                                                    kColorWhite, kColorBlack);
  ppdev->fn.pfnEnablePointer(ppdev, x != -1);
  return result;
}

BOOL T_AssertModePointer(PDEV* ppdev, BOOL bEnable) {
  if (!bEnable) {
    // The cursor never takes a heap node on these boards.
    ppdev->pvPointerNode = nullptr;
    return TRUE;
  }
  const RECTL& d = ppdev->rclDesktop;
  ppdev->xCursor = (d.left + d.right) / 2;
  ppdev->yCursor = (d.top + d.bottom) / 2;
  if (!ppdev->fn.pfnEnablePointer) vInstallPointerNOP(ppdev);
  ppdev->pvPointerNode = nullptr;
  if (ppdev->fn.pfnInitializePointer) ppdev->fn.pfnInitializePointer(ppdev);
  ppdev->fn.pfnEnablePointer(ppdev, FALSE);
  return TRUE;
}

// ---- RGB526DB / RGB624DB ----

BOOL bInitializePointer_RGB526(PDEV*) { return TRUE; }

BOOL bTerminatePointer_RGB526(PDEV* ppdev) {
  // No shape cache is ever made on these RAMDACs.
  ppdev->pvPointerCache = nullptr;
  ppdev->fn.pfnSetPointerShape = ulSetPointerShape_RGB526;
  ppdev->fn.pfnEnablePointer = vEnablePointer_RGB526;
  return TRUE;
}

VOID vEnablePointer_RGB526(PDEV* ppdev, BOOL bShow) {
  vRgbWrite(ppdev, kRgbCursorControl, bShow ? kCursorShown : kCursorHidden);
}

VOID vMovePointer_RGB526(SURFOBJ* pso, LONG x, LONG y, RECTL*) {
  PDEV* ppdev = ppdevFromDeviceSurface(pso);
  if (!ppdev) return;
  vEnablePointer_RGB526(ppdev, FALSE);
  if (x == -1) return;
  vRgbWrite(ppdev, kRgbCursorHotX, static_cast<BYTE>(ppdev->xPointerHot & kHotSpotMask));
  vRgbWrite(ppdev, kRgbCursorHotY, static_cast<BYTE>(ppdev->yPointerHot & kHotSpotMask));
  vRgbWrite(ppdev, kRgbCursorXLow, static_cast<BYTE>(x));
  vRgbWrite(ppdev, kRgbCursorXHigh, static_cast<BYTE>(x >> 8));
  vRgbWrite(ppdev, kRgbCursorYLow, static_cast<BYTE>(y));
  vRgbWrite(ppdev, kRgbCursorYHigh, static_cast<BYTE>(y >> 8));
  vEnablePointer_RGB526(ppdev, TRUE);
}

ULONG ulSetPointerShape_RGB526(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ*, XLATEOBJ*, LONG, LONG, LONG x, LONG y,
                               RECTL* prcl, FLONG, ULONG ulColor2, ULONG ulColor1) {
  PDEV* ppdev = ppdevFromDeviceSurface(pso);
  if (!ppdev) return SPS_DECLINE;
  vEnablePointer_RGB526(ppdev, FALSE);
  if (!psoMask) return SPS_ACCEPT_NOEXCLUDE;
  const LONG cx = psoMask->sizlBitmap.cx < kCursorSize ? psoMask->sizlBitmap.cx : kCursorSize;
  LONG rows = psoMask->sizlBitmap.cy / 2;
  if (rows > kCursorSize) rows = kCursorSize;
  for (LONG row = 0; row < kCursorSize; ++row) {
    for (ULONG byte = 0; byte < kCursorRowBytes; ++byte) {
      BYTE v = kTransparentByte;
      if (row < rows) {
        v = 0;
        for (LONG k = 0; k < 4; ++k) {
          const LONG px = static_cast<LONG>(byte) * 4 + k;
          BYTE code = 2;  // transparent beyond the mask
          if (px < cx)
            code = static_cast<BYTE>((bMaskBit(psoMask, px, row) ? 2 : 0) | (bMaskBit(psoMask, px, row + rows) ? 1 : 0));
          v = static_cast<BYTE>(v | code << (6 - 2 * k));
        }
      }
      vRgbWrite(ppdev, static_cast<USHORT>(kRgbCursorArray + row * kCursorRowBytes + byte), v);
    }
  }
  vRgbColor(ppdev, kRgbCursorColor1, ulColor1);
  vRgbColor(ppdev, kRgbCursorColor2, ulColor2);
  if (ppdev->fn.pfnMovePointer) ppdev->fn.pfnMovePointer(pso, x, y, prcl);
  if (ppdev->fn.pfnEnablePointer) ppdev->fn.pfnEnablePointer(ppdev, TRUE);
  return SPS_ACCEPT_NOEXCLUDE;
}

BOOL bSetOverlayMode_RGB526(PDEV* ppdev, BOOL bOn, ULONG ulKey) {
  if (bOn) {
    vRgbWrite(ppdev, kRgbOverlayKey, static_cast<BYTE>(ulKey));
    vRgbWrite(ppdev, kRgbOverlayMask, kOverlayMaskAll);
    vRgbWrite(ppdev, kRgbMiscControl, kMiscOverlay);
  }
  vRgbWrite(ppdev, kRgbOverlayControl, bOn ? 1 : 0);
  return TRUE;
}

// ---- Software cursor: the engine draws the pointer ----

BOOL T_InitializePointer_NOP(PDEV*) { return TRUE; }
BOOL T_TerminatePointer_NOP(PDEV*) { return TRUE; }
VOID T_MovePointer_NOP(SURFOBJ*, LONG, LONG, RECTL*) {}
ULONG T_SetPointerShape_NOP(SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, LONG, LONG, LONG, LONG, RECTL*, FLONG, ULONG,
                            ULONG) {
  return SPS_DECLINE;
}
VOID T_EnablePointer_NOP(PDEV*, BOOL) {}
BOOL bSetOverlayMode_NOP(PDEV*, BOOL bOn, ULONG) { return bOn ? FALSE : TRUE; }

VOID vInstallPointerNOP(PDEV* ppdev) {
  ppdev->fn.pfnSetOverlayMode = bSetOverlayMode_NOP;
  ppdev->fn.pfnInitializePointer = T_InitializePointer_NOP;
  ppdev->fn.pfnTerminatePointer = T_TerminatePointer_NOP;
  ppdev->fn.pfnMovePointer = T_MovePointer_NOP;
  ppdev->fn.pfnSetPointerShape = T_SetPointerShape_NOP;
  ppdev->fn.pfnEnablePointer = T_EnablePointer_NOP;
}
