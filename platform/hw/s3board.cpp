/*
 * Models the S3 chip of a graphics board on top of a VGA core. The S3Chip constructor derives id
 * and strapping registers from the PCI function, then creates the EEPROM and monitor links, the
 * engine with its MMIO, two memory windows that route to that MMIO, and the RAMDAC. Port and
 * memory hooks return true when they have served an access and false to leave it to others. Most
 * state lives in the core's CRTC and sequencer arrays, which the hooks read afresh on use, so a
 * register change takes effect without a copy to update.
 */
#include "hw/s3board.h"

#include <cstring>
#include <memory>

#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3ramdac.h"

namespace hw {

namespace {

// Sizes in KB, indexed by the top three bits of CR36. The 0 entry is also what a board without a
// frame buffer matches, giving strap 0x20.
const u32 kRamsize[8] = {4096, 0, 3072, 8192, 2048, 6144, 1024, 512};
const u32 kRamsizeVx[4] = {2048, 4096, 6144, 8192};
// The PCI device ids of the chips the board model knows, by family (the
// older chips by their chip-id register's high nibble).
namespace s3_id {
constexpr u16 kOldC0 = 0x88C0, kOldC1 = 0x88C1, kOldD0 = 0x88D0, kOldD1 = 0x88D1;
constexpr u16 kTrio10 = 0x8810, kTrio11 = 0x8811, kTrio12 = 0x8812, kTrio13 = 0x8813, kTrio01 = 0x8901;
constexpr u16 kVirge = 0x5631, kVirgeA01 = 0x8A01, kVirgeA10 = 0x8A10, kVirgeVx = 0x883D, kDuoM5 = 0x8C01;
}  // namespace s3_id
using s3_id::kVirgeVx, s3_id::kDuoM5;

// Builds the id register from a family nibble and the low three revision bits: device 0x88D0 with
// revision 0x0B gives 0xD3. When it returns false, cr30 is left untouched.
bool OldChipId(u16 device, u8* cr30, u8 rev) {
  switch (device) {
    case s3_id::kOldC0: case s3_id::kOldC1: *cr30 = static_cast<u8>(0xC0 | (rev & 7)); return true;
    case s3_id::kOldD0: case s3_id::kOldD1: *cr30 = static_cast<u8>(0xD0 | (rev & 7)); return true;
    default: return false;
  }
}

// Declared ahead because the S3Chip constructor stores its address; the body needs the complete
// chip and stands near the end.
u8 TvpLines(void* ctx, u8 pull_low);

constexpr u32 kNewMmioOffset = 0x1000000, kNewMmioBytes = 0x100000;
constexpr u32 kOldMmioFirst = 0x8000, kOldMmioEnd = 0x10000;

// The linear window: the frame buffer, and the new-style MMIO 16 MB above
// its base.
class S3LinearRegion : public MemoryRegion {
 public:
  S3LinearRegion(u32 installed, S3Chip* chip) : MemoryRegion("framebuffer", installed), chip_(chip) {}
  u32 Read(u32 offset, unsigned size) override {
    // Rebased so that both windows hand the MMIO the same offsets: 0x1008504 here becomes 0x8504,
    // as does address 0xA8504 in the legacy window.
    if (Mmio(offset)) return chip_->mmio->Read(offset - kNewMmioOffset, size);
    return MemoryRegion::Read(offset, size);
  }
  void Write(u32 offset, unsigned size, u32 value) override {
    if (Mmio(offset)) return chip_->mmio->Write(offset - kNewMmioOffset, size, value);
    MemoryRegion::Write(offset, size, value);
  }

 private:
  bool Mmio(u32 offset) const {
    // The first comparison keeps the unsigned subtraction from wrapping for offsets below the
    // MMIO. The enable is asked last and per access, so switching it needs no new region.
    return offset >= kNewMmioOffset && offset - kNewMmioOffset < kNewMmioBytes && chip_->NewMmioOn();
  }
  S3Chip* chip_;
};

// The legacy window 0xA0000-0xBFFFF: the VGA core's memory, with the
// old-style MMIO over 0xA8000-0xAFFFF (whole accesses, not bytes).
class S3VgaWindow : public Region {
 public:
  explicit S3VgaWindow(S3Chip* chip) : Region(kRegisters, "vga-memory"), chip_(chip) {}
  u32 Read(u32 offset, unsigned size) override {
    if (Mmio(offset)) return chip_->mmio->Read(offset, size);
    u32 v = 0;
    // The VGA core works in bytes, so wider accesses are split lowest address first and joined
    // little-endian; a 4-byte read is four core reads.
    for (unsigned i = 0; i < size; ++i) v |= u32(chip_->core.ReadMem(offset + i)) << (8 * i);
    return v;
  }
  void Write(u32 offset, unsigned size, u32 value) override {
    if (Mmio(offset)) return chip_->mmio->Write(offset, size, value);
    for (unsigned i = 0; i < size; ++i) chip_->core.WriteMem(offset + i, static_cast<u8>(value >> (8 * i)));
  }

 private:
  bool Mmio(u32 offset) const { return offset >= kOldMmioFirst && offset < kOldMmioEnd && chip_->OldMmioOn(); }
  S3Chip* chip_;
};

}  // namespace

// ---- Microwire EEPROM ------------------------------------------------------------------

MicrowireEeprom::MicrowireEeprom(unsigned address_bits, std::vector<u16> contents)
    : address_bits(address_bits), words(std::move(contents)) {
  // Pads with zero words or cuts to the part's size (6 address bits: 64 words), so an address
  // masked to address_bits stays inside the store.
  words.resize(1u << address_bits);
}

// Reading has a side effect: while selected, each poll uses up one busy count. With busy_polls at
// 3, three polls after the next select return false and the fourth returns the data line.
bool MicrowireEeprom::DataOut() {
  if (cs_ && busy_left_) {  // status: busy, then ready
    busy_left_--;
    return false;
  }
  return dout_;
}

// Takes the new pin levels and acts on their edges against the saved ones. Select edges come
// first, so a call that raises select and clock together starts a command and clocks its first
// bit.
void MicrowireEeprom::Pins(bool cs, bool sk, bool di) {
  if (cs && !cs_) {  // select: a new command
    state_ = kCommand;
    started_ = false;
    bits_ = 0;
    shift_ = 0;
    dout_ = true;
  }
  if (!cs && cs_) {  // deselect: a pending write or erase starts
    // A write or erase is stored at deselect, and only if its bits were complete and writes are
    // enabled. Dropping select halfway through the data leaves the word as it was.
    if (pending_ && write_enabled) {
      words[addr_] = erase_ ? 0xFFFF : data_;
      writes++;
      write_log.push_back(addr_);
      busy_left_ = busy_polls;
    }
    pending_ = false;
    state_ = kIdle;
    dout_ = true;
  }
  bool rise = sk && !sk_;
  // Saved before the early return, so clock changes made while deselected are not mistaken for a
  // rising edge later.
  cs_ = cs;
  sk_ = sk;
  if (!cs || !rise) return;
  switch (state_) {
    case kCommand:
      // Zeros before the start bit are skipped, and the start bit itself is not counted in bits_.
      if (!started_) {
        started_ = di;
        return;
      }
      shift_ = shift_ << 1 | (di ? 1 : 0);
      // Two opcode bits and the address follow the start bit. With 6 address bits, 10000101 makes
      // shift_ 0x85, which splits into op_ 2 and addr_ 5.
      if (++bits_ < 2 + address_bits) return;
      op_ = static_cast<u8>(shift_ >> address_bits);
      addr_ = static_cast<u16>(shift_ & ((1u << address_bits) - 1));
      bits_ = 0;
      if (op_ == 2) {
        reads++;
        state_ = kRead;
        // The dummy 0 shows first; the next 16 rising clocks put out bits 15 down to 0. Further
        // clocks give 1, without moving on to the next word.
        read_bit_ = 15;
        dout_ = false;  // the dummy bit
      } else if (op_ == 1) {
        state_ = kWriteData;
        data_ = 0;
      } else if (op_ == 3) {
        // An erase carries no data, so it is pending at once and waits for deselect.
        pending_ = true;
        erase_ = true;
        state_ = kDone;
      } else {
        // Opcode 0 keeps its real command in the top two address bits: 3 enables writes, 0
        // disables them, 1 and 2 change nothing here.
        unsigned top = addr_ >> (address_bits - 2);
        if (top == 3) write_enabled = true;
        if (top == 0) write_enabled = false;
        state_ = kDone;
      }
      return;
    case kRead:
      if (read_bit_ >= 0) dout_ = (words[addr_] >> read_bit_--) & 1;
      else dout_ = true;
      return;
    case kWriteData:
      // Data arrives highest bit first. After the 16th bit the state is kDone, where extra clocks
      // are ignored and cannot shift the word.
      data_ = static_cast<u16>(data_ << 1 | (di ? 1 : 0));
      if (++bits_ == 16) {
        pending_ = true;
        erase_ = false;
        state_ = kDone;
      }
      return;
    default: return;
  }
}

// ---- The S3 chip --------------------------------------------------------------------------

S3Chip::S3Chip(Board& b, VgaCore& c) : Chip("S3 chip"), board(b), core(c) {
  const S3Desc desc = b.s3 ? *b.s3 : S3Desc{};
  PciFunction* f = b.functions.empty() ? nullptr : b.functions.front();
  u16 device = f ? static_cast<u16>(f->Peek(2, 2)) : 0;
  u8 rev = f ? static_cast<u8>(f->Peek(8, 1)) : 0;
  u8 cr30 = 0;
  // Older chips have one id byte, in id_[3]. Newer ones spread the PCI ids over the four: device
  // 0x8811 gives 0x88, 0x11, the revision and 0xE1.
  if (OldChipId(device, &cr30, rev)) {
    id_[3] = cr30;
  } else {
    id_[0] = static_cast<u8>(device >> 8);
    id_[1] = static_cast<u8>(device);
    id_[2] = rev;
    id_[3] = 0xE1;
    new_chip_ = true;
  }
  chip_id_ = device;
  // Strapping of the fitted memory and the linear base, before the
  // description's own values.
  u32 kb = FittedKb();
  // Inverse of StrapKb: 2048 KB is entry 4 of kRamsize, so strap is 0x80 and CR36 becomes 0x82. A
  // size not in the table leaves strap 0, which reads back as entry 0.
  u8 strap = 0;
  if (device == kVirgeVx) {
    for (u8 i = 0; i < 4; i++)
      if (kRamsizeVx[i] == kb) strap = static_cast<u8>(i << 5);
  } else if (device == kDuoM5) {
    strap = kb >= 4096 ? 0x40 : 0xC0;
  } else {
    for (u8 i = 0; i < 8; i++)
      if (kRamsize[i] == kb) strap = static_cast<u8>(i << 5);
  }
  core.crtc[0x36] = static_cast<u8>(strap | 0x02);
  u32 bar0 = f ? f->Peek(pci::kBar0, 4) : 0;
  // The top 16 bits of the base address: 0xF8000000 gives 0xF8 in CR6B and 0 in CR6C.
  core.crtc[0x6B] = static_cast<u8>(bar0 >> 24);
  core.crtc[0x6C] = static_cast<u8>(bar0 >> 16);
  for (auto [i, v] : desc.cr) {
    // Id registers are read from id_ by ReadPort, so a described value must go there as well as
    // into the CRTC array.
    if (i >= s3index::kCrIdFirst && i <= s3index::kCrIdLast) id_[i - s3index::kCrIdFirst] = v;
    core.crtc[i] = v;
  }
  for (auto [i, v] : desc.sr) core.seq[i] = v;
  // Tested after the description's values, which may have replaced the id byte; new_chip_ decides
  // which registers Bank uses.
  if (id_[3] >> 4 != 0xE) new_chip_ = false;
  sense = desc.sense;
  core.s3_locks = desc.locks;

  if (b.has_eeprom) {
    std::vector<u16> words(b.eeprom.begin(), b.eeprom.end());
    if (desc.eeprom == "i2c") {
      i2c = std::make_unique<I2cEeprom>();
      i2c->LoadWords(b.eeprom);
    } else {
      unsigned bits = desc.eeprom == "93c56" ? 8 : 6;
      // The checksum of a larger part covers its whole store.
      if (bits == 8 && b.EepromChecksumOk()) {
        // The checksum is recomputed only when the given words had a valid one; otherwise they go
        // in as described. Word 0 covers words 1 to 127, and the EEPROM constructor then pads the
        // store to 256 words.
        words.resize(128);
        words[0] = EepromChecksum(&words[1], 127);
      }
      microwire = std::make_unique<MicrowireEeprom>(bits, words);
    }
  }
  if (b.monitor.present) ddc = std::make_unique<DdcMonitor>(b.monitor.edid.empty() ? MakeEdid(b.monitor.name) : b.monitor.edid);
  // The engine comes first because the MMIO is built around it, and the windows below forward to
  // the MMIO.
  engine = AttachS3Engine(b);
  mmio = std::make_unique<S3Mmio>(engine, this);
  if (b.frame_buffer) {
    auto linear = std::make_unique<S3LinearRegion>(b.frame_buffer->installed(), this);
    // A memory of zero bytes has no host mapping, so the board then keeps its existing region.
    if (linear->ok()) {
      // Copied before the swap so that contents already in the frame buffer carry over; both
      // regions have the same installed size.
      std::memcpy(linear->host(), b.frame_buffer->host(), b.frame_buffer->installed());
      b.ReplaceRegion("framebuffer", std::move(linear));
    }
  }
  if (b.vga_memory) b.ReplaceRegion("vga-memory", std::make_unique<S3VgaWindow>(this));
  if (desc.glint && f) BuildGlintHalf(*desc.glint);
  ramdac = AttachS3Ramdac(b);
  if (auto* tvp = dynamic_cast<Tvp3026Model*>(ramdac)) {
    tvp->lines = TvpLines;
    tvp->lines_ctx = this;
  }
  if (b.vga_ports && !b.functions.empty()) {
    b.port_claims.push_back(PortClaim{s3port::kSerial, 1, b.vga_ports, 0, b.functions.front()});
    DecodeChanged();
  }
  // Handed to the core last, when the members its hooks use have been set up.
  core.ext = this;
}

// Builds a second board with its own PCI function at the same bus and device, added as hidden. Its
// configuration space is reached through the S3 function's hooks, which this chip takes over at
// the end.
void S3Chip::BuildGlintHalf(const S3GlintHalf& g) {
  constexpr u32 kControlBytes = 0x20000, kMemoryWindow = 0x2000000;
  // A memory larger than its 32 MB window drops the whole half, leaving glint_board unset and the
  // S3 hooks as they were.
  if (g.localbuffer_bytes > kMemoryWindow || g.framebuffer_bytes > kMemoryWindow) return;
  PciFunction* s3 = board.functions.front();
  glint_board = std::make_unique<GlintBoard>(board.name + " GLINT");
  GlintBoard& gb = *glint_board;
  gb.bus = board.bus;
  gb.device = board.device;
  gb.clock = "ICD2061A";
  PciFunction* f = M().pci.AddHidden(board.bus, board.device, s3->function);
  f->board = &gb;
  f->hooks = &gb;
  gb.functions.push_back(f);
  f->Poke(pci::kVendor, 2, 0x3D3D);
  f->Poke(pci::kDevice, 2, g.device_id);
  // One dword holds the revision in its low byte and the class code above it: revision 1 gives
  // 0x03800001.
  f->Poke(pci::kRevision, 4, g.revision | 0x038000u << 8);
  f->Poke(pci::kIntPin, 1, 1);
  f->SetWriteMask(pci::kCommand, 2, pci::kCommandWriteMask);
  f->SetWriteMask(pci::kIntLine, 1, 0xFF);
  Region* control = gb.AddRegion(std::make_unique<RegisterFile>("control" + std::to_string(f->function), kControlBytes));
  gb.local_buffer = static_cast<MemoryRegion*>(gb.AddRegion(std::make_unique<MemoryRegion>("localbuffer", g.localbuffer_bytes)));
  gb.frame_buffer = static_cast<MemoryRegion*>(gb.AddRegion(std::make_unique<MemoryRegion>("framebuffer", g.framebuffer_bytes)));
  f->SetupBar(0, kControlBytes, false, false, g.control, control);
  f->SetupBar(1, kMemoryWindow, false, true, g.localbuffer, gb.local_buffer);
  f->SetupBar(2, kMemoryWindow, false, true, g.framebuffer, gb.frame_buffer);
  AttachIcd2061a(gb);
  AttachGlintModels(gb);
  glint_function = f;
  // The earlier hooks are kept so that accesses not routed to the GLINT function still reach them.
  s3_hooks_ = s3->hooks;
  s3->hooks = this;
}

// The GLINT function answers while routing is on, then the earlier hooks, then the plain
// registers. ConfigWrite keeps the same order, so reads and writes reach the same place.
void S3Chip::ConfigRead(PciFunction& f, u32 offset, u32 length, u8* out) {
  if (ConfigRouted()) return glint_function->Read(offset, length, out);
  if (s3_hooks_) return s3_hooks_->ConfigRead(f, offset, length, out);
  f.RawRead(offset, length, out);
}

void S3Chip::ConfigWrite(PciFunction& f, u32 offset, u32 length, const u8* in) {
  if (ConfigRouted()) return glint_function->Write(offset, length, in);
  if (s3_hooks_) return s3_hooks_->ConfigWrite(f, offset, length, in);
  f.MaskedWrite(offset, length, in);
}

namespace {

constexpr u64 kPllRefHz = 14318180;

// Reference times (m + 2), divided by (n + 2) times 2 to the power p_code. With m 40, n 1 and
// p_code 3 that is 14318180 * 42 / 24 = 25056815 Hz. Adding 2 to n also rules out a zero divisor.
u32 PllHz(u8 m, u32 n, u32 p_code) {
  return static_cast<u32>(kPllRefHz * (m + 2u) / ((n + 2u) * (u64{1} << p_code)));
}
// The two forms split the second byte differently: 0x61 is divider 1 with power 3 here, but 33
// with power 1 in PllHz6.
u32 PllHz5(u8 m, u8 n) { return PllHz(m, n & 0x1Fu, n >> 5); }
u32 PllHz6(u8 m, u8 n) { return PllHz(m, n & 0x3Fu, n >> 6); }

bool TrioChip(u16 id) {
  using namespace s3_id;
  return id == kTrio10 || id == kTrio11 || id == kTrio12 || id == kTrio13 || id == kTrio01;
}
bool VirgeChip(u16 id) { return id == s3_id::kVirge || id == s3_id::kVirgeA01 || id == s3_id::kVirgeA10; }

}  // namespace

u32 S3Chip::PixelClockHz() const {
  return chip_id_ == kDuoM5 ? PllHz6(core.seq[0x13], core.seq[0x12]) : PllHz5(core.seq[0x13], core.seq[0x12]);
}

u32 S3Chip::MemoryClockHz() const { return PllHz5(core.seq[0x11], core.seq[0x10]); }

u32 S3Chip::PanelClockHz() const { return PllHz6(core.seq[0x0F], core.seq[0x0E]); }

// The high nibble of CR67 means different things by family, so the chip is tested first: 0xD is 32
// bpp on the Trio chips but 24 bpp on the ViRGE ones. Chips outside these families are decoded by
// the external DAC's table.
std::string S3Chip::PixelMode() const {
  const u8 v = core.crtc[0x67] >> 4;
  if (chip_id_ == kDuoM5) {
    switch (v) {
      case 0x0: return "8 bpp palette";
      case 0x3: return "16 bpp 5:5:5";
      case 0x5: return "16 bpp 5:6:5";
      case 0x7: return "24 bpp";
      case 0xD: return "32 bpp";
      default: return "other";
    }
  }
  if (chip_id_ == kVirgeVx) {
    switch (v) {
      case 0x0: return "8 bpp palette";
      case 0x1: return "8 bpp palette, 2 pixels a clock";
      case 0x2: case 0x3: return "16 bpp 5:5:5";
      case 0x4: case 0x5: return "16 bpp 5:6:5";
      case 0xD: return "24 bpp";
      default: return "other";
    }
  }
  if (VirgeChip(chip_id_) || TrioChip(chip_id_)) {
    switch (v) {
      case 0x0: return "8 bpp palette";
      case 0x1: return "8 bpp palette, 2 pixels a clock";
      case 0x3: return "16 bpp 5:5:5";
      case 0x5: return "16 bpp 5:6:5";
      case 0x7: return TrioChip(chip_id_) ? "24 bpp" : "other";
      case 0xD: return TrioChip(chip_id_) ? "32 bpp" : "24 bpp";
      default: return "other";
    }
  }
  return S3DacInterfaceMode(v);
}

u32 S3Chip::FittedKb() const { return board.frame_buffer ? board.frame_buffer->installed() / 1024 : 0; }

// The size CR36 claims, which can differ from FittedKb since the description or a later write may
// change the register.
u32 S3Chip::StrapKb() const {
  u8 s = core.crtc[0x36];
  if (chip_id_ == kVirgeVx) return kRamsizeVx[(s >> 5) & 3];
  if (chip_id_ == kDuoM5) {
    u8 v = (s >> 6) & 3;
    return v == 1 ? 4096 : v == 3 ? 2048 : 0;
  }
  return kRamsize[(s >> 5) & 7];
}

bool S3Chip::Banked() const {
  // CR59 and CR5A together read 0x000A, the upper half of address 0xA0000: the linear window lies
  // over the legacy one.
  return (core.crtc[0x58] & 0x10) && core.crtc[0x59] == 0 && core.crtc[0x5A] == 0x0A;
}

u32 S3Chip::Bank() const {
  if (new_chip_) return core.crtc[0x6A] & 0x7F;
  // Older chips split the bank number: CR35 0x03 with CR51 0x04 gives 0x03 | 0x10 = bank 0x13.
  return (core.crtc[0x35] & 0x0F) | ((core.crtc[0x51] & 0x0C) << 2);
}

// With banking on, serves the first 64 KB of the window from the frame buffer: bank 3, offset 0x10
// is byte 0x30010. Past the fitted memory it still returns true, with 0xFF, so the access does not
// fall through.
bool S3Chip::ReadMem(u32 offset, u8* value) {
  if (!Banked() || offset >= 0x10000) return false;
  u32 a = Bank() * 0x10000 + offset;
  if (!board.frame_buffer || a >= FittedKb() * 1024) {
    *value = 0xFF;
    return true;
  }
  u8 v = board.frame_buffer->host()[a];
  bool virge = VirgeChip(chip_id_) || chip_id_ == kVirgeVx || chip_id_ == kDuoM5;
  // On older chips strapped for more than is fitted, data reads back inverted: a stored 0x55
  // returns 0xAA, so a write and compare test shows the mismatch.
  if (!virge && StrapKb() > FittedKb()) v = static_cast<u8>(~v);
  *value = v;
  return true;
}

bool S3Chip::WriteMem(u32 offset, u8 value) {
  if (!Banked() || offset >= 0x10000) return false;
  u32 a = Bank() * 0x10000 + offset;
  if (board.frame_buffer && a < FittedKb() * 1024) board.frame_buffer->host()[a] = value;
  return true;
}

u8 S3Chip::DacSelect(u32 port) const {
  // Flipping bit 1 turns the port order into the DAC's register order: 0x3C8 is select 0 and 0x3C6
  // is select 2. The extension bits go above: value 1 with port 0x3C8 gives 4.
  return static_cast<u8>(((core.crtc[s3index::kCrExtDac] & 3) << 2) | ((port - vga_port::kDacPixelMask) ^ 2));
}

bool S3Chip::SerialScl() const { return serial & 0x01; }

// The data line is a wired AND: it is high only if the host releases it and no attached device
// pulls it low.
bool S3Chip::SerialSda() const {
  bool sda = serial & 0x02;
  if (i2c) sda = sda && i2c->SdaOut();
  if (ddc) sda = sda && ddc->SdaOut();
  return sda;
}

void S3Chip::SerialLines() {
  bool scl = serial & 1, sda = serial & 2;
  if (i2c) i2c->Lines(scl, sda);
  if (ddc) ddc->Lines(scl, sda);
}

u8 S3Chip::ReadSerial() {
  // Bits 0, 1 and 4 return what was written, bits 2 and 3 the actual line levels. With 0x03
  // written and a device holding SDA low, the read gives 0x07.
  return static_cast<u8>((serial & 0x13) | (SerialScl() ? 0x04 : 0) | (SerialSda() ? 0x08 : 0));
}

void S3Chip::WriteSerial(u8 value) {
  u8 old = serial;
  // SDA changes before SCL when one write changes both.
  serial = static_cast<u8>((old & 0x01) | (value & 0x12));
  // Going from 0 to 3, devices see SDA rise while SCL is still low, then SCL rise. Both at once
  // could look like a stop condition.
  if ((old ^ value) & 0x02) SerialLines();
  serial = static_cast<u8>(value & 0x13);
  SerialLines();
}

bool S3Chip::SenseLine() {
  // Bit 5 is also the EEPROM's select pin, so its data output takes over this status bit while
  // selected with bit 7 set. Such a read advances the busy count.
  if ((core.crtc[s3index::kCrGeneralOut] & 0xA0) == 0xA0 && microwire) return microwire->DataOut();
  return sense && (!ddc || ddc->Ddc1Data());
}

// Returns the held sync level, or -1 when sync is not forced.
int S3Chip::ForcedVsync() const {
  switch (core.seq[s3index::kSrPowerHold] >> 6) {
    case 2: return 1;
    case 1: return 0;
    default: return -1;
  }
}

DdcMonitor::Power S3Chip::MonitorPower() const {
  const bool syncs = core.SyncOn();
  const u8 hold = core.seq[s3index::kSrPowerHold];
  // The total's high bits are scattered: CR07 bits 0 and 5 become bits 8 and 9, CR5E bit 0 becomes
  // bit 10. CR06 0x0B with CR07 0x3E gives 0x20B, 523.
  const u32 vtotal = core.crtc[0x06] | (core.crtc[0x07] & 0x01u) << 8 | (core.crtc[0x07] & 0x20u) << 4 |
                     (core.crtc[0x5E] & 0x01u) << 10;
  return DdcMonitor::PowerState(syncs && !(hold & 0x30), syncs && !(hold & 0xC0) && vtotal != 0);
}

bool S3Chip::GpLines(bool* scl, bool* sda) const {
  if (!(core.crtc[s3index::kCrExtDac] & 0x04)) return false;
  *scl = core.crtc[s3index::kCrGeneralOut] & 0x40;
  *sda = (core.crtc[s3index::kCrGeneralOut] & 0x10) && (!ddc || ddc->SdaOut());
  return true;
}

void S3Chip::GpUpdate() {
  if (!(core.crtc[s3index::kCrExtDac] & 0x04) || !ddc) return;
  ddc->Lines(core.crtc[s3index::kCrGeneralOut] & 0x40, core.crtc[s3index::kCrGeneralOut] & 0x10);
}

bool S3Chip::ReadPort(u32 port, u8* value) {
  using namespace vga_port;
  switch (port) {
    case kMiscOutput:  // input status 0
      *value = SenseLine() ? 0x10 : 0x00;
      return true;
    case kInputStatus1:
    case kInputStatus1Mono: {
      int forced = ForcedVsync();
      if (forced < 0 || core.ColorAddressing() != (port == kInputStatus1)) return false;
      // The core does not see this read, so the attribute port's index/data flip-flop must be
      // reset here; otherwise the next write there could be taken as data.
      core.attr_data_next = false;
      *value = static_cast<u8>((forced ? 0x08 : 0x00) | 0x01);
      return true;
    }
    case kSeqData:
      if (core.seq_index != s3index::kSrCounter) return false;
      sr17_reads++;
      *value = ++sr17;
      return true;
    case kCrtcData:
      if (!core.ColorAddressing() || core.crtc_index < s3index::kCrIdFirst || core.crtc_index > s3index::kCrIdLast)
        return false;
      *value = id_[core.crtc_index - s3index::kCrIdFirst];
      return true;
    case s3port::kSerial:
      *value = ReadSerial();
      return true;
    case kDacPixelMask:
    case kDacReadIndex:
    case kDacWriteIndex:
    case kDacData: {
      bool scl, sda;
      // While the general-purpose lines are enabled, this port reads the monitor's lines, not the
      // DAC's index.
      if (port == kDacWriteIndex && GpLines(&scl, &sda)) {
        *value = static_cast<u8>((sda ? 1 : 0) | (scl ? 2 : 0));
        return true;
      }
      return ramdac && ramdac->Read(DacSelect(port), value);
    }
    default: return false;
  }
}

bool S3Chip::WritePort(u32 port, u8 value) {
  using namespace vga_port;
  switch (port) {
    case s3port::kSerial:
      WriteSerial(value);
      return true;
    case kDacPixelMask:
    case kDacReadIndex:
    case kDacWriteIndex:
    case kDacData:
      return ramdac && ramdac->Write(DacSelect(port), value);
    default: return false;
  }
}

// Must run after the core has stored the value, since ForcedVsync and GpUpdate read the register
// arrays and not the argument.
void S3Chip::Stored(u32 port, u8 index, u8 value) {
  if (port == vga_port::kSeqData) {
    sr_written[index] = true;
    if (index == s3index::kSrPowerHold && ddc && ForcedVsync() >= 0) ddc->Vsync(ForcedVsync() == 1);
  }
  if (port != vga_port::kCrtcData && port != vga_port::kCrtcDataMono) return;
  cr_written[index] = true;
  if (index == s3index::kCrGeneralOut) {
    if (microwire) microwire->Pins(value & 0x20, value & 0x40, value & 0x10);
    GpUpdate();
  } else if (index == s3index::kCrExtDac) {
    // Switching the lines on must pass their present levels to the monitor, which was not told of
    // changes made while they were off.
    GpUpdate();
  }
}

S3Chip* S3ChipModel(const Board* board) { return board ? board->FindChip<S3Chip>() : nullptr; }

namespace {

u8 TvpLines(void* ctx, u8 pull_low) {
  auto* chip = static_cast<S3Chip*>(ctx);
  // A set bit pulls its line low, whereas the result has a set bit for a high line. Input 2 holds
  // SCL low and returns 1 if the monitor leaves SDA high.
  bool sda = !(pull_low & 1), scl = !(pull_low & 2);
  if (chip->ddc) {
    chip->ddc->Lines(scl, sda);
    sda = sda && chip->ddc->SdaOut();
  }
  return static_cast<u8>((sda ? 1 : 0) | (scl ? 2 : 0));
}

}  // namespace

void AttachS3Chip(Board& board) {
  // A second call finds the chip already attached and does nothing, so the hooks and regions are
  // not installed twice.
  if (board.kind != BoardKind::kS3 || S3ChipModel(&board)) return;
  VgaCore* core = AttachVgaCore(board);
  if (core) board.Attach(std::make_unique<S3Chip>(board, *core));
}

}  // namespace hw
