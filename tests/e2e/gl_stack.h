// The fixture of the OpenGL escape tests end to end: a machine, the drivers,
// a desktop and client processes; windows the engine makes and gives a
// pixel format; requests built word by word and sent as the engine sends
// a client's escape; and what a client can see of the result: the replies,
// the screen, the chip model's registers and memory, the pool and the
// engine's driver objects (one for each render context).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_stack.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "machines.h"
#include "ntsim.h"
#include "trovadif.h"

namespace gltest {

// The client rectangle of a window made without one.
inline constexpr RECTL kClient{10, 10, 650, 490};
// The sub-commands that name a render context by its handle.
inline constexpr ULONG kContextSubCommands[] = {GLINT_CMD_SEND_DATA,           GLINT_CMD_SET_CONTEXT,
                                                GLINT_CMD_DELETE_CONTEXT,      GLINT_CMD_MAP_MEMORY,
                                                GLINT_CMD_MAP_DMA_MEMORY,      GLINT_CMD_UNMAP_DMA_MEMORY,
                                                GLINT_CMD_SET_CONTEXT_GID,     GLINT_CMD_GAMMA_LOCK_MEMORY,
                                                GLINT_CMD_GAMMA_UNLOCK_MEMORY, GLINT_CMD_GAMMA_SET_CLOCK_SPEED,
                                                GLINT_CMD_SHARE_LISTS};

class GlStack : public DriverStackTest<> {
 protected:
  void TearDown() override {
    for (nt::Process* p : processes_) nt::DestroyProcess(p);
    processes_.clear();
    UnloadDrivers();
    eng::Fault(eng::EngFault::Pool) = hw::FaultPoint{};
    hw::ResetMachine();
  }

  void Boot(const std::string& file = "default.json", const std::vector<hw::RegistrySeed>& seeds = {}, ULONG bpp = 8) {
    hw::MachineDesc d = support::MachineDesc(file);
    for (const auto& s : seeds) d.registry.push_back(s);
    ASSERT_TRUE(support::Build(d));
    EnableDesktop(1024, 768, bpp, 60);
    client_ = NewProcess("gl client");
    objects_ = eng::DriverObjectCount();
  }
  nt::Process* NewProcess(const std::string& name) {
    processes_.push_back(nt::CreateUserProcess(name));
    return processes_.back();
  }
  // The process ends: the engine destroys its windows and runs the driver
  // objects' callbacks in it.
  void EndProcess(nt::Process* p) {
    nt::DestroyProcess(p);
    std::erase(processes_, p);
    if (p == client_) client_ = nullptr;
  }

  // The first pixel format of the desktop with a double buffer
  // (PFD_DOUBLEBUFFER) or without one; 0 when there is none.
  LONG Format(bool bDouble) {
    PIXELFORMATDESCRIPTOR pfd{};
    const LONG n = eng::DescribePixelFormat(*desk_, 1, 0, nullptr);
    for (LONG i = 1; i <= n; ++i) {
      if (eng::DescribePixelFormat(*desk_, i, sizeof pfd, &pfd) <= 0) return 0;
      if (((pfd.dwFlags & PFD_DOUBLEBUFFER) != 0) == bDouble) return i;
    }
    return 0;
  }
  // A window the engine makes at the client rectangle, owned by a process
  // (the test's client by default), with the pixel format set on it.
  HWND Open(const RECTL& client, LONG format, nt::Process* owner = nullptr) {
    if (eng::DescribePixelFormat(*desk_, 1, 0, nullptr) <= 0) return nullptr;  // the format list is built
    HWND h = eng::CreateWindow(*desk_, client, {}, owner ? owner : client_);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(h && eng::SetPixelFormat(*desk_, h, format));
    return h;
  }
  // A window of the given pixel format at kClient.
  HWND AddWindow(LONG format = 1, nt::Process* owner = nullptr) { return Open(kClient, format, owner); }
  // A double-buffered window at kClient that swaps by blit: a visible
  // single-buffered window beside it keeps it from page flipping.
  HWND AddBlitWindow() {
    HWND h = AddWindow(Format(true));
    Open(RECTL{700, 600, 800, 700}, Format(false));
    return h;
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
  // The window's WNDOBJ as the word an escape names it by (0: none).
  static ULONG WndWord(HWND h) { return h ? static_cast<ULONG>(reinterpret_cast<uintptr_t>(eng::WindowObject(h))) : 0; }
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
    // The request names the window (a WNDOBJ the engine made, or a forged
    // word): it goes in as the escape's WNDOBJ, as the engine writes it.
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

  // A render context for the window (the creation reply's 24 bytes in
  // *reply); its handle, 0 on failure.
  ULONG Create(HWND w, nt::Process* p = nullptr, std::vector<uint8_t>* reply = nullptr, ULONG bottom_up = 0) {
    std::vector<uint8_t> out;
    const LONG r =
        Cmd(Request(GLINT_CMD_CREATE_CONTEXT, bottom_up, {}, WndWord(w)), &out, sizeof(GlintCreateContextReply), p);
    if (reply) *reply = out;
    return r == GLS_SUCCESS ? Word(out, 0) : 0;
  }
  LONG Bind(ULONG handle, HWND w, nt::Process* p = nullptr) {
    std::vector<uint8_t> out;
    return Cmd(Request(GLINT_CMD_SET_CONTEXT, handle, {}, WndWord(w)), &out, 4, p);
  }
  LONG Delete(ULONG handle, nt::Process* p = nullptr) {
    return Cmd(Request(GLINT_CMD_DELETE_CONTEXT, handle), nullptr, 0, p);
  }
  // A context made for the window and bound to it; its handle (0 on a
  // failure).
  ULONG CreateFor(HWND w, nt::Process* p = nullptr, ULONG bottom_up = 0) {
    const ULONG h = Create(w, p, nullptr, bottom_up);
    return h && Bind(h, w, p) == GLS_SUCCESS ? h : 0;
  }

  // Live render contexts: the driver objects the engine holds past those
  // of the booted desktop (each context is one).
  size_t Contexts() const { return eng::DriverObjectCount() - objects_; }
  // Live pool bytes under the driver's tag.
  static uint64_t DriverPoolBytes() {
    uint64_t n = 0;
    for (const auto& b : eng::LivePoolBlocks())
      if (b.tag == 0x6E697744) n += b.bytes;  // "Dwin"
    return n;
  }

  // The screen as the engine's desktop surface holds it (32 bits a pixel).
  ULONG Pixel(LONG x, LONG y) {
    ULONG v = 0;
    const SURFOBJ* so = desk_->primary();
    std::memcpy(&v, static_cast<const uint8_t*>(so->pvScan0) + y * so->lDelta + x * 4, 4);
    return v;
  }
  template <class F>
  void Fill(LONG x0, LONG y0, LONG x1, LONG y1, F f) {
    const SURFOBJ* so = desk_->primary();
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x) {
        const ULONG v = static_cast<ULONG>(f(x, y));
        std::memcpy(static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta + x * 4, &v, 4);
      }
  }
  // The board's first rendering chip and a core register of it.
  static hw::GlintChip* Render() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  static ULONG Reg(ULONG tag) { return Render()->Peek(0x8000 + 8 * tag, 4); }
  // The display buffer the chip shows (0 or 1) once a frame start has
  // passed (20 ms: more than a frame at 60 Hz).
  static hw::GlintScanoutState Shown() {
    hw::Advance(20'000'000);
    return hw::GlintScanoutOf(hw::GlintModel(hw::M().Glint()));
  }
  // Whether the window page-flips, as its swap shows: the swap shows the
  // other display buffer. The swap is undone by a second one when asked.
  bool SwapFlips(HWND h, bool undo = false) {
    const hw::u32 before = Shown().buffer;
    if (!eng::SwapBuffers(*desk_, h)) return false;
    const bool flips = Shown().buffer != before;
    if (undo && flips) eng::SwapBuffers(*desk_, h);
    return flips;
  }
  static std::vector<uint32_t> Snapshot(hw::MemoryRegion* r) {
    std::vector<uint32_t> v(r->installed() / 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = r->Read(static_cast<uint32_t>(4 * i), 4);
    return v;
  }

  nt::Process* client_ = nullptr;
  std::vector<nt::Process*> processes_;
  size_t objects_ = 0;
};

}  // namespace gltest
