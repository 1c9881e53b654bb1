// The least behaviour of the fast clears and the driver copy of pixels:
// nothing is served and nothing changes.
#include "glext.h"

LONG GlintFastClear(PVOID, PDEV*) { return 0; }
LONG GlintDriverCopyPixels(PVOID, PDEV*) { return 0; }
LONG GlintLBClear(PVOID, PDEV*) { return 0; }
