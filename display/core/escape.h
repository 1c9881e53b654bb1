// The escape dispatch (escape.cpp: the tools, punt-flags and processor
// escapes) and what the escape modules share (clientlib.cpp,
// directaccess.cpp): reading a word of a checked buffer and the refusal.
#pragma once
#include <cstring>

#include "pdev.h"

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

// ---- The entry points and the processor-counter escape ----
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
BOOL EscapeFunction_SetPMR_at_Priv0_Quorbel(ULONG ulEventSelect0, ULONG ulEventSelect1, ULONG ulCr4Bits,
                                            ULONG ulCr4Mask);
