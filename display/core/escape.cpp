// DrvEscape and DrvDrawEscape: the support queries and the dispatch of
// every escape, the tools escape, the punt-flags escape and processor
// control; the client graphics library's loader (clientlib.cpp) and direct
// register access (directaccess.cpp) serve their codes. Every escape
// checks its input and output lengths before it reads or writes.
#include <cstring>

#include "trovad.h"
#include "escape.h"
#include "strutil.h"
#include "hal.h"
#include "x86cpu.h"

namespace {


// The escape codes and their records are the contract with user mode
// (trovadif.h).
const char kOpenGLKey[] = "\\REGISTRY\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\OpenGLDrivers\\";
const char kOpenGLDriver[] = OGL_CLIENT_DRIVER_NAME;



LONG lEscapeTools(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || cjIn < TOOLS_MIN_IN) return static_cast<LONG>(ulEscapeRefuse());
  const ULONG selector = ulEscapeWord(pvIn, TOOLS_SELECTOR_OFFSET);
  if (selector == TOOLS_VERSION) {
    if (!pvOut || cjOut < sizeof(TT_VERSION_INFO) ||
        !bIoctlQueryTT_VERSION_INFO(ppdev->pbs->hDriver[ppdev->ulBoard], pvOut))
      return static_cast<LONG>(ulEscapeRefuse());
    return 1;
  }
  if (selector == TOOLS_OPENGL) {
    if (!pvOut || cjOut < TOOLS_OPENGL_BYTES) return static_cast<LONG>(ulEscapeRefuse());
    auto* out = static_cast<uint8_t*>(pvOut);
    std::memset(out, 0, TOOLS_OPENGL_BYTES);
    const ULONG size = TOOLS_OPENGL_BYTES;
    std::memcpy(out, &size, 4);
    // 95 characters with the terminator: inside the 260 bytes before the DLL name.
    static_assert(TOOLS_OPENGL_KEY_OFFSET + sizeof kOpenGLKey - 1 + sizeof kOpenGLDriver <= TOOLS_OPENGL_DLL_OFFSET);
    szStrCat(szStrCpy(reinterpret_cast<char*>(out + TOOLS_OPENGL_KEY_OFFSET), kOpenGLKey), kOpenGLDriver);
    ULONG use = 0;
    if (!T_RegGetValueULong(ppdev, "ICDInterface.UseTAVOOGL", &use, 0, TAVO_KEY_SERVICE)) use = 0;
    const char* dll = use ? "TAVOOGL" : "TROVIC";
    szStrCpy(reinterpret_cast<char*>(out + TOOLS_OPENGL_DLL_OFFSET), dll);
    return 1;
  }
  return 0;
}

// The two unannounced escapes, once for every board of the desktop,
// stopping at the first failure. The processor-control request is
// {event select 0, event select 1, CR4 OR bits, CR4 AND mask}; the
// punt-flags request is exactly {guard, new flPunt}.
constexpr ULONG kCpuControlMinIn = 16;

BOOL ulEscapeService(PDEV* ppdev, ULONG iEsc, ULONG cjIn, PVOID pvIn) {
  BOARDSET* pbs = ppdev->pbs;
  if (iEsc == ESC_CPU_CONTROL) {
    if (!pvIn || cjIn < kCpuControlMinIn) return FALSE;
    for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
      if (!EscapeFunction_SetPMR_at_Priv0_Quorbel(ulEscapeWord(pvIn, 0), ulEscapeWord(pvIn, 4), ulEscapeWord(pvIn, 8), ulEscapeWord(pvIn, 12)))
        return FALSE;
    return TRUE;
  }
  if (iEsc != ESC_PUNT_FLAGS || !pvIn || cjIn != PUNT_REQUEST_BYTES) return FALSE;
  ULONG guard = PUNT_GUARD_DEFAULT;
  if (!T_RegGetValueULong(ppdev, "PuntFlagsGuard", &guard, PUNT_GUARD_DEFAULT, TAVO_KEY_SERVICE))
    guard = PUNT_GUARD_DEFAULT;
  if (ulEscapeWord(pvIn, 0) != guard) return FALSE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i)
    if (pbs->ppdev[i]) pbs->ppdev[i]->flPunt = ulEscapeWord(pvIn, 4);
  return TRUE;
}

}  // namespace

// Processor control for performance measurement, on the calling
// processor. Any process may send it, so it changes only what a counter
// tool needs: the CR4 bit that lets user mode read the counters, and the
// event fields of the two event selects (event, unit mask, user-mode
// counting, edge, enable, invert, count mask). Every other bit the request
// names is ignored: the other CR4 bits, pin control, the overflow
// interrupt, reserved bit 21 and the high dword keep what they hold, and
// kernel-mode counting is always switched off, so a caller never counts
// (and so never learns about) what the kernel does. FALSE when the
// processor has no CR4 or no such event selects.
BOOL EscapeFunction_SetPMR_at_Priv0_Quorbel(ULONG ulEventSelect0, ULONG ulEventSelect1, ULONG ulCr4Bits,
                                            ULONG ulCr4Mask) {
  constexpr ULONG kEventFields = X86_EVTSEL_EVENT | X86_EVTSEL_UNIT_MASK | X86_EVTSEL_USR | X86_EVTSEL_EDGE |
                                 X86_EVTSEL_ENABLE | X86_EVTSEL_INVERT | X86_EVTSEL_CMASK;
  // What the request selects within them; the kernel-mode bit is cleared
  // with the fields it replaces and never set.
  constexpr ULONGLONG kReplaced = kEventFields | X86_EVTSEL_OS;
  const ULONG ulCr4Keep = ulCr4Mask | ~X86_CR4_PCE, ulCr4Set = ulCr4Bits & X86_CR4_PCE;
  ulEventSelect0 &= kEventFields;
  ulEventSelect1 &= kEventFields;
  try {
    const ULONG cr4 = X86ReadCr4();
    const ULONGLONG sel0 = X86Rdmsr(X86_MSR_PERFEVTSEL0), sel1 = X86Rdmsr(X86_MSR_PERFEVTSEL1);
    X86WriteCr4((cr4 & ulCr4Keep) | ulCr4Set);
    X86Wrmsr(X86_MSR_PERFEVTSEL1, (sel1 & ~kReplaced) | ulEventSelect1);
    X86Wrmsr(X86_MSR_PERFEVTSEL0, (sel0 & ~kReplaced) | ulEventSelect0);
  } catch (const X86Exception&) {
    return FALSE;
  }
  return TRUE;
}
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || !ppdev->pbs) return ulEscapeRefuse();
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (!pvIn || cjIn < 4) return ulEscapeRefuse();
      const ULONG asked = ulEscapeWord(pvIn, 0);
      switch (asked) {
        case QUERYESCSUPPORT:
        case ESC_TOOLS:
        case ESC_CPU_CONTROL:
        case ESC_PUNT_FLAGS:
          return 1;
        case OPENGL_CMD:
        case OPENGL_GETINFO: {
          // Announced while the OpenGL side serves it: a board with 3-D
          // capability, the handler there and not switched off.
          ULONG disabled = 0;
          if (!T_RegGetValueULong(ppdev, "ICDInterface.Disable", &disabled, 0, TAVO_KEY_SERVICE)) disabled = 0;
          if (!(ppdev->ul3DCaps & CAPS3D_PRESENT)) disabled = 1;
          return !disabled && ppdev->fn.pfnOpenGLEscape ? 1 : 0;
        }
        case ESC_VXRLIB_CALL:
          return bClientLibraryLoaded(ppdev) ? 1 : 0;
        default:
          return 0;
      }
    }
    case OPENGL_CMD:
    case OPENGL_GETINFO:
      return ppdev->fn.pfnOpenGLEscape ? ppdev->fn.pfnOpenGLEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut) : 0;
    case ESC_TOOLS:
      return static_cast<ULONG>(lEscapeTools(ppdev, cjIn, pvIn, cjOut, pvOut));
    case ESC_DIRECT_ACCESS:
      // Served here too: the request travels in the input, so the value a
      // read returns comes back only through this path's output buffer.
      return ulDirectAccess(ppdev, cjIn, pvIn, cjOut, pvOut);
    case ESC_VXRLIB_CALL:
      return ulClientLibraryEscapeCall(pso, ppdev, cjIn, pvIn);
    case ESC_CPU_CONTROL:
    case ESC_PUNT_FLAGS:
      return ulEscapeService(ppdev, iEsc, cjIn, pvIn);
    default:
      return 0;
  }
}

ULONG DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || !ppdev->pbs) return ulEscapeRefuse();
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (!pvIn || cjIn < 4) return ulEscapeRefuse();
      const ULONG asked = ulEscapeWord(pvIn, 0);
      if (asked == ESC_VXRLIB_CALL) return bClientLibraryLoaded(ppdev) ? 1 : 0;
      if (asked >= ESC_VXRLIB_LOAD && asked <= ESC_VXRLIB_RELEASE) return 1;
      // The direct-access escape is not announced on either path: a tool
      // that knows it sends it (and learns the board's options through it).
      return 0;
    }
    case ESC_DRAW_RESERVED:
      return 0;
    case ESC_DIRECT_ACCESS:
      return ulDirectAccess(ppdev, cjIn, pvIn, 0, nullptr);
    case ESC_VXRLIB_LOAD:
      return ulClientLibraryLoad(pso, ppdev, false, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_QUERY:
      return VXRLIB_INTERFACE_VERSION;
    case ESC_VXRLIB_UNLOAD:
      return ulClientLibraryUnload(ppdev, false);
    case ESC_VXRLIB_CALL:
      return ulClientLibraryCall(pso, ppdev, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_SETUP:
      return ulClientLibraryLoad(pso, ppdev, true, pco, prcl, cjIn, pvIn);
    case ESC_VXRLIB_RELEASE:
      return ulClientLibraryUnload(ppdev, true);
    default:
      return ESC_FAILED;
  }
}
