// Boards: the devices of the machine with their PCI functions, regions
// (control registers, frame buffer, local buffer, ROM, legacy VGA), EEPROM,
// BIOS image and monitor. Chip models (RAMDAC, clock, EEPROM protocol, VGA
// core, timing generator) attach to a board as Chip objects and take over
// regions with ReplaceRegion; the board's configuration hooks (ConfigHooks)
// give chip-specific configuration registers behaviour.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/decode.h"
#include "hw/pci.h"
#include "hw/region.h"
#include "hw/s3desc.h"

namespace hw {

// Knobs of a board's chip models (machine files: the device's "knobs"
// object; glint.h, glint_raster.h and glint_dma.h say what each does).
struct ChipKnobs {
  std::optional<u32> strap, fifo, lbctl, fbctl;  // reset values of 0x6000, 0x0018, 0x1000, 0x1800
  std::optional<u32> retrace_hz;                 // not 0; absent: a frame of 16666667 ns
  u32 lb_banks = 1;                              // 1 or 2
  u32 dma_polls = 0;
  bool never_ready = false, block_fill_restricted = false, no_write_mask = false;
  bool dma_stall = false, no_irq = false, stale_dma = false;
};

enum class BoardKind : u8 { kGeneric, kVga, kGlint, kS3 };
const char* BoardKindName(BoardKind k);

struct Monitor {
  bool present = false;
  std::string name;
  std::vector<u8> edid;
};

// Base of every model attached to a board.
class Chip {
 public:
  explicit Chip(std::string name) : name_(std::move(name)) {}
  virtual ~Chip() = default;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

constexpr unsigned kEepromWords = 64;

// Checksum of the board parameter store: a 16-bit shift register fed with
// every bit of every word, bit 0 first.
u16 EepromChecksum(const u16* words, size_t count);

class Board : public ConfigHooks {
 public:
  Board(BoardKind kind, std::string name) : kind(kind), name(std::move(name)) {}
  ~Board() override;

  const BoardKind kind;
  const std::string name;
  u8 bus = 0, device = 0;
  std::vector<PciFunction*> functions;  // in function-number order
  PciFunction* Function(u32 fn) const;

  // Regions owned by the board. Names in use: "control<fn>", "registers<fn>.<bar>",
  // "framebuffer", "localbuffer", "rom", "vga-memory", "vga-ports", "ports".
  Region* AddRegion(std::unique_ptr<Region> r);
  Region* FindRegion(const std::string& region_name) const;
  // Puts r in the place of the region of that name everywhere it is used
  // (BARs, ROM, legacy VGA, port claims) and returns it; null when there
  // is no such region. The old region is destroyed.
  Region* ReplaceRegion(const std::string& region_name, std::unique_ptr<Region> r);

  MemoryRegion* frame_buffer = nullptr;
  MemoryRegion* local_buffer = nullptr;
  Region* vga_memory = nullptr;  // 0xA0000-0xBFFFF of a VGA-class function, offsets from 0xA0000
  Region* vga_ports = nullptr;   // legacy VGA ports, offsets are port numbers
  std::vector<PortClaim> port_claims;

  bool has_eeprom = false;
  std::array<u16, kEepromWords> eeprom{};
  u16 BoardCode() const { return eeprom[2]; }
  u32 SerialNumber() const { return eeprom[3] | (u32(eeprom[4]) << 16); }
  bool EepromChecksumOk() const { return EepromChecksum(&eeprom[1], kEepromWords - 1) == eeprom[0]; }

  std::vector<u8> bios;
  std::vector<std::string> chips;  // chip and part names (see glint.h)
  ChipKnobs knobs;
  std::string ramdac, clock;
  std::string owner;  // another driver that has claimed the device
  Monitor monitor;
  std::optional<S3Desc> s3;  // S3 chip details (S3 boards)

  Chip* Attach(std::unique_ptr<Chip> c);
  template <class T>
  T* FindChip() const {
    for (const auto& c : attached_)
      if (T* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<Region>> regions_;
  std::vector<std::unique_ptr<Chip>> attached_;
};

// A GLINT-family board: functions with a 128 KB control region at BAR 0x10,
// the frame buffer and local buffer behind their BARs.
class GlintBoard : public Board {
 public:
  explicit GlintBoard(std::string name) : Board(BoardKind::kGlint, std::move(name)) {}
  // The control region of function fn, or null.
  Region* Control(u32 fn) const;
};

// An S3-based board: a VGA-class function with the linear aperture, the
// legacy VGA ports and the chip's extended ports.
class S3Board : public Board {
 public:
  explicit S3Board(std::string name) : Board(BoardKind::kS3, std::move(name)) {}
};

// A plain VGA-class device.
class VgaDevice : public Board {
 public:
  explicit VgaDevice(std::string name) : Board(BoardKind::kVga, std::move(name)) {}
};

// Anything else (host bridge, PCI-to-PCI bridge, other devices).
class GenericDevice : public Board {
 public:
  explicit GenericDevice(std::string name) : Board(BoardKind::kGeneric, std::move(name)) {}
};

std::unique_ptr<Board> NewBoard(BoardKind kind, const std::string& name);

// The extended port ranges an S3 board claims unless its description lists
// its own: {first port, count}.
const std::vector<std::pair<u32, u32>>& S3DefaultPorts();

}  // namespace hw
