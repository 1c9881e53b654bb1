// Buffer swaps of OpenGL windows, with the least behaviour until the swap
// code exists: the double-buffer strategies do nothing (no window enters
// page flipping), and a swap of a back-buffered window answers TRUE
// without copying, as the blit swap does when nothing was drawn. A
// single-buffered window, or a WNDOBJ that carries no live window of the
// board, cannot swap.
#include "trovad.h"
#include "drawables.h"
#include "oglwindow.h"

VOID vVerifyBlitDB(PDEV*, OglWindow*) {}
VOID vVerifyNullDB(PDEV*, OglWindow*) {}

BOOL GlintSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) {
  PDEV* ppdev = pso ? static_cast<PDEV*>(pso->dhpdev) : nullptr;
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) return FALSE;
  switch (pwnd->ulDBMode) {
    case OGLDB_BLIT:
    case OGLDB_PAGEFLIP:
      return TRUE;
    default:
      return FALSE;
  }
}
