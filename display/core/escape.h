// The escapes' modules (escape.cpp: the dispatch, the tools, punt-flags
// and processor escapes; clientlib.cpp: the client graphics library's
// loader; directaccess.cpp: direct register access) and what they share:
// reading a word of a checked buffer and the refusal.
#pragma once
#include <cstring>

#include "trovad.h"

// The answer of a refused escape.
constexpr ULONG ESC_FAILED = static_cast<ULONG>(-1);

// The word at the byte offset of a buffer the caller has checked the
// length of.
inline ULONG ulEscapeWord(const VOID* pv, ULONG ulOffset) {
  ULONG v;
  std::memcpy(&v, static_cast<const uint8_t*>(pv) + ulOffset, 4);
  return v;
}

// Refuses a malformed request: the invalid-parameter error and ESC_FAILED.
inline ULONG ulEscapeRefuse() {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return ESC_FAILED;
}

// ---- The client graphics library (clientlib.cpp) ----
// The draw escapes of the library (load, unload, call, set-up and its
// release) and the call through DrvEscape; whether the library is loaded
// on the PDEV's board set.
ULONG ulClientLibraryLoad(SURFOBJ* pso, PDEV* ppdev, bool bSetup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
ULONG ulClientLibraryUnload(PDEV* ppdev, bool bSetup);
ULONG ulClientLibraryCall(SURFOBJ* pso, PDEV* ppdev, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
ULONG ulClientLibraryEscapeCall(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn);
BOOL bClientLibraryLoaded(PDEV* ppdev);

// ---- Direct register access (directaccess.cpp) ----
// The direct-access escape: the request copied out of the input, checked
// and served; a read's value goes back through the output when there is
// one (cjOut bytes at pvOut).
ULONG ulDirectAccess(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
