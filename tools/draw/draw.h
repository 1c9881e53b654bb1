// trovasim draw: enables the desktop in a script's mode (as trovasim
// desktop does), makes each drawing call of the script on the screen and
// the same call with the engine's software drawing on a DIB copy of the
// starting screen, and compares the two after every call.
//
// The script (JSON): "mode" ("1024x768x8@60"), optional "clip" (a list of
// [left, top, right, bottom]; absent: no clipping) and "calls", each an
// object with "call" and its fields; any number may be a JSON number or a
// string in C notation ("0xF0F0"); rectangles are exclusive at right and
// bottom; colours are pixel values of the mode (a value wider than the
// mode's depth is refused, not cut to it); ROP4 and MIX are the
// platform's codes:
//   fill     rect, color, rop                     (DrvBitBlt, solid brush)
//   pattern  rect, pattern [8 rows] + fg + bg, or colors [64], origin, rop
//   copy     from [x, y], rect, rop               (DrvBitBlt; DrvCopyBits for 0xCCCC)
//   image    rect, bpp, seed, rop                 (a pseudo-random DIB to the screen)
//   stretch  rect, src [w, h], bpp, seed, mode    (DrvStretchBlt)
//   line     points, color, mix, style (optional) (DrvStrokePath; DrvLineTo for 2 points, no style);
//            optional fix (points in 28.4), alternate, startgap, geometric, close (booleans),
//            width and style_state (the LINEATTRS state at the start); a stroke's facts hold "style_state"
//            and "engine_style_state", the states the driver and the engine hand back
//   polygon  points, color, mode "alternate" | "winding", mix, fix (points in 28.4)
//   text     origin, text, fg, bg, opaque         (DrvTextOut, the engine's built-in font)
//   paint    rect, color, mix                     (DrvPaint)
// The DIB of an "image" or "stretch" call holds pseudo-random pixels from
// its seed; at 1, 4 and 8 bpp it comes with a pseudo-random translation to
// the screen's pixel values (its palette); at 16, 24 and 32 bpp its pixels
// are colours of the screen's own layout when the image has the screen's
// depth (5-5-5 at 15 bpp), else 5-6-5 or 0x00RRGGBB colours translated to
// the screen's format, on a screen with a palette to the nearest colour of
// the palette the driver gave the engine.
//
// Calls are made as the engine makes them (engdraw.h): blits get ordered,
// non-empty target rectangles and a copy keeps its source on the screen;
// the clip is cut to the screen, and a call that reaches beyond the screen
// without a clip gets the screen as its clip.
//
// A call goes to the driver's entry point when the driver has one; while it
// has none, the engine draws the call on the screen itself (the call is
// "punted": drawn by the engine's software drawing).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "winddi.h"

namespace hw {
class GlintBoardModel;
}  // namespace hw

namespace eng {
struct Driver;
class Desktop;
class DrawCalls;
}  // namespace eng

namespace simdraw {

class ScreenCompare;

// What a caller that runs script after script keeps between the runs (the
// draw fuzz targets): the pixel memory of the screen-sized copies a run
// makes (the engine's copy of the screen, the multi-board desktop's
// pictures) and the comparison's rows, so that a run takes no new
// screen-sized memory (each one faulted in page by page). A run still
// makes its bitmaps through the engine, over this memory, cleared as new
// memory is.
class DrawStore {
 public:
  DrawStore();
  ~DrawStore();
  DrawStore(const DrawStore&) = delete;
  DrawStore& operator=(const DrawStore&) = delete;
  // A top-down bitmap of the engine over the kept memory number i (a
  // handful), its pixels zero; nullptr as EngCreateBitmap gives it.
  HBITMAP Bitmap(size_t i, SIZEL size, ULONG format);
  ScreenCompare& Compare() { return *compare_; }

 private:
  std::vector<std::vector<uint8_t>> bits_;
  std::unique_ptr<ScreenCompare> compare_;
};

struct Call {
  std::string call;  // the kind
  RECTL rect{0, 0, 0, 0};
  ULONG color = 0, fg = 0, bg = 0, rop = 0xF0F0, mix = 0x0D0D;
  POINTL from{0, 0}, origin{0, 0};
  bool mono = true;              // pattern: 8 rows with fg / bg, else 64 colours
  std::vector<uint8_t> pattern;  // 8 rows of a monochrome pattern
  std::vector<ULONG> colors;     // 64 pixels of a colour pattern
  ULONG bpp = 8, seed = 0, mode = COLORONCOLOR;
  SIZEL src{0, 0};
  std::vector<POINTFIX> points;  // in 28.4
  bool styled = false;
  std::vector<LONG> style;
  bool fix = false;          // points in 28.4
  FLONG line_attrs = 0;      // line: LA_ALTERNATE, LA_STARTGAP, LA_GEOMETRIC
  bool closed = false;       // line: the figure is closed
  ULONG style_state = 0;     // line: LINEATTRS style state at the start
  ULONG width = 1;           // line: the pen's width
  bool winding = false;
  bool brushed = false;          // polygon: the pattern brush above, not the colour
  std::string text;
  bool opaque = false;
};

struct Script {
  std::string mode;
  bool clipped = false;
  std::vector<RECTL> clip;
  std::vector<Call> calls;
  // False: each call's "words" stay empty (word_count still counts them),
  // for callers that read only the counts and verdicts.
  bool words = true;
  // False: the multi-board desktop counts no pixels changed per board (its
  // calls' boards have no "changed_pixels", a board's "calls" counts the
  // calls whose words reached it), for callers that read only the
  // comparison with the engine's drawing.
  bool changes = true;
  // True: the facts hold the totals, "call_count", "failed" and (for the
  // multi-board desktop) "teardown" and "selects", without "calls", the
  // boards or the driver's functions, for callers that read only those
  // (the draw fuzz targets: a call's facts were a good part of the memory
  // each input allocated).
  bool totals_only = false;
};

// The desktop's palette (the default one its driver gave the engine) for
// translating the images of calls into its pixels, from construction to
// destruction; a call made without it on a desktop whose palette the
// translation needs (an image of another depth on an 8-bpp desktop) is
// refused.
class ScreenPaletteScope {
 public:
  explicit ScreenPaletteScope(const eng::Desktop& desk);
  ~ScreenPaletteScope();
  ScreenPaletteScope(const ScreenPaletteScope&) = delete;
  ScreenPaletteScope& operator=(const ScreenPaletteScope&) = delete;
};

// False with *error naming the call and field for anything malformed.
bool ParseScript(const nlohmann::json& j, Script* script, std::string* error);
// False with *error naming the call and field when a call's pixel value
// (colour, fg, bg, colors) is wider than the depth of the script's mode;
// the script files trovasim reads are checked so (ReadScriptFile does it
// itself), while a caller that builds scripts may hand the drivers wider
// values on purpose.
bool PixelsFitMode(const Script& script, std::string* error);

// One call with the engine's software drawing on a bitmap surface (the
// source of "copy" is the surface itself). False with *error when the
// engine refuses it.
// A stroke leaves the LINEATTRS style state it ends with in *plStyleState.
bool RunOnEngine(const Call& call, SURFOBJ* target, CLIPOBJ* pco, std::string* error, LONG* plStyleState = nullptr);

// One call through the engine's drawing calls (engdraw.h: the engine's
// own drawing, or a driver's entry points where it has them).
bool RunCall(const Call& call, SURFOBJ* target, CLIPOBJ* pco, const eng::DrawCalls& calls, std::string* error,
             LONG* plStyleState = nullptr);

// Reads a script file call by call without holding it whole: make (when
// set) gets each call in turn until it returns false; *head gets the mode
// and the clip. False with *error for a file that cannot be read, is not a
// script, whose call make refused or whose pixel values are wider than the
// mode (PixelsFitMode).
bool ReadScriptFile(const std::string& path, const std::function<bool(const Call&, std::string*)>& make, Script* head,
                    std::string* error);

// The name of the entry point a call goes to.
ULONG EntryPoint(const Call& call);

// Facts: "machine", "mode", "calls": [{ "call", "entry", "path", "note",
// "differing_pixels", "changed_pixels", "pixels_outside_clip", "words",
// "word_count", "render_words", "fifo_window_overruns" }] of the first
// kCallsKept calls, "call_count" (the calls made), and the totals over
// every call "differing_pixels", "pixels_outside_clip", "fifo_window_overruns";
// "screenshot" / "diff" (paths, when written), and on a call that failed
// "failed": {"call": index, "by": "engine" (the engine refused it: the
// script asks for what cannot be drawn) or "driver" (the engine drew it,
// the driver's entry point returned FALSE)}.
//   path      "punted" when the engine's software drawing ran for the call
//             (or the driver has no such entry point), else "accelerated"
//             when the chip received render words, else "cpu" when the
//             driver drew with the CPU through the aperture (pixels changed,
//             or the CPU access mark was left), else "accelerated" (the
//             driver took the call and nothing was drawn)
//   words     the first kCallWords tag/value words the GLINT board's first
//             rendering chip received during the call, decoded by the chip
//             model: {"tag", "name" (the model's register name, or ""),
//             "value"}; word_count counts them all
//   differing_pixels  against the engine's drawing of the same call on its
//             copy, which then takes the driver's pixels, so that every call
//             is compared on its own; pixels are compared on the mode's
//             colour bits, and "differing_in_unused_bits" (when not 0)
//             counts the pixels that differ only in the bits no colour uses
//             (the fills write the white pixel value where the engine sets
//             every bit)
//   pixels_outside_clip  pixels the call changed outside the script's clip
//             (within it, outside the call's rectangle for the calls that
//             have one)
//   fifo_window_overruns  words stored in the FIFO window past the 4032
//             bytes a command stream may fill
// A script file is read call by call and never held whole, so that the
// memory of a run does not grow with the number of its calls.
bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          const std::string& diff_path, nlohmann::json* facts, std::string* error);

// The same with the script given as parsed JSON (tests build their scripts
// in memory).
bool DrawScript(const std::string& machine_path, const nlohmann::json& script, const std::string& screenshot_path,
                const std::string& diff_path, nlohmann::json* facts, std::string* error);

// The script's calls on a desktop already enabled in the script's mode by
// the loaded driver (the facts as Draw's, without "machine"). Tools that
// keep one driver loaded across scripts use it, with a store kept across
// them (or none: the run takes its own memory).
bool DrawOnDesktop(eng::Driver* driver, eng::Desktop& desk, const Script& script, const std::string& screenshot_path,
                   const std::string& diff_path, nlohmann::json* facts, std::string* error,
                   DrawStore* store = nullptr);

// The path of a call from what was seen (see Draw).
const char* PathOf(bool software, uint64_t render_words, bool cpu_access, uint64_t changed_pixels);

constexpr size_t kCallsKept = 1000;  // calls whose facts are kept in full
constexpr size_t kCallWords = 256;   // words kept per call
constexpr size_t kSummaryWords = 8;  // of them shown in the text

std::string DrawText(const nlohmann::json& facts);

// A surface in RGB, 3 bytes a pixel: palette modes through the palette of
// the board model's RAMDAC (black without one); 16-bpp pixels are 5-6-5, or
// 5-5-5 when the mode's green has 5 bits.
std::vector<uint8_t> SurfaceRgb(const SURFOBJ* so, hw::GlintBoardModel* model, bool green5);

}  // namespace simdraw
