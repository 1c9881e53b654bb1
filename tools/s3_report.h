// The facts trovasim shows of an S3 board: identity, clocks, options,
// apertures, the EEPROM and the BIOS the identification read.
#pragma once
#include <nlohmann/json.hpp>

#include "gfxrec.h"

namespace s3report {

// Null JSON for a handle that is not on an S3 board.
nlohmann::json BoardFacts(HDL* h);
// Text lines of the same facts.
void Print(const nlohmann::json& facts);

}  // namespace s3report
