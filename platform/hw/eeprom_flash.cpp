/*
 * Models a flash chip as a command state machine driven by Write and observed through Read. Write
 * follows the unlock cycles in cycle_, then sets a flag that decides what later writes mean.
 * Erases and byte programs change the cells at once and set busy_left_, which Read counts down; a
 * page load waits in page_ until a Read commits it. Writes are ignored while busy, so a caller has
 * to read the status to get on.
 */
#include "hw/eeprom_flash.h"

#include <algorithm>

namespace hw {

namespace {

// The unit must be a power of two for page-write parts, because Write masks offsets with unit - 1.
struct PartRow {
  const char* name;
  u8 maker, device;
  u32 size;
  JedecFlash::Style style;
  u32 unit;
};

constexpr u32 K = 1024;

const PartRow kParts[] = {
    {"29F010", 0x01, 0x20, 128 * K, JedecFlash::kByteProgram, 16 * K},
    {"28F256A", 0x01, 0x2F, 32 * K, JedecFlash::kByteProgram, 16 * K},
    {"28F512A", 0x01, 0xAE, 64 * K, JedecFlash::kByteProgram, 16 * K},
    {"28F010A", 0x01, 0xA2, 128 * K, JedecFlash::kByteProgram, 16 * K},
    {"28F020A", 0x01, 0x29, 256 * K, JedecFlash::kByteProgram, 16 * K},
    {"28F256", 0x01, 0xA1, 32 * K, JedecFlash::kByteProgram, 16 * K},
    {"29C257", 0x1F, 0xDC, 32 * K, JedecFlash::kPageWrite, 64},
    {"29C512", 0x1F, 0x5D, 64 * K, JedecFlash::kPageWrite, 128},
    {"29C010A", 0x1F, 0xD5, 128 * K, JedecFlash::kPageWrite, 128},
    {"29C020", 0x1F, 0xDA, 256 * K, JedecFlash::kPageWrite, 256},
    {"29C040", 0x1F, 0x5B, 512 * K, JedecFlash::kPageWrite, 256},
    {"29LV257", 0x1F, 0xBC, 32 * K, JedecFlash::kPageWrite, 64},
    {"29LV512", 0x1F, 0x3D, 64 * K, JedecFlash::kPageWrite, 128},
    {"29LV010", 0x1F, 0x35, 128 * K, JedecFlash::kPageWrite, 128},
    {"29LV020", 0x1F, 0xBA, 256 * K, JedecFlash::kPageWrite, 256},
    {"29EE512", 0xBF, 0x5D, 64 * K, JedecFlash::kPageWrite, 128},
    {"29EE010", 0xBF, 0x07, 128 * K, JedecFlash::kPageWrite, 128},
    {"29EE020", 0xBF, 0x10, 256 * K, JedecFlash::kPageWrite, 256},
    {"29LE010", 0xBF, 0x08, 128 * K, JedecFlash::kPageWrite, 128},
};

}  // namespace

JedecFlash::JedecFlash(std::string part, u8 maker_id, u8 device_id, u32 size, Style s, u32 unit_bytes)
    : name(std::move(part)),
      maker(maker_id),
      device(device_id),
      style(s),
      unit(unit_bytes),
      data(size, 0xFF),
      page_(unit_bytes, 0xFF),
      page_used_(unit_bytes, false) {}

std::unique_ptr<JedecFlash> JedecFlash::ByName(const std::string& part) {
  for (const PartRow& p : kParts)
    if (part == p.name) return std::make_unique<JedecFlash>(p.name, p.maker, p.device, p.size, p.style, p.unit);
  return nullptr;
}

// Sets the cells directly, without the program rule that bits only clear; image bytes past the
// part's size are dropped.
void JedecFlash::Load(const std::vector<u8>& image) {
  for (size_t i = 0; i < image.size() && i < data.size(); ++i) data[i] = image[i];
}

u8 JedecFlash::Read(u32 offset) {
  // The commit comes before the busy test, so the read that ends a load already returns status. A
  // load without any byte yet stays open, and the read returns normally.
  if (page_loading_ && page_started_) CommitPage();
  if (busy_left_) {
    --busy_left_;
    toggle_ ^= 0x40;
    return toggle_;
  }
  if (autoselect_) {
    if ((offset & 0xFF) == 0) return maker;
    if ((offset & 0xFF) == 1) return device;
  }
  return offset < data.size() ? data[offset] : 0xFF;
}

void JedecFlash::CommitPage() {
  for (u32 i = 0; i < unit; ++i) {
    u32 a = page_base_ + i;
    if (a >= data.size()) break;
    // The marks decide, so bytes left in page_ by an earlier load never reach the cells.
    data[a] = page_used_[i] ? page_[i] : 0xFF;
  }
  if (bad_programs) {
    --bad_programs;
    if (page_base_ < data.size()) data[page_base_] ^= 0x01;
  }
  ++page_writes;
  page_loading_ = page_started_ = false;
  busy_left_ = busy_reads;
}

void JedecFlash::Write(u32 offset, u8 value) {
  if (busy_left_) return;
  // While a load is open each write is data, even 0xF0 or an unlock value; only a read ends it.
  if (page_loading_) {
    if (!page_started_) {
      page_started_ = true;
      // The first byte picks the page: with 128-byte pages, offset 0x1234 gives base 0x1200 and
      // index 0x34. Later bytes outside that page are ignored.
      page_base_ = offset & ~(unit - 1);
      std::fill(page_used_.begin(), page_used_.end(), false);
    }
    if ((offset & ~(unit - 1)) == page_base_) {
      page_[offset - page_base_] = value;
      page_used_[offset - page_base_] = true;
    }
    return;
  }
  if (program_armed_) {
    program_armed_ = false;
    if (offset < data.size()) {
      u8 v = value;
      if (bad_programs) {
        --bad_programs;
        v ^= 0x01;
      }
      // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30.
      data[offset] &= v;
    }
    ++byte_programs;
    busy_left_ = busy_reads;
    return;
  }
  // Unlock addresses compare on the low 15 bits, so 0xD555 counts as 0x5555. The sector erase
  // below uses the full offset.
  u32 a = offset & 0x7FFF;
  if (value == 0xF0 && cycle_ != 2) {
    autoselect_ = erase_armed_ = false;
    cycle_ = 0;
    return;
  }
  switch (cycle_) {
    case 0:
      cycle_ = (a == 0x5555 && value == 0xAA) ? 1 : 0;
      break;
    case 1:
      cycle_ = (a == 0x2AAA && value == 0x55) ? 2 : 0;
      break;
    case 2:
      cycle_ = 0;
      // Tested ahead of the 0x5555 check because this last cycle carries a sector address. With 16
      // KB sectors, 0x9000 erases 0x8000 to 0xBFFF.
      if (erase_armed_ && value == 0x30) {
        erase_armed_ = false;
        u32 first = offset / unit * unit;
        for (u32 i = first; i < first + unit && i < data.size(); ++i) data[i] = 0xFF;
        ++erases;
        busy_left_ = busy_reads;
        break;
      }
      // Another command in this cycle cancels a pending erase.
      erase_armed_ = false;
      if (a != 0x5555) break;
      switch (value) {
        case 0x90:
          autoselect_ = true;
          ++autoselects;
          break;
        case 0xF0:
          autoselect_ = false;
          break;
        case 0x80:
          erase_armed_ = true;
          break;
        case 0xA0:
          if (style == kByteProgram)
            program_armed_ = true;
          else
            page_loading_ = true;
          break;
        default:
          break;
      }
      break;
  }
}

}  // namespace hw
