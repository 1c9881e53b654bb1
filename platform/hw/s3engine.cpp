/*
 * Models the S3 drawing engine as a register file whose word writes can have side effects, and the
 * memory-mapped window that leads to it. A store in the window goes to the serial lines, to the
 * engine or to plain registers. Engine offsets equal port numbers, so both routes share one state.
 * Coordinates and colours have to be written before the command, which copies them as it arrives.
 */
#include "hw/s3engine.h"

#include <memory>

#include "hw/vtime.h"

namespace hw {

const char* s3port::Name(u32 port) {
  for (const Port& p : kTable)
    if (p.port == port) return p.name;
  return nullptr;
}

S3Engine::S3Engine() : RegisterFile("ports", 0x10000) {}

bool S3Engine::Busy() const { return Now() < busy_until; }

u32 S3Engine::Read(u32 offset, unsigned size) {
  if (offset == s3port::kGPStat || offset == s3port::kGPStat + 1) {
    status_reads++;
    // A byte read at kGPStat + 1 shows busy as bit 1 (0x0200 >> 8 = 0x02).
    u32 status = Busy() ? 0x0200 : 0;
    return size == 1 ? (offset == s3port::kGPStat ? status & 0xFF : status >> 8) : status;
  }
  return RegisterFile::Read(offset, size);
}

void S3Engine::Write(u32 offset, unsigned size, u32 value) {
  // Only a 16-bit write at an offset ending in E8 acts on the engine; other sizes merely change
  // the stored bytes.
  if (size == 2 && (offset & 0xFF) == 0xE8) {
    WriteWord(offset, static_cast<u16>(value));
    return;
  }
  RegisterFile::Write(offset, size, value);
}

void S3Engine::WriteWord(u32 port, u16 value) {
  Poke(port, 2, value);
  switch (port) {
    case s3port::kSubsysCntl:
      if (value & 0x8000) {
        resets++;
        commands.clear();
        busy_until = Now() + busy_ns;
      }
      break;
    case s3port::kBkgdColor: background = (background << 16) | value; break;
    case s3port::kFrgdColor: foreground = (foreground << 16) | value; break;
    // The top four bits pick the register: 0x3123 puts 0x123 in register 3.
    case s3port::kMultifuncCntl: multifunction[value >> 12] = value & 0x0FFF; break;
    case s3port::kGPStat:
      commands.push_back(Command{value, Reg(s3port::kCurX), Reg(s3port::kCurY), Reg(s3port::kMajAxisPcnt),
                                 multifunction[0], foreground, Reg(s3port::kFrgdMix)});
      busy_until = Now() + busy_ns;
      break;
    default: break;
  }
}

u32 S3Mmio::Read(u32 offset, unsigned size) {
  // The offset is tested first because offset + size can wrap round. Four-byte reads take a
  // constant because shifting a 32-bit value by 32 is undefined.
  if (offset >= kBytes || offset + size > kBytes) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  reads++;
  if (EnginePort(offset) && engine_) return engine_->Read(offset, size);
  if (offset == kSerialPort && serial_) return serial_->ReadSerial();
  u32 v = regs_.Read(offset, size);
  if (offset == kSubsystemStatus) v |= kEngineIdle;
  return v;
}

void S3Mmio::Write(u32 offset, unsigned size, u32 value) {
  if (offset >= kBytes || offset + size > kBytes) return;
  if (offset == kSerialPort && serial_) {
    serial_->WriteSerial(static_cast<u8>(value));
    return;
  }
  // Past kLogLimit entries the log stops growing, but stores still take effect.
  if (stores.size() < kLogLimit) stores.push_back(Store{offset, size, value});
  if (EnginePort(offset) && engine_) {
    engine_->Write(offset, size, value);
    return;
  }
  regs_.Write(offset, size, value);
}

S3Engine* S3EngineModel(const Board* board) {
  return board ? dynamic_cast<S3Engine*>(board->FindRegion("ports")) : nullptr;
}

S3Engine* AttachS3Engine(Board& board) {
  if (S3Engine* e = S3EngineModel(&board)) return e;
  if (!board.FindRegion("ports")) return nullptr;
  return static_cast<S3Engine*>(board.ReplaceRegion("ports", std::make_unique<S3Engine>()));
}

}  // namespace hw
