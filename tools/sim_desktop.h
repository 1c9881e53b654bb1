// trovasim desktop: boots a machine (as trovasim boot does), loads the
// display driver through the graphics-engine stand-in exactly as the
// platform would (DrvEnableDriver, DrvEnablePDEV with a DEVMODEW,
// DrvCompletePDEV, DrvEnableSurface), reports what the engine learned and
// what the driver asked of the miniport, then tears the desktop down
// (DrvDisableSurface, DrvDisablePDEV) and reports what is left.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace simdesktop {

// Facts:
//   "machine", "mode" (asked), "driver": { "name", "version", "functions":
//   [DDI names] },
//   "boards": [{ "device", "board_code", "name", "caps", "hooks" }],
//   "gdiinfo": { GDIINFO fields by name }, "devinfo": { "flGraphicsCaps",
//   "iDitherFormat", "cxDither", "cyDither" },
//   "surface": { "cx", "cy", "format", "stride" },
//   "palette": [[r, g, b], ...] (the RAMDAC's palette in palette modes),
//   "pointer": "hardware" | "software" (the engine's standard 32 x 32
//   pointer set at the centre: taken by the driver, or declined to the
//   engine's software pointer), "pointer_facts": { "kind", "result",
//   "ramdac_cursor": { "shown", "x", "y", "hot_x", "hot_y" } on RAMDACs
//   with the cursor },
//   "requests": [{ "code", "name", "in", "out", "status" }],
//   "teardown": { "pool_bytes", "pool_blocks", "mappings", "surfaces",
//                 "palettes", "clips" },
//   "screenshot": path (when written).
// False (with *error) when the machine cannot be booted, the driver cannot
// be loaded, the name is not a mode or the enable fails.
bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             nlohmann::json* facts, std::string* error);

std::string DesktopText(const nlohmann::json& facts);

}  // namespace simdesktop
