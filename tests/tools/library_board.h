// Board 0 of a machine file opened at library level, as trovasim's library
// commands open it: the fixture base of the report tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfxint.h"
#include "hw/machine.h"
#include "libos.h"
#include "machines.h"

class LibraryBoardTest : public ::testing::Test {
 protected:
  void Open(const std::string& file) {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath(file), &error)) << error;
    libos::Reset();
    // The empty-slot table belongs to the loaded library; a new machine is a new load.
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    ASSERT_EQ(GfxContextCreate(libos::Callbacks(), &ctx_), GFX_OK);
    ASSERT_EQ(GfxHandleAllocate(&h_), GFX_OK);
    ASSERT_EQ(GfxHandleInit(0, &h_), GFX_OK);
  }
  void TearDown() override {
    if (h_) GfxHandleDestroy(h_);
    if (ctx_) GfxContextDestroy(ctx_);
    EXPECT_EQ(libos::LiveAllocations(), 0u);
    hw::ResetMachine();
    libos::Reset();
  }
  lib_context* ctx_ = nullptr;
  HDL* h_ = nullptr;
};
