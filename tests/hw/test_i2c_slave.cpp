// The bit level shared by the I2C slaves: what reaches the byte-level hooks
// of a small register-file slave, and where the two ways of watching for
// start and stop conditions part.
#include <gtest/gtest.h>

#include <vector>

#include "hw/i2c_slave.h"
#include "i2c_master.h"

namespace {

using namespace hw;
using support::I2cMaster;

// Eight registers at address 0x50 (0xA0 as an 8-bit address); a write sets
// the register index and then fills registers; a read returns them in turn.
class RegisterFile final : public I2cSlave {
 public:
  explicit RegisterFile(Conditions c) : I2cSlave(c) {}
  u8 regs[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  std::vector<unsigned> written;  // index of every written byte
  std::vector<bool> read_acks;
  unsigned stops = 0;

 private:
  void OnStop() override { ++stops; }
  bool OnAddress(u8 a) override { return (a & 0xFE) == 0xA0; }
  void OnByteWritten(u8 v, unsigned index) override {
    written.push_back(index);
    if (index == 0)
      index_ = v & 7;
    else
      regs[index_++ & 7] = v;
  }
  u8 ByteToRead() override { return regs[index_ & 7]; }
  void OnReadAcknowledge(bool ack) override {
    read_acks.push_back(ack);
    ++index_;
  }
  u8 index_ = 0;
};

TEST(I2cSlave, HooksSeeTheByteLevel) {
  RegisterFile dev(I2cSlave::Conditions::kBusLine);
  I2cMaster m(dev);
  m.Start();
  EXPECT_FALSE(m.Send(0xA4));  // another address: ignored up to the next start
  EXPECT_FALSE(m.Send(0x00));
  m.Start();
  ASSERT_TRUE(m.Send(0xA0));
  ASSERT_TRUE(m.Send(2));
  ASSERT_TRUE(m.Send(0x77));
  ASSERT_TRUE(m.Send(0x78));
  EXPECT_EQ(dev.written, (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(dev.regs[2], 0x77);
  EXPECT_EQ(dev.regs[3], 0x78);
  m.Start();  // repeated start, then a read from the index the write set
  ASSERT_TRUE(m.Send(0xA0));
  ASSERT_TRUE(m.Send(1));
  m.Start();
  ASSERT_TRUE(m.Send(0xA1));
  EXPECT_EQ(m.Receive(true), 0x11);
  EXPECT_EQ(m.Receive(true), 0x77);
  EXPECT_EQ(m.Receive(false), 0x78);
  EXPECT_EQ(dev.read_acks, (std::vector<bool>{true, true, false}));
  // Without the master's acknowledge the slave lets go of the bus.
  EXPECT_EQ(m.Receive(true), 0xFF);
  EXPECT_EQ(dev.read_acks.size(), 3u);
  m.Stop();
  EXPECT_EQ(dev.starts, 4u);
  EXPECT_EQ(dev.stops, 1u);
}

// While the slave pulls SDA low for its acknowledge, the master lowers and
// releases its own SDA with SCL high: a start and a stop on the master's
// output, nothing on the bus line.
TEST(I2cSlave, ConditionsOnTheMasterOutputOrTheBusLine) {
  struct Case {
    I2cSlave::Conditions conditions;
    unsigned starts, stops;
    bool still_acking;
  };
  for (const Case& c : {Case{I2cSlave::Conditions::kMasterOutput, 2, 1, false},
                        Case{I2cSlave::Conditions::kBusLine, 1, 0, true}}) {
    RegisterFile dev(c.conditions);
    I2cMaster m(dev);
    m.Start();
    m.Bits(0xA0);
    ASSERT_FALSE(dev.SdaOut());
    m.Set(true, false);
    m.Set(true, true);
    EXPECT_EQ(dev.starts, c.starts);
    EXPECT_EQ(dev.stops, c.stops);
    EXPECT_EQ(!dev.SdaOut(), c.still_acking);
  }
}

}  // namespace
