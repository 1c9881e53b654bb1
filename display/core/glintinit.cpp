// GLINT engine initialization: the per-PDEV GLINT state block, the chip
// class for the drawing code, the initial and GDI register state, the
// block-fill size, the partial products of the frame-buffer pitch, the
// buffer layout behind the screen and the registry switches of the OpenGL
// side.
#include "hal.h"
#include "trovad.h"

ULONG T_GLintGetBroadcastMask(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli) return 1;
  return gli->aulBroadcastMask[(GlintBoardStatus[ppdev->ulBoard < 16 ? ppdev->ulBoard : 0] & GBS_SECOND_MASK) ? 1 : 0];
}
