// Direct register access and the display start line (directaccess.cpp).
#pragma once
#include "pdev.h"

// The direct-access escape: the request copied out of the input, checked
// and served; a read's value goes back through the output when there is
// one (cjOut bytes at pvOut).
ULONG ulDirectAccess(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

// The display start set to a line of the frame: clamped to the last line
// that keeps the screen in video memory, then taken back to the nearest
// line on the scan-out's alignment at or above it. FALSE on a board
// without a settable start.
BOOL bSetDisplayStartLine(PDEV* ppdev, LONG lLine);
