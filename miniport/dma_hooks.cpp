// DMA, interrupt, AGP, Gamma-table and GlintDMA-device set-up of a board.
// This build offers none of them: every set-up reports failure, so the
// capability word tells the display drivers that there is no DMA pool, no
// line buffer and no working interrupt.
#include "trovam.h"

BOOLEAN ConfigureAGPDeviceConfigSpace(PHW_DEVICE_EXTENSION, ULONG) { return FALSE; }

BOOLEAN GlintCreateAdapterObject(PHW_DEVICE_EXTENSION hwde) {
  if (hwde) {
    hwde->pAdapterObject = nullptr;
    hwde->ulMapRegisterCount = 0;
  }
  return FALSE;
}

BOOLEAN GlintInitializeInterruptBlock(PHW_DEVICE_EXTENSION) { return FALSE; }

BOOLEAN GammaInitializeAddressTable(PHW_DEVICE_EXTENSION) { return FALSE; }

// The pool exists only for board 0; other boards report success.
BOOLEAN GlintInitializeDMABuffers(PHW_DEVICE_EXTENSION hwde) {
  return hwde && hwde->pContext && hwde->pContext->ulCurrentBoard != 0;
}

BOOLEAN GlintAllocateLineBuff(PHW_DEVICE_EXTENSION) { return FALSE; }

BOOLEAN GlintAttachInterrupt(PHW_DEVICE_EXTENSION, PVIDEO_PORT_CONFIG_INFO, PVIDEO_ACCESS_RANGE, ULONG) {
  return FALSE;
}

// No interrupt is connected, so the self-test fails.
BOOLEAN CheckGlintInterruptsWorking(PHW_DEVICE_EXTENSION hwde) {
  if (hwde) hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
  return FALSE;
}

VOID GlintCreateDMADevice(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde || (hwde->ulCapabilities & GLINT_CAPS_DMA)) return;
  hwde->pDriverObject = nullptr;
  hwde->pAdapterObject = nullptr;
}
