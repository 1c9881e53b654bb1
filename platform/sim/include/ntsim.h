// The kernel, registry, I/O-manager and video-port stand-ins as the
// simulator, the graphics-engine stand-in and the tests see them.
//
// Everything here is cleared when the machine is replaced (hw::ResetMachine,
// hw::LoadMachine*, hw::BuildMachine): loaded miniports are unloaded, device
// and driver objects, claims, mappings and pool blocks are dropped, and the
// registry is rebuilt from its skeleton and the machine's seed values.
//
// Loading a miniport
//   nt::LoadMiniport("trovam.so")   dlopen (RTLD_LOCAL) from the directory of
//                                   the stand-in library (or a path with a
//                                   '/'), creates \Driver\<name> and the
//                                   service key, calls DriverEntry. A failed
//                                   DriverEntry unloads the image again.
//   nt::VideoDevices()              the devices discovery created
//   nt::OpenVideoDevice(n, &h)      opens \Device\Video<n> for the current
//                                   process; the first open runs the
//                                   miniport's initialize routine. Opens
//                                   from a user process are refused.
//   VideoDeviceIoControl(h, ...)    one request through the miniport's
//                                   start-I/O routine (serialized)
//   nt::ResetDisplay()              the miniports' reset routines
//
// Registry
//   Value paths are key path + "\" + value name, for example
//   "\Registry\Machine\System\CurrentControlSet\Services\trovam\Device0\Map.FrameBuffer".
//   Machine seed keys are taken below "\Registry\Machine" unless they start
//   with "\Registry\". Names compare without regard to case.
//
// Faults: pool (hw::FaultSite::Pool), registry calls (FaultSite::Registry)
// and device objects (FaultSite::DeviceCreate) ask hw::Faults() once per call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video.h"

namespace nt {

// ---- Pool ------------------------------------------------------------------

struct PoolStats {
  uint32_t allocations = 0;  // successful allocations
  uint32_t failures = 0;     // allocations refused
  uint32_t frees = 0;
  uint32_t bad_frees = 0;    // frees of pointers that are not live blocks
  uint32_t live_blocks = 0;
  uint64_t live_bytes = 0;
};
PoolStats PoolStatistics();
// Whether p is the start of a live pool block (and its size).
bool PoolBlockSize(const void* p, uint32_t* bytes = nullptr);

// ---- Registry --------------------------------------------------------------

struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;

  uint32_t Dword() const;                  // first 4 bytes (little-endian), 0 when shorter
  std::string String() const;              // UTF-16 text up to the first NUL, as UTF-8
  std::vector<std::string> Strings() const;  // REG_MULTI_SZ parts

  static RegValue FromDword(uint32_t v);
  static RegValue FromString(const std::string& s, uint32_t type = REG_SZ);  // with its NUL
  static RegValue FromBinary(std::vector<uint8_t> bytes);
  static RegValue FromStrings(const std::vector<std::string>& parts);
};

std::optional<RegValue> RegistryGet(const std::string& value_path);
// Creates the missing keys of the path.
void RegistrySet(const std::string& value_path, const RegValue& value);
bool RegistryDelete(const std::string& value_path);
bool RegistryKeyExists(const std::string& key_path);
void RegistryCreateKey(const std::string& key_path);
// Every value below the key (recursive: also below its subkeys), as
// (value path, value), keys in name order, values in creation order.
std::vector<std::pair<std::string, RegValue>> RegistryValues(const std::string& key_path, bool recursive = true);

// Writes and deletes made through the kernel and video-port calls.
struct RegistryWrite {
  std::string path;  // value path
  bool deleted = false;
  RegValue value;
};
const std::vector<RegistryWrite>& RegistryWriteLog();
void ClearRegistryWriteLog();

// "\Registry\Machine\System\CurrentControlSet\Services\<service>"
std::string ServiceKeyPath(const std::string& service);

// ---- Processes -------------------------------------------------------------
// The system process is the kernel and graphics-engine side. A device
// request runs in the process of its caller: the system process for the
// engine's own calls, a client's during that client's escape.

struct Process;
Process* SystemProcess();
Process* CurrentProcess();
Process* CreateUserProcess(const std::string& name);
// Ends the process: the stand-ins' process-end hooks (the graphics
// engine's) and the drivers' process notifications run in its context,
// then its handles are closed, whatever it still has mapped is unmapped
// and it is forgotten.
void DestroyProcess(Process* p);
HANDLE ProcessHandle(const Process* p);
bool IsUserProcess(const Process* p);
// Makes p the current process for the scope's lifetime.
class ProcessScope {
 public:
  explicit ProcessScope(Process* p);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  Process* saved_;
};

struct ProcessMapping {
  void* address = nullptr;  // host address, or the port number for I/O space
  uint64_t physical = 0;
  uint32_t length = 0;
  bool io = false;
  bool write_combined = false;
  bool read_only = false;   // a read-only view
  bool section = false;     // a view of a section object (ZwMapViewOfSection)
};
std::vector<ProcessMapping> ProcessMappings(const Process* p);
// A stand-in's own process-end hook (the graphics engine's), run before
// the drivers' notifications, in the ending process's context.
void AddProcessEndHook(void (*hook)(Process* p));

// ---- Resources -------------------------------------------------------------

enum class ResourceSpace : uint8_t { Memory, Port, Interrupt, Dma };

struct Claim {
  std::string owner;  // "\Device\Video0", "\Driver\name", "driver <name>", "system memory"
  ResourceSpace space = ResourceSpace::Memory;
  uint64_t start = 0;
  uint64_t length = 0;
  bool shared = false;
};
// Every claim in force, in owner order.
std::vector<Claim> Claims();
// A claim of another driver (exclusive unless shared), as a machine's other
// devices would have.
void ClaimForOtherDriver(const std::string& driver, ResourceSpace space, uint64_t start, uint64_t length,
                         bool shared = false);
// Claims the assigned base address ranges of every function of the PCI
// device for another driver. Done at every machine replacement for the
// boards the machine description gives an owner.
void ClaimDeviceForOtherDriver(const std::string& driver, uint32_t bus, uint32_t device);

struct ReportedResource {
  uint32_t interface_type = 0;
  uint32_t bus = 0;
  uint8_t type = CmResourceTypeNull;
  uint8_t share = 0;
  uint16_t flags = 0;
  uint64_t start = 0;    // memory and ports
  uint32_t length = 0;
  uint32_t level = 0, vector = 0, affinity = 0;  // interrupts
};
// One IoReportResourceUsage call.
struct ResourceReport {
  std::string class_name;
  std::string owner;
  bool driver_list = false;  // false: the device list
  bool conflict = false;
  bool claimed = false;
  std::vector<ReportedResource> resources;
};
const std::vector<ResourceReport>& ResourceReports();

// ---- Drivers, devices and the video port -----------------------------------

// A driver object of a driver not loaded from an image (tests that call
// VideoPortInitialize themselves). The registry path is the service key.
PDRIVER_OBJECT CreateDriverObject(const std::string& service);
// The registry path string handed to the driver.
PUNICODE_STRING DriverRegistryPath(PDRIVER_OBJECT driver);

// Loads a miniport image and calls its DriverEntry. The result is
// DriverEntry's (or STATUS_OBJECT_NAME_NOT_FOUND / STATUS_INVALID_IMAGE_FORMAT
// when the image cannot be loaded; LastLoadError says why).
NTSTATUS LoadMiniport(const std::string& name_or_path, PDRIVER_OBJECT* driver = nullptr);
const std::string& LastLoadError();

struct VideoDeviceInfo {
  uint32_t number = 0;         // n of \Device\Video<n>
  uint32_t driver_index = 0;   // index among the driver's devices (its device key)
  std::string name;            // "\Device\Video<n>"
  std::string device_key;      // registry key of VideoPort*RegistryParameters
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  void* extension = nullptr;
  uint32_t extension_size = 0;
  VIDEO_PORT_CONFIG_INFO* config = nullptr;
  uint32_t bus = 0;
  bool initialized = false;    // the initialize routine succeeded
};
std::vector<VideoDeviceInfo> VideoDevices();

// NTSTATUS; STATUS_ACCESS_DENIED from a user process, STATUS_NO_SUCH_DEVICE
// for an unknown number, STATUS_UNSUCCESSFUL when the initialize routine
// fails.
NTSTATUS OpenVideoDevice(uint32_t number, HANDLE* handle);
void CloseVideoDevice(HANDLE handle);

// Calls the reset routine of every device, in device order, with the given
// text size, until one returns TRUE. Returns whether one did.
bool ResetDisplay(uint32_t columns = 80, uint32_t rows = 50);

// Calls the miniport made through the video port.
struct Int10Call {
  uint32_t device = 0;  // video device number
  VIDEO_X86_BIOS_ARGUMENTS regs{};
};
const std::vector<Int10Call>& Int10Log();

// Faults of a miniport that the video port caught instead of letting them
// corrupt memory: a request whose information field exceeds the output
// length on success, bases still mapped when a failed find-adapter call's
// device was deleted, frees of bases never handed out.
struct DriverFault {
  std::string what;
  uint32_t device = 0;
  uint32_t code = 0;
};
const std::vector<DriverFault>& DriverFaults();

// Version that PsGetVersion reports.
void SetOsVersion(uint32_t major, uint32_t minor, uint32_t build);

// Clears every stand-in's state (done on every machine replacement).
void ResetAll();

}  // namespace nt

// Sends one device request to an open video device, as the graphics engine
// does: builds the packet over one system buffer of max(in, out) bytes,
// calls the miniport's start-I/O routine serialized with every other request,
// copies the output back on success (never more than out_len bytes) and
// stores the information field in *returned. Returns the status block's
// status (ERROR_INVALID_HANDLE for a handle that is not an open video device).
PLAT_API ULONG VideoDeviceIoControl(HANDLE device, ULONG code, PVOID in, ULONG in_len, PVOID out, ULONG out_len,
                                    PULONG returned);
