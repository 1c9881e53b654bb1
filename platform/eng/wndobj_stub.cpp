// Least behaviour of the engine's window objects until windows with pixel
// formats exist: no window has a WNDOBJ, so an escape on a window's DC
// carries a NULL pwo.
#include "eng/engint.h"

namespace eng::detail {

struct _WNDOBJ* WindowObjectOf(HDEV, HWND) { return nullptr; }

}  // namespace eng::detail
