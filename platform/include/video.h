// The video port's interface to a video miniport: registration, discovery,
// configuration, access ranges, mapping, registry parameters, BIOS calls and
// the request packet. Our own declarations; only what the drivers use.
#pragma once
#include "ntddvdeo.h"
#include "ntkern.h"
#include "videoport.h"

// Results of the video port and of the miniport's callbacks (system error
// codes).
typedef LONG VP_STATUS, *PVP_STATUS;
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_DEV_NOT_EXIST 55L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BUSY 170L
#define ERROR_MORE_DATA 234L
#define ERROR_IO_PENDING 997L

// Memory-space flags of VideoPortGetDeviceBase and VideoPortMapMemory.
#define VIDEO_MEMORY_SPACE_MEMORY 0x00
#define VIDEO_MEMORY_SPACE_IO 0x01
#define VIDEO_MEMORY_SPACE_USER_MODE 0x02
#define VIDEO_MEMORY_SPACE_P6CACHE 0x04  // write-combined

typedef struct _VIDEO_ACCESS_RANGE {
  PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  UCHAR RangeInIoSpace;
  UCHAR RangeVisible;
  UCHAR RangeShareable;
} VIDEO_ACCESS_RANGE, *PVIDEO_ACCESS_RANGE;
static_assert(sizeof(VIDEO_ACCESS_RANGE) == 16 && alignof(VIDEO_ACCESS_RANGE) == 8);
static_assert(offsetof(VIDEO_ACCESS_RANGE, RangeLength) == 8 && offsetof(VIDEO_ACCESS_RANGE, RangeShareable) == 14);

typedef enum _EMULATOR_PORT_ACCESS_TYPE { Uchar, Ushort, Ulong } EMULATOR_PORT_ACCESS_TYPE;

typedef struct _EMULATOR_ACCESS_ENTRY {
  ULONG BasePort;
  ULONG NumConsecutivePorts;
  EMULATOR_PORT_ACCESS_TYPE AccessType;
  UCHAR AccessMode;
  UCHAR StringSupport;
  PVOID Routine;
} EMULATOR_ACCESS_ENTRY, *PEMULATOR_ACCESS_ENTRY;
static_assert(sizeof(EMULATOR_ACCESS_ENTRY) == 20);

// Filled by the video port before each find-adapter call; the miniport
// completes the VDM and emulator fields. It stays valid for the device's
// lifetime.
typedef struct _VIDEO_PORT_CONFIG_INFO {
  ULONG Length;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG NumEmulatorAccessEntries;
  PEMULATOR_ACCESS_ENTRY EmulatorAccessEntries;
  ULONG_PTR EmulatorAccessEntriesContext;
  PHYSICAL_ADDRESS VdmPhysicalVideoMemoryAddress;
  ULONG VdmPhysicalVideoMemoryLength;
  ULONG HardwareStateSize;
  ULONG DmaChannel;
  ULONG DmaPort;
  UCHAR DmaShareable;
  UCHAR InterruptShareable;
} VIDEO_PORT_CONFIG_INFO, *PVIDEO_PORT_CONFIG_INFO;
static_assert(sizeof(VIDEO_PORT_CONFIG_INFO) == 0x48);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, AdapterInterfaceType) == 8);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, EmulatorAccessEntriesContext) == 32);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, VdmPhysicalVideoMemoryAddress) == 40);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, VdmPhysicalVideoMemoryLength) == 48);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, HardwareStateSize) == 52);
static_assert(offsetof(VIDEO_PORT_CONFIG_INFO, InterruptShareable) == 65);

typedef struct _STATUS_BLOCK {
  union {
    VP_STATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} STATUS_BLOCK, *PSTATUS_BLOCK;
static_assert(sizeof(STATUS_BLOCK) == 8 && offsetof(STATUS_BLOCK, Information) == 4);

// One device request. Requests are buffered: input and output are the same
// system buffer of max(input, output) bytes.
typedef struct _VIDEO_REQUEST_PACKET {
  ULONG IoControlCode;
  PSTATUS_BLOCK StatusBlock;
  PVOID InputBuffer;
  ULONG InputBufferLength;
  PVOID OutputBuffer;
  ULONG OutputBufferLength;
} VIDEO_REQUEST_PACKET, *PVIDEO_REQUEST_PACKET;
static_assert(sizeof(VIDEO_REQUEST_PACKET) == 24);
static_assert(offsetof(VIDEO_REQUEST_PACKET, InputBuffer) == 8 && offsetof(VIDEO_REQUEST_PACKET, OutputBuffer) == 16);

typedef VP_STATUS (*PVIDEO_HW_FIND_ADAPTER)(PVOID hw_device_extension, PVOID hw_context, PWSTR argument_string,
                                            PVIDEO_PORT_CONFIG_INFO config_info, PUCHAR again);
typedef BOOLEAN (*PVIDEO_HW_INITIALIZE)(PVOID hw_device_extension);
typedef BOOLEAN (*PVIDEO_HW_INTERRUPT)(PVOID hw_device_extension);
typedef BOOLEAN (*PVIDEO_HW_START_IO)(PVOID hw_device_extension, PVIDEO_REQUEST_PACKET request);
typedef BOOLEAN (*PVIDEO_HW_RESET_HW)(PVOID hw_device_extension, ULONG columns, ULONG rows);
typedef VOID (*PVIDEO_HW_TIMER)(PVOID hw_device_extension);

typedef struct _VIDEO_HW_INITIALIZATION_DATA {
  ULONG HwInitDataSize;  // sizeof this record (40)
  INTERFACE_TYPE AdapterInterfaceType;
  PVIDEO_HW_FIND_ADAPTER HwFindAdapter;
  PVIDEO_HW_INITIALIZE HwInitialize;
  PVIDEO_HW_INTERRUPT HwInterrupt;
  PVIDEO_HW_START_IO HwStartIO;
  ULONG HwDeviceExtensionSize;
  ULONG StartingDeviceNumber;
  PVIDEO_HW_RESET_HW HwResetHw;
  PVIDEO_HW_TIMER HwTimer;
} VIDEO_HW_INITIALIZATION_DATA, *PVIDEO_HW_INITIALIZATION_DATA;
static_assert(sizeof(VIDEO_HW_INITIALIZATION_DATA) == 40);
static_assert(offsetof(VIDEO_HW_INITIALIZATION_DATA, HwStartIO) == 20);
static_assert(offsetof(VIDEO_HW_INITIALIZATION_DATA, HwDeviceExtensionSize) == 24);
static_assert(offsetof(VIDEO_HW_INITIALIZATION_DATA, HwResetHw) == 32);

typedef struct _VIDEO_X86_BIOS_ARGUMENTS {
  ULONG Eax;
  ULONG Ebx;
  ULONG Ecx;
  ULONG Edx;
  ULONG Esi;
  ULONG Edi;
  ULONG Ebp;
} VIDEO_X86_BIOS_ARGUMENTS, *PVIDEO_X86_BIOS_ARGUMENTS;
static_assert(sizeof(VIDEO_X86_BIOS_ARGUMENTS) == 28);

typedef VP_STATUS (*PMINIPORT_GET_REGISTRY_ROUTINE)(PVOID hw_device_extension, PVOID context, PWSTR value_name,
                                                    PVOID value_data, ULONG value_length);

struct _IO_RESOURCE_DESCRIPTOR;
typedef struct _IO_RESOURCE_DESCRIPTOR* PIO_RESOURCE_DESCRIPTOR;

// Registers the miniport (argument1 = driver object, argument2 = registry
// path) and runs discovery: find-adapter once per existing bus of the
// interface type, and again on the same bus while the miniport sets its
// again flag; each call gets a fresh zeroed device extension and its own
// config info. STATUS_SUCCESS when the driver has at least one device.
PLAT_API ULONG VideoPortInitialize(PVOID argument1, PVOID argument2,
                                   PVIDEO_HW_INITIALIZATION_DATA hw_initialization_data, PVOID hw_context);

// Bus data of the device's bus (the bus of its find-adapter call).
PLAT_API ULONG VideoPortGetBusData(PVOID hw_device_extension, BUS_DATA_TYPE bus_data_type, ULONG slot_number,
                                   PVOID buffer, ULONG offset, ULONG length);
PLAT_API ULONG VideoPortSetBusData(PVOID hw_device_extension, BUS_DATA_TYPE bus_data_type, ULONG slot_number,
                                   PVOID buffer, ULONG offset, ULONG length);

// Replaces the device's claimed ranges by these (0 ranges release them).
// ERROR_INVALID_PARAMETER, claims unchanged, when a range conflicts with a
// claim of another owner (another device, another driver, system memory).
PLAT_API VP_STATUS VideoPortVerifyAccessRanges(PVOID hw_device_extension, ULONG num_access_ranges,
                                               PVIDEO_ACCESS_RANGE access_ranges);
// The base address ranges of the PCI function with the given ids (vendor_id
// and device_id point to USHORTs) found from *slot on the device's bus,
// claimed for the device; *slot receives the slot found. ERROR_MORE_DATA
// when num_access_ranges is too small, ERROR_DEV_NOT_EXIST when no function
// matches.
PLAT_API VP_STATUS VideoPortGetAccessRanges(PVOID hw_device_extension, ULONG num_requested_resources,
                                            PIO_RESOURCE_DESCRIPTOR requested_resources, ULONG num_access_ranges,
                                            PVIDEO_ACCESS_RANGE access_ranges, PVOID vendor_id, PVOID device_id,
                                            PULONG slot);

// I/O space: the port number itself is the address. Memory: a system-space
// mapping (write-combined with VIDEO_MEMORY_SPACE_P6CACHE).
PLAT_API PVOID VideoPortGetDeviceBase(PVOID hw_device_extension, PHYSICAL_ADDRESS io_address,
                                      ULONG number_of_uchars, UCHAR in_io_space);
PLAT_API VOID VideoPortFreeDeviceBase(PVOID hw_device_extension, PVOID mapped_address);

// Maps into a process: *virtual_address holds the process handle on input
// (NULL: the requesting process) and the address on output. In I/O space
// the address is the port number.
PLAT_API VP_STATUS VideoPortMapMemory(PVOID hw_device_extension, PHYSICAL_ADDRESS physical_address, PULONG length,
                                      PULONG in_io_space, PVOID* virtual_address);
// ERROR_INVALID_PARAMETER for an address that is not mapped in that process.
PLAT_API VP_STATUS VideoPortUnmapMemory(PVOID hw_device_extension, PVOID virtual_address, HANDLE process_handle);

// Values of the device key (the service key's "\Device<n>" for device n of
// the driver). The get routine calls callback with the stored bytes and
// returns the callback's result; ERROR_INVALID_PARAMETER when the value is
// missing. The set routine stores REG_BINARY.
PLAT_API VP_STATUS VideoPortGetRegistryParameters(PVOID hw_device_extension, PWSTR parameter_name,
                                                  UCHAR is_parameter_file_name,
                                                  PMINIPORT_GET_REGISTRY_ROUTINE callback, PVOID context);
PLAT_API VP_STATUS VideoPortSetRegistryParameters(PVOID hw_device_extension, PWSTR value_name, PVOID value_data,
                                                  ULONG value_length);

// Recorded (see the simulator API); always NO_ERROR.
PLAT_API VP_STATUS VideoPortInt10(PVOID hw_device_extension, PVIDEO_X86_BIOS_ARGUMENTS bios_arguments);

PLAT_API VOID VideoPortMoveMemory(PVOID destination, PVOID source, ULONG length);
PLAT_API VOID VideoPortZeroMemory(PVOID destination, ULONG length);
