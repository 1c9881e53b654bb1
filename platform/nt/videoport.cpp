// The video port: loading of a miniport image, its registration and the
// discovery loop, the services a miniport calls (bus data, access ranges,
// device bases, mappings into processes, registry parameters, BIOS calls)
// and the request path from the display side to the miniport's start-I/O
// routine.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "hw/machine.h"
#include "nt/image.h"
#include "nt/ntint.h"
#include "nt/ntintio.h"
#include "standins/registry.h"

namespace {

using nt::detail::u16str;
namespace d = nt::detail;

constexpr uint32_t kMaxFindCallsPerBus = 256;   // bounds a miniport that keeps asking again
// Upper limit of 16 MiB for each direction of a request, checked before the shared buffer is
// allocated from lengths the caller chose.
constexpr uint32_t kMaxRequestBytes = 16u << 20;
constexpr uint32_t kMaxRegistryBytes = 1u << 20;

// One video device of a driver. The record is heap-allocated and listed before find-adapter runs,
// so the pointers to it and to its config stay valid until RemoveDevice erases it. number is
// unique among all devices and forms the device name; driver_index counts within one driver and
// forms the registry key.
struct VideoDev {
  uint32_t number = 0;
  uint32_t driver_index = 0;
  u16str name;
  u16str key;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  // Points into the device object and is not owned here. It is also the identity a miniport passes
  // to every service, which ByExtension turns back into this record.
  void* ext = nullptr;
  uint32_t ext_size = 0;
  VIDEO_HW_INITIALIZATION_DATA init{};
  PVOID hw_context = nullptr;
  std::unique_ptr<VIDEO_PORT_CONFIG_INFO> config;
  uint32_t bus = 0;
  // Set by the first successful open, not by discovery, so a device that was found but never
  // opened has not had its HwInitialize call.
  bool initialized = false;

  // One address handed out by VideoPortGetDeviceBase. For io the address is the port number itself
  // and nothing is mapped, so an unmap call must be made only when io is false.
  struct Base {
    void* address = nullptr;
    uint64_t physical = 0;
    uint32_t length = 0;
    bool io = false;
  };
  std::vector<Base> bases;
};

// A loaded driver image. The driver pointer is what links it to its devices, since VideoDev holds
// the same pointer and no reference to the image.
struct Image {
  std::string service;
  nt::image::Image image;
  PDRIVER_OBJECT driver = nullptr;
};

// One open of a device. The address of this object is the handle the display side holds, so it is
// allocated on its own and does not move when the list grows.
struct OpenDev {
  VideoDev* dev = nullptr;
  nt::Process* process = nullptr;  // the opener
};

struct VideoPort : hw::StandInState {
  void Reset() override { nt::detail::VideoPortReset(); }

  std::vector<std::unique_ptr<VideoDev>> devices;
  std::vector<Image> images;
  std::vector<std::unique_ptr<OpenDev>> opens;
  std::vector<nt::Int10Call> int10;
  std::vector<nt::DriverFault> faults;
  std::string load_error;
  // Held for the whole of a request, so one miniport start-I/O routine runs at a time across all
  // devices, not just per device.
  std::mutex start_io;
  // The thread now inside start-I/O, or a default id when there is none. It is atomic because
  // other threads compare it with their own id before they take the mutex.
  std::atomic<std::thread::id> start_io_owner{};
};

// Looks the state up once and keeps its address. That works because VideoPortReset empties the
// same object in place instead of replacing it.
VideoPort& V() {
  static VideoPort* v = &hw::StandIns().Get<VideoPort>(hw::StandIn::kNtVideoPort);
  return *v;
}

// Maps a miniport's extension pointer to its device by comparing addresses, without reading
// through the pointer. Null or unknown pointers give nullptr, which the services turn into their
// own failure value.
VideoDev* ByExtension(const void* ext) {
  if (!ext) return nullptr;
  for (auto& dv : V().devices)
    if (dv->ext == ext) return dv.get();
  return nullptr;
}

VideoDev* ByNumber(uint32_t n) {
  for (auto& dv : V().devices)
    if (dv->number == n) return dv.get();
  return nullptr;
}

d::Owner OwnerOf(const VideoDev* dv) { return d::Owner{dv->driver, dv->device}; }

// Builds the digits from the right, each put in front of the last: 12 gives "2", then "12". The
// do-while makes 0 come out as "0" and not as an empty string, which device names rely on.
u16str DecimalW(uint32_t v) {
  u16str s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v);
  return s;
}

// Gives the lowest number not in use, so numbers of removed devices come back: with 0 and 2 taken
// the result is 1.
uint32_t FreeNumber() {
  uint32_t n = 0;
  while (ByNumber(n)) ++n;
  return n;
}

// Drops a device of a live machine: its leftover device bases are released
// (recorded as a fault of the miniport when a reason is given), then the
// device object with its claims.
void RemoveDevice(VideoDev* dv, const char* fault) {
  VideoPort& vp = V();
  if (fault && !dv->bases.empty()) d::RecordDriverFault(fault, dv->number, static_cast<uint32_t>(dv->bases.size()));
  for (const VideoDev::Base& b : dv->bases)
    if (!b.io) MmUnmapIoSpace(b.address, b.length);
  std::erase_if(vp.opens, [&](const auto& o) { return o->dev == dv; });
  d::DeleteDevice(dv->device);
  std::erase_if(vp.devices, [&](const auto& p) { return p.get() == dv; });
}

// Takes down all that depends on the image before the image itself, because the devices' callbacks
// point into its code. The caller removes the entry from the image list.
void UnloadImage(const Image& img) {
  VideoPort& vp = V();
  // The devices are collected first because RemoveDevice erases from vp.devices, which would
  // invalidate the iterators of a loop over that list.
  std::vector<VideoDev*> mine;
  for (auto& dv : vp.devices)
    if (dv->driver == img.driver) mine.push_back(dv.get());
  for (VideoDev* dv : mine) RemoveDevice(dv, nullptr);
  d::DeleteDriverObject(img.driver);
  d::DropNotifyRoutinesOf(img.image.handle);
  nt::image::Image loaded = img.image;
  nt::image::Unload(&loaded);
}

// A range as a claim; false when it leaves its space.
bool ToClaim(const VIDEO_ACCESS_RANGE& r, d::ClaimRange* c) {
  const auto start = static_cast<uint64_t>(r.RangeStart.QuadPart);
  const uint64_t limit = r.RangeInIoSpace ? 0x10000 : 0x100000000ull;
  if (r.RangeStart.QuadPart < 0 || start > limit || r.RangeLength > limit - start) return false;
  c->space = r.RangeInIoSpace ? nt::ResourceSpace::Port : nt::ResourceSpace::Memory;
  c->start = start;
  c->end = start + r.RangeLength;
  c->share = r.RangeShareable ? d::kShared : d::kExclusive;
  return true;
}

}  // namespace

namespace nt::detail {
// Hands the state out as its base type, since VideoPort is local to this file. Its Reset() leads
// back to VideoPortReset below.
hw::StandInState* MakeVideoPortState() { return new VideoPort; }
}  // namespace nt::detail

// ---- Registration and discovery ----------------------------------------------------

PLAT_API ULONG VideoPortInitialize(PVOID argument1, PVOID argument2,
                                   PVIDEO_HW_INITIALIZATION_DATA hw_initialization_data, PVOID hw_context) {
  auto driver = static_cast<PDRIVER_OBJECT>(argument1);
  const VIDEO_HW_INITIALIZATION_DATA* init = hw_initialization_data;
  if (!d::IsDriverObject(driver) || !argument2 || !init) return STATUS_INVALID_PARAMETER;
  // The structure size must match exactly, as the whole block is copied into each device. The
  // three routines tested here are later called without a null check; HwResetHw is optional and is
  // tested where it is used.
  if (init->HwInitDataSize != sizeof(VIDEO_HW_INITIALIZATION_DATA) || !init->HwFindAdapter || !init->HwInitialize ||
      !init->HwStartIO)
    return STATUS_REVISION_MISMATCH;

  VideoPort& vp = V();
  // The port's own dispatch routines serve requests to its devices.
  d::InstallVideoPortDispatch(driver);
  const u16str service_key = d::FromCounted(static_cast<PCUNICODE_STRING>(argument2));
  std::vector<uint32_t> buses;
  // PCI drivers are asked once per existing bus, in ascending order; for other interface types
  // there is a single pass with bus 0.
  if (init->AdapterInterfaceType == PCIBus) {
    for (uint32_t b = 0; b < 256; ++b)
      if (hw::M().pci.BusExists(b)) buses.push_back(b);
  } else {
    buses.push_back(0);
  }

  // Reported when no adapter turns up. Only a failed device creation replaces it; the miniport's
  // own find-adapter status is not passed on.
  NTSTATUS failure = STATUS_DEVICE_DOES_NOT_EXIST;
  for (uint32_t bus : buses) {
    UCHAR again = FALSE;
    for (uint32_t call = 0; call < kMaxFindCallsPerBus; ++call) {
      auto dv = std::make_unique<VideoDev>();
      dv->number = FreeNumber();
      // The index is the count of devices the driver already has. A device that failed
      // find-adapter is gone by then, so its index is used again: if the first call finds an
      // adapter (0) and the second fails (1), a third call gets 1.
      for (const auto& other : vp.devices)
        if (other->driver == driver) ++dv->driver_index;
      dv->name = u"\\Device\\Video" + DecimalW(dv->number);
      dv->key = service_key + u"\\Device" + DecimalW(dv->driver_index);
      dv->driver = driver;
      dv->init = *init;
      dv->hw_context = hw_context;
      dv->bus = bus;
      NTSTATUS s = d::CreateDevice(driver, init->HwDeviceExtensionSize, dv->name, FILE_DEVICE_VIDEO, &dv->device);
      // Gives up on this bus only; the outer loop goes on with the next one. The record was not
      // listed yet, so dropping it is all the cleanup it needs.
      if (!NT_SUCCESS(s)) {
        failure = s;
        break;
      }
      dv->ext = dv->device->DeviceExtension;
      dv->ext_size = init->HwDeviceExtensionSize;
      dv->config = std::make_unique<VIDEO_PORT_CONFIG_INFO>();
      std::memset(dv->config.get(), 0, sizeof(VIDEO_PORT_CONFIG_INFO));
      dv->config->Length = sizeof(VIDEO_PORT_CONFIG_INFO);
      dv->config->SystemIoBusNumber = bus;
      dv->config->AdapterInterfaceType = init->AdapterInterfaceType;
      dv->config->InterruptMode = LevelSensitive;
      d::RegCreatePath(dv->key);

      VideoDev* raw = dv.get();
      // The device must be listed before HwFindAdapter runs: the miniport calls back for bus data,
      // ranges and bases from inside it, and those services find the device through this list. raw
      // stays valid after the move because only ownership changes hands.
      vp.devices.push_back(std::move(dv));
      again = FALSE;
      VP_STATUS st = init->HwFindAdapter(raw->ext, hw_context, nullptr, raw->config.get(), &again);
      // raw is dangling after this call. The loop condition below therefore looks only at the
      // local again flag, which counts even when the call failed.
      if (st != NO_ERROR) RemoveDevice(raw, "device bases left mapped by a failed find-adapter call");
      if (!again) break;
    }
  }
  // One surviving device is enough for success, even if other buses failed.
  for (const auto& dv : vp.devices)
    if (dv->driver == driver) return STATUS_SUCCESS;
  return failure;
}

// ---- Bus data and access ranges ------------------------------------------------------

PLAT_API ULONG VideoPortGetBusData(PVOID hw_device_extension, BUS_DATA_TYPE bus_data_type, ULONG slot_number,
                                   PVOID buffer, ULONG offset, ULONG length) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || bus_data_type != PCIConfiguration) return 0;
  return HalGetBusDataByOffset(PCIConfiguration, dv->bus, slot_number, buffer, offset, length);
}

PLAT_API ULONG VideoPortSetBusData(PVOID hw_device_extension, BUS_DATA_TYPE bus_data_type, ULONG slot_number,
                                   PVOID buffer, ULONG offset, ULONG length) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || bus_data_type != PCIConfiguration) return 0;
  return HalSetBusDataByOffset(PCIConfiguration, dv->bus, slot_number, buffer, offset, length);
}

PLAT_API VP_STATUS VideoPortVerifyAccessRanges(PVOID hw_device_extension, ULONG num_access_ranges,
                                               PVIDEO_ACCESS_RANGE access_ranges) {
  VideoDev* dv = ByExtension(hw_device_extension);
  // The cap on the count comes before the vector is sized from it.
  if (!dv || (num_access_ranges && !access_ranges) || num_access_ranges > 4096) return ERROR_INVALID_PARAMETER;
  std::vector<d::ClaimRange> ranges(num_access_ranges);
  for (ULONG i = 0; i < num_access_ranges; ++i)
    if (!ToClaim(access_ranges[i], &ranges[i])) return ERROR_INVALID_PARAMETER;
  // All ranges are converted and tested for conflicts before anything is replaced, so a refused
  // call leaves the device's earlier verified claims as they were.
  if (d::ClaimsConflict(OwnerOf(dv), ranges)) return ERROR_INVALID_PARAMETER;
  d::ClaimsReplace(OwnerOf(dv), d::kSetVerified, std::move(ranges));
  return NO_ERROR;
}

// Finds a PCI function by vendor and device id on the device's own bus, claims the ranges its base
// address registers describe and copies them to the caller. Outputs are written only after every
// check has passed.
PLAT_API VP_STATUS VideoPortGetAccessRanges(PVOID hw_device_extension, ULONG /*num_requested_resources*/,
                                            PIO_RESOURCE_DESCRIPTOR /*requested_resources*/, ULONG num_access_ranges,
                                            PVIDEO_ACCESS_RANGE access_ranges, PVOID vendor_id, PVOID device_id,
                                            PULONG slot) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !vendor_id || !device_id || (num_access_ranges && !access_ranges)) return ERROR_INVALID_PARAMETER;
  if (dv->config->AdapterInterfaceType != PCIBus) return ERROR_DEV_NOT_EXIST;
  USHORT vid, did;
  std::memcpy(&vid, vendor_id, 2);
  std::memcpy(&did, device_id, 2);
  const ULONG first = slot ? *slot : 0;
  hw::PciFunction* fn = nullptr;
  // A slot number has the device in bits 0 to 4 and the function in bits 5 to 7, while i counts
  // functions in bus order. Slot 0x22 is device 2, function 1, so the search starts at i = 17. The
  // starting slot itself is included, so a caller looking for a further adapter must pass a later
  // slot.
  for (uint32_t i = (first & 31) * 8 + ((first >> 5) & 7); i < 256 && !fn; ++i) {
    hw::PciFunction* f = hw::M().pci.Find(dv->bus, i / 8, i % 8);
    if (f && f->Vendor() == vid && f->DeviceId() == did) fn = f;
  }
  if (!fn) return ERROR_DEV_NOT_EXIST;

  std::vector<VIDEO_ACCESS_RANGE> found;
  for (unsigned i = 0; i < fn->BarCount(); ++i) {
    const hw::PciBar& bar = fn->bars[i];
    const uint32_t base = fn->BarBase(i);
    if (!bar.size || !base) continue;  // not implemented or not assigned
    VIDEO_ACCESS_RANGE r{};
    r.RangeStart.QuadPart = base;
    r.RangeLength = bar.size;
    r.RangeInIoSpace = bar.io ? 1 : 0;
    found.push_back(r);
  }
  // Only implemented and assigned ranges count here. The test comes before the claims, so a caller
  // with too small an array can retry with a larger one and nothing has been claimed.
  if (num_access_ranges < found.size()) return ERROR_MORE_DATA;
  std::vector<d::ClaimRange> claims(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    if (!ToClaim(found[i], &claims[i])) return ERROR_INVALID_PARAMETER;
  if (d::ClaimsConflict(OwnerOf(dv), claims)) return ERROR_INVALID_PARAMETER;
  const uint32_t fslot = fn->device | (fn->function << 5);
  // Bus and slot are part of the set's key, so each function has its own set: bus 1, slot 0x22
  // adds 0x122. Asking again for the same function replaces its claims, and the verified set has a
  // separate key.
  d::ClaimsReplace(OwnerOf(dv), d::kSetAssigned + (fn->bus << 8 | fslot), std::move(claims));
  for (size_t i = 0; i < found.size(); ++i) access_ranges[i] = found[i];
  if (slot) *slot = fslot;
  const uint8_t line = fn->cfg[hw::pci::kIntLine];
  if (line >= 1 && line <= 254) dv->config->BusInterruptLevel = dv->config->BusInterruptVector = line;
  return NO_ERROR;
}

// ---- Device bases and mappings -------------------------------------------------------

PLAT_API PVOID VideoPortGetDeviceBase(PVOID hw_device_extension, PHYSICAL_ADDRESS io_address,
                                      ULONG number_of_uchars, UCHAR in_io_space) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !number_of_uchars || io_address.QuadPart < 0) return nullptr;
  const auto phys = static_cast<uint64_t>(io_address.QuadPart);
  VideoDev::Base b;
  b.physical = phys;
  b.length = number_of_uchars;
  b.io = in_io_space & VIDEO_MEMORY_SPACE_IO;
  if (b.io) {
    // The end may equal 0x10000 but not pass it. The sum is 64-bit, so it cannot wrap: 0x3C0 with
    // length 0x20 ends at 0x3E0 and passes.
    if (phys + number_of_uchars > 0x10000) return nullptr;
    b.address = reinterpret_cast<void*>(static_cast<uintptr_t>(phys));
  } else {
    MEMORY_CACHING_TYPE cache = (in_io_space & VIDEO_MEMORY_SPACE_P6CACHE) ? MmWriteCombined : MmNonCached;
    b.address = MmMapIoSpace(io_address, number_of_uchars, cache);
    if (!b.address) return nullptr;
  }
  dv->bases.push_back(b);
  return b.address;
}

PLAT_API VOID VideoPortFreeDeviceBase(PVOID hw_device_extension, PVOID mapped_address) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv) return;
  auto& v = dv->bases;
  // Searches from the newest entry, so if the same address was handed out more than once, the
  // latest record goes first and each free takes away just one.
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (it->address != mapped_address) continue;
    if (!it->io) MmUnmapIoSpace(it->address, it->length);
    // erase needs a forward iterator, and base() of a reverse iterator points one element past it.
    // Advancing the reverse iterator first makes base() name the matched element.
    v.erase(std::next(it).base());
    return;
  }
  d::RecordDriverFault("free of a device base never handed out", dv->number);
}

// Maps a physical range into a process. *virtual_address works both ways: on entry it holds the
// process handle, on success it receives the address. It is left alone on failure, so the handle
// is still there for the caller.
PLAT_API VP_STATUS VideoPortMapMemory(PVOID hw_device_extension, PHYSICAL_ADDRESS physical_address, PULONG length,
                                      PULONG in_io_space, PVOID* virtual_address) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !length || !in_io_space || !virtual_address || !*length || physical_address.QuadPart < 0)
    return ERROR_INVALID_PARAMETER;
  nt::Process* proc = d::ProcessFromHandle(*virtual_address);
  if (!proc) return ERROR_INVALID_PARAMETER;
  const auto phys = static_cast<uint64_t>(physical_address.QuadPart);
  nt::ProcessMapping m;
  m.physical = phys;
  m.length = *length;
  m.io = *in_io_space & VIDEO_MEMORY_SPACE_IO;
  m.write_combined = *in_io_space & VIDEO_MEMORY_SPACE_P6CACHE;
  if (m.io) {
    if (phys + m.length > 0x10000) return ERROR_INVALID_PARAMETER;
    m.address = reinterpret_cast<void*>(static_cast<uintptr_t>(phys));
  } else {
    if (phys + m.length > 0x100000000ull) return ERROR_INVALID_PARAMETER;
    m.address = hw::MapPhysical(phys, m.length, false, m.write_combined ? MmWriteCombined : MmNonCached);
    if (!m.address) return ERROR_INVALID_PARAMETER;
  }
  // The record keeps the length and the io flag, which VideoPortUnmapMemory needs because its
  // caller passes only an address and a process.
  d::AddMapping(proc, m);
  *virtual_address = m.address;
  return NO_ERROR;
}

PLAT_API VP_STATUS VideoPortUnmapMemory(PVOID hw_device_extension, PVOID virtual_address, HANDLE process_handle) {
  VideoDev* dv = ByExtension(hw_device_extension);
  nt::Process* proc = d::ProcessFromHandle(process_handle);
  nt::ProcessMapping m;
  // The mapping is looked up in the given process, so an address that belongs to another process's
  // mapping is refused unless this one has it too.
  if (!dv || !proc || !d::TakeMapping(proc, virtual_address, &m)) return ERROR_INVALID_PARAMETER;
  // A port range was never mapped, so taking its record is all there is to undo.
  if (!m.io) hw::UnmapPhysical(m.address, m.length);
  return NO_ERROR;
}

// ---- Registry parameters ---------------------------------------------------------------

PLAT_API VP_STATUS VideoPortGetRegistryParameters(PVOID hw_device_extension, PWSTR parameter_name,
                                                  UCHAR is_parameter_file_name,
                                                  PMINIPORT_GET_REGISTRY_ROUTINE callback, PVOID context) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !parameter_name || !callback || is_parameter_file_name) return ERROR_INVALID_PARAMETER;
  // Lets a simulated registry failure take the same error path as a missing value.
  if (hw::Faults().ShouldFail(hw::FaultSite::Registry)) return ERROR_INVALID_PARAMETER;
  nt::RegValue v;
  if (!d::RegRead(dv->key, d::FromWide(parameter_name), &v)) return ERROR_INVALID_PARAMETER;
  // Taken before the padding is added, so the callback sees the stored size: a 6-byte value is
  // passed as 6 although the buffer holds 8.
  const auto length = static_cast<ULONG>(v.data.size());
  v.data.push_back(0);  // text stored without its NUL still reads as a string
  v.data.push_back(0);
  // The data lives in a local, so the callback must copy what it wants to keep. Its return value
  // becomes the result of the whole call.
  return callback(hw_device_extension, context, parameter_name, v.data.data(), length);
}

PLAT_API VP_STATUS VideoPortSetRegistryParameters(PVOID hw_device_extension, PWSTR value_name, PVOID value_data,
                                                  ULONG value_length) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !value_name || (!value_data && value_length) || value_length > kMaxRegistryBytes)
    return ERROR_INVALID_PARAMETER;
  if (hw::Faults().ShouldFail(hw::FaultSite::Registry)) return ERROR_INVALID_PARAMETER;
  // Values are stored as REG_BINARY whatever they contain, under the device's own key, where
  // VideoPortGetRegistryParameters reads them.
  d::RegWrite(dv->key, d::FromWide(value_name), REG_BINARY, value_data, value_length);
  return NO_ERROR;
}

// ---- Small services ----------------------------------------------------------------------

PLAT_API VP_STATUS VideoPortInt10(PVOID hw_device_extension, PVIDEO_X86_BIOS_ARGUMENTS bios_arguments) {
  VideoDev* dv = ByExtension(hw_device_extension);
  if (!dv || !bios_arguments) return ERROR_INVALID_PARAMETER;
  // The call is only logged for Int10Log; the arguments are copied and the caller's block is not
  // changed, so a miniport gets its own input values back as the registers.
  V().int10.push_back(nt::Int10Call{dv->number, *bios_arguments});
  return NO_ERROR;
}

PLAT_API VOID VideoPortMoveMemory(PVOID destination, PVOID source, ULONG length) {
  // memmove allows the two areas to overlap. Zero lengths are skipped because the pointers may
  // then be null, which the C library does not permit.
  if (length) std::memmove(destination, source, length);
}

PLAT_API VOID VideoPortZeroMemory(PVOID destination, ULONG length) {
  if (length) std::memset(destination, 0, length);
}

// ---- Requests from the display side ----------------------------------------------------

PLAT_API ULONG VideoDeviceIoControl(HANDLE device, ULONG code, PVOID in, ULONG in_len, PVOID out, ULONG out_len,
                                    PULONG returned) {
  VideoPort& vp = V();
  if (returned) *returned = 0;
  // The handle is compared with the addresses of live opens before it is used as a pointer, so a
  // closed or made-up handle gives an error and no stray read.
  auto it = std::find_if(vp.opens.begin(), vp.opens.end(), [&](const auto& o) { return o.get() == device; });
  if (it == vp.opens.end()) return ERROR_INVALID_HANDLE;
  OpenDev* open = it->get();
  VideoDev* dv = open->dev;
  if ((in_len && !in) || (out_len && !out)) return ERROR_INVALID_PARAMETER;
  if (in_len > kMaxRequestBytes || out_len > kMaxRequestBytes) return ERROR_NOT_ENOUGH_MEMORY;
  // Start-I/O calls are serialized; a request made from inside one would
  // wait for itself.
  if (vp.start_io_owner.load() == std::this_thread::get_id()) return ERROR_BUSY;
  std::lock_guard<std::mutex> lock(vp.start_io);
  vp.start_io_owner.store(std::this_thread::get_id());

  // Input and output share one buffer as large as the longer of the two, and the rest is zero: 8
  // bytes in and 32 out give 32 bytes, the last 24 zero. The miniport must read its input before
  // it writes output over it.
  std::vector<uint8_t> system(std::max(in_len, out_len));
  if (in_len) std::memcpy(system.data(), in, in_len);
  STATUS_BLOCK sb{};
  // Stays the result if the miniport claims the request but never sets a status.
  sb.Status = ERROR_INVALID_FUNCTION;
  VIDEO_REQUEST_PACKET packet{};
  packet.IoControlCode = code;
  packet.StatusBlock = &sb;
  packet.InputBuffer = packet.OutputBuffer = system.empty() ? nullptr : system.data();
  packet.InputBufferLength = in_len;
  packet.OutputBufferLength = out_len;
  // The request runs on the caller's thread, in its process: a display
  // driver's request during a client's escape maps into, and locks the
  // memory of, that client.
  const BOOLEAN handled = dv->init.HwStartIO(dv->ext, &packet);
  // Cleared while the mutex is still held. Done after the release, it could wipe out the id of the
  // next thread.
  vp.start_io_owner.store(std::thread::id());
  if (!handled) return ERROR_INVALID_FUNCTION;

  ULONG info = sb.Information;
  const auto status = static_cast<ULONG>(sb.Status);
  // Output is copied back only for these two statuses; with any other the caller's buffer is not
  // touched. A count past the buffer is recorded as a driver fault and cut, so 40 bytes claimed
  // for a 32-byte buffer copy 32.
  if (status == NO_ERROR || status == ERROR_MORE_DATA) {
    if (info > out_len) {
      d::RecordDriverFault("information beyond the output buffer", dv->number, code);
      info = out_len;
    }
    if (info) std::memcpy(out, system.data(), info);
  }
  if (returned) *returned = info;
  return status;
}

// ---- Simulator interface -------------------------------------------------------------

namespace nt {

// Loads a miniport image and runs its DriverEntry, from which VideoPortInitialize is reached.
// *driver is set only on success and is null after any failure.
NTSTATUS LoadMiniport(const std::string& name_or_path, PDRIVER_OBJECT* driver) {
  VideoPort& vp = V();
  if (driver) *driver = nullptr;
  const std::string path = nt::image::ResolvePath(name_or_path);
  // The service name is the file name up to its first dot: "/x/foo.sys" gives "foo". Without a
  // slash, rfind returns npos and npos + 1 wraps to 0, so the whole string is taken.
  std::string service = path.substr(path.rfind('/') + 1);
  if (size_t dot = service.find('.'); dot != std::string::npos) service.resize(dot);
  for (const Image& img : vp.images) {
    // The comparison ignores case, so "Foo" and "foo" count as one service and cannot be loaded
    // together.
    if (detail::EqualFold(detail::Widen(img.service), detail::Widen(service))) {
      vp.load_error = "a driver of service " + service + " is already loaded";
      return STATUS_OBJECT_NAME_COLLISION;
    }
  }
  nt::image::Image loaded;
  bool was_resident = false;
  if (!nt::image::Load(path, &loaded, &vp.load_error, &was_resident)) return STATUS_OBJECT_NAME_NOT_FOUND;
  // An image that stayed resident after its unload (unique symbols keep
  // some images in memory) brings its old globals along.
  if (was_resident)
    detail::RecordDriverFault("image still resident from an earlier load: its globals are not fresh", 0);
  using Entry = ULONG (*)(PVOID, PVOID);
  auto entry = reinterpret_cast<Entry>(nt::image::Symbol(loaded, "DriverEntry"));
  if (!entry) {
    vp.load_error = path + " has no DriverEntry";
    nt::image::Unload(&loaded);
    return STATUS_INVALID_IMAGE_FORMAT;
  }
  // From here on a failure is reported by the status alone; LastLoadError stays empty when
  // DriverEntry itself fails.
  vp.load_error.clear();
  PDRIVER_OBJECT obj = CreateDriverObject(service);
  obj->DriverStart = loaded.handle;
  obj->DriverInit = reinterpret_cast<PDRIVER_INITIALIZE>(entry);
  vp.images.push_back(Image{service, loaded, obj});
  const NTSTATUS status = entry(obj, DriverRegistryPath(obj));
  if (!NT_SUCCESS(status)) {
    // A driver whose entry fails is unloaded again.
    auto it = std::find_if(vp.images.begin(), vp.images.end(), [&](const Image& i) { return i.driver == obj; });
    // Copied before the erase, since UnloadImage needs the handle and the driver pointer after the
    // list entry is gone. Devices that discovery had already created are removed with it.
    Image img = *it;
    vp.images.erase(it);
    UnloadImage(img);
    return status;
  }
  if (driver) *driver = obj;
  return status;
}

const std::string& LastLoadError() { return V().load_error; }

// Returns a snapshot of the devices. The extension and config pointers in it still belong to the
// device and end with it.
std::vector<VideoDeviceInfo> VideoDevices() {
  std::vector<VideoDeviceInfo> out;
  for (const auto& dv : V().devices) {
    VideoDeviceInfo i;
    i.number = dv->number;
    i.driver_index = dv->driver_index;
    i.name = detail::Narrow(dv->name);
    i.device_key = detail::Narrow(dv->key);
    i.driver = dv->driver;
    i.device = dv->device;
    i.extension = dv->ext;
    i.extension_size = dv->ext_size;
    i.config = dv->config.get();
    i.bus = dv->bus;
    i.initialized = dv->initialized;
    out.push_back(i);
  }
  // The list is in order of creation, which can differ from the numbers: if 0 is removed while 1
  // stays, the next device is number 0 but stands behind 1.
  std::sort(out.begin(), out.end(), [](const VideoDeviceInfo& a, const VideoDeviceInfo& b) { return a.number < b.number; });
  return out;
}

NTSTATUS OpenVideoDevice(uint32_t number, HANDLE* handle) {
  if (!handle) return STATUS_INVALID_PARAMETER;
  *handle = nullptr;
  VideoDev* dv = ByNumber(number);
  if (!dv) return STATUS_NO_SUCH_DEVICE;
  // The video device belongs to the display side of the kernel.
  if (IsUserProcess(CurrentProcess())) return STATUS_ACCESS_DENIED;
  if (!dv->initialized) {
    // Runs on the first open only. If it fails, the flag stays false and no handle is made, so the
    // next open tries again.
    if (!dv->init.HwInitialize(dv->ext)) return STATUS_UNSUCCESSFUL;
    dv->initialized = true;
  }
  V().opens.push_back(std::make_unique<OpenDev>(OpenDev{dv, CurrentProcess()}));
  *handle = V().opens.back().get();
  return STATUS_SUCCESS;
}

void CloseVideoDevice(HANDLE handle) {
  // An unknown or null handle matches nothing and is ignored. The device stays initialized, so a
  // later open does not call HwInitialize again.
  std::erase_if(V().opens, [&](const auto& o) { return o.get() == handle; });
}

bool ResetDisplay(uint32_t columns, uint32_t rows) {
  // Goes through a snapshot in ascending number and looks each device up again, so the loop does
  // not depend on the live list while miniport code runs. It stops at the first reset routine that
  // returns nonzero.
  for (const VideoDeviceInfo& i : VideoDevices()) {
    VideoDev* dv = ByNumber(i.number);
    if (dv && dv->init.HwResetHw && dv->init.HwResetHw(dv->ext, columns, rows)) return true;
  }
  return false;
}

const std::vector<Int10Call>& Int10Log() { return V().int10; }
const std::vector<DriverFault>& DriverFaults() { return V().faults; }

// Every slot of the stand-ins' registry, in its order (standins/registry.h).
void ResetAll() { hw::StandIns().ResetAll(); }

namespace detail {

void RecordDriverFault(const std::string& what, uint32_t device, uint32_t code) {
  V().faults.push_back(DriverFault{what, device, code});
}

// The old machine's mappings went away with it; images are unloaded.
void VideoPortReset() {
  VideoPort& vp = V();
  vp.opens.clear();
  std::vector<Image> images = std::move(vp.images);
  vp.images.clear();
  for (Image& img : images) nt::image::Unload(&img.image);
  vp.devices.clear();
  vp.int10.clear();
  vp.faults.clear();
  vp.load_error.clear();
}

}  // namespace detail
}  // namespace nt
