// Fuzz target of what a board itself holds: every input picks a machine
// file with a GLINT board and changes that board's 64 EEPROM words (with
// the checksum made right or left as it comes) and its BIOS contents,
// then boots it with the miniport objects linked in: detection, handle
// open, the mode list and two mode sets. Whatever the board holds, the boot
// fails cleanly or the device works; a fault the video port catches aborts
// the run, as do the sanitizers.
#include <cstdint>
#include <string>
#include <vector>

#include "linked_miniport.h"

namespace {

// Machine files whose GLINT boards read their parameters from the board
// pins, a 93C46, a 24C02 or a flash BIOS.
const char* const kMachines[] = {"default.json",  "delta_500tx.json",    "dual_500tx.json", "permedia2.json",
                                 "permedia2v.json", "permedia_delta.json", "sx300.json",      "agp.json"};
constexpr size_t kMachineCount = sizeof kMachines / sizeof kMachines[0];

const std::vector<hw::MachineDesc>& Machines() {
  static const std::vector<hw::MachineDesc> all = [] {
    std::vector<hw::MachineDesc> v;
    for (const char* file : kMachines) {
      hw::MachineDesc d;
      std::string error;
      if (!hw::ParseMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/" + file, &d, &error)) fuzz::Die(error);
      v.push_back(d);
    }
    return v;
  }();
  return all;
}

hw::DeviceDesc* Glint(hw::MachineDesc& d) {
  for (hw::DeviceDesc& dev : d.devices)
    if (dev.kind == hw::BoardKind::kGlint) return &dev;
  return nullptr;
}

uint32_t RomSize(const hw::DeviceDesc& d) {
  for (const hw::FunctionDesc& f : d.functions)
    if (f.rom_size) return f.rom_size;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r{data, size};
  const uint32_t flags = r.Take(1);
  hw::MachineDesc desc = Machines()[flags % kMachineCount];
  hw::DeviceDesc* board = Glint(desc);
  if (!board) fuzz::Die("a machine without a GLINT board");
  // The input is what differs from the machine file's own contents, so
  // that an input of zeros is the board as described.
  board->has_eeprom = board->has_eeprom || (flags & 0x20);
  board->eeprom_auto_checksum = (flags & 0x80) == 0;
  for (unsigned i = 0; i < hw::kEepromWords; ++i) board->eeprom[i] ^= static_cast<uint16_t>(r.Take(2));
  const uint32_t mode_pick = r.Take(2);
  if (const uint32_t rom = RomSize(*board); rom && !r.Empty()) {
    std::vector<uint8_t> bios = board->bios;
    const std::vector<uint8_t> delta = r.Bytes(rom);
    if (bios.size() < delta.size()) bios.resize(delta.size(), (flags & 0x40) ? 0xFF : 0);
    for (size_t i = 0; i < delta.size(); ++i) bios[i] ^= delta[i];
    board->bios = bios;
  }
  fuzz::BuildOrDie(desc);
  if (fuzz::BootLinkedMiniport() == STATUS_SUCCESS && nt::VideoDevices().empty())
    fuzz::Die("the driver entry succeeded without a device");
  fuzz::CheckDriverFaults();
  fuzz::WalkModes(mode_pick);
  hw::ResetMachine();
  return 0;
}
