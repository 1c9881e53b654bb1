/*
 * Decodes a two-wire bus from successive line levels into byte-level calls on the derived device.
 * Lines finds the edges and hands them to Rise, which samples, and Fall, which drives SDA and
 * picks the next state. A byte builds up or drains through the shared bit_ and shift_, one clock
 * at a time.
 */
#include "hw/i2c_slave.h"

namespace hw {

void I2cSlave::Lines(bool scl, bool sda) {
  bool falls = scl_ && !scl, rises = !scl_ && scl;
  // A fall is handled before the new SDA level and a rise after it, so a call changing both lines
  // makes no false start or stop.
  if (falls) {
    scl_ = false;
    Fall();
  }
  bool before = Line();
  sda_ = sda;
  bool after = Line();
  if (scl_ && before != after) {
    if (after)
      Stop();
    else
      Start();
  }
  if (rises) {
    scl_ = true;
    Rise();
  }
}

void I2cSlave::Start() {
  ++starts;
  state_ = kAddress;
  bit_ = 0;
  shift_ = 0;
  acking_ = false;
  sda_out_ = true;
  OnStart();
}

void I2cSlave::Stop() {
  OnStop();
  state_ = kIdle;
  sda_out_ = true;
  acking_ = false;
}

void I2cSlave::Send(u8 value) {
  shift_ = value;
  bit_ = 0;
  sda_out_ = (shift_ & 0x80) != 0;
}

void I2cSlave::Rise() {
  switch (state_) {
    case kAddress:
    case kWrite:
      if (bit_ < 8) {
        shift_ = static_cast<u8>(shift_ << 1 | (sda_ ? 1 : 0));
        ++bit_;
      } else if (acking_) {
        // 9 tells the next Fall that the acknowledge clock was high; left at 8, SDA would stay
        // pulled low.
        bit_ = 9;
      }
      break;
    case kRead:
      if (bit_ == 8) {
        master_ack_ = !Line();
        bit_ = 9;
      }
      break;
    case kIdle:
    case kIgnore:
      break;
  }
}

void I2cSlave::Fall() {
  switch (state_) {
    case kAddress:
    case kWrite:
      if (bit_ == 8 && !acking_) {
        if (state_ == kAddress && !OnAddress(shift_)) {
          state_ = kIgnore;
          break;
        }
        acking_ = true;
        sda_out_ = false;
      } else if (bit_ == 9) {
        // End of the acknowledge clock: act on the byte.
        acking_ = false;
        sda_out_ = true;
        bit_ = 0;
        u8 b = shift_;
        shift_ = 0;
        if (state_ == kAddress) {
          if (b & 1) {
            state_ = kRead;
            Send(ByteToRead());
          } else {
            state_ = kWrite;
            written_ = 0;
          }
        } else {
          OnByteWritten(b, written_);
          // The index stops at its maximum, since wrapping to 0 would look like a first byte.
          if (written_ != ~0u) ++written_;
        }
      }
      break;
    case kRead:
      if (bit_ < 8) {
        ++bit_;
        // Send already put out bit 7, so the first fall here gives bit 6 and the eighth releases
        // SDA.
        sda_out_ = bit_ < 8 ? ((shift_ >> (7 - bit_)) & 1) != 0 : true;
      } else if (bit_ == 9) {
        OnReadAcknowledge(master_ack_);
        if (master_ack_) {
          Send(ByteToRead());
        } else {
          state_ = kIgnore;
          sda_out_ = true;
        }
      }
      break;
    case kIdle:
    case kIgnore:
      break;
  }
}

}  // namespace hw
