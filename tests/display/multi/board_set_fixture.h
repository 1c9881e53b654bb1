// A board set of hand-built PDEVs for the multi-board layer's tests: each
// board a PDEV whose front buffer is its rectangle of the desktop, with a
// device surface and screen clip objects of its own; the desktop surface
// is board 0's, as the surface enable makes it. Every board's requests go
// to one responder device that holds the miniport's one current board; a
// board can be made to refuse its selection.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engsim.h"
#include "multi.h"
#include "ntsim.h"

namespace multitest {

class BoardSetTest : public ::testing::Test {
 protected:
  struct Board {
    std::unique_ptr<PDEV> pdev;
    SURFOBJ so{};
    CLIPOBJ screen{}, screen2{};
  };

  void SetUp() override {
    pool_blocks_ = eng::PoolStatistics().live_blocks;
    surfaces_ = eng::Surfaces().size();
    dev_ = eng::CreateResponderDevice(
        [this](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
          return Respond(code, in, in_len, out, out_len, returned);
        });
  }
  void TearDown() override {
    eng::DeleteResponderDevice(dev_);
    EXPECT_EQ(eng::PoolStatistics().live_blocks, pool_blocks_);
    EXPECT_EQ(eng::Surfaces().size(), surfaces_);
  }

  // The board selection; the mode tests answer more.
  virtual ULONG Respond(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
    *returned = 0;
    if (code == IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD) {
      if (!out || out_len < 4) return ERROR_INSUFFICIENT_BUFFER;
      std::memcpy(out, &current_, 4);
      *returned = 4;
      return NO_ERROR;
    }
    if (code == IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD) {
      if (!in || in_len < 4) return ERROR_INSUFFICIENT_BUFFER;
      ULONG b = 0;
      std::memcpy(&b, in, 4);
      if (b == refused_) return ERROR_INVALID_PARAMETER;
      current_ = b;
      return NO_ERROR;
    }
    return ERROR_INVALID_FUNCTION;
  }

  // One board per rectangle (desktop coordinates), 8 bits a pixel.
  void Build(const std::vector<RECTL>& rects) {
    pbs_ = std::make_unique<BOARDSET>();
    std::memset(pbs_.get(), 0, sizeof(BOARDSET));
    pbs_->ulBoardCount = pbs_->ulBoardsBuilt = static_cast<ULONG>(rects.size());
    RECTL desktop{0, 0, 0, 0};
    for (const RECTL& r : rects) vRectBounds(&desktop, &r);
    boards_.clear();
    boards_.resize(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      Board& b = boards_[i];
      b.pdev.reset(new PDEV{});
      PDEV* p = b.pdev.get();
      p->pbs = pbs_.get();
      p->ulBoard = static_cast<ULONG>(i);
      p->ulBitsPerPixel = 8;
      p->iBitmapFormat = BMF_8BPP;
      p->sbFront.rcl = p->sbFront.rclWork = rects[i];
      p->rclDesktop = desktop;
      p->ulEnableState = PDEV_ENABLED;
      p->sbFront.pso = &b.so;
      b.so.iType = STYPE_DEVICE;
      b.so.dhpdev = p;
      b.so.dhsurf = &board_surface_;
      b.so.iBitmapFormat = BMF_8BPP;
      b.so.sizlBitmap = SIZEL{rects[i].right - rects[i].left, rects[i].bottom - rects[i].top};
      for (CLIPOBJ* c : {&b.screen, &b.screen2}) {
        c->iDComplexity = DC_TRIVIAL;
        c->rclBounds = desktop;
      }
      p->pcoScreen = &b.screen;
      p->pcoScreen2 = &b.screen2;
      pbs_->ppdev[i] = p;
      pbs_->hDriver[i] = dev_;
    }
    desktop_ = SURFOBJ{};
    desktop_.iType = STYPE_DEVICE;
    desktop_.dhpdev = boards_[0].pdev.get();
    desktop_.dhsurf = &desktop_surface_;
    desktop_.iBitmapFormat = BMF_8BPP;
    desktop_.sizlBitmap = SIZEL{desktop.right, desktop.bottom};
    pbs_->pdsurfPrimary = &desktop_surface_;
    current_ = 0;
  }

  PDEV* Pdev(size_t i) { return boards_[i].pdev.get(); }

  std::unique_ptr<BOARDSET> pbs_;
  std::vector<Board> boards_;
  SURFOBJ desktop_{};
  int desktop_surface_ = 0, board_surface_ = 0;  // the surfaces' driver records
  HANDLE dev_ = nullptr;
  ULONG current_ = 0;
  ULONG refused_ = ~0u;  // the board whose selection fails
  uint32_t pool_blocks_ = 0;
  size_t surfaces_ = 0;
};

}  // namespace multitest
