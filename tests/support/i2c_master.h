// A bit-banging I2C master on the lines of one slave model, for tests that
// drive a model directly: SCL and SDA outputs, the wired AND it reads back,
// start, stop, a byte sent with its acknowledge, a byte received with the
// master's acknowledge or not.
#pragma once
#include "hw/i2c_slave.h"

namespace support {

class I2cMaster {
 public:
  explicit I2cMaster(hw::I2cSlave& slave) : slave_(slave) {}

  void Set(bool c, bool d) {
    scl = c;
    sda = d;
    slave_.Lines(scl, sda);
  }
  // The SDA line as the master reads it.
  bool Line() const { return sda && slave_.SdaOut(); }
  void Start() {
    Set(scl, true);
    Set(true, true);
    Set(true, false);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(true, false);
    Set(true, true);
  }
  // Sends a byte's eight bits and raises the clock of its acknowledge.
  void Bits(hw::u8 v) {
    for (int b = 7; b >= 0; b--) {
      Set(false, (v >> b) & 1);
      Set(true, sda);
      Set(false, sda);
    }
    Set(false, true);
    Set(true, true);
  }
  // Sends a byte; true when the slave acknowledged it.
  bool Send(hw::u8 v) {
    Bits(v);
    bool ack = !Line();
    Set(false, true);
    return ack;
  }
  // Receives a byte and acknowledges it (ack) or not.
  hw::u8 Receive(bool ack) {
    hw::u8 v = 0;
    for (int b = 0; b < 8; b++) {
      Set(false, true);
      Set(true, true);
      v = static_cast<hw::u8>(v << 1 | Line());
      Set(false, true);
    }
    Set(false, !ack);
    Set(true, !ack);
    Set(false, !ack);
    return v;
  }

  bool scl = true, sda = true;

 private:
  hw::I2cSlave& slave_;
};

}  // namespace support
