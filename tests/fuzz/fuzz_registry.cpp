// Fuzz target of the registry values the miniport reads: every input is a
// few values (a name the miniport reads or any name, any type, any length
// and contents) in the service key or the device key of the default
// machine, which then boots with the miniport objects linked in, opens its
// device, lists its modes and sets two of them. Whatever the values hold,
// the boot fails cleanly or the device works; a fault the video port
// catches aborts the run, as do the sanitizers.
#include <cstdint>
#include <string>

#include "linked_miniport.h"

namespace {

// Every value name the miniport and the library read.
const char* const kNames[] = {
    "GLintIRQ.Enable",        "DisableGlintInterrupts", "ExportOnlyDoubleBufferModes", "ICDInterface.PFD_STEREO",
    "ICDInterface.ICDDLLName", "UseGetAccessRanges",     "GLintDMA.CachedBuffers",      "GLintDMA.NumberOfBuffers",
    "GLintDMA.SizeOfBuffer",  "GLintDMA.UseAGP",        "Gamma.UsePhysicalDMA",        "GlintClockSpeed",
    "GlintGammaClockSpeed",   "PermediaClockSpeed",     "Monitor.Select",              "Monitor.Timings",
    "Map.DeltaMmio",          "Map.FrameBuffer",        "Map.GLintMmio",               "Map.LocalBuffer",
    "BoardName",              "SerNum",
};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr uint32_t kMaxValueBytes = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hw::MachineDesc desc = fuzz::DefaultMachine();
  fuzz::Reader r{data, size};
  fuzz::BuildOrDie(desc);
  const std::string service = nt::ServiceKeyPath("trovam");
  const uint32_t values = 1 + r.Take(1) % 8;
  for (uint32_t i = 0; i < values && !r.Empty(); ++i) {
    // Bit 7 of the pick: the device key; the rest: mostly a known name.
    const uint32_t pick = r.Take(1);
    std::string name;
    if ((pick & 0x7F) < 3 * kNameCount) {
      name = kNames[(pick & 0x7F) % kNameCount];
    } else {
      const std::vector<uint8_t> b = r.Bytes(r.Take(1) % 24);
      name.assign(b.begin(), b.end());
    }
    const std::string key = (pick & 0x80) ? service + "\\Device0" : service;
    nt::RegValue v;
    const uint32_t type = r.Take(1);
    v.type = type < 0xF0 ? type % 8 : r.Take(4);
    v.data = r.Bytes(r.Take(2) % (kMaxValueBytes + 1));
    nt::RegistrySet(key + "\\" + name, v);
  }
  const uint32_t mode_pick = r.Take(2);
  if (fuzz::BootLinkedMiniport() == STATUS_SUCCESS && nt::VideoDevices().empty())
    fuzz::Die("the driver entry succeeded without a device");
  fuzz::CheckDriverFaults();
  fuzz::WalkModes(mode_pick);
  hw::ResetMachine();
  return 0;
}
