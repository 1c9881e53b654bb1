// What the fuzz targets share: a reader of the input bytes, the abort that
// names the target and the fault, the check of the faults the video port
// caught, the default machine as a description, and the boot of the linked
// miniport with the per-load state of its globals reset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "ntsim.h"

namespace fuzz {

// Little-endian values and byte runs off the front of the input; zero once
// it is used up.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t Take(unsigned bytes);
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return Take(4); }
  std::vector<uint8_t> Bytes(size_t count);
  bool Empty() const { return n == 0; }
};

// Prints "<target>: what" and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Die(const std::string& what);

// Dies when the video port caught a fault of the driver.
void CheckDriverFaults();

// machines/<file> as a description (dies when it does not parse), and
// machines/default.json.
hw::MachineDesc MachineFile(const std::string& file);
hw::MachineDesc DefaultMachine();

// Replaces the machine (dies when the description does not build).
void BuildOrDie(const hw::MachineDesc& desc);

// The driver's entry as the miniport objects linked into a target export it.
using DriverEntryFn = ULONG (*)(PVOID driver_object, PVOID registry_path);

// Creates the driver object of "trovam" and calls the entry; its status.
NTSTATUS RunDriverEntry(DriverEntryFn entry);

// Opens device 0 when there is one, walks the mode list (count, list, the
// size refusal), sets the first mode and one picked by `pick`, reads the
// current mode back and closes the device. Dies on a reply that breaks the
// request contract (information beyond the output, a list that does not fit
// its count).
void WalkModes(uint32_t pick);

}  // namespace fuzz
