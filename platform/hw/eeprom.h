// Serial parameter EEPROMs of the boards: a Microwire part (93C46, 64 x 16
// bits) and an I2C part at device address 0xA2/0xA3 (128 bytes, one-byte
// word addresses, words stored low byte first). Both keep what is written,
// so a driver's write path can be checked by reading the part back. Their
// pins are driven by the register models of the board (glint.h).
#pragma once
#include <array>
#include <vector>

#include "hw/hwtypes.h"
#include "hw/i2c_slave.h"

namespace hw {

// Microwire 93C46 in x16 mode. Commands: start bit, two opcode bits, six
// address bits. Bits are taken on the rising edge of SK while CS is high; a
// read presents a dummy 0 after the address and then D15..D0, one bit per
// rising edge. A write or erase starts when CS falls after the command (and
// the write enable latch is set); with CS high again DO reads 0 while busy,
// then 1. CS low resets the command state (so 64 clocks with CS low reset).
class Microwire93C46 {
 public:
  static constexpr unsigned kWords = 64;

  explicit Microwire93C46(const std::array<u16, kWords>& contents) : words(contents) {}

  // Inline: the board control's stores of the bit-banged exchange set the
  // pins at each (a command's decode and the end of a write are not).
  void Pins(bool cs, bool sk, bool di) {
    if (!cs) {
      if (cs_ && state_ == kArmed)
        Finish();
      else if (state_ != kStatus)
        state_ = kIdle;
      cs_ = false;
      sk_ = sk;
      dout_ = true;
      return;
    }
    const bool rising = sk && !sk_;
    cs_ = true;
    sk_ = sk;
    if (!rising) return;
    switch (state_) {
      case kIdle:
      case kStatus:
        if (di) {
          state_ = kCommand;
          bits_ = 0;
          shift_ = 0;
        }
        break;
      case kCommand:
        shift_ = shift_ << 1 | (di ? 1 : 0);
        if (++bits_ == 8) Decode();
        break;
      case kRead:
        dout_ = (data_ >> read_bit_) & 1;
        if (--read_bit_ < 0) {
          // Sequential read: the next word follows.
          addr_ = (addr_ + 1) & (kWords - 1);
          data_ = words[addr_];
          read_bit_ = 15;
        }
        break;
      case kWriteData:
        data_ = static_cast<u16>(data_ << 1 | (di ? 1 : 0));
        if (++bits_ == 16) state_ = kArmed;
        break;
      case kArmed:
        break;
    }
  }
  // The DO line (a status read while CS is high counts a poll). Inline: the
  // board control's reads of the bit-banged exchange ask it at each.
  bool DataOut() {
    if (!cs_) return true;
    if (state_ == kStatus) {
      if (never_ready) return false;
      if (busy_left_) {
        --busy_left_;
        return false;
      }
      return true;
    }
    if (state_ == kRead) return dout_;
    return true;
  }

  std::array<u16, kWords> words;
  bool write_enabled = false;
  // Status polls that read busy after each write or erase.
  unsigned busy_polls = 8;
  // The part never reports ready after a write (its cells still change).
  bool never_ready = false;
  unsigned writes = 0;   // write and erase cycles done
  std::vector<u8> write_log;  // word address of every write or erase, in order
  unsigned reads = 0;    // read commands

 private:
  enum State : u8 { kIdle, kCommand, kRead, kWriteData, kArmed, kStatus };
  void Decode();
  void Finish();  // CS falls on an armed write or erase: done when enabled, else dropped
  State state_ = kIdle;
  bool cs_ = false, sk_ = false;
  unsigned bits_ = 0;
  u32 shift_ = 0;
  u8 op_ = 0, addr_ = 0;
  u16 data_ = 0;
  bool dout_ = true;
  int read_bit_ = -1;
  bool erase_ = false;
  unsigned busy_left_ = 0;
};

// I2C EEPROM (24C01/24C02 style) on two wired-AND lines. A write sets the
// word address with its first byte; the bytes after it fill an eight-byte
// page buffer (the address wraps inside the page) that a stop writes to the
// cells. A read returns bytes from the word address on, wrapping at the end;
// the last byte read (not acknowledged) leaves the address on it. Start and
// stop conditions are seen on the bus line (the bit level is I2cSlave).
class I2cEeprom final : public I2cSlave {
 public:
  static constexpr unsigned kBytes = 128;

  I2cEeprom();
  // Sets the part's bytes from 64 words, low byte first.
  void LoadWords(const std::array<u16, 64>& words);
  u16 Word(unsigned i) const { return static_cast<u16>(bytes[2 * i] | bytes[2 * i + 1] << 8); }

  std::array<u8, kBytes> bytes{};
  u8 address = 0xA2;            // 8-bit write address
  // Time a write cycle keeps the part busy (its address is not acknowledged).
  u64 write_busy_ns = 0;
  // Address bytes that are refused before the part answers again
  // (~0u: it never answers).
  unsigned nack_addresses = 0;
  unsigned writes = 0;          // write cycles (stop after data)
  std::vector<u8> write_log;    // first byte address of every write cycle, in order

 private:
  void OnStart() override;
  void OnStop() override;
  bool OnAddress(u8 address_byte) override;
  void OnByteWritten(u8 value, unsigned index) override;
  u8 ByteToRead() override;
  void OnReadAcknowledge(bool ack) override;
  bool Busy() const;

  u8 pointer_ = 0;
  u8 page_[kBytes] = {};
  bool page_used_[kBytes] = {};
  bool have_data_ = false;
  u64 busy_until_ = 0;
};

}  // namespace hw
