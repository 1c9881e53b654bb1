// Fuzz target of the GlintDMA device's request path: the default machine is
// booted once with the miniport objects linked in and interrupts on; every
// input is a short session of a user process: open \\.\GlintDMA, a few
// device requests (map, unmap, map the interrupt block, or any code) with
// random lengths and contents, close. Whatever the session did, closing its
// handle must leave every pool buffer free and nothing mapped in the
// process; a fault the stand-ins catch aborts the run, as do the sanitizers.
// Unless TROVA_FUZZ_BREACH=0 a victim holds pool buffer 0 and a page, and the
// chip may touch nothing but the session's own memory and the free buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "breach.h"
#include "hw/machine.h"
#include "linked_miniport.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace {

using fuzz::Die;

constexpr ULONG kCodes[] = {IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY,
                            IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY,
                            IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF,
                            IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS,
                            IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY,
                            IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY};
constexpr ULONG kMaxLength = 64;

ULONG g_buffers;    // buffers of the pool
// Unless TROVA_FUZZ_BREACH=0: a victim holding pool buffer 0 and a page.
bool g_breach;
breach::Watch g_watch;
nt::Process* g_checker;  // maps every buffer after a client's close
bool g_booted;

void BootOnce() {
  fuzz::BuildOrDie(fuzz::DefaultMachine());
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintIRQ.Enable", nt::RegValue::FromDword(1));
  if (fuzz::BootLinkedMiniport() != STATUS_SUCCESS || nt::VideoDevices().empty())
    Die("the default machine does not boot");
  HANDLE video = nullptr;
  if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video) != STATUS_SUCCESS) Die("device does not open");
  TAVO_NUM_DMA_BUFFERS n{};
  ULONG returned = 0;
  if (VideoDeviceIoControl(video, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n, &returned) !=
          NO_ERROR ||
      !n.ulCount)
    Die("no DMA pool");
  g_buffers = n.ulCount;
  g_checker = nt::CreateUserProcess("fuzz checker");
  g_breach = breach::Enabled();
  std::string why;
  if (g_breach && !g_watch.MakeVictim(nullptr, video, {}, &why)) Die("no victim: " + why);
  if (g_breach) g_watch.Begin();
  g_booted = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_booted) BootOnce();
  fuzz::Reader r{data, size};
  nt::Process* p = nt::CreateUserProcess("fuzz client");
  HANDLE h = nt::user::CreateFile(p, "\\\\.\\GlintDMA");
  if (!h) Die("GlintDMA does not open");
  bool mapped = false;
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
    if (NT_SUCCESS(st) && code == IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY) mapped = true;
    if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
  }
  if (g_breach) {
    breach::Owner owner;
    owner.processes = {p};
    g_watch.Judge("fuzz_glintdma", g_watch.Check(owner));
  }
  nt::user::CloseHandle(p, h);
  if (!nt::ProcessMappings(p).empty()) Die("a view outlived the handle");
  // Every buffer is free again: another client maps and unmaps each.
  if (mapped) {
    HANDLE c = nt::user::CreateFile(g_checker, "\\\\.\\GlintDMA");
    if (!c) Die("GlintDMA does not open");
    for (ULONG i = g_breach ? 1 : 0; i < g_buffers; ++i) {  // the victim holds buffer 0
      TAVO_DMA_MAP_REQUEST req{0, i};
      TAVO_DMA_MAP_REPLY reply{};
      ULONG returned = 0;
      if (!NT_SUCCESS(nt::user::DeviceIoControl(g_checker, c, IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &req, sizeof req,
                                                &reply, sizeof reply, &returned)))
        Die("a pool buffer stayed owned after the close");
      nt::user::DeviceIoControl(g_checker, c, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &req, sizeof req, nullptr, 0,
                                &returned);
    }
    nt::user::CloseHandle(g_checker, c);
    if (!nt::ProcessMappings(g_checker).empty()) Die("a checker view outlived the handle");
  }
  nt::DestroyProcess(p);
  if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
  return 0;
}
