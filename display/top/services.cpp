// The services of the OpenGL drawables and of DirectDraw that the core
// calls, installed in every PDEV the top builds.
#include "trovad.h"
#include "drawables.h"
#include "glext.h"
#include "ddservices.h"
#include "gldraw.h"
#include "draw2d.h"
#include "fillpath.h"
#include "lines.h"
#include "text.h"

namespace {

// The MX clock select for a register context being loaded: no render
// context is named.
BOOL bContextMXClock(PDEV* ppdev, ULONG ulMode) { return bSetMXClockSelect_GL(ppdev, 0, ulMode); }

constexpr SWBCREPLAY kReplay = {
    .pfnBitBlt = DrvBitBlt,
    .pfnCopyBits = DrvCopyBits,
    .pfnStretchBlt = DrvStretchBlt,
    .pfnFillPath = DrvFillPath,
    .pfnStrokePath = DrvStrokePath,
    .pfnLineTo = DrvLineTo,
    .pfnPaint = DrvPaint,
    .pfnTextOut = DrvTextOut,
};
// The OpenGL extension's exported pixel-format list is marked as not built.
VOID vPixelFormatsChanged(PDEV* ppdev) {
  if (ppdev->pGlintExt) ppdev->pGlintExt->bPfdValid = FALSE;
}

constexpr LAYERSERVICES kLayerServices = {
    .pfnBackBufferUsed = bBackBufferUsed,
    .pfnZBufferUsed = bZBufferUsed,
    .pfnInitKTXExtension = bInitKTXExtension_ICD,
    .pfnSetMXClockSelect = bContextMXClock,
    .pfnGetDoubleWrite = bGetDoubleWrite_GL,
    .pfnSetDoubleWrite = vSetDoubleWrite_GL,
    .pfnPageFlipModeUpdate = vPageFlipModeUpdate,
    .pfnDdEscape = DdEscape,
    .pReplay = &kReplay,
    .pfnPixelFormatsChanged = vPixelFormatsChanged,
};

}  // namespace

VOID vInstallLayerServices(PDEV* ppdev) {
  if (ppdev) ppdev->pServices = &kLayerServices;
}
