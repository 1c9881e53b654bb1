// The line-DMA buffer's release (gdidma.cpp).
#pragma once
#include "pdev.h"

BOOL bDisableLineDMABuffer_GLP2(PDEV* ppdev);
