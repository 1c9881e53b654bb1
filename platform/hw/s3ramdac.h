// External RAMDACs of S3 boards, reached through the four DAC ports with
// the register select RS3..RS0 (RS3:RS2 from CR55 bits 1:0, RS1:RS0 from
// the port: 0x3C8 00, 0x3C9 01, 0x3C6 10, 0x3C7 11). A model answers the
// selects it owns and leaves the others to the VGA palette of the core.
//   TVP3026/TVP3030: select 0 is also the index register, select 10 the
//     indexed data; index 0x3F reads 0x26 or 0x30, index 1 the revision;
//     PLL address 0x2C (bits 1:0 pixel, 3:2 memory, 5:4 loop pointer), data
//     0x2D (pixel), 0x2E (memory), 0x2F (loop): N, M, P by pointer 0-2,
//     pointer 3 the status; bit 6 (locked) shows from the third status read
//     after all three values were written since the last write of 0x2C;
//     0x2A/0x2B the general-purpose lines (0x2A bits 0/1 pull data/clock
//     low, 0x2B reads them). A PLL gives 8 x 14.31818 MHz x M / (N x 2^P)
//     with N = 65 - (byte 0 & 0x3F), M = 65 - (byte 1 & 0x3F), P = byte 2
//     bits 1:0. The pixel clock comes from the external clock (the board's
//     ICD2061A) when 0x1A bits 2:0 are not 5 on the TVP3026, or, on the
//     TVP3030, when the pixel PLL's P byte has bit 6 clear: the PLL then
//     multiplies the external clock by 8 >> P. The memory clock comes from
//     the external clock while the memory PLL's P byte has bit 7 clear.
//   TVP3020: select 6 index, 7 data; index 0x3F reads 0x20. No PLL: the
//     pixel clock is the external one.
//   RGB528: selects 4/5 index low/high, 6 data, 7 index control (bit 0
//     auto-increment); index 0 the revision, index 1 reads 2. Pixel clock:
//     with 0x10 bit 1 set the pair at 0x20 + 2 x (0x11 & 3), else the pair
//     the VGA clock select picks; memory clock the pair 0x16/0x15. A pair
//     (M byte, N) gives ref / d x M / (P x N) with M = (byte & 0x3F) + 65
//     and, by bits 7:6, P = 4 and d = 2 (0x00), P = 2 and d = 2 (0x40),
//     P = 1 and d = 1 (0xC0); ref is the external clock (28.322 MHz when
//     none is programmed).
//   BT485: select 6 command register 0, 10 command register 3 while CR0
//     bit 7 is set and the write index is 1 (else the status register), 9
//     command register 1, 8 command register 2.
//   Hidden-register parts (ATT20C498, ATT20C409, S3 SDAC, ICS5342,
//     STG1700): consecutive reads of 0x3C6 count; the fourth read shows the
//     command register, the sixth the maker id (0x84 for the AT&T parts,
//     0x44 for the STG1700), the seventh the device id; a write to 0x3C6
//     after four reads goes to the command register. Any other DAC access
//     restarts the count. ATT20C409: command bit 0 set, 0x3C8 indexes and
//     0x3C6 reads and writes the indexed registers (index 1 is the command
//     register); PLLs at 0x48-0x4A (pixel) and 0x6C-0x6E (memory): m, P:n,
//     filter, giving 14.31818 MHz x (m + 2) / ((n + 2) x 2^P). SDAC/ICS5342 with
//     CR55 bit 0: 0x3C6 is the command register, 0x3C7/0x3C8 PLL read and
//     write index, 0x3C9 PLL data (two bytes a register).
//   SC15025: the fifth access after four reads of 0x3C6 is the command;
//     with command bit 4 set, 0x3C7 is an index and 0x3C8 the data of its
//     auxiliary registers.
#pragma once
#include <array>
#include <memory>
#include <string>

#include "hw/board.h"

namespace hw {

class S3Ramdac : public Chip {
 public:
  explicit S3Ramdac(std::string name) : Chip(std::move(name)) {}
  // select: RS3..RS0; false leaves the access to the core's palette.
  virtual bool Read(u8 select, u8* value) = 0;
  virtual bool Write(u8 select, u8 value) = 0;
  // What feeds the part: the ICD2061A's pixel and memory clocks (0 when not
  // programmed) and the VGA clock select (misc output bits 3:2).
  struct ClockInputs {
    u32 ext_pixel_hz = 0, ext_memory_hz = 0;
    u8 clock_select = 0;
  };
  // Overwrites the clocks the part makes; false when it makes none.
  virtual bool Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const {
    (void)in, (void)pixel_hz, (void)memory_hz;
    return false;
  }
  // The pixel format its registers select ("" when it has no say).
  virtual std::string PixelMode() const { return ""; }

  std::array<u8, 0x100> regs{};        // indexed registers (parts that have them)
  std::array<u8, 0x100> regs_hi{};     // RGB528 indexes 0x100-0x1FF
  u8 command = 0;                      // command register (hidden or direct)
  u16 index = 0;
  unsigned accesses = 0;
};

// The pixel format of the colour-mode code in bits 7:4 of CR67 of the chips
// with an external RAMDAC, the code the S3 SDAC and ICS5342 also take in
// their command register: 0 8 bpp, 1 8 bpp two pixels a clock, 2 and 3
// 5:5:5, 5 and 6 5:6:5, 7 32 bpp, 9 24 bpp.
std::string S3DacInterfaceMode(u8 code);

// The model a board's "ramdac" name asks for, attached to the board (null
// for an internal DAC or an unknown name).
S3Ramdac* AttachS3Ramdac(Board& board);
// Whether a "ramdac" name (in any case) is one of these models.
bool IsS3RamdacName(const std::string& name);

// The TVP parts' registers: the direct selects and the indexed registers.
namespace tvp {
constexpr u8 kSelIndex = 0, kSelData = 10, kSel3020Index = 6, kSel3020Data = 7;
constexpr u8 kRevision = 0x01, kTrueColor = 0x18, kClockSel = 0x1A, kGeneralControl = 0x2A, kGeneralData = 0x2B,
             kPllAddress = 0x2C, kPllData = 0x2D, kPllDataLast = 0x2F, kId = 0x3F;
}  // namespace tvp

class Tvp3026Model : public S3Ramdac {
 public:
  Tvp3026Model(u8 id, u8 revision);
  bool Read(u8 select, u8* value) override;
  bool Write(u8 select, u8 value) override;
  // PLL values N, M, P of pll 0 pixel, 1 memory, 2 loop.
  std::array<std::array<u8, 3>, 3> pll{};
  std::array<unsigned, 3> pll_writes{};
  u8 lines_out = 0;       // 0x2A bits 0/1
  // Drives the DDC lines from 0x2A bits 0/1 (set = pull low) and returns
  // them as 0x2B reads them (bit 0 data, bit 1 clock); null: both high.
  u8 (*lines)(void* ctx, u8 pull_low) = nullptr;
  void* lines_ctx = nullptr;
  // Frequency a PLL's N, M, P give from the 14.31818 MHz reference, in Hz.
  u32 PllHz(unsigned which) const;
  bool Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const override;
  std::string PixelMode() const override;
  bool Is3030() const { return regs[tvp::kId] == 0x30; }
  static constexpr unsigned kLockReads = 3;  // status reads until the lock shows

 private:
  std::array<unsigned, 3> ptr_{};
  std::array<unsigned, 3> lock_reads_{};
};

class Tvp3020Model : public S3Ramdac {
 public:
  Tvp3020Model();
  bool Read(u8 select, u8* value) override;
  bool Write(u8 select, u8 value) override;
  std::string PixelMode() const override;
};

class Rgb528Model : public S3Ramdac {
 public:
  explicit Rgb528Model(u8 revision);
  bool Read(u8 select, u8* value) override;
  bool Write(u8 select, u8 value) override;
  u8 Reg(u16 i) const { return i < 0x100 ? regs[i] : regs_hi[i & 0xFF]; }
  // Frequency of the PLL pair (M byte, N) at these indexes from ref.
  u32 PairHz(u8 m_index, u8 n_index, u32 ref_hz) const;
  bool Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const override;
  std::string PixelMode() const override;

 private:
  u8& At(u16 i) { return i < 0x100 ? regs[i] : regs_hi[i & 0xFF]; }
  u8 index_control_ = 0;
};

class Bt485Model : public S3Ramdac {
 public:
  Bt485Model();
  bool Read(u8 select, u8* value) override;
  bool Write(u8 select, u8 value) override;
  std::array<u8, 4> cr{};
  u8 write_index = 0;
  // From command register 1: bits 6:5 the depth, bit 3 5:6:5 at 16 bpp.
  std::string PixelMode() const override;
};

// The hidden-register family: ATT20C498, ATT20C409, SDAC, ICS5342, STG1700,
// SC15025 (kind chooses the ids and the extras).
class HiddenDacModel : public S3Ramdac {
 public:
  enum Kind : u8 { kAtt498, kAtt409, kSdac, kIcs5342, kStg1700, kSc15025, kPlain };
  explicit HiddenDacModel(Kind kind);
  bool Read(u8 select, u8* value) override;
  bool Write(u8 select, u8 value) override;
  const Kind kind;
  // SDAC/ICS5342 PLL registers, two bytes each, by index.
  std::array<std::array<u8, 2>, 16> pll{};
  unsigned reads = 0;     // consecutive 0x3C6 reads
  // ATT20C409 PLL at index base (0x48 pixel, 0x6C memory), in Hz.
  u32 Att409Hz(u8 base) const;
  // SDAC/ICS5342 PLL register i (2 pixel, 10 memory): m, then N - 2 in bits
  // 4:0 and the post-divider code in bits 6:5, in Hz.
  u32 SdacPllHz(unsigned i) const;
  bool Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const override;
  std::string PixelMode() const override;

 private:
  u8 pll_rindex_ = 0, pll_windex_ = 0, pll_phase_ = 0;
};

}  // namespace hw
