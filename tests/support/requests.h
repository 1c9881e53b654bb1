// Device requests as the display driver sends them: one request through the
// graphics engine's sender on an open video device, the mode list, a mode
// by its visible size, depth and rate, a mode set, and the registry request
// record of the miniport's private registry requests.
#pragma once
#include <string>
#include <vector>

#include "ntsim.h"

namespace support {

// One request; returns the status, the information field in *info.
ULONG Io(HANDLE device, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info = nullptr);

// The mode list through the count and list requests (a failure fails the test).
std::vector<VIDEO_MODE_INFORMATION> Modes(HANDLE device);

const VIDEO_MODE_INFORMATION* FindMode(const std::vector<VIDEO_MODE_INFORMATION>& modes, ULONG w, ULONG h, ULONG bpp,
                                       ULONG hz);

ULONG SetMode(HANDLE device, const VIDEO_MODE_INFORMATION& mode);

// The registry request record: its size, the value type (4 = DWORD), a
// value of 0x55, a length, the key selector, then the value name in UTF-16
// with its NUL (or without it when terminated is false).
std::vector<unsigned char> RegRequest(const std::u16string& name, ULONG selector, bool terminated = true);

}  // namespace support
