#include "hw/machine.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "hw/cpu.h"

namespace hw {

namespace {

std::unique_ptr<Machine> g_machine;
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

void RunHooks() {
  for (auto& h : Hooks()) h();
}

// The old machine goes first, while nothing is current.
void Fresh() {
  detail::current = nullptr;
  detail::clock = nullptr;
  g_machine.reset();
  g_machine = std::make_unique<Machine>();
  detail::current = g_machine.get();
  detail::clock = &g_machine->clock;
  ++detail::route_epoch;
}

bool IsPow2(u32 v) { return v && !(v & (v - 1)); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The knobs of ChipKnobs by name (a name in a chips list is a mistake).
constexpr const char* kKnobNames[] = {"strap",      "fifo",        "lbctl",         "fbctl",        "lb_banks",
                                      "retrace_hz", "dma_polls",   "never_ready",   "block_fill_restricted",
                                      "no_write_mask", "dma_stall", "no_irq",       "stale_dma"};
bool IsKnobName(const std::string& s) {
  for (const char* k : kKnobNames)
    if (s == k) return true;
  return false;
}

constexpr u32 kLowMemory = 0x100000;
constexpr u32 kShadowBase = 0xC0000, kShadowMax = 0x20000;
constexpr u32 kMaxRam = 1024u << 20;
constexpr u32 kMaxBoardMemory = 512u << 20;
constexpr u32 kMaxRegisterFile = 4u << 20;
constexpr u32 kMaxBiosFile = 16u << 20;
constexpr u32 kMaxDescriptionFile = 16u << 20;

}  // namespace

// ---- Description helpers ---------------------------------------------------

BarDesc& FunctionDesc::AddBar(u8 index, u32 size, u32 value, const std::string& region, bool prefetchable) {
  BarDesc b;
  b.index = index;
  b.size = size;
  b.value = value;
  b.region = region;
  b.prefetchable = prefetchable;
  bars.push_back(b);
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
  size = (size + 511) & ~511u;
  std::vector<u8> img(size, 0);
  img[0] = 0x55;
  img[1] = 0xAA;
  img[2] = static_cast<u8>(std::min<u32>(size / 512, 255));
  for (const auto& [at, bytes] : patches)
    for (size_t i = 0; i < bytes.size() && at + i < size - 1; ++i) img[at + i] = bytes[i];
  u8 sum = 0;
  for (u32 i = 0; i + 1 < size; ++i) sum = static_cast<u8>(sum + img[i]);
  img[size - 1] = static_cast<u8>(0x100 - sum);
  return img;
}

// ---- Machine ---------------------------------------------------------------

Machine::Machine() = default;
Machine::~Machine() = default;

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
  return b.AddRegion(std::make_unique<RegisterFile>(name, std::min(bd.size, kMaxRegisterFile)));
}

void SetupFunction(Machine& m, Board& b, const DeviceDesc& d, const FunctionDesc& fd, Region* rom) {
  if (fd.function >= 8) Fail(d.name + ": function number " + std::to_string(fd.function) + " out of range");
  PciFunction* f = m.pci.Add(d.bus, d.device, fd.function);
  if (!f)
    Fail(d.name + ": bus " + std::to_string(d.bus) + " device " + std::to_string(d.device) + " function " +
         std::to_string(fd.function) + " is taken");
  f->board = &b;
  f->hooks = &b;
  bool multi = d.functions.size() > 1;
  u8 header = fd.header_type >= 0 ? static_cast<u8>(fd.header_type)
                                  : static_cast<u8>((fd.bridge ? 1 : 0) | (multi ? pci::kHeaderMultiFunction : 0));
  f->cfg[pci::kHeaderType] = header;
  f->Poke(pci::kVendor, 2, fd.vendor);
  f->Poke(pci::kDevice, 2, fd.device_id);
  f->Poke(pci::kCommand, 2, fd.command);
  f->Poke(pci::kRevision, 4, fd.revision | (fd.class_code << 8));
  f->Poke(pci::kIntLine, 1, fd.interrupt_line);
  f->Poke(pci::kIntPin, 1, fd.interrupt_pin);
  f->SetWriteMask(pci::kCommand, 2, pci::kCommandWriteMask);
  f->SetWriteMask(pci::kCacheLine, 2, 0xFFFF);
  f->SetWriteMask(pci::kIntLine, 1, 0xFF);
  if (!f->IsBridge()) {
    f->Poke(pci::kSubsystem, 2, fd.subsystem_vendor);
    f->Poke(pci::kSubsystem + 2, 2, fd.subsystem_id);
  }

  std::set<u8> seen;
  for (const BarDesc& bd : fd.bars) {
    std::string where = d.name + " function " + std::to_string(fd.function) + " BAR " + std::to_string(bd.index);
    if (bd.index >= f->BarCount()) Fail(where + ": index out of range");
    if (!seen.insert(bd.index).second) Fail(where + ": given twice");
    if (!IsPow2(bd.size) || bd.size < (bd.io ? 4u : 16u) || bd.size > 0x80000000u)
      Fail(where + ": size must be a power of two (>= 16, I/O >= 4, <= 2 GB)");
    if (bd.io && bd.size > 256) Fail(where + ": I/O BARs are at most 256 ports");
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
    if (c.at < 0x40 || c.at + 2 + c.data.size() > 256) Fail(d.name + ": capability outside 0x40..0xFF");
    int next = c.next >= 0 ? c.next : (i + 1 < fd.caps.size() ? fd.caps[i + 1].at : 0);
    f->cfg[c.at] = c.id;
    f->cfg[c.at + 1u] = static_cast<u8>(next);
    for (size_t k = 0; k < c.data.size(); ++k) f->cfg[c.at + 2 + k] = c.data[k];
  }
  if (cap_ptr > 0xFF) Fail(d.name + ": capability pointer out of range");
  f->cfg[pci::kCapPtr] = static_cast<u8>(cap_ptr);
  u16 status = fd.status >= 0 ? static_cast<u16>(fd.status) : (cap_ptr ? pci::kStatusCapList : 0);
  f->Poke(pci::kStatus, 2, status);

  if (f->IsBridge()) {
    BridgeDesc br = fd.bridge.value_or(BridgeDesc{});
    f->Poke(pci::kBusNumbers, 4, br.primary | (br.secondary << 8) | (u32(br.subordinate) << 16));
    f->SetWriteMask(pci::kBusNumbers, 4, 0xFFFFFFFF);
    f->SetWriteMask(pci::kIoWindow, 2, 0xF0F0);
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
    if (c.find('=') != std::string::npos || IsKnobName(c))
      Fail(d.name + ": chips: \"" + c + "\" is a knob, not a chip: it goes in the device's knobs");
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
    if (fd.rom_size && !rom) rom = b->AddRegion(std::make_unique<RomRegion>("rom", b->bios));
    u32 cls = fd.class_code >> 8;
    vga = vga || cls == 0x0300 || cls == 0x0001;
  }
  if (vga) {
    b->vga_memory = b->AddRegion(std::make_unique<RegisterFile>("vga-memory", 0x20000));
    b->vga_ports = b->AddRegion(std::make_unique<RegisterFile>("vga-ports", 0x3E0, 0));
  }
  for (const FunctionDesc& fd : d.functions) SetupFunction(m, *b, d, fd, rom);

  const std::vector<std::pair<u32, u32>>* ports = nullptr;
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
  m.boards.push_back(std::move(b));
}

void Build(Machine& m, const MachineDesc& desc) {
  m.name = desc.name;
  if (desc.ram_bytes == 0 || desc.ram_bytes % kPageSize || desc.ram_bytes > kMaxRam)
    Fail("RAM size must be a multiple of 4 KB up to 1 GB");
  if (desc.ram_base % kPageSize || desc.ram_base < kLowMemory || u64(desc.ram_base) + desc.ram_bytes > 0xF0000000u)
    Fail("RAM must start at or above 1 MB, page aligned, and end below 0xF0000000");
  m.ram = std::make_unique<MemoryRegion>("ram", desc.ram_bytes);
  m.ram_base = desc.ram_base;
  m.low_memory = std::make_unique<MemoryRegion>("low memory", kLowMemory);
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
  RunHooks();
  if (ok && desc.cpu) {
    Cpu().family = desc.cpu->family;
    Cpu().model = desc.cpu->model;
    Cpu().id_toggles = desc.cpu->cpuid;
  }
  return ok;
}

// ---- JSON ------------------------------------------------------------------

namespace {

using nlohmann::json;

std::string Where(const std::string& ctx, const std::string& key) { return ctx.empty() ? key : ctx + "." + key; }

void OnlyKeys(const json& j, const std::string& ctx, std::initializer_list<const char*> keys) {
  if (!j.is_object()) Fail(ctx + ": expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) Fail(Where(ctx, it.key()) + ": unknown key");
  }
}

u64 Number(const json& v, const std::string& ctx, u64 max) {
  u64 n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<u64>();
  } else if (v.is_number_integer()) {
    if (v.get<i64>() < 0) Fail(ctx + ": negative number");
    n = static_cast<u64>(v.get<i64>());
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t used = 0;
    try {
      n = std::stoull(s, &used, 0);
    } catch (const std::exception&) {
      Fail(ctx + ": not a number: \"" + s + "\"");
    }
    if (used != s.size() || s.empty() || s[0] == '-') Fail(ctx + ": not a number: \"" + s + "\"");
  } else {
    Fail(ctx + ": expected a whole number");
  }
  if (n > max) Fail(ctx + ": number too large");
  return n;
}

template <class T>
T Get(const json& j, const char* key, const std::string& ctx, T def, u64 max = ~u64(0) >> (64 - 8 * sizeof(T))) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  return static_cast<T>(Number(*it, Where(ctx, key), max));
}

bool GetBool(const json& j, const char* key, const std::string& ctx, bool def) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_boolean()) Fail(Where(ctx, key) + ": expected true or false");
  return it->get<bool>();
}

std::string GetString(const json& j, const char* key, const std::string& ctx, const std::string& def = "") {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_string()) Fail(Where(ctx, key) + ": expected a string");
  return it->get<std::string>();
}

std::vector<u8> Bytes(const json& v, const std::string& ctx) {
  if (!v.is_array()) Fail(ctx + ": expected an array of bytes");
  std::vector<u8> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(static_cast<u8>(Number(v[i], ctx, 0xFF)));
  return out;
}

std::vector<u8> HexBytes(const std::string& s, const std::string& ctx) {
  std::vector<u8> out;
  std::string digits;
  for (char c : s)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) Fail(ctx + ": odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (!isxdigit(static_cast<unsigned char>(digits[i])) || !isxdigit(static_cast<unsigned char>(digits[i + 1])))
      Fail(ctx + ": not a hex digit");
    out.push_back(static_cast<u8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

u32 MemorySize(const json& j, const std::string& base, const std::string& ctx) {
  u32 bytes = 0;
  int given = 0;
  if (j.contains(base + "_mb")) {
    bytes = static_cast<u32>(Number(j[base + "_mb"], Where(ctx, base + "_mb"), 4095) << 20);
    ++given;
  }
  if (j.contains(base + "_kb")) {
    bytes = static_cast<u32>(Number(j[base + "_kb"], Where(ctx, base + "_kb"), 4194303) << 10);
    ++given;
  }
  if (j.contains(base + "_bytes")) {
    bytes = static_cast<u32>(Number(j[base + "_bytes"], Where(ctx, base + "_bytes"), 0xFFFFFFFFu));
    ++given;
  }
  if (given > 1) Fail(Where(ctx, base) + ": give the size once");
  return bytes;
}

Monitor ParseMonitor(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"name", "edid", "edid_hex", "present"});
  Monitor m;
  m.present = GetBool(j, "present", ctx, true);
  m.name = GetString(j, "name", ctx);
  if (j.contains("edid")) m.edid = Bytes(j["edid"], Where(ctx, "edid"));
  if (j.contains("edid_hex")) m.edid = HexBytes(GetString(j, "edid_hex", ctx), Where(ctx, "edid_hex"));
  return m;
}

BoardKind ParseKind(const std::string& s, const std::string& ctx) {
  for (BoardKind k : {BoardKind::kGeneric, BoardKind::kVga, BoardKind::kGlint, BoardKind::kS3})
    if (s == BoardKindName(k)) return k;
  Fail(ctx + ": unknown kind \"" + s + "\"");
}

std::pair<u32, u32> Window(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"base", "limit"});
  u32 base = Get<u32>(j, "base", ctx, 0);
  u32 limit = Get<u32>(j, "limit", ctx, 0);
  return {base, limit};
}

FunctionDesc ParseFunction(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx,
           {"function", "vendor", "device_id", "class", "revision", "header_type", "command", "status",
            "interrupt_line", "interrupt_pin", "subsystem_vendor", "subsystem_id", "bars", "rom", "capabilities",
            "cap_ptr", "bridge", "config"});
  FunctionDesc f;
  f.function = Get<u8>(j, "function", ctx, 0, 7);
  f.vendor = Get<u16>(j, "vendor", ctx, 0xFFFF);
  f.device_id = Get<u16>(j, "device_id", ctx, 0xFFFF);
  f.class_code = Get<u32>(j, "class", ctx, 0, 0xFFFFFF);
  f.revision = Get<u8>(j, "revision", ctx, 0);
  if (j.contains("header_type")) f.header_type = Get<u8>(j, "header_type", ctx, 0);
  f.command = Get<u16>(j, "command", ctx, 0);
  if (j.contains("status")) f.status = Get<u16>(j, "status", ctx, 0);
  f.interrupt_line = Get<u8>(j, "interrupt_line", ctx, 0);
  f.interrupt_pin = Get<u8>(j, "interrupt_pin", ctx, 0);
  f.subsystem_vendor = Get<u16>(j, "subsystem_vendor", ctx, 0);
  f.subsystem_id = Get<u16>(j, "subsystem_id", ctx, 0);
  if (j.contains("bars")) {
    const json& bars = j["bars"];
    if (!bars.is_array()) Fail(Where(ctx, "bars") + ": expected an array");
    for (size_t i = 0; i < bars.size(); ++i) {
      std::string c = Where(ctx, "bars[" + std::to_string(i) + "]");
      OnlyKeys(bars[i], c, {"index", "size", "value", "io", "prefetchable", "region"});
      BarDesc b;
      b.index = Get<u8>(bars[i], "index", c, static_cast<u8>(i), 5);
      b.size = Get<u32>(bars[i], "size", c, 0);
      b.value = Get<u32>(bars[i], "value", c, 0);
      b.io = GetBool(bars[i], "io", c, false);
      b.prefetchable = GetBool(bars[i], "prefetchable", c, false);
      b.region = GetString(bars[i], "region", c, b.io ? "registers" : "");
      f.bars.push_back(b);
    }
  }
  if (j.contains("rom")) {
    const json& r = j["rom"];
    std::string c = Where(ctx, "rom");
    OnlyKeys(r, c, {"size", "value", "enabled"});
    f.rom_size = Get<u32>(r, "size", c, 0);
    f.rom_value = Get<u32>(r, "value", c, 0) | (GetBool(r, "enabled", c, false) ? 1u : 0u);
  }
  if (j.contains("capabilities")) {
    const json& caps = j["capabilities"];
    if (!caps.is_array()) Fail(Where(ctx, "capabilities") + ": expected an array");
    for (size_t i = 0; i < caps.size(); ++i) {
      std::string c = Where(ctx, "capabilities[" + std::to_string(i) + "]");
      OnlyKeys(caps[i], c, {"at", "id", "next", "data"});
      CapDesc cap;
      cap.at = Get<u8>(caps[i], "at", c, 0);
      cap.id = Get<u8>(caps[i], "id", c, 0);
      if (caps[i].contains("next")) cap.next = Get<u8>(caps[i], "next", c, 0);
      if (caps[i].contains("data")) cap.data = Bytes(caps[i]["data"], Where(c, "data"));
      f.caps.push_back(cap);
    }
  }
  if (j.contains("cap_ptr")) f.cap_ptr = Get<u8>(j, "cap_ptr", ctx, 0);
  if (j.contains("bridge")) {
    const json& b = j["bridge"];
    std::string c = Where(ctx, "bridge");
    OnlyKeys(b, c, {"primary", "secondary", "subordinate", "memory", "prefetchable", "memory_window", "prefetch_window"});
    BridgeDesc br;
    br.primary = Get<u8>(b, "primary", c, 0);
    br.secondary = Get<u8>(b, "secondary", c, 0);
    br.subordinate = Get<u8>(b, "subordinate", c, br.secondary);
    if (b.contains("memory")) {
      auto [base, limit] = Window(b["memory"], Where(c, "memory"));
      br.memory_window = BridgeDesc::Window(base, limit);
    }
    if (b.contains("prefetchable")) {
      auto [base, limit] = Window(b["prefetchable"], Where(c, "prefetchable"));
      br.prefetch_window = BridgeDesc::Window(base, limit);
    }
    br.memory_window = Get<u32>(b, "memory_window", c, br.memory_window);
    br.prefetch_window = Get<u32>(b, "prefetch_window", c, br.prefetch_window);
    f.bridge = br;
  }
  if (j.contains("config")) {
    const json& cf = j["config"];
    if (!cf.is_array()) Fail(Where(ctx, "config") + ": expected an array");
    for (size_t i = 0; i < cf.size(); ++i) {
      std::string c = Where(ctx, "config[" + std::to_string(i) + "]");
      OnlyKeys(cf[i], c, {"at", "bytes", "wmask"});
      ConfigPatch p;
      p.at = Get<u8>(cf[i], "at", c, 0);
      if (cf[i].contains("bytes")) p.bytes = Bytes(cf[i]["bytes"], Where(c, "bytes"));
      if (cf[i].contains("wmask")) p.wmask = Bytes(cf[i]["wmask"], Where(c, "wmask"));
      f.config.push_back(p);
    }
  }
  return f;
}

void ParseEeprom(const json& j, DeviceDesc& d, const std::string& ctx) {
  OnlyKeys(j, ctx, {"words", "serial", "checksum", "fill"});
  d.has_eeprom = true;
  u16 fill = Get<u16>(j, "fill", ctx, 0);
  d.eeprom.fill(fill);
  if (j.contains("words")) {
    const json& w = j["words"];
    std::string c = Where(ctx, "words");
    if (w.is_array()) {
      if (w.size() > kEepromWords) Fail(c + ": more than 64 words");
      for (size_t i = 0; i < w.size(); ++i) d.eeprom[i] = static_cast<u16>(Number(w[i], c, 0xFFFF));
    } else if (w.is_object()) {
      for (auto it = w.begin(); it != w.end(); ++it) {
        u64 idx = Number(json(it.key()), c, kEepromWords - 1);
        d.eeprom[idx] = static_cast<u16>(Number(it.value(), Where(c, it.key()), 0xFFFF));
      }
    } else {
      Fail(c + ": expected an array or an object of index: value");
    }
  }
  if (j.contains("serial")) {
    u32 s = Get<u32>(j, "serial", ctx, 0);
    d.eeprom[3] = static_cast<u16>(s);
    d.eeprom[4] = static_cast<u16>(s >> 16);
  }
  d.eeprom_auto_checksum = true;
  if (j.contains("checksum")) {
    const json& c = j["checksum"];
    if (c.is_string() && c.get<std::string>() == "auto") {
      d.eeprom_auto_checksum = true;
    } else {
      d.eeprom_auto_checksum = false;
      d.eeprom[0] = static_cast<u16>(Number(c, Where(ctx, "checksum"), 0xFFFF));
    }
  } else if (j.contains("words")) {
    // A word 0 given among the words is taken as it is.
    const json& w = j["words"];
    if ((w.is_array() && !w.empty()) || (w.is_object() && w.contains("0"))) d.eeprom_auto_checksum = false;
  }
}

// A BIOS image named by a description: a regular file below the
// description's folder ("" = the current directory), at most kMaxBiosFile
// bytes. The size is checked before anything is read, so a device or a
// pipe is refused instead of read without end.
std::vector<u8> ReadBiosFile(const std::string& name, const std::string& ctx, const std::string& base_dir) {
  namespace fs = std::filesystem;
  const fs::path rel(name);
  if (name.empty() || rel.is_absolute()) Fail(ctx + ": the file must be named relative to the description's folder");
  std::error_code ec;
  const fs::path base = fs::canonical(base_dir.empty() ? fs::path(".") : fs::path(base_dir), ec);
  if (ec) Fail(ctx + ": the description's folder cannot be resolved");
  const fs::path path = fs::weakly_canonical(base / rel, ec);
  if (ec) Fail(ctx + ": cannot resolve " + name);
  const fs::path inside = path.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") Fail(ctx + ": " + name + " is outside the description's folder");
  if (!fs::is_regular_file(path, ec)) Fail(ctx + ": " + name + " is not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) Fail(ctx + ": cannot read " + name);
  if (size > kMaxBiosFile) Fail(ctx + ": image larger than 16 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(ctx + ": cannot read " + name);
  std::vector<u8> img(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(img.data()), static_cast<std::streamsize>(img.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) Fail(ctx + ": " + name + " changed while it was read");
  return img;
}

std::vector<u8> ParseBios(const json& j, const std::string& ctx, const std::string& base_dir) {
  OnlyKeys(j, ctx, {"file", "size", "patches"});
  if (j.contains("file")) {
    if (j.contains("size") || j.contains("patches")) Fail(ctx + ": a file or a generated image, not both");
    return ReadBiosFile(GetString(j, "file", ctx), ctx, base_dir);
  }
  u32 size = Get<u32>(j, "size", ctx, 0x8000, 16u << 20);
  std::vector<std::pair<u32, std::vector<u8>>> patches;
  if (j.contains("patches")) {
    const json& ps = j["patches"];
    if (!ps.is_array()) Fail(Where(ctx, "patches") + ": expected an array");
    for (size_t i = 0; i < ps.size(); ++i) {
      std::string c = Where(ctx, "patches[" + std::to_string(i) + "]");
      OnlyKeys(ps[i], c, {"at", "text", "bytes", "u16"});
      u32 at = Get<u32>(ps[i], "at", c, 0);
      std::vector<u8> bytes;
      if (ps[i].contains("text")) {
        std::string t = GetString(ps[i], "text", c);
        bytes.assign(t.begin(), t.end());
      }
      if (ps[i].contains("bytes")) {
        std::vector<u8> b = Bytes(ps[i]["bytes"], Where(c, "bytes"));
        bytes.insert(bytes.end(), b.begin(), b.end());
      }
      if (ps[i].contains("u16")) {
        u16 v = Get<u16>(ps[i], "u16", c, 0);
        bytes.push_back(static_cast<u8>(v));
        bytes.push_back(static_cast<u8>(v >> 8));
      }
      if (u64(at) + bytes.size() >= size) Fail(c + ": outside the image");
      patches.emplace_back(at, std::move(bytes));
    }
  }
  return MakeBiosImage(size, patches);
}

S3Desc ParseS3(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"cr", "sr", "eeprom", "sense", "locks", "glint"});
  S3Desc s;
  for (const char* file : {"cr", "sr"}) {
    if (!j.contains(file)) continue;
    const json& regs = j[file];
    std::string c = Where(ctx, file);
    if (!regs.is_object()) Fail(c + ": expected an object of \"index\": value");
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      u8 index = static_cast<u8>(Number(json(it.key()), c, 0xFF));
      u8 value = static_cast<u8>(Number(it.value(), c + "." + it.key(), 0xFF));
      (file[0] == 'c' ? s.cr : s.sr).emplace_back(index, value);
    }
  }
  s.eeprom = GetString(j, "eeprom", ctx, "93c46");
  if (s.eeprom != "93c46" && s.eeprom != "93c56" && s.eeprom != "i2c")
    Fail(Where(ctx, "eeprom") + ": expected 93c46, 93c56 or i2c");
  if (j.contains("sense")) s.sense = Number(j["sense"], Where(ctx, "sense"), 1) != 0;
  if (j.contains("locks")) {
    if (!j["locks"].is_boolean()) Fail(Where(ctx, "locks") + ": expected true or false");
    s.locks = j["locks"].get<bool>();
  }
  if (j.contains("glint")) {
    const json& g = j["glint"];
    std::string c = Where(ctx, "glint");
    if (!g.is_object()) Fail(c + ": expected an object");
    OnlyKeys(g, c, {"device_id", "revision", "control", "localbuffer", "framebuffer", "localbuffer_mb", "framebuffer_mb"});
    S3GlintHalf half;
    if (g.contains("device_id")) half.device_id = static_cast<u16>(Number(g["device_id"], Where(c, "device_id"), 0xFFFF));
    if (g.contains("revision")) half.revision = static_cast<u8>(Number(g["revision"], Where(c, "revision"), 0xFF));
    for (const char* bar : {"control", "localbuffer", "framebuffer"})
      if (g.contains(bar)) {
        u32 v = static_cast<u32>(Number(g[bar], Where(c, bar), 0xFFFFFFFFu));
        (bar[0] == 'c' ? half.control : bar[0] == 'l' ? half.localbuffer : half.framebuffer) = v;
      }
    for (const char* mb : {"localbuffer_mb", "framebuffer_mb"})
      if (g.contains(mb)) {
        u32 v = static_cast<u32>(Number(g[mb], Where(c, mb), 32));
        if (v == 0) Fail(Where(c, mb) + ": at least 1 MB");
        (mb[0] == 'l' ? half.localbuffer_bytes : half.framebuffer_bytes) = v << 20;
      }
    s.glint = half;
  }
  return s;
}

// The knobs j names, over the ones of base.
ChipKnobs ParseKnobs(const json& j, const std::string& ctx, const ChipKnobs& base = {}) {
  if (!j.is_object()) Fail(ctx + ": expected an object");
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!IsKnobName(it.key())) Fail(Where(ctx, it.key()) + ": unknown knob");
  ChipKnobs k = base;
  auto number = [&](const char* key, u64 max) { return static_cast<u32>(Number(j[key], Where(ctx, key), max)); };
  for (auto [key, field] : {std::pair{"strap", &k.strap}, {"fifo", &k.fifo}, {"lbctl", &k.lbctl}, {"fbctl", &k.fbctl},
                            {"retrace_hz", &k.retrace_hz}})
    if (j.contains(key)) *field = number(key, 0xFFFFFFFFu);
  if (j.contains("lb_banks")) {
    k.lb_banks = number("lb_banks", 2);
    if (k.lb_banks != 1 && k.lb_banks != 2) Fail(Where(ctx, "lb_banks") + ": 1 or 2");
  }
  if (k.retrace_hz && !*k.retrace_hz) Fail(Where(ctx, "retrace_hz") + ": not 0");
  if (j.contains("dma_polls")) k.dma_polls = number("dma_polls", 0xFFFFFFFFu);
  for (auto [key, field] : {std::pair{"never_ready", &k.never_ready}, {"block_fill_restricted", &k.block_fill_restricted},
                            {"no_write_mask", &k.no_write_mask}, {"dma_stall", &k.dma_stall}, {"no_irq", &k.no_irq},
                            {"stale_dma", &k.stale_dma}})
    if (j.contains(key)) {
      if (!j[key].is_boolean()) Fail(Where(ctx, key) + ": expected true or false");
      *field = j[key].get<bool>();
    }
  return k;
}

DeviceDesc ParseDevice(const json& j, const std::string& ctx, const std::string& base_dir) {
  OnlyKeys(j, ctx,
           {"name", "kind", "bus", "device", "functions", "chips", "knobs", "ramdac", "clock", "framebuffer_mb",
            "framebuffer_kb", "framebuffer_bytes", "localbuffer_mb", "localbuffer_kb", "localbuffer_bytes", "eeprom",
            "bios", "monitor", "ports", "owner", "s3"});
  DeviceDesc d;
  d.name = GetString(j, "name", ctx, ctx);
  d.kind = ParseKind(GetString(j, "kind", ctx, "generic"), Where(ctx, "kind"));
  d.bus = Get<u8>(j, "bus", ctx, 0);
  d.device = Get<u8>(j, "device", ctx, 0, 31);
  if (!j.contains("functions") || !j["functions"].is_array()) Fail(Where(ctx, "functions") + ": expected an array");
  for (size_t i = 0; i < j["functions"].size(); ++i)
    d.functions.push_back(ParseFunction(j["functions"][i], Where(ctx, "functions[" + std::to_string(i) + "]")));
  if (j.contains("chips")) {
    if (!j["chips"].is_array()) Fail(Where(ctx, "chips") + ": expected an array of names");
    for (const json& c : j["chips"]) {
      if (!c.is_string()) Fail(Where(ctx, "chips") + ": expected an array of names");
      d.chips.push_back(c.get<std::string>());
    }
  }
  if (j.contains("knobs")) d.knobs = ParseKnobs(j["knobs"], Where(ctx, "knobs"));
  d.ramdac = GetString(j, "ramdac", ctx);
  d.owner = GetString(j, "owner", ctx);
  d.clock = GetString(j, "clock", ctx);
  d.framebuffer_bytes = MemorySize(j, "framebuffer", ctx);
  d.localbuffer_bytes = MemorySize(j, "localbuffer", ctx);
  if (j.contains("eeprom")) ParseEeprom(j["eeprom"], d, Where(ctx, "eeprom"));
  if (j.contains("bios")) d.bios = ParseBios(j["bios"], Where(ctx, "bios"), base_dir);
  if (j.contains("monitor")) d.monitor = ParseMonitor(j["monitor"], Where(ctx, "monitor"));
  if (j.contains("s3")) d.s3 = ParseS3(j["s3"], Where(ctx, "s3"));
  if (j.contains("ports")) {
    const json& ps = j["ports"];
    std::string c = Where(ctx, "ports");
    if (!ps.is_array()) Fail(c + ": expected an array of [first, count]");
    std::vector<std::pair<u32, u32>> v;
    for (const json& p : ps) {
      if (!p.is_array() || p.size() != 2) Fail(c + ": expected an array of [first, count]");
      v.emplace_back(static_cast<u32>(Number(p[0], c, 0xFFFF)), static_cast<u32>(Number(p[1], c, 0x10000)));
    }
    d.ports = v;
  }
  return d;
}

RegistrySeed ParseSeed(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"key", "name", "dword", "string", "binary", "multi_string"});
  RegistrySeed s;
  s.key = GetString(j, "key", ctx);
  s.name = GetString(j, "name", ctx);
  int kinds = j.contains("dword") + j.contains("string") + j.contains("binary") + j.contains("multi_string");
  if (kinds != 1) Fail(ctx + ": give exactly one of dword, string, binary, multi_string");
  if (j.contains("dword")) {
    s.type = RegistrySeed::kDword;
    s.dword = Get<u32>(j, "dword", ctx, 0);
  } else if (j.contains("string")) {
    s.type = RegistrySeed::kString;
    s.string = GetString(j, "string", ctx);
  } else if (j.contains("binary")) {
    s.type = RegistrySeed::kBinary;
    s.binary = Bytes(j["binary"], Where(ctx, "binary"));
  } else {
    s.type = RegistrySeed::kMultiString;
    if (!j["multi_string"].is_array()) Fail(Where(ctx, "multi_string") + ": expected an array of strings");
    for (const json& t : j["multi_string"]) {
      if (!t.is_string()) Fail(Where(ctx, "multi_string") + ": expected an array of strings");
      s.strings.push_back(t.get<std::string>());
    }
  }
  return s;
}

}  // namespace

bool ParseKnobsJson(const std::string& text, ChipKnobs* out, std::string* error) {
  try {
    *out = ParseKnobs(json::parse(text), "knobs", *out);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool ParseMachineJson(const std::string& text, MachineDesc* out, std::string* error, const std::string& base_dir) {
  try {
    json j = json::parse(text);
    OnlyKeys(j, "machine", {"name", "ram", "buses", "devices", "monitor", "registry", "cpu"});
    MachineDesc d;
    d.name = GetString(j, "name", "machine");
    if (j.contains("ram")) {
      const json& r = j["ram"];
      OnlyKeys(r, "ram", {"base", "mb", "kb", "bytes"});
      d.ram_base = Get<u32>(r, "base", "ram", d.ram_base);
      if (r.contains("mb") + r.contains("kb") + r.contains("bytes") > 1) Fail("ram: give the size once");
      if (r.contains("mb")) d.ram_bytes = static_cast<u32>(Number(r["mb"], "ram.mb", 1024) << 20);
      if (r.contains("kb")) d.ram_bytes = static_cast<u32>(Number(r["kb"], "ram.kb", 1024u << 10) << 10);
      if (r.contains("bytes")) d.ram_bytes = Get<u32>(r, "bytes", "ram", 0);
    }
    if (j.contains("buses")) {
      if (!j["buses"].is_array()) Fail("buses: expected an array");
      d.buses.clear();
      for (const json& b : j["buses"]) d.buses.push_back(static_cast<u8>(Number(b, "buses", 255)));
    }
    if (j.contains("devices")) {
      if (!j["devices"].is_array()) Fail("devices: expected an array");
      for (size_t i = 0; i < j["devices"].size(); ++i)
        d.devices.push_back(ParseDevice(j["devices"][i], "devices[" + std::to_string(i) + "]", base_dir));
    }
    if (j.contains("monitor")) d.monitor = ParseMonitor(j["monitor"], "monitor");
    if (j.contains("cpu")) {
      const json& c = j["cpu"];
      OnlyKeys(c, "cpu", {"family", "model", "cpuid"});
      MachineDesc::CpuDesc cpu;
      cpu.family = Get<u32>(c, "family", "cpu", cpu.family, 15);
      cpu.model = Get<u32>(c, "model", "cpu", cpu.model, 15);
      cpu.cpuid = GetBool(c, "cpuid", "cpu", true);
      d.cpu = cpu;
    }
    if (j.contains("registry")) {
      if (!j["registry"].is_array()) Fail("registry: expected an array");
      for (size_t i = 0; i < j["registry"].size(); ++i)
        d.registry.push_back(ParseSeed(j["registry"][i], "registry[" + std::to_string(i) + "]"));
    }
    *out = std::move(d);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool LoadMachineJson(const std::string& text, std::string* error, const std::string& base_dir) {
  MachineDesc d;
  if (!ParseMachineJson(text, &d, error, base_dir)) {
    ResetMachine();
    return false;
  }
  return BuildMachine(d, error);
}

bool ParseMachineFile(const std::string& path, MachineDesc* out, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  // Only a regular file of bounded size is read (a device would never end).
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("not a readable regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail("cannot read the file");
  if (size > kMaxDescriptionFile) return fail("description larger than 16 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the file");
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  std::string err;
  if (!ParseMachineJson(text, out, &err, dir)) return fail(err);
  return true;
}

bool LoadMachineFile(const std::string& path, std::string* error) {
  MachineDesc d;
  if (!ParseMachineFile(path, &d, error)) {
    ResetMachine();
    return false;
  }
  std::string err;
  bool ok = BuildMachine(d, &err);
  if (!ok && error) *error = path + ": " + err;
  return ok;
}

}  // namespace hw
