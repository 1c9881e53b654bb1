// trovasim desktop: boots a machine (as trovasim boot does), loads the
// display driver through the graphics-engine stand-in exactly as the
// platform would (DrvEnableDriver, DrvEnablePDEV with a DEVMODEW,
// DrvCompletePDEV, DrvEnableSurface), reports what the engine learned and
// what the driver asked of the miniport, then tears the desktop down
// (DrvDisableSurface, DrvDisablePDEV) and reports what is left.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "modes/modes.h"
#include "winddi.h"

namespace eng {
struct Driver;
}

namespace simdesktop {

// What a command that plays a desktop starts from: the machine booted, its
// first video device open for a mode the board offers, and trovad.so
// loaded. False with *error when any of it fails, with nothing left open.
struct BoardDriver {
  nlohmann::json boot;
  HANDLE device = nullptr;
  eng::Driver* driver = nullptr;
};
bool OpenBoardDriver(const std::string& machine_path, const std::string& mode_text, simmodes::ModeName* mode,
                     BoardDriver* out, std::string* error);
// Unloads the driver and closes the device.
void CloseBoardDriver(BoardDriver* board);

// Facts:
//   "machine", "mode" (asked), "driver": { "name", "version", "functions":
//   [DDI names] },
//   "boards": [{ "device", "board_code", "name", "caps", "hooks",
//                "glint" (GLINT boards): { "chip_class_names" (the chips'
//                PCI identities in the chip models), "chips": [{ "name",
//                "device_id", "revision" }], "ramdac" (the model's part),
//                "dma_buffers" (descriptors the miniport gave the driver),
//                "info": { "lb_width" (ICDInterface.LBWidth as written, or
//                null) } } }],
//   "gdiinfo": { GDIINFO fields by name }, "devinfo": { "flGraphicsCaps",
//   "iDitherFormat", "cxDither", "cyDither" },
//   "surface": { "cx", "cy", "format", "stride" },
//   "palette": [[r, g, b], ...] (the RAMDAC's palette in palette modes),
//   "layout": { "screen": { "x", "y", "cx", "cy" } (ScreenOriginX/Y and
//   ScreenSizeCX/CY as the driver wrote them), "panning_origin": { "x",
//   "y" } (PanningOriginX/Y), "stride" (the surface's) }; a value the
//   driver did not write is null,
//   "heap": { "used": [{ "cx", "cy" }] } (the device bitmaps the engine
//   holds),
//   "display_buffers": { "max_buffers" (ICDInterface.MaxNumberOfDisplayBuffers
//   as written, or null), "registers": { "chip", "fb_mode_select",
//   "fb_read_mode", "screen_base" (PERMEDIA class) } (the lead rendering
//   chip's model registers; null without a GLINT board) },
//   "pointer": "hardware" | "software" (the engine's standard 32 x 32
//   pointer set at the centre: taken by the driver, or declined to the
//   engine's software pointer), "pointer_facts": { "kind", "result",
//   "ramdac_cursor": { "shown", "x", "y", "hot_x", "hot_y" } on RAMDACs
//   with the cursor },
//   "requests": [{ "code", "name", "in", "out", "status" }],
//   "teardown": { "pool_bytes", "pool_blocks", "mappings", "surfaces",
//                 "palettes", "clips" },
//   "screenshot": path (when written: the visible screen with the RAMDAC's
//   hardware cursor over it where the RAMDAC shows it).
// False (with *error) when the machine cannot be booted, the driver cannot
// be loaded, the name is not a mode or the enable fails.
// The driver's own records are not read: the function slots, flPunt, the
// heap's free and permanent nodes, the offscreen areas and pattern cache,
// the chip-class bits, 3-D caps, FIFO reserve, wait failures, GDI stream
// and the rest of the GLINT record stay inside the driver.
bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             nlohmann::json* facts, std::string* error);

std::string DesktopText(const nlohmann::json& facts);

// The value the driver last wrote under a registry value name (any key),
// among the registry writes from index first on; none when it wrote none.
std::optional<uint32_t> WrittenValue(size_t first, const char* name);

// The name of a DDI entry point by its index ("?" for an unknown one).
const char* DdiEntryName(ULONG index);

// The visible screen of the desktop surface as a PNG (palette modes through
// the RAMDAC's palette), without the hardware cursor.
bool WriteScreenshot(const SURFOBJ* so, const GDIINFO& gi, const std::string& path, std::string* error);

}  // namespace simdesktop
