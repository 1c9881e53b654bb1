// Fixture of the S3 family's library tests: builds a simulated machine from
// a machine file (edited or not), creates a library context and opens its
// boards in detection order.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_family.h"
#include "gfxlib.h"
#include "hw/machine.h"
#include "hw/s3board.h"
#include "hw/s3ramdac.h"
#include "hw/vga.h"
#include "libos.h"
#include "machines.h"
#include "s_s3.h"

namespace s3test {

class S3Test : public fake::LibTest {
 public:
  void TearDown() override {
    CloseAll();
    LibTest::TearDown();
    hw::ResetMachine();
    libos::Reset();
  }

  static hw::MachineDesc Desc(const std::string& file) { return support::MachineDesc(file); }
  // The n-th S3 device of a description.
  static hw::DeviceDesc& S3Dev(hw::MachineDesc& d, unsigned n = 0) {
    for (auto& dev : d.devices)
      if (dev.kind == hw::BoardKind::kS3 && n-- == 0) return dev;
    ADD_FAILURE() << "no such S3 device";
    return d.devices.front();
  }
  static void SetWord(hw::DeviceDesc& d, unsigned i, u16 v) { d.SetEeprom(i, v); }

 protected:
  void Build(const hw::MachineDesc& d) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(d, &error)) << error;
    libos::Reset();
    Create();
  }
  void Load(const std::string& file) { Build(Desc(file)); }

  // Opens boards 0..n in order; the status of board n.
  GFX_ERR Open(u16 n = 0) {
    GFX_ERR st = GFX_OK;
    for (u16 b = (u16)handles_.size(); b <= n; b++) {
      HDL* h = nullptr;
      st = GfxHandleAllocate(&h);
      if (st == GFX_OK) st = GfxHandleInit(b, &h);
      handles_.push_back(st == GFX_OK ? h : nullptr);
    }
    return st;
  }
  HDL* H(u16 n = 0) const { return n < handles_.size() ? handles_[n] : nullptr; }
  hdw_record* R(u16 n = 0) const { return H(n) ? H(n)->rec[0] : nullptr; }
  void CloseAll() {
    for (HDL* h : handles_)
      if (h) GfxHandleDestroy(h);
    handles_.clear();
  }

  // The simulated S3 board n (machine order) and its parts.
  static hw::Board* Board(unsigned n = 0) { return hw::M().FindBoard(hw::BoardKind::kS3, n); }
  static hw::VgaCore* Core(unsigned n = 0) { return hw::VgaModel(Board(n)); }
  static hw::S3Chip* Chip(unsigned n = 0) { return hw::S3ChipModel(Board(n)); }

  std::vector<HDL*> handles_;
};

}  // namespace s3test
