// The processor as the drivers see it: the instructions a driver would
// execute to learn the processor (the EFLAGS ID-bit toggle and CPUID) and
// to set up its performance counters (CR4 and the event-select MSRs),
// answered from the simulated machine's processor, never from the host.
#pragma once
#include "ntbase.h"

// What a faulting instruction raises; a driver catches it where it runs
// such an instruction under exception handling.
struct X86Exception {
  ULONG ulCode;
};
#define X86_EXCEPTION_INVALID_OPCODE 0xC000001Du
#define X86_EXCEPTION_PRIVILEGED_INSTRUCTION 0xC0000096u  // general protection

// Whether bit 21 (ID) of EFLAGS can be toggled, the test that CPUID exists.
PLAT_API BOOLEAN X86ToggleEflagsId(void);
// CPUID: eax of the given function (function 1: stepping bits 0-3, model
// 4-7, family 8-11). Throws X86Exception when the processor faults.
PLAT_API ULONG X86CpuidEax(ULONG ulFunction);

// Control register 4 of the processor the caller runs on.
#define X86_CR4_PCE 0x00000100u  // RDPMC allowed outside ring 0
// MOV from and to CR4. Throws X86Exception: invalid opcode on a processor
// without CR4, general protection for a reserved bit.
PLAT_API ULONG X86ReadCr4(void);
PLAT_API VOID X86WriteCr4(ULONG ulValue);

// The performance event selects and their fields.
#define X86_MSR_PERFEVTSEL0 0x186u
#define X86_MSR_PERFEVTSEL1 0x187u
#define X86_EVTSEL_EVENT 0x000000FFu
#define X86_EVTSEL_UNIT_MASK 0x0000FF00u
#define X86_EVTSEL_USR 0x00010000u
#define X86_EVTSEL_OS 0x00020000u
#define X86_EVTSEL_EDGE 0x00040000u
#define X86_EVTSEL_PIN_CONTROL 0x00080000u
#define X86_EVTSEL_APIC_INT 0x00100000u
#define X86_EVTSEL_RESERVED21 0x00200000u
#define X86_EVTSEL_ENABLE 0x00400000u
#define X86_EVTSEL_INVERT 0x00800000u
#define X86_EVTSEL_CMASK 0xFF000000u
// RDMSR and WRMSR on the processor the caller runs on. Throws X86Exception
// (general protection) for a register the processor does not have.
PLAT_API ULONGLONG X86Rdmsr(ULONG ulMsr);
PLAT_API VOID X86Wrmsr(ULONG ulMsr, ULONGLONG ullValue);
