// What a machine description says about an S3 chip beyond its PCI function
// (the "s3" object of a device in the JSON description).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

struct S3Desc {
  // Register values set after the defaults (identity from the PCI function,
  // strapping from the fitted memory), bypassing the locks.
  std::vector<std::pair<u8, u8>> cr, sr;
  // The parameter EEPROM: "93c46", "93c56" (Microwire on CR5C) or "i2c"
  // (serial port 0xE2); the words are the device's eeprom words.
  std::string eeprom = "93c46";
  // Level of the monitor-sense line on input status 0 bit 4.
  bool sense = true;
  // Writes to locked extension registers are dropped.
  bool locks = true;
};

}  // namespace hw
