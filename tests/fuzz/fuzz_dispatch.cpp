// Fuzz target of the request dispatcher: the default machine is booted once
// with the miniport objects linked in; every input then becomes one device
// request through the graphics engine's sender, with a code taken from the
// request table (or any code), random lengths and random buffer contents.
// A request that makes the video port catch a fault (information beyond the
// output on success, a bad free) aborts the run, as do the sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "linked_miniport.h"
#include "ntsim.h"
#include "tavodma.h"
#include "trovam.h"

namespace {

using fuzz::Die;

// Every code of the request table, and neighbours that have no handler.
const ULONG kCodes[] = {
    0x230400, 0x230404, 0x230408, 0x23040C, 0x230410, 0x23041C, 0x230458, 0x23045C, 0x230460, 0x230464,
    0x230474, 0x230478, 0x232000, 0x232004, 0x232008, 0x23200C, 0x232010, 0x232014, 0x232018, 0x23201C,
    0x232020, 0x232024, 0x232028, 0x23202C, 0x232030, 0x232034, 0x232038, 0x23203C, 0x232040, 0x232044,
    0x232048, 0x23204C, 0x232050, 0x232054, 0x232058, 0x23205C, 0x232060, 0x232064, 0x232068, 0x23206C,
    0x232070, 0x232074, 0x232078, 0x23207C, 0x232080, 0x232084, 0x232088, 0x23208C, 0x232090, 0x232094,
    0x232098, 0x23209C, 0x2320A0, 0x2320B4, 0x2320B8, 0x2320BC, 0x2320C0, 0x2320D4, 0x2320D8, 0x2320E4,
    0x2320E8, 0x2320EC, 0x2320F4, 0x2320F8, 0x2320FC, 0x232100, 0x232104, 0x232108, 0x23210C, 0x232110,
    0x232114, 0x232118, 0x232124, 0x232128, 0x23212C, 0x232002, 0x23040D, 0x230000};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
constexpr ULONG kMaxLength = 0x3000;

HANDLE g_device;
PHW_DEVICE_EXTENSION g_ext;

void BootOnce() {
  fuzz::BuildOrDie(fuzz::DefaultMachine());
  // Interrupts on, so that the interrupt-block requests have a block.
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintIRQ.Enable", nt::RegValue::FromDword(1));
  if (fuzz::BootLinkedMiniport() != STATUS_SUCCESS || nt::VideoDevices().empty())
    Die("the default machine does not boot");
  g_ext = static_cast<PHW_DEVICE_EXTENSION>(nt::VideoDevices()[0].extension);
  if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &g_device) != STATUS_SUCCESS) Die("device does not open");
}

std::set<std::string> ServiceValues() {
  std::set<std::string> s;
  for (const auto& v : nt::RegistryValues(nt::ServiceKeyPath("trovam"))) s.insert(v.first);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_device) BootOnce();
  fuzz::Reader r{data, size};
  const uint32_t pick = r.Take(1);
  const ULONG code = pick < kCodeCount ? kCodes[pick] : (0x230000 | (r.Take(2) & 0x3FFF) << 2 | (pick & 3));
  const ULONG in_len = r.Take(2) % (kMaxLength + 1);
  const ULONG out_len = r.Take(2) % (kMaxLength + 1);
  std::vector<uint8_t> in(in_len), out(out_len);
  for (ULONG i = 0; i < in_len; ++i) in[i] = static_cast<uint8_t>(r.Take(1));

  const size_t mappings = nt::ProcessMappings(nt::SystemProcess()).size();
  const std::set<std::string> values = ServiceValues();
  ULONG returned = 0;
  ULONG status = VideoDeviceIoControl(g_device, code, in_len ? in.data() : nullptr, in_len,
                                      out_len ? out.data() : nullptr, out_len, &returned);
  if (status == NO_ERROR && returned > out_len) Die("information beyond the output");
  if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());

  // Keep the machine from filling up: what the request mapped into the
  // system process, and new registry values, go again. Pool buffers are
  // given back through their unmap request.
  if (PDMA_BUFFER_POOL pool = pTavoPool(g_ext))
    for (uint32_t i = 0; i < pool->ulCount; ++i) {
      if (!pool->Entry[i].ulOwner) continue;
      uint32_t unmap[2] = {0, i};
      if (VideoDeviceIoControl(g_device, 0x232114, unmap, 8, nullptr, 0, &returned) != NO_ERROR)
        Die("a pool buffer mapped by a request cannot be unmapped");
    }
  auto now = nt::ProcessMappings(nt::SystemProcess());
  for (size_t i = mappings; i < now.size(); ++i)
    if (!now[i].section) VideoPortUnmapMemory(g_ext, now[i].address, nullptr);
  for (const std::string& v : ServiceValues())
    if (!values.count(v)) nt::RegistryDelete(v);
  return 0;
}
