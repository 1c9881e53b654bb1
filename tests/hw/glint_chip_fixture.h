// A GLINT-family board built from a machine file: its render chip (the
// first past any front end), its frame buffer, and words sent through the
// FIFO window of its register aperture.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "machines.h"

namespace hwtest {

class GlintChipTest : public ::testing::Test {
 protected:
  void TearDown() override { hw::ResetMachine(); }
  void LoadBoard(const char* file) {
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(support::MachineDesc(file), &error)) << error;
    hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
    ASSERT_TRUE(model);
    base_ = hw::M().Glint()->Function(0)->BarBase(0);
    for (hw::GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip_) chip_ = c;
    ASSERT_TRUE(chip_ && chip_->raster);
    fb_ = model->rom_frame_buffer ? model->rom_frame_buffer->cells.data() : hw::M().Glint()->frame_buffer->host();
  }
  void Wr(hw::u32 reg, hw::u32 v) { hw::PhysWrite(base_ + reg, 4, v); }
  void Fifo(std::initializer_list<hw::u32> words) {
    for (hw::u32 w : words) {
      Wr(hw::gtag::kFifoWindow + window_, w);
      window_ = (window_ + 4) % 0xFC0;
    }
  }
  void Pair(hw::u32 tag, hw::u32 v) { Fifo({tag, v}); }

  hw::GlintChip* chip_ = nullptr;
  hw::u32 base_ = 0, window_ = 0;
  hw::u8* fb_ = nullptr;
};

}  // namespace hwtest
