// The facts trovasim shows of an S3 board: identity, clocks, options,
// apertures, the EEPROM and the BIOS the identification read.
#pragma once
#include <cstdio>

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

}  // namespace s3report
