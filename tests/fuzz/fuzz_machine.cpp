// Fuzz target of machine descriptions: every input is a description (JSON
// text) that goes through the loader, with BIOS files resolved below the
// folder of the machine files; a description that builds is then scanned
// as the firmware and the drivers would scan it: every configuration dword
// of every function, each BAR sized, and a read of every decoded BAR. A
// description may be refused with a message; it must not crash, hang or
// exhaust memory.
#include <cstdint>
#include <string>

#include "fuzz_harness.h"
#include "hal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hw::MachineDesc desc;
  std::string error;
  if (!hw::ParseMachineJson(text, &desc, &error, std::string(TROVA_SOURCE_DIR) + "/machines")) return 0;
  if (!hw::BuildMachine(desc, &error)) {
    if (error.empty()) fuzz::Die("a refused description without a message");
    return 0;
  }
  for (hw::PciFunction* f : hw::M().pci.Functions()) {
    const ULONG bus = f->bus, slot = PCI_SLOT(f->device, f->function);
    for (ULONG off = 0; off < 256; off += 4) {
      ULONG v = 0;
      HalGetBusDataByOffset(PCIConfiguration, bus, slot, &v, off, 4);
    }
    for (ULONG bar = 0; bar < 6; ++bar) {
      const ULONG off = 0x10 + 4 * bar;
      ULONG saved = 0, ones = 0xFFFFFFFF, sized = 0;
      HalGetBusDataByOffset(PCIConfiguration, bus, slot, &saved, off, 4);
      HalSetBusDataByOffset(PCIConfiguration, bus, slot, &ones, off, 4);
      HalGetBusDataByOffset(PCIConfiguration, bus, slot, &sized, off, 4);
      HalSetBusDataByOffset(PCIConfiguration, bus, slot, &saved, off, 4);
      if (saved & 1)
        hw::PortRead(saved & 0xFFFC, 4);
      else if (saved & ~0xFu)
        hw::PhysRead(saved & ~0xFu, 4);
    }
  }
  hw::ResetMachine();
  return 0;
}
