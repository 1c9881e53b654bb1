#include "hw/machine.h"

#include <stdexcept>

#include "hw/cpu.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/glint_gamma.h"
#include "hw/glint_modes.h"
#include "hw/s3board.h"
#include "hw/vga.h"

namespace hw {

namespace {

std::unique_ptr<Machine> g_machine;
// A static inside a function exists from the first call on, so hooks can be added even while other
// files' globals are being constructed.
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

// The models of the boards, step by step over every board: the GLINT chips,
// their DMA models, the memory clock of an external RAMDAC, the S3 chips,
// then the VGA cores, S3 engines and clock synthesizers.
void AttachModels(Machine& m) {
  for (const auto& board : m.boards)
    if (board->kind == BoardKind::kGlint) AttachGlintModels(static_cast<GlintBoard&>(*board));
  for (const auto& board : m.boards)
    if (board->kind == BoardKind::kGlint) AttachGlintGamma(static_cast<GlintBoard&>(*board));
  for (const auto& board : m.boards) AttachGlintMemoryClock(*board);
  for (const auto& board : m.boards) AttachS3Chip(*board);
  for (const auto& board : m.boards) AttachVgaModels(*board);
}

// After a replacement: the stand-ins' states in their order, the new
// machine's models, then the extra hooks.
void RunHooks() {
  g_machine->standins->ResetAll();
  AttachModels(*g_machine);
  for (auto& h : Hooks()) h();
}

// The old machine goes first, while nothing is current; the stand-ins'
// registry passes to the new one.
void Fresh() {
  detail::current = nullptr;
  detail::clock = nullptr;
  g_machine.reset();
  g_machine = std::make_unique<Machine>();
  g_machine->standins = &StandIns();
  detail::current = g_machine.get();
  detail::clock = &g_machine->clock;
  ++detail::route_epoch;
}

// v & (v - 1) clears the lowest set bit, so a power of two leaves 0: 0x1000 & 0xFFF is 0, while
// 0x1800 & 0x17FF is 0x1000. Zero is refused separately.
bool IsPow2(u32 v) { return v && !(v & (v - 1)); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The knobs of ChipKnobs by name (a name in a chips list is a mistake).
constexpr const char* kKnobNames[] = {"strap",      "fifo",        "lbctl",         "fbctl",        "lb_banks",
                                      "retrace_hz", "dma_polls",   "never_ready",   "block_fill_restricted",
                                      "no_write_mask", "dma_stall", "no_irq",       "stale_dma"};

constexpr u32 kLowMemory = 0x100000;
constexpr u32 kShadowBase = 0xC0000, kShadowMax = 0x20000;
constexpr u32 kMaxRam = 1024u << 20;
constexpr u32 kMaxBoardMemory = 512u << 20;
constexpr u32 kMaxRegisterFile = 4u << 20;

}  // namespace

// Compares whole names, case included. A knob that ParseKnobs reads must also stand in kKnobNames,
// or the parser refuses it as unknown.
bool detail::IsKnobName(const std::string& s) {
  for (const char* k : kKnobNames)
    if (s == k) return true;
  return false;
}

// ---- Description helpers ---------------------------------------------------

BarDesc& FunctionDesc::AddBar(u8 index, u32 size, u32 value, const std::string& region, bool prefetchable) {
  BarDesc b;
  b.index = index;
  b.size = size;
  b.value = value;
  b.region = region;
  b.prefetchable = prefetchable;
  bars.push_back(b);
  // The reference points into the vector, so it holds only until the next bar is added; the other
  // Add helpers below have the same limit.
  return bars.back();
}

BarDesc& FunctionDesc::AddIoBar(u8 index, u32 size, u32 value, const std::string& region) {
  BarDesc& b = AddBar(index, size, value, region);
  b.io = true;
  return b;
}

CapDesc& FunctionDesc::AddCap(u8 at, u8 id, int next) {
  CapDesc c;
  c.at = at;
  c.id = id;
  c.next = next;
  caps.push_back(c);
  return caps.back();
}

FunctionDesc& DeviceDesc::AddFunction(u8 fn, u16 vendor, u16 device_id, u32 class_code, u8 revision) {
  FunctionDesc f;
  f.function = fn;
  f.vendor = vendor;
  f.device_id = device_id;
  f.class_code = class_code;
  f.revision = revision;
  functions.push_back(f);
  return functions.back();
}

DeviceDesc& MachineDesc::AddDevice(BoardKind kind, const std::string& dev_name, u8 bus, u8 device) {
  DeviceDesc d;
  d.kind = kind;
  d.name = dev_name;
  d.bus = bus;
  d.device = device;
  devices.push_back(d);
  return devices.back();
}

std::vector<u8> MakeBiosImage(u32 size, const std::vector<std::pair<u32, std::vector<u8>>>& patches) {
  if (size < 512) size = 512;
  // Rounds up to whole 512-byte blocks: 1000 becomes 1024.
  size = (size + 511) & ~511u;
  std::vector<u8> img(size, 0);
  img[0] = 0x55;
  img[1] = 0xAA;
  // Counts 512-byte blocks, 64 for a 0x8000 image, and stays at 255 for images too large for one
  // byte.
  img[2] = static_cast<u8>(std::min<u32>(size / 512, 255));
  u32 written = 3;  // the bytes past the header and the patches are zero
  for (const auto& [at, bytes] : patches) {
    size_t i = 0;
    // Stops short of the last byte, which is kept for the checksum; the part of a patch that
    // reaches past it is dropped without an error.
    for (; i < bytes.size() && at + i < size - 1; ++i) img[at + i] = bytes[i];
    if (i) written = std::max<u32>(written, static_cast<u32>(at + i));
  }
  u8 sum = 0;
  for (u32 i = 0; i < written; ++i) sum = static_cast<u8>(sum + img[i]);
  // Brings the byte sum to 0 modulo 256. An unpatched 0x8000 image sums to 0x55 + 0xAA + 0x40 =
  // 0x13F, kept as 0x3F, so the last byte is 0xC1.
  img[size - 1] = static_cast<u8>(0x100 - sum);
  return img;
}

// ---- Machine ---------------------------------------------------------------

Machine::Machine() = default;
Machine::~Machine() = default;

// index counts down on boards of the wanted kind alone, since the kind is tested first. With a VGA
// board and two GLINT boards, index 1 of kGlint gives the second GLINT; past the last one the
// result is null.
Board* Machine::FindBoard(BoardKind kind, unsigned index) const {
  for (const auto& b : boards)
    if (b->kind == kind && index-- == 0) return b.get();
  return nullptr;
}

Board* Machine::BoardAt(u32 bus, u32 device) const {
  for (const auto& b : boards)
    if (b->bus == bus && b->device == device) return b.get();
  return nullptr;
}

u32 Machine::RamBytes() const { return ram ? ram->installed() : 0; }

Machine* detail::current = nullptr;
VirtualClock* detail::clock = nullptr;

Machine& detail::NewMachine() {
  Fresh();
  return *g_machine;
}

VirtualClock& Clock() { return M().clock; }
FaultInjector& Faults() { return M().faults; }

void AddResetHook(std::function<void()> hook) { Hooks().push_back(std::move(hook)); }

void ResetMachine() {
  Fresh();
  RunHooks();
}

// ---- Building ----------------------------------------------------------------

namespace {

// Maps a BAR's region name to the board's region, creating register files on first use. "control"
// is named per function, so two such BARs of function 1 share "control1", while "registers" also
// carries the BAR index, as in "registers1.2". Null means that no region stands behind the BAR.
Region* BarRegion(Board& b, const FunctionDesc& fd, const BarDesc& bd) {
  const std::string& r = bd.region;
  if (r.empty() || r == "none") return nullptr;
  if (r == "framebuffer" || r == "localbuffer") {
    MemoryRegion* m = r == "framebuffer" ? b.frame_buffer : b.local_buffer;
    if (!m) Fail(b.name + ": BAR " + std::to_string(bd.index) + " shows the " + r + " but the board has none");
    return m;
  }
  std::string name;
  if (r == "control")
    name = "control" + std::to_string(fd.function);
  else if (r == "registers")
    name = "registers" + std::to_string(fd.function) + "." + std::to_string(bd.index);
  else
    Fail(b.name + ": unknown BAR region \"" + r + "\"");
  if (Region* have = b.FindRegion(name)) return have;
  // The backing store is capped at 4 MB even if the BAR is larger; the BAR itself keeps its
  // described size.
  return b.AddRegion(std::make_unique<RegisterFile>(name, std::min(bd.size, kMaxRegisterFile)));
}

// Writes one function's configuration space from its description and throws on the first bad
// value. The board's memories, BIOS and ROM region must exist already, because the BARs and the
// ROM refer to them. The raw patches are applied last, so they override bytes computed before.
void SetupFunction(Machine& m, Board& b, const DeviceDesc& d, const FunctionDesc& fd, Region* rom) {
  if (fd.function >= 8) Fail(d.name + ": function number " + std::to_string(fd.function) + " out of range");
  PciFunction* f = m.pci.Add(d.bus, d.device, fd.function);
  if (!f)
    Fail(d.name + ": bus " + std::to_string(d.bus) + " device " + std::to_string(d.device) + " function " +
         std::to_string(fd.function) + " is taken");
  f->board = &b;
  f->hooks = &b;
  bool multi = d.functions.size() > 1;
  // A given header type wins. Otherwise it is derived: a bridge in a device with several functions
  // gets 0x81, a lone ordinary function 0.
  u8 header = fd.header_type >= 0 ? static_cast<u8>(fd.header_type)
                                  : static_cast<u8>((fd.bridge ? 1 : 0) | (multi ? pci::kHeaderMultiFunction : 0));
  f->cfg[pci::kHeaderType] = header;
  f->Poke(pci::kVendor, 2, fd.vendor);
  f->Poke(pci::kDevice, 2, fd.device_id);
  f->Poke(pci::kCommand, 2, fd.command);
  // One dword holds both: class 0x030000 with revision 1 is stored as 0x03000001.
  f->Poke(pci::kRevision, 4, fd.revision | (fd.class_code << 8));
  f->Poke(pci::kIntLine, 1, fd.interrupt_line);
  f->Poke(pci::kIntPin, 1, fd.interrupt_pin);
  f->SetWriteMask(pci::kCommand, 2, pci::kCommandWriteMask);
  f->SetWriteMask(pci::kCacheLine, 2, 0xFFFF);
  f->SetWriteMask(pci::kIntLine, 1, 0xFF);
  // A bridge header uses these offsets for other registers, so subsystem IDs are written for
  // ordinary functions alone.
  if (!f->IsBridge()) {
    f->Poke(pci::kSubsystem, 2, fd.subsystem_vendor);
    f->Poke(pci::kSubsystem + 2, 2, fd.subsystem_id);
  }

  u32 seen = 0;  // a bit for each BAR index given (the index is checked first)
  for (const BarDesc& bd : fd.bars) {
    // The name of the BAR only for a message (a machine is built for every
    // fuzz input).
    auto fail = [&](const char* what) {
      Fail(d.name + " function " + std::to_string(fd.function) + " BAR " + std::to_string(bd.index) + what);
    };
    if (bd.index >= f->BarCount()) fail(": index out of range");
    if (seen & (1u << bd.index)) fail(": given twice");
    seen |= 1u << bd.index;
    // Software sizes a BAR by writing ones and reading back which address bits stick, which can
    // express nothing but powers of two.
    if (!IsPow2(bd.size) || bd.size < (bd.io ? 4u : 16u) || bd.size > 0x80000000u)
      fail(": size must be a power of two (>= 16, I/O >= 4, <= 2 GB)");
    if (bd.io && bd.size > 256) fail(": I/O BARs are at most 256 ports");
    f->SetupBar(bd.index, bd.size, bd.io, bd.prefetchable, bd.value, BarRegion(b, fd, bd));
  }
  if (fd.rom_size) {
    if (!IsPow2(fd.rom_size) || fd.rom_size < 2048 || fd.rom_size > (16u << 20))
      Fail(d.name + ": ROM size must be a power of two from 2 KB to 16 MB");
    if (b.bios.size() > fd.rom_size) Fail(d.name + ": BIOS image larger than its ROM BAR");
    f->SetupRom(fd.rom_size, fd.rom_value, rom);
  }

  int cap_ptr = fd.cap_ptr >= 0 ? fd.cap_ptr : (fd.caps.empty() ? 0 : fd.caps[0].at);
  for (size_t i = 0; i < fd.caps.size(); ++i) {
    const CapDesc& c = fd.caps[i];
    // The id and next bytes count too: a capability at 0xF0 has room for 14 data bytes.
    if (c.at < 0x40 || c.at + 2 + c.data.size() > 256) Fail(d.name + ": capability outside 0x40..0xFF");
    // Without an explicit next, capabilities are linked in list order and the last one gets 0, the
    // end of the chain.
    int next = c.next >= 0 ? c.next : (i + 1 < fd.caps.size() ? fd.caps[i + 1].at : 0);
    f->cfg[c.at] = c.id;
    f->cfg[c.at + 1u] = static_cast<u8>(next);
    for (size_t k = 0; k < c.data.size(); ++k) f->cfg[c.at + 2 + k] = c.data[k];
  }
  if (cap_ptr > 0xFF) Fail(d.name + ": capability pointer out of range");
  f->cfg[pci::kCapPtr] = static_cast<u8>(cap_ptr);
  // The capability bit follows the pointer, not the list, so an explicit cap_ptr of 0 hides the
  // capabilities unless status is given.
  u16 status = fd.status >= 0 ? static_cast<u16>(fd.status) : (cap_ptr ? pci::kStatusCapList : 0);
  f->Poke(pci::kStatus, 2, status);

  if (f->IsBridge()) {
    BridgeDesc br = fd.bridge.value_or(BridgeDesc{});
    f->Poke(pci::kBusNumbers, 4, br.primary | (br.secondary << 8) | (u32(br.subordinate) << 16));
    f->SetWriteMask(pci::kBusNumbers, 4, 0xFFFFFFFF);
    f->SetWriteMask(pci::kIoWindow, 2, 0xF0F0);
    // The low four bits of each half are not address bits and are dropped. The default 0xFFF0 puts
    // the base above the limit, which is a closed window.
    f->Poke(pci::kMemWindow, 4, br.memory_window & 0xFFF0FFF0);
    f->Poke(pci::kPrefWindow, 4, br.prefetch_window & 0xFFF0FFF0);
    f->SetWriteMask(pci::kMemWindow, 4, 0xFFF0FFF0);
    f->SetWriteMask(pci::kPrefWindow, 4, 0xFFF0FFF0);
    f->SetWriteMask(pci::kBridgeControl, 2, 0x0FFF);
    if (br.secondary) m.pci.AddBus(br.secondary);
  }

  for (const ConfigPatch& p : fd.config) {
    if (p.at + p.bytes.size() > 256 || p.wmask.size() > p.bytes.size())
      Fail(d.name + ": configuration patch outside the 256 bytes");
    for (size_t k = 0; k < p.bytes.size(); ++k) f->cfg[p.at + k] = p.bytes[k];
    for (size_t k = 0; k < p.wmask.size(); ++k) f->wmask[p.at + k] = p.wmask[k];
  }
  b.functions.push_back(f);
}

// Creates the board with its memories first, then the ROM and VGA regions, then the functions
// whose BARs refer to them, and last the port claims, which need the first function.
void BuildDevice(Machine& m, const MachineDesc& desc, const DeviceDesc& d) {
  if (d.device >= 32) Fail(d.name + ": device number out of range");
  if (d.functions.empty()) Fail(d.name + ": no functions");
  std::unique_ptr<Board> b = NewBoard(d.kind, d.name);
  b->bus = d.bus;
  b->device = d.device;
  auto memory = [&](u32 bytes, const char* what) -> MemoryRegion* {
    if (!bytes) return nullptr;
    if (bytes % kPageSize || bytes > kMaxBoardMemory)
      Fail(d.name + ": " + what + " size must be a multiple of 4 KB up to 512 MB");
    return static_cast<MemoryRegion*>(b->AddRegion(std::make_unique<MemoryRegion>(what, bytes)));
  };
  b->frame_buffer = memory(d.framebuffer_bytes, "framebuffer");
  b->local_buffer = memory(d.localbuffer_bytes, "localbuffer");
  b->has_eeprom = d.has_eeprom;
  b->eeprom = d.eeprom;
  if (d.has_eeprom && d.eeprom_auto_checksum) b->eeprom[0] = EepromChecksum(&b->eeprom[1], kEepromWords - 1);
  b->bios = d.bios;
  for (const std::string& c : d.chips)
    if (c.find('=') != std::string::npos || detail::IsKnobName(c))
      Fail(d.name + ": chips: \"" + c + "\" is a knob, not a chip: it goes in the device's knobs");
  // Checked here as well as in the JSON parser, because a MachineDesc can also be built in code.
  if (d.knobs.lb_banks != 1 && d.knobs.lb_banks != 2) Fail(d.name + ": knobs.lb_banks: 1 or 2");
  if (d.knobs.retrace_hz && !*d.knobs.retrace_hz) Fail(d.name + ": knobs.retrace_hz: not 0");
  b->chips = d.chips;
  b->knobs = d.knobs;
  b->ramdac = d.ramdac;
  b->owner = d.owner;
  b->clock = d.clock;
  b->s3 = d.s3;
  if (d.monitor)
    b->monitor = *d.monitor;
  else if (desc.monitor)
    b->monitor = *desc.monitor;

  Region* rom = nullptr;
  bool vga = false;
  for (const FunctionDesc& fd : d.functions) {
    // The first function with a ROM creates the region, and the others of the device share it.
    if (fd.rom_size && !rom) rom = b->AddRegion(std::make_unique<RomRegion>("rom", b->bios));
    // Drops the programming interface byte: 0x030000 becomes 0x0300, a VGA controller. 0x0001 is
    // the older PCI code for a VGA-compatible device.
    u32 cls = fd.class_code >> 8;
    vga = vga || cls == 0x0300 || cls == 0x0001;
  }
  if (vga) {
    b->vga_memory = b->AddRegion(std::make_unique<RegisterFile>("vga-memory", 0x20000));
    b->vga_ports = b->AddRegion(std::make_unique<RegisterFile>("vga-ports", 0x3E0, 0));
  }
  for (const FunctionDesc& fd : d.functions) SetupFunction(m, *b, d, fd, rom);

  const std::vector<std::pair<u32, u32>>* ports = nullptr;
  // A given list replaces the S3 defaults even when it is empty, which leaves the board without
  // extra port claims.
  if (d.ports)
    ports = &*d.ports;
  else if (d.kind == BoardKind::kS3)
    ports = &S3DefaultPorts();
  if (ports && !ports->empty()) {
    Region* r = b->AddRegion(std::make_unique<RegisterFile>("ports", 0x10000));
    for (const auto& [first, count] : *ports) {
      if (first >= 0x10000 || count == 0 || first + count > 0x10000) Fail(d.name + ": port range outside 0..0xFFFF");
      b->port_claims.push_back(PortClaim{first, count, r, 0, b->functions.front()});
    }
  }
  // Moving the pointer does not move the board, so the board pointers stored in the PCI functions
  // stay valid.
  m.boards.push_back(std::move(b));
}

void Build(Machine& m, const MachineDesc& desc) {
  m.name = desc.name;
  if (desc.ram_bytes == 0 || desc.ram_bytes % kPageSize || desc.ram_bytes > kMaxRam)
    Fail("RAM size must be a multiple of 4 KB up to 1 GB");
  // The sum is taken in 64 bits: base 0xF0000000 plus 1 GB would wrap to 0x30000000 in 32 bits and
  // pass the test.
  if (desc.ram_base % kPageSize || desc.ram_base < kLowMemory || u64(desc.ram_base) + desc.ram_bytes > 0xF0000000u)
    Fail("RAM must start at or above 1 MB, page aligned, and end below 0xF0000000");
  m.ram = std::make_unique<MemoryRegion>("ram", desc.ram_bytes);
  m.ram_base = desc.ram_base;
  m.low_memory = std::make_unique<MemoryRegion>("low memory", kLowMemory);
  // Both low windows show the same block at offsets equal to their physical addresses. The gap
  // 0xA0000..0xBFFFF between them is the VGA hole.
  m.system_windows.push_back(SystemWindow{0, 0xA0000, m.low_memory.get(), 0});
  m.system_windows.push_back(SystemWindow{kShadowBase, kLowMemory - kShadowBase, m.low_memory.get(), kShadowBase});
  m.system_windows.push_back(SystemWindow{desc.ram_base, desc.ram_bytes, m.ram.get(), 0});
  m.mem.SetRam(m.ram.get(), desc.ram_base);

  for (u8 bus : desc.buses) m.pci.AddBus(bus);
  for (const DeviceDesc& d : desc.devices) {
    m.pci.AddBus(d.bus);
    BuildDevice(m, desc, d);
  }

  // The boot VGA's BIOS is shadowed at 0xC0000 as the firmware leaves it.
  for (PciFunction* f : m.pci.Functions()) {
    if (!f->IsVgaClass() || !f->IoDecode() || !f->MemDecode() || !f->board) continue;
    const std::vector<u8>& img = f->board->bios;
    std::copy_n(img.begin(), std::min<size_t>(img.size(), kShadowMax), m.low_memory->host() + kShadowBase);
    break;
  }
  m.monitor = desc.monitor;
  m.registry = desc.registry;
  DecodeChanged();
}

}  // namespace

bool BuildMachine(const MachineDesc& desc, std::string* error) {
  Fresh();
  bool ok = true;
  try {
    Build(M(), desc);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    Fresh();
    ok = false;
  }
  // Runs after a failure too, so the empty machine gets the same resets, models and hooks as after
  // ResetMachine.
  RunHooks();
  // Set after RunHooks, so that the resets there cannot undo the described processor.
  if (ok && desc.cpu) {
    Cpu().family = desc.cpu->family;
    Cpu().model = desc.cpu->model;
    Cpu().id_toggles = desc.cpu->cpuid;
  }
  return ok;
}

}  // namespace hw
