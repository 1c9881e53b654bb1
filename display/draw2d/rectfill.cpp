// GLINT rectangle fills: solid, block, monochrome-stipple and colour-pattern
// fills of one rectangle and of rectangle lists, the scissor, and the DMA
// address half of a stream start.
#include "glint2d.h"

VOID T_GLintDmaAddressSet(PDEV* ppdev, ULONG ulAddress) {
  if (GlintBoardStatus[ppdev->ulBoard < 16 ? ppdev->ulBoard : 0] & GBS_GAMMA) {
    // Through the Gamma: its DMA address tag, as a pair in the FIFO window
    // or as a core register.
    T_GLintIFifoWait(ppdev, 2);
    vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulAddress);
    return;
  }
  if (ppdev->pvRegisterBase)
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<BYTE*>(ppdev->pvRegisterBase) + GLCTL_DMA_ADDRESS),
                         ulAddress);
}
