// Instruction counts of the simulation's hot paths. Each scenario prepares
// its machine, then runs its measured part between two toggles of
// callgrind's collection, so that `valgrind --tool=callgrind
// --collect-atstart=no` counts only that part (bench/callgrind.sh runs them
// all and prints the counts per repetition). Without valgrind the toggles
// do nothing and the program just runs the scenarios.
//   bench_sim SCENARIO      one scenario; prints "SCENARIO REPETITIONS"
//   bench_sim               the list of scenarios
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/glclient.h"
#include "ddsim.h"
#include "ddsoft.h"
#include "engsim.h"
#include "engwnd.h"
#include "glintregs.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "mtrovam.h"
#include "ntsim.h"

namespace {

constexpr ULONG kControlBase = 0xC4000000;  // board 0's control registers on the default machine
// A core register the front end forwards to the rendering chip.
constexpr ULONG kCoreRegister = GLINT_TAG_REG(GLTAG_FB_READ_MODE);
constexpr ULONG kOutputFifoWords = 0x20;  // control register: words waiting in the output FIFO
constexpr ULONG kMiscOutputRead = 0x3CC;
constexpr ULONG kInputStatus1 = 0x3DA;
constexpr UCHAR kVerticalRetrace = 0x08;
constexpr int kAccesses = 10000;
// The bytes of the input-FIFO window the 2-D scenarios fill as a ring.
constexpr ULONG kFifoWindowBytes = 0xFC0;
constexpr ULONG kRectHeader = 0x00D58000;  // 0x000, 0x002, 0x004, 0x006, 0x007
constexpr ULONG kReadMode1024 = 6;        // pitch 1024 pixels
constexpr ULONG kRenderBlockFill = 0x48, kRenderTrapezoid = 0x40, kReadSource = 0x200;
constexpr ULONG kScreenWidth = 1024, kScreenHeight = 768;

// Registry values the next machine gets beside its file's (a scenario sets
// them before it boots and clears them after).
std::vector<hw::RegistrySeed> g_extra_registry;

bool LoadMachine(const char* file) {
  std::string error;
  if (!g_extra_registry.empty()) {
    hw::MachineDesc desc;
    if (hw::ParseMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/" + file, &desc, &error)) {
      desc.registry.insert(desc.registry.end(), g_extra_registry.begin(), g_extra_registry.end());
      if (hw::BuildMachine(desc, &error)) return true;
    }
    std::fprintf(stderr, "%s: %s\n", file, error.c_str());
    return false;
  }
  if (hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/" + file, &error)) return true;
  std::fprintf(stderr, "%s: %s\n", file, error.c_str());
  return false;
}
bool LoadDefault() { return LoadMachine("default.json"); }

bool Boot(const char* machine = "default.json") {
  return LoadMachine(machine) && nt::LoadMiniport(TROVAM_PATH) == STATUS_SUCCESS;
}

HANDLE Open() {
  HANDLE h = nullptr;
  if (nt::VideoDevices().empty() || nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h) != STATUS_SUCCESS)
    return nullptr;
  return h;
}

ULONG Request(HANDLE h, ULONG code, void* in, ULONG in_len, void* out, ULONG out_len) {
  ULONG returned = 0;
  return VideoDeviceIoControl(h, code, in, in_len, out, out_len, &returned);
}

std::vector<VIDEO_MODE_INFORMATION> Modes(HANDLE h) {
  VIDEO_NUM_MODES n{};
  Request(h, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n);
  std::vector<VIDEO_MODE_INFORMATION> modes(n.NumModes);
  Request(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes.data(),
          static_cast<ULONG>(modes.size() * sizeof(VIDEO_MODE_INFORMATION)));
  return modes;
}

#define MEASURED(...)          \
  do {                         \
    CALLGRIND_TOGGLE_COLLECT; \
    __VA_ARGS__;               \
    CALLGRIND_TOGGLE_COLLECT; \
  } while (0)

int RegisterWrite() {
  if (!LoadDefault()) return -1;
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = kControlBase;
  auto* regs = static_cast<UCHAR*>(MmMapIoSpace(pa, 0x10000, MmNonCached));
  if (!regs) return -1;
  auto* reg = reinterpret_cast<PULONG>(regs + kCoreRegister);
  WRITE_REGISTER_ULONG(reg, 0);  // the decode map is built before counting
  MEASURED(for (int i = 0; i < kAccesses; ++i) WRITE_REGISTER_ULONG(reg, static_cast<ULONG>(i)));
  return kAccesses;
}

volatile ULONG g_cell;

// Words into the FIFO window of board 0's front end, as the 2-D code stores them.
struct Fifo {
  PULONG window = nullptr;
  ULONG at = 0;
  void Put(ULONG w) {
    WRITE_REGISTER_ULONG(window + at, w);
    at = (at + 1) % (kFifoWindowBytes / 4);
  }
  void Pair(ULONG tag, ULONG v) {
    Put(tag);
    Put(v);
  }
  void Rect(ULONG l, ULONG t, ULONG r, ULONG b, ULONG render) {
    for (ULONG w : {kRectHeader, l << 16, r << 16, t << 16, b - t, render}) Put(w);
  }
};

UCHAR* MapControl() {
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = kControlBase;
  return static_cast<UCHAR*>(MmMapIoSpace(pa, 0x10000, MmNonCached));
}

// An 8-bpp 1024-pixel-pitch screen on the rendering chip behind the front end.
bool Screen8(Fifo* f) {
  UCHAR* regs = LoadDefault() ? MapControl() : nullptr;
  if (!regs) return false;
  f->window = reinterpret_cast<PULONG>(regs + GLINT_FIFO_WINDOW);
  f->Pair(GLTAG_PIXEL_SIZE, 2);
  f->Pair(GLTAG_FB_READ_MODE, kReadMode1024);
  f->Pair(GLTAG_FB_HW_WRITE_MASK, ~0u);
  f->Pair(GLTAG_DY, 0x10000);
  return true;
}

// Reads of one register of board 0's front end: a core register it
// forwards to the rendering chip, and a control register (the output FIFO's
// count): counts per read.
int RegisterRead(ULONG offset) {
  UCHAR* regs = LoadDefault() ? MapControl() : nullptr;
  if (!regs) return -1;
  auto* reg = reinterpret_cast<PULONG>(regs + offset);
  READ_REGISTER_ULONG(reg);  // the decode map is built before counting
  volatile ULONG sink = 0;
  MEASURED(for (int i = 0; i < kAccesses; ++i) sink = READ_REGISTER_ULONG(reg));
  (void)sink;
  return kAccesses;
}
int RegisterReadCore() { return RegisterRead(kCoreRegister); }
int RegisterReadControl() { return RegisterRead(kOutputFifoWords); }

int FifoWord() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  // Runs of pairs straight through the window, from its start: the count is
  // the words', not the ring arithmetic of Fifo::Put.
  constexpr int kPairs = kAccesses / 2, kRun = static_cast<int>(kFifoWindowBytes / 8);
  MEASURED(for (int i = 0; i < kPairs;) {
    PULONG p = f.window;
    for (const int end = std::min(i + kRun, kPairs); i < end; ++i, p += 2) {
      WRITE_REGISTER_ULONG(p, GLTAG_FB_BLOCK_COLOR);
      WRITE_REGISTER_ULONG(p + 1, static_cast<ULONG>(i));
    }
  });
  return kAccesses;
}

// The same pairs as runs of stores of 4 pairs each (as a group of register
// writes goes), from the window's start: counts per word.
int FifoRun() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  constexpr int kPairs = kAccesses / 2, kRun = static_cast<int>(kFifoWindowBytes / 8), kGroup = 4;
  ULONG words[2 * kGroup];
  MEASURED(for (int i = 0; i < kPairs;) {
    PULONG p = f.window;
    for (const int end = std::min(i + kRun, kPairs); i < end; i += kGroup, p += 2 * kGroup) {
      for (int k = 0; k < kGroup; ++k) {
        words[2 * k] = GLTAG_FB_BLOCK_COLOR;
        words[2 * k + 1] = static_cast<ULONG>(i + k);
      }
      WRITE_REGISTER_BUFFER_ULONG(p, words, 2 * kGroup);
    }
  });
  return kAccesses;
}

// A block fill of the whole screen: counts per pixel.
int BlockFill() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  f.Pair(GLTAG_FB_BLOCK_COLOR, 0x12121212);
  MEASURED(f.Rect(0, 0, kScreenWidth, kScreenHeight, kRenderBlockFill));
  return static_cast<int>(kScreenWidth * kScreenHeight);
}

// A screen copy one line down (read source): counts per pixel.
int ScreenCopy() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  f.Pair(GLTAG_FB_READ_MODE, kReadMode1024 | kReadSource);
  f.Pair(GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-static_cast<LONG>(kScreenWidth)));
  MEASURED(f.Rect(0, 1, kScreenWidth, kScreenHeight, kRenderTrapezoid));
  return static_cast<int>(kScreenWidth * (kScreenHeight - 1));
}

// A 256x256 copy with a source colour key through the chroma test (every
// other source pixel the key), 300 lines down: counts per pixel.
constexpr ULONG kKeyedSide = 256;
int KeyCopy() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  auto* fb = static_cast<UCHAR*>(hw::M().Glint()->frame_buffer->host());
  for (ULONG y = 0; y < kKeyedSide; ++y)
    for (ULONG x = 0; x < kKeyedSide; ++x) fb[y * kScreenWidth + x] = (x & 1) ? 0x11 : 0x22;
  f.Pair(GLTAG_ALPHA_BLEND_MODE, 0x2E00);  // colour index, as the DirectDraw copy at 8 bpp
  f.Pair(GLTAG_CHROMA_UPPER_BOUND, 0x11);
  f.Pair(GLTAG_CHROMA_LOWER_BOUND, 0x11);
  f.Pair(GLTAG_CHROMA_TEST_MODE, 9);
  f.Pair(GLTAG_FB_READ_MODE, kReadMode1024 | kReadSource);
  f.Pair(GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-300 * static_cast<LONG>(kScreenWidth)));
  MEASURED(f.Rect(0, 300, kKeyedSide, 300 + kKeyedSide, kRenderTrapezoid));
  return static_cast<int>(kKeyedSide * kKeyedSide);
}

// The rasteriser's fixed cost of a line: an 8-pixel-wide block fill and an
// 8-pixel-wide copy one line down, each over the screen's height, counted
// per line.
constexpr ULONG kNarrow = 8;
int FillRows() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  f.Pair(GLTAG_FB_BLOCK_COLOR, 0x12121212);
  MEASURED(f.Rect(64, 0, 64 + kNarrow, kScreenHeight, kRenderBlockFill));
  return static_cast<int>(kScreenHeight);
}

int CopyRows() {
  Fifo f;
  if (!Screen8(&f)) return -1;
  f.Pair(GLTAG_FB_READ_MODE, kReadMode1024 | kReadSource);
  f.Pair(GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-static_cast<LONG>(kScreenWidth)));
  MEASURED(f.Rect(64, 1, 64 + kNarrow, kScreenHeight, kRenderTrapezoid));
  return static_cast<int>(kScreenHeight - 1);
}

// The display driver's blank wait: from the middle of a frame, poll the line
// counter until it is back at the start (the poll skips ahead line by line).
int LineWait() {
  UCHAR* regs = LoadDefault() ? MapControl() : nullptr;
  if (!regs) return -1;
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + GLINT_VTG_VLIMIT), 806);
  auto* line = reinterpret_cast<PULONG>(regs + GLINT_VTG_LINE_NUMBER);
  while (READ_REGISTER_ULONG(line) < 400) {
  }
  const hw::u64 start = hw::Now();
  MEASURED(while (static_cast<LONG>(READ_REGISTER_ULONG(line)) > 2) {});
  std::fprintf(stderr, "line wait: %llu ns of virtual time\n", static_cast<unsigned long long>(hw::Now() - start));
  return 1;
}

int VolatileStore() {
  MEASURED(for (int i = 0; i < kAccesses; ++i) g_cell = static_cast<ULONG>(i));
  return kAccesses;
}

int PortRead() {
  if (!LoadDefault()) return -1;
  auto* port = reinterpret_cast<PUCHAR>(kMiscOutputRead);
  READ_PORT_UCHAR(port);
  volatile UCHAR sink = 0;
  MEASURED(for (int i = 0; i < kAccesses; ++i) sink = READ_PORT_UCHAR(port));
  (void)sink;
  return kAccesses;
}

int BootDefault() {
  bool ok = false;
  MEASURED(ok = Boot());
  return ok ? 1 : -1;
}

int ModeSet() {
  if (!Boot()) return -1;
  HANDLE h = Open();
  if (!h) return -1;
  for (const VIDEO_MODE_INFORMATION& m : Modes(h)) {
    if (m.VisScreenWidth != 1024 || m.VisScreenHeight != 768 || m.BitsPerPlane != 8 || m.Frequency != 60) continue;
    // The miniport takes the whole record of the mode, as its list gives it.
    VIDEO_MODE_INFORMATION mode = m;
    ULONG status = 0;
    MEASURED(status = Request(h, IOCTL_VIDEO_SET_CURRENT_MODE, &mode, sizeof mode, nullptr, 0));
    return status == NO_ERROR ? 1 : -1;
  }
  return -1;
}

int ModeList() {
  if (!Boot()) return -1;
  HANDLE h = Open();
  if (!h) return -1;
  std::vector<VIDEO_MODE_INFORMATION> modes(Modes(h).size());
  const auto bytes = static_cast<ULONG>(modes.size() * sizeof(VIDEO_MODE_INFORMATION));
  ULONG status = 0;
  MEASURED(status = Request(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes.data(), bytes));
  return status == NO_ERROR && !modes.empty() ? 1 : -1;
}

// One frame of the board: the retrace flag of the rendering chip's
// interrupt flags cleared, then polled until the next retrace sets it.
int RetraceWait() {
  if (!LoadDefault()) return -1;
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = kControlBase;
  auto* regs = static_cast<UCHAR*>(MmMapIoSpace(pa, 0x1000, MmNonCached));
  if (!regs) return -1;
  auto* flags = reinterpret_cast<PULONG>(regs + GLINT_INT_FLAGS);
  while (!(READ_REGISTER_ULONG(flags) & GLINT_INT_RETRACE)) {
  }
  WRITE_REGISTER_ULONG(flags, GLINT_INT_RETRACE);
  const hw::u64 start = hw::Now();
  MEASURED(while (!(READ_REGISTER_ULONG(flags) & GLINT_INT_RETRACE)) {});
  std::fprintf(stderr, "retrace wait: %llu ns of virtual time\n", static_cast<unsigned long long>(hw::Now() - start));
  return 1;
}

// The same on the VGA: from the start of one vertical retrace to the start
// of the next, polling input status 1 (whose display bit changes twice a
// line, so the poll is cut into two pieces a line).
int VgaRetraceWait() {
  if (!LoadDefault()) return -1;
  auto* status = reinterpret_cast<PUCHAR>(kInputStatus1);
  while (READ_PORT_UCHAR(status) & kVerticalRetrace) {
  }
  while (!(READ_PORT_UCHAR(status) & kVerticalRetrace)) {
  }
  const hw::u64 start = hw::Now();
  MEASURED({
    while (READ_PORT_UCHAR(status) & kVerticalRetrace) {
    }
    while (!(READ_PORT_UCHAR(status) & kVerticalRetrace)) {
    }
  });
  std::fprintf(stderr, "VGA retrace wait: %llu ns of virtual time\n", static_cast<unsigned long long>(hw::Now() - start));
  return 1;
}

// The engine's software drawing over a 1024 x 768 x 32 screen (the
// reference of the drivers' pixel checks): a pattern-invert blit with a
// colour brush, counted per pixel.
int EngPatBlt() {
  HBITMAP h = EngCreateBitmap(SIZEL{1024, 768}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* so = h ? EngLockSurface(h) : nullptr;
  if (!so) return -1;
  std::vector<ULONG> colors(64);
  for (ULONG i = 0; i < 64; ++i) colors[i] = i * 0x01030507u;
  eng::Brush brush(BMF_32BPP, colors);
  RECTL r{0, 0, 1024, 768};
  POINTL org{3, 5};
  BOOL ok = FALSE;
  MEASURED(ok = EngBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.get(), &org, 0x5A5A));
  EngUnlockSurface(so);
  EngDeleteSurface(h);
  return ok ? 1024 * 768 : -1;
}

// ---- The display driver's drawing on an enabled desktop ----

// The default machine booted, the miniport's first device open, the display
// driver loaded and a 1024 x 768 x 8 @ 60 desktop enabled on them, as the
// simulator's desktop and draw commands bring them up; taken down in the
// engine's order.
// With multi set, the multi-board driver over the multi-board device of
// the machine's boards (one on the default machine).
struct DriverDesktop {
  HANDLE h = nullptr;
  HANDLE multi_device = nullptr;
  eng::Driver* driver = nullptr;
  std::unique_ptr<eng::Desktop> desk;
  SURFOBJ* screen = nullptr;

  bool Up(ULONG bpp = 8, const char* machine = "default.json", bool multi = false) {
    if (!Boot(machine) || !(h = Open())) return false;
    if (multi && !(multi_device = mtrovam::Create(h))) return false;
    if (!(driver = eng::LoadDisplayDriver(multi ? MTROVAD_PATH : TROVAD_PATH))) {
      std::fprintf(stderr, "display driver: %s\n", eng::LastDriverError().c_str());
      return false;
    }
    desk = std::make_unique<eng::Desktop>(driver, multi ? multi_device : h);
    if (!desk->Enable(eng::MakeDevMode(kScreenWidth, kScreenHeight, bpp, 60))) return false;
    screen = desk->primary();
    return screen != nullptr;
  }
  ~DriverDesktop() {
    desk.reset();
    if (driver) eng::UnloadDisplayDriver(driver);
    if (multi_device) mtrovam::Delete(multi_device);
    if (h) nt::CloseVideoDevice(h);
  }
  template <typename F>
  F Fn(ULONG index) const {
    return reinterpret_cast<F>(eng::DriverFunction(driver, index));
  }
};

// Render and continue words the board's rendering chips took so far.
hw::u64 RenderWords() {
  hw::u64 n = 0;
  if (hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint()))
    for (const hw::GlintChip* c : model->chips)
      if (!c->IsFrontEnd()) n += c->tag_log.Renders();
  return n;
}

// One driver call, made once to check that the driver drew it on the chip
// (TRUE, no call of the engine's software drawing, render words on a
// rendering chip), then again between the toggles. Whatever the first call
// leaves cached (a realized brush, glyphs) the measured call finds, as a
// repeated call from the engine does.
template <typename Call>
bool DrawnByChip(const char* what, Call call) {
  const uint32_t soft = eng::SoftwareDrawCalls();
  const hw::u64 renders = RenderWords();
  const BOOL ok = call();
  if (ok && eng::SoftwareDrawCalls() == soft && RenderWords() != renders) return true;
  std::fprintf(stderr, "%s: %s\n", what,
               !ok ? "the driver returned FALSE"
               : eng::SoftwareDrawCalls() != soft ? "the driver handed it to the engine"
                                                  : "no render words reached the chip");
  return false;
}

template <typename Call>
int MeasureDriverCall(const char* what, int reps, Call call) {
  if (!DrawnByChip(what, call)) return -1;
  const uint32_t soft = eng::SoftwareDrawCalls();
  const hw::u64 renders = RenderWords();
  BOOL ok = FALSE;
  MEASURED(ok = call());
  return ok && eng::SoftwareDrawCalls() == soft && RenderWords() != renders ? reps : -1;
}

constexpr LONG kBlit = 256;  // side of the blits' square
constexpr int kBlitPixels = kBlit * kBlit;

// Each drawing call below is measured twice: on the driver's desktop through
// the driver's entry point (drv_*, drawn by the chip) and as the engine's
// own software drawing of the same call on an 8-bpp DIB of the screen's size
// (eng_*), so that one run of bench/callgrind.sh prints their ratio.
struct SoftScreen {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  bool Up(ULONG bpp = 8) {
    const ULONG format = bpp == 8 ? BMF_8BPP : bpp == 32 ? BMF_32BPP : BMF_16BPP;
    h = EngCreateBitmap(SIZEL{static_cast<LONG>(kScreenWidth), static_cast<LONG>(kScreenHeight)}, 0, format,
                        BMF_TOPDOWN, nullptr);
    so = h ? EngLockSurface(h) : nullptr;
    return so != nullptr;
  }
  ~SoftScreen() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
};

template <typename Call>
int MeasureSoftCall(int reps, Call call) {
  BOOL ok = FALSE;
  call();  // what the first call leaves cached the measured call finds
  MEASURED(ok = call());
  return ok ? reps : -1;
}

// The target of a drawing call: the driver's desktop or the software screen.
struct Target {
  bool soft = false;
  DriverDesktop d;
  SoftScreen s;
  bool Up(bool software, ULONG bpp = 8, bool multi = false) {
    soft = software;
    return soft ? s.Up(bpp) : d.Up(bpp, "default.json", multi);
  }
  SURFOBJ* surface() const { return soft ? s.so : d.screen; }
  template <typename Call>
  int Measure(const char* what, int reps, Call call) {
    return soft ? MeasureSoftCall(reps, call) : MeasureDriverCall(what, reps, call);
  }
};

using BitBltFn = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*,
                          POINTL*, ROP4);
BitBltFn BitBltOf(const Target& t) {
  return t.soft ? static_cast<BitBltFn>(EngBitBlt) : t.d.Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
}

// DrvBitBlt of a solid brush (PATCOPY) on a 256 x 256 rectangle, no clip:
// counts per pixel.
int SolidFill(bool soft) {
  Target t;
  if (!t.Up(soft)) return -1;
  BitBltFn blt = BitBltOf(t);
  if (!blt) return -1;
  eng::Brush brush(0x5A);
  return t.Measure("DrvBitBlt solid", kBlitPixels, [&] {
    RECTL r{100, 100, 100 + kBlit, 100 + kBlit};
    return blt(t.surface(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.get(), nullptr, 0xF0F0);
  });
}

// DrvBitBlt of a solid brush (PATCOPY) on a rectangle kNarrow pixels wide
// and 600 lines high, no clip, at bpp: counts per line.
constexpr LONG kNarrowRows = 600;
int NarrowFill(bool soft, ULONG bpp) {
  Target t;
  if (!t.Up(soft, bpp)) return -1;
  BitBltFn blt = BitBltOf(t);
  if (!blt) return -1;
  eng::Brush brush(0x5A);
  return t.Measure("DrvBitBlt narrow", kNarrowRows, [&] {
    RECTL r{100, 100, 100 + static_cast<LONG>(kNarrow), 100 + kNarrowRows};
    return blt(t.surface(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.get(), nullptr, 0xF0F0);
  });
}

// DrvCopyBits of 256 x 256 pixels from one place of the screen to another
// (not overlapping): counts per pixel.
int ScreenToScreen(bool soft) {
  Target t;
  if (!t.Up(soft)) return -1;
  using CopyFn = BOOL (*)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
  CopyFn copy = soft ? static_cast<CopyFn>(EngCopyBits) : t.d.Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
  if (!copy) return -1;
  return t.Measure("DrvCopyBits", kBlitPixels, [&] {
    RECTL r{400, 300, 400 + kBlit, 300 + kBlit};
    POINTL from{50, 20};
    return copy(t.surface(), t.surface(), nullptr, nullptr, &r, &from);
  });
}

// DrvBitBlt of a monochrome 8 x 8 pattern brush (PATCOPY) on 256 x 256,
// the brush realized by the driver (or the engine): counts per pixel.
int PatternFill(bool soft) {
  Target t;
  if (!t.Up(soft)) return -1;
  BitBltFn blt = BitBltOf(t);
  if (!blt) return -1;
  const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  eng::Brush brush(rows, 0x0F, 0xF0);
  brush.SetTarget(t.surface());
  return t.Measure("DrvBitBlt pattern", kBlitPixels, [&] {
    RECTL r{100, 100, 100 + kBlit, 100 + kBlit};
    POINTL org{3, 5};
    return blt(t.surface(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.get(), &org, 0xF0F0);
  });
}

// DrvBitBlt (SRCCOPY) of a 256 x 256 8-bpp DIB to the screen through a
// translation table: counts per pixel.
int Image8(bool soft) {
  Target t;
  if (!t.Up(soft)) return -1;
  BitBltFn blt = BitBltOf(t);
  if (!blt) return -1;
  HBITMAP hbm = EngCreateBitmap(SIZEL{kBlit, kBlit}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* dib = hbm ? EngLockSurface(hbm) : nullptr;
  if (!dib) return -1;
  uint32_t seed = 7;
  for (LONG y = 0; y < kBlit; ++y) {
    auto* row = static_cast<uint8_t*>(dib->pvScan0) + static_cast<ptrdiff_t>(y) * dib->lDelta;
    for (LONG x = 0; x < kBlit; ++x) row[x] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  std::vector<ULONG> table(256);
  for (ULONG i = 0; i < 256; ++i) table[i] = (i * 37 + 11) & 0xFF;
  int reps = -1;
  {
    eng::Xlate xlate(table);
    reps = t.Measure("DrvBitBlt image", kBlitPixels, [&] {
      RECTL r{200, 150, 200 + kBlit, 150 + kBlit};
      POINTL zero{0, 0};
      return blt(t.surface(), dib, nullptr, nullptr, xlate.get(), &r, &zero, nullptr, nullptr, nullptr, 0xCCCC);
    });
  }
  EngUnlockSurface(dib);
  EngDeleteSurface(hbm);
  return reps;
}

// DrvTextOut of 64 glyphs (or kGlyphs) of the engine's built-in font,
// transparent, at 8 bpp (or bpp; the engine's screen of the same depth), by
// trovad (or with multi by mtrovad on the machine's one board), without a
// clip (or with clipped under one rectangle of the whole screen, as each
// board of a desktop of several is given its part): counts per glyph.
int Text(bool soft, ULONG bpp = 8, int kGlyphs = 64, bool multi = false, bool clipped = false) {
  Target t;
  if (!t.Up(soft, bpp, multi)) return -1;
  using TextFn = BOOL (*)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);
  TextFn textout = soft ? static_cast<TextFn>(EngTextOut) : t.d.Fn<PFN_DrvTextOut>(INDEX_DrvTextOut);
  if (!textout) return -1;
  std::string str;
  for (int i = 0; i < kGlyphs; ++i) str += static_cast<char>('!' + i);  // printable, no space
  eng::Font font;
  eng::Text text(font, POINTL{40, 200}, str);
  eng::Brush fg(0xFF), bg(0x00);
  eng::Clip screen({RECTL{0, 0, static_cast<LONG>(kScreenWidth), static_cast<LONG>(kScreenHeight)}});
  CLIPOBJ* pco = clipped ? screen.get() : nullptr;
  return t.Measure("DrvTextOut", kGlyphs, [&] {
    STROBJ_vEnumStart(text.get());
    return textout(t.surface(), text.get(), font.get(), pco, nullptr, nullptr, fg.get(), bg.get(), nullptr, 0x0D0D);
  });
}

// DrvStrokePath of a solid cosmetic polyline of 100 lines, each 200 pixels
// long (a zigzag between two rows; with diagonal, diagonals back and forth
// between x 100 and 500, which the driver hands to the chip's line unit):
// counts per line.
int Lines(bool soft, ULONG bpp = 8, bool diagonal = false) {
  Target t;
  if (!t.Up(soft, bpp)) return -1;
  using StrokeFn = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX);
  StrokeFn stroke = soft ? static_cast<StrokeFn>(EngStrokePath) : t.d.Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  if (!stroke) return -1;
  constexpr int kLines = 100;
  eng::Path path;
  path.MoveTo(eng::Path::Px(100, 100));
  static constexpr LONG kDiagonalX[4] = {100, 300, 500, 300};
  for (int i = 1; i <= kLines; ++i)
    path.LineTo(eng::Path::Px(diagonal ? kDiagonalX[i % 4] : 100 + 8 * i, i % 2 ? 300 : 100));
  eng::Brush pen(0x3C);
  LINEATTRS la{};
  la.elWidth = 1;
  return t.Measure("DrvStrokePath", kLines, [&] {
    PATHOBJ_vEnumStart(path.get());
    return stroke(t.surface(), path.get(), nullptr, nullptr, pen.get(), nullptr, &la, 0x0D0D);
  });
}

// ---- The OpenGL escape ----

// One OPENGL_CMD of the empty sub-command (110) from a client process
// through the engine's escape path to the driver and back: counts per
// escape.
int GlNopEscape() {
  DriverDesktop d;
  if (!d.Up()) return -1;
  nt::Process* p = nt::CreateUserProcess("bench client");
  const ULONG in[5] = {110, 0, 0, 0, 0};
  constexpr ULONG kOpenGLCmd = 0x1100;
  constexpr int kReps = 1000;
  bool ok = d.desk->Escape(p, kOpenGLCmd, in, sizeof in, nullptr, 0) == 1;
  if (ok) MEASURED(for (int i = 0; i < kReps; ++i) ok &= d.desk->Escape(p, kOpenGLCmd, in, sizeof in, nullptr, 0) == 1);
  nt::DestroyProcess(p);
  return ok ? kReps : -1;
}

// ---- OpenGL swaps ----

// A 640 x 480 double-buffered window with a bound render context; with
// `blit` a visible single-buffered window keeps it swapping by blit, else
// it page-flips. Each repetition is one swap of a frame (the frame's time
// passes after it, outside the count). The repetition count, or -1.
int GlSwap(bool blit) {
  DriverDesktop d;
  if (!d.Up()) return -1;
  nt::Process* p = nt::CreateUserProcess("bench client");
  LONG dbl = 0, single = 0;
  PIXELFORMATDESCRIPTOR pfd{};
  const LONG n = eng::DescribePixelFormat(*d.desk, 1, 0, nullptr);
  for (LONG i = 1; i <= n; ++i) {
    if (eng::DescribePixelFormat(*d.desk, i, sizeof pfd, &pfd) <= 0) continue;
    if ((pfd.dwFlags & 1) && !dbl) dbl = i;
    if (!(pfd.dwFlags & 1) && !single) single = i;
  }
  HWND a = eng::CreateWindow(*d.desk, RECTL{100, 100, 740, 580}, {}, p);
  bool ok = dbl && single && eng::SetPixelFormat(*d.desk, a, dbl);
  if (ok && blit) ok = eng::SetPixelFormat(*d.desk, eng::CreateWindow(*d.desk, RECTL{800, 600, 900, 700}, {}, p), single);
  WNDOBJ* pwo = eng::WindowObject(a);
  constexpr ULONG kOpenGLCmd = 0x1100;
  ULONG in[5] = {112, 0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo)), 0, 0};
  ULONG reply[6] = {};
  ok = ok && pwo && d.desk->WndobjEscape(p, pwo, kOpenGLCmd, in, sizeof in, reply, sizeof reply) == 1;
  in[0] = 111;
  in[4] = reply[0];
  ULONG bound = 0;
  ok = ok && d.desk->WndobjEscape(p, pwo, kOpenGLCmd, in, sizeof in, &bound, sizeof bound) == 1;
  constexpr int kReps = 20;
  constexpr hw::u64 kFrameNs = 16666667;
  ok = ok && eng::SwapBuffers(*d.desk, a);
  hw::Advance(kFrameNs);
  // A blit swap renders on the chip; a flip swap changes the buffer shown.
  hw::GlintChip* lead = nullptr;
  if (hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint()))
    for (hw::GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !lead) lead = c;
  const hw::u64 renders = RenderWords(), flips = lead ? lead->Scanout(), lead->scanout_changes : 0;
  for (int i = 0; ok && i < kReps; ++i) {
    CALLGRIND_TOGGLE_COLLECT;
    ok = eng::SwapBuffers(*d.desk, a);
    CALLGRIND_TOGGLE_COLLECT;
    hw::Advance(kFrameNs);
  }
  if (ok && lead) {
    lead->Scanout();
    ok = blit ? RenderWords() >= renders + kReps && lead->scanout_changes == flips
              : lead->scanout_changes >= flips + kReps;
  }
  nt::DestroyProcess(p);
  return ok ? kReps : -1;
}
int GlBlitSwap() { return GlSwap(true); }
int GlFlipSwap() { return GlSwap(false); }
// One 256 x 256 RGBA texture level placed and downloaded (sub-command 141,
// texels inline) by a context of a client on a window of the machine's
// board: counts per texel. The level goes to the same block each time (the
// level's old block is freed first).
int TextureDownload(const char* machine, ULONG bpp) {
  DriverDesktop d;
  if (!d.Up(bpp, machine)) return -1;
  client::GlClient gl(d.desk.get(), "bench client");
  HWND w = eng::CreateWindow(*d.desk, RECTL{100, 100, 420, 340}, {}, gl.process());
  if (!w || eng::SetPixelFormat(*d.desk, w, 1) <= 0) {
    std::fprintf(stderr, "no pixel format\n");
    return -1;
  }
  const client::CreateContextReply c = gl.CreateContext(w);
  if (c.status <= 0) {
    std::fprintf(stderr, "create context: %ld\n", static_cast<long>(c.status));
    return -1;
  }
  client::GlRequest create;
  create.sub = 130;
  create.handle = c.handle;
  create.window = w;
  const LONG tex = gl.Command(create).status;
  if (tex <= 1) return -1;
  constexpr ULONG kSide = 256, kTexels = kSide * kSide;
  const float side = static_cast<float>(kSide);
  ULONG fside;
  std::memcpy(&fside, &side, 4);
  std::vector<ULONG> words = {static_cast<ULONG>(tex), 2, 0, 0, kSide, kSide, kSide, kSide, fside, fside, 8, 8, 0, 4};
  words.resize(words.size() + kTexels, 0xFF336699u);
  client::GlRequest level;
  level.sub = 141;
  level.handle = c.handle;
  level.window = w;
  level.cj_out = 4;
  level.payload.resize(4 * words.size());
  std::memcpy(level.payload.data(), words.data(), level.payload.size());
  const LONG first = gl.Command(level).status;  // the first placement
  if (first != 1) std::fprintf(stderr, "texture level: %ld\n", static_cast<long>(first));
  bool ok = first == 1;
  if (ok) MEASURED(ok = gl.Command(level).status == 1);
  return ok ? static_cast<int>(kTexels) : -1;
}
int TexDownload500TX() { return TextureDownload("delta_500tx.json", 32); }
int TexDownloadMX() { return TextureDownload("default.json", 32); }
// The same download on the default machine with the miniport's DMA pool
// set by registry values: pool buffers of 16 KB (shorter than the level,
// so the Gamma's rectangle DMA cannot take it and the buffered DMA sends
// it in chunks), or no pool (the context gets the FIFO transport).
int TextureDownloadWithPool(ULONG name_is_count, ULONG value) {
  hw::RegistrySeed seed;
  seed.key = "System\\CurrentControlSet\\Services\\trovam";
  seed.name = name_is_count ? "GLintDMA.NumberOfBuffers" : "GLintDMA.SizeOfBuffer";
  seed.dword = value;
  g_extra_registry = {seed};
  const int r = TextureDownload("default.json", 32);
  g_extra_registry.clear();
  return r;
}
int TexDownloadMXChunks() { return TextureDownloadWithPool(0, 16384); }
int TexDownloadMXFifo() { return TextureDownloadWithPool(1, 0); }
// ---- OpenGL read-back and host texturing ----

// A 256 x 256 OpenGL window with a render context and its command buffer
// on a 32-bpp desktop of the machine.
struct GlWindow {
  DriverDesktop d;
  std::unique_ptr<client::GlClient> gl;
  HWND window = nullptr;
  ULONG handle = 0;
  client::CommandBuffer buffer;
  bool Up(const char* machine) {
    if (!d.Up(32, machine)) return Why("desktop");
    gl = std::make_unique<client::GlClient>(d.desk.get(), "bench client");
    window = eng::CreateWindow(*d.desk, RECTL{100, 100, 356, 356}, {}, gl->process());
    if (!window || eng::SetPixelFormat(*d.desk, window, 1) != TRUE) return Why("pixel format");
    const client::CreateContextReply c = gl->CreateContext(window);
    if (c.status != 1) return Why("context");
    handle = c.handle;
    if (gl->SetContext(window, handle).status != 1) return Why("current context");
    if (c.transport == client::kTransportDma) {
      LONG st = 0;
      buffer = gl->MapDmaMemory(window, handle, c.dma_index, &st);
    } else {
      buffer = gl->CreateSection(c.buffer_bytes);
      if (gl->MapMemory(window, handle, buffer.section).status != 1) return Why("buffer");
    }
    return buffer.words != nullptr || Why("buffer");
  }
  static bool Why(const char* what) {
    std::fprintf(stderr, "no %s\n", what);
    return false;
  }
  LONG Command(ULONG sub, const std::vector<ULONG>& payload) {
    client::GlRequest r;
    r.sub = sub;
    r.handle = handle;
    r.payload.resize(4 * payload.size());
    if (!payload.empty()) std::memcpy(r.payload.data(), payload.data(), r.payload.size());
    r.window = window;
    return gl->Command(r).status;
  }
};

// A 256 x 256 read-back by sub-command ulCommand with read kind ulKind,
// as two 256 x 128 halves (the reply area of the 256 KB command buffer
// holds less than 65536 words): counts per read-back of the whole square.
int GlReadSquare(const char* machine, ULONG ulCommand, ULONG ulKind) {
  GlWindow w;
  if (!w.Up(machine)) return -1;
  auto read = [&] {
    bool ok = true;
    for (ULONG y : {0u, 128u}) {
      const LONG st = w.Command(ulCommand, {0, y, 256, 128, ulKind, 4, 0});
      if (st != 1) std::fprintf(stderr, "read: %ld\n", static_cast<long>(st));
      ok &= st == 1;
    }
    return ok;
  };
  bool ok = read();
  constexpr int kReps = 4;
  if (ok) MEASURED(for (int i = 0; i < kReps; ++i) ok &= read());
  return ok ? kReps : -1;
}
// Colour through sub-command 103; the machine picks the engine: Gamma
// output DMA through the line buffer on the default machine, the output
// FIFO on a Delta board.
int GlReadGammaDma() { return GlReadSquare("default.json", 103, 3); }
int GlReadFifo() { return GlReadSquare("delta_500tx.json", 103, 3); }
// The other engines of the default machine's board, through sub-command
// 121: depth values through the output FIFO behind the Gamma, and colour
// as 16-bit packed pairs through it.
int GlReadDepthFifo() { return GlReadSquare("default.json", 121, 1); }
int GlReadPacked16() { return GlReadSquare("default.json", 121, 3); }

// A host-textured 256 x 256 quad (sub-command 140) on the default
// machine: a 64 x 64 texture downloaded and bound as a client would, its
// filters linear, so that each pixel takes its level from the driver and
// its texels from the chip's texture memory, the colour replacing the
// pixel's; counts per pixel of the walk, its sampling and its messages.
int GlHostTexturedQuad() {
  GlWindow w;
  if (!w.Up("default.json")) return -1;
  auto bits = [](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
  };
  const LONG tex = w.Command(130, {});
  if (tex <= 1) return GlWindow::Why("texture");
  constexpr ULONG kSide = 64;
  std::vector<ULONG> level = {static_cast<ULONG>(tex), 2, 0, 0, kSide, kSide, kSide, kSide,
                              bits(float(kSide)), bits(float(kSide)), 6, 6, 0, 4};
  for (ULONG r = 0; r < kSide; ++r)
    for (ULONG c = 0; c < kSide; ++c) level.push_back(0xFF000000u | (r * 4) << 16 | (c * 4) << 8 | ((r ^ c) & 0xFF));
  client::GlRequest download;
  download.sub = 141;
  download.handle = w.handle;
  download.window = w.window;
  download.cj_out = 4;
  download.payload.resize(4 * level.size());
  std::memcpy(download.payload.data(), level.data(), download.payload.size());
  if (w.gl->Command(download).status <= 0) return GlWindow::Why("texture level");
  constexpr ULONG kLinear = 0x2601, kMinFilter = 0x2801, kMagFilter = 0x2800, kTarget2D = 0x0DE1;
  if (w.Command(131, {kTarget2D, kMinFilter, kLinear}) <= 0 || w.Command(131, {kTarget2D, kMagFilter, kLinear}) <= 0 ||
      w.Command(134, {static_cast<ULONG>(tex)}) <= 0)
    return GlWindow::Why("texture state");
  const float d = 1.0f / 256;
  const uint32_t record[25] = {0, 0, 256u << 16, 0, 0, 0x10000, 256, 0x40, 0, bits(0.5f * d), bits(d), 0, bits(0.5f * d),
                            0, bits(d), bits(1.0f), 0, 0, 0, bits(d), 0, 0, 0, 0, 0};
  // The register data before it: the pixel written with the texel colour
  // in place of its own, and the texture address unit's S, T and Q.
  std::vector<uint32_t> regs = {GLTAG_FB_WRITE_MODE, 1, GLTAG_DITHER_MODE, 0, GLTAG_TEXTURE_COLOR_MODE, 5};
  for (uint32_t i = 0; i < 9; ++i) regs.insert(regs.end(), {0x071 + i, record[9 + i]});
  std::vector<uint32_t> image(11, 0);
  image.insert(image.end(), regs.begin(), regs.end());
  image.insert(image.end(), std::begin(record), std::end(record));
  image[1] = 2;
  image[3] = static_cast<uint32_t>(image.size());
  image[4] = static_cast<uint32_t>(regs.size()) + 25;
  image[5] = 11;
  image.push_back(static_cast<uint32_t>(regs.size()) | 25u << 16);  // lengths {register data, record}
  if (!w.buffer.Store(image)) return -1;
  bool ok = w.Command(140, {}) == 1;
  if (ok) MEASURED(ok = w.Command(140, {}) == 1);
  return ok ? 256 * 256 : -1;
}

// A DirectDraw flip on a 640 x 480 x 32 desktop: a client's chain of a
// primary and one back buffer flipped back and forth, the flip status asked
// after each frame; counts per flip (the frame's virtual time included).
int DdFlip640() {
  if (!Boot()) return -1;
  HANDLE h = Open();
  eng::Driver* driver = h ? eng::LoadDisplayDriver(TROVAD_PATH) : nullptr;
  if (!driver) return -1;
  constexpr int kFlips = 200;
  constexpr hw::u64 kFrameNs = 20'000'000;
  bool ok = false;
  {
    eng::Desktop desk(driver, h);
    nt::Process* p = nt::CreateUserProcess("bench client");
    if (desk.Enable(eng::MakeDevMode(640, 480, 32, 60))) {
      eng::DirectDraw dd(desk, p);
      std::vector<uint32_t> ids;
      eng::DdSurfaceSpec chain;
      chain.caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
      chain.back_buffers = 1;
      ok = dd.Open() && dd.Create(chain, &ids).ddRVal == DD_OK;
      if (ok)
        MEASURED(for (int i = 0; i < kFlips; ++i) {
          ok &= dd.Flip(ids[0], 0, 0).ddRVal == DD_OK;
          hw::Advance(kFrameNs);
          ok &= dd.GetFlipStatus(ids[0], DDGFS_ISFLIPDONE).ddRVal == DD_OK;
        });
      dd.Close();
    }
    nt::DestroyProcess(p);
  }
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  return ok ? kFlips : -1;
}

// The client's command buffers on a 1024 x 768 x 32 desktop of a machine:
// each context has a window of its own with the first pixel format, is
// made current and has its command buffer mapped (a section for the FIFO
// transport, its pool buffer for DMA).
struct GlBench {
  HANDLE h = nullptr;
  eng::Driver* driver = nullptr;
  std::unique_ptr<eng::Desktop> desk;
  std::unique_ptr<client::GlClient> gl;
  struct Context {
    HWND window = nullptr;
    ULONG handle = 0;
    ULONG transport = 0;
    client::CommandBuffer buffer;
  };

  // The machine file, with no DMA buffers in the pool when fifo (every
  // context then gets the FIFO transport).
  bool Up(const char* machine, bool fifo) {
    hw::MachineDesc d;
    std::string error;
    if (!hw::ParseMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/" + machine, &d, &error)) {
      std::fprintf(stderr, "%s: %s\n", machine, error.c_str());
      return false;
    }
    if (fifo) {
      hw::RegistrySeed none;
      none.key = "System\\CurrentControlSet\\Services\\trovam";
      none.name = "GLintDMA.NumberOfBuffers";
      none.dword = 0;
      d.registry.push_back(none);
    }
    if (!hw::BuildMachine(d, &error) || nt::LoadMiniport(TROVAM_PATH) != STATUS_SUCCESS || !(h = Open())) return false;
    if (!(driver = eng::LoadDisplayDriver(TROVAD_PATH))) return false;
    desk = std::make_unique<eng::Desktop>(driver, h);
    if (!desk->Enable(eng::MakeDevMode(kScreenWidth, kScreenHeight, 32, 60))) return false;
    gl = std::make_unique<client::GlClient>(desk.get(), "bench client");
    return true;
  }
  bool Make(const RECTL& client_rect, ULONG want_transport, Context* c) {
    c->window = eng::CreateWindow(*desk, client_rect, {}, gl->process());
    if (!c->window || !eng::SetPixelFormat(*desk, c->window, 1)) return false;
    const client::CreateContextReply r = gl->CreateContext(c->window);
    if (r.status != 1 || r.transport != want_transport) return false;
    c->handle = r.handle;
    c->transport = r.transport;
    if (gl->SetContext(c->window, c->handle).status != 1) return false;
    if (r.transport == client::kTransportFifo) {
      c->buffer = gl->CreateSection(r.buffer_bytes);
      if (!c->buffer.words || gl->MapMemory(c->window, c->handle, c->buffer.section).status != 1) return false;
    } else {
      c->buffer = gl->MapDmaMemory(c->window, c->handle, r.dma_index);
    }
    return c->buffer.words != nullptr;
  }
  bool Send(const Context& c) { return gl->SendData(c.window, c.handle).status == 1; }
  ~GlBench() {
    if (gl) gl->Exit();
    gl.reset();
    desk.reset();
    if (driver) eng::UnloadDisplayDriver(driver);
    if (h) nt::CloseVideoDevice(h);
  }
};

// A command buffer (layout 0) of register pairs the client may send.
std::vector<uint32_t> PairsBuffer(int pairs, uint32_t seed) {
  client::IcdWriter w;
  for (int i = 0; i < pairs; ++i) w.Pair(GLTAG_FB_BLOCK_COLOR, seed + static_cast<uint32_t>(i));
  return w.Build(0);
}

// One submission (GLINT_CMD_SEND_DATA) of 1,000 register pairs through a
// transport, sent once before the measured one: counts per pair.
int GlSubmitPairs(const char* machine, bool fifo, ULONG transport) {
  GlBench b;
  GlBench::Context c;
  constexpr int kPairs = 1000;
  if (!b.Up(machine, fifo) || !b.Make(RECTL{100, 100, 420, 340}, transport, &c)) return -1;
  const std::vector<uint32_t> image = PairsBuffer(kPairs, 0x100);
  if (!c.buffer.Store(image) || !b.Send(c)) return -1;
  bool ok = false;
  MEASURED(ok = b.Send(c));
  return ok ? kPairs : -1;
}
// The FIFO submission of GlSubmitPairs with the client holding `views`
// views of memory in all (its command buffer and sections of a page each
// besides): a send checks its buffer as user memory, which must not grow
// with the views the process holds. Counts per pair.
int GlSubmitFifoViews(int views) {
  GlBench b;
  GlBench::Context c;
  constexpr int kPairs = 1000;
  if (!b.Up("default.json", true) || !b.Make(RECTL{100, 100, 420, 340}, client::kTransportFifo, &c)) return -1;
  for (int i = 1; i < views; ++i)
    if (!b.gl->CreateSection(4096).words) return -1;
  const std::vector<uint32_t> image = PairsBuffer(kPairs, 0x100);
  if (!c.buffer.Store(image) || !b.Send(c)) return -1;
  bool ok = false;
  MEASURED(ok = b.Send(c));
  return ok ? kPairs : -1;
}
int GlSubmitFifoViews1() { return GlSubmitFifoViews(1); }
int GlSubmitFifoViews64() { return GlSubmitFifoViews(64); }
int GlSubmitFifoViews512() { return GlSubmitFifoViews(512); }

// The input FIFO (the default machine without DMA buffers), the Gamma's DMA
// queue (the default machine), DMA without a Gamma (a 500TX behind a Delta).
int GlSubmitFifo() { return GlSubmitPairs("default.json", true, client::kTransportFifo); }
int GlSubmitGamma() { return GlSubmitPairs("default.json", false, client::kTransportDma); }
int GlSubmitDma() { return GlSubmitPairs("delta_500tx.json", false, client::kTransportDma); }

// Two contexts in two windows, each submitting one register pair in turn,
// so that every submission switches the chip's register context from the
// other's: counts per switch (the submission of its one pair included).
int GlContextSwitch() {
  GlBench b;
  GlBench::Context c[2];
  if (!b.Up("default.json", false) || !b.Make(RECTL{40, 40, 300, 240}, client::kTransportDma, &c[0]) ||
      !b.Make(RECTL{500, 300, 760, 500}, client::kTransportDma, &c[1]))
    return -1;
  for (int i = 0; i < 2; ++i)
    if (!c[i].buffer.Store(PairsBuffer(1, 0x10 * static_cast<uint32_t>(i))) || !b.Send(c[i])) return -1;
  constexpr int kSwitches = 100;
  bool ok = true;
  MEASURED(for (int i = 0; i < kSwitches; ++i) ok &= b.Send(c[i & 1]));
  return ok ? kSwitches : -1;
}

int DrvSolidFill() { return SolidFill(false); }
int EngSolidFill() { return SolidFill(true); }
int DrvScreenCopy() { return ScreenToScreen(false); }
int EngScreenCopy() { return ScreenToScreen(true); }
int DrvPatternFill() { return PatternFill(false); }
int EngPatternFill() { return PatternFill(true); }
int DrvImage8() { return Image8(false); }
int EngImage8() { return Image8(true); }
int DrvText() { return Text(false); }
int EngText() { return Text(true); }
int DrvText15() { return Text(false, 15); }
int EngText15() { return Text(true, 15); }
int DrvText32() { return Text(false, 32); }
int EngText32() { return Text(true, 32); }
// The fixed cost of a string: 1 and 16 glyphs at 8 bpp (64: drv_text).
int DrvText1g8() { return Text(false, 8, 1); }
int EngText1g8() { return Text(true, 8, 1); }
int DrvText16g8() { return Text(false, 8, 16); }
int EngText16g8() { return Text(true, 8, 16); }
// The same 64 glyphs by mtrovad on the default machine's one board.
int MdrvText() { return Text(false, 8, 64, true); }
// The 64 glyphs by trovad under a clip of the whole screen: the clipped
// glyph path that every board of a multi-board desktop takes.
int DrvTextClip() { return Text(false, 8, 64, false, true); }
int EngTextClip() { return Text(true, 8, 64, false, true); }
int DrvLines() { return Lines(false); }
int EngLines() { return Lines(true); }
int DrvDiagLines8() { return Lines(false, 8, true); }
int EngDiagLines8() { return Lines(true, 8, true); }
int DrvDiagLines15() { return Lines(false, 15, true); }
int EngDiagLines15() { return Lines(true, 15, true); }
int DrvDiagLines32() { return Lines(false, 32, true); }
int EngDiagLines32() { return Lines(true, 32, true); }
int DrvNarrowFill8() { return NarrowFill(false, 8); }
int EngNarrowFill8() { return NarrowFill(true, 8); }
int DrvNarrowFill32() { return NarrowFill(false, 32); }
int EngNarrowFill32() { return NarrowFill(true, 32); }

// A DirectDraw blit of a 256 x 256 offscreen surface to the primary with a
// source colour key (every third source pixel the key), through the
// runtime stand-in and the driver's Blt callback, drawn by the chip's
// chroma test (drv_), or by the engine's own DirectDraw drawing of the same
// blit on a copy of video memory (eng_): counts per pixel.
int DdKeyBlt(bool soft) {
  DriverDesktop d;
  if (!d.Up()) return -1;
  nt::Process* client = nt::CreateUserProcess("bench");
  int reps = -1;
  {
    eng::DirectDraw dd(*d.desk, client);
    eng::DdSurfaceSpec spec;
    std::vector<uint32_t> primary, offscreen;
    spec.caps = DDSCAPS_PRIMARYSURFACE;
    if (dd.Open() && dd.Create(spec, &primary).ddRVal == DD_OK) {
      spec.caps = DDSCAPS_OFFSCREENPLAIN;
      spec.width = spec.height = kBlit;
      if (dd.Create(spec, &offscreen).ddRVal == DD_OK) {
        eng::DdSoftSurface src;
        eng::DdSoftOf(dd, offscreen[0], nullptr, &src);
        for (LONG y = 0; y < kBlit; ++y)
          for (LONG x = 0; x < kBlit; ++x) src.bits[y * src.pitch + x] = (x + y) % 3 ? static_cast<UCHAR>(x ^ y) : 0x11;
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.ddckSrcColorkey = DDCOLORKEY{0x11, 0x11};
        const RECTL rs{0, 0, kBlit, kBlit}, rd{300, 200, 300 + kBlit, 200 + kBlit};
        const DWORD flags = DDBLT_ROP | DDBLT_KEYSRCOVERRIDE;
        if (soft) {
          auto* fb = static_cast<UCHAR*>(hw::M().Glint()->frame_buffer->host());
          std::vector<UCHAR> copy(fb, fb + hw::M().Glint()->frame_buffer->plain_bytes());
          eng::DdSoftSurface ds, ss;
          eng::DdSoftOf(dd, primary[0], copy.data(), &ds);
          eng::DdSoftOf(dd, offscreen[0], copy.data(), &ss);
          eng::DdSoftBlt(ds, rd, &ss, &rs, flags, fx);
          bool ok = false;
          MEASURED(ok = eng::DdSoftBlt(ds, rd, &ss, &rs, flags, fx));
          if (ok) reps = kBlitPixels;
        } else {
          const hw::u64 renders = RenderWords();
          eng::DdResult r = dd.Blt(primary[0], rd, offscreen[0], &rs, flags, fx);
          if (r.handled == DDHAL_DRIVER_HANDLED && r.ddRVal == DD_OK && RenderWords() != renders) {
            MEASURED(r = dd.Blt(primary[0], rd, offscreen[0], &rs, flags, fx));
            if (r.handled == DDHAL_DRIVER_HANDLED && r.ddRVal == DD_OK) reps = kBlitPixels;
          } else {
            std::fprintf(stderr, "drv_dd_key_blt: the driver did not draw it (%u, 0x%08X)\n",
                         static_cast<unsigned>(r.handled), static_cast<unsigned>(r.ddRVal));
          }
        }
      }
    }
  }
  nt::DestroyProcess(client);
  return reps;
}
int DrvDdKeyBlt() { return DdKeyBlt(false); }
int EngDdKeyBlt() { return DdKeyBlt(true); }

struct Scenario {
  const char* name;
  int (*run)();
};
const Scenario kScenarios[] = {
    {"register_write", RegisterWrite}, {"volatile_store", VolatileStore}, {"port_read", PortRead},
    {"register_read_core", RegisterReadCore}, {"register_read_control", RegisterReadControl},
    {"boot", BootDefault},             {"mode_set", ModeSet},             {"mode_list", ModeList},
    {"retrace_wait", RetraceWait},     {"vga_retrace_wait", VgaRetraceWait},
    {"fifo_word", FifoWord},           {"fifo_run", FifoRun},           {"block_fill", BlockFill},         {"screen_copy", ScreenCopy},
    {"fill_rows", FillRows},           {"copy_rows", CopyRows},
    {"line_wait", LineWait},           {"eng_patblt", EngPatBlt},
    {"drv_solid_fill", DrvSolidFill},  {"eng_solid_fill", EngSolidFill},
    {"drv_screen_copy", DrvScreenCopy}, {"eng_screen_copy", EngScreenCopy},
    {"drv_pattern_fill", DrvPatternFill}, {"eng_pattern_fill", EngPatternFill},
    {"drv_image8", DrvImage8},         {"eng_image8", EngImage8},
    {"drv_text", DrvText},             {"eng_text", EngText},
    {"drv_text15", DrvText15},         {"eng_text15", EngText15},
    {"drv_text32", DrvText32},         {"eng_text32", EngText32},
    {"drv_text_1g8", DrvText1g8},      {"eng_text_1g8", EngText1g8},
    {"drv_text_16g8", DrvText16g8},    {"eng_text_16g8", EngText16g8},
    {"drv_lines", DrvLines},           {"eng_lines", EngLines},
    {"gl_nop_escape", GlNopEscape},
    {"gl_blit_swap", GlBlitSwap},      {"gl_flip_swap", GlFlipSwap},
    // The PERMEDIA-class boards of the machine files are not claimed by the
    // miniport, so their downloads run only in the unit fixtures.
    {"tex_download_500tx", TexDownload500TX}, {"tex_download_mx", TexDownloadMX},
    {"gl_read_gamma_dma", GlReadGammaDma}, {"gl_read_fifo", GlReadFifo},
    {"gl_host_textured_quad", GlHostTexturedQuad},
    {"dd_flip_640", DdFlip640},
    {"key_copy", KeyCopy},
    {"drv_dd_key_blt", DrvDdKeyBlt},   {"eng_dd_key_blt", EngDdKeyBlt},
    {"gl_submit_fifo", GlSubmitFifo},  {"gl_submit_dma", GlSubmitDma},  {"gl_submit_gamma", GlSubmitGamma},
    {"gl_submit_fifo_views1", GlSubmitFifoViews1}, {"gl_submit_fifo_views64", GlSubmitFifoViews64},
    {"gl_submit_fifo_views512", GlSubmitFifoViews512},
    {"gl_context_switch", GlContextSwitch},
    {"tex_download_mx_chunks", TexDownloadMXChunks}, {"tex_download_mx_fifo", TexDownloadMXFifo},
    {"gl_read_depth_fifo", GlReadDepthFifo}, {"gl_read_packed16", GlReadPacked16},
    {"drv_diag_lines8", DrvDiagLines8},   {"eng_diag_lines8", EngDiagLines8},
    {"drv_diag_lines15", DrvDiagLines15}, {"eng_diag_lines15", EngDiagLines15},
    {"drv_diag_lines32", DrvDiagLines32}, {"eng_diag_lines32", EngDiagLines32},
    {"drv_narrow_fill8", DrvNarrowFill8}, {"eng_narrow_fill8", EngNarrowFill8},
    {"drv_narrow_fill32", DrvNarrowFill32}, {"eng_narrow_fill32", EngNarrowFill32},
    {"mdrv_text", MdrvText},
    {"drv_text_clip", DrvTextClip},   {"eng_text_clip", EngTextClip},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const Scenario& s : kScenarios) std::printf("%s\n", s.name);
    return 0;
  }
  for (const Scenario& s : kScenarios) {
    if (std::strcmp(argv[1], s.name) != 0) continue;
    const int reps = s.run();
    if (reps < 0) {
      std::fprintf(stderr, "%s failed\n", s.name);
      return 1;
    }
    std::printf("%s %d\n", s.name, reps);
    return 0;
  }
  std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}
