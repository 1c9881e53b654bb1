/*
 * Serves accesses to two board memories a byte at a time, least significant byte at the lowest
 * offset, so each byte finds its own cell, bank or flash address whatever the access size.
 */
#include "hw/boardmem.h"

namespace hw {

InterleavedLocalBuffer::InterleavedLocalBuffer(std::string name, u32 bank, unsigned count)
    : MemoryRegion(std::move(name), 0), bank_bytes(bank), banks(count), cells(u64(bank) * count, 0) {}

u8* InterleavedLocalBuffer::Cell(u32 offset) {
  u32 bank = 0, at = offset;
  if (interleave) {
    // The dword's low bit picks the bank and the rest closes up within it: offset 0x0D is dword 3,
    // so bank 1, byte 5.
    u32 dword = offset >> 2;
    bank = dword & 1;
    at = (dword >> 1) << 2 | (offset & 3);
  }
  // With one bank, interleaving leaves the odd dwords without cells, and callers get null.
  if (bank >= banks || at >= bank_bytes) return nullptr;
  return &cells[u64(bank) * bank_bytes + at];
}

u32 InterleavedLocalBuffer::Read(u32 offset, unsigned size) {
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) {
    u8* c = Cell(offset + i);
    v |= u32(c ? *c : 0xFF) << (8 * i);
  }
  return v;
}

void InterleavedLocalBuffer::Write(u32 offset, unsigned size, u32 value) {
  for (unsigned i = 0; i < size; ++i)
    if (u8* c = Cell(offset + i)) *c = static_cast<u8>(value >> (8 * i));
}

FlashOverlayFrameBuffer::FlashOverlayFrameBuffer(std::string name, u32 installed, JedecFlash* flash)
    : MemoryRegion(std::move(name), 0), cells(installed, 0), flash_(flash) {}

u32 FlashOverlayFrameBuffer::Read(u32 offset, unsigned size) {
  u32 v = 0;
  for (unsigned i = 0; i < size; ++i) {
    u32 at = offset + i;
    u32 b;
    if (rom_visible && flash_ && at < flash_->data.size())
      b = flash_->Read(at);
    else
      b = at < cells.size() ? cells[at] : 0xFF;
    v |= b << (8 * i);
  }
  return v;
}

void FlashOverlayFrameBuffer::Write(u32 offset, unsigned size, u32 value) {
  for (unsigned i = 0; i < size; ++i) {
    u32 at = offset + i;
    u8 b = static_cast<u8>(value >> (8 * i));
    // While shown, the flash takes the write and the cells under it keep their contents; bytes
    // past its end still reach memory.
    if (rom_visible && flash_ && at < flash_->data.size())
      flash_->Write(at, b);
    else if (at < cells.size())
      cells[at] = b;
  }
}

}  // namespace hw
