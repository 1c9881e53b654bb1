// trovasim modes and setmode: boot a machine through the stand-ins (as
// trovasim boot does), then ask the miniport for its modes, or set one
// through IOCTL_VIDEO_SET_CURRENT_MODE and report what the board was
// programmed with: the CRT record of the hardware description, the lead
// rendering chip's timing registers, the RAMDAC and the clock chip; and
// optionally write the visible frame buffer as a PNG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ntsim.h"

namespace simmodes {

// The refresh a mode name without "@HZ" asks for: the rate the hardware
// library gives a mode specification that names none.
constexpr uint32_t kDefaultRefreshHz = 75;

struct ModeName {
  uint32_t width = 0, height = 0, bpp = 0, refresh = 0;
  bool refresh_given = true;  // false: refresh is kDefaultRefreshHz
};
// The mode-name grammar of every command: "WxHxBPP" or "WxHxBPP@HZ" in
// decimal, each number non-zero and below 100000, e.g. "1024x768x32@75"
// or "1024x768x32" (at kDefaultRefreshHz). False for anything else.
bool ParseModeName(const std::string& text, ModeName* mode);
std::string ModeNameText(const ModeName& mode);

// The modes the miniport lists on an open video device
// (IOCTL_VIDEO_QUERY_AVAIL_MODES); empty when it lists none.
std::vector<ModeName> ListedModes(HANDLE device);
// Up to `count` of the listed modes nearest to `want`, nearest first: by
// the distance in width plus height, then in depth, then in refresh.
std::vector<ModeName> NearestModes(const std::vector<ModeName>& listed, const ModeName& want, size_t count = 3);
// True when the device lists `want`; else false with *error naming the
// nearest listed modes ("W x H x BPP@HZ is not a mode of this board;
// nearest: ...").
bool Offered(HANDLE device, const ModeName& want, std::string* error);

// Boots and lists the modes of video device `board` (IOCTL_VIDEO_QUERY_AVAIL_MODES). Facts:
//   "machine", "board", "count", "modes": [{ "width", "height", "bpp", "refresh",
//   "stride", "frame_width", "frame_height", "red_mask", "green_mask",
//   "blue_mask", "palette" }]
// False (with *error) when the machine cannot be booted or the miniport
// answers no modes.
bool Modes(const std::string& machine_path, nlohmann::json* facts, std::string* error,
           const std::string& miniport = "trovam.so", unsigned board = 0);

// Boots, finds the mode in the list and sets it. Facts:
//   "machine", "mode" (the name asked for), "status" (the request's),
//   "current": the mode record the miniport reports afterwards,
//   "crt": { "pixel_clock_hz", "hfreq_hz", "refresh", "htotal", "hfp",
//            "hsync", "hbp", "vtotal", "vfp", "vsync", "vbp", "sync_flags" },
//   "timing_registers": { "0x3000": value, ... } of the display chip, and
//   "timing": those decoded { "chip", "htotal", "hsync_start", ...,
//             "polarity" },
//   "ramdac": { "name", "bpp", "format", "pixel_mask", "reference_hz",
//               "pixel_clock_hz", "memory_clock_hz", "hsync_high",
//               "vsync_high" },
//   "clock": { "chip", "registers_hz": [4], "words" } (the board's ICD2061A),
//   "screenshot": path (when one was asked for and written).
// False (with *error) when the machine cannot be booted, the name is not a
// mode of the list, the set fails or the screenshot cannot be written.
bool SetMode(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             nlohmann::json* facts, std::string* error, const std::string& miniport = "trovam.so");

// Writes an RGB image (w x h x 3 bytes) as a PNG; false with *error.
bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, std::string* error);

// The facts as text.
std::string ModesText(const nlohmann::json& facts);
std::string SetModeText(const nlohmann::json& facts);

}  // namespace simmodes
