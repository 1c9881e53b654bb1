// The processor as the drivers see it: the instructions a driver would
// execute to learn the processor (the EFLAGS ID-bit toggle and CPUID),
// answered from the simulated machine's processor, never from the host.
#pragma once
#include "ntbase.h"

// What a faulting instruction raises; a driver catches it where it runs
// such an instruction under exception handling.
struct X86Exception {
  ULONG ulCode;
};
#define X86_EXCEPTION_INVALID_OPCODE 0xC000001Du

// Whether bit 21 (ID) of EFLAGS can be toggled, the test that CPUID exists.
PLAT_API BOOLEAN X86ToggleEflagsId(void);
// CPUID: eax of the given function (function 1: stepping bits 0-3, model
// 4-7, family 8-11). Throws X86Exception when the processor faults.
PLAT_API ULONG X86CpuidEax(ULONG ulFunction);
