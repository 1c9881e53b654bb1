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
                        VIDEO_CTL_CODE(0)};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
constexpr ULONG kMaxLength = 0x3000;

HANDLE g_device;
PVOID g_ext;  // the video device's extension, for the video port's calls

void BootOnce() {
  fuzz::BuildOrDie(fuzz::DefaultMachine());
  // Interrupts on, so that the interrupt-block requests have a block.
  nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\GLintIRQ.Enable", nt::RegValue::FromDword(1));
  if (fuzz::BootLinkedMiniport() != STATUS_SUCCESS || nt::VideoDevices().empty())
    Die("the default machine does not boot");
  g_ext = nt::VideoDevices()[0].extension;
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
  const ULONG code = pick < kCodeCount ? kCodes[pick] : (VIDEO_CTL_CODE(0) | (r.Take(2) & 0x3FFF) << 2 | (pick & 3));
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
  // system process, and new registry values, go again. A pool buffer that
  // the request mapped is given back through its unmap request.
  if (code == IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY && status == NO_ERROR) {
    TAVO_DMA_MAP_REQUEST unmap{};
    std::memcpy(&unmap, in.data(), sizeof unmap);
    if (VideoDeviceIoControl(g_device, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &unmap, sizeof unmap, nullptr, 0,
                             &returned) != NO_ERROR)
      Die("a pool buffer mapped by a request cannot be unmapped");
  }
  auto now = nt::ProcessMappings(nt::SystemProcess());
  for (size_t i = mappings; i < now.size(); ++i)
    if (!now[i].section) VideoPortUnmapMemory(g_ext, now[i].address, nullptr);
  for (const std::string& v : ServiceValues())
    if (!values.count(v)) nt::RegistryDelete(v);
  return 0;
}
