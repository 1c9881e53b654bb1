// The GlintDMA device: a second device in the miniport's driver object
// through which user-mode clients map pool buffers and a read-only view of
// the interrupt command block. The driver object's dispatch table is hooked;
// requests for the video port's devices go to the routines the port had
// installed. Every mapping belongs to the opening file object and is
// released at its cleanup. Also the functions behind the private requests
// that map a section, lock user memory and run a synchronous DMA.
#include <cstring>

#include "tavodma.h"

PDRIVER_DISPATCH VideoMajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
PDRIVER_DISPATCH NewMajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];

namespace {

// Read-only views of the interrupt block: at most 8 per process, 64 in
// all. The last 16 free slots are kept for first views: a process that
// holds none may take any free slot, one that holds some takes another
// only while more than 16 stay free, so a few busy clients cannot lock
// every further client out.
constexpr ULONG kMaxInterruptViews = 8;
constexpr ULONG kInterruptViewSlots = 64;
constexpr ULONG kFirstViewReserve = 16;
constexpr ULONG kOwnedByFile = 2;             // owner kind of a pool entry

// An open of the device.
struct OpenRecord {
  PVOID process;  // the opener
};

// A read-only view of the interrupt block: the process it was mapped into
// (a handed-on or inherited handle maps into another process than the
// opener's) and the open it goes away with.
struct InterruptView {
  PFILE_OBJECT file;
  PVOID process;
  PVOID address;
};
InterruptView g_views[kInterruptViewSlots];

PDEVICE_OBJECT g_device = nullptr;

// Locked user ranges, named to the requester by handle. A lock belongs to
// the process whose memory it holds: only that process unlocks it, and its
// end undoes it.
struct LockSlot {
  PMDL mdl;
  ULONG generation;
  PVOID process;
};
LockSlot g_locks[TAVO_LOCK_HANDLES];

void ReleaseLock(LockSlot& l) {
  MmUnlockPages(l.mdl);
  IoFreeMdl(l.mdl);
  l.mdl = nullptr;
  l.process = nullptr;
}

PGLINTDMA_DEVICE_EXTENSION OwnExtension(PDEVICE_OBJECT device) {
  if (!device || device != g_device || !device->DeviceExtension) return nullptr;
  auto ext = static_cast<PGLINTDMA_DEVICE_EXTENSION>(device->DeviceExtension);
  return ext->ulTag == TAVO_DMA_EXTENSION_TAG ? ext : nullptr;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Forward(PDEVICE_OBJECT device, PIRP irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  PDRIVER_DISPATCH fn = major <= IRP_MJ_MAXIMUM_FUNCTION ? VideoMajorFunction[major] : nullptr;
  if (!fn) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  return fn(device, irp);
}

// Unmaps a view of another process (the one that made it).
NTSTATUS UnmapIn(PVOID process, PVOID address) {
  const bool other = process && process != PsGetCurrentProcess();
  if (other) KeAttachProcess(process);
  const NTSTATUS st = ZwUnmapViewOfSection(NtCurrentProcess(), address);
  if (other) KeDetachProcess();
  return st;
}

NTSTATUS MapBuffer(PHW_DEVICE_EXTENSION board, PFILE_OBJECT file, PIRP irp, ULONG in_len, ULONG out_len) {
  if (in_len < 8 || out_len < 8) return STATUS_INSUFFICIENT_RESOURCES;
  PDMA_BUFFER_POOL pool = pTavoPool(board);
  ULONG in[2];
  std::memcpy(in, irp->AssociatedIrp.SystemBuffer, sizeof in);
  // No mapping once DMA has been switched off.
  if (!pool || !(board->ulCapabilities & GLINT_CAPS_DMA) || in[1] >= pool->ulCount) return STATUS_INVALID_PARAMETER;
  DMA_BUFFER_ENTRY& e = pool->Entry[in[1]];
  PVOID user = pvTavoClaimPoolEntry(board, pool, e, kOwnedByFile);
  if (!user) return STATUS_INVALID_PARAMETER;
  e.ulOwner = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(file));
  const ULONG out[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(user)), e.ulSize};
  std::memcpy(irp->AssociatedIrp.SystemBuffer, out, sizeof out);
  irp->IoStatus.Information = 8;
  return STATUS_SUCCESS;
}

NTSTATUS UnmapBuffer(PHW_DEVICE_EXTENSION board, PFILE_OBJECT file, PIRP irp, ULONG in_len) {
  if (in_len < 8) return STATUS_INSUFFICIENT_RESOURCES;
  PDMA_BUFFER_POOL pool = pTavoPool(board);
  ULONG in[2];
  std::memcpy(in, irp->AssociatedIrp.SystemBuffer, sizeof in);
  if (!pool || in[1] >= pool->ulCount) return STATUS_INVALID_PARAMETER;
  DMA_BUFFER_ENTRY& e = pool->Entry[in[1]];
  if (e.ulReserved36 != kOwnedByFile || e.ulOwner != static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(file)))
    return STATUS_INVALID_PARAMETER;
  const NTSTATUS st = UnmapIn(e.pvProcess, e.pvUser);
  if (NT_SUCCESS(st)) {
    e.pvUser = nullptr;
    e.pvProcess = nullptr;
    e.ulReserved36 = 0;
    e.ulOwner = 0;
  }
  return st;
}

NTSTATUS MapInterruptBlock(PHW_DEVICE_EXTENSION board, PFILE_OBJECT file, PIRP irp, ULONG out_len) {
  auto open = static_cast<OpenRecord*>(file ? file->FsContext : nullptr);
  if (out_len < 8 || !(board->ulCapabilities & GLINT_CAPS_INTERRUPTS) || !pTavoInterruptBlock(board) || !open)
    return STATUS_INSUFFICIENT_RESOURCES;
  // Views are bounded per process, however many opens it makes.
  PVOID const process = PsGetCurrentProcess();
  InterruptView* slot = nullptr;
  ULONG mine = 0, free = 0;
  for (InterruptView& v : g_views) {
    if (!v.file) {
      slot = slot ? slot : &v;
      free++;
    } else if (v.process == process) {
      mine++;
    }
  }
  if (!slot || mine >= kMaxInterruptViews || (mine && free <= kFirstViewReserve)) return STATUS_INSUFFICIENT_RESOURCES;
  PVOID user = nullptr;
  if (!GlintMapPhysBuffer(board, board->InterruptCmdBufDesc.ulBusAddressLow,
                          board->InterruptCmdBufDesc.ulBusAddressHigh, ICB_BYTES, &user, PAGE_READONLY | PAGE_NOCACHE))
    return STATUS_INVALID_PARAMETER;
  *slot = InterruptView{file, process, user};
  const ULONG out[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(user)), ICB_BYTES};
  std::memcpy(irp->AssociatedIrp.SystemBuffer, out, sizeof out);
  irp->IoStatus.Information = 8;
  return STATUS_SUCCESS;
}

// Waits (bounded) until a DMA count register reads 0.
BOOLEAN WaitCount(PHW_DEVICE_EXTENSION hwde, ULONG reg) {
  for (ULONG polls = 0; polls < TAVO_POLL_LIMIT; polls++) {
    const ULONG left = TavoReg(hwde, reg);
    if (!left) return TRUE;
    for (ULONG spin = 0; spin < left && spin < 1000; spin++) __asm__ volatile("" ::: "memory");
  }
  return FALSE;
}

}  // namespace

// ---- Dispatch routines ------------------------------------------------------------------

NTSTATUS DMACreateDispatch(PDEVICE_OBJECT device, PIRP irp) {
  if (!OwnExtension(device)) return Forward(device, irp);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto open = static_cast<OpenRecord*>(ExAllocatePool(PagedPool, sizeof(OpenRecord)));
  if (!open || !file) {
    if (open) ExFreePool(open);
    return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  std::memset(open, 0, sizeof *open);
  open->process = PsGetCurrentProcess();
  file->FsContext = open;
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DMACloseDispatch(PDEVICE_OBJECT device, PIRP irp) {
  if (!OwnExtension(device)) return Forward(device, irp);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (file && file->FsContext) {
    ExFreePool(file->FsContext);
    file->FsContext = nullptr;
  }
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DMACleanupDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PGLINTDMA_DEVICE_EXTENSION ext = OwnExtension(device);
  if (!ext) return Forward(device, irp);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  const ULONG key = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(file));
  if (PDMA_BUFFER_POOL pool = pTavoPool(ext->pBoard0)) {
    for (ULONG i = 0; i < pool->ulCount; i++) {
      DMA_BUFFER_ENTRY& e = pool->Entry[i];
      if (!file || e.ulReserved36 != kOwnedByFile || e.ulOwner != key) continue;
      // In the process that mapped it, whoever closes the last handle.
      UnmapIn(e.pvProcess, e.pvUser);
      e.pvUser = nullptr;
      e.pvProcess = nullptr;
      e.ulReserved36 = 0;
      e.ulOwner = 0;
    }
  }
  // Each view in the process it was mapped into.
  for (InterruptView& v : g_views) {
    if (!file || v.file != file) continue;
    UnmapIn(v.process, v.address);
    v = InterruptView{};
  }
  return Complete(irp, STATUS_SUCCESS);
}

// Runs in the ending process, before its handles are closed: every view
// it still holds goes there, whichever file object it was mapped through
// (a handle handed on to another process would otherwise leave the record
// of a dead process's view behind for a later cleanup).
VOID GlintProcessNotify(HANDLE, HANDLE, BOOLEAN bCreate) {
  if (bCreate) return;
  PVOID const process = PsGetCurrentProcess();
  for (LockSlot& l : g_locks)
    if (l.mdl && l.process == process) ReleaseLock(l);
  PGLINTDMA_DEVICE_EXTENSION ext = OwnExtension(g_device);
  if (!ext) return;
  vTavoPoolProcessEnded(pTavoPool(ext->pBoard0), process);
  GammaProcessEnded(ext->pBoard0, process);
  for (InterruptView& v : g_views) {
    if (!v.file || v.process != process) continue;
    ZwUnmapViewOfSection(NtCurrentProcess(), v.address);
    v = InterruptView{};
  }
}

VOID GlintWatchProcessEnds(void) { PsSetCreateProcessNotifyRoutine(GlintProcessNotify, FALSE); }

NTSTATUS DMAInvalidDispatch(PDEVICE_OBJECT device, PIRP irp) {
  if (!OwnExtension(device)) return Forward(device, irp);
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS DMADeviceControlDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PGLINTDMA_DEVICE_EXTENSION ext = OwnExtension(device);
  if (!ext) return Forward(device, irp);
  PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
  const ULONG in_len = sl->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_len = sl->Parameters.DeviceIoControl.OutputBufferLength;
  PHW_DEVICE_EXTENSION board = ext->pBoard0;
  irp->IoStatus.Information = 0;
  NTSTATUS st;
  switch (sl->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY: st = MapBuffer(board, sl->FileObject, irp, in_len, out_len); break;
    case IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY: st = UnmapBuffer(board, sl->FileObject, irp, in_len); break;
    case IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF:
      st = MapInterruptBlock(board, sl->FileObject, irp, out_len);
      break;
    default: st = STATUS_INVALID_DEVICE_REQUEST; break;
  }
  if (!NT_SUCCESS(st)) irp->IoStatus.Information = 0;
  return Complete(irp, st, irp->IoStatus.Information);
}

// ---- Creating the device -----------------------------------------------------------------

VOID DeleteDMADeviceObject(PHW_DEVICE_EXTENSION hwde) {
  if (!g_device) return;
  PDRIVER_OBJECT driver = g_device->DriverObject;
  if (driver)
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) driver->MajorFunction[i] = VideoMajorFunction[i];
  IoDeleteDevice(g_device);
  g_device = nullptr;
  if (hwde) TavoDma(hwde)->pGlintDmaDevice = nullptr;
}

VOID GlintCreateDMADevice(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return;
  if (!(hwde->ulCapabilities & GLINT_CAPS_DMA) || !hwde->pDriverObject) {
    hwde->pDriverObject = nullptr;
    hwde->pAdapterObject = nullptr;
    return;
  }
  PDRIVER_OBJECT driver = hwde->pDriverObject;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, TavoW(TAVO_GLINTDMA_DEVICE_NAME));
  RtlInitUnicodeString(&link, TavoW(TAVO_GLINTDMA_LINK_NAME));
  PDEVICE_OBJECT device = nullptr;
  if (NT_SUCCESS(IoCreateDevice(driver, sizeof(GLINTDMA_DEVICE_EXTENSION), &name, FILE_DEVICE_VIDEO, 0, FALSE,
                                &device))) {
    g_device = device;
    std::memset(g_views, 0, sizeof g_views);
    TavoDma(hwde)->pGlintDmaDevice = device;
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) {
      VideoMajorFunction[i] = driver->MajorFunction[i];
      NewMajorFunction[i] = DMAInvalidDispatch;
    }
    NewMajorFunction[IRP_MJ_CREATE] = DMACreateDispatch;
    NewMajorFunction[IRP_MJ_CLOSE] = DMACloseDispatch;
    NewMajorFunction[IRP_MJ_DEVICE_CONTROL] = DMADeviceControlDispatch;
    NewMajorFunction[IRP_MJ_CLEANUP] = DMACleanupDispatch;
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) driver->MajorFunction[i] = NewMajorFunction[i];
    if (NT_SUCCESS(IoCreateSymbolicLink(&link, &name))) {
      auto ext = static_cast<PGLINTDMA_DEVICE_EXTENSION>(device->DeviceExtension);
      ext->ulTag = TAVO_DMA_EXTENSION_TAG;
      ext->pBoard0 = hwde;
      return;
    }
  }
  if (device) DeleteDMADeviceObject(hwde);
  hwde->ulCapabilities &= ~GLINT_CAPS_DMA;
}

// ---- Sections, user locks and the synchronous DMA -------------------------------------------

PVOID GlintMapFileHandle(PHW_DEVICE_EXTENSION, ULONG size, HANDLE section) {
  if (!size) return nullptr;
  // The handle comes from the caller: it must be a section whose handle
  // grants reading and writing.
  PVOID object = nullptr;
  if (!NT_SUCCESS(ObReferenceObjectByHandle(section, SECTION_MAP_READ | SECTION_MAP_WRITE, MmSectionObjectType,
                                            UserMode, &object, nullptr)))
    return nullptr;
  ObDereferenceObject(object);
  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  ULONG view = size;
  PVOID base = nullptr;
  if (!NT_SUCCESS(ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &view, ViewShare, 0,
                                     PAGE_READWRITE)))
    return nullptr;
  return base;
}

VOID GlintUnmapFileHandle(PHW_DEVICE_EXTENSION) {}

BOOLEAN GlintLockUserBfr(PVOID address, ULONG length, PVOID* system_address, PULONG lock_handle) {
  if (!system_address || !lock_handle) return FALSE;
  *system_address = nullptr;
  *lock_handle = 0;
  ULONG slot = 0;
  while (slot < TAVO_LOCK_HANDLES && g_locks[slot].mdl) slot++;
  if (slot == TAVO_LOCK_HANDLES) return FALSE;
  PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
  if (!mdl) return FALSE;
  try {
    MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
  } catch (const NtKernelException&) {
    IoFreeMdl(mdl);
    return FALSE;
  }
  PVOID system = MmGetSystemAddressForMdl(mdl);
  if (!system) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return FALSE;
  }
  g_locks[slot].mdl = mdl;
  g_locks[slot].process = PsGetCurrentProcess();
  g_locks[slot].generation = (g_locks[slot].generation + 1) & 0xFFFFFF;
  *system_address = system;
  *lock_handle = (g_locks[slot].generation << 8) | (slot + 1);
  return TRUE;
}

BOOLEAN GlintUnlockUserBfr(ULONG lock_handle) {
  const ULONG slot = (lock_handle & 0xFF) - 1;
  if (slot >= TAVO_LOCK_HANDLES || !g_locks[slot].mdl || g_locks[slot].generation != (lock_handle >> 8) ||
      g_locks[slot].process != PsGetCurrentProcess())
    return FALSE;
  ReleaseLock(g_locks[slot]);
  return TRUE;
}

BOOLEAN DoDMATransfer(PHW_DEVICE_EXTENSION hwde, PVOID address, ULONG length, BOOLEAN to_host) {
  if (!hwde || !hwde->pControlRegisters || !length || (length & 3) || (reinterpret_cast<ULONG_PTR>(address) & 3))
    return FALSE;
  // The interrupt routine's queue programs the same registers.
  if (PInterruptCmdBuf icb = pTavoInterruptBlock(hwde); icb && (icb->ulQueueRunning || icb->ulHead != icb->ulTail))
    return FALSE;
  PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
  if (!mdl) return FALSE;
  try {
    MmProbeAndLockPages(mdl, UserMode, to_host ? IoWriteAccess : IoReadAccess);
  } catch (const NtKernelException&) {
    IoFreeMdl(mdl);
    return FALSE;
  }
  // The board is a 32-bit bus master: the transfer routine is called
  // directly, without map registers.
  TAVO_DMA_TRANSFER_CONTEXT transfer{hwde, mdl, length, to_host, FALSE};
  DoDMATransferCallback(nullptr, nullptr, nullptr, &transfer);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  return transfer.bDone;
}

IO_ALLOCATION_ACTION DoDMATransferCallback(PDEVICE_OBJECT, PIRP, PVOID map_register_base, PVOID context) {
  auto* t = static_cast<PTAVO_DMA_TRANSFER_CONTEXT>(context);
  PHW_DEVICE_EXTENSION hwde = t->pExtension;
  const ULONG address_reg = t->bToHost ? GLINT_OUT_DMA_ADDRESS : GLINT_DMA_ADDRESS;
  const ULONG count_reg = t->bToHost ? GLINT_OUT_DMA_COUNT : GLINT_DMA_COUNT;
  // The transfer gives bus addresses: a Gamma that reads logical addresses
  // through its table does not for the time of it.
  const ULONG mode = hwde->DeviceInfo.ulGamma ? TavoReg(hwde, GAMMA_COMMAND_MODE) : 0;
  if (mode & 4) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, mode & ~4u);
  BOOLEAN ok = WaitCount(hwde, count_reg);
  PUCHAR va = static_cast<PUCHAR>(MmGetMdlVirtualAddress(t->pMdl));
  ULONG remaining = t->ulLength;
  while (ok && remaining) {
    ULONG piece = remaining;
    const PHYSICAL_ADDRESS bus = IoMapTransfer(nullptr, t->pMdl, map_register_base, va, &piece, !t->bToHost);
    if (!piece) {
      ok = FALSE;
      break;
    }
    TavoRegWrite(hwde, address_reg, bus.u.LowPart);
    TavoRegWrite(hwde, count_reg, piece / 4);
    ok = WaitCount(hwde, count_reg);
    va += piece;
    remaining -= piece;
  }
  if (mode & 4) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, mode);
  t->bDone = ok;
  return DeallocateObject;
}
