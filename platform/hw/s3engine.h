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

class S3Engine : public RegisterFile {
 public:
  S3Engine();
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;

  struct Command {
    u16 command;
    u16 cur_x, cur_y;
    u16 major;                 // 0x96E8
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

}  // namespace hw
