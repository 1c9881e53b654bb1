// Fuzz target of the request dispatcher: the default machine is booted once
// with the miniport objects linked in; every input then becomes up to four
// device requests through the graphics engine's sender, the first in the
// system process, each later one in the process its first byte picks (the
// system or one of two client processes), with a code taken from the
// request table (or any code), random lengths and random buffer contents;
// or the first byte ends a client mid-way (a new one takes its place), which
// must leave no page of it locked and every pool buffer it mapped or had
// held for it free for the next.
// A request that makes the video port catch a fault (information beyond the
// output on success, a bad free) aborts the run, as do the sanitizers; so
// does a pool buffer with two owners: held for the driver or another
// process's render context while a process maps it, or held while mapped.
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
#include "tavoif.h"

namespace {

using fuzz::Die;

// Every code of the request table, and neighbours that have no handler.
const ULONG kCodes[] = {IOCTL_VIDEO_QUERY_AVAIL_MODES,
                        IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES,
                        IOCTL_VIDEO_QUERY_CURRENT_MODE,
                        IOCTL_VIDEO_SET_CURRENT_MODE,
                        IOCTL_VIDEO_RESET_DEVICE,
                        IOCTL_VIDEO_SET_COLOR_REGISTERS,
                        IOCTL_VIDEO_MAP_VIDEO_MEMORY,
                        IOCTL_VIDEO_UNMAP_VIDEO_MEMORY,
                        IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES,
                        IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES,
                        IOCTL_VIDEO_SHARE_VIDEO_MEMORY,
                        IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY,
                        IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS,
                        IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD,
                        IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_GDC,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_GHW,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_OPT,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_MBS,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_LAD,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_MIO,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_IO,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_OFF,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_EXT,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_CBFT,
                        IOCTL_VIDEO_TAVO_QUERY_CURRENT_BUF,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GDC,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GHW,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OPT,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MBS,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MEMBASES,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MIO,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_IO,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OFF,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CBFT,
                        IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_BUF,
                        IOCTL_VIDEO_TAVO_MAP_MEMORY,
                        IOCTL_VIDEO_TAVO_UNMAP_MEMORY,
                        IOCTL_VIDEO_TAVO_REG_QUERY_ULONG,
                        IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE,
                        IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK,
                        IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK,
                        IOCTL_VIDEO_TAVO_REG_SET_ULONG,
                        IOCTL_VIDEO_TAVO_REG_QUERY_STRING,
                        IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS,
                        IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS,
                        IOCTL_VIDEO_TAVO_QUERY_GLINT_INFO,
                        IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF,
                        IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO,
                        IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME,
                        IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER,
                        IOCTL_VIDEO_TAVO_UNMAP_FILE_HANDLE,
                        IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_1,
                        IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_2,
                        IOCTL_VIDEO_TAVO_DMA_TRANSFER,
                        IOCTL_VIDEO_TAVO_SLEEP,
                        IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY,
                        IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY,
                        IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY,
                        IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY,
                        IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY,
                        IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY,
                        IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF,
                        IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT,
                        IOCTL_VIDEO_TAVO_SET_STEREO_MODES,
                        IOCTL_VIDEO_TAVO_LAST + 4,
                        IOCTL_VIDEO_TAVO_FIRST + 2,
                        IOCTL_VIDEO_SET_CURRENT_MODE + 1,
                        VIDEO_CTL_CODE(0),
                        IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER,
                        IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
constexpr ULONG kMaxLength = 0x3000;

constexpr size_t kMaxRequests = 4;
constexpr ULONG kPoolIndexLimit = 256;  // beyond any pool's count

HANDLE g_device;
PVOID g_ext;  // the video device's extension, for the video port's calls
nt::Process* g_processes[3];  // the system process and two clients

void BootOnce() {
  fuzz::BuildOrDie(fuzz::DefaultMachine());
  // Interrupts on, so that the interrupt-block requests have a block.
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintIRQ.Enable", nt::RegValue::FromDword(1));
  if (fuzz::BootLinkedMiniport() != STATUS_SUCCESS || nt::VideoDevices().empty())
    Die("the default machine does not boot");
  g_ext = nt::VideoDevices()[0].extension;
  if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &g_device) != STATUS_SUCCESS) Die("device does not open");
  g_processes[0] = nt::SystemProcess();
  g_processes[1] = nt::CreateUserProcess("client a");
  g_processes[2] = nt::CreateUserProcess("client b");
}

// Who has each pool buffer during one input: the holds made, the views
// mapped (by process), both given back at its end.
struct PoolHolders {
  struct Hold {
    ULONG ulFor = 0;
    nt::Process* process = nullptr;
  };
  Hold hold[kPoolIndexLimit];
  nt::Process* map[kPoolIndexLimit] = {};
  TAVO_DMA_MAP_REQUEST map_request[kPoolIndexLimit] = {};
};

ULONG Index(const std::vector<uint8_t>& in, size_t at) {
  ULONG v = 0;
  if (in.size() >= at + 4) std::memcpy(&v, in.data() + at, 4);
  return v;
}

// The one-owner rule after a request that succeeded (every map and hold
// an input makes is its own: the last input gave everything back).
void Account(ULONG code, nt::Process* p, const std::vector<uint8_t>& in, PoolHolders* h) {
  if (code == IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER) {
    const ULONG i = Index(in, 0);
    if (i >= kPoolIndexLimit) Die("a pool buffer beyond the pool held");
    if (h->map[i]) Die("a pool buffer held while a process maps it");
    if (h->hold[i].ulFor) Die("a pool buffer held twice");
    h->hold[i] = {Index(in, 4), p};
  } else if (code == IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER) {
    const ULONG i = Index(in, 0);
    if (i >= kPoolIndexLimit || !h->hold[i].ulFor) Die("a pool buffer released that no one held");
    h->hold[i] = {};
  } else if (code == IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY) {
    const ULONG i = Index(in, 4);
    if (i >= kPoolIndexLimit) Die("a pool buffer beyond the pool mapped");
    const PoolHolders::Hold& held = h->hold[i];
    if (held.ulFor && !(held.ulFor == TAVO_DMA_CLAIM_CLIENT && held.process == p))
      Die("a held pool buffer mapped by a process it is not held for");
    if (h->map[i]) Die("a pool buffer mapped twice");
    h->map[i] = p;
    std::memcpy(&h->map_request[i], in.data(), sizeof h->map_request[i]);
  } else if (code == IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY) {
    const ULONG i = Index(in, 4);
    if (i >= kPoolIndexLimit || h->map[i] != p) Die("a pool buffer unmapped by a process that did not map it");
    h->map[i] = nullptr;
  }
}

// Ends client k with whatever it still holds and starts a new one in its
// place; the new one must be able to map every pool buffer the old one
// mapped or had held for its contexts.
void EndClient(size_t k, PoolHolders* h, std::vector<size_t>* mappings) {
  nt::Process* const old = g_processes[k];
  nt::DestroyProcess(old);
  if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
  nt::Process* const next = nt::CreateUserProcess(k == 1 ? "client a" : "client b");
  g_processes[k] = next;
  (*mappings)[k] = 0;
  for (ULONG i = 0; i < kPoolIndexLimit; ++i) {
    const bool mapped = h->map[i] == old;
    const bool held = h->hold[i].ulFor == TAVO_DMA_CLAIM_CLIENT && h->hold[i].process == old;
    if (!mapped && !held) continue;
    if (held) h->hold[i] = {};
    h->map[i] = nullptr;
    if (h->hold[i].ulFor) continue;  // held for the driver as well: nobody may map it
    TAVO_DMA_MAP_REQUEST request{};
    request.ulIndex = i;
    TAVO_DMA_MAP_REPLY out{};
    ULONG returned = 0;
    nt::ProcessScope scope(next);
    if (VideoDeviceIoControl(g_device, IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &request, sizeof request, &out, sizeof out,
                             &returned) != NO_ERROR)
      Die("a pool buffer of an ended process is not free for the next");
    if (VideoDeviceIoControl(g_device, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &request, sizeof request, nullptr, 0,
                             &returned) != NO_ERROR)
      Die("a pool buffer mapped after a process ended cannot be unmapped");
  }
}

// Everything the input left held or mapped goes back.
void GiveBack(PoolHolders* h) {
  ULONG returned = 0;
  for (ULONG i = 0; i < kPoolIndexLimit; ++i) {
    if (h->map[i]) {
      nt::ProcessScope scope(h->map[i]);
      if (VideoDeviceIoControl(g_device, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &h->map_request[i],
                               sizeof h->map_request[i], nullptr, 0, &returned) != NO_ERROR)
        Die("a pool buffer mapped by a request cannot be unmapped");
    }
    if (h->hold[i].ulFor) {
      TAVO_DMA_CLAIM release{i, 0};
      if (VideoDeviceIoControl(g_device, IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER, &release, sizeof release, nullptr, 0,
                               &returned) != NO_ERROR)
        Die("a held pool buffer cannot be released");
    }
  }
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
  std::vector<size_t> mappings;
  for (nt::Process* p : g_processes) mappings.push_back(nt::ProcessMappings(p).size());
  const std::set<std::string> values = ServiceValues();
  static PoolHolders holders;
  holders = PoolHolders{};
  for (size_t n = 0; n < kMaxRequests && (n == 0 || !r.Empty()); ++n) {
    const uint32_t who = n ? r.Take(1) % 5 : 0;
    if (who >= 3) {
      EndClient(who - 2, &holders, &mappings);
      continue;
    }
    nt::Process* const process = g_processes[who];
    const uint32_t pick = r.Take(1);
    const ULONG code =
        pick < kCodeCount ? kCodes[pick] : (VIDEO_CTL_CODE(0) | (r.Take(2) & 0x3FFF) << 2 | (pick & 3));
    const ULONG in_len = r.Take(2) % (kMaxLength + 1);
    const ULONG out_len = r.Take(2) % (kMaxLength + 1);
    std::vector<uint8_t> in(in_len), out(out_len);
    for (ULONG i = 0; i < in_len; ++i) in[i] = static_cast<uint8_t>(r.Take(1));

    ULONG returned = 0;
    ULONG status;
    {
      nt::ProcessScope scope(process);
      status = VideoDeviceIoControl(g_device, code, in_len ? in.data() : nullptr, in_len,
                                    out_len ? out.data() : nullptr, out_len, &returned);
    }
    if (status == NO_ERROR && returned > out_len) Die("information beyond the output");
    if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what.c_str());
    if (status == NO_ERROR) Account(code, process, in, &holders);
  }

  // Keep the machine from filling up: the pool buffers the requests mapped
  // or held go back through their own requests; what else they mapped into
  // a process, and new registry values, go again.
  GiveBack(&holders);
  for (size_t k = 0; k < 3; ++k) {
    nt::Process* const p = g_processes[k];
    auto now = nt::ProcessMappings(p);
    nt::ProcessScope scope(p);
    for (size_t i = mappings[k]; i < now.size(); ++i)
      if (!now[i].section) VideoPortUnmapMemory(g_ext, now[i].address, nullptr);
  }
  for (const std::string& v : ServiceValues())
    if (!values.count(v)) nt::RegistryDelete(v);
  return 0;
}
