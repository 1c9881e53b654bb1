// The S3 graphics engine as its 16-bit ports show it (the "ports" region of
// an S3 board; offsets are port numbers). Other claimed ports read back what
// was written.
//   0x42E8  subsystem control: bit 15 resets the engine
//   0x82E8 current y, 0x86E8 current x, 0x8AE8 destination y, 0x8EE8
//   destination x, 0x92E8 error term, 0x96E8 major axis pixel count,
//   0xA2E8 background colour, 0xA6E8 foreground colour (two writes form
//   a 32-bit colour, the later one high), 0xAAE8 write mask, 0xAEE8 read
//   mask, 0xB2E8 colour compare, 0xB6E8 background mix, 0xBAE8 foreground
//   mix, 0xBEE8 multifunction (bits 12-15 select one of 16 registers:
//   0 minor axis pixel count, ...)
//   0x9AE8  read: status, bit 9 busy; write: a drawing command. A command
//   or a reset keeps the engine busy for busy_ns of virtual time.
#pragma once
#include <array>
#include <vector>

#include "hw/board.h"
#include "hw/region.h"

namespace hw {

// The engine's register table: its ports, each named once (the trace's
// names come from it; the engine's behaviour is listed above).
namespace s3port {
constexpr u32 kSubsysCntl = 0x42E8, kAdvFuncCntl = 0x4AE8, kCurY = 0x82E8, kCurX = 0x86E8,
              kMajAxisPcnt = 0x96E8, kGPStat = 0x9AE8, kBkgdColor = 0xA2E8, kFrgdColor = 0xA6E8,
              kFrgdMix = 0xBAE8, kMultifuncCntl = 0xBEE8;
constexpr u32 kSerial = 0xE2;  // the chip's serial lines (S3Chip)
struct Port {
  u32 port;
  const char* name;
};
inline constexpr Port kTable[] = {
    {kSubsysCntl, "SubsysCntl"},
    {0x46E8, "VideoSetup"},
    {kAdvFuncCntl, "AdvFuncCntl"},
    {kCurY, "CurY"},
    {kCurX, "CurX"},
    {0x8AE8, "DestY"},
    {0x8EE8, "DestX"},
    {0x92E8, "ErrTerm"},
    {kMajAxisPcnt, "MajAxisPcnt"},
    {kGPStat, "GPStat"},
    {0x9EE8, "ShortStroke"},
    {kBkgdColor, "BkgdColor"},
    {kFrgdColor, "FrgdColor"},
    {0xAAE8, "WrtMask"},
    {0xAEE8, "RdMask"},
    {0xB2E8, "ColorCmp"},
    {0xB6E8, "BkgdMix"},
    {kFrgdMix, "FrgdMix"},
    {kMultifuncCntl, "MultifuncCntl"},
    {0xE2E8, "PixTrans"},
    {kSerial, "Serial"},
};
// The name of an engine port, or null.
const char* Name(u32 port);
}  // namespace s3port

class S3Engine : public RegisterFile {
 public:
  S3Engine();
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;

  struct Command {
    u16 command;
    u16 cur_x, cur_y;
    u16 major;                 // MajAxisPcnt
    u16 minor;                 // multifunction register 0
    u32 foreground;
    u16 foreground_mix;
  };
  std::vector<Command> commands;
  std::array<u16, 16> multifunction{};
  u32 foreground = 0, background = 0;
  unsigned resets = 0;
  unsigned status_reads = 0;
  u64 busy_ns = 2000;
  u64 busy_until = 0;

  u16 Reg(u32 port) const { return static_cast<u16>(Peek(port, 2)); }
  bool Busy() const;

 private:
  void WriteWord(u32 port, u16 value);
};

// The engine of an S3 board (in the place of its plain "ports" region).
S3Engine* AttachS3Engine(Board& board);
S3Engine* S3EngineModel(const Board* board);

// The S3 chip's memory-mapped registers, at the same offsets in the
// new-style window (linear base + 16 MB, while CR53 bit 3 is set) and the
// old-style one (0xA8000-0xAFFFF of the VGA window, while CR53 bit 4 is set
// and the window is not banked; s3board.h decides):
//   0x42E8, 0x4AE8 and 0x8000-0xBFFF at offsets ending in E8: the engine's
//               ports (S3Engine), so 0x9AE8 reads the engine status
//   0x8504      subsystem status: bit 13 (engine idle) always reads 1
//   0xFF20      serial port, bits 0-4 as port 0xE2 (the chip's serial lines)
//   anything else below 0x10000 (advanced function control 0x850C, the
//   streams processor 0x8180-0x820C, 0x81EC, the ViRGE engine 0xA4D4-0xA50C,
//   serial control 0xFF1C) reads back what was stored; above, all ones.
// Stores other than those to the serial port are logged in order.
class S3Mmio : public Region {
 public:
  class Serial {
   public:
    virtual ~Serial() = default;
    virtual u8 ReadSerial() = 0;
    virtual void WriteSerial(u8 value) = 0;
  };
  static constexpr u32 kBytes = 0x10000;
  static constexpr u32 kSubsystemStatus = 0x8504, kEngineIdle = 0x2000;
  static constexpr u32 kSerialPort = 0xFF20;
  static constexpr size_t kLogLimit = 65536;

  S3Mmio(S3Engine* engine, Serial* serial) : Region(kRegisters, "s3-mmio"), engine_(engine), serial_(serial) {}
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  // What the register file holds (engine ports and the serial port aside).
  u32 Stored(u32 offset, unsigned size) const { return regs_.Peek(offset, size); }

  struct Store {
    u32 offset;
    unsigned size;
    u32 value;
  };
  std::vector<Store> stores;
  unsigned reads = 0;

 private:
  static bool EnginePort(u32 offset) {
    return (offset & 0xFF) == 0xE8 &&
           ((offset >= 0x8000 && offset < 0xC000) || offset == s3port::kSubsysCntl || offset == s3port::kAdvFuncCntl);
  }
  S3Engine* engine_;
  Serial* serial_;
  RegisterFile regs_{"s3-mmio-registers", kBytes};
};

}  // namespace hw
