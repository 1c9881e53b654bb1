// The bit level of an I2C slave on two wired-AND lines: start and stop
// conditions, the address byte, bits shifted in on the rising clock and out
// after the falling one, the slave's acknowledge of written bytes and the
// master's acknowledge of read bytes. A device model derives from it and
// supplies the byte level through the hooks below.
//
// Data changes after a falling clock and before a rising one; an SDA change
// while SCL is high is a start (falling) or a stop (rising). The line a
// master reads is the wired AND of its own output and SdaOut().
#pragma once
#include "hw/hwtypes.h"

namespace hw {

class I2cSlave {
 public:
  // Which SDA level the slave watches for start and stop conditions.
  enum class Conditions : u8 {
    kMasterOutput,  // the master's output alone
    kBusLine,       // the wired AND of the master's output and the slave's own pull
  };

  explicit I2cSlave(Conditions conditions) : conditions_(conditions) {}
  virtual ~I2cSlave() = default;
  I2cSlave(const I2cSlave&) = default;
  I2cSlave& operator=(const I2cSlave&) = default;

  // The master's line outputs changed (true = released/high).
  void Lines(bool scl, bool sda);
  // The slave's own pull on SDA (false = pulls low).
  bool SdaOut() const { return sda_out_; }

  unsigned starts = 0;  // start conditions seen

 protected:
  // A start condition (first or repeated) was seen; the bit level is reset.
  virtual void OnStart() {}
  // A stop condition was seen; called before the bit level goes idle.
  virtual void OnStop() {}
  // The address byte (8 bits, R/W in bit 0) is complete: whether to
  // acknowledge it. A refused address is ignored up to the next start.
  virtual bool OnAddress(u8 address) = 0;
  // A byte written by the master was acknowledged; index counts the bytes
  // written since the address byte (0 = the first).
  virtual void OnByteWritten(u8 value, unsigned index) = 0;
  // The next byte to send to the master: after an acknowledged read address
  // and after each read byte the master acknowledged.
  virtual u8 ByteToRead() = 0;
  // The master's acknowledge (true) or not (false) of a byte it read. Without
  // it the slave releases SDA and ignores the bus up to the next start.
  virtual void OnReadAcknowledge(bool /*ack*/) {}

 private:
  enum State : u8 { kIdle, kAddress, kWrite, kRead, kIgnore };
  bool Line() const { return sda_ && (conditions_ == Conditions::kMasterOutput || sda_out_); }
  void Start();
  void Stop();
  void Rise();
  void Fall();
  void Send(u8 value);

  Conditions conditions_;
  bool scl_ = true, sda_ = true;
  bool sda_out_ = true;
  State state_ = kIdle;
  unsigned bit_ = 0;         // bits of the current byte seen (0..8; 8 = acknowledge clock, 9 = its high phase)
  u8 shift_ = 0;
  bool acking_ = false;      // driving the acknowledge now
  bool master_ack_ = false;  // the master's acknowledge after a read byte
  unsigned written_ = 0;     // bytes written since the address byte
};

}  // namespace hw
