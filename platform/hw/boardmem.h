// Board memories with behaviour beyond plain installed memory. Both are
// reached only through the access functions (their views are apertures):
//  - a local buffer of one or two banks that a GLINT 300SX interleaves by
//    dword while its local-buffer memory control has bit 0 set (even dwords
//    in bank 0, odd ones in bank 1); with bit 0 clear bank 0 decodes alone,
//    linearly. Absent cells read all ones and lose writes.
//  - a PERMEDIA 2 frame buffer whose start shows the flash BIOS while the
//    chip's ROM access is switched on.
#pragma once
#include <vector>

#include "hw/eeprom_flash.h"
#include "hw/region.h"

namespace hw {

class InterleavedLocalBuffer : public MemoryRegion {
 public:
  InterleavedLocalBuffer(std::string name, u32 bank_bytes, unsigned banks);
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  bool interleave = false;
  const u32 bank_bytes;
  const unsigned banks;
  std::vector<u8> cells;  // bank 0, then bank 1

 private:
  u8* Cell(u32 offset);
};

class FlashOverlayFrameBuffer : public MemoryRegion {
 public:
  FlashOverlayFrameBuffer(std::string name, u32 installed, JedecFlash* flash);
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  bool rom_visible = false;
  std::vector<u8> cells;

 private:
  JedecFlash* flash_;
};

}  // namespace hw
