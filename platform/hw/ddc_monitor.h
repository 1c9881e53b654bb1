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
//
// DDC1: the monitor also sends its EDID without being asked, one bit for
// every rising edge of the board's vertical sync: 9-bit packets of a byte
// (most significant bit first) and a 1, byte after byte, starting again at
// byte 0 after the last one. Ddc1Data() is the data line: 1 before the first
// edge, then the bit of the last edge.
//
// Power: PowerState() is the VESA display power state the monitor takes
// from the presence of its syncs.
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

  // DDC1: the board's vertical sync level changed (true = high).
  void Vsync(bool level);
  bool Ddc1Data() const { return ddc1_data_; }
  unsigned vsync_edges = 0;  // rising edges seen

  enum class Power : u8 { kOn, kStandby, kSuspend, kOff };
  static Power PowerState(bool hsync, bool vsync) {
    if (hsync && vsync) return Power::kOn;
    if (vsync) return Power::kStandby;
    return hsync ? Power::kSuspend : Power::kOff;
  }

 private:
  bool OnAddress(u8 address) override;
  void OnByteWritten(u8 value, unsigned index) override;
  u8 ByteToRead() override;
  void OnReadAcknowledge(bool ack) override;

  u8 offset_ = 0;
  bool vsync_ = false, ddc1_data_ = true;
};

// A valid 128-byte EDID base block (header, manufacturer, a detailed timing
// of 1024x768 at 75 Hz, the monitor name descriptor, checksum).
std::vector<u8> MakeEdid(const std::string& monitor_name);
// Whether a block's 128 bytes sum to 0 modulo 256 and it has the EDID header.
bool EdidValid(const std::vector<u8>& edid);

}  // namespace hw
