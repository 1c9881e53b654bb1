// The simulated processors behind platform/include/x86cpu.h: CR4 and the
// performance event selects are per processor and fault as the real
// instructions do, so a driver sees the same exceptions.
#include <gtest/gtest.h>

#include "hw/cpu.h"
#include "hw/machine.h"
#include "x86cpu.h"

namespace {

ULONG FaultOf(void (*op)()) {
  try {
    op();
  } catch (const X86Exception& e) {
    return e.ulCode;
  }
  return 0;
}

TEST(SimulatedCpu, ControlRegisterAndEventSelectsPerProcessorWithTheirFaults) {
  hw::ResetMachine();
  hw::CpuModel& cpu = hw::Cpu();
  cpu.processors.resize(2);
  cpu.current = 1;
  X86WriteCr4(hw::CpuModel::kCr4Boot | X86_CR4_PCE);
  X86Wrmsr(X86_MSR_PERFEVTSEL1, 0x1234500C0ull);
  EXPECT_EQ(X86ReadCr4(), hw::CpuModel::kCr4Boot | X86_CR4_PCE);
  EXPECT_EQ(X86Rdmsr(X86_MSR_PERFEVTSEL1), 0x1234500C0ull);
  EXPECT_EQ(cpu.processors[0].cr4, hw::CpuModel::kCr4Boot);
  EXPECT_EQ(cpu.processors[0].evtsel[1], 0u);

  EXPECT_EQ(FaultOf([] { X86WriteCr4(0x800); }), X86_EXCEPTION_PRIVILEGED_INSTRUCTION);  // reserved bit
  EXPECT_EQ(FaultOf([] { X86Rdmsr(0x10); }), X86_EXCEPTION_PRIVILEGED_INSTRUCTION);      // no such MSR
  cpu.family = 5;
  EXPECT_EQ(FaultOf([] { X86Wrmsr(X86_MSR_PERFEVTSEL0, 0); }), X86_EXCEPTION_PRIVILEGED_INSTRUCTION);
  cpu.id_toggles = false;  // a processor older than CR4
  EXPECT_EQ(FaultOf([] { X86ReadCr4(); }), X86_EXCEPTION_INVALID_OPCODE);
  EXPECT_EQ(cpu.processors[1].cr4_writes, 1u);
  EXPECT_EQ(cpu.processors[1].msr_writes, 1u);

  hw::ResetMachine();
  EXPECT_EQ(hw::Cpu().processors.size(), 1u);
  EXPECT_EQ(X86ReadCr4(), hw::CpuModel::kCr4Boot);
}

}  // namespace
