// RAMDAC model base: the direct registers a GLINT-family control region shows
// at 0x4000 + 8 * r (palette write address, palette data with auto-increment
// per colour triple, pixel mask, palette read address) and an indexed
// register file behind an index register. Two index styles exist:
//  - kIndexRegs: index low (r4), index high (r5), data (r6), index control
//    (r7, bit 0 = auto-increment the index on every data access); the
//    RGB52x/RGB624/RGB640 parts and the PERMEDIA 2V's built-in DAC;
//  - kIndexWriteAddr: the palette write address (r0) is also the index and
//    r10 the indexed data; the PERMEDIA 2's built-in DAC.
// Identification: the parts of the RGB52x style answer index 0 with their
// revision and index 1 with their identification. Later models (pixel
// formats, PLLs, cursor) derive from this class and override the hooks.
//
// The RGB526DB and RGB624DB keep their hardware cursor and overlay planes in
// indexed registers, which Cursor() and Overlay() read back as the chip
// would use them: 0x30 cursor control (bits 0-1 the cursor mode, 0 = off),
// 0x31/0x32 x and 0x33/0x34 y (low, high), 0x35/0x36 hot spot, 0x40-0x42 and
// 0x43-0x45 cursor colours 1 and 2 (red, green, blue), the cursor array at
// 0x100-0x4FF (64 rows of 16 bytes, four two-bit pixels a byte, the most
// significant pair first: 0 colour 1, 1 colour 2, 2 transparent, 3
// inverted); 0x0E miscellaneous control, 0x68 overlay key, 0x6C overlay
// mask, 0x78 overlay control (bit 0 on).
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "hw/board.h"

namespace hw {

class Ramdac;
std::unique_ptr<Ramdac> MakeRamdac(const std::string& name);
// Whether MakeRamdac has a model of its own for the name (any other name
// makes a plain DAC).
bool IsGlintRamdacName(const std::string& name);

// The direct registers by number r: the control region shows r at its
// RAMDAC window + kDirectStride * r, r below kDirectCount.
namespace dac {
constexpr unsigned kWriteAddress = 0, kPaletteData = 1, kPixelMask = 2, kReadAddress = 3, kIndexLow = 4, kIndexHigh = 5,
                   kIndexData = 6, kIndexControl = 7, kIndexedData = 10;
constexpr unsigned kDirectCount = 16, kDirectStride = 8;
}  // namespace dac

class Ramdac : public Chip {
 public:
  enum Style : u8 { kIndexRegs, kIndexWriteAddr };

  // ident: index 0 and 1 are the read-only revision and identification.
  Ramdac(std::string name, Style style, u8 id, u8 revision, bool ident);

  // Direct register r (0..15) with the access width of the control region.
  virtual u32 ReadDirect(unsigned r);
  virtual void WriteDirect(unsigned r, u32 value);
  // Indexed registers; the default is a plain byte file.
  virtual u8 ReadIndexed(u16 index);
  virtual void WriteIndexed(u16 index, u8 value);

  // The name of direct register r in a style; null where the style has none.
  static const char* DirectName(Style style, unsigned r);
  Style style() const { return style_; }
  // Index control as the part comes out of reset (the RGB640 steps its
  // index on every data access without being told to).
  void SetIndexControl(u8 v) { index_control_ = v; }
  u16 index() const { return index_; }
  u8 pixel_mask() const { return pixel_mask_; }
  // Palette entries as written (r, g, b).
  std::array<std::array<u8, 3>, 256> palette{};
  std::vector<u8> indexed;  // 64 K indexed registers

  // The hardware cursor of the RGB526DB family.
  static constexpr unsigned kCursorSize = 64;
  enum CursorPixelCode : u8 { kColor1 = 0, kColor2 = 1, kTransparent = 2, kInverted = 3 };
  struct CursorState {
    bool shown = false;
    u16 x = 0, y = 0;
    u8 hot_x = 0, hot_y = 0;
    std::array<u8, 3> color1{}, color2{};
  };
  // Whether the part has this cursor (RGB526DB, RGB624DB).
  bool HasRgbCursor() const { return rgb_cursor_; }
  CursorState Cursor() const;
  // Pixel (x, y) of the cursor array, a CursorPixelCode.
  u8 CursorPixel(unsigned x, unsigned y) const;
  struct OverlayState {
    bool on = false;
    u8 key = 0, mask = 0, misc = 0;
  };
  OverlayState Overlay() const;
  // Indexed writes that reached the cursor registers and array (0x30-0x45,
  // 0x100-0x4FF), so tests can see whether the chip was told anything.
  unsigned cursor_writes = 0;
  u8 id, revision;
  // Fault knob: the next n palette read passes read back wrong. A pass
  // begins with a write of 0 to the read address; every data read of a
  // faulty pass returns the entry XOR the pass's number (1, 2, ...), so a
  // faulty pass agrees neither with the palette nor with another pass.
  unsigned palette_read_fault = 0;

 protected:
  Style style_;
  bool ident_;
  bool rgb_cursor_ = false;
  friend std::unique_ptr<Ramdac> MakeRamdac(const std::string& name);
  u16 index_ = 0;
  u8 index_control_ = 0;
  u8 write_addr_ = 0, read_addr_ = 0;
  u8 write_phase_ = 0, read_phase_ = 0;
  u8 pixel_mask_ = 0xFF;
  std::array<u8, 16> direct_{};
  u8 fault_xor_ = 0, fault_passes_ = 0;
};

// A RAMDAC by the name a machine description gives ("RGB526DB", "RGB624DB",
// "RGB640", "PERMEDIA 2", "PERMEDIA 2V"); an unknown name gives a part of the
// index-register style with identification 0.
std::unique_ptr<Ramdac> MakeRamdac(const std::string& name);

}  // namespace hw
