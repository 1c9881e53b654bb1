// Names the simulator prints beside the numbers the system gives: NT status
// values, the hardware library's bus kinds, select states and aperture kinds.
// Each returns "" for a number it has no name for.
#pragma once
#include <cstdint>
#include <string>

namespace simnames {

std::string NtStatus(uint32_t status);
std::string BusKind(uint32_t kind);
std::string SelectState(uint32_t state);
std::string ApertureKind(uint32_t kind);

// "0xC00000C0 (STATUS_DEVICE_DOES_NOT_EXIST)", or the number alone.
std::string NtStatusText(uint32_t status);

}  // namespace simnames
