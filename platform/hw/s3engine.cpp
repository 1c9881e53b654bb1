#include "hw/s3engine.h"

#include <memory>

#include "hw/vtime.h"

namespace hw {

S3Engine::S3Engine() : RegisterFile("ports", 0x10000) {}

bool S3Engine::Busy() const { return Now() < busy_until; }

u32 S3Engine::Read(u32 offset, unsigned size) {
  if (offset == 0x9AE8 || offset == 0x9AE9) {
    status_reads++;
    u32 status = Busy() ? 0x0200 : 0;
    return size == 1 ? (offset == 0x9AE8 ? status & 0xFF : status >> 8) : status;
  }
  return RegisterFile::Read(offset, size);
}

void S3Engine::Write(u32 offset, unsigned size, u32 value) {
  if (size == 2 && (offset & 0xFF) == 0xE8) {
    WriteWord(offset, static_cast<u16>(value));
    return;
  }
  RegisterFile::Write(offset, size, value);
}

void S3Engine::WriteWord(u32 port, u16 value) {
  Poke(port, 2, value);
  switch (port) {
    case 0x42E8:
      if (value & 0x8000) {
        resets++;
        commands.clear();
        busy_until = Now() + busy_ns;
      }
      break;
    case 0xA2E8: background = (background << 16) | value; break;
    case 0xA6E8: foreground = (foreground << 16) | value; break;
    case 0xBEE8: multifunction[value >> 12] = value & 0x0FFF; break;
    case 0x9AE8:
      commands.push_back(Command{value, Reg(0x86E8), Reg(0x82E8), Reg(0x96E8), multifunction[0], foreground,
                                 Reg(0xBAE8)});
      busy_until = Now() + busy_ns;
      break;
    default: break;
  }
}

u32 S3Mmio::Read(u32 offset, unsigned size) {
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
