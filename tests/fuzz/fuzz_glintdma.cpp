// Fuzz target of the GlintDMA device's request path: the default machine is
// booted once with the miniport objects linked in and interrupts on; every
// input is a short session of a user process: open \\.\GlintDMA, a few
// device requests (map, unmap, map the interrupt block, or any code) with
// random lengths and contents, close. Whatever the session did, closing its
// handle must leave every pool buffer free and nothing mapped in the
// process; a fault the stand-ins catch aborts the run, as do the sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "linked_miniport.h"
#include "ntsimio.h"
#include "tavodma.h"
#include "trovam.h"

namespace {

using fuzz::Die;

constexpr ULONG kCodes[] = {0x232110, 0x232114, 0x232118, 0x2320B4, 0x232100, 0x23210C};
constexpr ULONG kMaxLength = 64;

PHW_DEVICE_EXTENSION g_ext;
bool g_booted;

void BootOnce() {
  fuzz::BuildOrDie(fuzz::DefaultMachine());
  // Interrupts on, so that the interrupt-block requests have a block.
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintIRQ.Enable", nt::RegValue::FromDword(1));
  if (fuzz::BootLinkedMiniport() != STATUS_SUCCESS || nt::VideoDevices().empty())
    Die("the default machine does not boot");
  g_ext = static_cast<PHW_DEVICE_EXTENSION>(nt::VideoDevices()[0].extension);
  HANDLE video = nullptr;
  if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video) != STATUS_SUCCESS) Die("device does not open");
  if (!pTavoPool(g_ext)) Die("no DMA pool");
  g_booted = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_booted) BootOnce();
  fuzz::Reader r{data, size};
  nt::Process* p = nt::CreateUserProcess("fuzz client");
  HANDLE h = nt::user::CreateFile(p, "\\\\.\\GlintDMA");
  if (!h) Die("GlintDMA does not open");
  const uint32_t requests = 1 + r.Take(1) % 6;
  for (uint32_t k = 0; k < requests && r.n; ++k) {
    const uint32_t pick = r.Take(1);
    const size_t count = sizeof kCodes / sizeof kCodes[0];
    const ULONG code = pick < 3 * count ? kCodes[pick % count] : (0x220000 | (r.Take(2) << 2) | (pick & 3));
    const ULONG in_len = r.Take(1) % (kMaxLength + 1), out_len = r.Take(1) % (kMaxLength + 1);
    std::vector<uint8_t> in(in_len), out(out_len);
    for (ULONG i = 0; i < in_len; ++i) in[i] = static_cast<uint8_t>(r.Take(1));
    // Small indexes most of the time, so that maps and unmaps meet.
    if (in_len >= 8 && (in[7] & 0x80) == 0) in[4] &= 15, in[5] = in[6] = in[7] = 0;
    ULONG returned = 0;
    const NTSTATUS st = nt::user::DeviceIoControl(p, h, code, in_len ? in.data() : nullptr, in_len,
                                                  out_len ? out.data() : nullptr, out_len, &returned);
    if (NT_SUCCESS(st) && returned > out_len) Die("information beyond the output");
    if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
  }
  nt::user::CloseHandle(p, h);
  if (!nt::ProcessMappings(p).empty()) Die("a view outlived the handle");
  PDMA_BUFFER_POOL pool = pTavoPool(g_ext);
  for (uint32_t i = 0; i < pool->ulCount; ++i)
    if (pool->Entry[i].ulOwner) Die("a pool buffer stayed owned after the close");
  nt::DestroyProcess(p);
  if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
  return 0;
}
