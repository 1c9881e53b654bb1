/*
 * Runs the command decoding and cell updates of two serial EEPROM models. In the Microwire part,
 * Pins shifts in a command and calls Decode at its eighth bit, which picks the state for the
 * clocks that follow; Finish changes cells once CS falls on an armed command. The I2C part gathers
 * bytes in a page buffer and moves them to the cells at a stop.
 */
#include "hw/eeprom.h"

#include "hw/vtime.h"

namespace hw {

// ---- Microwire ----------------------------------------------------------------

void Microwire93C46::Finish() {
  // With the latch clear the command is dropped: no cell, counter or log entry changes, and no
  // busy phase follows.
  if (write_enabled) {
    words[addr_ & (kWords - 1)] = erase_ ? 0xFFFF : data_;
    ++writes;
    write_log.push_back(addr_);
    busy_left_ = busy_polls;
    state_ = kStatus;
  } else {
    state_ = kIdle;
  }
}

void Microwire93C46::Decode() {
  // The eight bits are two of opcode, then six of address: 0x85 gives opcode 2 and word 5, a read.
  op_ = (shift_ >> 6) & 3;
  addr_ = shift_ & 0x3F;
  erase_ = false;
  switch (op_) {
    case 2:  // READ: a dummy 0, then the data
      state_ = kRead;
      data_ = words[addr_];
      read_bit_ = 15;
      dout_ = false;
      ++reads;
      break;
    case 1:  // WRITE
      state_ = kWriteData;
      bits_ = 0;
      data_ = 0;
      break;
    case 3:  // ERASE
      erase_ = true;
      state_ = kArmed;
      break;
    default:  // EWEN (11xxxx), EWDS (00xxxx); ERAL and WRAL are not modelled
      if ((addr_ >> 4) == 3) write_enabled = true;
      if ((addr_ >> 4) == 0) write_enabled = false;
      state_ = kIdle;
      break;
  }
}

// ---- I2C ----------------------------------------------------------------------

I2cEeprom::I2cEeprom() : I2cSlave(Conditions::kBusLine) { bytes.fill(0xFF); }

void I2cEeprom::LoadWords(const std::array<u16, 64>& words) {
  for (unsigned i = 0; i < 64; ++i) {
    bytes[2 * i] = static_cast<u8>(words[i]);
    bytes[2 * i + 1] = static_cast<u8>(words[i] >> 8);
  }
}

bool I2cEeprom::Busy() const { return Now() < busy_until_; }

// A repeated start drops the data flag but keeps the page buffer.
void I2cEeprom::OnStart() { have_data_ = false; }

void I2cEeprom::OnStop() {
  if (have_data_) {
    // The data flag implies at least one marked byte, so first is set below. It is the lowest
    // address, not the first sent.
    int first = -1;
    for (unsigned i = 0; i < kBytes; ++i) {
      if (!page_used_[i]) continue;
      bytes[i] = page_[i];
      if (first < 0) first = static_cast<int>(i);
    }
    ++writes;
    write_log.push_back(static_cast<u8>(first));
    busy_until_ = Now() + write_busy_ns;
  }
  // Cleared even without data, since a repeated start can leave marks behind that a later stop
  // would store.
  for (bool& u : page_used_) u = false;
  have_data_ = false;
}

bool I2cEeprom::OnAddress(u8 address_byte) {
  if ((address_byte & 0xFE) != (address & 0xFE)) return false;
  if (nack_addresses) {
    // Only a matching address uses up a refusal; ~0u is never counted down.
    if (nack_addresses != ~0u) --nack_addresses;
    return false;
  }
  return !Busy();
}

void I2cEeprom::OnByteWritten(u8 value, unsigned index) {
  if (index == 0) {
    pointer_ = value & (kBytes - 1);
    return;
  }
  // A byte sent after the one for 0x0F lands at 0x08.
  page_[pointer_] = value;
  page_used_[pointer_] = true;
  have_data_ = true;
  // Eight-byte pages: the address wraps inside the page.
  pointer_ = static_cast<u8>((pointer_ & ~7u) | ((pointer_ + 1) & 7u));
}

u8 I2cEeprom::ByteToRead() { return bytes[pointer_]; }

void I2cEeprom::OnReadAcknowledge(bool ack) {
  if (ack) pointer_ = static_cast<u8>((pointer_ + 1) & (kBytes - 1));
}

}  // namespace hw
