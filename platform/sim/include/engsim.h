// The graphics-engine stand-in as the simulator and the tests see it:
// loading a display driver and driving it in the engine's order, the engine's
// bookkeeping of pool, surfaces, palettes, clip objects and images (so that
// leaks show), the device requests a display driver sent, a recording
// responder in place of a miniport, fault injection, and the drawing objects
// a test or the simulator hands to drawing calls (clip regions, translations,
// brushes, paths, the built-in font and its text). The engine's own software
// drawing (EngBitBlt and the rest, winddi.h) draws on bitmap surfaces.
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
  Window,      // EngCreateWnd
  DriverObject,  // EngCreateDriverObj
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
// Calls of the engine's software drawing so far (EngBitBlt, EngCopyBits,
// EngStretchBlt, EngPaint, EngStrokePath, EngLineTo, EngFillPath,
// EngTextOut; not those a driver makes while BRUSHOBJ_pvGetRbrush realizes
// a brush): a tool tells by it that a driver punted.
uint32_t SoftwareDrawCalls();
uint32_t LiveSemaphores();

// A clip region owned by the caller, as the engine hands it to drawing
// calls, made from a list of rectangles (their union): DC_TRIVIAL for no
// rectangles, DC_RECT when the union is one rectangle (an empty one when
// every rectangle is empty), DC_COMPLEX otherwise. The union is kept as
// the engine keeps regions: bands of equal top and bottom, sorted by top,
// rectangles in a band sorted by left and not overlapping (touching ones
// stay apart), equal neighbouring bands merged. CLIPOBJ_cEnumStart /
// CLIPOBJ_bEnum deliver these in the order asked.
class Clip {
 public:
  Clip();
  explicit Clip(const std::vector<RECTL>& rects);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  CLIPOBJ* get();
  // The region's rectangles in CD_RIGHTDOWN order.
  std::vector<RECTL> rects() const;

 private:
  CLIPOBJ* pco_;
};

// A palette for building translations: PAL_INDEXED colours 0x00BBGGRR,
// PAL_BITFIELDS masks, PAL_RGB (red in the low byte) or PAL_BGR.
struct PaletteSpec {
  ULONG mode = PAL_INDEXED;
  std::vector<ULONG> colors;
  FLONG red = 0, green = 0, blue = 0;
  static PaletteSpec Indexed(std::vector<ULONG> colors);
  static PaletteSpec Bitfields(FLONG red, FLONG green, FLONG blue);
  static PaletteSpec Rgb();  // 0x00BBGGRR pixels
  static PaletteSpec Bgr();  // 0x00RRGGBB pixels
};

// A colour translation as the engine hands it to drawing calls.
class Xlate {
 public:
  Xlate();  // XO_TRIVIAL
  // XO_TABLE over a palette of table.size() entries.
  explicit Xlate(std::vector<ULONG> table);
  // From one palette to another: XO_TABLE when the source is indexed (each
  // entry the destination pixel of that colour; the nearest entry of an
  // indexed destination, the lowest index on ties), otherwise a translation
  // through the colour (XLATEOBJ_iXlate) without a table.
  Xlate(const PaletteSpec& src, const PaletteSpec& dst);
  ~Xlate();
  Xlate(const Xlate&) = delete;
  Xlate& operator=(const Xlate&) = delete;
  XLATEOBJ* get() { return pxlo_; }

 private:
  XLATEOBJ* pxlo_;
};

// A brush as the engine hands it to drawing calls. A solid brush carries
// its pixel value in iSolidColor; a pattern brush has iSolidColor
// 0xFFFFFFFF and is realized on first use by BRUSHOBJ_pvGetRbrush, which
// calls the target driver's DrvRealizeBrush (or the realizer set here) with
// the pattern surface, the translation and the hatch index, and keeps what
// the driver allocated with BRUSHOBJ_pvAllocRbrush.
class Brush {
 public:
  explicit Brush(ULONG solid_color);
  // A monochrome 8x8 pattern: rows[y] bit 7 - x; a 1 bit is fg, a 0 bit bg
  // (the translation table is {bg, fg}).
  Brush(const uint8_t rows[8], ULONG fg, ULONG bg);
  // A colour pattern of cx x cy pixel values of the given format, row by row.
  Brush(ULONG format, const std::vector<ULONG>& pixels, LONG cx = 8, LONG cy = 8);
  ~Brush();
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  BRUSHOBJ* get();
  // The surface the brush is used on: its driver realizes the brush.
  void SetTarget(SURFOBJ* target);
  void SetRealizer(PFN_DrvRealizeBrush realize);
  void SetHatch(ULONG hatch);
  // Calls of DrvRealizeBrush so far.
  uint32_t realizations() const;

 private:
  BRUSHOBJ* pbo_;
};

// A path as the engine hands it to stroke and fill calls, in 28.4 fixed
// point. cCurves counts every edge including the closing edge of each
// subpath, so it bounds what a fill sees.
class Path {
 public:
  Path();
  ~Path();
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;
  // Starts a subpath; reset_style gives it PD_RESETSTYLE (otherwise the
  // style continues from where the previous line, or LINEATTRS, left it).
  void MoveTo(POINTFIX p, bool reset_style = false);
  void LineTo(POINTFIX p);
  void Close();  // PD_CLOSEFIGURE on the current subpath
  // A polyline or polygon of whole pixels.
  static POINTFIX Px(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }
  PATHOBJ* get();

 private:
  PATHOBJ* ppo_;
};

// The engine stand-in's built-in bitmap font: printable ASCII in 5 x 7
// cells, each dot scaled up by an integer factor (1 to 8), on a fixed
// advance of 6 dots; glyphs are cropped to their ink (the space is an empty
// glyph of 0 x 0); other characters draw as a box.
class Font {
 public:
  explicit Font(LONG scale = 1);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  FONTOBJ* get();
  LONG advance() const;  // pixels from one character origin to the next
  LONG ascent() const;   // pixels above the baseline (the origin's row is below them)
  LONG descent() const;  // pixels from the baseline down

 private:
  FONTOBJ* pfo_;
};

// A string in the built-in font as the engine hands it to text calls: the
// character origins from origin (on the baseline) by the font's advance,
// the background box the character cells. batch glyphs per STROBJ_bEnum
// (0: all at once, with pgp set; otherwise pgp is NULL). The font must
// outlive the text.
class Text {
 public:
  Text(Font& font, POINTL origin, const std::string& text, ULONG batch = 0);
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  STROBJ* get();

 private:
  STROBJ* pstro_;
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
// A display driver linked into the caller (a test that calls the driver's
// own functions beside the DDI): driven as a loaded one, with no image.
Driver* LoadLinkedDisplayDriver(const std::string& name, PFN_DrvEnableDriver enable);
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
  // The engine's desktop background, kBackgroundColor, filled over the
  // screen through the driver's DrvBitBlt (the engine's own fill where the
  // driver hooks none), as the engine paints it once a desktop comes up.
  // Enable leaves the screen as the driver cleared it (what the drawing and
  // OpenGL comparisons start from); the caller paints the background.
  static constexpr ULONG kBackgroundColor = 0x00808000;  // 0x00BBGGRR: dark cyan
  bool PaintBackground();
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
  // For OPENGL_CMD the engine then writes the OPENGLCMD header's pwo
  // (-1: the escape names no window) and pxo (NULL) into its copy, so a
  // client never hands the driver a pointer of its own there.
  ULONG Escape(nt::Process* client, ULONG iEsc, const void* in, ULONG cjIn, void* out, ULONG cjOut);
  // An escape on a DC of a window: as Escape, but pwo is the WNDOBJ that
  // EngCreateWnd made for the window on this desktop (NULL when it has
  // none, or the window is unknown).
  ULONG WindowEscape(nt::Process* client, HWND hwnd, ULONG iEsc, const void* in, ULONG cjIn, void* out,
                     ULONG cjOut);
  // The same with the window's WNDOBJ given (a test that keeps its own
  // record of the engine's window): pwo is written as given.
  ULONG WndobjEscape(nt::Process* client, WNDOBJ* pwo, ULONG iEsc, const void* in, ULONG cjIn, void* out,
                     ULONG cjOut);
  ULONG DrawEscape(nt::Process* client, ULONG iEsc, const RECTL* rcl, const void* in, ULONG cjIn);

  // ---- Bitmaps of the desktop ----
  // A bitmap as an application's compatible bitmap: DrvCreateDeviceBitmap
  // first; when the driver declines, an engine DIB of the format (top-down,
  // associated with the desktop). Every bitmap still live when the surface
  // is disabled is deleted first, as the engine does.
  HBITMAP CreateBitmap(LONG cx, LONG cy, ULONG format);
  // DrvDeleteDeviceBitmap for a device bitmap, then the surface goes.
  bool DeleteBitmap(HBITMAP hbm);
  const std::vector<HBITMAP>& bitmaps() const { return bitmaps_; }

  DHPDEV dhpdev() const { return dhpdev_; }
  HDEV hdev() const { return hdev_; }
  HSURF hsurf() const { return hsurf_; }
  SURFOBJ* primary() const { return primary_; }
  HANDLE device() const { return device_; }
  const GDIINFO& gdiinfo() const { return gdiinfo_; }
  const DEVINFO& devinfo() const { return devinfo_; }
  const std::vector<HSURF>& patterns() const { return patterns_; }
  Driver* driver() const { return driver_; }
  bool surface_enabled() const { return hsurf_ != nullptr; }

 private:
  enum class Dc : uint8_t { kNoWindow, kWindow, kWndobj };
  ULONG EscapeOn(nt::Process* client, Dc dc, HWND hwnd, WNDOBJ* given, ULONG iEsc, const void* in, ULONG cjIn,
                 void* out, ULONG cjOut);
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
  std::vector<HBITMAP> bitmaps_;
  Pointer pointer_;
};

// Whether a HDEV is one of a live desktop.
bool IsDesktopHdev(HDEV hdev);
// Driver objects the engine holds (all desktops and processes).
size_t DriverObjectCount();

}  // namespace eng
