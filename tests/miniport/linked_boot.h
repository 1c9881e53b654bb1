// Fixture of the request, mode and access-range tests: boots a machine
// through the video-port stand-in with the miniport objects linked into the
// test (so its records can be looked at directly), opens device 0 and sends
// requests through the graphics engine's sender.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "requests.h"
#include "trovam.h"

namespace mpb {

// Machine files and registry seeds come from the test-support library.
using support::Binary;
using support::DeviceKey;
using support::Dword;
using support::MachineDesc;
using support::MachinePath;
using support::ServiceKey;
using support::Text;

class LinkedBoot : public ::testing::Test {
 protected:
  void TearDown() override {
    if (device_) nt::CloseVideoDevice(device_);
    device_ = nullptr;
    hw::ResetMachine();
  }

  // Builds the machine, runs the linked driver entry and opens device 0.
  void Boot(const hw::MachineDesc& d, bool open = true) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(d, &error)) << error;
    // The library's empty-slot table and the default clocks belong to one
    // load of the driver; every boot is a new load.
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    vModesForgetDefaultMCLK();
    if (before_entry_) before_entry_();
    driver_ = nt::CreateDriverObject("trovam");
    entry_status_ = DriverEntry(driver_, nt::DriverRegistryPath(driver_));
    if (!open) return;
    ASSERT_EQ(entry_status_, STATUS_SUCCESS);
    ASSERT_FALSE(nt::VideoDevices().empty());
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &device_), STATUS_SUCCESS);
  }
  void Boot(const std::string& file = "default.json") { Boot(MachineDesc(file)); }

  static PHW_DEVICE_EXTENSION Ext(unsigned n = 0) {
    auto v = nt::VideoDevices();
    return n < v.size() ? static_cast<PHW_DEVICE_EXTENSION>(v[n].extension) : nullptr;
  }
  static PHW_CONTEXT Ctx() { return Ext() ? Ext()->pContext : nullptr; }
  static HDL* Handle(unsigned n = 0) { return Ext(n) ? Ext(n)->pHandle : nullptr; }
  static hw::GlintBoardModel* Model(unsigned n = 0) { return hw::GlintModel(hw::M().Glint(n)); }

  // One request; returns the status, the information field in *info.
  ULONG Io(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info = nullptr) {
    return support::Io(device_, code, in, in_len, out, out_len, info);
  }
  // One request straight through the start-I/O routine, over one buffer as
  // the video port builds it; returns status and information.
  std::pair<ULONG, ULONG> Packet(ULONG code, std::vector<u8>& buffer, ULONG in_len, ULONG out_len) {
    STATUS_BLOCK sb{};
    sb.Information = 0xDEADBEEF;
    VIDEO_REQUEST_PACKET rp{code, &sb, buffer.empty() ? nullptr : buffer.data(), in_len,
                            buffer.empty() ? nullptr : buffer.data(), out_len};
    S3StartIO(Ext(), &rp);
    return {static_cast<ULONG>(sb.Status), sb.Information};
  }

  std::vector<VIDEO_MODE_INFORMATION> Modes() { return support::Modes(device_); }
  static const VIDEO_MODE_INFORMATION* Find(const std::vector<VIDEO_MODE_INFORMATION>& modes, ULONG w, ULONG h,
                                            ULONG bpp, ULONG hz) {
    return support::FindMode(modes, w, h, bpp, hz);
  }
  ULONG SetMode(const VIDEO_MODE_INFORMATION& m) { return support::SetMode(device_, m); }

  // Runs after the machine is built, before the driver entry (claims of
  // other drivers, for example).
  std::function<void()> before_entry_;
  PDRIVER_OBJECT driver_ = nullptr;
  ULONG entry_status_ = 0;
  HANDLE device_ = nullptr;
};

}  // namespace mpb
