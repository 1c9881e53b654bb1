// The DirectDraw services the core calls, with their least behaviour until
// DirectDraw itself is built: the video escapes are not served.
#include "trovad.h"

ULONG DdEscape(PDEV*, PVOID) { return 0; }
