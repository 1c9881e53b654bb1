/*
 * Models a VGA core at register level: sequencer, graphics, CRTC, attribute and palette registers,
 * four memory planes and a raster timed from the virtual clock. Two regions, put in place of the
 * board's port and memory windows, cut accesses into bytes and hand them to the core in ascending
 * order. An attached extension may answer a byte before the core does. Indexes, the attribute
 * flip-flop, the palette phase and the read latches carry over from one access to the next, so the
 * order of accesses matters.
 */
#include "hw/vga.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3engine.h"
#include "hw/shortcuts.h"

namespace hw {

namespace {

// 449 lines of 31778 ns make a frame of 14268322 ns, about 70 Hz. The line counts agree with the
// CRTC values ResetToText loads: vertical total 0x1BF + 2 = 449, display end 0x18F + 1 = 400. The
// raster keeps this timing whatever is later programmed.
constexpr u64 kLineNs = 31778;
constexpr u32 kLines = 449, kActiveLines = 400;
constexpr u64 kActiveNs = kLineNs * 8 / 10;

// The ports of 0x3C0-0x3CF whose read only gives a byte of the core, the
// same at the colour and the mono addresses, by the register table (null:
// a read with behaviour, or none of these).
constexpr u32 kPlainPortsFirst = vga_port::kSharedFirst, kPlainPortsCount = vga_port::kColorFirst - kPlainPortsFirst;
struct PlainPorts {
  u8 VgaCore::*of[kPlainPortsCount] = {};
  constexpr PlainPorts() {
    // The subtraction is unsigned, so a port below the first wraps to a large number and the one
    // comparison rejects both sides of the range.
    for (const vga_port::Port& p : vga_port::kTable)
      if (p.plain && p.port - kPlainPortsFirst < kPlainPortsCount) of[p.port - kPlainPortsFirst] = p.plain;
  }
};
constexpr PlainPorts kPlainPorts;

// The legacy port window: offsets are port numbers.
class VgaPortRegion : public Region {
 public:
  explicit VgaPortRegion(VgaCore* core) : Region(kRegisters, "vga-ports"), core_(core) {}
  u32 Read(u32 offset, unsigned size) override {
    // Shortcut: a port that reads one of the core's bytes and moves
    // nothing, while no extension answers first (ReadPort comes to the same).
    if (size == 1 && offset - kPlainPortsFirst < kPlainPortsCount && Shortcuts() && !core_->ext)
      if (u8 VgaCore::*const reg = kPlainPorts.of[offset - kPlainPortsFirst]) return core_->*reg;
    if (size == 1) return core_->ReadPort(offset);  // the common read, without the loop
    u32 v = 0;
    // Byte 0 must come first, since a read can have side effects such as advancing the palette
    // phase.
    for (unsigned i = 0; i < size; ++i) v |= u32(core_->ReadPort(offset + i)) << (8 * i);
    return v;
  }
  void Write(u32 offset, unsigned size, u32 value) override {
    // Ascending order lets one word write set an index and its data: 0x1142 written to 0x3D4
    // selects CR42, then stores 0x11 in it.
    for (unsigned i = 0; i < size; ++i) core_->WritePort(offset + i, static_cast<u8>(value >> (8 * i)));
  }
  u64 StableUntil(u32 offset, unsigned size) override { return size == 1 ? core_->PortStableUntil(offset) : 0; }

 private:
  VgaCore* core_;
};

// The 128 KB memory window at 0xA0000: offsets from 0xA0000.
class VgaMemoryRegion : public Region {
 public:
  explicit VgaMemoryRegion(VgaCore* core) : Region(kRegisters, "vga-memory"), core_(core) {}
  u32 Read(u32 offset, unsigned size) override {
    u32 v = 0;
    // Each byte reloads the latches, so after a dword read they hold the planes at the last byte's
    // address.
    for (unsigned i = 0; i < size; ++i) v |= u32(core_->ReadMem(offset + i)) << (8 * i);
    return v;
  }
  void Write(u32 offset, unsigned size, u32 value) override {
    for (unsigned i = 0; i < size; ++i) core_->WriteMem(offset + i, static_cast<u8>(value >> (8 * i)));
  }

 private:
  VgaCore* core_;
};

// Rotates right by n, which must be 0 to 7. The & 7 turns the left shift into 0 when n is 0,
// giving v back; 0x81 by 1 gives 0xC0.
u8 Rotate(u8 v, unsigned n) { return static_cast<u8>((v >> n) | (v << ((8 - n) & 7))); }

}  // namespace

VgaCore::VgaCore(bool s3) : Chip(s3 ? "S3 VGA" : "VGA"), s3(s3) { ResetToText(); }

// Loads 80-column text mode. Memory planes, latches, palette and index registers keep their
// contents. The cleared CR38, CR39 and SR8 leave the S3 extended registers locked while s3_locks
// is set, and CR11 = 0x8E write-protects CR0-CR7.
void VgaCore::ResetToText() {
  static const u8 kSeq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
  static const u8 kGc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
  static const u8 kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                               0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
  static const u8 kAttr[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                               0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
  seq.fill(0);
  gc.fill(0);
  crtc.fill(0);
  attr.fill(0);
  std::copy(std::begin(kSeq), std::end(kSeq), seq.begin());
  std::copy(std::begin(kGc), std::end(kGc), gc.begin());
  std::copy(std::begin(kCrtc), std::end(kCrtc), crtc.begin());
  std::copy(std::begin(kAttr), std::end(kAttr), attr.begin());
  misc = 0x67;
  attr_pas = true;
  attr_data_next = false;
}

bool VgaCore::CrtcReadable(u8 index) const { return s3 || index <= 0x18; }

// CR2D-CR30 are read-only even with s3_locks off, while the keys CR38 and CR39 stay writable so
// that the locks can be opened. With CR38 = 0x48 and CR39 = 0xA0, CR31 and CR40 are open but CR36
// is not, as it needs exactly 0xA5 in CR39.
bool VgaCore::CrtcWritable(u8 index) const {
  if (!s3) return index <= 0x18;
  if (index >= 0x2D && index <= 0x30) return false;
  if (index == 0x38 || index == 0x39 || index < 0x30 || !s3_locks) return true;
  if (index < 0x40) {
    bool open = crtc[0x38] == 0x48 || crtc[0x38] == 0x5A;
    if (index == 0x36 || index == 0x37) return open && crtc[0x39] == 0xA5;
    return open;
  }
  return (crtc[0x39] & 0xF0) == 0xA0;
}

u8 VgaCore::InputStatus1() {
  attr_data_next = false;
  u64 t = Now() % (kLineNs * kLines);
  u32 line = static_cast<u32>(t / kLineNs);
  u64 in_line = t % kLineNs;
  u8 v = 0;
  if (line >= kLines - 2) v |= 0x08;
  if (line >= kActiveLines || in_line >= kActiveNs) v |= 0x01;
  return v;
}

// Input status 1 changes at the end of the active part of a line, at the
// start of the next line, and at the start and end of the retrace lines;
// the answer may come early, never late.
u64 VgaCore::PortStableUntil(u32 port) const {
  // 0 means no promise for this port.
  if (port != vga_port::kInputStatus1 && port != vga_port::kInputStatus1Mono) return 0;
  const u64 now = Now();
  const u64 frame_start = now - now % (kLineNs * kLines);
  const u64 t = now - frame_start;
  const u64 line = t / kLineNs, in_line = t % kLineNs;
  if (line < kActiveLines) return frame_start + line * kLineNs + (in_line < kActiveNs ? kActiveNs : kLineNs);
  if (line < kLines - 2) return frame_start + (kLines - 2) * kLineNs;
  return frame_start + kLines * kLineNs;
}

const char* vga_port::Name(u32 port, bool write) {
  for (const Port& p : kTable)
    if (p.port == port) return write && p.written ? p.written : p.read;
  return nullptr;
}

u8 VgaCore::ReadPort(u32 port) {
  if (ext) {
    u8 v = 0;
    if (ext->ReadPort(port, &v)) return v;
  }
  using namespace vga_port;
  // Only one of the mono and colour port ranges decodes at a time; the other reads 0xFF and drops
  // writes.
  bool mono_port = port >= kMonoFirst && port < kSharedFirst, color_port = port >= kColorFirst && port < kColorEnd;
  if ((mono_port && ColorAddressing()) || (color_port && !ColorAddressing())) return 0xFF;
  switch (port) {
    case vga_port::kAttrIndex: return static_cast<u8>(attr_index | (attr_pas ? 0x20 : 0));
    case vga_port::kAttrData: return attr_index < attr.size() ? attr[attr_index] : 0xFF;
    case vga_port::kMiscOutput: return 0x10;  // input status 0: switch sense
    case vga_port::kSeqIndex: return seq_index;
    case vga_port::kSeqData: return seq[seq_index];
    case vga_port::kDacPixelMask: return dac_mask;
    case vga_port::kDacReadIndex: return dac_reading ? 0x03 : 0x00;
    case vga_port::kDacWriteIndex: return dac_write_index;
    // Three reads step through one palette entry, then the read index moves on: from index 5, the
    // fourth read gives the first component of entry 6. The phase is shared with writes, so each
    // index write restarts it.
    case vga_port::kDacData: {
      u8 v = dac[dac_read_index][dac_phase];
      if (++dac_phase == 3) {
        dac_phase = 0;
        dac_read_index++;
      }
      return v;
    }
    case vga_port::kFeatureRead: return feature;
    case vga_port::kMiscOutputRead: return misc;
    case vga_port::kGfxIndex: return gc_index;
    case vga_port::kGfxData: return gc[gc_index];
    case vga_port::kCrtcIndexMono:
    case vga_port::kCrtcIndex: return crtc_index;
    case vga_port::kCrtcDataMono:
    case vga_port::kCrtcData: return CrtcReadable(crtc_index) ? crtc[crtc_index] : 0xFF;
    case vga_port::kInputStatus1Mono:
    case vga_port::kInputStatus1: return InputStatus1();
    default: return 0xFF;
  }
}

// An extension that returns true swallows the write. Otherwise the core stores it and, for
// sequencer and CRTC data, reports the stored value through Stored.
void VgaCore::WritePort(u32 port, u8 value) {
  if (ext && ext->WritePort(port, value)) return;
  using namespace vga_port;
  bool mono_port = port >= kMonoFirst && port < kSharedFirst, color_port = port >= kColorFirst && port < kColorEnd;
  if ((mono_port && ColorAddressing()) || (color_port && !ColorAddressing())) return;
  switch (port) {
    case vga_port::kAttrIndex:
      // Index and data share this port and alternate. The flip-flop toggles even when the index is
      // out of range and the data is dropped, or the following writes would swap roles.
      if (!attr_data_next) {
        attr_index = value & 0x1F;
        attr_pas = value & 0x20;
      } else if (attr_index < 0x15) {
        attr[attr_index] = value;
      }
      attr_data_next = !attr_data_next;
      break;
    case vga_port::kMiscOutput: misc = value; break;
    case vga_port::kSeqIndex: seq_index = value; break;
    case vga_port::kSeqData:
      // SR9 and up need the key 6 in SR8, which itself lies below the locked range.
      if (s3 && s3_locks && seq_index >= 9 && seq[8] != 6) break;
      seq[seq_index] = value;
      if (ext) ext->Stored(port, seq_index, value);
      break;
    case vga_port::kDacPixelMask: dac_mask = value; break;
    case vga_port::kDacReadIndex:
      dac_read_index = value;
      dac_phase = 0;
      dac_reading = true;
      break;
    case vga_port::kDacWriteIndex:
      dac_write_index = value;
      dac_phase = 0;
      dac_reading = false;
      break;
    case vga_port::kDacData:
      dac[dac_write_index][dac_phase] = dac_bits >= 8 ? value : static_cast<u8>(value & 0x3F);
      dac_data_writes++;
      if (++dac_phase == 3) {
        dac_phase = 0;
        dac_write_index++;
      }
      break;
    case vga_port::kGfxIndex: gc_index = value; break;
    case vga_port::kGfxData: gc[gc_index] = value; break;
    case vga_port::kCrtcIndexMono:
    case vga_port::kCrtcIndex: crtc_index = value; break;
    case vga_port::kCrtcDataMono:
    case vga_port::kCrtcData: {
      u8 i = crtc_index;
      if (!CrtcWritable(i)) break;
      // With CR11 bit 7 set, CR0-CR7 are protected except CR7 bit 4, a line-compare bit: writing 0
      // over 0x1F leaves 0x0F. These writes are not reported to the extension.
      if (i <= 7 && (crtc[0x11] & 0x80)) {
        if (i == 7) crtc[7] = static_cast<u8>((crtc[7] & ~0x10) | (value & 0x10));
        break;
      }
      crtc[i] = value;
      // CR42 bits 1:0 drive the clock chip's lines only while the VGA clock select is 3.
      if (s3 && i == 0x42 && clock && ClockSelect() == 3) clock->Lines(value & 3);
      if (ext) ext->Stored(port, i, value);
      break;
    }
    // A write to the input status 1 address reaches the feature register, which reads back at
    // another port.
    case vga_port::kInputStatus1Mono:
    case vga_port::kInputStatus1: feature = value; break;
    default: break;
  }
}

// Turns a window offset into an address within the range GR6 bits 3:2 map, false outside it. After
// reset GR6 is 0x0E, map 3, so offset 0x18010 becomes 0x10.
bool VgaCore::Window(u32 offset, u32* address) const {
  static const u32 kStart[4] = {0, 0, 0x10000, 0x18000};
  static const u32 kSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
  unsigned map = (gc[6] >> 2) & 3;
  if (offset < kStart[map] || offset >= kStart[map] + kSize[map]) return false;
  *address = offset - kStart[map];
  return true;
}

// Returns the planes an address reaches and sets the offset within them. Chain 4 wins over
// odd/even: 0x1235 is plane 1 at 0x48D. In odd/even mode 0xB81 reaches planes 1 and 3 at 0xB80.
unsigned VgaCore::PlaneMask(u32 address, u32* plane_address) const {
  if (seq[4] & 0x08) {  // chain 4
    *plane_address = (address >> 2) & 0xFFFF;
    return 1u << (address & 3);
  }
  if (!(seq[4] & 0x04)) {  // odd/even
    *plane_address = address & 0xFFFE;
    return (address & 1) ? 0xA : 0x5;
  }
  *plane_address = address & 0xFFFF;
  return 0xF;
}

u8 VgaCore::ReadMem(u32 offset) {
  if (ext) {
    u8 v = 0;
    if (ext->ReadMem(offset, &v)) return v;
  }
  u32 address, pa;
  if (!Window(offset, &address)) return 0xFF;
  PlaneMask(address, &pa);
  // All four latches load whatever the read mode, because a later WriteMem merges with them.
  for (unsigned p = 0; p < 4; ++p) latch[p] = planes[p][pa];
  if (gc[5] & 0x08) {  // read mode 1: colour compare
    u8 result = 0xFF;
    for (unsigned p = 0; p < 4; ++p) {
      // Planes whose GR7 bit is clear are ignored; with GR7 at 0 every pixel matches and the
      // result is 0xFF.
      if (!(gc[7] & (1u << p))) continue;
      u8 want = (gc[2] & (1u << p)) ? 0xFF : 0x00;
      result &= static_cast<u8>(~(latch[p] ^ want));
    }
    return result;
  }
  unsigned plane = gc[4] & 3;
  if (seq[4] & 0x08) plane = address & 3;
  else if (gc[5] & 0x10) plane = (plane & 2) | (address & 1);
  return latch[plane];
}

void VgaCore::WriteMem(u32 offset, u8 value) {
  if (ext && ext->WriteMem(offset, value)) return;
  u32 address, pa;
  if (!Window(offset, &address)) return;
  unsigned enabled = PlaneMask(address, &pa) & seq[2] & 0xF;
  unsigned mode = gc[5] & 3, function = (gc[3] >> 3) & 3;
  u8 rotated = Rotate(value, gc[3] & 7);
  u8 mask = gc[8];
  if (mode == 3) {
    // In mode 3 the rotated byte narrows the bit mask, and the data comes from set/reset.
    mask &= rotated;
  }
  for (unsigned p = 0; p < 4; ++p) {
    if (!(enabled & (1u << p))) continue;
    u8 d;
    if (mode == 1) {
      // Mode 1 copies the latches whole, bypassing the logic function and the bit mask.
      planes[p][pa] = latch[p];
      continue;
    }
    if (mode == 2) d = (value & (1u << p)) ? 0xFF : 0x00;
    else if (mode == 3 || (gc[1] & (1u << p))) d = (gc[0] & (1u << p)) ? 0xFF : 0x00;
    else d = rotated;
    switch (function) {
      case 1: d &= latch[p]; break;
      case 2: d |= latch[p]; break;
      case 3: d ^= latch[p]; break;
      default: break;
    }
    // Bits outside the mask come from the latch, not from the plane: data 0xF0, mask 0x3C and
    // latch 0xAA store 0xB2.
    planes[p][pa] = static_cast<u8>((d & mask) | (latch[p] & ~mask));
  }
}

VgaCore* VgaModel(const Board* board) { return board ? board->FindChip<VgaCore>() : nullptr; }

// Can be called again: an existing core is returned as it is. The region check comes before
// Attach, so a board lacking either window gets null and no chip.
VgaCore* AttachVgaCore(Board& board) {
  if (VgaCore* existing = VgaModel(&board)) return existing;
  if (!board.FindRegion("vga-ports") || !board.FindRegion("vga-memory")) return nullptr;
  auto* core = static_cast<VgaCore*>(board.Attach(std::make_unique<VgaCore>(board.kind == BoardKind::kS3)));
  board.ReplaceRegion("vga-ports", std::make_unique<VgaPortRegion>(core));
  board.ReplaceRegion("vga-memory", std::make_unique<VgaMemoryRegion>(core));
  return core;
}

namespace {

bool IsIcd2061a(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n == "ICD2061A";
}

}  // namespace

// Glint boards get at most the clock chip here. On S3 boards the clock is also linked to the core,
// which lets CR42 writes reach it.
void AttachVgaModels(Board& board) {
  if (board.kind == BoardKind::kGlint && IsIcd2061a(board.clock)) AttachIcd2061a(board);
  if (board.kind != BoardKind::kVga && board.kind != BoardKind::kS3) return;
  VgaCore* core = AttachVgaCore(board);
  if (board.kind != BoardKind::kS3) return;
  AttachS3Engine(board);
  if (core && IsIcd2061a(board.clock)) core->clock = AttachIcd2061a(board);
}

}  // namespace hw
