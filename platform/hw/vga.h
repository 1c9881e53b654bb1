// The VGA core of a VGA-class board: the legacy ports 0x3B0-0x3DF and the
// planar video memory behind the 0xA0000-0xBFFFF window.
//
// Ports (the CRTC and input status 1 answer at 0x3Dx with misc output bit 0
// set, at 0x3Bx without; the other set reads all ones and drops writes):
//   0x3C0/0x3C1  attribute controller: index and data through 0x3C0 by a
//                flip-flop that a read of input status 1 sets to "index";
//                index bit 5 (palette address source) is kept in attr_pas
//   0x3C2        misc output write / input status 0 read; 0x3CC misc read
//   0x3C4/0x3C5  sequencer, 0x3CE/0x3CF graphics controller, 0x3D4/0x3D5
//                CRTC: index and data; a 16-bit write to an index port
//                writes the index (low byte) and the data (high byte)
//   0x3C6        DAC pixel mask; 0x3C7 read index (write) / DAC state
//                (read); 0x3C8 write index; 0x3C9 data, three components a
//                colour, then the index advances. A 6-bit DAC (the default)
//                keeps the low 6 bits of each component.
//   0x3CA        feature control read; written at 0x3DA / 0x3BA
//   0x3DA        input status 1: bit 3 vertical retrace, bit 0 display
//                disabled, both following virtual time (a 70 Hz frame of
//                449 lines of 31.78 us, retrace in the last 2 lines)
// CRTC: while CR11 bit 7 is set, CR0-CR7 are write-protected (CR7 bit 4
// stays writable). On an S3 core the identity registers CR2D-CR30 are read
// only, CR31-CR3F (but CR38/CR39) need key 0x48 or 0x5A in CR38, CR36/CR37
// also 0xA5 in CR39, CR40-CRFF key 0xA0-0xAF in CR39, and SR9-SRFF key 6 in
// SR8; a plain core has CR0-CR18 only (others read 0xFF). On an S3 core, CR42 bits 0-1 drive the lines of an
// attached clock synthesizer while the misc output selects clock 3.
//
// Memory: 4 planes of 64 KB. The window follows GR6 bits 2-3 (map select);
// CPU addresses map to planes sequentially (all planes of the SR2 map mask),
// in odd/even mode (SR4 bit 2 clear: even addresses planes 0/2, odd 1/3,
// plane address with bit 0 cleared) or chain-4 (SR4 bit 3). Writes follow
// write modes 0-3 with set/reset, rotate, logical function, bit mask and
// latches; reads load the latches and follow read modes 0 and 1.
#pragma once
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "hw/board.h"

namespace hw {

class Icd2061a;

// Chip-specific behaviour around a VGA core (an S3 chip's extensions): it
// may answer reads and take writes before the core, and hears every CRTC or
// sequencer data write the core stored.
class VgaExtension {
 public:
  virtual ~VgaExtension() = default;
  virtual bool ReadPort(u32 port, u8* value) = 0;   // true: answered
  virtual bool WritePort(u32 port, u8 value) = 0;   // true: taken (the core does nothing)
  virtual void Stored(u32 port, u8 index, u8 value) = 0;
  virtual bool ReadMem(u32 offset, u8* value) = 0;  // offset from 0xA0000
  virtual bool WriteMem(u32 offset, u8 value) = 0;
};

class VgaCore : public Chip {
 public:
  explicit VgaCore(bool s3);

  u8 ReadPort(u32 port);
  // When a read of port may next give another value (see Region::StableUntil).
  u64 PortStableUntil(u32 port) const;
  void WritePort(u32 port, u8 value);
  u8 ReadMem(u32 offset);               // offset from 0xA0000
  void WriteMem(u32 offset, u8 value);

  const bool s3;
  u8 misc = 0x67;
  u8 feature = 0;
  u8 seq_index = 0, gc_index = 0, crtc_index = 0, attr_index = 0;
  bool attr_pas = true;
  bool attr_data_next = false;          // flip-flop: false = next 0x3C0 write is an index
  std::array<u8, 256> seq{};
  std::array<u8, 256> gc{};
  std::array<u8, 256> crtc{};
  std::array<u8, 32> attr{};
  std::array<std::array<u8, 3>, 256> dac{};
  u8 dac_mask = 0xFF;
  u8 dac_write_index = 0, dac_read_index = 0, dac_phase = 0;
  bool dac_reading = false;
  unsigned dac_bits = 6;
  unsigned dac_data_writes = 0;
  // The four planes, on memory of their own as calloc gives it (zero, and
  // where it is a fresh mapping, its pages made only when touched: a
  // machine is built for every fuzz input, and most touch none of them).
  using Planes = std::array<std::array<u8, 0x10000>, 4>;
  struct FreePlanes {
    void operator()(Planes* p) const { std::free(p); }
  };
  std::unique_ptr<Planes, FreePlanes> planes_store{NewPlanes()};
  Planes& planes = *planes_store;
  std::array<u8, 4> latch{};
  Icd2061a* clock = nullptr;            // fed from CR42 while clock select 3 is on
  VgaExtension* ext = nullptr;
  // S3 locks: writes to locked extension registers are dropped (on), or
  // taken regardless (off).
  bool s3_locks = true;

  static Planes* NewPlanes() {
    if (void* p = std::calloc(1, sizeof(Planes))) return static_cast<Planes*>(p);
    throw std::bad_alloc();
  }
  bool ColorAddressing() const { return misc & 1; }
  unsigned ClockSelect() const { return (misc >> 2) & 3; }
  bool ScreenOff() const { return seq[1] & 0x20; }
  bool SyncOn() const { return crtc[0x17] & 0x80; }
  // Text-mode cell k (row * 80 + column): character and attribute.
  u8 TextChar(unsigned k) const { return planes[0][(2 * k) & 0xFFFF]; }
  u8 TextAttr(unsigned k) const { return planes[1][(2 * k) & 0xFFFF]; }
  // Scan line r of character c of font block 0.
  u8 Glyph(unsigned c, unsigned r) const { return planes[2][(c * 32 + r) & 0xFFFF]; }
  // Sets the registers as the firmware leaves a booted PC: text mode 3.
  void ResetToText();

 private:
  bool CrtcWritable(u8 index) const;
  bool CrtcReadable(u8 index) const;
  bool Window(u32 offset, u32* address) const;
  unsigned PlaneMask(u32 address, u32* plane_address) const;
  u8 InputStatus1();
};

// The VGA core's register table: its ports, each named once (by what a
// read and a write reach) with, for a port whose read only gives one of
// the core's bytes and moves nothing, that byte. The trace's names and the
// early port answers come from these rows; the core's behaviour is listed
// above.
namespace vga_port {
constexpr u32 kCrtcIndexMono = 0x3B4, kCrtcDataMono = 0x3B5, kInputStatus1Mono = 0x3BA, kAttrIndex = 0x3C0,
              kAttrData = 0x3C1, kMiscOutput = 0x3C2, kVgaEnable = 0x3C3, kSeqIndex = 0x3C4, kSeqData = 0x3C5,
              kDacPixelMask = 0x3C6, kDacReadIndex = 0x3C7, kDacWriteIndex = 0x3C8, kDacData = 0x3C9,
              kFeatureRead = 0x3CA, kMiscOutputRead = 0x3CC, kGfxIndex = 0x3CE, kGfxData = 0x3CF, kCrtcIndex = 0x3D4,
              kCrtcData = 0x3D5, kInputStatus1 = 0x3DA;
// The mono ports, the ports of both addressings and the colour ports.
constexpr u32 kMonoFirst = 0x3B0, kSharedFirst = 0x3C0, kColorFirst = 0x3D0, kColorEnd = 0x3E0;
struct Port {
  u32 port;
  const char* read;     // the name of a read
  const char* written;  // of a write (null: the same)
  u8 VgaCore::*plain = nullptr;
};
inline constexpr Port kTable[] = {
    {kCrtcIndexMono, "CRTCIndex", nullptr},
    {kCrtcDataMono, "CRTCData", nullptr},
    {kInputStatus1Mono, "InputStatus1", "FeatureControl"},
    {kAttrIndex, "AttrIndex", nullptr},
    {kAttrData, "AttrData", nullptr},
    {kMiscOutput, "InputStatus0", "MiscOutput"},
    {kVgaEnable, "VGAEnable", nullptr},
    {kSeqIndex, "SeqIndex", nullptr, &VgaCore::seq_index},
    {kSeqData, "SeqData", nullptr},
    {kDacPixelMask, "DacPixelMask", nullptr, &VgaCore::dac_mask},
    {kDacReadIndex, "DacReadIndex", nullptr},
    {kDacWriteIndex, "DacWriteIndex", nullptr, &VgaCore::dac_write_index},
    {kDacData, "DacData", nullptr},
    {kFeatureRead, "FeatureRead", nullptr, &VgaCore::feature},
    {kMiscOutputRead, "MiscOutputRead", nullptr, &VgaCore::misc},
    {kGfxIndex, "GfxIndex", nullptr, &VgaCore::gc_index},
    {kGfxData, "GfxData", nullptr},
    {kCrtcIndex, "CRTCIndex", nullptr},
    {kCrtcData, "CRTCData", nullptr},
    {kInputStatus1, "InputStatus1", "FeatureControl"},
};
// The name of a read or a write of port, or null.
const char* Name(u32 port, bool write);
}  // namespace vga_port

// The VGA core of a board, or null.
VgaCore* VgaModel(const Board* board);
// Gives a board a VGA core in the place of its plain "vga-ports" and
// "vga-memory" regions (the machine does this for every VGA-class and S3
// board it builds).
VgaCore* AttachVgaCore(Board& board);
// The VGA core of a VGA or S3 board, the engine of an S3 board, and the
// serial clock synthesizer of an S3 or GLINT board whose clock is one (a
// GLINT chip drives it through control 0x40).
void AttachVgaModels(Board& board);

}  // namespace hw
