// Fixtures of the GLINT engine tests. LibPdev opens board 0 of a machine
// file with the hardware library and builds a display-driver PDEV over the
// library's own records and mappings, its requests going to a responder
// that answers registry queries from a table and refuses the rest.
// MiniportPdev boots the real miniport and builds the PDEV with the
// driver's own DrvEnablePDEV and mode set.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engsim.h"
#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxos.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "libos.h"
#include "machines.h"
#include "ntsim.h"
#include "trovad.h"

namespace glintdrv {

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
    pbs_->ppdev[0] = pdev_;
    pdev_->pHdl = h_;
    pdev_->lVxrlibContext = -1;
    // The driver's copy keeps each mapping in both words.
    for (LONG i = 0; i < h_->membases->count; ++i) h_->membases->entry[i].mapped2 = h_->membases->entry[i].mapped;
    ASSERT_TRUE(T_MirrorWorkingPointers(pdev_));
    ASSERT_NE(pdev_->pvRegisterBase, nullptr);
    ASSERT_TRUE(bRetrieve3DCaps(pdev_));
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
    return ERROR_INVALID_FUNCTION;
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
  std::vector<ULONG> frame_ = std::vector<ULONG>(64);
};

}  // namespace glintdrv
