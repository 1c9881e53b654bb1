// The monitor's side of the DDC2 channel: an I2C slave at device address
// 0xA0 (write) / 0xA1 (read) that serves the monitor's EDID. A write sets the
// byte offset (further written bytes are ignored: the EDID is read-only); a
// read returns bytes from the offset on, one after another, wrapping at 256.
// Bytes beyond the EDID read 0xFF. Every byte read moves the offset on, the
// last one of a read too. Start and stop conditions are seen on the master's
// SDA output alone (the bit level is I2cSlave).
//
// The board's register model drives the lines (glint.h: GLINT control
// register 0x4800, PERMEDIA byte register 0x5000, PERMEDIA 2 register 0x3068);
// the line a driver reads is the wired AND of its own output and SdaOut().
#pragma once
#include <string>
#include <vector>

#include "hw/hwtypes.h"
#include "hw/i2c_slave.h"

namespace hw {

class DdcMonitor final : public I2cSlave {
 public:
  static constexpr u8 kDeviceAddress = 0xA0;

  explicit DdcMonitor(std::vector<u8> edid) : I2cSlave(Conditions::kMasterOutput), edid(std::move(edid)) {}

  std::vector<u8> edid;
  unsigned reads = 0;        // bytes sent to the master
  unsigned acked = 0;        // address bytes acknowledged

 private:
  bool OnAddress(u8 address) override;
  void OnByteWritten(u8 value, unsigned index) override;
  u8 ByteToRead() override;
  void OnReadAcknowledge(bool ack) override;

  u8 offset_ = 0;
};

// A valid 128-byte EDID base block (header, manufacturer, a detailed timing
// of 1024x768 at 75 Hz, the monitor name descriptor, checksum).
std::vector<u8> MakeEdid(const std::string& monitor_name);
// Whether a block's 128 bytes sum to 0 modulo 256 and it has the EDID header.
bool EdidValid(const std::vector<u8>& edid);

}  // namespace hw
