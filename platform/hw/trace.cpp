// The access log (see trace.h): the writer, the device of a region, and the
// register names of every model kind by offset.
#include "hw/trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/pci.h"
#include "hw/ramdac.h"
#include "hw/s3engine.h"
#include "hw/vga.h"

namespace hw::trace {

namespace detail {
bool on = false;
}

namespace {

// ---- Register names by model kind -------------------------------------------------

// The trace's slot: the open log, the device name of each region, and the
// index last written to each indexed register pair (the VGA index ports by
// port number, a RAMDAC's index by its region). A reset keeps the log open.
struct Log : StandInState {
  FILE* file = nullptr;
  bool to_stdout = false;
  Filter filter;
  uint64_t lines = 0;
  std::map<const Region*, std::string> devices;
  u32 devices_epoch = ~0u;
  std::map<u32, u8> port_index;
  std::map<const Region*, u16> dac_index;
  void Reset() override {
    devices.clear();
    devices_epoch = ~0u;
    port_index.clear();
    dac_index.clear();
  }
};

Log& L() {
  static auto* l = &StandIns().Get<Log>(StandIn::kTrace);
  return *l;
}

std::string Hex(u32 v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Indexed data ports: the register behind the index.
std::string IndexedPort(const char* prefix, u32 index_port) {
  auto it = L().port_index.find(index_port);
  return it == L().port_index.end() ? std::string(prefix) + "??" : prefix + Hex(it->second, 2);
}

const GlintChip* GlintOf(const Region* region) { return dynamic_cast<const GlintChip*>(region); }

bool IsP2Dac(const Region* region) {
  for (const auto& b : M().boards)
    for (u32 fn = 0; fn < 8; ++fn)
      if (b->kind == BoardKind::kGlint && static_cast<const GlintBoard*>(b.get())->Control(fn) == region)
        return b->ramdac == "PERMEDIA 2";
  return false;
}

// The offset of RAMDAC direct register r in a control region.
constexpr u32 DacOffset(unsigned r) { return gtag::kDacRegisters + dac::kDirectStride * r; }

// A control register by the chip model's register table; the core
// registers by tag, the FIFO window's words and the RAMDAC's registers by
// what answers them.
std::string GlintName(const GlintChip* chip, u32 offset, unsigned size, bool write) {
  if (const char* n = gtag::ControlName(offset, chip->TableChips())) return n;
  if (offset >= gtag::kCoreBase) {
    const u32 tag = (offset - gtag::kCoreBase) / 8;
    const char* n = GlintTagName(tag);
    return (n ? std::string(n) : "tag " + Hex(tag, 3)) + ((offset & 7) ? "+" + Hex(offset & 7, 1) : "");
  }
  if (offset >= gtag::kFifoWindow && offset < gtag::kFifoWindowEnd) {
    if (!write) return "OutFIFO";
    // An input-FIFO word by what the chip's decoder takes it for: a header,
    // or a value of its tag (while a front end holds its stream back the
    // decoder is behind, and the word keeps the plain name).
    const auto* delta = dynamic_cast<const DeltaChip*>(chip);
    u32 tag = 0;
    if (size != 4 || (delta && delta->HeldWords())) return "InFIFO";
    if (!chip->NextFifoTag(&tag)) return "InFIFO:header";
    const char* n = GlintTagName(tag);
    return "InFIFO:" + (n ? std::string(n) : "tag" + Hex(tag, 3));
  }
  if (offset >= DacOffset(0) && offset < DacOffset(dac::kDirectCount) &&
      (offset - DacOffset(0)) % dac::kDirectStride == 0) {
    const u32 r = (offset - gtag::kDacRegisters) / dac::kDirectStride;
    const Region* key = chip;
    if (IsP2Dac(key)) {
      const char* n = Ramdac::DirectName(Ramdac::kIndexWriteAddr, r);
      return n ? n : "Dac" + std::to_string(r);
    }
    if (r == dac::kIndexData) {
      auto it = L().dac_index.find(key);
      return std::string("DacIndexData[") + (it == L().dac_index.end() ? "????" : Hex(it->second, 4)) + "]";
    }
    const char* n = Ramdac::DirectName(Ramdac::kIndexRegs, r);
    return n ? n : "Dac" + std::to_string(r);
  }
  return "";
}

// The VGA index ports whose data port (the next one) is named by the index.
bool IsIndexPort(u32 port) {
  using namespace vga_port;
  return port == kSeqIndex || port == kGfxIndex || port == kCrtcIndex || port == kCrtcIndexMono;
}

// Keeps the indexes that later data accesses are named by.
void NoteIndex(bool port, u32 address, const Region* region, u32 offset, unsigned size, u32 value) {
  if (port) {
    if (IsIndexPort(address)) L().port_index[address] = static_cast<u8>(value);
    return;
  }
  if (!GlintOf(region) || IsP2Dac(region)) return;
  u16& index = L().dac_index[region];
  if (offset == DacOffset(dac::kIndexLow)) index = static_cast<u16>((index & 0xFF00) | (value & 0xFF));
  if (offset == DacOffset(dac::kIndexHigh)) index = static_cast<u16>((index & 0x00FF) | ((value & 0xFF) << 8));
  (void)size;
}

// ---- Devices -----------------------------------------------------------------------

// A board's name as one field of the line.
std::string Field(std::string s) {
  for (char& c : s)
    if (c == ' ' || c == '\t') c = '_';
  return s.empty() ? "-" : s;
}

void AddDevice(std::map<const Region*, std::string>& d, const Board& b, const Region* r) {
  if (r && !d.count(r)) d[r] = Field(b.name) + "/" + Field(r->name());
}

const std::string& DeviceOf(const Region* region) {
  static const std::string none = "-";
  if (!region) return none;
  Log& l = L();
  if (l.devices_epoch != ::hw::detail::route_epoch) {
    l.devices.clear();
    for (const auto& b : M().boards) {
      for (const PciFunction* f : b->functions) {
        for (unsigned i = 0; i < f->BarCount(); ++i) AddDevice(l.devices, *b, f->bars[i].region);
        AddDevice(l.devices, *b, f->rom);
      }
      AddDevice(l.devices, *b, b->vga_memory);
      AddDevice(l.devices, *b, b->vga_ports);
      AddDevice(l.devices, *b, b->frame_buffer);
      AddDevice(l.devices, *b, b->local_buffer);
      for (const PortClaim& c : b->port_claims) AddDevice(l.devices, *b, c.region);
    }
    l.devices_epoch = ::hw::detail::route_epoch;
  }
  auto it = l.devices.find(region);
  if (it != l.devices.end()) return it->second;
  static const std::string system = "system";
  return system;
}

}  // namespace

StandInState* MakeTraceState() { return new Log; }

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a filter word names the line: its space, its device (whole, or
// the board or the region of board/region) or its register.
bool Names(const std::string& word, const char* space, const std::string& device, const std::string& reg) {
  if (word == space || word == Lower(device) || (!reg.empty() && word == Lower(reg))) return true;
  const size_t slash = device.find('/');
  return slash != std::string::npos &&
         (word == Lower(device.substr(0, slash)) || word == Lower(device.substr(slash + 1)));
}

bool Kept(const Filter& f, const char* space, const std::string& device, const std::string& reg) {
  if (f.keep.empty() && f.drop.empty()) return true;
  for (const std::string& w : f.drop)
    if (Names(w, space, device, reg)) return false;
  if (f.keep.empty()) return true;
  for (const std::string& w : f.keep)
    if (Names(w, space, device, reg)) return true;
  return false;
}

void Line(char rw, unsigned size, const char* space, const std::string& address, const std::string& device,
          const std::string& reg, u32 value, unsigned digits) {
  Log& l = L();
  if (!Kept(l.filter, space, device, reg)) return;
  std::fprintf(l.file, "%012llu %c%u %s %s %s%s%s = 0x%0*X\n", static_cast<unsigned long long>(Now()), rw, size, space,
               address.c_str(), device.c_str(), reg.empty() ? "" : " ", reg.c_str(), static_cast<int>(digits), value);
  ++l.lines;
}

}  // namespace

std::string RegisterName(const Region* region, u32 offset, unsigned size, bool write) {
  if (const GlintChip* chip = GlintOf(region)) return GlintName(chip, offset, size, write);
  return "";
}

std::string PortName(u32 port, bool write) {
  using namespace vga_port;
  if (port == kSeqData) return IndexedPort("SR", kSeqIndex);
  if (port == kGfxData) return IndexedPort("GR", kGfxIndex);
  if (port == kCrtcData) return IndexedPort("CR", kCrtcIndex);
  if (port == kCrtcDataMono) return IndexedPort("CR", kCrtcIndexMono);
  // The VGA core's ports, then the S3 engine's, by their tables.
  if (const char* n = vga_port::Name(port, write)) return n;
  if (const char* n = s3port::Name(port)) return n;
  return "";
}

std::string ConfigName(u32 offset) {
  if (const char* n = pci::ConfigFieldName(offset)) return n;
  return "";
}

bool ParseFilter(const std::string& text, Filter* out, std::string* error) {
  Filter f;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    std::string word = Lower(text.substr(at, comma - at));
    const bool drop = !word.empty() && word[0] == '!';
    if (drop) word.erase(0, 1);
    if (word.empty()) {
      if (error) *error = "an empty word in \"" + text + "\" (words apart by commas: a space, a device or a register)";
      return false;
    }
    (drop ? f.drop : f.keep).push_back(word);
    at = comma + 1;
  }
  if (out) *out = f;
  return true;
}

bool Start(const std::string& path, std::string* error, const std::string& filter) {
  Stop();
  Filter f;
  if (!filter.empty() && !ParseFilter(filter, &f, error)) return false;
  const bool to_stdout = path == "-";
  FILE* file = to_stdout ? stdout : std::fopen(path.c_str(), "w");
  if (!file) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!to_stdout) std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  std::fprintf(file, "# virtual time (ns), access (R/W and bytes), space, address, device, register, value\n");
  if (!filter.empty()) std::fprintf(file, "# filter: %s\n", filter.c_str());
  L().file = file;
  L().to_stdout = to_stdout;
  L().filter = f;
  L().lines = 0;
  // Remembered shortcuts to device regions would bypass the taps.
  ++::hw::detail::route_epoch;
  detail::on = true;
  return true;
}

uint64_t Stop(std::string* error) {
  Log& l = L();
  detail::on = false;
  if (l.file) {
    // A full disk shows at the flush or the close at the latest.
    errno = 0;
    bool failed = std::fflush(l.file) != 0 || std::ferror(l.file);
    if (!l.to_stdout && std::fclose(l.file) != 0) failed = true;
    if (failed && error) *error = std::string("cannot write the trace: ") + std::strerror(errno ? errno : EIO);
  }
  l.file = nullptr;
  l.to_stdout = false;
  l.filter = Filter{};
  return l.lines;
}

namespace detail {

void Access(bool port, u32 address, const Region* region, u32 offset, unsigned size, u32 value, bool write) {
  if (!L().file) return;
  if (write) NoteIndex(port, address, region, offset, size, value);
  if (port)
    Line(write ? 'W' : 'R', size, "port", "0x" + Hex(address, 4), DeviceOf(region), PortName(address, write), value,
         2 * size);
  else
    Line(write ? 'W' : 'R', size, "mem", "0x" + Hex(address, 8), DeviceOf(region),
         RegisterName(region, offset, size, write), value, 2 * size);
  if (port && write && size == 2 && IsIndexPort(address))
    Line('W', 1, "port", "0x" + Hex(address + 1, 4), DeviceOf(region), PortName(address + 1, true), value >> 8, 2);
}

void Config(u32 bus, u32 slot, u32 offset, const u8* bytes, u32 length, bool present, bool write) {
  Log& l = L();
  if (!l.file) return;
  const u32 dev = slot & 31, fn = (slot >> 5) & 7;
  std::string device = "-";
  if (present)
    if (Board* b = M().BoardAt(bus, dev)) device = Field(b->name) + "/fn" + std::to_string(fn);
  char where[24];
  // Whole dwords, words or bytes, as the request was made.
  for (u32 at = 0; at < length;) {
    const u32 n = length - at >= 4 && ((offset + at) & 3) == 0   ? 4
                  : length - at >= 2 && ((offset + at) & 1) == 0 ? 2
                                                                 : 1;
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v |= u32(bytes[at + i]) << (8 * i);
    std::snprintf(where, sizeof where, "%02X:%02X.%X+0x%02X", bus & 0xFF, dev, fn, (offset + at) & 0xFF);
    Line(write ? 'W' : 'R', n, "cfg", where, device, ConfigName(offset + at), v, 2 * n);
    at += n;
  }
}

}  // namespace detail
}  // namespace hw::trace
