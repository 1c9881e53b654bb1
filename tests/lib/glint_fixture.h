// Fixture of the GLINT family's library tests: loads or builds a simulated
// machine, creates a library context over the counting allocator and opens
// board 0.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_family.h"
#include "g_glint.h"
#include "gfxfamily.h"
#include "gfxlib.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "machines.h"
#include "libos.h"

namespace glinttest {

class GlintTest : public fake::LibTest {
 public:
  void TearDown() override {
    if (h_) GfxHandleDestroy(h_);
    h_ = nullptr;
    LibTest::TearDown();
    hw::ResetMachine();
    libos::Reset();
  }

  static std::string Path(const std::string& file) { return support::MachinePath(file); }
  // A machine file as a description, to edit before building.
  static hw::MachineDesc Desc(const std::string& file) { return support::MachineDesc(file); }
  // The GLINT board of a description.
  static hw::DeviceDesc& Board(hw::MachineDesc& d) { return support::GlintBoard(d); }

 protected:
  void Build(const hw::MachineDesc& d) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(d, &error)) << error;
    Started();
  }
  void Load(const std::string& file) {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(Path(file), &error)) << error;
    Started();
  }
  void Started() {
    libos::Reset();
    // The empty-slot table belongs to the loaded driver; a new machine is a
    // new load.
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    Create();
  }

  GFX_ERR Open() {
    GFX_ERR st = GfxHandleAllocate(&h_);
    return st ? st : GfxHandleInit(0, &h_);
  }
  // A new load of the library on the same machine: closes the handle,
  // destroys the context and creates a new one.
  void Reload() {
    Close();
    if (master_handle) GfxContextDestroy(master_handle);
    master_handle = nullptr;
    master_cbft = nullptr;
    Started();
  }
  GFX_ERR Close() {
    GFX_ERR st = h_ ? GfxHandleDestroy(h_) : GFX_OK;
    h_ = nullptr;
    return st;
  }

  static hw::GlintBoardModel* Model() { return hw::GlintModel(hw::M().Glint()); }
  static hw::GlintChip* Chip(u32 fn) { return Model()->ChipAt(fn); }
  static hw::PciFunction* Fn(u32 fn) { return hw::M().Glint()->Function(fn); }

  HDL* h_ = nullptr;
};

}  // namespace glinttest
