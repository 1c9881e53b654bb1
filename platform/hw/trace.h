// The access log of the simulated machine: every device access of the
// buses (register and memory accesses that reach a device region or no
// device, port accesses, PCI configuration accesses) as one decoded line:
// virtual time, read or write, width, address, the device and region that
// answered, the register's name where the model kind is known, the value.
// Plain memory read and written in place (RAM, installed frame-buffer and
// local-buffer memory in a view) is not a bus access and is not logged.
//
//   hw::trace::Start(path, &err)   logs from now on into the file ("-":
//                                  standard output)
//   hw::trace::Stop(&err)          flushes and closes; the lines written,
//                                  and *err set when they could not all be
//
// A filter keeps only some lines: words apart by commas, each a space
// (mem, port, cfg), a device (the whole column, or its board or its region
// alone) or a register name (in any case); a word with a leading "!"
// drops the lines it names. A line is kept when it matches some plain word
// (or there is none) and no dropping word.
//
// The taps sit in the bus access functions (decode.h) and the PCI
// configuration access (pci.h); while no log is open they cost one test of
// a flag.
//
// Line format (fields separated by blanks, the register column may be
// empty):
//   <ns, 12 digits> <R|W><1|2|4> <mem|port|cfg> <address> <device> [<register>] = <value>
// address: mem 0x%08X, port 0x%04X, cfg BB:DD.F+0xOO; device: board/region
// (mem, port) or board/fnN (cfg); "-" for nothing decoding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class Region;

namespace trace {

namespace detail {
extern bool on;
void Access(bool port, u32 address, const Region* region, u32 offset, unsigned size, u32 value, bool write);
void Config(u32 bus, u32 slot, u32 offset, const u8* bytes, u32 length, bool present, bool write);
}  // namespace detail

inline bool On() { return __builtin_expect(detail::on, false); }

struct Filter {
  std::vector<std::string> keep, drop;  // lower case
};
// Reads a filter; false with *error for an empty word.
bool ParseFilter(const std::string& text, Filter* out, std::string* error);

bool Start(const std::string& path, std::string* error = nullptr, const std::string& filter = "");
uint64_t Stop(std::string* error = nullptr);

// The register name a model kind gives an offset of a region (empty when
// it has none); the lookup the log uses, for tests.
std::string RegisterName(const Region* region, u32 offset, unsigned size, bool write);
std::string PortName(u32 port, bool write);
std::string ConfigName(u32 offset);

}  // namespace trace
}  // namespace hw
