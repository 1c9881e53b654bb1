/*
 * Prepares machine descriptions and registry seeds for tests, reporting trouble as gtest failures
 * instead of ending the process. A test reads a description, edits its boards, knobs and registry
 * list, and only then builds it, since the helpers here change just the description. After a
 * failure the helpers still return something usable, so the caller runs on with the test already
 * marked as failed.
 */
#include "machines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace support {

std::string MachinePath(const std::string& file) { return std::string(TROVA_SOURCE_DIR) + "/machines/" + file; }

std::string TempPath(const std::string& name) {
  // The process id keeps apart the files of test processes running at once; the same name within
  // one process gives the same path.
  return ::testing::TempDir() + "trova_" + std::to_string(getpid()) + "_" + name;
}

std::vector<std::string> AccessLogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // The text is kept from the first space on, that space included: "120 W 4" becomes " W 4".
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') lines.push_back(l.substr(l.find(' ')));
  return lines;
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
  // The result is a reference, so an empty list gets a default device for it to refer to.
  if (desc.devices.empty()) desc.devices.emplace_back();
  return desc.devices.back();
}

void AddGlintKnobs(hw::MachineDesc& desc, const std::vector<std::string>& knobs) {
  // Each "name" or "name=value" as the machine file gives it, through the
  // machine reader's own knob validation.
  nlohmann::json j = nlohmann::json::object();
  // "dma_polls=3" splits at index 9 into the key dma_polls and the string "3", not a number;
  // "no_irq" has no equals sign and becomes true.
  for (const std::string& k : knobs) {
    const size_t eq = k.find('=');
    if (eq == std::string::npos)
      j[k] = true;
    else
      j[k.substr(0, eq)] = k.substr(eq + 1);
  }
  for (hw::DeviceDesc& d : desc.devices) {
    std::string error;
    if (d.kind == hw::BoardKind::kGlint && !hw::ParseKnobsJson(j.dump(), &d.knobs, &error)) ADD_FAILURE() << error;
  }
}

std::string ServiceKey() { return "System\\CurrentControlSet\\Services\\trovam"; }
std::string DeviceKey(unsigned n) { return ServiceKey() + "\\Device" + std::to_string(n); }

// Sets only the value field that belongs to the type; Text and Binary do the same with theirs.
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
