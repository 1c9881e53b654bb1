// The fixture of the OpenGL record tests: a machine, the miniport, the
// display driver linked into the test, a desktop and client processes; requests built word by word; and window
// records standing in for those a pixel format makes (linked into the
// extension record as the pixel-format code links them, with a WNDOBJ of
// the test's own).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ddi.h"
#include "driver_stack.h"
#include "engsim.h"
#include "engwnd.h"
#include "glext.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"

namespace gltest {

// A window the engine would have made: its WNDOBJ and the driver's record.
struct Window {
  WNDOBJ wo{};
  OglWindow* pwnd = nullptr;
};

class GlStack : public DriverStackTest<> {
 protected:
  eng::Driver* LoadDisplay() override { return eng::LoadLinkedDisplayDriver("trovad", DrvEnableDriver); }
  void TearDown() override {
    for (nt::Process* p : processes_) nt::DestroyProcess(p);
    processes_.clear();
    UnloadDrivers();
    // The records the test made for the engine's windows.
    for (auto& w : windows_)
      if (w->pwnd) EngFreeMem(w->pwnd);
    windows_.clear();
    eng::Fault(eng::EngFault::Pool) = hw::FaultPoint{};
    hw::ResetMachine();
  }

  void Boot(const std::string& file = "default.json", const std::vector<hw::RegistrySeed>& seeds = {},
            ULONG bpp = 8) {
    hw::MachineDesc d = support::MachineDesc(file);
    for (const auto& s : seeds) d.registry.push_back(s);
    ASSERT_TRUE(support::Build(d));
    EnableDesktop(1024, 768, bpp, 60);
    client_ = NewProcess("gl client");
  }
  // The first pixel format of the desktop with a double buffer
  // (PFD_DOUBLEBUFFER) in *format, left as it is when there is none.
  void FindDoubleBuffered(LONG* format) {
    PIXELFORMATDESCRIPTOR pfd{};
    const LONG n = eng::DescribePixelFormat(*desk_, 1, 0, nullptr);
    for (LONG i = 1; i <= n && !*format; ++i) {
      ASSERT_GT(eng::DescribePixelFormat(*desk_, i, sizeof pfd, &pfd), 0);
      if (pfd.dwFlags & 0x1) *format = i;
    }
  }
  nt::Process* NewProcess(const std::string& name) {
    processes_.push_back(nt::CreateUserProcess(name));
    return processes_.back();
  }
  void EndProcess(nt::Process* p) {
    nt::DestroyProcess(p);
    std::erase(processes_, p);
  }

  PDEV* Pdev() { return desk_ ? static_cast<PDEV*>(desk_->dhpdev()) : nullptr; }
  GlintExtInfo* Ext() { return Pdev() ? Pdev()->pGlintExt : nullptr; }

  // A window of the given pixel format and double-buffer mode, owned by a
  // process (the test's client by default), as if it had set the format.
  Window* AddWindow(ULONG iPixelFormat = 1, ULONG ulDBMode = 0, nt::Process* owner = nullptr) {
    auto w = std::make_unique<Window>();
    auto* pwnd = static_cast<OglWindow*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(OglWindow), 0x74736574));
    pwnd->ulMagic = OGLWINDOW_MAGIC;
    pwnd->ppdev = Pdev();
    pwnd->hProcess = nt::ProcessHandle(owner ? owner : client_);
    pwnd->pwo = &w->wo;
    pwnd->iPixelFormat = iPixelFormat;
    pwnd->ulDBMode = ulDBMode;
    pwnd->ulGID = 1;
    pwnd->ulScissorMax = (480u << 16) | 640u;
    pwnd->pwndNext = Ext()->pWindows;
    Ext()->pWindows = pwnd;
    ++Ext()->cActiveWindows;
    w->wo.pvConsumer = pwnd;
    w->wo.rclClient = RECTL{10, 10, 650, 490};
    w->pwnd = pwnd;
    windows_.push_back(std::move(w));
    return windows_.back().get();
  }

  static std::vector<uint8_t> Words(std::initializer_list<ULONG> words) {
    std::vector<uint8_t> b(words.size() * 4);
    size_t i = 0;
    for (ULONG v : words) std::memcpy(&b[4 * i++], &v, 4);
    return b;
  }
  static ULONG Word(const std::vector<uint8_t>& b, size_t index) {
    ULONG v = 0;
    if (4 * index + 4 <= b.size()) std::memcpy(&v, &b[4 * index], 4);
    return v;
  }
  static ULONG WndWord(const Window* w) { return w ? static_cast<ULONG>(reinterpret_cast<uintptr_t>(&w->wo)) : 0; }
  // An OPENGL_CMD request: the engine's header with the window, the handle,
  // the payload.
  static std::vector<uint8_t> Request(ULONG sub, ULONG handle, std::initializer_list<ULONG> payload = {},
                                      ULONG pwo = 0) {
    std::vector<uint8_t> b = Words({sub, 0, pwo, 0, handle});
    auto p = Words(payload);
    b.insert(b.end(), p.begin(), p.end());
    return b;
  }

  // The escape from a process; the output is resized to cjOut first.
  LONG Esc(nt::Process* p, ULONG iEsc, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr,
           ULONG cjOut = 0) {
    if (out) out->assign(cjOut, 0xCC);
    // The engine writes the header's window itself: the request names the
    // fixture's window record, so it goes in as the escape's WNDOBJ.
    if (iEsc == OPENGL_CMD && in.size() >= 12)
      return static_cast<LONG>(desk_->WndobjEscape(p, reinterpret_cast<WNDOBJ*>(static_cast<uintptr_t>(Word(in, 2))),
                                                   iEsc, in.data(), static_cast<ULONG>(in.size()),
                                                   out && cjOut ? out->data() : nullptr, out ? cjOut : 0));
    return static_cast<LONG>(desk_->Escape(p, iEsc, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                           out && cjOut ? out->data() : nullptr, out ? cjOut : 0));
  }
  LONG Cmd(const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr, ULONG cjOut = 0,
           nt::Process* p = nullptr) {
    return Esc(p ? p : client_, OPENGL_CMD, in, out, cjOut);
  }

  // A render context for the window (sub-command 112 with 20 bytes); its
  // handle, 0 on failure.
  ULONG Create(Window* w, nt::Process* p = nullptr, std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> out;
    const LONG r = Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(w)), &out, 24, p);
    if (reply) *reply = out;
    return r == GLS_SUCCESS ? Word(out, 0) : 0;
  }
  LONG Bind(ULONG handle, Window* w, nt::Process* p = nullptr) {
    std::vector<uint8_t> out;
    return Cmd(Request(GLINT_CMD_SET_CONTEXT, handle, {}, WndWord(w)), &out, 4, p);
  }
  LONG Delete(ULONG handle, nt::Process* p = nullptr) { return Cmd(Request(GLINT_CMD_DELETE_CONTEXT, handle), nullptr, 0, p); }

  // Live contexts of the PDEV.
  size_t Contexts() {
    size_t n = 0;
    for (RenderContext* prc = Ext() ? Ext()->prcList : nullptr; prc; prc = prc->prcNext) ++n;
    return n;
  }
  // Live pool bytes under the driver's tag.
  static uint64_t DriverPoolBytes() {
    uint64_t n = 0;
    for (const auto& b : eng::LivePoolBlocks())
      if (b.tag == 0x6E697744) n += b.bytes;  // "Dwin"
    return n;
  }

  nt::Process* client_ = nullptr;
  std::vector<nt::Process*> processes_;
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace gltest
