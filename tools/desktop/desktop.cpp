// trovasim desktop (see desktop/desktop.h).
#include "desktop/desktop.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "boot/boot.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "modes/modes.h"
#include "ntsim.h"
#include "tavoif.h"
#include "tavoif.h"

using nlohmann::json;

namespace simdesktop {

namespace {

// The # operator takes its operand before macro expansion, so the second member is the constant's
// spelling while the first is its numeric value. That lets one entry give both without the two
// drifting apart.
#define NAMED(code) {code, #code}
// One request code and its spelling. The name points at a string literal, so CodeText can hand out
// a pointer into the middle of it.
struct CodeName {
  ULONG code;
  const char* name;
};
// Searched from the top by CodeText, so the first entry wins if two codes share a value. Each
// entry must begin with IOCTL_VIDEO_, because CodeText cuts that many characters off without
// looking at them.
const CodeName kCodes[] = {
    NAMED(IOCTL_VIDEO_QUERY_AVAIL_MODES),
    NAMED(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES),
    NAMED(IOCTL_VIDEO_QUERY_CURRENT_MODE),
    NAMED(IOCTL_VIDEO_SET_CURRENT_MODE),
    NAMED(IOCTL_VIDEO_RESET_DEVICE),
    NAMED(IOCTL_VIDEO_SET_COLOR_REGISTERS),
    NAMED(IOCTL_VIDEO_MAP_VIDEO_MEMORY),
    NAMED(IOCTL_VIDEO_UNMAP_VIDEO_MEMORY),
    NAMED(IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES),
    NAMED(IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD),
    NAMED(IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_GDC),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_GHW),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_OPT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MBS),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_LAD),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MIO),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_IO),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_OFF),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_EXT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_CBFT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BUF),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GDC),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GHW),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OPT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MBS),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MEMBASES),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MIO),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_IO),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OFF),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CBFT),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_BUF),
    NAMED(IOCTL_VIDEO_TAVO_MAP_MEMORY),
    NAMED(IOCTL_VIDEO_TAVO_UNMAP_MEMORY),
    NAMED(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG),
    NAMED(IOCTL_VIDEO_TAVO_REG_SET_ULONG),
    NAMED(IOCTL_VIDEO_TAVO_REG_QUERY_STRING),
    NAMED(IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK),
    NAMED(IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS),
    NAMED(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME),
    NAMED(IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER),
    NAMED(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT),
    NAMED(IOCTL_VIDEO_TAVO_SET_STEREO_MODES),
};
#undef NAMED

// Names a request for the facts and the text report. The return skips the 12 characters of the
// common prefix by pointer arithmetic, so IOCTL_VIDEO_RESET_DEVICE comes out as "RESET_DEVICE".
std::string CodeText(ULONG code) {
  for (const CodeName& c : kCodes)
    if (c.code == code) return c.name + sizeof("IOCTL_VIDEO_") - 1;
  // A code outside the table is still reported, as hex padded to at least six digits, so a request
  // the list does not know stays visible in the output.
  char b[16];
  std::snprintf(b, sizeof b, "0x%06lX", code);
  return b;
}

// Maps a DDI function index to its name with string literals, so the result needs no freeing. An
// index without a case gives "?", which keeps the driver's function list as long as its table.
const char* DdiName(ULONG index) {
  switch (index) {
    case INDEX_DrvEnablePDEV: return "DrvEnablePDEV";
    case INDEX_DrvCompletePDEV: return "DrvCompletePDEV";
    case INDEX_DrvDisablePDEV: return "DrvDisablePDEV";
    case INDEX_DrvEnableSurface: return "DrvEnableSurface";
    case INDEX_DrvDisableSurface: return "DrvDisableSurface";
    case INDEX_DrvAssertMode: return "DrvAssertMode";
    case INDEX_DrvResetPDEV: return "DrvResetPDEV";
    case INDEX_DrvCreateDeviceBitmap: return "DrvCreateDeviceBitmap";
    case INDEX_DrvDeleteDeviceBitmap: return "DrvDeleteDeviceBitmap";
    case INDEX_DrvRealizeBrush: return "DrvRealizeBrush";
    case INDEX_DrvDitherColor: return "DrvDitherColor";
    case INDEX_DrvStrokePath: return "DrvStrokePath";
    case INDEX_DrvFillPath: return "DrvFillPath";
    case INDEX_DrvPaint: return "DrvPaint";
    case INDEX_DrvBitBlt: return "DrvBitBlt";
    case INDEX_DrvCopyBits: return "DrvCopyBits";
    case INDEX_DrvStretchBlt: return "DrvStretchBlt";
    case INDEX_DrvSetPalette: return "DrvSetPalette";
    case INDEX_DrvTextOut: return "DrvTextOut";
    case INDEX_DrvEscape: return "DrvEscape";
    case INDEX_DrvDrawEscape: return "DrvDrawEscape";
    case INDEX_DrvSetPointerShape: return "DrvSetPointerShape";
    case INDEX_DrvMovePointer: return "DrvMovePointer";
    case INDEX_DrvLineTo: return "DrvLineTo";
    case INDEX_DrvGetModes: return "DrvGetModes";
    case INDEX_DrvSetPixelFormat: return "DrvSetPixelFormat";
    case INDEX_DrvDescribePixelFormat: return "DrvDescribePixelFormat";
    case INDEX_DrvSwapBuffers: return "DrvSwapBuffers";
    case INDEX_DrvGetDirectDrawInfo: return "DrvGetDirectDrawInfo";
    case INDEX_DrvEnableDirectDraw: return "DrvEnableDirectDraw";
    case INDEX_DrvDisableDirectDraw: return "DrvDisableDirectDraw";
  }
  return "?";
}

// Hex values go into the facts as text, since a JSON number would be written in decimal. There is
// no padding: 0 gives "0x0" and 2625 gives "0xA41".
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Copies the driver's GDIINFO under the fields' own names. EnabledText looks many of these keys up
// through a const json, where a missing key is not reported as an error, so a key renamed here
// must be renamed there too.
json GdiInfoFacts(const GDIINFO& g) {
  return json{{"ulVersion", g.ulVersion},       {"ulTechnology", g.ulTechnology},
              {"ulHorzSize", g.ulHorzSize},     {"ulVertSize", g.ulVertSize},
              {"ulHorzRes", g.ulHorzRes},       {"ulVertRes", g.ulVertRes},
              {"cBitsPixel", g.cBitsPixel},     {"cPlanes", g.cPlanes},
              {"ulNumColors", g.ulNumColors},   {"flRaster", g.flRaster},
              {"ulLogPixelsX", g.ulLogPixelsX}, {"ulLogPixelsY", g.ulLogPixelsY},
              {"flTextCaps", g.flTextCaps},     {"ulDACRed", g.ulDACRed},
              {"ulDACGreen", g.ulDACGreen},     {"ulDACBlue", g.ulDACBlue},
              {"ulAspectX", g.ulAspectX},       {"ulAspectY", g.ulAspectY},
              {"ulAspectXY", g.ulAspectXY},     {"xStyleStep", g.xStyleStep},
              {"yStyleStep", g.yStyleStep},     {"denStyleStep", g.denStyleStep},
              {"ulNumPalReg", g.ulNumPalReg},   {"ulDevicePelsDPI", g.ulDevicePelsDPI},
              {"ulPrimaryOrder", g.ulPrimaryOrder}, {"ulHTPatternSize", g.ulHTPatternSize},
              {"ulHTOutputFormat", g.ulHTOutputFormat}, {"flHTFlags", g.flHTFlags},
              {"ulVRefresh", g.ulVRefresh},     {"ulBltAlignment", g.ulBltAlignment},
              {"ulPanningHorzRes", g.ulPanningHorzRes}, {"ulPanningVertRes", g.ulPanningVertRes}};
}

// The RAMDAC's hardware cursor over the picture where the RAMDAC shows
// it: its position registers hold the hot spot's place on the screen, so
// array pixel (i, j) lands at (x - hot_x + i, y - hot_y + j); colour 1 and
// 2 as the RAMDAC holds them, transparent pixels keep the screen's,
// inverted ones invert it.
void OverlayCursor(std::vector<uint8_t>* rgb, uint32_t w, uint32_t h) {
  // Without a board model, a RAMDAC, an RGB cursor or a cursor that is shown, the picture is left
  // exactly as it was read from the surface.
  const hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  if (!model || !model->ramdac || !model->ramdac->HasRgbCursor()) return;
  const hw::Ramdac& dac = *model->ramdac;
  const hw::Ramdac::CursorState c = dac.Cursor();
  if (!c.shown) return;
  for (unsigned j = 0; j < hw::Ramdac::kCursorSize; ++j)
    for (unsigned i = 0; i < hw::Ramdac::kCursorSize; ++i) {
      // Signed arithmetic is needed because the hot spot can push the array past the left or top
      // edge. With c.x 2 and hot_x 5, column 0 lands at -3 and is skipped, and column 3 lands at
      // 0.
      const long x = long{c.x} - c.hot_x + long(i), y = long{c.y} - c.hot_y + long(j);
      // Clipping has to come before the index is formed: an x beyond w would otherwise write into
      // the next row, and a position below the last row would write past the vector.
      if (x < 0 || y < 0 || x >= long(w) || y >= long(h)) continue;
      uint8_t* out = &(*rgb)[(size_t(y) * w + size_t(x)) * 3];
      switch (dac.CursorPixel(i, j)) {
        case hw::Ramdac::kColor1: std::memcpy(out, c.color1.data(), 3); break;
        case hw::Ramdac::kColor2: std::memcpy(out, c.color2.data(), 3); break;
        case hw::Ramdac::kInverted:
          // The inversion works on the picture's 8-bit channels after conversion to RGB, so a
          // channel of 0x30 becomes 0xCF whatever the mode's own depth is.
          for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(~out[k]);
          break;
        default: break;
      }
    }
}

// The visible screen as the engine's desktop surface shows it, palette
// modes through the RAMDAC's palette; with `cursor` the RAMDAC's hardware
// cursor over it.
bool Screenshot(const SURFOBJ* so, const GDIINFO& gi, const std::string& path, std::string* error,
                bool cursor = false) {
  // A surface without mapped bits or with an empty size is refused with a message, because the
  // loops below read straight from pvScan0 and the size is then cast to unsigned.
  if (!so || !so->pvScan0 || so->sizlBitmap.cx <= 0 || so->sizlBitmap.cy <= 0) {
    *error = "the desktop surface has no bits to show";
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(so->sizlBitmap.cx), h = static_cast<uint32_t>(so->sizlBitmap.cy);
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  // The vector starts zeroed and holds three bytes a pixel, red first, with no padding between
  // rows. Widening w first keeps the product out of 32-bit arithmetic.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    // Rows are found by lDelta, not by width times pixel size, since the stride may be larger than
    // the visible row. The signed cast on y also lets a negative stride, a bottom-up surface, step
    // backwards.
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* out = &rgb[(size_t(y) * w + x) * 3];
      uint32_t v = 0;
      switch (so->iBitmapFormat) {
        case BMF_8BPP: {
          // An 8-bit pixel is only an index, so its colour comes from the RAMDAC model's palette.
          // With no RAMDAC model the pixel becomes black.
          const auto e = model && model->ramdac ? model->ramdac->palette[row[x]] : std::array<hw::u8, 3>{};
          for (int i = 0; i < 3; ++i) out[i] = e[i];
          // This continue belongs to the x loop, not the switch: the three channels are already
          // stored, and falling through to the shared unpacking below would overwrite them with v,
          // which is still 0.
          continue;
        }
        case BMF_16BPP: {
          // 5-6-5, or 5-5-5 in a mode of 15 bits a pixel (or of 5 green bits).
          std::memcpy(&v, row + 2 * x, 2);
          // The width of green decides where red starts. With g = 6, 0xFFFF gives red 31 << 3 =
          // 248, green 63 << 2 = 252 and blue 248; with g = 5, 0x7FFF gives 248 for all three. The
          // low bits stay zero, so full white does not reach 255.
          const unsigned g = gi.ulDACGreen == 5 || gi.cBitsPixel == 15 ? 5 : 6;
          out[0] = static_cast<uint8_t>(((v >> (5 + g)) & 0x1F) << 3);
          out[1] = static_cast<uint8_t>(((v >> 5) & ((1u << g) - 1)) << (8 - g));
          out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
          continue;
        }
        // The three bytes are joined with the first one lowest, which gives the same layout as the
        // low 24 bits of a 32-bit pixel, so both formats share the unpacking below.
        case BMF_24BPP: v = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16; break;
        case BMF_32BPP: std::memcpy(&v, row + 4 * x, 4); break;
        default: break;
      }
      // Red is taken from bits 16 to 23 and blue from the low byte; the top byte of a 32-bit pixel
      // is dropped. A format with no case arrives here with v = 0 and is drawn black.
      out[0] = static_cast<uint8_t>(v >> 16);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v);
    }
  }
  // The overlay comes after the whole surface is converted, since inverted cursor pixels need the
  // finished screen colour beneath them.
  if (cursor) OverlayCursor(&rgb, w, h);
  return simmodes::WritePng(path, w, h, rgb, error);
}

// ---- The pointer ----

// The engine's standard pointer, a 32 x 32 arrow, set at the centre of the
// screen as the engine does when the desktop starts: the driver takes it
// on a hardware cursor or declines it to the engine's software pointer.
json PointerFacts(eng::Desktop& desk, const GDIINFO& gi) {
  // Builds the monochrome mask by hand, gives it to the engine and reports who took it. The shape
  // has to be set before the pointer's kind and the RAMDAC's cursor state are read, because both
  // are results of that call.
  constexpr LONG kSize = 32;
  const size_t row = kSize / 8;
  // One bit a pixel in two stacked halves: 32 rows of AND mask, then 32 rows of XOR mask, 4 bytes
  // a row and 256 bytes in all, starting from zero.
  std::vector<uint8_t> mask(row * 2 * kSize, 0);
  for (LONG y = 0; y < kSize; ++y)
    for (LONG x = 0; x < kSize; ++x) {
      // The arrow widens by one pixel every two rows. On row 10, x from 0 to 5 is inside it.
      const bool arrow = x <= y / 2;
      // Outside the arrow the AND bit is set and the XOR bit stays 0, which leaves the screen as
      // it is. Bits run from the left with the highest first, so x = 9 is bit 0x40 of the row's
      // second byte.
      if (!arrow) mask[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      // The XOR bit makes the inside white; the pixels left at 0 in both halves form the black
      // edge. On row 10, x from 0 to 3 is white, and 4 and 5 are black.
      if (arrow && x < y / 2 - 1) mask[(kSize + y) * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  const LONG x = static_cast<LONG>(gi.ulHorzRes / 2), y = static_cast<LONG>(gi.ulVertRes / 2);
  const ULONG result = desk.SetPointerShape(&mask, kSize, kSize, 0, 0, x, y, SPS_CHANGE);
  // Read after SetPointerShape, so it tells which way the driver decided for this shape. The
  // call's raw result is kept beside it.
  json p{{"kind", desk.pointer().software ? "software" : "hardware"}, {"result", result}};
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  // The cursor facts are added only when the RAMDAC has an RGB cursor, so EnabledText checks for
  // the key before printing them.
  if (model && model->ramdac && model->ramdac->HasRgbCursor()) {
    const hw::Ramdac::CursorState c = model->ramdac->Cursor();
    p["ramdac_cursor"] = json{{"shown", c.shown}, {"x", c.x}, {"y", c.y}, {"hot_x", c.hot_x}, {"hot_y", c.hot_y}};
  }
  return p;
}

}  // namespace

// ---- What the registry, the models, the engine and the requests show ----

std::optional<uint32_t> WrittenValue(size_t first, const char* name) {
  // Looks through the registry write log from entry first on and gives the last value written
  // under the name, or nothing. There is no early exit, so a later write replaces an earlier one;
  // a logged deletion is skipped and leaves the value found before it.
  const auto& log = nt::RegistryWriteLog();
  // The leading backslash makes the match cover a whole value name: "ScreenSizeCX" must not match
  // a longer name that merely ends in it.
  const std::string tail = std::string("\\") + name;
  std::optional<uint32_t> v;
  for (size_t i = first; i < log.size(); ++i) {
    const std::string& path = log[i].path;
    if (log[i].deleted || path.size() < tail.size()) continue;
    // The comparison ignores case, as registry names do. The length check above keeps the pointer
    // from landing before the start of a short path.
    if (strcasecmp(path.c_str() + path.size() - tail.size(), tail.c_str()) == 0) v = log[i].value.Dword();
  }
  return v;
}

namespace {

// Null in the facts means the driver did not write the value during this run, which differs from a
// written 0. DesktopText's output shows such a null as "?".
json WrittenOrNull(size_t first, const char* name) {
  const std::optional<uint32_t> v = WrittenValue(first, name);
  return v ? json(*v) : json(nullptr);
}

// The screen's place, the panning origin and the stride, as the driver
// wrote them to the board's registry key and gave the engine its surface.
json LayoutFacts(size_t first, const SURFOBJ* so) {
  // The index first limits the lookups to what was written since the desktop began to come up. The
  // stride comes from the surface itself, so the caller must pass a primary surface that exists.
  return json{{"screen",
               json{{"x", WrittenOrNull(first, "ScreenOriginX")},
                    {"y", WrittenOrNull(first, "ScreenOriginY")},
                    {"cx", WrittenOrNull(first, "ScreenSizeCX")},
                    {"cy", WrittenOrNull(first, "ScreenSizeCY")}}},
              {"panning_origin",
               json{{"x", WrittenOrNull(first, "PanningOriginX")}, {"y", WrittenOrNull(first, "PanningOriginY")}}},
              {"stride", so->lDelta}};
}

// The device bitmaps the engine holds of the driver: the heap's used nodes
// by size (their place in memory stays the driver's).
json HeapFacts() {
  // The engine's surface list holds other kinds as well, so it is filtered to device bitmaps.
  // Desktop calls this while the desktop is still up.
  json used = json::array();
  for (const eng::SurfaceInfo& s : eng::Surfaces())
    if (s.kind == eng::SurfaceKind::DeviceBitmap)
      used.push_back(json{{"cx", s.so.sizlBitmap.cx}, {"cy", s.so.sizlBitmap.cy}});
  return json{{"used", used}};
}

// The chip class by name, in the order the class has always been listed,
// from what the machine's chip models are: the rendering chips and front
// end by PCI device id, two rendering chips, the board code, the RAMDAC part.
json ChipClassNames(const hw::GlintBoardModel& model, uint32_t board_code) {
  // These are positions, not bit masks: each one indexes both kNames and the on array, and kBits
  // is their size. A new entry needs its name at the same place in kNames, since a name short at
  // the end would leave a null pointer there.
  enum Bit : unsigned { k300SX, k500TX, kMX, kPermedia, kPermedia2, kDelta, kGamma, kDual, kBoardA41, kP2Ramdac,
                        kRgb5xxRamdac, kRgb640, kBits };
  static const char* const kNames[kBits] = {"GLINT 300SX",  "GLINT 500TX",      "GLINT MX",         "PERMEDIA",
                                            "PERMEDIA 2",   "Delta set-up",     "Gamma FIFO pairs", "dual GLINT",
                                            "board 0xA41",  "PERMEDIA 2 RAMDAC", "RGB526DB/RGB624DB class RAMDAC",
                                            "RGB640"};
  bool on[kBits] = {};
  unsigned rendering = 0;
  for (const hw::GlintChip* c : model.chips) {
    switch (c->device_id) {
      case 1: on[k300SX] = true; break;
      case 2: on[k500TX] = true; break;
      case 6: on[kMX] = true; break;
      case 4: on[kPermedia] = true; break;
      // Three device ids stand for one class, so they share a flag and the name is listed once
      // however many such chips the board has.
      case 7:
      case 9:
      case 0x3D07: on[kPermedia2] = true; break;
      case 3: on[kDelta] = true; break;
      case 8: on[kDelta] = on[kGamma] = true; break;  // a Gamma does the Delta's set-up too
      default: break;
    }
    // Front ends are left out of the count, so one rendering chip behind a front end is not
    // reported as dual.
    if (!c->IsFrontEnd()) ++rendering;
  }
  on[kDual] = rendering > 1;
  on[kBoardA41] = board_code == 0xA41;
  if (model.ramdac) {
    const std::string& dac = model.ramdac->name();
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test:
    // any suffix after "PERMEDIA 2" is accepted.
    const bool p2 = dac.rfind("PERMEDIA 2", 0) == 0;
    on[kP2Ramdac] = p2;
    // A PERMEDIA 2 RAMDAC counts as a member of this class as well, so such a board lists both
    // RAMDAC names.
    on[kRgb5xxRamdac] = p2 || dac.rfind("RGB526", 0) == 0 || dac.rfind("RGB624", 0) == 0;
    on[kRgb640] = dac.rfind("RGB640", 0) == 0;
  }
  json names = json::array();
  // Walking the flags instead of the chips keeps the listed order fixed, whatever order the board
  // model holds its chips in.
  for (unsigned b = 0; b < kBits; ++b)
    if (on[b]) names.push_back(kNames[b]);
  return names;
}

// The DMA buffers the miniport described to the driver: the reply of the
// buffer-table request, one descriptor each (none without that request).
uint32_t DmaBuffersFromRequests() {
  // The count is the reply's byte length divided by the size of one descriptor. Each successful
  // request replaces n, so repeated queries are not added up, and failed ones are ignored.
  uint32_t n = 0;
  for (const eng::Request& r : eng::RequestLog())
    if (r.code == IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS && r.status == NO_ERROR)
      n = r.returned / static_cast<uint32_t>(sizeof(DMA_BUFFER_DESC));
  return n;
}

// The scan-out and frame-buffer set-up the driver left in the lead
// rendering chip's registers (the model's register file, read without
// side effects).
json ChipRegisterFacts() {
  // Reports the first chip that is not a front end and returns from inside the loop, so a second
  // rendering chip is not looked at. Null stands for no board model or no rendering chip, which
  // EnabledText tests with is_object.
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  if (!model) return nullptr;
  for (const hw::GlintChip* c : model->chips) {
    if (c->IsFrontEnd()) continue;
    // The read mode is named by a core tag and needs CoreOffset to become a register offset; the
    // mode select and the screen base are passed to Peek as they are.
    json r{{"chip", c->name()},
           {"fb_mode_select", Hex(c->Peek(hw::gtag::kFBModeSelect, 4))},
           {"fb_read_mode", Hex(c->Peek(hw::gtag::CoreOffset(hw::gtag::kFBReadMode), 4))}};
    // Only the PERMEDIA class scans out from a screen base register.
    if (c->IsPermediaClass()) r["screen_base"] = Hex(c->Peek(hw::gtag::kScreenBase, 4));
    return r;
  }
  return nullptr;
}

// The GLINT board as the chip models and the requests show it.
json GlintFacts(const hw::GlintBoardModel& model, uint32_t board_code, size_t first) {
  // Joins three sources: the chip models, the request log and the registry writes since first. It
  // therefore has to run after the desktop is enabled, when the driver has made its requests and
  // writes.
  json g;
  json chips = json::array();
  for (const hw::GlintChip* c : model.chips)
    chips.push_back(json{{"name", c->name()}, {"device_id", Hex(c->device_id)}, {"revision", c->revision}});
  g["chip_class_names"] = ChipClassNames(model, board_code);
  g["chips"] = chips;
  g["ramdac"] = model.ramdac ? json(model.ramdac->name()) : json(nullptr);
  g["dma_buffers"] = DmaBuffersFromRequests();
  g["info"] = json{{"lb_width", WrittenOrNull(first, "ICDInterface.LBWidth")}};
  return g;
}

}  // namespace

// Boots the machine, opens the first video device, loads the driver, enables the mode, gathers
// facts while the desktop lives, and counts what is left after it ends. The exits before the
// desktop is enabled leave *facts untouched; a refused mode or a failed screenshot still fills it
// but returns false, so a caller can show both the facts and the error.
bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             json* facts, std::string* error) {
  simmodes::ModeName m;
  // The mode name is checked first, so a malformed one is reported without booting the machine.
  if (!simmodes::ParseModeName(mode, &m)) {
    *error = "not a mode name: " + mode + " (WxHxBPP[@HZ])";
    return false;
  }
  json boot;
  if (!simboot::Boot(machine_path, &boot, error)) return false;
  json f;
  f["machine"] = boot["machine"];
  f["mode"] = simmodes::ModeNameText(m);
  auto devices = nt::VideoDevices();
  HANDLE h = nullptr;
  // The empty test must come first, since devices[0] does not exist when no board was claimed.
  // Both cases get the same message, built from the refusals found in the boot facts.
  if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &h) != STATUS_SUCCESS) {
    *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, boot));
    return false;
  }
  // Asks the opened device whether it offers the mode before any driver is loaded. From here on,
  // every way out has to close the device handle.
  if (!simmodes::Offered(h, m, error)) {
    nt::CloseVideoDevice(h);
    return false;
  }
  // The baseline is taken before the driver is loaded, so the teardown figure counts only mappings
  // added after this point.
  const size_t mappings_before = nt::ProcessMappings(nt::SystemProcess()).size();
  eng::Driver* driver = eng::LoadDisplayDriver("trovad.so");
  if (!driver) {
    nt::CloseVideoDevice(h);
    *error = eng::LastDriverError();
    return false;
  }
  // The list follows the order of the driver's own table, and an index DdiName does not know
  // appears as "?".
  json functions = json::array();
  for (const auto& [index, fn] : eng::DriverTable(driver)) functions.push_back(DdiName(index));
  f["driver"] = json{{"name", "trovad.so"},
                     {"version", Hex(eng::DriverEnableData(driver).iDriverVersion)},
                     {"functions", functions}};
  // The request log is emptied, while the registry log is only marked by its present length. Both
  // happen right before the desktop is made, so queries from the mode check and writes from the
  // boot stay out of the facts.
  eng::ClearRequestLog();
  const size_t registry_first = nt::RegistryWriteLog().size();
  bool ok;
  {
    // The enclosing block sets the desktop's lifetime: desk is destroyed at its closing brace,
    // before the request list and the teardown counts are taken. Moving those inside would count
    // objects still in use as left over.
    eng::Desktop desk(driver, h);
    // A refusal does not return early. The requests and teardown facts below are still collected,
    // and the absent "gdiinfo" key tells DesktopText that there is no desktop to describe.
    ok = desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh));
    if (!ok) {
      *error = "the display driver did not enable " + simmodes::ModeNameText(m);
    } else {
      // The engine paints its background once the desktop is up.
      f["background"] = json{{"color", Hex(eng::Desktop::kBackgroundColor)}, {"painted", desk.PaintBackground()}};
      // The hooks are found by matching the desktop's surface handle in the engine's list, and
      // stay 0 if no entry matches.
      FLONG hooks = 0;
      for (const eng::SurfaceInfo& s : eng::Surfaces())
        if (s.hsurf == desk.hsurf()) hooks = s.hooks;
      json boards = json::array();
      // The break ends the loop after one round; writing it as a loop simply yields an empty list
      // when the boot facts hold no boards.
      for (const json& b : boot["boards"]) {
        boards.push_back(json{{"device", b["device"]},
                              {"board_code", b["board_code"]},
                              {"name", b["name"]},
                              {"caps", b["caps"]},
                              {"hooks", Hex(hooks)}});
        // The desktop is board 0's.
        break;
      }
      // The GLINT facts need both a board model and an entry to hang them on. A board entry
      // without a code counts as 0, which sets no board-specific class name.
      if (const hw::GlintBoardModel* glint = hw::GlintModel(hw::M().Glint()); glint && !boards.empty())
        boards[0]["glint"] = GlintFacts(*glint, boards[0].value("board_code", 0u), registry_first);
      f["boards"] = boards;
      f["gdiinfo"] = GdiInfoFacts(desk.gdiinfo());
      const DEVINFO& di = desk.devinfo();
      f["devinfo"] = json{{"flGraphicsCaps", Hex(di.flGraphicsCaps)},
                          {"iDitherFormat", di.iDitherFormat},
                          {"cxDither", di.cxDither},
                          {"cyDither", di.cyDither}};
      // This pointer is used only inside the block, while desk is alive.
      const SURFOBJ* so = desk.primary();
      f["surface"] = json{{"cx", so->sizlBitmap.cx},
                          {"cy", so->sizlBitmap.cy},
                          {"format", so->iBitmapFormat},
                          {"stride", so->lDelta}};
      // Filled only in an 8-bit mode with a RAMDAC model. Otherwise the key is still there with an
      // empty array, which EnabledText takes as nothing to print.
      json palette = json::array();
      hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
      if (so->iBitmapFormat == BMF_8BPP && model && model->ramdac)
        for (const auto& e : model->ramdac->palette) palette.push_back(json::array({e[0], e[1], e[2]}));
      f["palette"] = palette;
      f["layout"] = LayoutFacts(registry_first, so);
      f["heap"] = HeapFacts();
      f["display_buffers"] =
          json{{"max_buffers", WrittenOrNull(registry_first, "ICDInterface.MaxNumberOfDisplayBuffers")},
               {"registers", ChipRegisterFacts()}};
      // Setting the pointer changes the RAMDAC's state, so it must precede the screenshot, which
      // draws the cursor from that state.
      const json pointer = PointerFacts(desk, desk.gdiinfo());
      f["pointer"] = pointer["kind"];
      f["pointer_facts"] = pointer;
      if (!screenshot_path.empty()) {
        // A picture that cannot be written turns the result to false and leaves the "screenshot"
        // key out, but the facts gathered so far are kept.
        if (Screenshot(so, desk.gdiinfo(), screenshot_path, error, true))
          f["screenshot"] = screenshot_path;
        else
          ok = false;
      }
    }
  }
  // Read after desk has been destroyed, so requests made while the desktop was closing are in the
  // list along with those made while enabling it.
  json requests = json::array();
  for (const eng::Request& r : eng::RequestLog())
    requests.push_back(json{{"code", Hex(r.code)}, {"name", CodeText(r.code)}, {"in", r.in_len}, {"out", r.out_len},
                            {"status", r.status}});
  f["requests"] = requests;
  const eng::PoolStats pool = eng::PoolStatistics();
  const size_t mappings_after = nt::ProcessMappings(nt::SystemProcess()).size();
  // The comparison guards an unsigned subtraction: with 5 mappings before and 3 after, the
  // difference would wrap to a huge number, so 0 is reported.
  f["teardown"] = json{{"pool_bytes", pool.live_bytes},
                       {"pool_blocks", pool.live_blocks},
                       {"mappings", mappings_after > mappings_before ? mappings_after - mappings_before : 0},
                       {"surfaces", eng::Surfaces().size()},
                       {"palettes", eng::Palettes().size()},
                       {"clips", eng::LiveClipObjects()}};
  // Unloaded only after the counts above, so they show what remained once the desktop had closed,
  // with the driver still loaded. The device, opened before the driver, is closed after it.
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  *facts = f;
  return ok;
}

namespace {
// DesktopText calls this before its body appears. The declaration sits in the unnamed namespace so
// that it names the same function as the definition further down.
std::string EnabledText(const json& f);
}

// Gives code outside this file the names, since DdiName itself is local to it.
const char* DdiEntryName(ULONG index) { return DdiName(index); }

// Leaves the cursor argument at its default of false, so the picture holds the surface's pixels
// alone, unlike the one Desktop writes.
bool WriteScreenshot(const SURFOBJ* so, const GDIINFO& gi, const std::string& path, std::string* error) {
  return Screenshot(so, gi, path, error);
}

// Turns Desktop's facts into the text report. It also takes the facts of a run whose mode was
// refused: the sections that need an enabled desktop are skipped, while requests and teardown are
// printed in both cases.
std::string DesktopText(const json& f) {
  std::string out;
  char line[512];
  // Formats one piece at a time into the shared buffer, and snprintf cuts a piece at 511
  // characters. Long lists are therefore added item by item. The c_str() pointers come from
  // temporaries that live until the call's full expression ends, so they must not be stored.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  add("machine %s, desktop %s\n", f["machine"].get<std::string>().c_str(), f["mode"].get<std::string>().c_str());
  add("driver %s, DDI version %s, %zu entry points:", f["driver"]["name"].get<std::string>().c_str(),
      f["driver"]["version"].get<std::string>().c_str(), f["driver"]["functions"].size());
  // The space is printed before each name, so the list continues the line begun above, and the
  // line break is added once after the loop.
  for (const json& n : f["driver"]["functions"]) add(" %s", n.get<std::string>().c_str());
  out += "\n";
  if (f.contains("gdiinfo")) out += EnabledText(f);
  add("requests to the miniport (%zu):\n", f["requests"].size());
  for (const json& r : f["requests"])
    add("  %-40s in %5u out %6u status %u\n", r["name"].get<std::string>().c_str(), r["in"].get<unsigned>(),
        r["out"].get<unsigned>(), r["status"].get<unsigned>());
  // The counts are read as unsigned to match the %u conversions: arguments passed to snprintf are
  // not converted to fit the format.
  const json& t = f["teardown"];
  add("teardown: pool %u bytes in %u blocks, %u mappings, %u surfaces, %u palettes, %u clip objects left\n",
      t["pool_bytes"].get<unsigned>(), t["pool_blocks"].get<unsigned>(), t["mappings"].get<unsigned>(),
      t["surfaces"].get<unsigned>(), t["palettes"].get<unsigned>(), t["clips"].get<unsigned>());
  if (f.contains("screenshot")) add("screenshot: %s\n", f["screenshot"].get<std::string>().c_str());
  return out;
}

namespace {

// What the engine got from an enabled desktop.
std::string EnabledText(const json& f) {
  // Expects the facts of a successful Enable; DesktopText makes sure of that by testing for
  // "gdiinfo". Keys written on each such run are read directly, and optional ones are tested with
  // contains, is_object or empty first.
  std::string out;
  char line[512];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  for (const json& b : f["boards"])
    add("board %s: %s (board code 0x%X), caps 0x%08X, hooks %s\n", b.value("device", "").c_str(),
        b.value("name", "").c_str(), b.value("board_code", 0u), b.value("caps", 0u),
        b["hooks"].get<std::string>().c_str());
  const json& g = f["gdiinfo"];
  // The colour count is cast to int so that a device reporting all bits set prints as -1 instead
  // of 4294967295.
  add("GDIINFO: version 0x%X, %ux%u, %u bpp x %u planes, %u mm x %u mm, colours %d, palette registers %u,\n",
      g["ulVersion"].get<unsigned>(), g["ulHorzRes"].get<unsigned>(), g["ulVertRes"].get<unsigned>(),
      g["cBitsPixel"].get<unsigned>(), g["cPlanes"].get<unsigned>(), g["ulHorzSize"].get<unsigned>(),
      g["ulVertSize"].get<unsigned>(), static_cast<int>(g["ulNumColors"].get<unsigned>()),
      g["ulNumPalReg"].get<unsigned>());
  add("         DAC %u/%u/%u, aspect %u:%u:%u, halftone format %u, %u Hz, panning %ux%u\n",
      g["ulDACRed"].get<unsigned>(), g["ulDACGreen"].get<unsigned>(), g["ulDACBlue"].get<unsigned>(),
      g["ulAspectX"].get<unsigned>(), g["ulAspectY"].get<unsigned>(), g["ulAspectXY"].get<unsigned>(),
      g["ulHTOutputFormat"].get<unsigned>(), g["ulVRefresh"].get<unsigned>(), g["ulPanningHorzRes"].get<unsigned>(),
      g["ulPanningVertRes"].get<unsigned>());
  add("DEVINFO: caps %s, dither format %u (%ux%u)\n", f["devinfo"]["flGraphicsCaps"].get<std::string>().c_str(),
      f["devinfo"]["iDitherFormat"].get<unsigned>(), f["devinfo"]["cxDither"].get<unsigned>(),
      f["devinfo"]["cyDither"].get<unsigned>());
  add("desktop surface: %dx%d, format %u, stride %d\n", f["surface"]["cx"].get<int>(), f["surface"]["cy"].get<int>(),
      f["surface"]["format"].get<unsigned>(), f["surface"]["stride"].get<int>());
  if (!f["palette"].empty()) {
    out += "palette sent (first 16):";
    // Stops at 16 entries or at the end of the palette, whichever comes first; the facts
    // themselves keep the whole palette.
    for (size_t i = 0; i < 16 && i < f["palette"].size(); ++i)
      add(" %u,%u,%u", f["palette"][i][0].get<unsigned>(), f["palette"][i][1].get<unsigned>(),
          f["palette"][i][2].get<unsigned>());
    out += "\n";
  }
  add("pointer: %s", f["pointer"].get<std::string>().c_str());
  if (f.contains("pointer_facts") && f["pointer_facts"].contains("ramdac_cursor")) {
    const json& c = f["pointer_facts"]["ramdac_cursor"];
    add(" (RAMDAC cursor %s at %d,%d)", c["shown"].get<bool>() ? "shown" : "hidden", c["x"].get<int>(),
        c["y"].get<int>());
  }
  out += "\n";
  // Values looked up in the registry log may be null, and get would throw on one, so these print
  // as "?" instead.
  auto number = [](const json& v) { return v.is_number() ? std::to_string(v.get<uint32_t>()) : std::string("?"); };
  if (f.contains("display_buffers")) {
    const json& d = f["display_buffers"];
    add("display buffers: at most %s", number(d["max_buffers"]).c_str());
    // ChipRegisterFacts gives null when it finds no rendering chip, and the line then ends after
    // the buffer count.
    if (d["registers"].is_object())
    {
      const json& r = d["registers"];
      add("; %s frame-buffer mode %s, read mode %s", r["chip"].get<std::string>().c_str(),
          r["fb_mode_select"].get<std::string>().c_str(), r["fb_read_mode"].get<std::string>().c_str());
      // Present only for a PERMEDIA class chip, so the key is tested before it is read.
      if (r.contains("screen_base")) add(", screen base %s", r["screen_base"].get<std::string>().c_str());
    }
    out += "\n";
  }
  if (f.contains("layout")) {
    const json& s = f["layout"]["screen"];
    const json& p = f["layout"]["panning_origin"];
    add("screen layout: screen (%s, %s) %s x %s, panning origin (%s, %s), stride %d\n", number(s["x"]).c_str(),
        number(s["y"]).c_str(), number(s["cx"]).c_str(), number(s["cy"]).c_str(), number(p["x"]).c_str(),
        number(p["y"]).c_str(), f["layout"]["stride"].get<int>());
  }
  if (f.contains("heap")) {
    add("heap used nodes (%zu device bitmaps):", f["heap"]["used"].size());
    for (const json& n : f["heap"]["used"]) add(" %dx%d", n["cx"].get<int>(), n["cy"].get<int>());
    out += "\n";
  }
  for (const json& b : f["boards"]) {
    // A board gets this key only when a GLINT model was found, so other boards print no GLINT
    // line.
    if (!b.contains("glint")) continue;
    const json& g = b["glint"];
    std::string names;
    // The separator is chosen while names is still empty or not, before the append, so no comma
    // leads the list and an empty class list prints as "()".
    for (const json& n : g["chip_class_names"]) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    add("GLINT: chip class (%s), RAMDAC %s, DMA buffers %u, local buffer width %s\n", names.c_str(),
        g["ramdac"].is_string() ? g["ramdac"].get<std::string>().c_str() : "none", g["dma_buffers"].get<unsigned>(),
        number(g["info"]["lb_width"]).c_str());
  }
  return out;
}

}  // namespace

// Takes the same steps as the start of Desktop but stops with the driver loaded and no desktop
// enabled. On success the caller owns both handles and must pass the struct to CloseBoardDriver;
// on failure neither is left open, though the boot facts may already be filled in.
bool OpenBoardDriver(const std::string& machine_path, const std::string& mode_text, simmodes::ModeName* mode,
                     BoardDriver* out, std::string* error) {
  *out = BoardDriver{};
  if (!simmodes::ParseModeName(mode_text, mode)) {
    *error = "not a mode name: " + mode_text + " (WxHxBPP[@HZ])";
    return false;
  }
  if (!simboot::Boot(machine_path, &out->boot, error)) return false;
  auto devices = nt::VideoDevices();
  if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &out->device) != STATUS_SUCCESS) {
    *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, out->boot));
    // A failed open may have touched the handle, so it is set back to null; CloseBoardDriver would
    // otherwise try to close it.
    out->device = nullptr;
    return false;
  }
  if (!simmodes::Offered(out->device, *mode, error)) {
    // The driver is still null here, so only the device gets closed.
    CloseBoardDriver(out);
    return false;
  }
  out->driver = eng::LoadDisplayDriver("trovad.so");
  if (!out->driver) {
    CloseBoardDriver(out);
    *error = eng::LastDriverError();
    return false;
  }
  return true;
}

// Undoes OpenBoardDriver in reverse, the driver before the device it was loaded for. Null members
// are skipped and both are cleared at the end, so it suits a half-opened struct and a second call
// does nothing. The boot facts stay.
void CloseBoardDriver(BoardDriver* board) {
  if (board->driver) eng::UnloadDisplayDriver(board->driver);
  if (board->device) nt::CloseVideoDevice(board->device);
  board->driver = nullptr;
  board->device = nullptr;
}

}  // namespace simdesktop
