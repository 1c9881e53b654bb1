/*
 * Models the external RAMDACs an S3 board can carry, one class for each register scheme, and makes
 * the one the board names. A port access arrives as a register select; Read and Write return true
 * when the chip's own registers answer it and false when it is left to the ordinary palette
 * handling. What a program stores is later decoded by Clocks into frequencies and by PixelMode
 * into a format name, so neither is cached. Several parts keep hidden state between accesses
 * (index, byte pointer, read count), so the order of accesses decides which register is reached.
 */
#include "hw/s3ramdac.h"

#include <cctype>
#include <memory>

namespace hw {

namespace {

constexpr u32 kRefHz = 14318180;
constexpr u16 kAtt409Command = 0x01;   // indexed register 1: the command register
constexpr u8 kTiClockPll = 5;  // TVP clock select: 5 = the pixel PLL
constexpr u8 kRgbPixelFormat = 0x0A, kRgb16Ctl = 0x0C, kRgbPllCtl1 = 0x10, kRgbPllCtl2 = 0x11;
constexpr u8 kRgbF0 = 0x20, kRgbSysM = 0x16, kRgbSysN = 0x15;
constexpr u8 kAttPllPixel = 0x48, kAttPllMemory = 0x6C;

std::string Upper(const std::string& s) {
  std::string n;
  for (char c : s) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

}  // namespace

// ---- TVP3026 / TVP3030 ------------------------------------------------------------------

Tvp3026Model::Tvp3026Model(u8 id, u8 revision) : S3Ramdac(id == 0x30 ? "TVP3030" : "TVP3026") {
  regs[tvp::kId] = id;
  regs[tvp::kRevision] = revision;
}

// The frequency is 8 x ref x m / n, halved p times, with the stored bytes counting down from 65,
// so m and n lie between 2 and 65. For bytes 0x3D, 0x37 and 1: n = 65 - 61 = 4, m = 65 - 55 = 10,
// p = 1, giving 286363600 >> 1 = 143181800 Hz. The 64-bit constant keeps the product from
// overflowing.
u32 Tvp3026Model::PllHz(unsigned which) const {
  if (which > 2) return 0;
  u32 n = 65 - (pll[which][0] & 0x3F), m = 65 - (pll[which][1] & 0x3F), p = pll[which][2] & 3;
  if (!n) return 0;
  return static_cast<u32>(8ull * kRefHz * m / n >> p);
}

bool Tvp3026Model::Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const {
  constexpr u8 kPllOn = 0x80, kPllInternal = 0x40;
  const std::array<u8, 3>& px = pll[0];
  // The TVP3030 can multiply the incoming clock instead of using its own PLL: with bit 7 set and
  // bit 6 clear, a third byte of 0x81 gives 8 >> 1 = 4 times the external clock. The TVP3026 takes
  // the external clock unless its selector says PLL or no external clock is supplied.
  if (Is3030()) {
    if ((px[2] & kPllOn) && !(px[2] & kPllInternal)) *pixel_hz = in.ext_pixel_hz * (8u >> (px[2] & 3));
    else *pixel_hz = PllHz(0);
  } else {
    *pixel_hz = (regs[tvp::kClockSel] & 7) != kTiClockPll && in.ext_pixel_hz ? in.ext_pixel_hz : PllHz(0);
  }
  *memory_hz = (pll[1][2] & kPllOn) ? PllHz(1) : in.ext_memory_hz;
  return true;
}

namespace {

// Pixel format of the TVP true-colour control register.
std::string TiPixelMode(u8 true_color) {
  switch (true_color) {
    case 0x80: return "8 bpp palette";
    case 0x41: return "16 bpp 4:4:4";
    case 0x44: return "16 bpp 5:5:5";
    case 0x45: return "16 bpp 5:6:5";
    case 0x46: return "32 bpp";
    case 0x56: return "24 bpp";
    default: return "other";
  }
}

}  // namespace

std::string Tvp3026Model::PixelMode() const { return TiPixelMode(regs[tvp::kTrueColor]); }

bool Tvp3026Model::Read(u8 select, u8* value) {
  accesses++;
  if (select != tvp::kSelData) return false;
  u8 i = static_cast<u8>(index);
  if (i >= tvp::kPllData && i <= tvp::kPllDataLast) {
    // The data registers are consecutive, one for each PLL, and each PLL has its own byte pointer.
    // Pointers 0 to 2 read the value bytes back and 3 reads the status. Reading does not move the
    // pointer, so a program can poll the lock bit (0x40) at pointer 3.
    unsigned w = i - tvp::kPllData, p = ptr_[w];
    if (p < 3) {
      *value = pll[w][p];
    } else {
      // Lock needs all three values since the pointer was set, then a while.
      bool locked = pll_writes[w] >= 3 && ++lock_reads_[w] >= kLockReads;
      *value = locked ? 0x40 : 0x00;
    }
    return true;
  }
  // The low two bits are the live levels of the lines, not what was stored; with no callback
  // attached both read high.
  if (i == tvp::kGeneralData) {
    *value = static_cast<u8>((regs[tvp::kGeneralData] & 0xFC) | (lines ? lines(lines_ctx, lines_out) : 3));
    return true;
  }
  *value = regs[i];
  return true;
}

bool Tvp3026Model::Write(u8 select, u8 value) {
  accesses++;
  if (select == tvp::kSelIndex) {
    index = value;
    return false;  // the palette write index too
  }
  if (select != tvp::kSelData) return false;
  u8 i = static_cast<u8>(index);
  // The identity registers are read-only: the write is claimed but dropped.
  if (i == tvp::kId || i == tvp::kRevision) return true;
  if (i == tvp::kPllAddress) {
    // One byte sets all three pointers, two bits each: 0x24 gives 0, 1 and 2. Clearing the counts
    // with them means that no PLL reports lock until three of its bytes are written again.
    ptr_ = {static_cast<unsigned>(value & 3), static_cast<unsigned>((value >> 2) & 3),
            static_cast<unsigned>((value >> 4) & 3)};
    pll_writes = {};
    lock_reads_ = {};
    regs[i] = value;
    return true;
  }
  if (i >= tvp::kPllData && i <= tvp::kPllDataLast) {
    unsigned w = i - tvp::kPllData;
    // A write at pointer 3 changes no value and does not count towards lock, yet it still moves
    // the pointer on, to 0.
    if (ptr_[w] < 3) {
      pll[w][ptr_[w]] = value;
      pll_writes[w]++;
    }
    ptr_[w] = (ptr_[w] + 1) & 3;
    return true;
  }
  if (i == tvp::kGeneralControl) {
    lines_out = value & 3;
    // The callback is told of the new outputs at once, even if no program reads the lines back;
    // its result matters only to Read.
    if (lines) lines(lines_ctx, lines_out);
  }
  regs[i] = value;
  return true;
}

// ---- TVP3020 ------------------------------------------------------------------------------

Tvp3020Model::Tvp3020Model() : S3Ramdac("TVP3020") { regs[tvp::kId] = 0x20; }

std::string Tvp3020Model::PixelMode() const { return TiPixelMode(regs[tvp::kTrueColor]); }

bool Tvp3020Model::Read(u8 select, u8* value) {
  accesses++;
  if (select == tvp::kSel3020Index) {
    *value = static_cast<u8>(index);
    return true;
  }
  if (select != tvp::kSel3020Data) return false;
  *value = regs[index & 0xFF];
  return true;
}

bool Tvp3020Model::Write(u8 select, u8 value) {
  accesses++;
  // Unlike on the TVP3026, the index has a select of its own here, so the write is claimed and
  // does not reach the palette.
  if (select == tvp::kSel3020Index) {
    index = value;
    return true;
  }
  if (select != tvp::kSel3020Data) return false;
  if (index != tvp::kId) regs[index & 0xFF] = value;
  return true;
}

// ---- RGB528 -------------------------------------------------------------------------------

Rgb528Model::Rgb528Model(u8 revision) : S3Ramdac("RGB528") {
  regs[0] = revision;
  regs[1] = 2;
}

// Bits 7:6 of the first byte choose the divisors and bits 5:0 plus 65 form the multiplier. With
// ref 28322000, bytes 0x63 and 10: m = 35 + 65 = 100, p = 2, d = 2, so 14161000 x 100 / (2 x 10) =
// 70805000 Hz. A zero n means 0 Hz and avoids a division by zero.
u32 Rgb528Model::PairHz(u8 m_index, u8 n_index, u32 ref_hz) const {
  u8 mb = regs[m_index], n = regs[n_index];
  if (!n) return 0;
  u32 m = (mb & 0x3Fu) + 65, p, d;
  switch (mb & 0xC0) {
    case 0x00: p = 4, d = 2; break;
    case 0x40: p = 2, d = 2; break;
    default: p = 1, d = 1; break;
  }
  return static_cast<u32>(static_cast<u64>(ref_hz / d) * m / (static_cast<u64>(p) * n));
}

bool Rgb528Model::Clocks(const ClockInputs& in, u32* pixel_hz, u32* memory_hz) const {
  constexpr u32 kDefaultRefHz = 28322000;
  u32 ref = in.ext_pixel_hz ? in.ext_pixel_hz : kDefaultRefHz;
  // The register pair comes from the chip's own control register when bit 1 is set, otherwise from
  // the board's clock select lines. Pair 2 uses registers 0x24 and 0x25.
  unsigned pair = (regs[kRgbPllCtl1] & 2) ? (regs[kRgbPllCtl2] & 3) : (in.clock_select & 3);
  u8 first = static_cast<u8>(kRgbF0 + 2 * pair);
  *pixel_hz = PairHz(first, static_cast<u8>(first + 1), ref);
  *memory_hz = PairHz(kRgbSysM, kRgbSysN, ref);
  return true;
}

std::string Rgb528Model::PixelMode() const {
  switch (regs[kRgbPixelFormat] & 7) {
    case 3: return "8 bpp palette";
    case 4: return (regs[kRgb16Ctl] & 2) ? "16 bpp 5:6:5" : "16 bpp 5:5:5";
    case 5: return "24 bpp";
    case 6: return "32 bpp";
    default: return "other";
  }
}

bool Rgb528Model::Read(u8 select, u8* value) {
  accesses++;
  switch (select & 7) {
    case 4: *value = static_cast<u8>(index); return true;
    case 5: *value = static_cast<u8>(index >> 8); return true;
    case 6:
      *value = At(index);
      // With bit 0 of the index control set, each data access steps the 9-bit index, which wraps
      // from 0x1FF to 0.
      if (index_control_ & 1) index = static_cast<u16>((index + 1) & 0x1FF);
      return true;
    case 7: *value = index_control_; return true;
    default: return false;
  }
}

bool Rgb528Model::Write(u8 select, u8 value) {
  accesses++;
  switch (select & 7) {
    // Each half of the index is replaced on its own, so the two bytes may be written in either
    // order.
    case 4: index = static_cast<u16>((index & 0x100) | value); return true;
    case 5: index = static_cast<u16>((index & 0xFF) | ((value & 1) << 8)); return true;
    case 6:
      // Registers 0 and 1 hold the identity set by the constructor and keep it; the index still
      // advances past them.
      if (index > 1) At(index) = value;
      if (index_control_ & 1) index = static_cast<u16>((index + 1) & 0x1FF);
      return true;
    case 7: index_control_ = value; return true;
    default: return false;
  }
}

// ---- BT485 --------------------------------------------------------------------------------

Bt485Model::Bt485Model() : S3Ramdac("BT485") {}

std::string Bt485Model::PixelMode() const {
  switch ((cr[1] >> 5) & 3) {
    case 0: return "32 bpp";
    case 1: return (cr[1] & 0x08) ? "16 bpp 5:6:5" : "16 bpp 5:5:5";
    case 2: return "8 bpp palette";
    default: return "4 bpp palette";
  }
}

bool Bt485Model::Read(u8 select, u8* value) {
  accesses++;
  switch (select) {
    case 6: *value = cr[0]; return true;
    case 8: *value = cr[1]; return true;
    case 9: *value = cr[2]; return true;
    case 10: *value = (cr[0] & 0x80) && write_index == 1 ? cr[3] : 0x80; return true;  // status: BT485 id
    default: return false;
  }
}

bool Bt485Model::Write(u8 select, u8 value) {
  accesses++;
  switch (select) {
    // The palette write index is only watched here, because it also decides whether select 10
    // reaches cr[3].
    case 0: write_index = value; return false;
    case 6: cr[0] = value; return true;
    case 8: cr[1] = value; return true;
    case 9: cr[2] = value; return true;
    case 10:
      // cr[3] hides behind the status register: it is reached only with bit 7 of cr[0] set and the
      // write index at 1. Otherwise the write is swallowed.
      if ((cr[0] & 0x80) && write_index == 1) cr[3] = value;
      return true;
    default: return false;
  }
}

std::string S3DacInterfaceMode(u8 code) {
  switch (code & 0xF) {
    case 0x0: return "8 bpp palette";
    case 0x1: return "8 bpp palette, 2 pixels a clock";
    case 0x2: case 0x3: return "16 bpp 5:5:5";
    case 0x5: case 0x6: return "16 bpp 5:6:5";
    case 0x7: return "32 bpp";
    case 0x9: return "24 bpp";
    default: return "other";
  }
}

// ---- Hidden-register parts ----------------------------------------------------------------

HiddenDacModel::HiddenDacModel(Kind k)
    : S3Ramdac(k == kAtt498    ? "ATT20C498"
               : k == kAtt409  ? "ATT20C409"
               : k == kSdac    ? "SDAC"
               : k == kIcs5342 ? "ICS5342"
               : k == kStg1700 ? "STG1700"
               : k == kSc15025 ? "SC15025"
                               : "plain DAC"),
      kind(k) {
  // These two parts start with a non-zero command, so until a program writes one PixelMode decodes
  // 0x70 as code 7, 32 bpp, and 0xB0 as code 0xB, other.
  if (k == kSdac) command = 0x70;
  if (k == kIcs5342) command = 0xB0;
}

// Three consecutive registers describe a clock: multiplier, divider with the post-divider in its
// top two bits, and filter. Bytes 48 and 0x43 give m = 50, n = 5, p = 2, so 14318180 x 50 / 10 =
// 71590900 Hz, provided the filter byte is not zero.
u32 HiddenDacModel::Att409Hz(u8 base) const {
  u32 m = regs[base] + 2u, n = (regs[static_cast<u8>(base + 1)] & 0x3Fu) + 2, p = 1u << (regs[static_cast<u8>(base + 1)] >> 6);
  if (!regs[static_cast<u8>(base + 2)]) return 0;  // never programmed: no filter byte
  return static_cast<u32>(static_cast<u64>(kRefHz) * m / (static_cast<u64>(n) * p));
}

// The index is masked to the 16 entries. Bytes 98 and 0x48 give m = 100, n = 8 + 2 = 10, p = 1 <<
// 2 = 4, so 14318180 x 100 / 40 = 35795450 Hz.
u32 HiddenDacModel::SdacPllHz(unsigned i) const {
  const std::array<u8, 2>& r = pll[i & 15];
  u64 m = r[0] + 2u, n = (r[1] & 0x1Fu) + 2u, p = u64{1} << ((r[1] >> 5) & 3);
  return static_cast<u32>(kRefHz * m / (n * p));
}

// Returns false, leaving both outputs untouched, for the kinds with no programmable clock modelled
// here.
bool HiddenDacModel::Clocks(const ClockInputs&, u32* pixel_hz, u32* memory_hz) const {
  if (kind == kSdac || kind == kIcs5342) {
    *pixel_hz = SdacPllHz(2);
    *memory_hz = SdacPllHz(10);
    return true;
  }
  if (kind != kAtt409) return false;
  *pixel_hz = Att409Hz(kAttPllPixel);
  *memory_hz = Att409Hz(kAttPllMemory);
  return true;
}

std::string HiddenDacModel::PixelMode() const {
  if (kind == kSdac || kind == kIcs5342) return S3DacInterfaceMode(command >> 4);
  // The SC15025 codes its format in the top three command bits, the ATT parts in the top four: 16
  // bpp 5:6:5 is 0xE0 (7) on the first and 0x30 (3) on the others.
  if (kind == kSc15025) {
    switch (command >> 5) {
      case 0: return "8 bpp palette";
      case 3: return "32 bpp";
      case 5: return "16 bpp 5:5:5";
      case 7: return "16 bpp 5:6:5";
      default: return "other";
    }
  }
  if (kind != kAtt409 && kind != kAtt498) return "";
  switch (command >> 4) {
    case 0x0: return "8 bpp palette";
    case 0x2: return "8 bpp palette, 2 pixels a clock";
    case 0x1: return "16 bpp 5:5:5";
    case 0x3: return "16 bpp 5:6:5";
    case 0x5: return "32 bpp";
    case 0xE: return "24 bpp";
    default: return "other";
  }
}

bool HiddenDacModel::Read(u8 select, u8* value) {
  accesses++;
  if (kind == kPlain) return false;
  // Only the SDAC and ICS5342 decode select bit 2, which reaches the command and PLL registers
  // without the hidden read sequence. Using it also breaks off a sequence in progress.
  bool direct = (select & 4) && (kind == kSdac || kind == kIcs5342);
  if (direct) {
    reads = 0;
    switch (select & 3) {
      case 2: *value = command; return true;
      case 1:
        *value = pll[pll_rindex_ & 15][pll_phase_];
        // Each PLL entry is two bytes; after the second the index moves to the next entry, so a
        // program can stream entries. Reads and writes have separate indices but share the phase,
        // and setting either index restarts it.
        if (++pll_phase_ == 2) {
          pll_phase_ = 0;
          pll_rindex_++;
        }
        return true;
      default: return false;
    }
  }
  if (select == 2) {
    // Counts reads of select 2 in a row. The first three are left to the ordinary handling, the
    // fourth gives the command register, and on the ATT parts and the STG1700 the sixth and
    // seventh give identity bytes. A read of another select starts the count again.
    reads++;
    // While command bit 0 is set the ATT20C409 is in indexed mode, where select 2 reads the
    // indexed register whatever the count.
    if (kind == kAtt409 && (command & 1)) {
      *value = (index & 0xFF) == kAtt409Command ? command : regs[index & 0xFF];
      return true;
    }
    if (reads == 4) {
      *value = command;
      return true;
    }
    bool att = kind == kAtt498 || kind == kAtt409;
    if (reads == 6 && (att || kind == kStg1700)) {
      *value = att ? 0x84 : 0x44;
      return true;
    }
    if (reads == 7 && (att || kind == kStg1700)) {
      *value = kind == kAtt498 ? 0x98 : kind == kAtt409 ? 0x09 : 0x00;
      return true;
    }
    return false;
  }
  reads = 0;
  return false;
}

bool HiddenDacModel::Write(u8 select, u8 value) {
  accesses++;
  if (kind == kPlain) return false;
  bool direct = (select & 4) && (kind == kSdac || kind == kIcs5342);
  if (direct) {
    reads = 0;
    switch (select & 3) {
      case 2: command = value; return true;
      case 3: pll_rindex_ = value; pll_phase_ = 0; return true;
      case 0: pll_windex_ = value; pll_phase_ = 0; return true;
      case 1:
        pll[pll_windex_ & 15][pll_phase_] = value;
        if (++pll_phase_ == 2) {
          pll_phase_ = 0;
          pll_windex_++;
        }
        return true;
      default: return false;
    }
  }
  // After at least four reads in a row the next write to select 2 lands in the command register,
  // which ends the sequence; another write needs four new reads.
  if (select == 2 && reads >= 4) {
    reads = 0;
    command = value;
    return true;
  }
  // In indexed mode select 0 sets the index and select 2 is the data port, both withheld from the
  // palette. Writing register 1 with bit 0 clear leaves the mode.
  if (kind == kAtt409 && (command & 1)) {
    if (select == 0) {
      index = value;
      return true;
    }
    if (select == 2) {
      if ((index & 0xFF) == kAtt409Command) command = value;
      else regs[index & 0xFF] = value;
      return true;
    }
  }
  reads = 0;
  return false;
}

// ---- Attaching ----------------------------------------------------------------------------

namespace {

// Names match in either case. A name not listed gives null, which the callers rely on.
std::unique_ptr<S3Ramdac> MakeS3Ramdac(const std::string& name) {
  std::string n = Upper(name);
  std::unique_ptr<S3Ramdac> d;
  if (n == "TVP3026" || n == "TI3026") d = std::make_unique<Tvp3026Model>(0x26, 1);
  else if (n == "TVP3026-3" || n == "TI3026-3") d = std::make_unique<Tvp3026Model>(0x26, 3);
  else if (n == "TVP3030" || n == "TI3030") d = std::make_unique<Tvp3026Model>(0x30, 1);
  else if (n == "TVP3020" || n == "TI3020") d = std::make_unique<Tvp3020Model>();
  else if (n == "RGB528") d = std::make_unique<Rgb528Model>(0xE0);
  else if (n == "RGB528-F0") d = std::make_unique<Rgb528Model>(0xF0);
  else if (n == "BT485") d = std::make_unique<Bt485Model>();
  else if (n == "ATT20C498") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kAtt498);
  else if (n == "ATT20C409") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kAtt409);
  else if (n == "SDAC") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kSdac);
  else if (n == "ICS5342") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kIcs5342);
  else if (n == "STG1700") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kStg1700);
  else if (n == "SC15025") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kSc15025);
  else if (n == "PLAIN") d = std::make_unique<HiddenDacModel>(HiddenDacModel::kPlain);
  return d;
}

}  // namespace

// Builds a model and discards it, so the accepted names are exactly those that can be made.
bool IsS3RamdacName(const std::string& name) { return MakeS3Ramdac(name) != nullptr; }

S3Ramdac* AttachS3Ramdac(Board& board) {
  // A second call returns the chip already attached instead of adding another. An unknown name
  // attaches nothing and gives null.
  if (auto* d = board.FindChip<S3Ramdac>()) return d;
  std::unique_ptr<S3Ramdac> d = MakeS3Ramdac(board.ramdac);
  if (!d) return nullptr;
  return static_cast<S3Ramdac*>(board.Attach(std::move(d)));
}

}  // namespace hw
