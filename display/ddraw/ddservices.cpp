// The DirectDraw blits and the video escape with their least behaviour
// until they are built: the video escapes are declined clearly, and the
// blit callbacks and the DirectDraw colour fill and copy slots decline
// every blit (the runtime then emulates it).
#include <cstring>

#include "ddint.h"

namespace {

constexpr ULONG kDdEscapeFirst = 0xEDD00001, kDdEscapeLast = 0xEDD00016;

}  // namespace

// The DirectDraw video escapes are not served yet: a clear refusal (0 with
// ERROR_NOT_SUPPORTED). Requests outside their range are no DirectDraw
// business (0).
ULONG DdEscape(PDEV*, PVOID pvRequest) {
  if (!pvRequest) return 0;
  ULONG type;
  std::memcpy(&type, static_cast<BYTE*>(pvRequest) + sizeof(ULONG), sizeof type);
  if (type >= kDdEscapeFirst && type <= kDdEscapeLast) EngSetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

// The DirectDraw colour fill and screen copy of the 500TX and MX: declined
// (0: not done).
ULONG ulDDColorFillDMA_TX(PDEV*, PVOID) { return 0; }
ULONG ulDDSSCopy_TXMX(PDEV*, PVOID) { return 0; }

DWORD DdBlt_GLTX(DD_BLTDATA*) { return DDHAL_DRIVER_NOTHANDLED; }
DWORD DdBlt_GLP(DD_BLTDATA*) { return DDHAL_DRIVER_NOTHANDLED; }
