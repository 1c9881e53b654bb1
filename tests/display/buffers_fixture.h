// A PDEV over the library's records of a simulated board with the engine
// set up and the slots chosen, its requests going to a responder that also
// takes the colour registers (the display buffer, overlay and page-flip
// tests of the core, OpenGL and the top).
#pragma once
#include <string>
#include <vector>

#include "pdev_builder.h"

namespace displaytest {

class Buffers : public pdevtest::LibPdev {
 protected:
  // Opens a board, sets the engine up and chooses the slots; the requests
  // go to a responder that also takes colour registers.
  // With buffers, the pattern strip, the front and a back screen buffer of
  // the screen's size below the strip are placed first, as the surface
  // enable places them before the engine set-up.
  void Start(const std::string& file, ULONG bpp = 8, bool buffers = false) {
    Open(file, {}, bpp);
    if (HasFatalFailure()) return;
    eng::DeleteResponderDevice(dev_);
    dev_ = eng::CreateResponderDevice([this](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                             ULONG* returned) {
      if (code == IOCTL_VIDEO_SET_COLOR_REGISTERS) {
        cluts_.push_back(std::vector<uint8_t>(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + in_len));
        *returned = 0;
        return static_cast<ULONG>(NO_ERROR);
      }
      return Respond(code, in, in_len, out, out_len, returned);
    });
    pbs_->hDriver[0] = dev_;
    pdev_->iBitmapFormat = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : bpp == 24 ? BMF_24BPP : BMF_32BPP;
    pdev_->flColorMaskUnion = bpp == 8 ? 0xFF : bpp == 16 ? 0xFFFF : 0xFFFFFF;
    if (buffers) {
      pdev_->hb.rclPatternSlot = RECTL{0, 0, 16, kStrip};
      pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 0, kWidth, kHeight};
      pdev_->hb.sbBack.rcl = RECTL{0, kHeight + kStrip, kWidth, 2 * kHeight + kStrip};
    }
    Init();
    ASSERT_NE(gli(), nullptr);
    T_InitializeFunctionPointer(pdev_);
  }
  static constexpr LONG kWidth = 1024, kHeight = 768, kStrip = 16;
  GlintInfo* gli() { return pdev_->pGLInfo; }
  hw::Ramdac* Dac() { return Model()->ramdac.get(); }

  std::vector<std::vector<uint8_t>> cluts_;
};

}  // namespace displaytest
