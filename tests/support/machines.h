// Machine files and registry seeds for the tests: the files of machines/ as
// descriptions to edit before building, the GLINT board in one, and the
// registry seeds the miniport reads from its service key.
#pragma once
#include <string>
#include <vector>

#include "hw/machine.h"

namespace support {

// machines/<file> of the source tree.
std::string MachinePath(const std::string& file);

// A file of this test process in the temporary folder: tests run side by
// side, so every process gets names of its own.
std::string TempPath(const std::string& name);

// The lines of an access log (hw::trace) without its comments, each
// without its time stamp: two runs that start at different times compare.
std::vector<std::string> AccessLogLines(const std::string& path);

// machines/<file> as a description (a parse failure fails the test).
hw::MachineDesc MachineDesc(const std::string& file);

// Builds a description (a failure fails the test); returns whether it built.
bool Build(const hw::MachineDesc& desc);

// The first GLINT board of a description (a failure when there is none).
hw::DeviceDesc& GlintBoard(hw::MachineDesc& desc);

// Sets chip-model knobs on every GLINT board: "no_irq" (a switch, on) or
// "dma_polls=3" (a value), checked as a machine file's knobs are.
void AddGlintKnobs(hw::MachineDesc& desc, const std::vector<std::string>& knobs);

// The miniport's service key below the machine's registry root, and the
// key of its device n.
std::string ServiceKey();
std::string DeviceKey(unsigned n = 0);

hw::RegistrySeed Dword(const std::string& key, const std::string& name, hw::u32 value);
hw::RegistrySeed Text(const std::string& key, const std::string& name, const std::string& value);
hw::RegistrySeed Binary(const std::string& key, const std::string& name, std::vector<hw::u8> value);

// A service-key seed that switches the interrupt on.
hw::RegistrySeed InterruptsOn();

}  // namespace support
