// Window and screen-buffer tools: the queries over a PDEV's OpenGL
// windows that the pixel formats, the window records and the core's
// buffer keeping use.
#include "trovad.h"
#include "drawables.h"
#include "glext.h"
#include "oglwindow.h"
#include "gldraw.h"

namespace {

template <typename Pick>
OglWindow* pwFind(PDEV* ppdev, OglWindow* pwndStart, Pick pick) {
  if (!ppdev || !ppdev->pGlintExt) return nullptr;
  OglWindow* w = ppdev->pGlintExt->pWindows;
  if (pwndStart) {
    while (w && w != pwndStart) w = w->pwndNext;
  }
  for (; w; w = w->pwndNext)
    if (w->ulMagic == OGLWINDOW_MAGIC && pick(*w)) return w;
  return nullptr;
}

}  // namespace

LONG lWindowCountGet(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGlintExt) return 0;
  LONG c = 0;
  for (const OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
    if (w->ulMagic == OGLWINDOW_MAGIC) ++c;
  return c;
}

BOOL bStereoUsed(PDEV*) { return FALSE; }

OglWindow* pwPageFlipedOGL(PDEV* ppdev, OglWindow* pwndStart) {
  return pwFind(ppdev, pwndStart, [](const OglWindow& w) { return w.ulDBMode == OGLDB_PAGEFLIP; });
}

BOOL bZBufferUsed(PDEV* ppdev) { return lWindowCountGet(ppdev) > 0; }

BOOL bBackBufferUsed(PDEV* ppdev) {
  return pwFind(ppdev, nullptr, [](const OglWindow& w) {
           return w.ulDBMode == OGLDB_BLIT || w.ulDBMode == OGLDB_PAGEFLIP || w.ulDBMode == OGLDB_COLOURSPACE;
         }) != nullptr;
}
