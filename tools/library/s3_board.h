// The facts trovasim shows of an S3 board: identity, clocks, options,
// apertures, the EEPROM and the BIOS the identification read.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "hw/board.h"

#include "gfxrec.h"

namespace s3report {

// Null JSON for a handle that is not on an S3 board.
nlohmann::json BoardFacts(HDL* h);
// Text lines of the same facts.
void Print(const nlohmann::json& facts);

}  // namespace s3report

namespace s3report {

// The S3 board's state after a mode set: the CRTC and sequencer registers
// written, the misc output, the RAMDAC's registers and pixel mode and the
// clock frequencies; null for a board that is not an S3 board.
nlohmann::json ModeState(const hw::Board* board);
void PrintModeState(const nlohmann::json& state, FILE* out);

// The RGB of a pixel of 2 bytes (5-6-5 for GFX_CM_16_565, else 5-5-5) or of
// 3 or 4 bytes (8-8-8, red high).
void DirectColorRgb(u32 v, u32 bytes, u16 colormode, uint8_t out[3]);

// Writes the visible picture of an S3 board as a PNG: width x height pixels
// of bpp bits from the start of its frame buffer, lines pitch bytes apart,
// in the colour mode's format (palette modes through the VGA DAC). False
// with *error when the board is not an S3 board, the picture does not fit
// its memory or the file cannot be written.
bool Screenshot(const hw::Board* board, u32 width, u32 height, u32 pitch, u32 bpp, u16 colormode,
                const std::string& path, std::string* error);

}  // namespace s3report
