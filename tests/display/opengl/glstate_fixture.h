// A PDEV of one chip class from the library's records with an OpenGL
// extension record, one window record and one render context made by
// hand, the context bound to the window; and the words the rendering
// chips received since the last Start.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glstate.h"
#include "pdev_builder.h"

namespace glstate_test {

struct Word {
  ULONG tag, value;
  bool operator==(const Word&) const = default;
  friend void PrintTo(const Word& w, std::ostream* os) {
    *os << std::hex << "{0x" << w.tag << ", 0x" << w.value << "}";
  }
};

class GlFixture : public pdevtest::LibPdev {
 protected:
  void TearDown() override {
    if (rc_.pClip) EngFreeMem(rc_.pClip);
    rc_.pClip = nullptr;
    if (pdev_ && pdev_->pGlintExt) vRenderContextRemoveHandle(pdev_, &rc_);
    if (pdev_) pdev_->pGlintExt = nullptr;  // the record is the test's
    LibPdev::TearDown();
  }

  // Opens the machine in a width x height x bpp mode and makes the
  // records; the chips' logs start empty.
  void Start(const std::string& file, ULONG bpp = 32, ULONG width = 1024, ULONG height = 768) {
    Open(file, {}, bpp, width, height);
    if (HasFatalFailure()) return;
    Init();
    if (HasFatalFailure()) return;
    pdev_->rclDesktop = RECTL{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    pdev_->pulBoardStatus = &GlintBoardStatus[0];
    std::memset(ext_.get(), 0, sizeof(GlintExtInfo));
    pdev_->pGlintExt = ext_.get();
    std::memset(wnd_.get(), 0, sizeof(OglWindow));
    OglWindow& w = *wnd_;
    w.ulMagic = OGLWINDOW_MAGIC;
    w.ppdev = pdev_;
    w.ulDBMode = OGLDB_BLIT;
    w.aulBufOffset[0] = 0;
    w.aulBufOffset[1] = 768 * 1024;
    ext_->pWindows = &w;
    std::memset(&rc_, 0, sizeof rc_);
    rc_.ulMagic = RC_MAGIC;
    rc_.ppdev = pdev_;
    rc_.pwnd = &w;
    rc_.ulWriteMask = 0xFFFFFFFFu;
    rc_.ulDrawBuffer = RC_DRAW_BACK;
    rc_.lGlintContext = -1;
    ASSERT_EQ(ManageClipMemory(&rc_, 3), 1);
    ASSERT_TRUE(bRenderContextAddHandle(pdev_, &rc_));
    // The window belongs to the context's process, as if it had set the
    // pixel format.
    w.hProcess = rc_.hProcess;
    // The window's WNDOBJ as the engine hands it over: visible whole.
    std::memset(&wo_, 0, sizeof wo_);
    wo_.coClient.iUniq = 0x100;
    wo_.coClient.iDComplexity = DC_TRIVIAL;
    wo_.coClient.iFComplexity = FC_RECT;
    wo_.pvConsumer = &w;
    w.pwo = &wo_;
    SetClient(RECTL{100, 50, 300, 250});
    ClearLogs();
  }

  // An OPENGL_CMD request: the engine's header naming the window (pwo:
  // the WNDOBJ, nullptr or -1), the handle, the payload.
  std::vector<ULONG> Request(ULONG sub, std::initializer_list<ULONG> payload, const WNDOBJ* pwo = nullptr,
                             ULONG handle = ~0u) const {
    if (!pwo) pwo = &wo_;
    std::vector<ULONG> r{sub, 0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo)), 0,
                         handle == ~0u ? rc_.ulHandle : handle};
    r.insert(r.end(), payload);
    return r;
  }
  static std::vector<ULONG> NoWindow(std::vector<ULONG> r, ULONG word) {
    r[GLREQ_PWO / 4] = word;
    return r;
  }

  // The window's client rectangle (its full-window scissor with it).
  void SetClient(const RECTL& r) {
    wnd_->rclClient = r;
    wo_.rclClient = r;
    wo_.coClient.rclBounds = r;
    wnd_->ulScissorMin = 0;
    wnd_->ulScissorMax = static_cast<ULONG>(r.right - r.left) | static_cast<ULONG>(r.bottom - r.top) << 16;
  }

  void ClearLogs() {
    for (hw::GlintChip* c : Model()->chips) c->tag_log.Clear();
  }
  // The words rendering chip n took since the last ClearLogs, in order.
  std::vector<Word> Log(size_t n = 0) const {
    std::vector<Word> out;
    for (const auto& e : RenderChip(n)->tag_log.Entries()) out.push_back({e.tag, e.value});
    return out;
  }
  // Only the words of the given tags.
  std::vector<Word> Log(std::initializer_list<ULONG> tags, size_t n = 0) const {
    std::vector<Word> out;
    for (const Word& w : Log(n))
      for (ULONG t : tags)
        if (w.tag == t) out.push_back(w);
    return out;
  }
  static ULONG Reg(ULONG tag, size_t n = 0) { return Core(RenderChip(n), tag); }

  std::unique_ptr<GlintExtInfo> ext_ = std::make_unique<GlintExtInfo>();
  std::unique_ptr<OglWindow> wnd_ = std::make_unique<OglWindow>();
  RenderContext rc_{};
  WNDOBJ wo_{};
};

inline ULONG Pair(ULONG x, ULONG y) { return x | y << 16; }

}  // namespace glstate_test
