// Helpers shared by the kernel and video-port stand-in tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/machine.h"
#include "ntsim.h"

// A NUL-terminated wide string for the calls that take one.
class W {
 public:
  W(const std::string& s) {  // NOLINT: implicit on purpose
    for (unsigned char c : s) buf_.push_back(c);
    buf_.push_back(0);
  }
  PWSTR p() { return buf_.data(); }
  operator PWSTR() { return buf_.data(); }  // NOLINT
  UNICODE_STRING us() {
    UNICODE_STRING u;
    u.Buffer = buf_.data();
    u.Length = static_cast<USHORT>((buf_.size() - 1) * 2);
    u.MaximumLength = static_cast<USHORT>(buf_.size() * 2);
    return u;
  }

 private:
  std::vector<WCHAR> buf_;
};

inline std::string Narrow(const WCHAR* s, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}
inline std::string Narrow(const UNICODE_STRING& u) { return Narrow(u.Buffer, u.Length / 2); }

// A PCI function with memory BARs {index, size, value}.
inline hw::DeviceDesc& AddPciDevice(hw::MachineDesc& m, uint8_t bus, uint8_t dev, uint16_t vendor, uint16_t id,
                                    std::vector<std::tuple<uint8_t, uint32_t, uint32_t>> bars = {},
                                    uint8_t irq = 0) {
  hw::DeviceDesc& d = m.AddDevice(hw::BoardKind::kGeneric, "dev" + std::to_string(bus) + "." + std::to_string(dev),
                                  bus, dev);
  hw::FunctionDesc& f = d.AddFunction(0, vendor, id, 0x038000);
  f.command = 0x0002;
  f.interrupt_line = irq;
  for (auto [i, size, value] : bars) f.AddBar(i, size, value, "control");
  return d;
}

// Every test starts from a fresh, empty machine and stand-in state.
class NtTest : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
  void Build(const hw::MachineDesc& m) {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(m, &err)) << err;
  }
};
