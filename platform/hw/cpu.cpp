/*
 * Answers the drivers' CPUID, CR4 and MSR calls from one simulated CpuModel, throwing X86Exception
 * where the model refuses the access. CR4 and the event selects belong to the current processor;
 * the CPUID answers and call count belong to the model as a whole.
 */
#include "hw/cpu.h"

#include "hw/machine.h"
#include "x86cpu.h"

namespace hw {

namespace {

struct CpuState : StandInState {
  CpuModel cpu;
  void Reset() override { cpu = CpuModel{}; }
};

}  // namespace

StandInState* MakeCpuState() { return new CpuState; }

CpuModel& Cpu() {
  // Reset assigns a new model into the same object, so the pointer kept here can outlast a reset.
  static CpuModel* cpu = &StandIns().Get<CpuState>(StandIn::kCpu).cpu;
  return *cpu;
}

}  // namespace hw

namespace {

[[noreturn]] void Fault(ULONG code) { throw X86Exception{code}; }

// The event select of an MSR number, or a general-protection fault.
hw::u64& EventSelect(ULONG msr) {
  hw::CpuModel& c = hw::Cpu();
  if (c.family != 6 || !c.id_toggles || (msr != X86_MSR_PERFEVTSEL0 && msr != X86_MSR_PERFEVTSEL1))
    Fault(X86_EXCEPTION_PRIVILEGED_INSTRUCTION);
  return c.Current().evtsel[msr - X86_MSR_PERFEVTSEL0];
}

}  // namespace

PLAT_API BOOLEAN X86ToggleEflagsId(void) { return hw::Cpu().id_toggles ? TRUE : FALSE; }

PLAT_API ULONG X86CpuidEax(ULONG ulFunction) {
  hw::CpuModel& c = hw::Cpu();
  // Counted before the checks, so faulting calls count too.
  ++c.cpuid_calls;
  if (c.cpuid_faults || !c.id_toggles) throw X86Exception{X86_EXCEPTION_INVALID_OPCODE};
  if (ulFunction != 1) return 0;
  // Family goes to bits 8-11 and model to bits 4-7: family 6, model 1 gives 0x610.
  return (c.family & 0xF) << 8 | (c.model & 0xF) << 4;
}

PLAT_API ULONG X86ReadCr4(void) {
  hw::CpuModel& c = hw::Cpu();
  if (!c.id_toggles) Fault(X86_EXCEPTION_INVALID_OPCODE);
  return c.Current().cr4;
}

PLAT_API VOID X86WriteCr4(ULONG ulValue) {
  hw::CpuModel& c = hw::Cpu();
  if (!c.id_toggles) Fault(X86_EXCEPTION_INVALID_OPCODE);
  // Checked before the store, so a refused value changes neither CR4 nor the write count.
  if (ulValue & ~hw::CpuModel::kCr4Defined) Fault(X86_EXCEPTION_PRIVILEGED_INSTRUCTION);
  hw::CpuModel::Processor& p = c.Current();
  p.cr4 = ulValue;
  ++p.cr4_writes;
}

PLAT_API ULONGLONG X86Rdmsr(ULONG ulMsr) { return EventSelect(ulMsr); }

PLAT_API VOID X86Wrmsr(ULONG ulMsr, ULONGLONG ullValue) {
  EventSelect(ulMsr) = ullValue;
  ++hw::Cpu().Current().msr_writes;
}
