// A PDEV of one chip class with the OpenGL extension record, the texture
// memory manager and the shared texture state built as the extension
// enable builds them, and one render context (with its two default
// textures) owned by a client process that stays current for the test.
#pragma once
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "glstate_fixture.h"
#include "gltex.h"
#include "ntsim.h"
#include "ntsimio.h"

namespace gltex_test {

inline ULONG FloatWord(float f) {
  ULONG w;
  std::memcpy(&w, &f, 4);
  return w;
}
inline ULONG Log2(ULONG v) {
  ULONG n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// A whole level as sub-commands 141 and 144 carry it.
struct Level {
  ULONG dim = 2, highest = 0, level = 0, w = 8, h = 8, fmt = TEX_FMT_RGBA, border = 0;
  // The words +20 to +72 after the handle.
  std::vector<ULONG> Words(ULONG handle) const {
    const ULONG w2 = w - 2 * border, h2 = dim == 1 ? 1 : h - 2 * border;
    return {handle, dim, highest, level, w, h, w2, h2, FloatWord(float(w2)), FloatWord(float(h2)), Log2(w2), Log2(h2),
            border, fmt};
  }
};

class TexFixture : public glstate_test::GlFixture {
 protected:
  void TearDown() override {
    if (pdev_ && pdev_->pGlintExt) {
      GLINT_RemoveTextureSharing(pdev_, &rc_);
      GLINT_DeleteTMapList(pdev_, &rc_);
      DeleteGlobalTMapState(pdev_);
      bDelGlintMemoryManager(pdev_);
    }
    scope_.reset();
    GlFixture::TearDown();
    for (nt::Process* p : processes_) nt::DestroyProcess(p);
    processes_.clear();
  }

  // Another render context of the current process on the same PDEV and
  // window, registered and with its texture state.
  void AddContext(RenderContext* prc) {
    prc->ulMagic = RC_MAGIC;
    prc->ppdev = pdev_;
    prc->pwnd = wnd_.get();
    prc->lGlintContext = -1;
    ASSERT_TRUE(bRenderContextAddHandle(pdev_, prc));
    ASSERT_EQ(GLINT_InitialiseTMapState(prc), GLS_SUCCESS);
  }

  // The machine, then the records as the extension enable makes them;
  // registry values not in `registry` cannot be read.
  void StartTex(const std::string& file, const std::map<std::string, ULONG>& registry = {}, ULONG bpp = 32) {
    registry_ = registry;
    Start(file, bpp);
    if (HasFatalFailure()) return;
    client_ = NewProcess("texture client");
    scope_ = std::make_unique<nt::ProcessScope>(client_);
    vRenderContextRemoveHandle(pdev_, &rc_);
    ASSERT_TRUE(bRenderContextAddHandle(pdev_, &rc_));
    rc_.ulTransport = RC_TRANSPORT_FIFO;
    ext_->prcList = &rc_;
    if (ulGlintChipCode(pdev_) != GLCHIP_300SX) {
      ext_->bTexManagerEnabled = 1;
      ext_->flTexManagerState |= GLEXT_TM_ENABLED;
      manager_ = bInitGlintMemoryManager(pdev_);
    }
    ASSERT_TRUE(InitialiseGlobalTMapState(pdev_));
    ASSERT_EQ(GLINT_InitialiseTMapState(&rc_), GLS_SUCCESS);
    ClearLogs();
  }
  nt::Process* NewProcess(const char* name) {
    processes_.push_back(nt::CreateUserProcess(name));
    return processes_.back();
  }

  TexExtState* T() { return pTexExt(ext_.get()); }

  // A DMA pool of one buffer of `bytes` physically contiguous bytes, with
  // `spare` bytes more after it that the pool does not hold; the block
  // (nullptr when memory runs out).
  static uint8_t* OneBufferPool(ULONG bytes, ULONG spare = 0) {
    PHYSICAL_ADDRESS high;
    high.QuadPart = 0xFFFFFFFF;
    auto* block = static_cast<uint8_t*>(MmAllocateContiguousMemory(bytes + spare, high));
    if (!block) return nullptr;
    auto* t = static_cast<DMA_BUFFER_TABLE*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DMA_BUFFER_TABLE), 0x74736554));
    t->cBuffers = 1;
    t->aDesc[0] = DMA_BUFFER_DESC{MmGetPhysicalAddress(block).u.LowPart, 0, block, bytes, 0, 0};
    DMABufferInfo = t;
    return block;
  }

  // Sub-commands as the escape's dispatcher calls them.
  LONG Create() {
    auto r = Request(GLINT_CMD_CREATE_TMAP, {});
    return GlintCreateTmap(r.data(), pdev_);
  }
  LONG Delete(ULONG h) {
    auto r = Request(GLINT_CMD_DELETE_TMAP, {h});
    return GlintDeleteTmap(r.data(), pdev_);
  }
  LONG Bind(ULONG h) {
    auto r = Request(GLINT_CMD_SET_TMAP, {h});
    return GlintSetTmap(r.data(), pdev_);
  }
  LONG ReadBack(ULONG h, TMap* out, ULONG cj = sizeof(TMap)) {
    auto r = Request(GLINT_CMD_READ_TMAP_DATA, {h});
    return GlintReadTmapData(r.data(), pdev_, cj, out);
  }
  // 141 with the texels inline (claimed may lengthen or shorten the input).
  LONG Download(ULONG h, const Level& l, const std::vector<ULONG>& texels, ULONG* reply, LONG cjAdjust = 0) {
    auto r = Request(GLINT_CMD_UPDATE_TMAP_LB_DATA, {});
    for (ULONG w : l.Words(h)) r.push_back(w);
    r.insert(r.end(), texels.begin(), texels.end());
    const ULONG cj = static_cast<ULONG>(4 * r.size() + cjAdjust);
    return GlintUpdateTmapLBData(r.data(), pdev_, cj, reply);
  }
  // 144 with a user pointer.
  LONG DownloadUser(ULONG h, const Level& l, const void* user, ULONG* reply) {
    auto r = Request(GLINT_CMD_UPDATE_TMAP_LB_DATA_FAST, {});
    for (ULONG w : l.Words(h)) r.push_back(w);
    r.push_back(static_cast<ULONG>(reinterpret_cast<uintptr_t>(user)));
    return GlintUpdateTmapLBDataFast(r.data(), pdev_, reply);
  }
  // 146: a sub-image of a placed level from user memory.
  LONG SubImage(ULONG h, const Level& l, ULONG x, ULONG y, ULONG w, ULONG hh, const void* user) {
    const ULONG w2 = l.w - 2 * l.border, h2 = l.dim == 1 ? 1 : l.h - 2 * l.border;
    auto r = Request(GLINT_CMD_UPDATE_SUB_TMAP_LB_DATA_FAST,
                     {h, l.dim, l.level, w, hh, w2, h2, 0, 0, Log2(w2), Log2(h2), x, y, 0, 0,
                      static_cast<ULONG>(reinterpret_cast<uintptr_t>(user)), 0, 0, 0, 0, 0, 0, 0, 0});
    return GlintUpdateSubTmapLBDataFast(r.data(), pdev_);
  }
  // Copies words into fresh memory of the client.
  void* UserCopy(const std::vector<ULONG>& words) {
    void* p = nt::UserAlloc(client_, static_cast<uint32_t>(4 * words.size() + 4));
    std::memcpy(p, words.data(), 4 * words.size());
    return p;
  }

  // Texture memory as the chip holds it: local-buffer words on the TX
  // class, frame-buffer words on the PERMEDIA class.
  ULONG MemWord(ULONG address) {
    if (bTexTXClass(pdev_)) return RenderChip()->fragment3d->LocalWord(address);
    ULONG w = 0;
    // The cells the chip draws into (a board with a flash BIOS overlays them).
    const BYTE* cells = nullptr;
    size_t bytes = 0;
    if (const auto* rom = Model()->rom_frame_buffer) {
      cells = rom->cells.data();
      bytes = rom->cells.size();
    } else if (const hw::MemoryRegion* fb = hw::M().Glint()->frame_buffer; fb && fb->host()) {
      cells = fb->host();
      bytes = fb->installed();
    }
    if (cells && 4ull * address + 4 <= bytes) std::memcpy(&w, cells + 4ull * address, 4);
    return w;
  }
  std::vector<ULONG> Mem(ULONG address, ULONG n) {
    std::vector<ULONG> v;
    for (ULONG i = 0; i < n; ++i) v.push_back(MemWord(address + i));
    return v;
  }
  static std::vector<ULONG> Pattern(ULONG n, ULONG seed) {
    std::vector<ULONG> v(n);
    for (ULONG i = 0; i < n; ++i) v[i] = seed * 0x01000193u ^ (i * 0x9E3779B9u);
    return v;
  }

  nt::Process* client_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  std::vector<nt::Process*> processes_;
  BOOL manager_ = FALSE;
};

}  // namespace gltex_test
