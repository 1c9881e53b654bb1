// JEDEC flash parts that hold a board's video BIOS. Commands follow the
// unlock cycles 0xAA at 0x5555 and 0x55 at 0x2AAA: 0x90 autoselect (byte 0
// maker id, byte 1 device id), 0xF0 back to reading (also at any time),
// 0x80 + unlock + 0x30 at a sector's address sector erase, 0xA0 program. A
// byte-program part (maker 0x01) programs the one byte written after 0xA0
// (bits can only be cleared); page-write parts (makers 0x1F and 0xBF) load
// the bytes written after 0xA0 into one page and write the whole page
// (unloaded bytes become 0xFF) when the load ends, which here is the first
// read. While an operation runs, reads return
// status with bit 6 toggling on every read.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class JedecFlash {
 public:
  enum Style : u8 { kByteProgram, kPageWrite };

  JedecFlash(std::string name, u8 maker, u8 device, u32 size, Style style, u32 unit);
  // A part by its name ("29F010", "29C512", "29EE010", ...); null when unknown.
  static std::unique_ptr<JedecFlash> ByName(const std::string& name);

  u8 Read(u32 offset);
  void Write(u32 offset, u8 value);
  // Fills the part from a BIOS image (the rest stays erased).
  void Load(const std::vector<u8>& image);

  const std::string name;
  const u8 maker, device;
  const Style style;
  const u32 unit;          // sector (byte program) or page (page write) size
  std::vector<u8> data;

  // Status reads an erase or a program takes.
  unsigned busy_reads = 12;
  // Programs that store wrong data (the first byte of the page or the byte
  // is flipped in bit 0) before the part works correctly.
  unsigned bad_programs = 0;
  unsigned erases = 0, byte_programs = 0, page_writes = 0, autoselects = 0;
  bool InAutoselect() const { return autoselect_; }

 private:
  void CommitPage();
  unsigned cycle_ = 0;
  bool autoselect_ = false;
  bool erase_armed_ = false;
  bool program_armed_ = false;
  bool page_loading_ = false;
  bool page_started_ = false;
  u32 page_base_ = 0;
  std::vector<u8> page_;
  std::vector<bool> page_used_;
  unsigned busy_left_ = 0;
  u8 toggle_ = 0;
};

}  // namespace hw
