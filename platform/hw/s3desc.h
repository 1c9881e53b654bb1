// What a machine description says about an S3 chip beyond its PCI function
// (the "s3" object of a device in the JSON description).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

// The GLINT chip behind the S3 chip of a combination board: a PCI function
// of its own (class 0x038000) on no bus slot, which configuration cycles at
// the S3 function's address reach while CR42 bit 3 is set. BAR 0 is its
// 128 KB control region, BAR 1 its local buffer, BAR 2 its frame buffer
// (values 0: not assigned).
struct S3GlintHalf {
  u16 device_id = 2;   // 500TX
  u8 revision = 1;
  u32 control = 0, localbuffer = 0, framebuffer = 0;
  u32 localbuffer_bytes = 4u << 20, framebuffer_bytes = 4u << 20;
};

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
  std::optional<S3GlintHalf> glint;
};

}  // namespace hw
