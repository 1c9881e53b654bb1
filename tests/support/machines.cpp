#include "machines.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace support {

std::string MachinePath(const std::string& file) { return std::string(TROVA_SOURCE_DIR) + "/machines/" + file; }

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "trova_" + std::to_string(getpid()) + "_" + name;
}

hw::MachineDesc MachineDesc(const std::string& file) {
  hw::MachineDesc d;
  std::string error;
  EXPECT_TRUE(hw::ParseMachineFile(MachinePath(file), &d, &error)) << error;
  return d;
}

bool Build(const hw::MachineDesc& desc) {
  std::string error;
  const bool ok = hw::BuildMachine(desc, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

hw::DeviceDesc& GlintBoard(hw::MachineDesc& desc) {
  for (hw::DeviceDesc& d : desc.devices)
    if (d.kind == hw::BoardKind::kGlint) return d;
  ADD_FAILURE() << "no GLINT board in the description";
  if (desc.devices.empty()) desc.devices.emplace_back();
  return desc.devices.back();
}

void AddGlintKnobs(hw::MachineDesc& desc, const std::vector<std::string>& knobs) {
  for (hw::DeviceDesc& d : desc.devices)
    if (d.kind == hw::BoardKind::kGlint) d.chips.insert(d.chips.end(), knobs.begin(), knobs.end());
}

std::string ServiceKey() { return "System\\CurrentControlSet\\Services\\trovam"; }
std::string DeviceKey(unsigned n) { return ServiceKey() + "\\Device" + std::to_string(n); }

hw::RegistrySeed Dword(const std::string& key, const std::string& name, hw::u32 value) {
  hw::RegistrySeed s;
  s.key = key;
  s.name = name;
  s.type = hw::RegistrySeed::kDword;
  s.dword = value;
  return s;
}

hw::RegistrySeed Text(const std::string& key, const std::string& name, const std::string& value) {
  hw::RegistrySeed s;
  s.key = key;
  s.name = name;
  s.type = hw::RegistrySeed::kString;
  s.string = value;
  return s;
}

hw::RegistrySeed Binary(const std::string& key, const std::string& name, std::vector<hw::u8> value) {
  hw::RegistrySeed s;
  s.key = key;
  s.name = name;
  s.type = hw::RegistrySeed::kBinary;
  s.binary = std::move(value);
  return s;
}

hw::RegistrySeed InterruptsOn() { return Dword(ServiceKey(), "GLintIRQ.Enable", 1); }

}  // namespace support
