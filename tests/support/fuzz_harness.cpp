/*
 * Turns raw fuzz bytes into values and runs a video driver on a simulated machine, ending the
 * process at the first broken expectation. The machine has to be built before the driver's entry
 * runs, and the mode walk needs the video device that this leaves behind. Driver faults collect in
 * a list of the simulator, which is looked at after each request, so the abort comes close to the
 * request that caused it.
 */
#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" const char* __progname;

namespace fuzz {

uint32_t Reader::Take(unsigned bytes) {
  uint32_t v = 0;
  // Bytes past the end of the input count as zero: Take(4) on 34 12 gives 0x1234 and leaves n at
  // 0.
  for (unsigned i = 0; i < bytes && n; ++i, ++p, --n) v |= uint32_t(*p) << (8 * i);
  return v;
}

std::vector<uint8_t> Reader::Bytes(size_t count) {
  if (count > n) count = n;
  std::vector<uint8_t> b(p, p + count);
  p += count;
  n -= count;
  return b;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", __progname, what.c_str());
  std::abort();
}

void CheckDriverFaults() {
  if (!nt::DriverFaults().empty()) Die(nt::DriverFaults().back().what);
}

hw::MachineDesc DefaultMachine() {
  hw::MachineDesc d;
  std::string error;
  if (!hw::ParseMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &d, &error)) Die(error);
  return d;
}

void BuildOrDie(const hw::MachineDesc& desc) {
  std::string error;
  if (!hw::BuildMachine(desc, &error)) Die(error);
}

NTSTATUS RunDriverEntry(DriverEntryFn entry) {
  PDRIVER_OBJECT driver = nt::CreateDriverObject("trovam");
  return entry(driver, nt::DriverRegistryPath(driver));
}

namespace {

ULONG Io(HANDLE h, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len) {
  ULONG returned = 0;
  const ULONG st = VideoDeviceIoControl(h, code, const_cast<void*>(in), in_len, out, out_len, &returned);
  // The returned length is judged only on success.
  if (st == NO_ERROR && returned > out_len) Die("information beyond the output");
  CheckDriverFaults();
  return st;
}

}  // namespace

void WalkModes(uint32_t pick) {
  if (nt::VideoDevices().empty()) return;
  HANDLE h = nullptr;
  if (nt::OpenVideoDevice(nt::VideoDevices()[0].number, &h) != STATUS_SUCCESS) return;
  CheckDriverFaults();
  VIDEO_NUM_MODES n{};
  if (Io(h, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n) == NO_ERROR && n.NumModes) {
    // Bounds the count before it sizes the vector and the byte length below.
    if (n.NumModes > 4096) Die("a mode count beyond any list");
    std::vector<VIDEO_MODE_INFORMATION> modes(n.NumModes);
    const ULONG bytes = n.NumModes * static_cast<ULONG>(sizeof(VIDEO_MODE_INFORMATION));
    if (Io(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes.data(), bytes - 1) == NO_ERROR)
      Die("a mode list one byte short was accepted");
    if (Io(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes.data(), bytes) == NO_ERROR) {
      // The count is not zero here, so the modulo is defined; with 5 modes a pick of 7 sets mode
      // 0, then mode 2.
      for (const VIDEO_MODE_INFORMATION* m : {&modes[0], &modes[pick % modes.size()]}) {
        Io(h, IOCTL_VIDEO_SET_CURRENT_MODE, m, sizeof *m, nullptr, 0);
        VIDEO_MODE_INFORMATION cur{};
        Io(h, IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &cur, sizeof cur);
      }
    }
  }
  nt::CloseVideoDevice(h);
  CheckDriverFaults();
}

}  // namespace fuzz
