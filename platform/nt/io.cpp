// Driver and device objects, the object names and symbolic links, and the
// resource claims of every owner with their conflict test.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "hw/machine.h"
#include "nt/ntint.h"
#include "standins/registry.h"

namespace {

using nt::ReportedResource;
using nt::ResourceSpace;
using nt::detail::ClaimRange;
using nt::detail::Owner;
using nt::detail::u16str;
namespace d = nt::detail;

// The limit also keeps the block size computed in CreateDevice from overflowing 32 bits.
constexpr ULONG kMaxExtension = 16u << 20;
// Rounded up to a multiple of 8 so that the extension behind the object is 8-aligned: 180 would
// become 184.
constexpr uint32_t kDeviceHeader = (sizeof(DEVICE_OBJECT) + 7) & ~7u;

// The strings in obj and path point into name_buf and path_buf, so these buffers must not change
// once CreateDriverObject has filled them.
struct DriverRec {
  std::unique_ptr<DRIVER_OBJECT> obj;
  u16str service;
  std::vector<WCHAR> name_buf, path_buf;
  UNICODE_STRING path{};
};

// obj points into block, so erasing the record frees the device object and its extension together.
struct DeviceRec {
  PDEVICE_OBJECT obj = nullptr;
  std::unique_ptr<uint64_t[]> block;  // the object and its extension, 8-aligned
  u16str name;
};

// set keeps the static claims of an owner apart from its reported ones, so that replacing one
// group leaves the other alone.
struct ClaimRec {
  Owner owner;
  uint32_t set = 0;
  ClaimRange r;
};

// Ties the tables together: names and claims hold raw pointers to objects owned by drivers and
// devices, so deleting an object must also remove its entries there.
struct Io : hw::StandInState {
  void Reset() override { nt::detail::IoReset(); }

  std::vector<std::unique_ptr<DriverRec>> drivers;
  std::vector<std::unique_ptr<DeviceRec>> devices;
  std::map<u16str, PDEVICE_OBJECT> names;  // folded device name -> device
  std::map<u16str, u16str> links;          // folded link name -> target
  // Elements of a std::set do not move, so the address of a string can serve as the identity of an
  // owner that has no driver object.
  std::set<std::string> owner_names;       // stable storage of named owners

  std::vector<ClaimRec> claims;
  // Per space: indexes into claims by start, and the running maximum of the
  // ends, rebuilt after a change.
  std::vector<uint32_t> order[4];
  std::vector<uint64_t> max_end[4];
  // Must be set after every change to claims, because order holds indexes that an erase shifts.
  // The next ClaimsConflict rebuilds.
  bool dirty = true;

  std::vector<nt::ResourceReport> reports;
};

// The pointer is fetched once and kept, so a reset has to empty this object and not replace it.
Io& I() {
  static Io* io = &hw::StandIns().Get<Io>(hw::StandIn::kNtIo);
  return *io;
}

// Adds a terminating zero, which the callers leave out of Length but count in MaximumLength.
std::vector<WCHAR> WideBuf(const u16str& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

// Only compares addresses, so it may be given a pointer that is no driver object, such as the
// string address of a named owner.
DriverRec* FindDriver(const void* p) {
  for (auto& d : I().drivers)
    if (d->obj.get() == p) return d.get();
  return nullptr;
}

DeviceRec* FindDevice(const void* p) {
  for (auto& d : I().devices)
    if (d->obj == p) return d.get();
  return nullptr;
}

// Sorts the claims of each space by start and notes the highest end so far. For [0,100), [10,20)
// and [30,40), max_end is 100, 100, 100: the long first claim stays visible from the later
// positions.
void Rebuild() {
  Io& io = I();
  for (int s = 0; s < 4; ++s) {
    io.order[s].clear();
    io.max_end[s].clear();
  }
  for (uint32_t i = 0; i < io.claims.size(); ++i) io.order[static_cast<int>(io.claims[i].r.space)].push_back(i);
  for (int s = 0; s < 4; ++s) {
    auto& ord = io.order[s];
    std::sort(ord.begin(), ord.end(), [&](uint32_t a, uint32_t b) { return io.claims[a].r.start < io.claims[b].r.start; });
    uint64_t m = 0;
    for (uint32_t i : ord) io.max_end[s].push_back(m = std::max(m, io.claims[i].r.end));
  }
  io.dirty = false;
}

// Tells whether two claims already known to overlap may not coexist. Sharing needs the consent of
// both sides, whereas driver-exclusive on either side is enough to let two devices of one driver
// overlap.
bool Conflicts(const Owner& owner, const ClaimRange& r, const ClaimRec& c) {
  if (d::SameOwner(owner, c.owner)) return false;
  if (r.share == d::kShared && c.r.share == d::kShared) return false;
  if ((r.share == d::kDriverExclusive || c.r.share == d::kDriverExclusive) && owner.driver == c.owner.driver) return false;
  return true;
}

std::string OwnerName(const Owner& o) {
  if (o.device) return d::DeviceName(o.device);
  // Must precede the cast below: owner.driver is either a driver object or the address of a string
  // in owner_names, and only this lookup tells them apart.
  if (FindDriver(o.driver)) return d::DriverName(o.driver);
  return o.driver ? *static_cast<const std::string*>(o.driver) : std::string("?");
}

d::Share ShareOf(UCHAR disposition) {
  switch (disposition) {
    case CmResourceShareShared: return d::kShared;
    case CmResourceShareDriverExclusive: return d::kDriverExclusive;
    // An unknown disposition counts as exclusive, the strictest reading.
    default: return d::kExclusive;
  }
}

// Reads a resource list of size bytes; false when it is malformed or does
// not fit.
bool ParseList(const void* list, ULONG size, std::vector<ReportedResource>* out) {
  out->clear();
  if (!list || size == 0) return true;
  auto p = static_cast<const uint8_t*>(list);
  // Copies the bytes because the list, and fields after device-specific data, may be unaligned.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  if (size < 4) return false;
  uint32_t fulls = u32(0);
  size_t at = 4;
  // Each full descriptor has a 16-byte header: interface type, bus, four bytes not used here, and
  // the number of partial descriptors that follow. Each size is checked before the read, so a
  // false count ends in a failure and not in a read past the list.
  for (uint32_t f = 0; f < fulls; ++f) {
    if (at + 16 > size) return false;
    uint32_t iface = u32(at), bus = u32(at + 4), parts = u32(at + 12);
    at += 16;
    for (uint32_t i = 0; i < parts; ++i) {
      if (at + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) > size) return false;
      CM_PARTIAL_RESOURCE_DESCRIPTOR desc;
      std::memcpy(&desc, p + at, sizeof desc);
      at += sizeof desc;
      ReportedResource r;
      r.interface_type = iface;
      r.bus = bus;
      r.type = desc.Type;
      r.share = desc.ShareDisposition;
      r.flags = desc.Flags;
      switch (desc.Type) {
        case CmResourceTypePort:
        case CmResourceTypeMemory:
          // Ports are read through the Memory member as well, since both union members hold a
          // start and a length in the same places.
          r.start = static_cast<uint64_t>(desc.u.Memory.Start.QuadPart);
          r.length = desc.u.Memory.Length;
          break;
        case CmResourceTypeInterrupt:
          r.level = desc.u.Interrupt.Level;
          r.vector = desc.u.Interrupt.Vector;
          r.affinity = desc.u.Interrupt.Affinity;
          break;
        case CmResourceTypeDma:
          r.start = desc.u.Dma.Channel;
          r.length = 1;
          break;
        case CmResourceTypeDeviceSpecific:
          // at is not above size here, so the subtraction cannot wrap. The data follows its
          // descriptor and must be skipped to reach the next one.
          if (desc.u.DeviceSpecificData.DataSize > size - at) return false;
          at += desc.u.DeviceSpecificData.DataSize;
          break;
        // Other types are still listed in the report, but RangesOf makes no claim from them.
        default:
          break;
      }
      out->push_back(r);
    }
  }
  return true;
}

// Turns resources into half-open ranges: ports from 0x3C0 with length 0x20 become [0x3C0, 0x3E0),
// and interrupt vector 9 becomes [9, 10).
std::vector<ClaimRange> RangesOf(const std::vector<ReportedResource>& res) {
  std::vector<ClaimRange> out;
  for (const ReportedResource& r : res) {
    ClaimRange c;
    c.share = ShareOf(r.share);
    switch (r.type) {
      case CmResourceTypeMemory: c.space = ResourceSpace::Memory; c.start = r.start; c.end = r.start + r.length; break;
      case CmResourceTypePort: c.space = ResourceSpace::Port; c.start = r.start; c.end = r.start + r.length; break;
      // The 64-bit 1 keeps the end above the start even for vector 0xFFFFFFFF.
      case CmResourceTypeInterrupt: c.space = ResourceSpace::Interrupt; c.start = r.vector; c.end = r.vector + 1ull; break;
      case CmResourceTypeDma: c.space = ResourceSpace::Dma; c.start = r.start; c.end = r.start + 1; break;
      // Continues the loop, not the switch, so nothing is pushed for this resource.
      default: continue;
    }
    // Drops empty ranges and those whose end wrapped past 64 bits.
    if (c.end > c.start) out.push_back(c);
  }
  return out;
}

// The driver a machine description gives a board to, when the board record
// carries one (an `owner` member); empty otherwise.
template <class B>
std::string BoardOwner(const B& b) {
  // Decided at compile time: for a board type without the member, the first branch is never
  // instantiated.
  if constexpr (requires { b.owner; })
    return std::string(b.owner);
  else
    return std::string();
}

// Enters what is taken before any driver reports. The board claims are appended, not replaced, so
// this belongs after claims has been emptied, as in IoReset.
void StaticClaims() {
  const hw::Machine* m = hw::CurrentMachineOrNull();
  if (!m) return;
  for (const auto& b : m->boards)
    if (std::string owner = BoardOwner(*b); !owner.empty()) nt::ClaimDeviceForOtherDriver(owner, b->bus, b->device);
  // System memory: conventional memory and the RAM; the ROM area above the
  // VGA window is left to the devices that decode it.
  std::vector<ClaimRange> ram;
  // A window counts when it ends at or below 0xA0000 (640 KB) or is backed by the machine's RAM.
  // The sum is made in 64 bits so that a window reaching 4 GB does not wrap to a small end.
  for (const hw::SystemWindow& w : m->system_windows)
    if (w.size && (w.start + static_cast<uint64_t>(w.size) <= 0xA0000 || (m->ram && w.region == m->ram.get())))
      ram.push_back(ClaimRange{ResourceSpace::Memory, w.start, w.start + static_cast<uint64_t>(w.size), d::kExclusive});
  d::ClaimsReplace(d::NamedOwner("system memory"), d::kSetStatic, ram);
}

}  // namespace

namespace nt::detail {

// A null device stands for the whole driver and matches each of its devices. The relation is not
// transitive: two devices both match the driver-level owner but not each other.
bool SameOwner(const Owner& a, const Owner& b) {
  return a.driver == b.driver && (a.device == b.device || !a.device || !b.device);
}

// Inserting a name again returns the existing string, so equal names give equal owners.
Owner NamedOwner(const std::string& name) {
  auto it = I().owner_names.insert(name).first;
  return Owner{&*it, nullptr};
}

// True if a range overlaps a claim that Conflicts rejects. Ranges that only touch do not overlap.
// With claims [0,100), [10,20) and [30,40), a query for [50,60) starts at the last, passes two
// that end too early and finds the first.
bool ClaimsConflict(const Owner& owner, const std::vector<ClaimRange>& ranges) {
  Io& io = I();
  if (io.dirty) Rebuild();
  for (const ClaimRange& r : ranges) {
    if (r.end <= r.start) continue;
    int s = static_cast<int>(r.space);
    const auto& ord = io.order[s];
    const auto& mx = io.max_end[s];
    // Claims starting before r.end, walked down while one of them can still
    // reach past r.start.
    size_t hi = std::partition_point(ord.begin(), ord.end(), [&](uint32_t i) { return io.claims[i].r.start < r.end; }) -
                ord.begin();
    // mx[k] covers the claims up to k, so once it is not above r.start no earlier claim can
    // overlap and the walk ends.
    for (size_t k = hi; k-- > 0 && mx[k] > r.start;) {
      const ClaimRec& c = io.claims[ord[k]];
      if (c.r.end > r.start && Conflicts(owner, r, c)) return true;
    }
  }
  return false;
}

// Replaces one set of one owner; an empty list just releases it. Owners are compared with ==, not
// SameOwner, so a driver-level report leaves the claims of the driver's devices in place.
void ClaimsReplace(const Owner& owner, uint32_t set, std::vector<ClaimRange> ranges) {
  Io& io = I();
  std::erase_if(io.claims, [&](const ClaimRec& c) { return c.owner == owner && c.set == set; });
  for (const ClaimRange& r : ranges)
    if (r.end > r.start) io.claims.push_back(ClaimRec{owner, set, r});
  io.dirty = true;
}

// Needs a real device: null would match every claim made without one, system memory included.
void ClaimsReleaseDevice(const void* device) {
  std::erase_if(I().claims, [&](const ClaimRec& c) { return c.owner.device == device; });
  I().dirty = true;
}

// Takes the claims of the driver's devices too, as these carry the same driver pointer.
void ClaimsReleaseDriver(const void* driver) {
  std::erase_if(I().claims, [&](const ClaimRec& c) { return c.owner.driver == driver; });
  I().dirty = true;
}

// Checks everything before it changes anything, so a failure leaves the tables and the driver's
// list untouched and *out null. Device and link names share one namespace; an empty name skips the
// collision test, so many unnamed devices can exist.
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, const u16str& name, ULONG type,
                      PDEVICE_OBJECT* out) {
  if (!out) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  DriverRec* drv = FindDriver(driver);
  if (!drv || extension_size > kMaxExtension) return STATUS_INVALID_PARAMETER;
  if (hw::Faults().ShouldFail(hw::FaultSite::DeviceCreate, extension_size)) return STATUS_INSUFFICIENT_RESOURCES;
  Io& io = I();
  if (!name.empty() && (io.names.count(FoldAll(name)) || io.links.count(FoldAll(name))))
    return STATUS_OBJECT_NAME_COLLISION;
  auto rec = std::make_unique<DeviceRec>();
  // One zeroed block for object and extension, with the size rounded up to whole 8-byte units.
  rec->block.reset(new uint64_t[(kDeviceHeader + extension_size + 7) / 8]());
  auto obj = reinterpret_cast<PDEVICE_OBJECT>(rec->block.get());
  obj->Type = 3;
  obj->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  obj->DriverObject = driver;
  obj->DeviceType = type;
  obj->StackSize = 1;
  obj->DeviceExtension = extension_size ? reinterpret_cast<uint8_t*>(obj) + kDeviceHeader : nullptr;
  // New devices go to the head of the driver's list, so the newest comes first.
  obj->NextDevice = driver->DeviceObject;
  driver->DeviceObject = obj;
  rec->obj = obj;
  rec->name = name;
  if (!name.empty()) io.names[FoldAll(name)] = obj;
  io.devices.push_back(std::move(rec));
  *out = obj;
  return STATUS_SUCCESS;
}

// Undoes CreateDevice; an unknown pointer is ignored. The record must go last, because erasing it
// frees the object and the name that the earlier steps still read.
void DeleteDevice(PDEVICE_OBJECT device) {
  Io& io = I();
  auto it = std::find_if(io.devices.begin(), io.devices.end(), [&](const auto& r) { return r->obj == device; });
  if (it == io.devices.end()) return;
  PDRIVER_OBJECT drv = device->DriverObject;
  // Walks the addresses of the links, so removing the head needs no special case.
  for (PDEVICE_OBJECT* pp = &drv->DeviceObject; *pp; pp = &(*pp)->NextDevice) {
    if (*pp == device) {
      *pp = device->NextDevice;
      break;
    }
  }
  ClaimsReleaseDevice(device);
  const u16str folded = FoldAll((*it)->name);
  if (!folded.empty()) {
    io.names.erase(folded);
    // Also removes links whose target text names this device; a link that reaches it through
    // another link stays.
    std::erase_if(io.links, [&](const auto& kv) { return FoldAll(kv.second) == folded; });
  }
  io.devices.erase(it);
}

std::string DeviceName(const void* device) {
  DeviceRec* r = FindDevice(device);
  if (!r) return "?";
  return r->name.empty() ? "(unnamed device of " + DriverName(r->obj->DriverObject) + ")" : Narrow(r->name);
}

std::string DriverName(const void* driver) {
  DriverRec* r = FindDriver(driver);
  return r ? Narrow(u"\\Driver\\" + r->service) : "?";
}

u16str DriverService(PDRIVER_OBJECT driver) {
  DriverRec* r = FindDriver(driver);
  return r ? r->service : u16str();
}

bool IsDriverObject(const void* p) { return FindDriver(p) != nullptr; }

// Devices go first, since DeleteDevice unlinks each from the driver object, which must still
// exist. That unlinking is also what ends the loop.
void DeleteDriverObject(PDRIVER_OBJECT driver) {
  if (!FindDriver(driver)) return;
  while (driver->DeviceObject) DeleteDevice(driver->DeviceObject);
  ClaimsReleaseDriver(driver);
  std::erase_if(I().drivers, [&](const auto& r) { return r->obj.get() == driver; });
}

hw::StandInState* MakeIoState() { return new Io; }

// Destroys all driver and device objects, so pointers from before are dead. owner_names is kept,
// which lets StaticClaims get the same string addresses again.
void IoReset() {
  Io& io = I();
  io.devices.clear();
  io.drivers.clear();
  io.names.clear();
  io.links.clear();
  io.claims.clear();
  io.reports.clear();
  io.dirty = true;
  StaticClaims();
}

}  // namespace nt::detail

// ---- Public calls ----------------------------------------------------------------

PLAT_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                                 ULONG device_type, ULONG /*characteristics*/, BOOLEAN /*exclusive*/,
                                 PDEVICE_OBJECT* device) {
  return d::CreateDevice(driver, extension_size, d::FromCounted(name), device_type, device);
}

PLAT_API VOID IoDeleteDevice(PDEVICE_OBJECT device) { d::DeleteDevice(device); }

PLAT_API NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
  u16str l = d::FromCounted(link), t = d::FromCounted(target);
  if (l.empty() || t.empty()) return STATUS_OBJECT_NAME_INVALID;
  // Links fail with device creation.
  if (hw::Faults().ShouldFail(hw::FaultSite::DeviceCreate)) return STATUS_INSUFFICIENT_RESOURCES;
  Io& io = I();
  if (io.links.count(d::FoldAll(l)) || io.names.count(d::FoldAll(l))) return STATUS_OBJECT_NAME_COLLISION;
  // Only the key is folded; the target keeps its spelling and need not exist yet.
  io.links[d::FoldAll(l)] = t;
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
  return I().links.erase(d::FoldAll(d::FromCounted(link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Tests both lists before claiming either, so a conflict in one stops both unless overridden. With
// an override the claims are made and the call succeeds, but *conflict is still TRUE.
PLAT_API NTSTATUS IoReportResourceUsage(PUNICODE_STRING class_name, PDRIVER_OBJECT driver,
                                        PCM_RESOURCE_LIST driver_list, ULONG driver_list_size,
                                        PDEVICE_OBJECT device, PCM_RESOURCE_LIST device_list,
                                        ULONG device_list_size, BOOLEAN override_conflict, PBOOLEAN conflict) {
  if (!conflict || !d::IsDriverObject(driver)) return STATUS_INVALID_PARAMETER;
  *conflict = FALSE;
  // FindDevice comes first because the pointer may be read only once it is known to be a live
  // device.
  if (device && (!FindDevice(device) || device->DriverObject != driver)) return STATUS_INVALID_PARAMETER;
  std::vector<ReportedResource> drv_res, dev_res;
  if (!ParseList(driver_list, driver_list_size, &drv_res) || !ParseList(device_list, device_list_size, &dev_res))
    return STATUS_INVALID_PARAMETER;

  // The driver part takes part only when its list is given, the device part whenever a device is.
  // A device with a null list therefore releases what it reported before.
  struct Part {
    bool present;
    Owner owner;
    std::vector<ReportedResource>* res;
    bool driver_level;
  } parts[2] = {{driver_list != nullptr, Owner{driver, nullptr}, &drv_res, true},
                {device != nullptr, Owner{driver, device}, &dev_res, false}};
  bool any = false;
  bool hit[2] = {false, false};
  // The assignment inside |= does not short-circuit: the second part is tested even after a hit in
  // the first, so each report gets its own result.
  for (int i = 0; i < 2; ++i)
    if (parts[i].present) any |= hit[i] = d::ClaimsConflict(parts[i].owner, RangesOf(*parts[i].res));
  const bool claim = !any || override_conflict;
  const std::string cls = d::Narrow(d::FromCounted(class_name));
  for (int i = 0; i < 2; ++i) {
    if (!parts[i].present) continue;
    if (claim) d::ClaimsReplace(parts[i].owner, d::kSetReported, RangesOf(*parts[i].res));
    nt::ResourceReport rep;
    rep.class_name = cls;
    rep.owner = OwnerName(parts[i].owner);
    rep.driver_list = parts[i].driver_level;
    rep.conflict = hit[i];
    rep.claimed = claim;
    rep.resources = *parts[i].res;
    // Logged even when the claim was refused; rep.claimed tells the two apart.
    I().reports.push_back(std::move(rep));
  }
  *conflict = any ? TRUE : FALSE;
  return claim ? STATUS_SUCCESS : STATUS_CONFLICTING_ADDRESSES;
}

// ---- Simulator interface ---------------------------------------------------------

namespace nt {

std::vector<Claim> Claims() {
  std::vector<Claim> out;
  for (const ClaimRec& c : I().claims)
    out.push_back(Claim{OwnerName(c.owner), c.r.space, c.r.start, c.r.end - c.r.start, c.r.share == detail::kShared});
  // A stable sort, so claims of one owner keep the order in which they were entered.
  std::stable_sort(out.begin(), out.end(), [](const Claim& a, const Claim& b) { return a.owner < b.owner; });
  return out;
}

// Appends, unlike ClaimsReplace, so repeated calls for one driver add up. The prefix keeps these
// owners apart from names such as "system memory".
void ClaimForOtherDriver(const std::string& driver, ResourceSpace space, uint64_t start, uint64_t length, bool shared) {
  if (!length) return;
  Io& io = I();
  io.claims.push_back(ClaimRec{detail::NamedOwner("driver " + driver), detail::kSetStatic,
                               ClaimRange{space, start, start + length, shared ? detail::kShared : detail::kExclusive}});
  io.dirty = true;
}

// Covers the eight possible functions of a PCI device. A BAR with no size or a zero base is
// skipped, as it decodes nothing yet.
void ClaimDeviceForOtherDriver(const std::string& driver, uint32_t bus, uint32_t device) {
  for (uint32_t fn = 0; fn < 8; ++fn) {
    hw::PciFunction* f = hw::M().pci.Find(bus, device, fn);
    if (!f) continue;
    for (unsigned i = 0; i < f->BarCount(); ++i)
      if (f->bars[i].size && f->BarBase(i))
        ClaimForOtherDriver(driver, f->bars[i].io ? ResourceSpace::Port : ResourceSpace::Memory, f->BarBase(i),
                            f->bars[i].size);
  }
}

// Refers to the live log: a later report may move its elements and a reset empties it.
const std::vector<ResourceReport>& ResourceReports() { return I().reports; }

PDRIVER_OBJECT CreateDriverObject(const std::string& service) {
  auto rec = std::make_unique<DriverRec>();
  rec->obj = std::make_unique<DRIVER_OBJECT>();
  std::memset(rec->obj.get(), 0, sizeof(DRIVER_OBJECT));
  rec->service = detail::Widen(service);
  rec->obj->Type = 4;
  rec->obj->Size = static_cast<SHORT>(sizeof(DRIVER_OBJECT));
  rec->name_buf = WideBuf(u"\\Driver\\" + rec->service);
  rec->obj->DriverName.Buffer = rec->name_buf.data();
  // Lengths are in bytes, without the terminator: for service "abc" the name has 11 characters, so
  // Length is 22 and MaximumLength 24.
  rec->obj->DriverName.Length = static_cast<USHORT>((rec->name_buf.size() - 1) * 2);
  rec->obj->DriverName.MaximumLength = static_cast<USHORT>(rec->name_buf.size() * 2);
  const u16str key = detail::Widen(ServiceKeyPath(service));
  // Makes sure the service key exists before the driver is given its path.
  detail::RegCreatePath(key);
  rec->path_buf = WideBuf(key);
  rec->path.Buffer = rec->path_buf.data();
  rec->path.Length = static_cast<USHORT>((rec->path_buf.size() - 1) * 2);
  rec->path.MaximumLength = static_cast<USHORT>(rec->path_buf.size() * 2);
  PDRIVER_OBJECT obj = rec->obj.get();
  I().drivers.push_back(std::move(rec));
  return obj;
}

// Points into the driver's record, so it is valid only until the driver is deleted or the state
// reset.
PUNICODE_STRING DriverRegistryPath(PDRIVER_OBJECT driver) {
  DriverRec* r = FindDriver(driver);
  return r ? &r->path : nullptr;
}

}  // namespace nt

// ---- Names for the request path ----------------------------------------------------

namespace nt::detail {

PDEVICE_OBJECT FindDeviceByName(const u16str& name) {
  auto it = I().names.find(FoldAll(name));
  return it == I().names.end() ? nullptr : it->second;
}

// Resolves a single step: the target may be another link, and following it is up to the caller.
// *target is left alone when nothing is found.
bool FindLinkTarget(const u16str& link, u16str* target) {
  auto it = I().links.find(FoldAll(link));
  if (it == I().links.end()) return false;
  *target = it->second;
  return true;
}

}  // namespace nt::detail
