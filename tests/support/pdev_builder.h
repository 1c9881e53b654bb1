// The display driver's PDEV for unit tests, built at one of three levels:
//   HandPdev     by hand from the library's records (the option bits and
//                the device records of the hardware description) over a
//                frame buffer in host memory, with the offscreen heap
//                enabled; it checks that a test leaves no pool or surface
//                of the engine stand-in behind.
//   LibPdev      board 0 of a machine file opened with the hardware library,
//                the PDEV built over the library's own records and
//                mappings, its requests going to a responder that answers
//                registry queries from a table and refuses the rest.
//   EnabledPdev  the real miniport booted and the PDEV built by the
//                driver's own DrvEnablePDEV and mode set, its engine and DMA
//                set up.
// Only for test targets that link the driver's objects.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ddi.h"
#include "engsim.h"
#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxos.h"
#include "gfxrec.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "libos/libos.h"
#include "machines.h"
#include "ntsim.h"
#include "trovad.h"
// The OpenGL drawables the tests call directly.
#include "drawables.h"

namespace pdevtest {

// ---- By hand ------------------------------------------------------------------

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

class HandPdev : public ::testing::Test {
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
    vInstallLayerServices(p);  // as DrvEnablePDEV does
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
    for (void*& e : hdl_->ext)
      if (e) EngFreeMem(e);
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

// ---- From the library's records -----------------------------------------------

// What every test starts from: no board status, no DMA table.
inline void ForgetDriverGlobals() {
  std::memset(GlintBoardStatus, 0, sizeof GlintBoardStatus);
  vGlintDmaTableRelease();
}

class LibPdev : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    ForgetDriverGlobals();
  }
  void TearDown() override {
    if (pdev_) {
      vDisableGlintExt(pdev_);
      vDisableGlint(pdev_);
      delete pdev_;
      pdev_ = nullptr;
    }
    delete pbs_;
    pbs_ = nullptr;
    if (h_ && h_->membases)
      for (LONG i = 0; i < h_->membases->count; ++i) h_->membases->entry[i].mapped2 = 0;
    if (h_) GfxHandleDestroy(h_);
    h_ = nullptr;
    if (ctx_) GfxContextDestroy(ctx_);
    ctx_ = nullptr;
    if (dev_) eng::DeleteResponderDevice(dev_);
    dev_ = nullptr;
    ForgetDriverGlobals();
    hw::ResetMachine();
    libos::Reset();
  }

  // Builds the machine (with chip knobs), opens board 0 and builds the
  // PDEV of a width x height x bpp mode over it.
  void Open(const std::string& file, const std::vector<std::string>& knobs = {}, ULONG bpp = 8,
            ULONG width = 1024, ULONG height = 768) {
    hw::MachineDesc d = support::MachineDesc(file);
    support::AddGlintKnobs(d, knobs);
    ASSERT_TRUE(support::Build(d));
    libos::Reset();
    std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
    ASSERT_EQ(GfxContextCreate(libos::Callbacks(), &ctx_), GFX_OK);
    ASSERT_EQ(GfxHandleAllocate(&h_), GFX_OK);
    ASSERT_EQ(GfxHandleInit(0, &h_), GFX_OK);
    dev_ = eng::CreateResponderDevice([this](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                             ULONG* returned) { return Respond(code, in, in_len, out, out_len, returned); });
    pbs_ = new BOARDSET{};
    pbs_->ulBoardCount = 1;
    pbs_->lCurrentBoard = 0;
    pbs_->EngineSynchronization = sync_;
    pbs_->PCIDisconnect = 1;
    pbs_->hDriver[0] = dev_;
    pdev_ = new PDEV{};
    pdev_->pbs = pbs_;
    vInstallLayerServices(pdev_);  // as DrvEnablePDEV does
    pbs_->ppdev[0] = pdev_;
    pdev_->pHdl = h_;
    pdev_->lVxrlibContext = -1;
    // The driver's copy keeps each mapping in both words.
    for (LONG i = 0; i < h_->membases->count; ++i) h_->membases->entry[i].mapped2 = h_->membases->entry[i].mapped;
    ASSERT_TRUE(T_MirrorWorkingPointers(pdev_));
    ASSERT_NE(pdev_->pvRegisterBase, nullptr);
    ASSERT_TRUE(bRetrieve3DCaps(pdev_));
    T_InitializeFunctionPointer(pdev_);
    pdev_->ulBitsPerPixel = bpp;
    pdev_->lPixelShift = bpp == 8 ? 0 : bpp == 16 ? 1 : bpp == 32 ? 2 : -1;
    pdev_->lDelta = static_cast<LONG>(width * (bpp / 8));
    pdev_->vmi.VisScreenWidth = width;
    pdev_->vmi.VisScreenHeight = height;
    // The frame is the board's memory (device 0 describes the board).
    const LONG lines = static_cast<LONG>(h_->hdw[0]->mem_size * 1024 / static_cast<ULONG>(pdev_->lDelta));
    pdev_->rclMemory = RECTL{0, 0, static_cast<LONG>(width), lines};
    pdev_->GLINT_CAPS = bOption(pdev_, GFX_OPT_GAMMA) ? GLINT_CAPS_GAMMA : 0;
    // The probes of the set-up read the first words of the frame buffer:
    // plain memory of the test (some boards show a flash part there).
    pdev_->pvFrameBuffer = frame_.data();
  }

  // bInitializeGlint and bGLintInit as the surface enable runs them.
  void Init() {
    ASSERT_TRUE(bInitializeGlint(pdev_));
    ASSERT_TRUE(bGLintInit(pdev_));
  }

  ULONG Respond(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
    codes_.push_back(code);
    if ((code == IOCTL_VIDEO_TAVO_REG_QUERY_ULONG || code == IOCTL_VIDEO_TAVO_REG_SET_ULONG) && in &&
        in_len >= TAVO_REG_REQUEST_HEADER + 2) {
      const auto* q = static_cast<const RegValueRequest*>(in);
      std::string name;
      for (ULONG i = 0; TAVO_REG_REQUEST_HEADER + 2 * i + 2 <= in_len && q->wcName[i]; ++i)
        name += static_cast<char>(q->wcName[i]);
      if (code == IOCTL_VIDEO_TAVO_REG_SET_ULONG) {
        written_[name] = q->ulValue;
        *returned = 0;
        return NO_ERROR;
      }
      if (!out || out_len < in_len) return ERROR_INSUFFICIENT_BUFFER;
      auto* r = static_cast<RegValueRequest*>(out);
      std::memcpy(out, in, in_len);
      auto it = registry_.find(name);
      if (it == registry_.end()) return ERROR_INVALID_PARAMETER;
      r->ulValue = it->second;
      *returned = in_len;
      return NO_ERROR;
    }
    if (code == IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT || code == IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD) {
      if (!in || in_len < 4) return ERROR_INSUFFICIENT_BUFFER;
      std::memcpy(&last_word_, in, 4);
      *returned = 0;
      return NO_ERROR;
    }
    return ERROR_INVALID_FUNCTION;
  }
  size_t Sent(ULONG code) const {
    size_t n = 0;
    for (ULONG c : codes_) n += c == code;
    return n;
  }

  static hw::GlintBoardModel* Model() { return hw::GlintModel(hw::M().Glint()); }
  static hw::GlintDmaModel* Dma() { return hw::GlintDma(hw::M().Glint()); }
  // The rendering chip (the first one behind a front end).
  static hw::GlintChip* RenderChip(size_t n = 0) {
    size_t seen = 0;
    for (hw::GlintChip* c : Model()->chips)
      if (!c->IsFrontEnd() && seen++ == n) return c;
    return nullptr;
  }
  static hw::u32 Core(hw::GlintChip* c, ULONG tag) { return c->Peek(0x8000 + 8 * tag, 4); }

  lib_context* ctx_ = nullptr;
  HDL* h_ = nullptr;
  HANDLE dev_ = nullptr;
  BOARDSET* pbs_ = nullptr;
  PDEV* pdev_ = nullptr;
  ULONG sync_ = 1;
  std::map<std::string, ULONG> registry_;
  std::map<std::string, ULONG> written_;
  std::vector<ULONG> codes_;
  ULONG last_word_ = 0;
  std::vector<ULONG> frame_ = std::vector<ULONG>(64);
};

// ---- Through DrvEnablePDEV -----------------------------------------------------

// For the targets that load the miniport (they define TROVAM_PATH).
#ifdef TROVAM_PATH
class EnabledPdev : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    ForgetDriverGlobals();
  }
  void TearDown() override {
    if (pdev_) {
      BOARDSET* pbs = pdev_->pbs;
      for (PDEV* p : pbs->ppdev)
        if (p) {
          bGdiDmaDestroy_GL(p);
          vDisableGlintExt(p);
          vDisableGlint(p);
        }
      DrvDisablePDEV(pdev_);
    }
    pdev_ = nullptr;
    ForgetDriverGlobals();
    if (video_) nt::CloseVideoDevice(video_);
    video_ = nullptr;
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what;
    hw::ResetMachine();
  }

  // The frame time of the booted board's first rendering chip in
  // performance-counter ticks (0 without one).
  static long double FrameTicks() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) {
        LONGLONG freq = 0;
        EngQueryPerformanceFrequency(&freq);
        return static_cast<long double>(c->frame_ns) * freq / 1e9L;
      }
    return 0;
  }

  // A Delta and 500TX board the miniport claims under the default board's
  // code (the queue without a Gamma, whose interrupts the register-context
  // switch enables), or (delta false) the default machine's Gamma board.
  void Boot(bool interrupts = true, const std::vector<std::string>& knobs = {}, bool delta = true) {
    hw::MachineDesc d = support::MachineDesc(delta ? "delta_500tx.json" : "default.json");
    if (delta) support::GlintBoard(d).SetEeprom(2, 0xA40);
    if (interrupts) d.registry.push_back(support::InterruptsOn());
    support::AddGlintKnobs(d, knobs);
    ASSERT_TRUE(support::Build(d));
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_FALSE(nt::VideoDevices().empty());
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video_), STATUS_SUCCESS);
    pdev_ = Pdev();
    ASSERT_NE(pdev_, nullptr);
  }
  // A PDEV of 1024x768x8 with its mode set and its engine set up.
  PDEV* Pdev() {
    DEVMODEW dm = eng::MakeDevMode(1024, 768, 8, 60);
    GDIINFO gi{};
    DEVINFO di{};
    auto* p = static_cast<PDEV*>(DrvEnablePDEV(&dm, nullptr, 0, nullptr, sizeof gi, reinterpret_cast<ULONG*>(&gi),
                                               sizeof di, &di, nullptr, nullptr, video_));
    if (!p) return nullptr;
    EXPECT_TRUE(TAVO_AssertModeHardware(p, TRUE));
    EXPECT_TRUE(bInitializeGlint(p));
    EXPECT_TRUE(bGLintInit(p));
    bGdiDmaCreate_GL(p);
    return p;
  }

  HANDLE video_ = nullptr;
  PDEV* pdev_ = nullptr;
};
#endif  // TROVAM_PATH

}  // namespace pdevtest
