// Kernel services used by the drivers: pool, counted strings, the registry,
// driver and device objects, resource reporting and the version query.
// Our own declarations for the 32-bit x86 build; only what the drivers use.
#pragma once
#include <cstddef>
#include <cstring>

#include "ntbase.h"

typedef PVOID HANDLE, *PHANDLE;
typedef char CCHAR;
typedef const char* PCSZ;

// Status codes beyond the basic set.
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_CONFLICTING_ADDRESSES ((NTSTATUS)0xC0000018L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_OBJECT_PATH_SYNTAX_BAD ((NTSTATUS)0xC000003BL)
#define STATUS_REVISION_MISMATCH ((NTSTATUS)0xC0000059L)
#define STATUS_INVALID_IMAGE_FORMAT ((NTSTATUS)0xC000007BL)

// ---- Memory ----------------------------------------------------------------

#define RtlZeroMemory(dst, len) std::memset((dst), 0, (len))
#define RtlFillMemory(dst, len, fill) std::memset((dst), (fill), (len))
#define RtlCopyMemory(dst, src, len) std::memcpy((dst), (src), (len))
#define RtlMoveMemory(dst, src, len) std::memmove((dst), (src), (len))
#define RtlEqualMemory(a, b, len) (std::memcmp((a), (b), (len)) == 0)
// Number of leading bytes that are equal.
PLAT_API SIZE_T RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length);

// ---- Pool ------------------------------------------------------------------

typedef enum _POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  DontUseThisType = 3,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolCacheAlignedMustS = 6
} POOL_TYPE;

// Blocks are 8-byte aligned and not zeroed. NULL when the pool is exhausted
// (or a failure was injected), whatever the pool type.
PLAT_API PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
PLAT_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PLAT_API VOID ExFreePool(PVOID block);

// ---- Counted strings -------------------------------------------------------

typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes of Buffer
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;
static_assert(sizeof(UNICODE_STRING) == 8 && offsetof(UNICODE_STRING, Buffer) == 4);

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, ANSI_STRING, *PANSI_STRING;
typedef const ANSI_STRING* PCANSI_STRING;
static_assert(sizeof(ANSI_STRING) == 8 && offsetof(ANSI_STRING, Buffer) == 4);

PLAT_API VOID RtlInitUnicodeString(PUNICODE_STRING dst, PCWSTR src);
PLAT_API VOID RtlInitAnsiString(PANSI_STRING dst, PCSZ src);
// Copies as much as fits; NUL-terminates when there is room.
PLAT_API VOID RtlCopyUnicodeString(PUNICODE_STRING dst, PCUNICODE_STRING src);
// STATUS_BUFFER_TOO_SMALL (nothing appended) when the result does not fit.
PLAT_API NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dst, PCWSTR src);
PLAT_API NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dst, PCUNICODE_STRING src);
// Writes the number (base 2, 8, 10 or 16; 0 means 10) at the start of the
// buffer; STATUS_BUFFER_OVERFLOW when it does not fit.
PLAT_API NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING str);
// Leading blanks, an optional sign and, with base 0, a 0x/0o/0b prefix; stops
// at the first character that is not a digit of the base.
PLAT_API NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING str, ULONG base, PULONG value);
PLAT_API BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive);
// Conversions use the single-byte code page (characters above 0xFF become
// '?'). With allocate the buffer comes from paged pool (free it with the
// Free call below); else a result that does not fit is cut, NUL-terminated,
// and STATUS_BUFFER_OVERFLOW returned.
PLAT_API NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dst, PCUNICODE_STRING src, BOOLEAN allocate);
PLAT_API NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dst, PCANSI_STRING src, BOOLEAN allocate);
PLAT_API VOID RtlFreeUnicodeString(PUNICODE_STRING str);
PLAT_API VOID RtlFreeAnsiString(PANSI_STRING str);

// ---- Registry --------------------------------------------------------------

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// Relative-to codes of the Rtl registry calls.
#define RTL_REGISTRY_ABSOLUTE 0    // path is a full "\Registry\..." path
#define RTL_REGISTRY_SERVICES 1    // below ...\CurrentControlSet\Services
#define RTL_REGISTRY_CONTROL 2     // below ...\CurrentControlSet\Control
// Code 3 (the system's version key) is not provided.
#define RTL_REGISTRY_DEVICEMAP 4   // below \Registry\Machine\Hardware\DeviceMap
#define RTL_REGISTRY_USER 5        // below \Registry\User\.Default
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_HANDLE 0x40000000  // not provided: there are no key handles
#define RTL_REGISTRY_OPTIONAL 0x80000000  // a missing key reads as an empty key

// Query table flags.
#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR value_name, ULONG value_type, PVOID value_data,
                                               ULONG value_length, PVOID context, PVOID entry_context);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 28);
static_assert(offsetof(RTL_QUERY_REGISTRY_TABLE, EntryContext) == 12);
static_assert(offsetof(RTL_QUERY_REGISTRY_TABLE, DefaultLength) == 24);

// The table ends with an entry whose QueryRoutine and Name are both NULL.
// Direct entries: a REG_DWORD (or any value of at most 4 bytes) is copied
// into the ULONG at EntryContext; a longer non-string value needs a buffer
// whose first LONG holds minus its size; a string value goes into the
// UNICODE_STRING at EntryContext (a NULL Buffer is allocated from paged
// pool). A missing value takes the entry's default unless the default type
// is REG_NONE; REQUIRED makes it an error.
PLAT_API NTSTATUS RtlQueryRegistryValues(ULONG relative_to, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                         PVOID context, PVOID environment);
// Creates the key (its last component) when its parent exists.
PLAT_API NTSTATUS RtlWriteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name, ULONG value_type,
                                        PVOID value_data, ULONG value_length);
PLAT_API NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name);
PLAT_API NTSTATUS RtlCheckRegistryKey(ULONG relative_to, PWSTR path);
// Creates the last component of the path; its parent must exist.
PLAT_API NTSTATUS RtlCreateRegistryKey(ULONG relative_to, PWSTR path);

// ---- Buses and resources ---------------------------------------------------

typedef enum _INTERFACE_TYPE {
  InterfaceTypeUndefined = -1,
  Internal = 0,
  Isa,
  Eisa,
  MicroChannel,
  TurboChannel,
  PCIBus,
  VMEBus,
  NuBus,
  PCMCIABus,
  CBus,
  MPIBus,
  MPSABus,
  ProcessorInternal,
  InternalPowerBus,
  PNPISABus,
  MaximumInterfaceType
} INTERFACE_TYPE, *PINTERFACE_TYPE;
static_assert(sizeof(INTERFACE_TYPE) == 4 && PCIBus == 5);

typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;

typedef struct _PCI_SLOT_NUMBER {
  union {
    struct {
      ULONG DeviceNumber : 5;
      ULONG FunctionNumber : 3;
      ULONG Reserved : 24;
    } bits;
    ULONG AsULONG;
  } u;
} PCI_SLOT_NUMBER, *PPCI_SLOT_NUMBER;
static_assert(sizeof(PCI_SLOT_NUMBER) == 4);

// Resource descriptors. These records keep the platform's packing of 4, so
// a partial descriptor is 16 bytes with its 64-bit start at offset 4 and a
// one-descriptor list is 36 bytes; drivers size their lists from that.
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4
#define CmResourceTypeDeviceSpecific 5

typedef enum _CM_SHARE_DISPOSITION {
  CmResourceShareUndetermined = 0,
  CmResourceShareDeviceExclusive,
  CmResourceShareDriverExclusive,
  CmResourceShareShared
} CM_SHARE_DISPOSITION;

#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000
#define CM_RESOURCE_PORT_MEMORY 0x0000
#define CM_RESOURCE_PORT_IO 0x0001

#pragma pack(push, 4)
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Generic, Port, Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      ULONG Affinity;
    } Interrupt;
    struct {
      ULONG Channel;
      ULONG Port;
      ULONG Reserved1;
    } Dma;
    struct {
      ULONG DataSize;  // bytes of device-specific data that follow the descriptor
      ULONG Reserved1;
      ULONG Reserved2;
    } DeviceSpecificData;
  } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct _CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
#pragma pack(pop)

static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Memory.Start) == 4);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Memory.Length) == 12);
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Vector) == 8);
static_assert(sizeof(CM_PARTIAL_RESOURCE_LIST) == 24);
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) == 8);
static_assert(sizeof(CM_FULL_RESOURCE_DESCRIPTOR) == 32);
static_assert(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) == 8);
static_assert(sizeof(CM_RESOURCE_LIST) == 36 && offsetof(CM_RESOURCE_LIST, List) == 4);

// ---- Driver and device objects ---------------------------------------------

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
typedef struct _IRP IRP, *PIRP;

typedef NTSTATUS (*PDRIVER_INITIALIZE)(struct _DRIVER_OBJECT* driver, PUNICODE_STRING registry_path);
typedef NTSTATUS (*PDRIVER_DISPATCH)(struct _DEVICE_OBJECT* device, PIRP irp);
typedef VOID (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT* driver);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0E
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B

#define FILE_DEVICE_VIDEO 0x00000023
#define FILE_DEVICE_UNKNOWN 0x00000022

typedef struct _DEVICE_OBJECT {
  SHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  struct _DRIVER_OBJECT* DriverObject;
  struct _DEVICE_OBJECT* NextDevice;  // the driver's devices, newest first
  struct _DEVICE_OBJECT* AttachedDevice;
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;  // 8-byte aligned, zeroed at creation
  ULONG DeviceType;
  CCHAR StackSize;
  UCHAR Reserved[3];
} DEVICE_OBJECT, *PDEVICE_OBJECT;
static_assert(offsetof(DEVICE_OBJECT, DriverObject) == 8 && offsetof(DEVICE_OBJECT, NextDevice) == 12);
static_assert(offsetof(DEVICE_OBJECT, DeviceExtension) == 40 && offsetof(DEVICE_OBJECT, DeviceType) == 44);
static_assert(sizeof(DEVICE_OBJECT) == 52);

typedef struct _DRIVER_OBJECT {
  SHORT Type;
  SHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the first device object: the one created last
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PVOID DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PVOID DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;
static_assert(offsetof(DRIVER_OBJECT, DeviceObject) == 4 && offsetof(DRIVER_OBJECT, DriverName) == 28);
static_assert(offsetof(DRIVER_OBJECT, MajorFunction) == 56 && sizeof(DRIVER_OBJECT) == 168);

// Creates a device object with a zeroed extension of the given size and
// links it at the head of the driver's device list. A name, when given,
// must be unique ("\Device\...").
PLAT_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                                 ULONG device_type, ULONG characteristics, BOOLEAN exclusive,
                                 PDEVICE_OBJECT* device);
PLAT_API VOID IoDeleteDevice(PDEVICE_OBJECT device);
PLAT_API NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target);
PLAT_API NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);

// Claims the resources of the lists for the driver (driver list) and for
// the device (device list). A device list, when a device is given, replaces
// what the device reported before (an empty or missing list releases it); a
// driver list, when given, replaces the driver's. A claim that overlaps
// another owner's claim in the same space, unless both are shared, is a
// conflict: *conflict is set and, without override, nothing is claimed and
// STATUS_CONFLICTING_ADDRESSES returned.
PLAT_API NTSTATUS IoReportResourceUsage(PUNICODE_STRING class_name, PDRIVER_OBJECT driver,
                                        PCM_RESOURCE_LIST driver_list, ULONG driver_list_size,
                                        PDEVICE_OBJECT device, PCM_RESOURCE_LIST device_list,
                                        ULONG device_list_size, BOOLEAN override_conflict, PBOOLEAN conflict);

// ---- Version ---------------------------------------------------------------

// Major 4, minor 0, build 1381, free build (FALSE), unless a test set
// another version.
PLAT_API BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csd_version);
