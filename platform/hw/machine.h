// The simulated PC.
//
// One machine exists at a time; hw::M() is it (an empty machine until one is
// loaded). Everything below lives in it and goes away with it.
//
// Loading
//   hw::LoadMachineFile(path, &err)      JSON description (machines/*.json)
//   hw::ParseMachineFile(path, &desc)    the same file -> MachineDesc, to edit
//   hw::LoadMachineJson(text, &err)      the same from a string
//   hw::ParseMachineJson(text, &desc)    JSON -> MachineDesc, to edit in code
//   hw::BuildMachine(desc, &err)         a MachineDesc built in code
//   hw::ResetMachine()                   a fresh empty machine: no PCI, no
//                                        RAM, time 0, empty logs, no faults
//   All of them replace the current machine; on failure they return false
//   with a message and leave an empty machine. On every replacement the
//   stand-ins' states are reset in their written order
//   (standins/registry.h), the models of the boards are attached
//   (AttachModels, in its written order) and then any extra hooks
//   (AddResetHook) run.
//
// Finding things
//   hw::M().boards                        every device in description order
//   hw::M().FindBoard(BoardKind::kGlint)  the first board of a kind (index n)
//   hw::M().BoardAt(bus, device)
//   board->eeprom[i], board->BoardCode(), board->bios, board->frame_buffer
//   board->Function(fn)->Peek(offset, size)   raw configuration bytes
//   hw::M().pci.Find(bus, dev, fn)
//
// Physical memory and views (physmem.h)
//   RAM (default 64 MB at 0x00100000) plus the low megabyte (with the VGA
//   hole at 0xA0000-0xBFFFF; the boot VGA's BIOS is shadowed at 0xC0000).
//   hw::MapPhysical / UnmapPhysical      what MmMapIoSpace / MmUnmapIoSpace do
//   hw::MapLog()                         the newest maps and unmaps, in order
//   hw::PhysToHost(phys, n), hw::HostToPhys(p)
//
// Device access (decode.h)
//   hw::PhysRead/PhysWrite, hw::PortRead/PortWrite reach the region that
//   decodes an address or port now (BARs and command bits are looked at on
//   every access). The platform's READ_/WRITE_ REGISTER and PORT functions
//   translate host addresses through the view registry and use these.
//
// Time (vtime.h): hw::Now(), hw::Advance(ns), hw::Schedule(at, fn),
//   hw::Cancel(id). Port accesses cost 30 ns, register accesses 10 ns,
//   configuration accesses 100 ns.
//
// Faults (faults.h): hw::Faults().FailContiguousAt(n) fails the n-th call
//   from now, FailContiguousFrom(n) every call from the n-th on; the same
//   for pool and the other sites with FailAt/FailFrom(FaultSite, n);
//   Calls(site) counts calls.
//
// Boards (board.h): GlintBoard, S3Board, VgaDevice, GenericDevice. Chip
//   models attach with Board::Attach and take over a region with
//   Board::ReplaceRegion("control0", model).
//
// JSON description (numbers may be strings such as "0x3D3D"; unknown keys
// are errors). Top level: name, ram {base, mb|kb|bytes}, buses [n...],
// devices [...], monitor {name, edid [bytes] | edid_hex}, registry
// [{key, name, dword|string|binary|multi_string}], cpu {family, model,
// cpuid} (the processor the drivers see; absent: family 6 with CPUID).
//   device: name, kind (generic|vga|glint|s3), bus, device, functions [...],
//     chips [names], knobs {name: value} (ChipKnobs: a number for strap,
//     fifo, lbctl, fbctl, lb_banks (1 or 2), retrace_hz (not 0) and
//     dma_polls, true or false for the others; an unknown knob is an
//     error, and so is a knob in chips), ramdac, clock, framebuffer_mb|_kb|_bytes,
//     localbuffer_mb|_kb|_bytes, eeprom {words [..] | {"i": v}, serial,
//     checksum ("auto" default | value), fill}, bios {file} | {size,
//     patches [{at, text|bytes|u16}]}, monitor, ports [[first, count]...],
//     s3 {cr {"index": value}, sr {...}, eeprom (93c46|93c56|i2c), sense,
//     locks}
//   function: function, vendor, device_id, class, revision, header_type,
//     command, status, interrupt_line, interrupt_pin, subsystem_vendor,
//     subsystem_id, bars [{index, size, value, io, prefetchable, region
//     (control|framebuffer|localbuffer|registers)}], rom {size, value,
//     enabled}, capabilities [{at, id, next, data}], cap_ptr, bridge
//     {primary, secondary, subordinate, memory {base, limit}, prefetchable
//     {base, limit}}, config [{at, bytes, wmask}]
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/board.h"
#include "hw/decode.h"
#include "hw/faults.h"
#include "hw/pci.h"
#include "hw/physmem.h"
#include "hw/vtime.h"
#include "standins/registry.h"

namespace hw {

// ---- Descriptions ---------------------------------------------------------

struct BarDesc {
  u8 index = 0;
  u32 size = 0;
  u32 value = 0;
  bool io = false;
  bool prefetchable = false;
  // "control", "framebuffer", "localbuffer", "registers" or "" (nothing answers).
  std::string region;
};

struct CapDesc {
  u8 at = 0;          // offset in configuration space, 0x40..0xFE
  u8 id = 0;          // 1 power management, 2 AGP, ...
  int next = -1;      // -1: the next capability listed, 0 after the last
  std::vector<u8> data;  // bytes after the id and next pointer
};

struct ConfigPatch {
  u8 at = 0;
  std::vector<u8> bytes;
  std::vector<u8> wmask;  // empty: read-only
};

struct BridgeDesc {
  u8 primary = 0, secondary = 0, subordinate = 0;
  u32 memory_window = 0x0000FFF0;      // configuration dword 0x20 (closed by default)
  u32 prefetch_window = 0x0000FFF0;    // configuration dword 0x24
  // base and limit in bytes (1 MB granular), as the dwords encode them.
  static u32 Window(u32 base, u32 limit) { return ((base >> 16) & 0xFFF0) | (limit & 0xFFF00000); }
};

struct FunctionDesc {
  u8 function = 0;
  u16 vendor = 0xFFFF, device_id = 0xFFFF;
  u32 class_code = 0;      // base << 16 | sub << 8 | programming interface
  u8 revision = 0;
  int header_type = -1;    // -1: 0 or 1 (bridge), bit 7 set on a multi-function device
  u16 command = 0;
  int status = -1;         // -1: capability-list bit from the capabilities
  u8 interrupt_line = 0;
  u8 interrupt_pin = 0;
  u16 subsystem_vendor = 0, subsystem_id = 0;
  std::vector<BarDesc> bars;
  u32 rom_size = 0;        // expansion ROM BAR size; 0 = none
  u32 rom_value = 0;       // initial ROM BAR (address | enable bit 0)
  std::vector<CapDesc> caps;
  int cap_ptr = -1;        // -1: the first capability's offset
  std::optional<BridgeDesc> bridge;
  std::vector<ConfigPatch> config;

  BarDesc& AddBar(u8 index, u32 size, u32 value, const std::string& region = "", bool prefetchable = false);
  BarDesc& AddIoBar(u8 index, u32 size, u32 value, const std::string& region = "registers");
  CapDesc& AddCap(u8 at, u8 id, int next = -1);
};

struct DeviceDesc {
  std::string name;
  BoardKind kind = BoardKind::kGeneric;
  u8 bus = 0, device = 0;
  std::vector<FunctionDesc> functions;
  std::vector<std::string> chips;  // chip and part names; knobs go in knobs
  ChipKnobs knobs;
  std::string ramdac, clock;
  std::string owner;   // another driver that owns the device ("" = none)
  u32 framebuffer_bytes = 0, localbuffer_bytes = 0;
  bool has_eeprom = false;
  std::array<u16, kEepromWords> eeprom{};
  bool eeprom_auto_checksum = true;   // word 0 computed over words 1..63
  std::vector<u8> bios;
  std::optional<Monitor> monitor;
  std::optional<std::vector<std::pair<u32, u32>>> ports;  // extra port claims {first, count}
  std::optional<S3Desc> s3;

  FunctionDesc& AddFunction(u8 fn, u16 vendor, u16 device_id, u32 class_code, u8 revision = 0);
  void SetEeprom(unsigned word, u16 value) {
    has_eeprom = true;
    if (word < kEepromWords) eeprom[word] = value;
  }
};

struct RegistrySeed {
  enum Type : u8 { kDword, kString, kBinary, kMultiString };
  std::string key;   // path below the machine's registry root
  std::string name;
  Type type = kDword;
  u32 dword = 0;
  std::string string;
  std::vector<u8> binary;
  std::vector<std::string> strings;
};

struct MachineDesc {
  std::string name;
  u32 ram_base = 0x00100000;
  u32 ram_bytes = 64u << 20;
  std::vector<u8> buses{0};
  std::vector<DeviceDesc> devices;
  std::optional<Monitor> monitor;     // for boards that describe none
  std::vector<RegistrySeed> registry;
  // The processor of CPUID function 1 (absent: the default of cpu.h).
  struct CpuDesc {
    u32 family = 6, model = 1;
    bool cpuid = true;  // the EFLAGS ID bit toggles, CPUID exists
  };
  std::optional<CpuDesc> cpu;

  DeviceDesc& AddDevice(BoardKind kind, const std::string& name, u8 bus, u8 device);
};

// The "knobs" object of a device in JSON text (as in a machine file) over
// *out (knobs it does not name keep their value); false with a message
// naming the knob that is unknown or malformed, *out unchanged.
bool ParseKnobsJson(const std::string& text, ChipKnobs* out, std::string* error);

// An option ROM image of size bytes (multiple of 512): signature, size byte,
// the patches, and a last byte that makes the byte sum 0.
std::vector<u8> MakeBiosImage(u32 size, const std::vector<std::pair<u32, std::vector<u8>>>& patches = {});

// ---- The machine ----------------------------------------------------------

struct Machine {
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::string name;
  VirtualClock clock;
  FaultInjector faults;
  Decoder decode;
  PhysMem mem;
  Pci pci;
  std::unique_ptr<MemoryRegion> ram;
  std::unique_ptr<MemoryRegion> low_memory;
  u32 ram_base = 0;
  std::vector<SystemWindow> system_windows;
  std::vector<std::unique_ptr<Board>> boards;
  std::optional<Monitor> monitor;
  std::vector<RegistrySeed> registry;
  // The stand-ins' states (standins/registry.h): one registry for the
  // process, handed from each machine to the next.
  StandInRegistry* standins = nullptr;

  Board* FindBoard(BoardKind kind, unsigned index = 0) const;
  Board* BoardAt(u32 bus, u32 device) const;
  GlintBoard* Glint(unsigned index = 0) const { return static_cast<GlintBoard*>(FindBoard(BoardKind::kGlint, index)); }
  u32 RamBytes() const;
};

namespace detail {
extern Machine* current;
Machine& NewMachine();
// Whether a name is one of ChipKnobs' knobs (never a chip's name).
bool IsKnobName(const std::string& s);
}  // namespace detail
inline Machine& M() { return detail::current ? *detail::current : detail::NewMachine(); }
inline Machine* CurrentMachineOrNull() { return detail::current; }

// The reason of a JSON library error without the library's prefix:
// "parse error at line 4, column 5: syntax error while parsing ..." for a
// parse error.
std::string JsonErrorText(const std::string& what);

void ResetMachine();
bool BuildMachine(const MachineDesc& desc, std::string* error = nullptr);
// BIOS files ("bios": {"file": name}) are read from below base_dir ("" =
// current directory) and nowhere else, regular files of at most 16 MB.
bool ParseMachineJson(const std::string& text, MachineDesc* out, std::string* error = nullptr,
                      const std::string& base_dir = "");
bool LoadMachineJson(const std::string& text, std::string* error = nullptr, const std::string& base_dir = "");
// A description file (a regular file of at most 16 MB); its BIOS files are
// found below its folder.
bool ParseMachineFile(const std::string& path, MachineDesc* out, std::string* error = nullptr);
bool LoadMachineFile(const std::string& path, std::string* error = nullptr);
// Called after every machine replacement (reset, build, load), after the
// stand-ins' states are reset and the models attached.
void AddResetHook(std::function<void()> hook);

}  // namespace hw
