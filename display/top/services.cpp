// The services of the OpenGL drawables and of DirectDraw that the core
// calls, installed in every PDEV the top builds.
#include "trovad.h"
#include "drawables.h"
#include "ddservices.h"

namespace {

constexpr LAYERSERVICES kLayerServices = {
    .pfnBackBufferUsed = bBackBufferUsed,
    .pfnZBufferUsed = bZBufferUsed,
    .pfnInitKTXExtension = bInitKTXExtension_ICD,
    .pfnCopyNonClientScreenBuffer = bCopyNonClientScreenBuffer,
    .pfnEnableDoubleWrite = bEnableDoubleWrite,
    .pfnDisableDoubleWrite = vDisableDoubleWrite,
    .pfnEnablePageflipMode = bEnablePageflipMode,
    .pfnDisablePageflipMode = vDisablePageflipMode,
    .pfnExchangeBuffers = bExchangeBuffers,
    .pfnUpdateNegBackbufferRects = bUpdateNegBackbufferRects,
    .pfnVerifyBlitDB = vVerifyBlitDB,
    .pfnDdEscape = DdEscape,
};

}  // namespace

VOID vInstallLayerServices(PDEV* ppdev) {
  if (ppdev) ppdev->pServices = &kLayerServices;
}
