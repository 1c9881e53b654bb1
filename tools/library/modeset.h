// The library-level mode set of a GLINT-family board, as the simulator
// shows it: GfxModeCreate completes the mode specification, GfxInitcodeGenerate
// writes the program (once more with the size it asks for when 4 KB is
// short), GfxInitcodeExecute runs it over the library's OS layer, and the
// simulated chips are then asked what they hold.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gfxrec.h"

namespace modeset {

struct ModeRequest {
  u32 width = 0, height = 0, bpp = 0, refresh = 0;  // refresh 0: the library's default
};

// "WxHxBPP" or "WxHxBPP@HZ", e.g. "1024x768x16@75" (the grammar of
// simmodes::ParseModeName); refresh 0 without "@HZ".
bool ParseMode(const std::string& text, ModeRequest* out, std::string* error);

// Runs the mode set on an opened board handle and returns:
//   mode      the request;
//   status    create / generate / execute as hex (execute absent when the
//             program was not run), ok (all three succeeded or warned);
//   spec      the completed specification: name, resolution, colour mode,
//             bpp, flags, frame width / height, pitch, pages, pixel clock,
//             horizontal and vertical frequency, sync flags and polarities,
//             the eight timing words;
//   program   its size and one disassembled line per instruction;
//   state     what the simulated board reports afterwards: the display
//             chip, timing-generator registers (raw and decoded), memory
//             control, the RAMDAC's pixel format and PLLs, the ICD2061A's
//             registers, and the clocks in Hz; plus the library's records
//             (memory clocks per device, the mode records the info
//             instructions filled);
//   screenshot the PNG written, when a path was given (the frame buffer
//             from its base, in the mode's pixel format; status ok is false
//             with screenshot_error when it cannot be written).
// A 16-bit mode the library makes 5-5-5 on a GLINT-family board is refused
// (status "refused"): the miniport lists such modes as 15 bits a pixel.
// On an S3 board with a flat panel a mode of the panel's size is routed to
// the panel (mode flag GFX_MODE_FLAT_PANEL).
// Waits of the program give up after a bounded number of polls.
// *program, when given, receives the generated program's words.
nlohmann::json ModesetReport(HDL* h, const ModeRequest& mode, const std::string& screenshot = "",
                             std::vector<u32>* program = nullptr);

// Completes the mode's specification and generates its init-code program
// into *program, as ModesetReport does, without running it; the status of
// the generation (or of the completion when that fails, *program empty).
GFX_ERR GenerateProgram(HDL* h, const ModeRequest& mode, std::vector<u32>* program);

// Why a report's mode set failed, in one line ("" when it did not).
std::string FailureText(const nlohmann::json& report);

// The report as text for a person.
void PrintModesetReport(const nlohmann::json& report, FILE* out);

}  // namespace modeset
