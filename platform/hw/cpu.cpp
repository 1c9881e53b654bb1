#include "hw/cpu.h"

#include "hw/machine.h"
#include "x86cpu.h"

namespace hw {

CpuModel& Cpu() {
  static CpuModel* cpu = [] {
    auto* c = new CpuModel;
    AddResetHook([c] { *c = CpuModel{}; });
    return c;
  }();
  return *cpu;
}

}  // namespace hw

PLAT_API BOOLEAN X86ToggleEflagsId(void) { return hw::Cpu().id_toggles ? TRUE : FALSE; }

PLAT_API ULONG X86CpuidEax(ULONG ulFunction) {
  hw::CpuModel& c = hw::Cpu();
  ++c.cpuid_calls;
  if (c.cpuid_faults || !c.id_toggles) throw X86Exception{X86_EXCEPTION_INVALID_OPCODE};
  if (ulFunction != 1) return 0;
  return (c.family & 0xF) << 8 | (c.model & 0xF) << 4;
}
