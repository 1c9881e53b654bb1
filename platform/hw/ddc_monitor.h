// The monitor's side of the DDC2 channel: an I2C slave at device address
// 0xA0 (write) / 0xA1 (read) that serves the monitor's EDID. A write sets the
// byte offset (further written bytes are ignored: the EDID is read-only); a
// read returns bytes from the offset on, one after another, wrapping at 256.
// Bytes beyond the EDID read 0xFF.
//
// The board's register model drives the lines (glint.h: GLINT control
// register 0x4800, PERMEDIA byte register 0x5000, PERMEDIA 2 register 0x3068);
// the line a driver reads is the wired AND of its own output and SdaOut().
#pragma once
#include <string>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class DdcMonitor {
 public:
  static constexpr u8 kDeviceAddress = 0xA0;

  explicit DdcMonitor(std::vector<u8> edid) : edid(std::move(edid)) {}

  // The master's line outputs changed (true = released/high).
  void Lines(bool scl, bool sda);
  // The monitor's own pull on SDA (false = pulls low).
  bool SdaOut() const { return sda_out_; }

  std::vector<u8> edid;
  unsigned starts = 0;       // start conditions seen
  unsigned reads = 0;        // bytes sent to the master
  unsigned acked = 0;        // address bytes acknowledged

 private:
  enum State : u8 { kIdle, kAddress, kOffset, kWrite, kRead, kIgnore };
  void Start();
  void Rise();
  void Fall();
  u8 ByteAt(unsigned offset) const { return offset < edid.size() ? edid[offset] : 0xFF; }

  bool scl_ = true, sda_ = true, sda_out_ = true;
  State state_ = kIdle;
  unsigned bit_ = 0;      // bits of the current byte seen; 8 = acknowledge clock
  u8 shift_ = 0;
  bool acking_ = false;
  bool master_ack_ = false;
  u8 offset_ = 0;
};

// A valid 128-byte EDID base block (header, manufacturer, a detailed timing
// of 1024x768 at 75 Hz, the monitor name descriptor, checksum).
std::vector<u8> MakeEdid(const std::string& monitor_name);
// Whether a block's 128 bytes sum to 0 modulo 256 and it has the EDID header.
bool EdidValid(const std::vector<u8>& edid);

}  // namespace hw
