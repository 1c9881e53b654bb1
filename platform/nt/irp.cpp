// I/O request packets: the request path from a process's handle to a
// driver's dispatch routines (create, device control, read, write, cleanup,
// close), file objects per open, the video port's own dispatch routines, and
// the user-mode API of simulated clients.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "hw/machine.h"
#include "nt/ntintio.h"

namespace {

namespace d = nt::detail;
using d::HandleKind;
using d::u16str;

// Carries requests from simulated processes and kernel callers to a driver's dispatch table and
// brings the answer back. User calls turn a handle into its file object, enter the process's scope
// and pass through Open, Buffered or CleanupAndClose to Send, which fills a packet and hands it to
// IoCallDriver. Dispatch is synchronous: the result is read from the packet as soon as the driver
// returns. File objects stay in the shared state from before the create request until a failed
// create, the last handle's close or the end of a kernel request drops them.
constexpr ULONG kMaxBuffer = 16u << 20;

// Packet and stack location live in the sender's frame, and Send links them by address, so a
// Request must not move once sent and a driver must not keep the IRP after its dispatch routine
// returns.
struct Request {
  IRP irp{};
  IO_STACK_LOCATION stack{};
};

struct State : hw::StandInState {
  // Owns the file objects; handles and kernel_opens hold plain pointers, which stay valid while
  // the vector grows because each object is allocated separately.
  std::vector<std::unique_ptr<FILE_OBJECT>> files;
  std::map<PDEVICE_OBJECT, PFILE_OBJECT> kernel_opens;
  std::vector<nt::DispatchRecord> video_port_log;
  void Reset() override;
};

State& S() {
  static State* s = &hw::StandIns().Get<State>(hw::StandIn::kNtIrp);
  return *s;
}

void State::Reset() {
  State& s = *this;
  s.files.clear();
  s.kernel_opens.clear();
  s.video_port_log.clear();
}

// Only the driver pointer is checked against the known driver objects; dev itself is read, so it
// must still point to readable memory.
bool DeviceLive(PDEVICE_OBJECT dev) {
  return dev && dev->DriverObject && d::IsDriverObject(dev->DriverObject);
}

// Sends one request to the device's driver and returns its status.
NTSTATUS Send(PDEVICE_OBJECT dev, PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode, Request* rq) {
  rq->irp.Type = 6;
  rq->irp.Size = sizeof(IRP);
  rq->irp.RequestorMode = mode;
  rq->irp.IoStatus.Status = STATUS_PENDING;
  rq->irp.CurrentLocation = &rq->stack;
  rq->stack.MajorFunction = major;
  rq->stack.DeviceObject = dev;
  rq->stack.FileObject = file;
  // The packet is already filled here, so a dead device leaves its status pending; callers go by
  // the returned status.
  if (!DeviceLive(dev)) return STATUS_NO_SUCH_DEVICE;
  PDRIVER_DISPATCH fn = major <= IRP_MJ_MAXIMUM_FUNCTION ? dev->DriverObject->MajorFunction[major] : nullptr;
  if (!fn) {
    rq->irp.IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const NTSTATUS st = IoCallDriver(dev, &rq->irp);
  // Nothing waits for a later completion: a driver that returns with the request still open is
  // recorded as a fault, yet its status is passed on.
  if (!rq->irp.Completed) d::RecordDriverFault("request left uncompleted by its driver", major);
  return st;
}

PFILE_OBJECT NewFile(PDEVICE_OBJECT dev, ACCESS_MASK access) {
  auto f = std::make_unique<FILE_OBJECT>();
  std::memset(f.get(), 0, sizeof(FILE_OBJECT));
  f->Type = 5;
  f->Size = sizeof(FILE_OBJECT);
  f->DeviceObject = dev;
  f->GrantedAccess = access;
  S().files.push_back(std::move(f));
  return S().files.back().get();
}

void DropFile(PFILE_OBJECT f) {
  std::erase_if(S().files, [&](const auto& p) { return p.get() == f; });
}

// The file object exists before the create is sent, so the driver can use it in its dispatch
// routine. If the driver refuses, the object is dropped with no cleanup or close request, and *out
// stays untouched.
NTSTATUS Open(PDEVICE_OBJECT dev, KPROCESSOR_MODE mode, PFILE_OBJECT* out) {
  PFILE_OBJECT f = NewFile(dev, GENERIC_READ | GENERIC_WRITE);
  Request rq;
  rq.stack.Parameters.Create.DesiredAccess = f->GrantedAccess;
  const NTSTATUS st = Send(dev, f, IRP_MJ_CREATE, mode, &rq);
  if (!NT_SUCCESS(st)) {
    DropFile(f);
    return st;
  }
  *out = f;
  return st;
}

// Cleanup goes before close, each in a fresh packet. Both results are ignored, so a driver cannot
// keep the file open; f is freed on return.
void CleanupAndClose(PFILE_OBJECT f, KPROCESSOR_MODE mode) {
  Request cleanup, close;
  Send(f->DeviceObject, f, IRP_MJ_CLEANUP, mode, &cleanup);
  Send(f->DeviceObject, f, IRP_MJ_CLOSE, mode, &close);
  DropFile(f);
}

// A buffered request with its system buffer of max(in, out) bytes.
NTSTATUS Buffered(PDEVICE_OBJECT dev, PFILE_OBJECT f, UCHAR major, KPROCESSOR_MODE mode, ULONG code, const void* in,
                  ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
  if (returned) *returned = 0;
  // A null pointer is accepted only together with a zero length.
  if ((in_len && !in) || (out_len && !out)) return STATUS_ACCESS_VIOLATION;
  if (in_len > kMaxBuffer || out_len > kMaxBuffer) return STATUS_INSUFFICIENT_RESOURCES;
  // Input and output share this zero-filled buffer, so a driver must read its input before writing
  // output. With 16 bytes in and 64 out, it holds 64 bytes and the last 48 start as zero.
  std::vector<uint8_t> system(std::max(in_len, out_len));
  if (in_len) std::memcpy(system.data(), in, in_len);
  Request rq;
  rq.irp.AssociatedIrp.SystemBuffer = system.empty() ? nullptr : system.data();
  rq.irp.UserBuffer = out;
  if (major == IRP_MJ_DEVICE_CONTROL) {
    rq.stack.Parameters.DeviceIoControl.IoControlCode = code;
    rq.stack.Parameters.DeviceIoControl.InputBufferLength = in_len;
    rq.stack.Parameters.DeviceIoControl.OutputBufferLength = out_len;
  } else {
    rq.stack.Parameters.Read.Length = major == IRP_MJ_WRITE ? in_len : out_len;
  }
  const NTSTATUS st = Send(dev, f, major, mode, &rq);
  ULONG info = rq.irp.IoStatus.Information;
  if (NT_SUCCESS(st)) {
    // The copy is held to the caller's buffer: a driver that reports 80 bytes for a 64-byte output
    // is recorded as a fault and 64 bytes are copied.
    if (info > out_len) {
      d::RecordDriverFault("information beyond the output buffer", 0, code);
      info = out_len;
    }
    if (info) std::memcpy(out, system.data(), info);
  } else {
    info = 0;
  }
  if (returned) *returned = info;
  return st;
}

// Null stands for both an unknown handle and a handle of another kind; kind is read only after obj
// proves non-null, since it starts uninitialised.
PFILE_OBJECT FileOf(nt::Process* p, HANDLE h) {
  HandleKind kind;
  void* obj = d::HandleObject(p, h, &kind);
  return obj && kind == HandleKind::kFile ? static_cast<PFILE_OBJECT>(obj) : nullptr;
}

// Serves every major function of a video port driver, as InstallVideoPortDispatch fills the whole
// table with it. It completes the packet before returning, which Send requires, and logs refused
// requests as well as granted ones.
NTSTATUS VideoPortDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS st;
  switch (sl->MajorFunction) {
    case IRP_MJ_CREATE:
      // The video device belongs to the display side of the kernel.
      st = irp->RequestorMode == UserMode ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
      break;
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP: st = STATUS_SUCCESS; break;
    default: st = STATUS_INVALID_DEVICE_REQUEST; break;
  }
  S().video_port_log.push_back(
      nt::DispatchRecord{d::DeviceName(device), sl->MajorFunction, irp->RequestorMode == UserMode, st});
  irp->IoStatus.Status = st;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return st;
}

}  // namespace

namespace nt::detail {
hw::StandInState* MakeIrpState() { return new State; }
}  // namespace nt::detail

// Marks the packet and frees nothing, since the sender owns it; a second completion is recorded as
// a fault.
PLAT_API VOID IoCompleteRequest(PIRP irp, CCHAR) {
  if (!irp) return;
  if (irp->Completed) d::RecordDriverFault("request completed twice", 0);
  irp->Completed = TRUE;
}

// Repeats Send's checks because a driver may call it directly. A forwarded packet keeps its one
// stack location, so DeviceObject is rewritten to the device now being called.
PLAT_API NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  if (!irp || !DeviceLive(device)) return STATUS_INVALID_PARAMETER;
  PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
  PDRIVER_DISPATCH fn = sl->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION
                            ? device->DriverObject->MajorFunction[sl->MajorFunction]
                            : nullptr;
  if (!fn) return STATUS_INVALID_DEVICE_REQUEST;
  sl->DeviceObject = device;
  return fn(device, irp);
}

namespace nt::detail {

void InstallVideoPortDispatch(PDRIVER_OBJECT driver) {
  for (auto& fn : driver->MajorFunction) fn = VideoPortDispatch;
}

// The scope spans both requests, so the driver handles cleanup and close in the context of the
// process that held the handle.
void FileLastHandleClosed(Process* p, PFILE_OBJECT file) {
  ProcessScope scope(p);
  CleanupAndClose(file, IsUserProcess(p) ? UserMode : KernelMode);
}

}  // namespace nt::detail

// ---- Simulator interface ------------------------------------------------------------

namespace nt {

PDEVICE_OBJECT DeviceByName(const std::string& name) { return detail::FindDeviceByName(detail::Widen(name)); }

PDEVICE_OBJECT ResolveDeviceName(const std::string& name) {
  u16str n = detail::Widen(name);
  for (const u16str& prefix : {u16str(u"\\??\\"), u16str(u"\\DosDevices\\")}) {
    if (n.size() > prefix.size() && detail::EqualFold(n.substr(0, prefix.size()), prefix)) {
      u16str target;
      if (!detail::FindLinkTarget(u"\\DosDevices\\" + n.substr(prefix.size()), &target)) return nullptr;
      return detail::FindDeviceByName(target);
    }
  }
  return detail::FindDeviceByName(n);
}

const std::vector<DispatchRecord>& VideoPortDispatchLog() { return S().video_port_log; }

NTSTATUS KernelRequest(PDEVICE_OBJECT device, uint8_t major, ULONG code, const void* in, ULONG in_len, void* out,
                       ULONG out_len, ULONG* returned) {
  State& s = S();
  if (returned) *returned = 0;
  auto it = s.kernel_opens.find(device);
  if (major == IRP_MJ_CREATE) {
    // One kernel open per device: a second create is refused without reaching the driver until a
    // close removes the first.
    if (it != s.kernel_opens.end()) return STATUS_OBJECT_NAME_COLLISION;
    PFILE_OBJECT f = nullptr;
    const NTSTATUS st = Open(device, KernelMode, &f);
    if (NT_SUCCESS(st)) s.kernel_opens[device] = f;
    return st;
  }
  // Without an open, the request travels on a file object of its own.
  PFILE_OBJECT f = it != s.kernel_opens.end() ? it->second : NewFile(device, GENERIC_READ | GENERIC_WRITE);
  NTSTATUS st;
  if (major == IRP_MJ_DEVICE_CONTROL || major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    st = Buffered(device, f, major, KernelMode, code, in, in_len, out, out_len, returned);
  } else {
    Request rq;
    st = Send(device, f, major, KernelMode, &rq);
  }
  // Close ends the stored open whatever the driver answered, and the map entry goes before the
  // object it points to. Cleanup alone leaves the open in place. A file object made just for this
  // request is dropped after it.
  if (major == IRP_MJ_CLOSE || it == s.kernel_opens.end()) {
    if (it != s.kernel_opens.end()) s.kernel_opens.erase(it);
    DropFile(f);
  }
  return st;
}

namespace user {

// Needs a path such as \\.\Foo, which becomes \DosDevices\Foo. Failure returns a null handle, with
// the reason in *status when the caller passed one.
HANDLE CreateFile(Process* p, const std::string& path, NTSTATUS* status) {
  NTSTATUS dummy;
  NTSTATUS& st = status ? *status : dummy;
  st = STATUS_OBJECT_NAME_NOT_FOUND;
  if (!p || path.size() <= 4 || path.compare(0, 4, "\\\\.\\") != 0) return nullptr;
  PDEVICE_OBJECT dev = ResolveDeviceName("\\DosDevices\\" + path.substr(4));
  if (!dev) return nullptr;
  ProcessScope scope(p);
  PFILE_OBJECT f = nullptr;
  st = Open(dev, IsUserProcess(p) ? UserMode : KernelMode, &f);
  if (!NT_SUCCESS(st)) return nullptr;
  return detail::HandleAdd(p, detail::HandleKind::kFile, f, f->GrantedAccess);
}

// Each control code travels through the system buffer; the transfer method encoded in the code is
// not consulted.
NTSTATUS DeviceIoControl(Process* p, HANDLE h, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                         ULONG* returned) {
  if (returned) *returned = 0;
  PFILE_OBJECT f = FileOf(p, h);
  if (!f) return STATUS_INVALID_HANDLE;
  ProcessScope scope(p);
  return Buffered(f->DeviceObject, f, IRP_MJ_DEVICE_CONTROL, IsUserProcess(p) ? UserMode : KernelMode, code, in,
                  in_len, out, out_len, returned);
}

NTSTATUS ReadFile(Process* p, HANDLE h, void* buffer, ULONG length, ULONG* returned) {
  if (returned) *returned = 0;
  PFILE_OBJECT f = FileOf(p, h);
  if (!f) return STATUS_INVALID_HANDLE;
  ProcessScope scope(p);
  return Buffered(f->DeviceObject, f, IRP_MJ_READ, IsUserProcess(p) ? UserMode : KernelMode, 0, nullptr, 0, buffer,
                  length, returned);
}

NTSTATUS WriteFile(Process* p, HANDLE h, const void* buffer, ULONG length, ULONG* returned) {
  if (returned) *returned = 0;
  PFILE_OBJECT f = FileOf(p, h);
  if (!f) return STATUS_INVALID_HANDLE;
  ProcessScope scope(p);
  return Buffered(f->DeviceObject, f, IRP_MJ_WRITE, IsUserProcess(p) ? UserMode : KernelMode, 0, buffer, length,
                  nullptr, 0, returned);
}

// Only the last handle to a file sends cleanup and close, so duplicates keep it open. The driver's
// answer to them does not change the returned status.
NTSTATUS CloseHandle(Process* p, HANDLE h) {
  detail::HandleKind kind;
  void* obj;
  bool last;
  if (!p || !detail::HandleRemove(p, h, &kind, &obj, &last)) return STATUS_INVALID_HANDLE;
  if (kind == detail::HandleKind::kFile && last) detail::FileLastHandleClosed(p, static_cast<PFILE_OBJECT>(obj));
  return STATUS_SUCCESS;
}

// The new handle shares the object and its granted access, and the driver gets no create request
// for it.
HANDLE DuplicateHandle(Process* from, HANDLE h, Process* to) {
  detail::HandleKind kind;
  ACCESS_MASK access;
  void* obj = detail::HandleObject(from, h, &kind, &access);
  if (!obj || !to) return nullptr;
  return detail::HandleAdd(to, kind, obj, access);
}

}  // namespace user
}  // namespace nt
