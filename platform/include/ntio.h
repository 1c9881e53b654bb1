// Kernel services of bus-master drivers: IRQL, interlocked operations,
// delays and processor registers, memory descriptor lists, DMA adapters and
// common buffers, interrupt objects, section objects and handles, and the
// I/O request packets of a driver's own devices. Our own declarations for
// the 32-bit x86 build; only what the drivers use.
#pragma once
#include "hal.h"
#include "ntddvdeo.h"
#include "ntkern.h"

#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_NOT_MAPPED_VIEW ((NTSTATUS)0xC0000019L)
#define STATUS_INVALID_VIEW_SIZE ((NTSTATUS)0xC000001FL)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)

typedef short CSHORT;
typedef ULONGLONG* PULONGLONG;
typedef ULONG KAFFINITY, *PKAFFINITY;
typedef KIRQL* PKIRQL;
typedef ULONG ACCESS_MASK;

// ---- Processor mode, IRQL, interlocked operations, time ----------------------

typedef CHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode = 0, UserMode = 1, MaximumMode } MODE;

#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

PLAT_API KIRQL KeGetCurrentIrql(void);
// Raising to a lower level, or lowering to a higher one, is a driver fault
// (recorded by the stand-in); lowering lets pending interrupts in.
PLAT_API VOID KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql);
PLAT_API VOID KeLowerIrql(KIRQL new_irql);

// Single processor: the operations are atomic with respect to interrupts.
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
// Return the value before the operation.
inline LONG InterlockedOr(volatile LONG* target, LONG bits) { return __atomic_fetch_or(target, bits, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(volatile LONG* target, LONG bits) { return __atomic_fetch_and(target, bits, __ATOMIC_SEQ_CST); }

// A negative interval is relative, in 100 ns units; a positive one is an
// absolute system time. The delay moves virtual time on, lets the hardware
// run and serves interrupts on the way.
PLAT_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE wait_mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// The processor's time-stamp counter (one count per nanosecond of virtual
// time) and its model-specific registers (RDMSR; unknown registers read 0).
PLAT_API ULONGLONG RDTSC(void);
PLAT_API ULONGLONG RDMSR(ULONG msr);

// ---- Memory descriptor lists ---------------------------------------------------

#define PAGE_SIZE 0x1000u
#define PAGE_SHIFT 12
#define BYTE_OFFSET(va) (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va)) & (PAGE_SIZE - 1))
#define PAGE_ALIGN(va) reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~(PAGE_SIZE - 1))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
  ((BYTE_OFFSET(va) + static_cast<ULONG>(size) + (PAGE_SIZE - 1)) >> PAGE_SHIFT)

// An MDL is followed by one page frame number (physical address >> 12) per
// page it spans.
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;
static_assert(sizeof(MDL) == 28);

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

inline PULONG MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PULONG>(mdl + 1); }
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

// A failed probe raises NtKernelException (ntbase.h).
// NULL when the pool is exhausted or the range is empty or too large.
PLAT_API PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN secondary_buffer, BOOLEAN charge_quota,
                            struct _IRP* irp);
PLAT_API VOID IoFreeMdl(PMDL mdl);
// Fills the page numbers of nonpaged memory and marks the MDL mapped.
PLAT_API VOID MmBuildMdlForNonPagedPool(PMDL mdl);
// Throws NtKernelException on failure.
PLAT_API VOID MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE access_mode, LOCK_OPERATION operation);
PLAT_API VOID MmUnlockPages(PMDL mdl);
// Maps the locked pages into system space (KernelMode) or the current
// process (UserMode); NULL on failure.
PLAT_API PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE access_mode);
PLAT_API VOID MmUnmapLockedPages(PVOID base, PMDL mdl);
inline PVOID MmGetSystemAddressForMdl(PMDL mdl) {
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  return MmMapLockedPages(mdl, KernelMode);
}

typedef enum _MM_SYSTEMSIZE { MmSmallSystem = 0, MmMediumSystem = 1, MmLargeSystem = 2 } MM_SYSTEMSIZE;
PLAT_API MM_SYSTEMSIZE MmQuerySystemSize(void);

// ---- DMA adapters -----------------------------------------------------------------

typedef struct _ADAPTER_OBJECT ADAPTER_OBJECT, *PADAPTER_OBJECT;

typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

#define DEVICE_DESCRIPTION_VERSION 0
typedef struct _DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Reserved2;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;
static_assert(sizeof(DEVICE_DESCRIPTION) == 40);

typedef enum _IO_ALLOCATION_ACTION {
  KeepObject = 1,
  DeallocateObject = 2,
  DeallocateObjectKeepRegisters = 3
} IO_ALLOCATION_ACTION;
typedef IO_ALLOCATION_ACTION (*PDRIVER_CONTROL)(PDEVICE_OBJECT device, struct _IRP* irp, PVOID map_register_base,
                                                PVOID context);

// A bus-master adapter for a PCI device; *number_of_map_registers receives
// the most map registers one transfer may hold. NULL for a description the
// HAL cannot serve.
PLAT_API PADAPTER_OBJECT HalGetAdapter(PDEVICE_DESCRIPTION description, PULONG number_of_map_registers);
// Must be called at DISPATCH_LEVEL. The execution routine runs before the
// call returns; with DeallocateObjectKeepRegisters the map registers stay
// allocated until IoFreeMapRegisters. STATUS_INSUFFICIENT_RESOURCES when
// more map registers are asked for than the adapter's count (the most one
// transfer may hold).
PLAT_API NTSTATUS IoAllocateAdapterChannel(PADAPTER_OBJECT adapter, PDEVICE_OBJECT device,
                                           ULONG number_of_map_registers, PDRIVER_CONTROL execution_routine,
                                           PVOID context);
// The logical (bus) address of current_va inside the MDL and, in *length,
// how many bytes from there are physically contiguous (at most *length).
// A bus master passes no adapter.
PLAT_API PHYSICAL_ADDRESS IoMapTransfer(PADAPTER_OBJECT adapter, PMDL mdl, PVOID map_register_base, PVOID current_va,
                                        PULONG length, BOOLEAN write_to_device);
PLAT_API BOOLEAN IoFlushAdapterBuffers(PADAPTER_OBJECT adapter, PMDL mdl, PVOID map_register_base, PVOID current_va,
                                       ULONG length, BOOLEAN write_to_device);
PLAT_API VOID IoFreeMapRegisters(PADAPTER_OBJECT adapter, PVOID map_register_base, ULONG number_of_map_registers);
// Physically contiguous memory the device and the processor share.
PLAT_API PVOID HalAllocateCommonBuffer(PADAPTER_OBJECT adapter, ULONG length, PPHYSICAL_ADDRESS logical_address,
                                       BOOLEAN cache_enabled);
PLAT_API VOID HalFreeCommonBuffer(PADAPTER_OBJECT adapter, ULONG length, PHYSICAL_ADDRESS logical_address,
                                  PVOID virtual_address, BOOLEAN cache_enabled);

// ---- Interrupts --------------------------------------------------------------------

typedef struct _KINTERRUPT KINTERRUPT, *PKINTERRUPT;
typedef BOOLEAN (*PKSERVICE_ROUTINE)(PKINTERRUPT interrupt, PVOID service_context);
// A deferred procedure call and its routine.
typedef struct _KDPC KDPC, *PKDPC;
typedef VOID (*PKDEFERRED_ROUTINE)(PKDPC dpc, PVOID deferred_context, PVOID system_argument1,
                                   PVOID system_argument2);
typedef ULONG KSPIN_LOCK, *PKSPIN_LOCK;

// The system vector of a bus interrupt, with its IRQL and affinity; 0 when
// the bus cannot deliver that interrupt.
PLAT_API ULONG HalGetInterruptVector(INTERFACE_TYPE interface_type, ULONG bus_number, ULONG bus_interrupt_level,
                                     ULONG bus_interrupt_vector, PKIRQL irql, PKAFFINITY affinity);
// Connects the routine to the vector. A level-sensitive line may be shared
// by every connection that asks for sharing.
PLAT_API NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt_object, PKSERVICE_ROUTINE service_routine,
                                     PVOID service_context, PKSPIN_LOCK spin_lock, ULONG vector, KIRQL irql,
                                     KIRQL synchronize_irql, KINTERRUPT_MODE interrupt_mode, BOOLEAN share_vector,
                                     KAFFINITY processor_enable_mask, BOOLEAN floating_save);
PLAT_API VOID IoDisconnectInterrupt(PKINTERRUPT interrupt_object);

// ---- Objects, handles and sections -----------------------------------------------

#define DELETE 0x00010000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
#define SECTION_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1F)

#define OBJ_INHERIT 0x00000002L
#define OBJ_CASE_INSENSITIVE 0x00000040L

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
static_assert(sizeof(OBJECT_ATTRIBUTES) == 24);

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes, HANDLE root,
                                       PVOID security) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = root;
  p->Attributes = attributes;
  p->ObjectName = name;
  p->SecurityDescriptor = security;
  p->SecurityQualityOfService = nullptr;
}

typedef enum _SECTION_INHERIT { ViewShare = 1, ViewUnmap = 2 } SECTION_INHERIT;

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_NOCACHE 0x200
#define PAGE_WRITECOMBINE 0x400
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000

typedef PVOID POBJECT_TYPE;
// The object types ObReferenceObjectByHandle compares.
extern "C" __attribute__((visibility("default"))) POBJECT_TYPE MmSectionObjectType;
extern "C" __attribute__((visibility("default"))) POBJECT_TYPE IoFileObjectType;

// Opens a named section ("\Device\PhysicalMemory") in the current process.
PLAT_API NTSTATUS ZwOpenSection(PHANDLE section_handle, ACCESS_MASK desired_access,
                                POBJECT_ATTRIBUTES object_attributes);
// Maps a view of the section into the process (NtCurrentProcess() or a
// process handle). The offset is rounded down to a page, the view size up
// to whole pages; *base receives the view's start. Kernel-mode calls check
// neither the handle's access nor the object's type beyond being a section.
PLAT_API NTSTATUS ZwMapViewOfSection(HANDLE section_handle, HANDLE process_handle, PVOID* base_address,
                                     ULONG zero_bits, ULONG commit_size, PLARGE_INTEGER section_offset,
                                     PULONG view_size, SECTION_INHERIT inherit_disposition, ULONG allocation_type,
                                     ULONG protect);
PLAT_API NTSTATUS ZwUnmapViewOfSection(HANDLE process_handle, PVOID base_address);
PLAT_API NTSTATUS ZwClose(HANDLE handle);
// In user mode the handle must grant the desired access; NULL object_type
// accepts any type. The reference is dropped with ObDereferenceObject.
PLAT_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desired_access, POBJECT_TYPE object_type,
                                            KPROCESSOR_MODE access_mode, PVOID* object, PVOID handle_information);
PLAT_API VOID ObDereferenceObject(PVOID object);

// The current process (an opaque object) and attaching the thread to
// another process's address space for a while.
PLAT_API PVOID PsGetCurrentProcess(void);
PLAT_API VOID KeAttachProcess(PVOID process);
PLAT_API VOID KeDetachProcess(void);

// Process notifications: a registered routine is called with Create TRUE
// when a process is made and FALSE when it ends; the end is reported in the
// ending process's context, before its handles are closed and its views go.
// ProcessId is the process's handle. At most 8 routines.
typedef VOID (*PCREATE_PROCESS_NOTIFY_ROUTINE)(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);
PLAT_API NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove);

inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(~static_cast<ULONG_PTR>(0)); }

// ---- I/O requests ------------------------------------------------------------------

#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IO_NO_INCREMENT 0

// Request codes: CTL_CODE and METHOD_BUFFERED come with ntddvdeo.h.

typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// One open of a device: created for each CreateFile, handed to every request
// of that open, freed after its close request.
typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;   // the driver's own
  PVOID FsContext2;
  ULONG Flags;
  ACCESS_MASK GrantedAccess;
} FILE_OBJECT, *PFILE_OBJECT;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      ULONG Length;
      ULONG Key;
      ULONG ByteOffsetLow;
      ULONG ByteOffsetHigh;
    } Read, Write;
    struct {
      PVOID SecurityContext;
      ULONG Options;
      ULONG DesiredAccess;
      ULONG Reserved;
    } Create;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    PVOID SystemBuffer;  // buffered requests: input in, output out
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  UCHAR Reserved[2];
  PVOID UserBuffer;
  PIO_STACK_LOCATION CurrentLocation;
  BOOLEAN Completed;  // set by IoCompleteRequest
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->CurrentLocation; }
PLAT_API VOID IoCompleteRequest(PIRP irp, CCHAR priority_boost);
// Passes the request to the dispatch routine of the device's driver.
PLAT_API NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
