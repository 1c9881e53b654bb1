// The graphics-engine stand-in as the simulator and the tests see it:
// loading a display driver and driving it in the engine's order, the engine's
// bookkeeping of pool, surfaces, palettes, clip objects and images (so that
// leaks show), the device requests a display driver sent, a recording
// responder in place of a miniport, and fault injection.
//
// Driving a display driver
//   eng::LoadDisplayDriver("trovad.so")   dlopen (RTLD_LOCAL) from the
//        directory of the stand-in library (or a path with a '/'), then
//        DrvEnableDriver with the engine's version and a 12-byte
//        DRVENABLEDATA; the table is checked (known indices, no repeats).
//   eng::Desktop d(driver, hDevice)       one display device of the engine:
//        d.EnablePDEV(dm) / CompletePDEV / EnableSurface, AssertMode,
//        ResetPDEV(dm), DisableSurface / DisablePDEV, GetModes, SetPalette,
//        pointer calls and escapes from a user process. Every call is
//        serialized per desktop, as the engine does.
//
// Everything here is cleared when the machine is replaced, after the
// display drivers still loaded have been unloaded.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hw/faults.h"
#include "winddi.h"

namespace nt {
struct Process;
}

namespace eng {

// ---- Pool ------------------------------------------------------------------------

struct PoolStats {
  uint32_t allocations = 0;
  uint32_t failures = 0;
  uint32_t frees = 0;
  uint32_t bad_frees = 0;  // frees of pointers that are not live blocks
  uint32_t live_blocks = 0;
  uint64_t live_bytes = 0;
};
PoolStats PoolStatistics();
struct PoolBlock {
  const void* address = nullptr;
  uint32_t bytes = 0;
  uint32_t tag = 0;
};
std::vector<PoolBlock> LivePoolBlocks();

// The last EngSetLastError value of the calling thread (0 when cleared).
ULONG LastError();
void ClearLastError();

// ---- Fault injection ----------------------------------------------------------------

enum class EngFault : uint8_t {
  Pool,        // EngAllocMem
  Surface,     // EngCreateDeviceSurface, EngCreateDeviceBitmap, EngCreateBitmap
  Associate,   // EngAssociateSurface
  Palette,     // EngCreatePalette
  Clip,        // EngCreateClip
  Count
};
hw::FaultPoint& Fault(EngFault site);
// PALOBJ_cGetColors delivers at most n colours from now on (~0u: all).
void SetPaletteReadLimit(uint32_t n);

// ---- Objects ----------------------------------------------------------------------

enum class SurfaceKind : uint8_t { DeviceSurface, DeviceBitmap, Bitmap };
struct SurfaceInfo {
  HSURF hsurf = nullptr;
  SurfaceKind kind = SurfaceKind::Bitmap;
  SURFOBJ so{};           // as the driver left it
  HDEV associated = nullptr;
  FLONG hooks = 0;
  uint32_t locks = 0;
};
std::vector<SurfaceInfo> Surfaces();
// The surface object of a live handle (nullptr otherwise), without locking.
SURFOBJ* PeekSurface(HSURF h);

struct PaletteInfo {
  HPALETTE hpal = nullptr;
  ULONG mode = 0;
  std::vector<ULONG> colors;  // PAL_INDEXED
  FLONG red = 0, green = 0, blue = 0;
};
std::vector<PaletteInfo> Palettes();

uint32_t LiveClipObjects();
uint32_t LiveSemaphores();

// A rectangle clip object owned by the caller, as the engine hands it to
// drawing calls: DC_TRIVIAL for no rectangles, DC_RECT for one, DC_COMPLEX
// for several (enumerated with CLIPOBJ_cEnumStart / CLIPOBJ_bEnum).
class Clip {
 public:
  Clip();
  explicit Clip(const std::vector<RECTL>& rects);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  CLIPOBJ* get();

 private:
  CLIPOBJ* pco_;
};

// A translation table from a palette of n entries.
class Xlate {
 public:
  Xlate();  // XO_TRIVIAL
  explicit Xlate(std::vector<ULONG> table);
  XLATEOBJ* get() { return &xo_; }

 private:
  std::vector<ULONG> table_;
  XLATEOBJ xo_{};
};

// ---- Images ---------------------------------------------------------------------

// A fake kernel image that EngLoadImage finds by name (compared without
// regard to case) before it looks for a file.
struct ImageExport {
  std::string name;
  void* address = nullptr;
};
void RegisterImage(const std::string& name, std::vector<ImageExport> exports);
void UnregisterImage(const std::string& name);
struct LoadedImage {
  std::string name;
  uint32_t references = 0;
  bool fake = false;
};
std::vector<LoadedImage> LoadedImages();
const std::string& LastImageError();

// ---- Device requests ---------------------------------------------------------------

// Stands in for a miniport: gets each request with the engine's buffers and
// returns 0 or an error, storing the bytes returned.
using Responder = std::function<ULONG(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                      ULONG* returned)>;
// A device handle whose requests go to the responder (for DrvEnablePDEV's
// hDriver). Handles that are not responders go to the video port.
HANDLE CreateResponderDevice(Responder responder);
void DeleteResponderDevice(HANDLE device);

struct Request {
  HANDLE device = nullptr;
  ULONG code = 0;
  ULONG in_len = 0;
  ULONG out_len = 0;
  ULONG status = 0;
  ULONG returned = 0;
};
const std::vector<Request>& RequestLog();
void ClearRequestLog();

// ---- Display drivers ------------------------------------------------------------------

struct Driver;
// nullptr on failure (LastDriverError says why).
Driver* LoadDisplayDriver(const std::string& name_or_path);
void UnloadDisplayDriver(Driver* driver);
const std::string& LastDriverError();
// The entry point the driver's table gives for a DDI index (nullptr: none).
PFN DriverFunction(const Driver* driver, ULONG index);
const DRVENABLEDATA& DriverEnableData(const Driver* driver);
std::vector<std::pair<ULONG, PFN>> DriverTable(const Driver* driver);

// A DEVMODEW for a mode request (frequency 0 = the default).
DEVMODEW MakeDevMode(uint32_t width, uint32_t height, uint32_t bpp, uint32_t frequency);

// One display device of the engine over a loaded driver.
class Desktop {
 public:
  Desktop(Driver* driver, HANDLE device);
  ~Desktop();  // disables what is still enabled, in the engine's order
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // DrvEnablePDEV with the engine's buffers (zeroed GDIINFO and DEVINFO of
  // their full size, HS_DDI_MAX pattern handles), then DrvCompletePDEV.
  bool EnablePDEV(const DEVMODEW& dm);
  // DrvEnableSurface; locks the desktop surface the driver returns.
  bool EnableSurface();
  // EnablePDEV and EnableSurface.
  bool Enable(const DEVMODEW& dm);
  bool AssertMode(bool enable);
  // A mode change: the new PDEV is enabled, the old one asserted off, then
  // DrvResetPDEV(old, new); on success the old surface and PDEV go and the
  // new surface is enabled, otherwise the new PDEV goes and the old mode is
  // asserted again.
  bool ResetPDEV(const DEVMODEW& dm);
  void DisableSurface();
  void DisablePDEV();
  void Disable();  // DisableSurface and DisablePDEV

  // DrvGetModes twice, as the engine asks: size, then the records.
  std::vector<DEVMODEW> GetModes();

  // DrvSetPalette over an indexed palette of the given entries (0x00BBGGRR).
  BOOL SetPalette(const std::vector<ULONG>& entries, ULONG start, ULONG count);
  ULONG DitherColor(ULONG mode, ULONG rgb, ULONG* out64);
  // DrvSetPointerShape with a 1-bpp mask of cx x 2*cy (AND rows first) made
  // from the given bytes (stride (cx + 7) / 8, no padding); nullptr mask
  // bytes pass no mask at all.
  ULONG SetPointerShape(const std::vector<uint8_t>* mask, LONG cx, LONG cy, LONG xHot, LONG yHot, LONG x, LONG y,
                        FLONG fl);
  void MovePointer(LONG x, LONG y);
  // The pointer as the engine keeps it: a shape the driver declined (or a
  // driver without DrvSetPointerShape) is the engine's own software
  // pointer, which then moves without calling the driver.
  struct Pointer {
    bool shape = false;     // a shape was set
    bool software = false;  // the engine draws it
    LONG x = -1, y = -1;    // last position asked (x -1: hidden)
    LONG cx = 0, cy = 0;
  };
  const Pointer& pointer() const { return pointer_; }

  // An escape from a user process: the engine copies exactly cjIn input
  // bytes into a kernel buffer, gives the driver a zeroed kernel output
  // buffer of exactly cjOut bytes and copies it back when the result is
  // positive. The driver runs in the process's context.
  ULONG Escape(nt::Process* client, ULONG iEsc, const void* in, ULONG cjIn, void* out, ULONG cjOut);
  ULONG DrawEscape(nt::Process* client, ULONG iEsc, const RECTL* rcl, const void* in, ULONG cjIn);

  DHPDEV dhpdev() const { return dhpdev_; }
  HDEV hdev() const { return hdev_; }
  HSURF hsurf() const { return hsurf_; }
  SURFOBJ* primary() const { return primary_; }
  HANDLE device() const { return device_; }
  const GDIINFO& gdiinfo() const { return gdiinfo_; }
  const DEVINFO& devinfo() const { return devinfo_; }
  const std::vector<HSURF>& patterns() const { return patterns_; }
  bool surface_enabled() const { return hsurf_ != nullptr; }

 private:
  template <typename F>
  F Fn(ULONG index) const {
    return reinterpret_cast<F>(DriverFunction(driver_, index));
  }

  Driver* driver_;
  HANDLE device_;
  HDEV hdev_;
  std::recursive_mutex lock_;
  DHPDEV dhpdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* primary_ = nullptr;
  GDIINFO gdiinfo_{};
  DEVINFO devinfo_{};
  std::vector<HSURF> patterns_;
  Pointer pointer_;
};

// Whether a HDEV is one of a live desktop.
bool IsDesktopHdev(HDEV hdev);

}  // namespace eng
