// HAL, memory-manager and timing services used by the miniport and by the
// hardware library's OS layer.
#pragma once
#include "ntbase.h"

typedef enum _BUS_DATA_TYPE {
  ConfigurationSpaceUndefined = -1,
  Cmos = 0,
  EisaConfiguration,
  Pos,
  CbusConfiguration,
  PCIConfiguration,
  VMEConfiguration,
  NuBusConfiguration,
  PCMCIAConfiguration,
  MPIConfiguration,
  MPSAConfiguration,
  PNPISAConfiguration,
  MaximumBusDataType
} BUS_DATA_TYPE;

// PCI slot number as the HAL takes it: bits 0-4 device, bits 5-7 function.
#define PCI_SLOT(dev, fn) (((ULONG)(dev) & 31) | (((ULONG)(fn) & 7) << 5))

// Configuration space access. A bus that does not exist returns 0 bytes; an
// empty slot on an existing bus returns 2 bytes of 0xFFFF (an invalid vendor).
PLAT_API ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
PLAT_API ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer,
                                     ULONG offset, ULONG length);
PLAT_API ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
PLAT_API ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer,
                                     ULONG offset, ULONG length);

// Physically contiguous, zero-filled memory from the simulated RAM.
PLAT_API PVOID MmAllocateContiguousMemory(ULONG bytes, PHYSICAL_ADDRESS highest);
PLAT_API VOID MmFreeContiguousMemory(PVOID base);
PLAT_API PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID base);

// Maps a physical range (board aperture or RAM) into system space.
typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;
PLAT_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS phys, ULONG bytes, MEMORY_CACHING_TYPE cache);
PLAT_API VOID MmUnmapIoSpace(PVOID base, ULONG bytes);

// Time: the tick count follows the virtual clock.
PLAT_API VOID KeQueryTickCount(PLARGE_INTEGER ticks);
PLAT_API ULONG KeQueryTimeIncrement(void);
PLAT_API VOID KeStallExecutionProcessor(ULONG microseconds);

// Register (memory-mapped) and port access. Every access reaches the device
// model that decodes the address; a direct dereference of a register
// aperture faults.
PLAT_API UCHAR READ_REGISTER_UCHAR(PUCHAR reg);
PLAT_API USHORT READ_REGISTER_USHORT(PUSHORT reg);
PLAT_API ULONG READ_REGISTER_ULONG(PULONG reg);
PLAT_API VOID WRITE_REGISTER_UCHAR(PUCHAR reg, UCHAR value);
PLAT_API VOID WRITE_REGISTER_USHORT(PUSHORT reg, USHORT value);
PLAT_API VOID WRITE_REGISTER_ULONG(PULONG reg, ULONG value);
// count words of buffer to the registers reg[0], reg[1], ... in order.
PLAT_API VOID WRITE_REGISTER_BUFFER_ULONG(PULONG reg, PULONG buffer, ULONG count);
// count words of buffer, in order, all to the one register reg (a register
// in front of a FIFO): the same as count WRITE_REGISTER_ULONG(reg, ...).
PLAT_API VOID WRITE_REGISTER_STREAM_ULONG(PULONG reg, const ULONG* buffer, ULONG count);
PLAT_API UCHAR READ_PORT_UCHAR(PUCHAR port);
PLAT_API USHORT READ_PORT_USHORT(PUSHORT port);
PLAT_API ULONG READ_PORT_ULONG(PULONG port);
PLAT_API VOID WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);
PLAT_API VOID WRITE_PORT_USHORT(PUSHORT port, USHORT value);
PLAT_API VOID WRITE_PORT_ULONG(PULONG port, ULONG value);
