/*
 * Sends video device requests for tests and builds their input records. Modes and SetMode both go
 * through Io; an entry that FindMode picks from the Modes list can be passed to SetMode.
 * RegRequest only fills a byte buffer and sends nothing.
 */
#include "requests.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tavoif.h"

namespace support {

ULONG Io(HANDLE device, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info) {
  ULONG returned = 0;
  const ULONG st = VideoDeviceIoControl(device, code, const_cast<void*>(in), in_len, out, out_len, &returned);
  if (info) *info = returned;
  return st;
}

std::vector<VIDEO_MODE_INFORMATION> Modes(HANDLE device) {
  VIDEO_NUM_MODES n{};
  EXPECT_EQ(Io(device, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n), NO_ERROR);
  EXPECT_EQ(n.ModeInformationLength, sizeof(VIDEO_MODE_INFORMATION));
  std::vector<VIDEO_MODE_INFORMATION> m(n.NumModes);
  ULONG info = 0;
  const ULONG bytes = n.NumModes * static_cast<ULONG>(sizeof(VIDEO_MODE_INFORMATION));
  // With zero modes the list request is skipped, and info and bytes are both 0 below.
  if (n.NumModes) {
    EXPECT_EQ(Io(device, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, m.data(), bytes, &info), NO_ERROR);
  }
  EXPECT_EQ(info, bytes);
  return m;
}

const VIDEO_MODE_INFORMATION* FindMode(const std::vector<VIDEO_MODE_INFORMATION>& modes, ULONG w, ULONG h, ULONG bpp,
                                       ULONG hz) {
  // The first match wins; the pointer aims into the caller's vector, so it must not outlive it.
  for (const auto& m : modes)
    if (m.VisScreenWidth == w && m.VisScreenHeight == h && m.BitsPerPlane == bpp && m.Frequency == hz) return &m;
  return nullptr;
}

ULONG SetMode(HANDLE device, const VIDEO_MODE_INFORMATION& mode) {
  return Io(device, IOCTL_VIDEO_SET_CURRENT_MODE, &mode, sizeof mode, nullptr, 0);
}

std::vector<unsigned char> RegRequest(const std::u16string& name, ULONG selector, bool terminated) {
  // The zero fill supplies the NUL: a two-character name takes the header plus 6 bytes.
  std::vector<unsigned char> b(TAVO_REG_REQUEST_HEADER + (name.size() + 1) * 2, 0);
  const RegValueRequest head{static_cast<ULONG>(b.size()), 4, 0x55, 0, selector, {}};
  std::memcpy(b.data(), &head, TAVO_REG_REQUEST_HEADER);
  std::memcpy(b.data() + offsetof(RegValueRequest, wcName), name.c_str(), name.size() * 2);
  // Overwrites the NUL's first byte, leaving the size unchanged.
  if (!terminated) b[b.size() - 2] = 'x';
  return b;
}

}  // namespace support
