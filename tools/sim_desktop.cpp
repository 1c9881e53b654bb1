// trovasim desktop (see sim_desktop.h).
#include "sim_desktop.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "../display/core/trovad.h"
#include "tavoif.h"
#include "engsim.h"
#include "trovad.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "ntsim.h"
#include "sim_boot.h"
#include "sim_modes.h"
#include "trovad.h"

using nlohmann::json;

namespace simdesktop {

namespace {

// The # operator takes the argument unexpanded, so the text keeps the constant's spelling even
// where the constant is itself a macro, while the first member gets its value.
#define NAMED(code) {code, #code}
struct CodeName {
  ULONG code;
  const char* name;
};
// CodeText searches this table from the top and takes the first match. Every name here starts with
// IOCTL_VIDEO_, and CodeText relies on that when it cuts the prefix.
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

// Gives the short name of a miniport request for the request list, or its number in hex when the
// table does not know it.
std::string CodeText(ULONG code) {
  // sizeof counts the terminating NUL, so the pointer moves on by 13 - 1 = 12 characters:
  // IOCTL_VIDEO_RESET_DEVICE becomes RESET_DEVICE. An entry without the prefix would lose its
  // first 12 characters.
  for (const CodeName& c : kCodes)
    if (c.code == code) return c.name + sizeof("IOCTL_VIDEO_") - 1;
  char b[16];
  // At least six digits, padded with zeros, so a code of 0x230 would read 0x000230.
  std::snprintf(b, sizeof b, "0x%06lX", code);
  return b;
}

// Desktop calls this for each entry of the driver's function table, to list the entry points by
// name.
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
  // An index outside the cases still gets a place in the list, so the count of entry points stays
  // right.
  return "?";
}

// Writes the value without padding: 0 gives 0x0 and 255 gives 0xFF. The parameter is 32 bits wide,
// so the longest text, 0x and eight digits, fits the buffer.
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Copies the fields as they are, each under its own name. EnabledText looks the values up by these
// keys, so a key renamed here must be renamed there too.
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

// The visible screen as the engine's desktop surface shows it, palette
// modes through the RAMDAC's palette.
bool Screenshot(const SURFOBJ* so, const GDIINFO& gi, const std::string& path, std::string* error) {
  // Past this test both sizes are positive, so the casts to unsigned below keep their values and
  // the picture has at least one pixel.
  if (!so || !so->pvScan0 || so->sizlBitmap.cx <= 0 || so->sizlBitmap.cy <= 0) {
    *error = "the desktop surface has no bits to show";
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(so->sizlBitmap.cx), h = static_cast<uint32_t>(so->sizlBitmap.cy);
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  // Three bytes a pixel in the order red, green, blue, top row first. The product is formed in
  // size_t so that a large screen does not overflow 32 bits.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    // The stride is signed and is multiplied as ptrdiff_t, so a surface whose rows run upwards in
    // memory, with a negative lDelta, is read correctly too.
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* out = &rgb[(size_t(y) * w + x) * 3];
      uint32_t v = 0;
      switch (so->iBitmapFormat) {
        case BMF_8BPP: {
          // The pixel is an index into the RAMDAC's palette. Without a board model or a RAMDAC
          // there is no palette to ask, and the pixel comes out black.
          const auto e = model && model->ramdac ? model->ramdac->palette[row[x]] : std::array<hw::u8, 3>{};
          for (int i = 0; i < 3; ++i) out[i] = e[i];
          // This continues the loop over x, not the switch: the pixel is already written, and the
          // common store after the switch would overwrite it with the zero in v.
          continue;
        }
        case BMF_16BPP: {
          // 5-6-5, or 5-5-5 when the mode has 5 green bits.
          std::memcpy(&v, row + 2 * x, 2);
          // The format code is the same for both 16-bit layouts, so the green width the driver
          // reported in GDIINFO decides. Any width other than 5 is taken as 6.
          const unsigned g = gi.ulDACGreen == 5 ? 5 : 6;
          // Red lies above blue's 5 bits and green's g bits. With g = 6, v = 0xF800 is shifted by
          // 11 to 31 and then scaled to 248. With g = 5 the shift is 10.
          out[0] = static_cast<uint8_t>(((v >> (5 + g)) & 0x1F) << 3);
          // Six green bits are scaled by 4 and five by 8. The low bits stay zero, so full white
          // comes out as 248, 252, 248 in 5-6-5 and not as 255 throughout.
          out[1] = static_cast<uint8_t>(((v >> 5) & ((1u << g) - 1)) << (8 - g));
          out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
          continue;
        }
        // Blue is the first byte in memory. Putting the three together as 0xRRGGBB lets this
        // format share the store below with the 32-bit one.
        case BMF_24BPP: v = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16; break;
        case BMF_32BPP: std::memcpy(&v, row + 4 * x, 4); break;
        // A format not handled above leaves v at 0, so its pixels are black and the picture is
        // still written.
        default: break;
      }
      // The top byte of a 32-bit pixel is dropped here, since only bits 0 to 23 carry colour.
      out[0] = static_cast<uint8_t>(v >> 16);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v);
    }
  }
  return simmodes::WritePng(path, w, h, rgb, error);
}

// ---- Function slots, punt flags and the pointer ----

// Slot entry name -> the installed function, or null; the empty entries
// that name a function still to be built are listed apart.
// (The PDEV is read as the driver left it: the simulator does not call
// into the driver's image for it.)
void SlotFacts(const PDEV* ppdev, json* slots, json* to_build) {
  *slots = json::object();
  *to_build = json::object();
  // The slot structure is read as a flat array of function pointers, so that one entry number
  // finds both the pointer here and its name in apszSlotFn. This holds only while the structure
  // contains nothing but pointers of this type and has at least TROVAD_SLOT_ENTRIES of them.
  PFN entries[TROVAD_SLOT_ENTRIES];
  std::memcpy(entries, &ppdev->fn, sizeof entries);
  for (const SLOTDESC& d : gaSlotDesc)
    for (ULONG i = 0; i < d.cEntries; ++i) {
      std::string name = d.pszName;
      // A slot with several entries gets an index: three entries give name[0], name[1] and
      // name[2], while a single entry keeps the plain name. EnabledText builds the same names to
      // look the entries up.
      if (d.cEntries > 1) name += "[" + std::to_string(i) + "]";
      // Entry numbers run through all slots, so an entry's number is the slot's first number plus
      // its place within the slot.
      const ULONG e = d.ulFirst + i;
      const char* fn = ppdev->apszSlotFn[e];
      // A function counts as installed only when both the pointer and its name are there. A
      // pointer without a name is reported as null, just like an empty entry.
      if (entries[e] && fn) {
        (*slots)[name] = fn;
      } else {
        (*slots)[name] = nullptr;
        // A name without a pointer marks a function still to be built. It appears in both objects:
        // null among the slots, and by name here.
        if (fn) (*to_build)[name] = fn;
      }
    }
}

// What the display-buffer and page-flip part knows of the board: the
// display buffers and the one scanned out, the overlay planes, whether
// page flipping is possible, DirectDraw's flipping surfaces and the host
// processor family the drawing code is chosen for.
json DisplayBufferFacts(const PDEV* p) {
  json d;
  const GlintInfo* gli = p->pGLInfo;
  // A second buffer is recognised by its offset not being zero, since offset 0 cannot stand for a
  // buffer behind the first. Without the GLINT information one buffer is reported.
  d["buffers"] = gli ? (gli->aulDisplayBufferOffset[1] ? 2 : 1) : 1;
  d["second_buffer_offset"] = gli ? gli->aulDisplayBufferOffset[1] : 0;
  d["shown"] = p->ulDisplayBuffer;
  d["page_flipping"] = (p->ul3DCaps & CAPS3D_PAGE_FLIPPING) != 0;
  d["directdraw_flip_surfaces"] = p->DdState.cFlipSurfaces;
  // The RAMDAC switches the planes unless the overlay slot is the NOP.
  const char* overlay_fn = p->apszSlotFn[offsetof(FNSLOTS, pfnSetOverlayMode) / sizeof(PFN)];
  // The function is recognised by its recorded name. An empty slot or a missing name counts as
  // unable to switch, the same as the NOP.
  const bool switches = p->fn.pfnSetOverlayMode && overlay_fn && std::string(overlay_fn) != "bSetOverlayMode_NOP";
  d["overlay"] = json{{"on", p->ulOverlayFlag != 0}, {"key", Hex(p->ulOverlayKey)}, {"ramdac_switches", switches}};
  d["write_mask"] = gli ? Hex(gli->ulGdiWriteMask) : std::string("none");
  d["cpu_family"] = gli ? gli->ulHostCpuFamily : 0;
  return d;
}

// The engine's standard pointer, a 32 x 32 arrow, set at the centre of the
// screen as the engine does when the desktop starts: the driver takes it
// on a hardware cursor or declines it to the engine's software pointer.
json PointerFacts(eng::Desktop& desk, const GDIINFO& gi) {
  // The mask has one bit a pixel, so a row takes 32 / 8 = 4 bytes. The AND half of 32 rows is
  // followed by the XOR half of 32 rows, 256 bytes in all.
  constexpr LONG kSize = 32;
  const size_t row = kSize / 8;
  std::vector<uint8_t> mask(row * 2 * kSize, 0);
  for (LONG y = 0; y < kSize; ++y)
    for (LONG x = 0; x < kSize; ++x) {
      // The arrow widens by one pixel every two rows. Row 10 covers x = 0 to 5: 0 to 3 also get
      // the XOR bit and are white, while 4 and 5 stay black as the outline.
      const bool arrow = x <= y / 2;
      // An AND bit of 1 with an XOR bit of 0 leaves the screen as it is, which makes the area
      // around the arrow transparent. The leftmost pixel is the highest bit: x = 10 is bit 0x20 of
      // byte 1.
      if (!arrow) mask[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      if (arrow && x < y / 2 - 1) mask[(kSize + y) * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  const LONG x = static_cast<LONG>(gi.ulHorzRes / 2), y = static_cast<LONG>(gi.ulVertRes / 2);
  const ULONG result = desk.SetPointerShape(&mask, kSize, kSize, 0, 0, x, y, SPS_CHANGE);
  // The kind can be read only after the call above, because it depends on whether the driver took
  // the shape.
  json p{{"kind", desk.pointer().software ? "software" : "hardware"}, {"result", result}};
  hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
  // The position and hot spot are read back from the RAMDAC model, so they show what reached the
  // hardware and not what was asked for. Without such a cursor the key is left out, and
  // EnabledText tests for it.
  if (model && model->ramdac && model->ramdac->HasRgbCursor()) {
    const hw::Ramdac::CursorState c = model->ramdac->Cursor();
    p["ramdac_cursor"] = json{{"shown", c.shown}, {"x", c.x}, {"y", c.y}, {"hot_x", c.hot_x}, {"hot_y", c.hot_y}};
  }
  return p;
}

// ---- GLINT engine: chip class, engine state block, DMA buffers ----

json ChipClassNames(ULONG cc) {
  // The class is a set of bits, so one board can have several names. They come out in the order of
  // this table, and a value of 0 gives an empty list.
  static const std::pair<ULONG, const char*> kNames[] = {
      {CC_300SX, "GLINT 300SX"},          {CC_500TX, "GLINT 500TX"},      {CC_MX, "GLINT MX"},
      {CC_PERMEDIA, "PERMEDIA"},          {CC_PERMEDIA2, "PERMEDIA 2"},   {CC_DELTA, "Delta set-up"},
      {CC_GAMMA_FIFO, "Gamma FIFO pairs"}, {CC_DUAL, "dual GLINT"},       {CC_BOARD_A41, "board 0xA41"},
      {CC_P2_RAMDAC, "PERMEDIA 2 RAMDAC"}, {CC_RGB5XX_RAMDAC, "RGB526DB/RGB624DB class RAMDAC"},
      {CC_RGB640, "RGB640"}};
  json names = json::array();
  for (const auto& [bit, name] : kNames)
    if (cc & bit) names.push_back(name);
  return names;
}

// Collects the engine's state from the PDEV as the driver left it. Masks and flag words become hex
// text and counts stay numbers, and EnabledText relies on which is which when it reads them.
json GlintFacts(const PDEV* p) {
  json g;
  g["chip_class"] = Hex(p->flChipClass);
  g["chip_class_names"] = ChipClassNames(p->flChipClass);
  g["caps3d"] = Hex(p->ul3DCaps);
  // The pointer is followed only when it is set. The text "none" stands in otherwise, so the value
  // is a string in both cases.
  g["board_status"] = p->pulBoardStatus ? Hex(*p->pulBoardStatus) : std::string("none");
  g["fifo_reserve"] = p->ulFifoReserve;
  g["wait_failures"] = p->ulGlintWaitFailures;
  g["gdi_stream"] = p->GdiDma.pulStart ? "FIFO window" : "none";
  const GlintInfo* gli = p->pGLInfo;
  if (gli) {
    const ULONG* di = gli->aulDeviceInfo;
    // The RAMDAC type is stored as a signed number, so a negative type stays negative in the JSON
    // and in the %d that prints it.
    g["info"] = json{{"chip", di[GLDI_CHIP]},
                     {"revision", di[GLDI_REVISION]},
                     {"delta", di[GLDI_DELTA]},
                     {"gamma", di[GLDI_GAMMA]},
                     {"ramdac", static_cast<LONG>(di[GLDI_RAMDAC])},
                     {"flags", Hex(gli->flFlags)},
                     {"fifo_depth", gli->ulFifoDepth},
                     {"context_2d", gli->l2DContext},
                     {"context_2d_tags", gli->c2DTags},
                     {"read_mode", Hex(gli->ulReadMode)},
                     {"write_mode", gli->ulWriteMode},
                     {"block_fill", gli->ulBlockFillSize},
                     {"write_mask", Hex(gli->ulCurrentWriteMask)},
                     {"lb_bytes", di[GLDI_LB_BYTES]},
                     {"lb_width", gli->ulLBWidth},
                     {"lb_size", gli->ulLBSize},
                     {"area3d_offset", gli->ul3DOffset},
                     {"area3d_size", gli->ul3DSize},
                     {"queue_capacity", gli->ulQueueCapacity},
                     {"interrupt_block", gli->pInterruptCmdBuf != nullptr},
                     {"line_buffer", gli->LineBuffer.ulSize}};
  } else {
    // The key is present but null, and EnabledText then leaves out the lines on the chip, the
    // local buffer and the DMA buffers.
    g["info"] = nullptr;
  }
  g["dma_buffers"] = p->cDmaBuffers;
  return g;
}

// ---- Screen and offscreen layout ----

json Node(const OH* p) { return json{{"x", p->x}, {"y", p->y}, {"cx", p->cx}, {"cy", p->cy}}; }

// The lists are rings closed by a sentinel, so the walk starts behind it and ends on meeting it
// again. An empty ring, whose sentinel points to itself, gives an empty array, and a null link
// ends the walk too.
json NodeList(const OH* sentinel) {
  json out = json::array();
  for (const OH* p = sentinel->pohNext; p && p != sentinel; p = p->pohNext) {
    json n = Node(p);
    // The key is set only for nodes that hold a reservation in either direction. LayoutText tests
    // for its presence, not its value.
    if (p->cxReserved || p->cyReserved) n["reserved"] = true;
    out.push_back(n);
  }
  return out;
}

// The right and bottom edges lie just outside the rectangle, so a plain difference gives the size:
// left 0 and right 1024 make 1024 pixels.
json RectFacts(const RECTL& r) {
  return json{{"x", r.left}, {"y", r.top}, {"cx", r.right - r.left}, {"cy", r.bottom - r.top}};
}

// An area already carries its width and height, unlike a RECTL, so nothing is computed.
json AreaFacts(const OFFSCREEN_AREA& a) { return json{{"x", a.x}, {"y", a.y}, {"cx", a.cx}, {"cy", a.cy}}; }

// The heap's nodes by list and the layout around the visible screen, read
// from board 0's PDEV.
json LayoutFacts(const PDEV* ppdev, json* heap) {
  // There are two results: the node lists go to *heap and the layout is returned. Desktop stores
  // them under separate keys, and LayoutText takes them as two arguments.
  const PDEV_HEAP_BLOCK& b = ppdev->hb;
  *heap = json{{"free", NodeList(&b.heap.ohFree)},
               {"used", NodeList(&b.heap.ohUsed)},
               {"permanent", NodeList(&b.heap.ohPermanent)},
               {"uniqueness", b.heap.ulUniq}};
  json layout{{"memory", RectFacts(ppdev->rclMemory)},
              {"screen", RectFacts(ppdev->sbFront.rcl)},
              {"stride", ppdev->lDelta},
              {"offscreen_primary", AreaFacts(b.offPrimary)},
              {"offscreen_secondary", AreaFacts(b.offSecondary)},
              {"back_buffer", RectFacts(b.sbBack.rcl)},
              {"back_buffer_x_offset", b.sbBack.xOffset},
              {"depth_buffer", RectFacts(b.sbDepth.rcl)}};
  // Without a node for the patterns the key is null, which LayoutText prints as none. With one,
  // the cache may still be off: any state other than PATTERN_CACHE_ON counts as off.
  if (b.pohPattern)
    layout["pattern_cache"] = json{{"node", Node(b.pohPattern)},
                                   {"slot_width", b.rclPatternSlot.right - b.rclPatternSlot.left},
                                   {"rows", b.cPatternRows},
                                   {"usable", b.cPatternUsable},
                                   {"on", b.flPatternCache == PATTERN_CACHE_ON}};
  else
    layout["pattern_cache"] = nullptr;
  return layout;
}

}  // namespace

// Boots the simulated machine, enables the display driver on its first video device in the given
// mode, gathers the facts while the desktop lives and counts what remains after it is gone. A
// failure before the driver is loaded leaves *facts untouched. After that *facts is written even
// when the result is false, so a failed enable still shows its requests.
bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             json* facts, std::string* error) {
  simmodes::ModeName m;
  // The name is checked before the boot, so a mistyped mode is reported without starting the
  // machine.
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
  // The test for an empty list must come first, because devices[0] does not exist then. Both
  // failures are reported with the reasons why no board was claimed.
  if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &h) != STATUS_SUCCESS) {
    *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, boot));
    return false;
  }
  // From here on the device is open, so each way out has to close it.
  if (!simmodes::Offered(h, m, error)) {
    nt::CloseVideoDevice(h);
    return false;
  }
  // Counted with the device already open but the driver not yet loaded, so that mappings made
  // earlier are not charged to the driver in the teardown figures.
  const size_t mappings_before = nt::ProcessMappings(nt::SystemProcess()).size();
  eng::Driver* driver = eng::LoadDisplayDriver("trovad.so");
  if (!driver) {
    nt::CloseVideoDevice(h);
    *error = eng::LastDriverError();
    return false;
  }
  json functions = json::array();
  for (const auto& [index, fn] : eng::DriverTable(driver)) functions.push_back(DdiName(index));
  f["driver"] = json{{"name", "trovad.so"},
                     {"version", Hex(eng::DriverEnableData(driver).iDriverVersion)},
                     {"functions", functions}};
  // The log starts afresh here, so the report lists only the requests made from enabling the
  // desktop to its end, and none from the boot or the mode check.
  eng::ClearRequestLog();
  // Declared outside the block because the result is still needed once the desktop object is gone.
  bool ok;
  {
    // The block bounds the desktop's life: its destructor runs at the closing brace. The request
    // log, pool, surfaces and mappings are read after that, which makes them figures for what is
    // left behind.
    eng::Desktop desk(driver, h);
    ok = desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh));
    if (!ok) {
      *error = "the display driver did not enable " + simmodes::ModeNameText(m);
    } else {
      FLONG hooks = 0;
      // The hook flags come from the engine's own record of the desktop surface, found by its
      // handle. They stay 0 if no surface matches.
      for (const eng::SurfaceInfo& s : eng::Surfaces())
        if (s.hsurf == desk.hsurf()) hooks = s.hooks;
      json boards = json::array();
      const auto* ppdev = static_cast<const PDEV*>(desk.dhpdev());
      // The body runs at most once, so the report holds board 0 alone, or an empty array when the
      // boot found no boards.
      for (const json& b : boot["boards"]) {
        json slots, to_build;
        SlotFacts(ppdev, &slots, &to_build);
        boards.push_back(json{{"device", b["device"]},
                              {"board_code", b["board_code"]},
                              {"name", b["name"]},
                              {"caps", b["caps"]},
                              {"hooks", Hex(hooks)},
                              {"chip_class", nullptr},
                              {"flPunt", Hex(ppdev->flPunt)},
                              {"slots", slots},
                              {"slots_to_build", to_build}});
        // The desktop is board 0's: the others have no PDEV of their own.
        break;
      }
      const auto* pdev = static_cast<const PDEV*>(desk.dhpdev());
      if (pdev && !boards.empty()) {
        // Replaces the null that the entry was built with.
        boards[0]["chip_class"] = Hex(pdev->flChipClass);
        boards[0]["glint"] = GlintFacts(pdev);
      }
      f["boards"] = boards;
      f["gdiinfo"] = GdiInfoFacts(desk.gdiinfo());
      const DEVINFO& di = desk.devinfo();
      f["devinfo"] = json{{"flGraphicsCaps", Hex(di.flGraphicsCaps)},
                          {"iDitherFormat", di.iDitherFormat},
                          {"cxDither", di.cxDither},
                          {"cyDither", di.cyDither}};
      const SURFOBJ* so = desk.primary();
      f["surface"] = json{{"cx", so->sizlBitmap.cx},
                          {"cy", so->sizlBitmap.cy},
                          {"format", so->iBitmapFormat},
                          {"stride", so->lDelta}};
      json palette = json::array();
      hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
      // Only an 8-bit desktop fills the palette. In other modes the array stays empty, and
      // EnabledText then prints no palette line.
      if (so->iBitmapFormat == BMF_8BPP && model && model->ramdac)
        for (const auto& e : model->ramdac->palette) palette.push_back(json::array({e[0], e[1], e[2]}));
      f["palette"] = palette;
      if (const auto* ppdev = static_cast<const PDEV*>(desk.dhpdev())) {
        json heap;
        f["layout"] = LayoutFacts(ppdev, &heap);
        f["heap"] = heap;
      } else {
        f["heap"] = nullptr;
      }
      if (const auto* ppdev = static_cast<const PDEV*>(desk.dhpdev())) f["display_buffers"] = DisplayBufferFacts(ppdev);
      // This changes the state of the desktop, since it sets a pointer shape. A hardware cursor
      // still does not show in the screenshot, which reads only the surface's bits and the
      // palette.
      const json pointer = PointerFacts(desk, desk.gdiinfo());
      f["pointer"] = pointer["kind"];
      f["pointer_facts"] = pointer;
      // An empty path means that no picture is wanted. If writing it fails, the whole run counts
      // as failed, but the facts gathered so far are kept and only the screenshot key is missing.
      if (!screenshot_path.empty()) {
        if (Screenshot(so, desk.gdiinfo(), screenshot_path, error))
          f["screenshot"] = screenshot_path;
        else
          ok = false;
      }
    }
  }
  json requests = json::array();
  for (const eng::Request& r : eng::RequestLog())
    requests.push_back(json{{"code", Hex(r.code)}, {"name", CodeText(r.code)}, {"in", r.in_len}, {"out", r.out_len},
                            {"status", r.status}});
  f["requests"] = requests;
  const eng::PoolStats pool = eng::PoolStatistics();
  // The difference is taken only when the count has grown. Both are unsigned, so 4 - 5 would wrap
  // to a huge number, and 0 is reported instead.
  const size_t mappings_after = nt::ProcessMappings(nt::SystemProcess()).size();
  f["teardown"] = json{{"pool_bytes", pool.live_bytes},
                       {"pool_blocks", pool.live_blocks},
                       {"mappings", mappings_after > mappings_before ? mappings_after - mappings_before : 0},
                       {"surfaces", eng::Surfaces().size()},
                       {"palettes", eng::Palettes().size()},
                       {"clips", eng::LiveClipObjects()}};
  // The driver goes before its device is closed, and only after the pool was counted. The names of
  // the slot functions are held as copies in the JSON, so the facts do not depend on the driver
  // staying loaded.
  eng::UnloadDisplayDriver(driver);
  nt::CloseVideoDevice(h);
  *facts = f;
  return ok;
}

namespace {
// DesktopText needs this before its definition further down. Both unnamed namespaces are the same
// one within a source file, so this declares that very function.
std::string EnabledText(const json& f);
}

// Works from the JSON alone and touches neither the engine nor the driver, so it can run after
// Desktop has torn everything down. The facts must be those Desktop wrote: get throws when a value
// has another type.
std::string DesktopText(const json& f) {
  std::string out;
  char line[512];
  // One call adds at most 511 characters and snprintf cuts the rest, so lists of open length are
  // added item by item. The strings passed through c_str() are temporaries that live until the
  // call ends, which is long enough.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  add("machine %s, desktop %s\n", f["machine"].get<std::string>().c_str(), f["mode"].get<std::string>().c_str());
  add("driver %s, DDI version %s, %zu entry points:", f["driver"]["name"].get<std::string>().c_str(),
      f["driver"]["version"].get<std::string>().c_str(), f["driver"]["functions"].size());
  for (const json& n : f["driver"]["functions"]) add(" %s", n.get<std::string>().c_str());
  out += "\n";
  // The gdiinfo key is there only when the desktop was enabled. After a failed enable the text
  // goes straight on to the requests and the teardown.
  if (f.contains("gdiinfo")) out += EnabledText(f);
  add("requests to the miniport (%zu):\n", f["requests"].size());
  for (const json& r : f["requests"])
    add("  %-40s in %5u out %6u status %u\n", r["name"].get<std::string>().c_str(), r["in"].get<unsigned>(),
        r["out"].get<unsigned>(), r["status"].get<unsigned>());
  const json& t = f["teardown"];
  // The counts are read as unsigned to match %u, though some were stored from size_t.
  add("teardown: pool %u bytes in %u blocks, %u mappings, %u surfaces, %u palettes, %u clip objects left\n",
      t["pool_bytes"].get<unsigned>(), t["pool_blocks"].get<unsigned>(), t["mappings"].get<unsigned>(),
      t["surfaces"].get<unsigned>(), t["palettes"].get<unsigned>(), t["clips"].get<unsigned>());
  if (f.contains("screenshot")) add("screenshot: %s\n", f["screenshot"].get<std::string>().c_str());
  return out;
}

namespace {

std::string LayoutText(const json& l, const json& heap) {
  std::string out;
  char line[256];
  // Names are padded to 20 columns so that the positions line up. The line for a missing pattern
  // cache below is spaced by hand to the same column.
  auto rect = [&](const char* name, const json& r) {
    std::snprintf(line, sizeof line, "  %-20s (%d, %d) %d x %d\n", name, r["x"].get<int>(), r["y"].get<int>(),
                  r["cx"].get<int>(), r["cy"].get<int>());
    out += line;
  };
  out += "screen and offscreen layout:\n";
  rect("memory", l["memory"]);
  rect("screen", l["screen"]);
  rect("offscreen primary", l["offscreen_primary"]);
  rect("offscreen secondary", l["offscreen_secondary"]);
  if (l["pattern_cache"].is_null()) {
    out += "  pattern cache        none\n";
  } else {
    const json& p = l["pattern_cache"];
    rect("pattern cache", p["node"]);
    // The empty name keeps this second line of the pattern cache under the values of the first.
    std::snprintf(line, sizeof line, "  %-20s %u rows of %d pixels, %u usable, %s\n", "", p["rows"].get<unsigned>(),
                  p["slot_width"].get<int>(), p["usable"].get<unsigned>(), p["on"].get<bool>() ? "on" : "off");
    out += line;
  }
  rect("back buffer place", l["back_buffer"]);
  rect("depth buffer place", l["depth_buffer"]);
  // These words are both the keys written by LayoutFacts and the text shown, so the two have to
  // stay the same. An empty list still gets its heading, with a count of 0.
  for (const char* list : {"permanent", "used", "free"}) {
    std::snprintf(line, sizeof line, "  heap %s nodes (%zu):\n", list, heap[list].size());
    out += line;
    for (const json& n : heap[list]) {
      std::snprintf(line, sizeof line, "    (%d, %d) %d x %d%s\n", n["x"].get<int>(), n["y"].get<int>(),
                    n["cx"].get<int>(), n["cy"].get<int>(), n.contains("reserved") ? " reserved" : "");
      out += line;
    }
  }
  return out;
}

// What the engine got from an enabled desktop.
std::string EnabledText(const json& f) {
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
  // The number of colours is printed as signed, so a value of 0xFFFFFFFF reads as -1.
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
    // Both limits are needed: 16 keeps the line short, and the size guards against a palette with
    // fewer entries.
    for (size_t i = 0; i < 16 && i < f["palette"].size(); ++i)
      add(" %u,%u,%u", f["palette"][i][0].get<unsigned>(), f["palette"][i][1].get<unsigned>(),
          f["palette"][i][2].get<unsigned>());
    out += "\n";
  }
  for (const json& b : f["boards"]) {
    // An entry without slot facts is passed over, so the lookups below can count on an object.
    if (!b.contains("slots") || !b["slots"].is_object()) continue;
    add("flPunt %s; function slots (%zu entries, %zu still to be built):\n", b["flPunt"].get<std::string>().c_str(),
        b["slots"].size(), b["slots_to_build"].size());
    // In slot order.
    for (const SLOTDESC& d : gaSlotDesc)
      for (ULONG i = 0; i < d.cEntries; ++i) {
        std::string name = d.pszName;
        if (d.cEntries > 1) name += "[" + std::to_string(i) + "]";
        // The JSON is const here, so a lookup must name a key that exists. It does, because
        // SlotFacts makes an entry for each name built this way, even for empty slots.
        const json& fn = b["slots"][name];
        // An installed function is shown by name and one still to be built as null with its name.
        // An entry that is simply empty prints nothing, though it counts in the total above.
        if (fn.is_string())
          add("  %-36s %s\n", name.c_str(), fn.get<std::string>().c_str());
        else if (b["slots_to_build"].contains(name))
          add("  %-36s null (%s, not built yet)\n", name.c_str(), b["slots_to_build"][name].get<std::string>().c_str());
      }
  }
  if (f.contains("display_buffers")) {
    const json& d = f["display_buffers"];
    add("display buffers: %u (showing %u), page flipping %s, DirectDraw flipping surfaces %u; overlay %s (key %s, "
        "RAMDAC %s), GDI write mask %s, CPU family %u\n",
        d["buffers"].get<unsigned>(), d["shown"].get<unsigned>(), d["page_flipping"].get<bool>() ? "possible" : "off",
        d["directdraw_flip_surfaces"].get<unsigned>(), d["overlay"]["on"].get<bool>() ? "on" : "off",
        d["overlay"]["key"].get<std::string>().c_str(),
        d["overlay"]["ramdac_switches"].get<bool>() ? "switches it" : "cannot switch it",
        d["write_mask"].get<std::string>().c_str(), d["cpu_family"].get<unsigned>());
  }
  add("pointer: %s", f["pointer"].get<std::string>().c_str());
  // The place of the cursor is added only when the RAMDAC reported one, so a pointer drawn by
  // software on a board without such a cursor shows just its kind.
  if (f.contains("pointer_facts") && f["pointer_facts"].contains("ramdac_cursor")) {
    const json& c = f["pointer_facts"]["ramdac_cursor"];
    add(" (RAMDAC cursor %s at %d,%d)", c["shown"].get<bool>() ? "shown" : "hidden", c["x"].get<int>(),
        c["y"].get<int>());
  }
  out += "\n";
  if (f.contains("layout")) out += LayoutText(f["layout"], f["heap"]);
  for (const json& b : f["boards"]) {
    if (!b.contains("glint")) continue;
    const json& g = b["glint"];
    std::string names;
    // The comma goes before each name but the first, so a class with two bits set reads like
    // "GLINT MX, Delta set-up".
    for (const json& n : g["chip_class_names"]) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    add("GLINT: chip class %s (%s), 3-D caps %s, board status %s, FIFO reserve %u, GDI stream %s\n",
        g["chip_class"].get<std::string>().c_str(), names.c_str(), g["caps3d"].get<std::string>().c_str(),
        g["board_status"].get<std::string>().c_str(), g["fifo_reserve"].get<unsigned>(),
        g["gdi_stream"].get<std::string>().c_str());
    if (!g["info"].is_null()) {
      const json& i = g["info"];
      // Delta and Gamma are stored as numbers, and any value other than 0 adds the suffix to the
      // chip.
      add("       chip %u rev %u%s%s, RAMDAC type %d, flags %s, FIFO depth %u, 2-D context %d (%u tags)\n",
          i["chip"].get<unsigned>(), i["revision"].get<unsigned>(), i["delta"].get<unsigned>() ? " + Delta" : "",
          i["gamma"].get<unsigned>() ? " + Gamma" : "", i["ramdac"].get<int>(), i["flags"].get<std::string>().c_str(),
          i["fifo_depth"].get<unsigned>(), i["context_2d"].get<int>(), i["context_2d_tags"].get<unsigned>());
      add("       read mode %s, write mode %u, block fill %u, write mask %s\n",
          i["read_mode"].get<std::string>().c_str(), i["write_mode"].get<unsigned>(), i["block_fill"].get<unsigned>(),
          i["write_mask"].get<std::string>().c_str());
      add("       local buffer %u bytes, width %u, size %u; 3-D area at %u, %u words\n",
          i["lb_bytes"].get<unsigned>(), i["lb_width"].get<unsigned>(), i["lb_size"].get<unsigned>(),
          i["area3d_offset"].get<unsigned>(), i["area3d_size"].get<unsigned>());
      add("       DMA buffers %u, interrupt block %s, queue capacity %u, line buffer %u bytes\n",
          g["dma_buffers"].get<unsigned>(), i["interrupt_block"].get<bool>() ? "mapped" : "none",
          i["queue_capacity"].get<unsigned>(), i["line_buffer"].get<unsigned>());
    }
    // Printed only when there were failures, so the line stands out.
    if (g["wait_failures"].get<unsigned>())
      add("       %u waits for the chip ran out of polls\n", g["wait_failures"].get<unsigned>());
  }
  return out;
}

}  // namespace

}  // namespace simdesktop
