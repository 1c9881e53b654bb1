// PCI: buses, devices and functions with 256-byte configuration spaces.
// Every byte has a write mask, so read-only fields stay read-only and BARs
// size themselves: a BAR's writable bits are its address bits above the
// size, its type bits are hard-wired. Changes of the command word, BARs,
// ROM BAR and bridge windows move the decode windows (decode.h).
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class Region;
class Board;
class PciFunction;

// Standard configuration offsets and bits.
namespace pci {
constexpr u32 kVendor = 0x00, kDevice = 0x02, kCommand = 0x04, kStatus = 0x06, kRevision = 0x08, kClass = 0x09,
              kCacheLine = 0x0C, kLatency = 0x0D, kHeaderType = 0x0E, kBist = 0x0F, kBar0 = 0x10, kBar1 = 0x14,
              kBar2 = 0x18, kBar3 = 0x1C, kBar4 = 0x20, kBar5 = 0x24, kCardbusCis = 0x28, kSubsystem = 0x2C,
              kSubsystemId = 0x2E, kRom = 0x30, kCapPtr = 0x34, kIntLine = 0x3C, kIntPin = 0x3D, kMinGnt = 0x3E,
              kMaxLat = 0x3F;
// A bridge's header reuses the offsets from 0x18 on.
constexpr u32 kBusNumbers = 0x18, kIoWindow = 0x1C, kMemWindow = 0x20, kPrefWindow = 0x24, kBridgeRom = 0x38,
              kBridgeControl = 0x3E;

// The fields of a device's header by offset, as logs and tools name them.
struct ConfigField {
  u32 offset;
  const char* name;
};
static_assert(sizeof(ConfigField) == 8, "ConfigField is an offset and a name");
inline constexpr ConfigField kConfigFields[] = {
    {kVendor, "VendorID"},
    {kDevice, "DeviceID"},
    {kCommand, "Command"},
    {kStatus, "Status"},
    {kRevision, "RevisionID"},
    {kClass, "ClassCode"},
    {kCacheLine, "CacheLineSize"},
    {kLatency, "LatencyTimer"},
    {kHeaderType, "HeaderType"},
    {kBist, "BIST"},
    {kBar0, "BAR0"},
    {kBar1, "BAR1"},
    {kBar2, "BAR2"},
    {kBar3, "BAR3"},
    {kBar4, "BAR4"},
    {kBar5, "BAR5"},
    {kCardbusCis, "CardbusCIS"},
    {kSubsystem, "SubsystemVendorID"},
    {kSubsystemId, "SubsystemID"},
    {kRom, "ExpansionROM"},
    {kCapPtr, "CapabilitiesPtr"},
    {kIntLine, "InterruptLine"},
    {kIntPin, "InterruptPin"},
    {kMinGnt, "MinGnt"},
    {kMaxLat, "MaxLat"},
};
// The name of the field that starts at offset; null for any other offset.
constexpr const char* ConfigFieldName(u32 offset) {
  for (const ConfigField& f : kConfigFields)
    if (f.offset == offset) return f.name;
  return nullptr;
}
constexpr u16 kCmdIo = 0x0001, kCmdMemory = 0x0002, kCmdMaster = 0x0004;
constexpr u16 kStatusCapList = 0x0010;
constexpr u8 kHeaderMultiFunction = 0x80;
constexpr u32 kCommandWriteMask = 0x0567;  // I/O, memory, master, snoop, parity, SERR, INTx disable
}  // namespace pci

struct PciBar {
  u32 size = 0;  // 0: not implemented (reads 0)
  bool io = false;
  bool prefetchable = false;
  Region* region = nullptr;  // what the window decodes to; null: nothing answers
};

// Per-function configuration hooks. The board that owns a function derives
// from this to give chip-specific configuration registers behaviour; the
// defaults apply the plain masks.
class ConfigHooks {
 public:
  virtual ~ConfigHooks() = default;
  virtual void ConfigRead(PciFunction& f, u32 offset, u32 length, u8* out);
  virtual void ConfigWrite(PciFunction& f, u32 offset, u32 length, const u8* in);
};

class PciFunction {
 public:
  PciFunction(u8 bus, u8 device, u8 function) : bus(bus), device(device), function(function) {}

  const u8 bus, device, function;
  std::array<u8, 256> cfg{};
  std::array<u8, 256> wmask{};
  std::array<PciBar, 6> bars{};
  u32 rom_size = 0;  // 0: no expansion ROM BAR
  Region* rom = nullptr;
  Board* board = nullptr;         // owning board, if any
  ConfigHooks* hooks = nullptr;   // null: plain masks

  // Accesses as the bus sees them (through the hooks). Writes move the
  // decode windows. The range must lie inside the 256 bytes.
  void Read(u32 offset, u32 length, u8* out);
  void Write(u32 offset, u32 length, const u8* in);

  // The plain behaviour, for hooks to fall back on.
  void RawRead(u32 offset, u32 length, u8* out) const;
  void MaskedWrite(u32 offset, u32 length, const u8* in);

  // Raw little-endian access that bypasses masks and hooks (models, tests).
  u32 Peek(u32 offset, unsigned size) const;
  void Poke(u32 offset, unsigned size, u32 value);
  // Sets write-mask bytes (size 1, 2 or 4).
  void SetWriteMask(u32 offset, unsigned size, u32 mask);

  u16 Vendor() const { return static_cast<u16>(Peek(pci::kVendor, 2)); }
  u16 DeviceId() const { return static_cast<u16>(Peek(pci::kDevice, 2)); }
  u32 ClassCode() const { return Peek(pci::kRevision, 4) >> 8; }
  u16 Command() const { return static_cast<u16>(Peek(pci::kCommand, 2)); }
  u8 HeaderType() const { return cfg[pci::kHeaderType]; }
  bool IsBridge() const { return (HeaderType() & 0x7F) == 1; }
  bool IoDecode() const { return Command() & pci::kCmdIo; }
  bool MemDecode() const { return Command() & pci::kCmdMemory; }
  // VGA-compatible: class 0x0300xx or the old-scheme 0x0001xx.
  bool IsVgaClass() const;
  u32 BarOffset(unsigned i) const { return pci::kBar0 + 4 * i; }
  u32 BarBase(unsigned i) const;
  u32 RomOffset() const { return IsBridge() ? pci::kBridgeRom : pci::kRom; }
  bool RomEnabled() const { return rom_size != 0 && (Peek(RomOffset(), 4) & 1); }
  u32 RomBase() const { return Peek(RomOffset(), 4) & 0xFFFFF800u; }
  unsigned BarCount() const { return IsBridge() ? 2 : 6; }

  // Installs BAR i: size (power of two, >= 16 for memory, >= 4 for I/O),
  // initial value, and its write mask / type bits.
  void SetupBar(unsigned i, u32 size, bool io, bool prefetchable, u32 value, Region* region);
  // Installs the expansion ROM BAR (size power of two, >= 2 KB).
  void SetupRom(u32 size, u32 value, Region* region);

 private:
  // What decoding depends on: the command's I/O and memory bits, the class
  // code and header type, the BARs and the ROM BAR. A write that leaves these alone does not
  // move any window.
  using DecodeKey = std::array<u32, 10>;
  DecodeKey Decoding() const;
};

class Pci {
 public:
  Pci();
  ~Pci();
  bool BusExists(u32 bus) const { return bus < 256 && buses_[bus] != nullptr; }
  void AddBus(u8 bus);
  // Creates a function (and its bus); null when the place is taken.
  PciFunction* Add(u8 bus, u8 device, u8 function);
  PciFunction* Find(u32 bus, u32 device, u32 function) const;
  // All functions in bus, device, function order.
  const std::vector<PciFunction*>& Functions() const { return all_; }
  // A function behind another chip (the GLINT of an S3+GLINT board): it
  // decodes its windows like any other, but no configuration cycle reaches
  // it through the bus, only through the chip in front (its hooks).
  PciFunction* AddHidden(u8 bus, u8 device, u8 function);
  const std::vector<PciFunction*>& Hidden() const { return hidden_all_; }
  u32 BusCount() const;

 private:
  struct Bus {
    std::array<std::array<std::unique_ptr<PciFunction>, 8>, 32> slots;
  };
  std::array<std::unique_ptr<Bus>, 256> buses_;
  std::vector<PciFunction*> all_;
  std::vector<std::unique_ptr<PciFunction>> hidden_;
  std::vector<PciFunction*> hidden_all_;
};

// Configuration access with the bus-data semantics of the HAL. slot is
// device | function << 5 (higher bits ignored).
//  - a bus that does not exist: 0 bytes;
//  - an empty slot or absent function: 2 bytes (clipped to length) of 0xFF
//    at the start of the buffer, whatever offset and length were asked;
//  - otherwise the bytes asked, clipped at the end of the 256 bytes.
// A write to an empty slot writes nothing and returns 0. Each call costs
// configuration-access time.
u32 PciConfigRead(u32 bus, u32 slot, u32 offset, void* buffer, u32 length);
u32 PciConfigWrite(u32 bus, u32 slot, u32 offset, const void* buffer, u32 length);

}  // namespace hw
