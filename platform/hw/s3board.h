// The S3 chip around the VGA core of an S3 board.
//
// Identity: CR2D:CR2E the PCI device id and CR2F its revision with CR30 =
// 0xE1 for chips that have a device id of their own (Trio, ViRGE, Vision
// 866/868/968, DUO M5); the description's "cr" values set the older chips'
// CR30 (family bits | revision) and anything else. CR36 bits 1:0 = 2 (PCI)
// and bits 7:5 the strapping of the fitted memory; CR6B:CR6C the linear base.
//
// Memory: with CR58 bit 4 set and CR59:CR5A = 0x000A the window at 0xA0000
// shows 64 KB bank b of the frame buffer, b = CR6A bits 6:0 on chips with a
// device id, else CR35 bits 3:0 | CR51 bits 3:2 << 2. Beyond the fitted
// memory reads give all ones and writes are lost; on a chip outside the
// ViRGE family whose strapping claims more memory than is fitted, reads in
// this window come back corrupted (the bytes inverted).
//
// Lines: CR5C bits 6/5/4 are SK/CS/DI of a Microwire EEPROM (93C46 with 6
// address bits, 93C56 with 8), its DO shown at input status 0 bit 4 while
// CR5C bit 7 is set, else the monitor-sense line. Port 0xE2 is the serial
// port: bit 0 SCL out, bit 1 SDA out, bit 2 SCL in, bit 3 SDA in, bit 4
// enable; an I2C EEPROM (0xA2) and the monitor's DDC slave (0xA0) hang on it
// (a write that changes both lines changes SDA first). With CR55 bit 2 set,
// CR5C bits 4/6 drive DDC data/clock and 0x3C8 reads them in bits 0/1.
//
// SR17 counts on every read (the clock synthesizer runs).
//
// MMIO (s3engine.h, S3Mmio): the new-style window at linear base + 16 MB
// (the linear region answers offsets 16 MB to 17 MB there while CR53 bit 3
// is set) and the old-style one at 0xA8000-0xAFFFF (while CR53 bit 4 is set
// and the window is not banked).
//
// Monitor: a board whose monitor is present has its DDC slave on the serial
// port and the general-purpose lines (DDC2) and its DDC1 data line on the
// monitor-sense input: input status 0 bit 4 shows the EEPROM's DO while CR5C
// bit 7 and the EEPROM's CS (CR5C bit 5) are set, else the sense level AND
// the monitor's DDC1 data. SR0D bits 7:6 = 10 force vertical sync high, 01
// low (input status 1 bit 3 then shows the forced level, and the monitor is
// clocked by its rising edges); MonitorPower() is the power state the
// monitor takes from the syncs: horizontal sync is off while SR0D bits 5:4
// hold it, vertical sync while bits 7:6 hold it or the vertical total
// (CR6, CR7 bits 0/5, CR5E bit 0) is 0, both while CR17 bit 7 is clear.
//
// RAMDAC: the four ports 0x3C6-0x3C9 with the register select RS3:RS2 in
// CR55 bits 1:0 reach the board's external RAMDAC model (s3ramdac.h).
//
// Combination board (the description's "glint" half, s3desc.h): the GLINT
// chip is a PCI function on no bus slot with a GLINT board model of its own
// (glint.h: control registers, local buffer, frame buffer, an ICD2061A on
// its clock lines); while CR42 bit 3 is set, configuration cycles at the S3
// function's address reach the GLINT's configuration space instead. Its
// windows decode whatever CR42 holds.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "hw/board.h"
#include "hw/ddc_monitor.h"
#include "hw/eeprom.h"
#include "hw/glint.h"
#include "hw/s3engine.h"
#include "hw/vga.h"

namespace hw {

class S3Ramdac;

// The indexed registers whose ports have behaviour of the S3 chip's
// (ReadPort, WritePort, Stored): sequencer (SR) and CRTC (CR) indices.
namespace s3index {
constexpr u8 kSrPowerHold = 0x0D, kSrCounter = 0x17, kCrIdFirst = 0x2D, kCrIdLast = 0x30, kCrExtDac = 0x55,
             kCrGeneralOut = 0x5C;
}  // namespace s3index

// Microwire EEPROM in x16 mode with 6 (93C46) or 8 (93C56) address bits;
// takes bits on rising SK edges while CS is high, so repeated writes of one
// state do nothing.
class MicrowireEeprom {
 public:
  MicrowireEeprom(unsigned address_bits, std::vector<u16> contents);
  void Pins(bool cs, bool sk, bool di);
  bool DataOut();

  const unsigned address_bits;
  std::vector<u16> words;
  bool write_enabled = false;
  unsigned busy_polls = 8;
  unsigned reads = 0, writes = 0;
  std::vector<u16> write_log;

 private:
  enum State : u8 { kIdle, kCommand, kRead, kWriteData, kDone };
  State state_ = kIdle;
  bool cs_ = false, sk_ = false, started_ = false;
  unsigned bits_ = 0;
  u32 shift_ = 0;
  u8 op_ = 0;
  u16 addr_ = 0;
  int read_bit_ = -1;
  bool dout_ = true;
  bool pending_ = false, erase_ = false;
  u16 data_ = 0;
  unsigned busy_left_ = 0;
};

class S3Chip : public Chip, public VgaExtension, public S3Mmio::Serial, public ConfigHooks {
 public:
  // Lives as long as the board and its core (all die together).
  S3Chip(Board& board, VgaCore& core);

  bool ReadPort(u32 port, u8* value) override;
  bool WritePort(u32 port, u8 value) override;
  void Stored(u32 port, u8 index, u8 value) override;
  bool ReadMem(u32 offset, u8* value) override;
  bool WriteMem(u32 offset, u8 value) override;
  u8 ReadSerial() override;
  void WriteSerial(u8 value) override;
  // Configuration cycles at the S3 function's address.
  void ConfigRead(PciFunction& f, u32 offset, u32 length, u8* out) override;
  void ConfigWrite(PciFunction& f, u32 offset, u32 length, const u8* in) override;
  bool ConfigRouted() const { return glint_function && (core.crtc[0x42] & 0x08); }

  u16 ChipId() const { return chip_id_; }
  bool NewChip() const { return new_chip_; }
  u32 FittedKb() const;
  u32 StrapKb() const;
  bool Banked() const;
  u32 Bank() const;
  bool NewMmioOn() const { return core.crtc[0x53] & 0x08; }
  bool OldMmioOn() const { return (core.crtc[0x53] & 0x10) && !Banked(); }
  // The chip's own PLLs from the 14.31818 MHz reference, as the sequencer
  // holds them: pixel SR13/SR12, memory SR11/SR10, the DUO M5's panel
  // SR0F/SR0E. A pair (m, n) gives ref x (m + 2) / ((N + 2) x 2^P) with N in
  // bits 4:0 of n and the post-divider code P in bits 7:5, except the DUO
  // M5's pixel and panel PLLs: N in bits 5:0, P in bits 7:6.
  u32 PixelClockHz() const;
  u32 MemoryClockHz() const;
  u32 PanelClockHz() const;
  // The pixel format CR67 selects, read as this chip reads it: the Trio,
  // ViRGE, ViRGE/VX and DUO M5 internal DACs each code it their own way;
  // the other chips pass it to an external RAMDAC in bits 7:4.
  std::string PixelMode() const;
  // The forced vertical sync level: 1 high, 0 low, -1 not forced.
  int ForcedVsync() const;
  DdcMonitor::Power MonitorPower() const;

  Board& board;
  VgaCore& core;
  std::unique_ptr<MicrowireEeprom> microwire;
  std::unique_ptr<I2cEeprom> i2c;
  std::unique_ptr<DdcMonitor> ddc;
  std::unique_ptr<S3Mmio> mmio;
  S3Engine* engine = nullptr;
  // The GLINT half of a combination board (null elsewhere).
  std::unique_ptr<GlintBoard> glint_board;
  PciFunction* glint_function = nullptr;
  S3Ramdac* ramdac = nullptr;
  bool sense = true;
  u8 serial = 0x03;          // port 0xE2 outputs and enable
  std::array<bool, 256> cr_written{}, sr_written{};  // registers a program wrote
  u8 sr17 = 0;
  unsigned sr17_reads = 0;

 private:
  bool SerialScl() const;
  bool SerialSda() const;
  void SerialLines();
  bool SenseLine();
  bool GpLines(bool* scl, bool* sda) const;
  void GpUpdate();
  u8 DacSelect(u32 port) const;
  void BuildGlintHalf(const S3GlintHalf& g);
  ConfigHooks* s3_hooks_ = nullptr;   // the S3 function's own

  u16 chip_id_ = 0;
  bool new_chip_ = false;
  u8 id_[4] = {};           // CR2D, CR2E, CR2F, CR30
};

S3Chip* S3ChipModel(const Board* board);
// An S3 board's chip, over its VGA core (made if missing); once per board.
void AttachS3Chip(Board& board);

}  // namespace hw
