/*
 * Models a RAMDAC as a small state machine behind sixteen direct registers. ReadDirect and
 * WriteDirect step through the palette one colour byte at a time and pass indexed accesses on to
 * the virtual ReadIndexed and WriteIndexed, with the style deciding which direct registers carry
 * the index and the data. Cursor, CursorPixel and Overlay decode the stored indexed bytes on
 * demand and keep no state of their own. MakeRamdac picks the style, identification and cursor
 * support for a part name.
 */
#include "hw/ramdac.h"

#include <iterator>

namespace hw {

Ramdac::Ramdac(std::string name, Style style, u8 id_value, u8 rev, bool ident)
    : Chip(std::move(name)), indexed(0x10000, 0), id(id_value), revision(rev), style_(style), ident_(ident) {
  if (ident_) {
    // Stored directly, because WriteIndexed ignores writes to these two once ident_ is set.
    indexed[0] = revision;
    indexed[1] = id;
  }
}

// The file holds 0x10000 bytes, so no 16-bit index can fall outside it.
u8 Ramdac::ReadIndexed(u16 i) { return indexed[i]; }

namespace {
// Indexed registers of the RGB526DB family's cursor and overlay.
constexpr u16 kRgbMisc = 0x0E, kRgbCursorControl = 0x30, kRgbCursorX = 0x31, kRgbCursorY = 0x33,
              kRgbCursorHotX = 0x35, kRgbCursorHotY = 0x36, kRgbCursorColor1 = 0x40, kRgbCursorColor2 = 0x43,
              kRgbCursorLast = 0x45, kRgbOverlayKey = 0x68, kRgbOverlayMask = 0x6C, kRgbOverlayControl = 0x78,
              kRgbCursorArray = 0x100, kRgbCursorArrayEnd = 0x500;
constexpr unsigned kCursorRowBytes = 16;
}  // namespace

void Ramdac::WriteIndexed(u16 i, u8 value) {
  // The identification registers are read-only.
  if (ident_ && i <= 1) return;
  // A cursor write counts even when it stores the value already there.
  indexed[i] = value;
  if (rgb_cursor_ && ((i >= kRgbCursorControl && i <= kRgbCursorLast) || (i >= kRgbCursorArray && i < kRgbCursorArrayEnd)))
    ++cursor_writes;
}

// Parts without this cursor get the default state, which is hidden. Positions join two bytes: 0x2C
// in 0x31 and 0x01 in 0x32 give x = 300.
Ramdac::CursorState Ramdac::Cursor() const {
  CursorState c;
  if (!rgb_cursor_) return c;
  c.shown = (indexed[kRgbCursorControl] & 3) != 0;
  c.x = static_cast<u16>(indexed[kRgbCursorX] | indexed[kRgbCursorX + 1] << 8);
  c.y = static_cast<u16>(indexed[kRgbCursorY] | indexed[kRgbCursorY + 1] << 8);
  c.hot_x = indexed[kRgbCursorHotX];
  c.hot_y = indexed[kRgbCursorHotY];
  for (unsigned k = 0; k < 3; ++k) {
    c.color1[k] = indexed[kRgbCursorColor1 + k];
    c.color2[k] = indexed[kRgbCursorColor2 + k];
  }
  return c;
}

u8 Ramdac::CursorPixel(unsigned x, unsigned y) const {
  if (!rgb_cursor_ || x >= kCursorSize || y >= kCursorSize) return kTransparent;
  // Four pixels share a byte, leftmost in the top bits. Pixel (5, 2) is in byte 0x100 + 2 * 16 + 1
  // = 0x121, shifted right by 6 - 2 * 1 = 4, so it is bits 5-4.
  const u8 b = indexed[kRgbCursorArray + y * kCursorRowBytes + x / 4];
  return static_cast<u8>((b >> (6 - 2 * (x % 4))) & 3);
}

Ramdac::OverlayState Ramdac::Overlay() const {
  OverlayState o;
  if (!rgb_cursor_) return o;
  o.on = indexed[kRgbOverlayControl] & 1;
  o.key = indexed[kRgbOverlayKey];
  o.mask = indexed[kRgbOverlayMask];
  o.misc = indexed[kRgbMisc];
  return o;
}

namespace {
// Direct register names by number; the PERMEDIA 2's built-in DAC keeps its
// cursor among them.
const char* const kIndexRegsNames[dac::kDirectCount] = {"DacWriteAddress", "DacPaletteData", "DacPixelMask",
                                                        "DacReadAddress",  "DacIndexLow",    "DacIndexHigh",
                                                        "DacIndexData",    "DacIndexControl"};
// Position is the register number, so the null entries must stay to keep DacIndexedData at 10.
const char* const kIndexWriteAddrNames[dac::kDirectCount] = {
    "DacWriteAddress", "DacPaletteData",        "DacPixelMask",
    "DacReadAddress",  "DacCursorColorAddress", "DacCursorColorData",
    nullptr,           "DacCursorColorRead",    nullptr,
    nullptr,           "DacIndexedData",        "DacCursorRAMData",
    "DacCursorXLow",   "DacCursorXHigh",        "DacCursorYLow",
    "DacCursorYHigh"};
static_assert(std::size(kIndexRegsNames) == dac::kDirectCount && std::size(kIndexWriteAddrNames) == dac::kDirectCount);
}  // namespace

// Numbers of 16 and up give null here, whereas ReadDirect and WriteDirect wrap them to 0-15.
const char* Ramdac::DirectName(Style style, unsigned r) {
  if (r >= dac::kDirectCount) return nullptr;
  return (style == kIndexWriteAddr ? kIndexWriteAddrNames : kIndexRegsNames)[r];
}

u32 Ramdac::ReadDirect(unsigned r) {
  r &= dac::kDirectCount - 1;
  switch (r) {
    case dac::kWriteAddress:
      return write_addr_;
    case dac::kPaletteData: {
      // Three reads return red, green and blue, then the address moves on, wrapping from 255 to 0.
      // Reading has its own address and phase, so it does not disturb a palette write in progress.
      u8 v = palette[read_addr_][read_phase_] ^ fault_xor_;
      if (++read_phase_ == 3) {
        read_phase_ = 0;
        ++read_addr_;
      }
      return v;
    }
    case dac::kPixelMask:
      return pixel_mask_;
    case dac::kReadAddress:
      return read_addr_;
    default:
      break;
  }
  if (style_ == kIndexRegs) {
    if (r == dac::kIndexLow) return index_ & 0xFF;
    if (r == dac::kIndexHigh) return index_ >> 8;
    if (r == dac::kIndexControl) return index_control_;
    if (r == dac::kIndexData) {
      u8 v = ReadIndexed(index_);
      // The step comes after the access and wraps from 0xFFFF to 0. Reading this register
      // therefore changes state, so a debug read would shift the driver's position.
      if (index_control_ & 1) ++index_;
      return v;
    }
  } else if (r == dac::kIndexedData) {
    // This style never steps the index: repeated accesses hit the same register until r0 is
    // written again.
    return ReadIndexed(index_);
  }
  // Registers without behaviour in the current style return the last byte written.
  return direct_[r];
}

void Ramdac::WriteDirect(unsigned r, u32 value) {
  r &= dac::kDirectCount - 1;
  u8 v = static_cast<u8>(value);
  switch (r) {
    case dac::kWriteAddress:
      write_addr_ = v;
      // Restarts at red, so a triple left unfinished does not shift the colours of the next entry.
      write_phase_ = 0;
      // index_ is a copy, so palette data writes that advance write_addr_ leave the index where it
      // was.
      if (style_ == kIndexWriteAddr) index_ = v;
      return;
    case dac::kPaletteData:
      palette[write_addr_][write_phase_] = v;
      if (++write_phase_ == 3) {
        write_phase_ = 0;
        ++write_addr_;
      }
      return;
    case dac::kPixelMask:
      pixel_mask_ = v;
      return;
    case dac::kReadAddress:
      read_addr_ = v;
      read_phase_ = 0;
      // Only address 0 begins a new pass; a write of another address keeps the current XOR value.
      // With palette_read_fault at 2, the next two passes use successive values and the third
      // reads correctly.
      if (v == 0) {
        fault_xor_ = 0;
        if (palette_read_fault) {
          palette_read_fault--;
          // The pass number skips 0 when it wraps, because XOR with 0 would return the right
          // colours.
          fault_passes_ = static_cast<u8>(fault_passes_ == 0xFF ? 1 : fault_passes_ + 1);
          fault_xor_ = fault_passes_;
        }
      }
      return;
    default:
      break;
  }
  if (style_ == kIndexRegs) {
    if (r == dac::kIndexLow) {
      // Each half replaces its own byte without carry: index 0x0123 with a low write of 0x45
      // becomes 0x0145.
      index_ = static_cast<u16>((index_ & 0xFF00) | v);
      return;
    }
    if (r == dac::kIndexHigh) {
      index_ = static_cast<u16>((index_ & 0x00FF) | v << 8);
      return;
    }
    if (r == dac::kIndexControl) {
      index_control_ = v;
      return;
    }
    if (r == dac::kIndexData) {
      WriteIndexed(index_, v);
      // The index steps even when WriteIndexed drops the write, so a stream starting at index 0 on
      // a part with identification stores its third byte at index 2.
      if (index_control_ & 1) ++index_;
      return;
    }
  } else if (r == dac::kIndexedData) {
    WriteIndexed(index_, v);
    return;
  }
  direct_[r] = v;
}

// Must list the same names that MakeRamdac tests for; a part added there needs adding here.
bool IsGlintRamdacName(const std::string& name) {
  return name == "RGB526DB" || name == "RGB624DB" || name == "RGB640" || name == "PERMEDIA 2" || name == "PERMEDIA 2V";
}

std::unique_ptr<Ramdac> MakeRamdac(const std::string& name) {
  if (name == "RGB526DB" || name == "RGB624DB") {
    auto dac = name == "RGB526DB" ? std::make_unique<Ramdac>(name, Ramdac::kIndexRegs, 0x02, 0xF0, true)
                                  : std::make_unique<Ramdac>(name, Ramdac::kIndexRegs, 0x30, 0xF1, true);
    // Turns on cursor and overlay decoding and the counting of cursor writes; without it Cursor
    // and Overlay return defaults.
    dac->rgb_cursor_ = true;
    return dac;
  }
  if (name == "RGB640") {
    auto dac = std::make_unique<Ramdac>(name, Ramdac::kIndexRegs, 0x1C, 0x01, true);
    dac->SetIndexControl(1);
    return dac;
  }
  // With ident false, indexes 0 and 1 are ordinary writable registers.
  if (name == "PERMEDIA 2") return std::make_unique<Ramdac>(name, Ramdac::kIndexWriteAddr, 0, 0, false);
  if (name == "PERMEDIA 2V") return std::make_unique<Ramdac>(name, Ramdac::kIndexRegs, 0, 0, false);
  return std::make_unique<Ramdac>(name.empty() ? "RAMDAC" : name, Ramdac::kIndexRegs, 0x00, 0x00, true);
}

}  // namespace hw
