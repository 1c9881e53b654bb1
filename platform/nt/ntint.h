// Internal interfaces between the kernel, registry, I/O and video-port
// stand-ins. Not for drivers or tests (they use ntsim.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ntsim.h"

namespace nt::detail {

using u16str = std::u16string;

// ---- Strings ---------------------------------------------------------------
u16str Widen(const std::string& utf8);
std::string Narrow(const u16str& s);
// A NUL-terminated wide string (empty for NULL), at most max_chars long.
u16str FromWide(PCWSTR s, size_t max_chars = 32767);
u16str FromCounted(PCUNICODE_STRING s);
char16_t Fold(char16_t c);
bool EqualFold(const u16str& a, const u16str& b);
u16str FoldAll(const u16str& s);

// ---- Registry --------------------------------------------------------------
// Full paths ("\Registry\...") without fault injection, for the stand-ins.
bool RegRead(const u16str& key_path, const u16str& name, RegValue* out);
void RegWrite(const u16str& key_path, const u16str& name, uint32_t type, const void* data, uint32_t length);
void RegCreatePath(const u16str& key_path);
void RegistryReset();

// ---- Pool ------------------------------------------------------------------
void PoolReset();

// ---- Resource claims ---------------------------------------------------------
// An owner is a driver object (claims of the driver), a device object of it
// (claims of that device), or a name (system memory, other drivers). Claims
// of a driver and of its own devices never conflict.
struct Owner {
  const void* driver = nullptr;
  const void* device = nullptr;
  bool operator==(const Owner&) const = default;
};
bool SameOwner(const Owner& a, const Owner& b);
Owner NamedOwner(const std::string& name);

// Claim sets of one owner, each replaced as a whole.
enum : uint32_t {
  kSetVerified = 1,   // VideoPortVerifyAccessRanges
  kSetReported = 2,   // IoReportResourceUsage
  kSetStatic = 3,     // system memory, other drivers
  kSetAssigned = 0x100,  // + bus << 8 | slot: VideoPortGetAccessRanges
};

enum Share : uint8_t { kExclusive, kDriverExclusive, kShared };

struct ClaimRange {
  ResourceSpace space = ResourceSpace::Memory;
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  Share share = kExclusive;
};

// Whether any range conflicts with a claim of another owner.
bool ClaimsConflict(const Owner& owner, const std::vector<ClaimRange>& ranges);
void ClaimsReplace(const Owner& owner, uint32_t set, std::vector<ClaimRange> ranges);
void ClaimsReleaseDevice(const void* device);
void ClaimsReleaseDriver(const void* driver);

// ---- Objects -----------------------------------------------------------------
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, const u16str& name, ULONG type,
                      PDEVICE_OBJECT* out);
void DeleteDevice(PDEVICE_OBJECT device);
std::string DeviceName(const void* device);
std::string DriverName(const void* driver);
u16str DriverService(PDRIVER_OBJECT driver);  // the service key name
bool IsDriverObject(const void* p);
void DeleteDriverObject(PDRIVER_OBJECT driver);
void IoReset();

// ---- Processes ---------------------------------------------------------------
// NULL and the current-process handle (-1) mean the current process; an
// unknown handle gives null.
Process* ProcessFromHandle(HANDLE h);
void AddMapping(Process* p, const ProcessMapping& m);
// Removes the mapping at address; false when p has none there.
bool TakeMapping(Process* p, void* address, ProcessMapping* out);
// The end of the run of host addresses from va on that p's memory views
// (its writable ones when write) cover without a gap; 0 when none covers va.
uint64_t ViewRunEnd(const Process* p, uint32_t va, bool write);
void ProcessReset();
using nt::AddProcessEndHook;  // ntsim.h
// Drops the notification routines that lie in a driver image being unloaded.
void DropNotifyRoutinesOf(void* image_handle);

// ---- Video port --------------------------------------------------------------
void VideoPortReset();
void RecordDriverFault(const std::string& what, uint32_t device, uint32_t code = 0);

// ---- Kernel misc -------------------------------------------------------------
void VersionReset();

}  // namespace nt::detail
