// A PDEV as the display driver builds it for one board, made by hand from
// the library's records (the option bits and the device records of the
// hardware description) over a frame buffer in host memory, with the
// offscreen heap enabled. The engine stand-in serves pool and surfaces;
// the fixture checks that a test leaves nothing of either behind.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engsim.h"
#include "gfxrec.h"
#include "trovad.h"

namespace displaytest {

// The option bits of the board kinds the fixtures stand for.
struct BoardKind {
  const char* name;
  std::vector<USHORT> options;
};
inline const BoardKind kPermedia{"PERMEDIA", {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_PERMEDIA}};
inline const BoardKind kPermedia2{"PERMEDIA 2", {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_PERMEDIA2}};
inline const BoardKind kSx300{"300SX", {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_300SX}};
inline const BoardKind kTx500{"500TX", {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_500TX}};
inline const BoardKind kDual{"dual 500TX",
                             {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_500TX, GFX_OPT_DUAL_GLINT,
                              GFX_OPT_DEV1_PRESENT}};
inline const BoardKind kMx{"MX", {GFX_OPT_GLINT_CHIP, GFX_OPT_GLINT_BOARD, GFX_OPT_MX}};

struct Geometry {
  LONG mem_width, mem_height;  // pixels
  LONG screen_width, screen_height;
  ULONG bpp;                   // 8, 16, 24 or 32
};

class PdevTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (built_) Teardown();
    EXPECT_EQ(eng::PoolStatistics().live_blocks, pool_blocks_);
    EXPECT_EQ(eng::PoolStatistics().bad_frees, bad_frees_);
    EXPECT_EQ(eng::Surfaces().size(), surfaces_);
  }

  // Builds the PDEV; enable_heap runs the heap's enable as DrvEnableSurface does.
  void Build(const BoardKind& kind, const Geometry& g, bool enable_heap = true) {
    pool_blocks_ = eng::PoolStatistics().live_blocks;
    bad_frees_ = eng::PoolStatistics().bad_frees;
    surfaces_ = eng::Surfaces().size();
    ulAllocTag = 0x6E697744;
    pbs_ = std::make_unique<BOARDSET>();
    std::memset(pbs_.get(), 0, sizeof(BOARDSET));
    pdev_ = std::make_unique<PDEV>();
    std::memset(pdev_.get(), 0, sizeof(PDEV));
    PDEV* p = pdev_.get();
    pbs_->ulBoardCount = 1;
    pbs_->EnableDeviceBitmaps = 1;
    pbs_->ppdev[0] = p;
    desk_ = std::make_unique<eng::Desktop>(nullptr, nullptr);  // the engine's device, for its hdev
    pbs_->hdev = desk_->hdev();
    p->pbs = pbs_.get();
    opt_ = std::make_unique<OPT>();
    std::memset(opt_.get(), 0, sizeof(OPT));
    for (int d = 0; d < 2; ++d) {
      hdw_[d] = std::make_unique<HDW>();
      std::memset(hdw_[d].get(), 0, sizeof(HDW));
      hdw_[d]->family = GFX_FAMILY_3D;
    }
    hdl_ = std::make_unique<HDL>();
    std::memset(hdl_.get(), 0, sizeof(HDL));
    hdl_->opt = opt_.get();
    hdl_->hdw[0] = hdw_[0].get();
    hdl_->hdw[1] = hdw_[1].get();
    for (USHORT o : kind.options) GfxOptionSet(hdl_.get(), o);
    p->pHdl = hdl_.get();
    p->ulBitsPerPixel = g.bpp;
    p->iBitmapFormat = g.bpp == 8 ? BMF_8BPP : g.bpp == 16 ? BMF_16BPP : g.bpp == 24 ? BMF_24BPP : BMF_32BPP;
    const LONG bytes = static_cast<LONG>(g.bpp / 8);
    p->lDelta = g.mem_width * bytes;
    p->rclMemory = RECTL{0, 0, g.mem_width, g.mem_height};
    p->sbFront.rcl = p->sbFront.rclWork = RECTL{0, 0, g.screen_width, g.screen_height};
    p->rclDesktop = p->sbFront.rcl;
    p->ulEnableState = PDEV_ENABLED;
    p->flHooks = TROVAD_HOOKS;
    const LONG rows = bOption(p, GFX_OPT_DOUBLE_BUFFER) ? 2 * g.mem_height : g.mem_height;
    fb_.assign(static_cast<size_t>(p->lDelta) * static_cast<size_t>(rows), 0);
    p->pvFrameBuffer = fb_.data();
    hdw_[0]->mem_size = static_cast<u32>(fb_.size() / 1024);
    built_ = true;
    if (enable_heap) {
      ASSERT_TRUE(bEnableOffscreenHeap(p));
    }
  }

  // The frame-buffer mode-select shadow of a device's record.
  void SetModeSelect(int dev, ULONG c) { std::memcpy(reinterpret_cast<uint8_t*>(hdw_[dev].get()) + 160, &c, 4); }

  void Teardown() {
    PDEV* p = pdev_.get();
    for (HBITMAP h : bitmaps_) {
      if (SURFOBJ* so = eng::PeekSurface(h)) DrvDeleteDeviceBitmap(so->dhsurf);
      EngDeleteSurface(h);
    }
    bitmaps_.clear();
    bScreenBufferDestroy(p, &p->hb.sbBack);
    bScreenBufferDestroy(p, &p->hb.sbDepth);
    vDisableOffscreenHeap(p);
    built_ = false;
  }

  // A device bitmap through the entry point, filled with a pattern of its
  // own (seed); nullptr when declined.
  HBITMAP Bitmap(LONG cx, LONG cy, uint8_t seed) {
    HBITMAP h = DrvCreateDeviceBitmap(pdev_.get(), SIZEL{cx, cy}, pdev_->iBitmapFormat);
    if (!h) return nullptr;
    bitmaps_.push_back(h);
    Fill(h, seed);
    return h;
  }
  void Delete(HBITMAP h) {
    for (size_t i = 0; i < bitmaps_.size(); ++i)
      if (bitmaps_[i] == h) {
        DrvDeleteDeviceBitmap(eng::PeekSurface(h)->dhsurf);
        EngDeleteSurface(h);
        bitmaps_.erase(bitmaps_.begin() + static_cast<long>(i));
        return;
      }
  }
  static DFBSURF* Dfb(HBITMAP h) { return static_cast<DFBSURF*>(eng::PeekSurface(h)->dhsurf); }
  LONG Bytes() const { return static_cast<LONG>(pdev_->ulBitsPerPixel / 8); }
  static uint8_t Expected(uint8_t seed, LONG x, LONG y) { return static_cast<uint8_t>(seed + 3 * x + 7 * y); }
  // Writes and checks the bitmap's bytes through the engine's SURFOBJ,
  // wherever the bitmap lives.
  void Fill(HBITMAP h, uint8_t seed) {
    SURFOBJ* so = eng::PeekSurface(h);
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx * Bytes(); ++x)
        static_cast<uint8_t*>(so->pvScan0)[y * so->lDelta + x] = Expected(seed, x, y);
  }
  bool Intact(HBITMAP h, uint8_t seed) {
    SURFOBJ* so = eng::PeekSurface(h);
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx * Bytes(); ++x)
        if (static_cast<uint8_t*>(so->pvScan0)[y * so->lDelta + x] != Expected(seed, x, y)) return false;
    return true;
  }

  struct Rect {
    LONG x, y, cx, cy;
    bool operator==(const Rect&) const = default;
    friend void PrintTo(const Rect& r, std::ostream* os) {
      *os << "(" << r.x << ", " << r.y << ") " << r.cx << " x " << r.cy;
    }
  };
  std::vector<Rect> List(const OH* sentinel) const {
    std::vector<Rect> out;
    for (const OH* p = sentinel->pohNext; p != sentinel; p = p->pohNext) out.push_back({p->x, p->y, p->cx, p->cy});
    return out;
  }
  std::vector<Rect> Free() const { return List(&pdev_->hb.heap.ohFree); }
  std::vector<Rect> Used() const { return List(&pdev_->hb.heap.ohUsed); }

  PDEV* P() { return pdev_.get(); }

  std::unique_ptr<eng::Desktop> desk_;
  std::unique_ptr<BOARDSET> pbs_;
  std::unique_ptr<PDEV> pdev_;
  std::unique_ptr<OPT> opt_;
  std::unique_ptr<HDW> hdw_[2];
  std::unique_ptr<HDL> hdl_;
  std::vector<uint8_t> fb_;
  std::vector<HBITMAP> bitmaps_;
  bool built_ = false;
  uint32_t pool_blocks_ = 0, bad_frees_ = 0;
  size_t surfaces_ = 0;
};

}  // namespace displaytest
