// TROVAM, the video miniport: its two central records (the driver-wide
// HW_CONTEXT and the per-board HW_DEVICE_EXTENSION), the capability word,
// the device-info record, and the functions its modules call across files.
//
// Modules: entry.cpp (driver entry, discovery, reset), dispatch.cpp (the
// request dispatcher), export.cpp (hardware-description export), modes.cpp
// (modes, monitor timings, palette), registry.cpp (registry helpers and the
// values the miniport publishes), ranges.cpp (access ranges, mapping, PCI
// snapshots), oslayer.cpp (the hardware library's OS layer), dma_pool.cpp,
// glintdma.cpp, gamma.cpp and interrupt.cpp (DMA pool, GlintDMA device,
// Gamma table and interrupts; their own declarations are in tavodma.h).
#pragma once
#include <cstddef>

#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxos.h"
#include "gfxrec.h"
#include "tavoif.h"
#include "video.h"

// ---- Constants -------------------------------------------------------------

#define TAVO_MAX_BOARDS 8          // slots of the board arrays (the library has 6)
#define TAVO_LIB_BOARDS 6          // library board numbers 0..5
#define TAVO_PCI_BUSES 256
#define TAVO_MAX_ACCESS_RANGES 69
#define TAVO_SCRATCH_RANGES 6
#define TAVO_PCI_SNAPSHOTS 3
#define TAVO_REGPATH_BYTES 1016    // 507 characters and the terminating NUL
#define TAVO_NO_ADDRESS 0xFFFFFFFFu  // "no PCI address" / scan found nothing
#define TAVO_RANGE_RELEASED 0x0BADF00Du  // mapped address of a released kind-5 range
// Polls after which a wait of an init-code program gives up, so that the
// program (and the mode set running it) fails with the library's time-out
// status instead of holding the processor for good. 2,000,000 polls span
// 20 ms of register reads and 60 ms of port reads on the simulated board:
// more than a frame at the lowest refresh rate set (60 Hz) and far more than
// any wait of a working chip.
#define TAVO_INITCODE_WAIT_POLLS 2000000u

// The board maker's own PCI vendor id (a build setting).
#ifndef TAVO_OWN_VENDOR
#define TAVO_OWN_VENDOR 0x7E58
#endif

// HW_CONTEXT flags.
#define TAVO_FLAG_DOUBLE_BUFFER_ONLY 0x1  // ExportOnlyDoubleBufferModes
#define TAVO_FLAG_STEREO 0x2              // ICDInterface.PFD_STEREO
#define TAVO_FLAG_RESTRICTED_GAMMA 0x4    // restricted Gamma board

// Results of the find-adapter callback.
#define TAVO_FIND_OK NO_ERROR
#define TAVO_FIND_BAD_CONFIG ERROR_INVALID_PARAMETER
#define TAVO_FIND_NO_DEVICE ERROR_DEV_NOT_EXIST

// Wide text literals as the platform's WCHAR strings: TavoW(u"Name").
inline PCWSTR TavoW(const char16_t* s) { return reinterpret_cast<PCWSTR>(s); }
inline PWSTR TavoWMutable(const char16_t* s) { return const_cast<PWSTR>(reinterpret_cast<PCWSTR>(s)); }

// ---- Records ---------------------------------------------------------------

// The first 64 bytes of a PCI function's configuration space.
typedef struct _PCI_COMMON_CONFIG {
  USHORT VendorID;
  USHORT DeviceID;
  USHORT Command;
  USHORT Status;
  UCHAR RevisionID;
  UCHAR ProgIf;
  UCHAR SubClass;
  UCHAR BaseClass;
  UCHAR CacheLineSize;
  UCHAR LatencyTimer;
  UCHAR HeaderType;
  UCHAR BIST;
  ULONG BaseAddresses[6];
  ULONG CIS;
  USHORT SubVendorID;
  USHORT SubSystemID;
  ULONG ROMBaseAddress;
  UCHAR CapabilitiesPtr;
  UCHAR Reserved1[3];
  ULONG Reserved2;
  UCHAR InterruptLine;
  UCHAR InterruptPin;
  UCHAR MinimumGrant;
  UCHAR MaximumLatency;
} PCI_COMMON_CONFIG, *PPCI_COMMON_CONFIG;
static_assert(sizeof(PCI_COMMON_CONFIG) == 64);
static_assert(offsetof(PCI_COMMON_CONFIG, HeaderType) == 14 && offsetof(PCI_COMMON_CONFIG, BaseAddresses) == 16 &&
              offsetof(PCI_COMMON_CONFIG, InterruptLine) == 60);

// One PCI configuration snapshot, compared by the initialize callback.
typedef struct _TAVO_PCI_SNAPSHOT {
  UCHAR bValid;
  UCHAR bReserved[3];
  ULONG ulSlot;                // HAL slot number on the board's bus
  PCI_COMMON_CONFIG Config;    // first 64 bytes of configuration space
} TAVO_PCI_SNAPSHOT, *PTAVO_PCI_SNAPSHOT;
static_assert(sizeof(TAVO_PCI_SNAPSHOT) == 72);

struct _HW_DEVICE_EXTENSION;

// The driver-wide record: allocated zeroed at driver entry, never freed.
typedef struct alignas(8) _HW_CONTEXT {
  ULONG ulCurrentBoard;                 // board that device requests address
  ULONG ulBoardCount;                   // boards claimed so far
  ULONG ulProbeIndex;                   // library board number tried next
  lib_context* pLibContext;
  PDRIVER_OBJECT pDriverObject;
  PUNICODE_STRING pRegistryPath;        // -> RegistryPathCopy
  BOOLEAN bUseGetAccessRanges;
  UCHAR bReserved[3];
  struct _HW_DEVICE_EXTENSION* pExtension[TAVO_MAX_BOARDS];
  HDL* pHandle[TAVO_MAX_BOARDS];
  ULONG ulNextSlot[TAVO_PCI_BUSES];     // per bus: PCI address where the next scan starts
  ULONG ulFirstBoardCode;               // 0 until the first claim
  VoxarlibAdminBlock AdminBlock;        // the client library's block
  ULONGLONG ullLoops10us;               // busy-loop calibration
  ULONG ulActiveVga;                    // PCI address, or 0xFFFFFFFF
  USHORT usActiveVgaCommand;
  USHORT usReserved;
  ULONG ulFlags;                        // TAVO_FLAG_*
  UNICODE_STRING RegistryPathCopy;
  WCHAR RegistryPathBuffer[TAVO_REGPATH_BYTES / sizeof(WCHAR)];
} HW_CONTEXT, *PHW_CONTEXT;
static_assert(sizeof(HW_CONTEXT) == 2312);
static_assert(offsetof(HW_CONTEXT, pLibContext) == 12 && offsetof(HW_CONTEXT, bUseGetAccessRanges) == 24);
static_assert(offsetof(HW_CONTEXT, pExtension) == 28 && offsetof(HW_CONTEXT, pHandle) == 60);
static_assert(offsetof(HW_CONTEXT, ulNextSlot) == 92 && offsetof(HW_CONTEXT, ulFirstBoardCode) == 1116);
static_assert(offsetof(HW_CONTEXT, AdminBlock) == 1120 && offsetof(HW_CONTEXT, ullLoops10us) == 1264);
static_assert(offsetof(HW_CONTEXT, ulActiveVga) == 1272 && offsetof(HW_CONTEXT, usActiveVgaCommand) == 1276);
static_assert(offsetof(HW_CONTEXT, ulFlags) == 1280 && offsetof(HW_CONTEXT, RegistryPathCopy) == 1284);
static_assert(offsetof(HW_CONTEXT, RegistryPathBuffer) == 1292);

// The per-board record: the video port's device extension, zeroed by the
// port. The block from DmaState to the access-range table belongs to the
// DMA, Gamma-table and interrupt modules.
typedef struct alignas(8) _HW_DEVICE_EXTENSION {
  PHW_CONTEXT pContext;                         // 0
  HDL* pHandle;                                 // 4
  ULONG ulBoardNumber;                          // 8
  ULONG ulPciAddress;                           // 12: bus << 8 | device << 3 | function
  PVIDEO_PORT_CONFIG_INFO pConfigInfo;          // 16
  BOOLEAN bDisplayControlReady;                 // 20
  UCHAR bReserved21[3];
  PVOID pMonitorTimings;                        // 24: timing entries
  ULONG ulMonitorTimingCount;                   // 28
  ULONG ulMonitorSelect;                        // 32: Monitor.Select state
  ULONG ulFirstRegisterAperture;                // 36: physical address
  PDRIVER_OBJECT pDriverObject;                 // 40
  PVOID pAdapterObject;                         // 44: the board's DMA adapter
  ULONG ulMapRegisterCount;                     // 48: the adapter's map registers
  PVOID pCurrentTransfer;                       // 52: current transfer record (DMA pool)
  GL_DEVICE_INFO DeviceInfo;                    // 56
  PVOID pControlRegisters;                      // 100: mapped GLINT control registers
  ULONG ulControlRegisters2;                    // 104: always 0
  ULONG ulBusNumber;                            // 108: SystemIoBusNumber
  ULONG ulCapabilities;                         // 112: GLINT_CAPS
  ULONG ulWord116;                              // 116: 0 at discovery
  ULONG ulWord120;                              // 120: 1 at discovery
  ULONG ulDacKind;                              // 124: read by the interrupt routine
  PVOID pDacWindow;                             // 128: control registers + 0x4000
  DMA_BUFFER_DESC InterruptCmdBufDesc;          // 132: the interrupt command block
  LINE_BUFFER_INFO LineBuffer;                  // 156: the 16 KB line DMA buffer
  ULONG ulReserved180;
  ULONG DmaState[210];                          // 184: DMA, Gamma table, interrupt state (8-aligned)
  ULONG ulAccessRangeCount;                     // 1024
  ULONG ulAccessRangeCapacity;                  // 1028: 69
  VIDEO_ACCESS_RANGE AccessRanges[TAVO_MAX_ACCESS_RANGES];  // 1032
  PVOID pAccessRangeMapped[TAVO_MAX_ACCESS_RANGES];         // 2136: 0 not mapped, 0x0BADF00D released
  ULONG ulMapOverride[4];                       // 2412: FrameBuffer, GLintMmio, DeltaMmio, LocalBuffer
  VIDEO_MODE_INFORMATION CurrentMode;           // 2428
  ULONG ulReserved2508;
  VIDEO_ACCESS_RANGE ScratchRanges[TAVO_SCRATCH_RANGES];    // 2512
  TAVO_PCI_SNAPSHOT PciSnapshot[TAVO_PCI_SNAPSHOTS];        // 2608
} HW_DEVICE_EXTENSION, *PHW_DEVICE_EXTENSION;
static_assert(sizeof(HW_DEVICE_EXTENSION) == 2824);
static_assert(offsetof(HW_DEVICE_EXTENSION, bDisplayControlReady) == 20 &&
              offsetof(HW_DEVICE_EXTENSION, pMonitorTimings) == 24 &&
              offsetof(HW_DEVICE_EXTENSION, ulFirstRegisterAperture) == 36 &&
              offsetof(HW_DEVICE_EXTENSION, pAdapterObject) == 44);
static_assert(offsetof(HW_DEVICE_EXTENSION, DeviceInfo) == 56 && offsetof(HW_DEVICE_EXTENSION, pControlRegisters) == 100 &&
              offsetof(HW_DEVICE_EXTENSION, ulCapabilities) == 112 && offsetof(HW_DEVICE_EXTENSION, pDacWindow) == 128);
static_assert(offsetof(HW_DEVICE_EXTENSION, InterruptCmdBufDesc) == 132 && offsetof(HW_DEVICE_EXTENSION, LineBuffer) == 156 &&
              offsetof(HW_DEVICE_EXTENSION, DmaState) == 184);
static_assert(offsetof(HW_DEVICE_EXTENSION, ulAccessRangeCount) == 1024 &&
              offsetof(HW_DEVICE_EXTENSION, AccessRanges) == 1032 &&
              offsetof(HW_DEVICE_EXTENSION, pAccessRangeMapped) == 2136 &&
              offsetof(HW_DEVICE_EXTENSION, ulMapOverride) == 2412);
static_assert(offsetof(HW_DEVICE_EXTENSION, CurrentMode) == 2428 && offsetof(HW_DEVICE_EXTENSION, ScratchRanges) == 2512 &&
              offsetof(HW_DEVICE_EXTENSION, PciSnapshot) == 2608);

// Every function below binds inside the image that links it: calls to
// them need no procedure linkage table (and no GOT register set up for it).
#pragma GCC visibility push(hidden)

// ---- Driver entry and discovery (entry.cpp) ---------------------------------

extern "C" __attribute__((visibility("default"))) ULONG DriverEntry(PVOID driver_object, PVOID registry_path);
VP_STATUS S3FindAdapter(PVOID hw_device_extension, PVOID hw_context, PWSTR argument_string,
                        PVIDEO_PORT_CONFIG_INFO config_info, PUCHAR again);
BOOLEAN S3Initialize(PVOID hw_device_extension);
BOOLEAN TavoVidResetHw(PVOID hw_device_extension, ULONG columns, ULONG rows);
VP_STATUS TavoPortVerifyAccessRangesAndIRQ(PHW_DEVICE_EXTENSION hwde, ULONG count, PVIDEO_ACCESS_RANGE ranges,
                                           BOOLEAN with_interrupt, PVIDEO_PORT_CONFIG_INFO config_info,
                                           ULONG interrupt);
ULONG ulCapabilitiesGet_GL(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bDeviceInfoGet_GL(PHW_DEVICE_EXTENSION hwde, PGL_DEVICE_INFO info);
// Aperture lookups over the handle's MEMBASES record; 0 when nothing matches.
ULONG ulLinAddrGetPhysAddr(PHW_DEVICE_EXTENSION hwde);
ULONG ulVideoMemoryGetSize(PHW_DEVICE_EXTENSION hwde);
ULONG ulS3MmioGetPhysAddr(PHW_DEVICE_EXTENSION hwde);
ULONG ulS3MmioGetSize(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bGLintGetCtrlRegs(PHW_DEVICE_EXTENSION hwde);
ULONG ulPortsGetPhysAddr(PHW_DEVICE_EXTENSION hwde);
ULONG ulPortsGetSize(PHW_DEVICE_EXTENSION hwde);
// Board-code tests on device 0's board code.
BOOLEAN bCheckValidForThisPlatForm(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bCheckValidForMultiScreen(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bBoardIsS3Based(PHW_DEVICE_EXTENSION hwde);      // 0x910..0x9BF
BOOLEAN bBoardIsOemS3Based(PHW_DEVICE_EXTENSION hwde);   // 0x9C0..0x9FF
BOOLEAN bBoardIsGLintBased(PHW_DEVICE_EXTENSION hwde);   // 0xA10..0xAFF
USHORT usBoardCodeGet(PHW_DEVICE_EXTENSION hwde);        // device 0's board code, 0 without
BOOLEAN bGLintFamilyCheck(PHW_DEVICE_EXTENSION hwde, ULONG pci_address);
BOOLEAN bPciSlotConvertSlotInfo(PULONG bus, PULONG slot_number, ULONG pci_address);

// ---- Hardware-description export (export.cpp) --------------------------------

// Handles both request families for the current board's extension; FALSE
// (nothing done) when the code is not one of them.
BOOLEAN bTavoExportRequest(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp, VP_STATUS* status);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentRecord(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp,
                                             TAVO_RECORD_KIND kind);
VP_STATUS TAVO_IoctlQueryCurrentRecord(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp, TAVO_RECORD_KIND kind);
// The record of a kind (index for HDW and EXT) and its header size; NULL
// when the slot is empty, the index is out of range or the record has no
// header size.
const void* pvTavoRecordGet(HDL* h, TAVO_RECORD_KIND kind, ULONG index, USHORT* size);
BOOLEAN TAVO_GetRequestedPhysAddrAndRange(HDL* h, USHORT kind, PULONG phys, PULONG length);
// Size accessors: the record's header size (0 when the slot is empty).
ULONG TAVO_HDL_GetSizeOf(HDL* h);
ULONG TAVO_GDC_GetSizeOf(HDL* h);
ULONG TAVO_GHW_GetSizeOf(HDL* h);
ULONG TAVO_CRT_GetSizeOf(HDL* h);
ULONG TAVO_HDW_GetSizeOf(HDL* h, ULONG index);
ULONG TAVO_OPT_GetSizeOf(HDL* h);
ULONG TAVO_MBS_GetSizeOf(HDL* h);
ULONG TAVO_MEMBASES_GetSizeOf(HDL* h);
ULONG TAVO_LAD_GetSizeOf(HDL* h);
ULONG TAVO_MIO_GetSizeOf(HDL* h);
ULONG TAVO_IO_GetSizeOf(HDL* h);
ULONG TAVO_OFF_GetSizeOf(HDL* h);
ULONG TAVO_EXT_GetSizeOf(HDL* h, ULONG index);
ULONG TAVO_CBFT_GetSizeOf(HDL* h);
ULONG TAVO_BUF_GetSizeOf(HDL* h);
// Copy accessors: the record's fixed copy size into buffer; FALSE when the
// slot is empty. Nothing calls them: the requests copy by the header size.
BOOLEAN TAVO_HDL_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_GDC_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_GHW_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_CRT_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_HDW_Get(HDL* h, PVOID buffer, ULONG index);
BOOLEAN TAVO_OPT_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_MBS_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_MEMBASES_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_LAD_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_MIO_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_IO_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_OFF_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_EXT_Get(HDL* h, PVOID buffer, ULONG index);
BOOLEAN TAVO_CBFT_Get(HDL* h, PVOID buffer);
BOOLEAN TAVO_BUF_Get(HDL* h, PVOID buffer);
// Request handlers of the current board's records.
VP_STATUS TAVO_IoctlQueryCurrentHDL(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentGDC(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentGHW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentCRT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentHDW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentOPT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentMBS(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentMEMBASES(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentLAD(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentMIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentOFF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentEXT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentCBFT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryCurrentBUF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentHDL(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentGDC(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentGHW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentCRT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentHDW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentOPT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMBS(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMEMBASES(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentLAD(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentOFF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentEXT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentCBFT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQuerySizeOfCurrentBUF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);

// ---- Registry (registry.cpp) -------------------------------------------------

extern char jBuffer[1024];
NTSTATUS Reg_GetValue_REG_DWORD(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PULONG value, ULONG default_value,
                                ULONG key_selector);
BOOLEAN Reg_GetValueULong(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PULONG value, ULONG default_value);
NTSTATUS Reg_SetValue_REG_DWORD(PHW_DEVICE_EXTENSION hwde, PCWSTR name, ULONG value, ULONG key_selector);
// length in bytes; 0 = the string's bytes with its NUL.
NTSTATUS Reg_SetValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PCWSTR string, ULONG length,
                             ULONG key_selector);
// Reads a REG_SZ value into buffer (buffer_bytes bytes); the text is always
// NUL-terminated inside the buffer.
NTSTATUS Reg_GetValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PWSTR buffer, ULONG buffer_bytes,
                             ULONG key_selector);
// The same, but a missing value is STATUS_OBJECT_NAME_NOT_FOUND, not an
// empty string.
NTSTATUS Reg_GetRequiredValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PWSTR buffer, ULONG buffer_bytes,
                                     ULONG key_selector);
// Checks a registry value request of buffer_bytes bytes: header present,
// total size inside the buffer, a NUL-terminated name of at most 512
// characters inside the total size, key selector 6 or 7.
BOOLEAN bRegValueRequestIsValid(const RegValueRequest* request, ULONG buffer_bytes);
BOOLEAN bRegistrySetHardwareInformation(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bRegistrySetTavoInformation(PHW_DEVICE_EXTENSION hwde);
BOOLEAN T_VoxarLibVersionWrite(PHW_DEVICE_EXTENSION hwde);
VP_STATUS GlintRegistryCallback(PVOID hw_device_extension, PVOID context, PWSTR value_name, PVOID value_data,
                                ULONG value_length);
// Board subkey path of board index into str (allocated; free with T_UStrFree).
BOOLEAN T_UnicodeDeviceExtInit(PHW_DEVICE_EXTENSION hwde, PUNICODE_STRING str, ULONG index);
// String toolbox over counted strings (buffers from paged pool).
ULONG T_StrLen(const char* s);
ULONG T_WStrLen(PCWSTR s);
ULONG T_UStrLen(PCUNICODE_STRING s);
ULONG T_StrTrueLen(const char* s);
ULONG T_WStrTrueLen(PCWSTR s);
ULONG T_UStrTrueLen(PCUNICODE_STRING s);
PWSTR T_UStrTrailZero(PUNICODE_STRING s);
PWSTR T_UStrInitMulti(PUNICODE_STRING s, ULONG min_chars, PCWSTR wide_source, const char* ansi_source);
VOID T_UStrFree(PUNICODE_STRING s);
NTSTATUS T_UStrCatUlong(PUNICODE_STRING s, ULONG value, ULONG base);
NTSTATUS T_UStrCatStr(PUNICODE_STRING s, const char* text);
NTSTATUS T_UStrCatWStr(PUNICODE_STRING s, PCWSTR text);
char* T_StrCpy(char* destination, const char* source);
// ANSI conversion of s into destination (destination_bytes bytes), NUL-terminated.
char* T_StrCpyUStr(char* destination, ULONG destination_bytes, PCUNICODE_STRING s);
// Called by nothing: copy (not append) a counted string into another, as
// far as it fits; the ANSI form of a wide string, a wide copy and the wide
// form of an ANSI string, each NUL-terminated within destination_bytes.
NTSTATUS T_UStrCatUStr(PUNICODE_STRING destination, PCUNICODE_STRING source);
char* T_StrCpyWStr(char* destination, ULONG destination_bytes, PCWSTR source);
PWSTR T_WStrCpy(PWSTR destination, ULONG destination_bytes, PCWSTR source);
PWSTR T_WStrCpyStr(PWSTR destination, ULONG destination_bytes, const char* source);

// Binary values and deletion under a key selector, called by nothing. The
// getter reads a REG_BINARY value into buffer through ntsRegistryQueryCallback
// (its entry context a TAVO_BINARY_VALUE); *length gets the value's size,
// also when it does not fit (STATUS_BUFFER_TOO_SMALL, nothing copied).
typedef struct _TAVO_BINARY_VALUE {
  PVOID pvBuffer;
  ULONG ulBufferBytes;
  ULONG ulLength;
} TAVO_BINARY_VALUE;
NTSTATUS ntsRegistryQueryCallback(PWSTR value_name, ULONG value_type, PVOID value_data, ULONG value_length,
                                  PVOID context, PVOID entry_context);
NTSTATUS Reg_GetValue_REG_BINARY(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PVOID buffer, ULONG buffer_bytes,
                                 PULONG length, ULONG key_selector);
NTSTATUS Reg_SetValue_REG_BINARY(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PVOID data, ULONG length,
                                 ULONG key_selector);
NTSTATUS vsRegDeleteValue(PHW_DEVICE_EXTENSION hwde, PCWSTR name, ULONG key_selector);

// Video-port registry callbacks called by nothing: the first 4 bytes of a
// value into a DWORD (Korven), and the two S3 values by name.
#define kUseAlternateRegisterSetName u"UseAlternateRegisterSet"
#define kVelaraVGAName u"VelaraVGA"
typedef struct _TAVO_S3_REGISTRY_VALUES {
  ULONG UseAlternateRegisterSet;
  ULONG VelaraVGA;
} TAVO_S3_REGISTRY_VALUES;
VP_STATUS T_RegistryCallbackKorven(PVOID hw_device_extension, PVOID context, PWSTR value_name, PVOID value_data,
                                   ULONG value_length);
VP_STATUS S3RegistryCallback(PVOID hw_device_extension, PVOID context, PWSTR value_name, PVOID value_data,
                             ULONG value_length);

// ---- OS layer of the hardware library (oslayer.cpp) ---------------------------

// Allocator of the miniport and of the library's callback table.
void* pvAllocate(u32 size);
void vFree(void* p);
PHW_DEVICE_EXTENSION pTavoExtensionFromHandle(HDL* h);   // the owner slot, or NULL
ULONGLONG bTimeMeasureLoop10us(void);
ULONGLONG bTime10usIntervalGet(HDL* h);
// Loops per 10 us from a calibration run of loops iterations over ticks ticks.
ULONGLONG ullLoopsPer10us(ULONGLONG loops, LONGLONG elapsed_ticks, ULONG time_increment);
// HAL configuration access; the address carries the byte offset in bits 16-31.
ULONG ulPciConfigReadULong(ULONG address_offset);
USHORT usPciConfigReadUShort(ULONG address_offset);
BOOLEAN bPciConfigWriteULong(ULONG address_offset, ULONG value);
BOOLEAN bPciConfigWriteUShort(ULONG address_offset, USHORT value);
LONG lPciBusGetNum(void);
LONG lGetPCIBusData(ULONG bus, ULONG slot, PPCI_COMMON_CONFIG buffer);  // 0, -1 no bus, -2 no device
ULONG ulPciBusScanForKnownDevice(ULONG start, PUSHORT vendor);
ULONG ulPciBusScanForDevices(ULONG start, USHORT vendor);
BOOLEAN bHwIsGLintFamily(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus);
BOOLEAN bHwIsPermediaFamily(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus);
BOOLEAN bHwIsS3Family(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus);
BOOLEAN bDeviceIsGLint(USHORT device_id);
BOOLEAN bDeviceIsDeltaType(USHORT device_id);
BOOLEAN bOtherGLintInThisSlot(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus);
BOOLEAN bFindDeltaTypeInThisSlot(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus);
VOID vSlotInfoSet(HDL* h, ULONG pci_address);
ULONG ulSlotInfoGetNext(HDL* h);
VOID vSlotInfoSetNext(HDL* h, ULONG pci_address);
ULONG ulSlotInfoIncr(ULONG pci_address);
VOID vVgaGetActive(PULONG pci_address, PUSHORT command);
VOID vVgaDisableAll(void);
VOID vVgaSetActive(ULONG pci_address, USHORT command);
BOOLEAN bIsVGA(ULONG pci_address);
LONG lVgaCount(void);
// Port and memory wrappers behind the library's access functions.
UCHAR ucPortInUChar(PUCHAR port);
USHORT usPortInUShort(PUSHORT port);
ULONG ulPortInULong(PULONG port);
VOID vPortOutUChar(PUCHAR port, UCHAR value);
VOID vPortOutUShort(PUSHORT port, USHORT value);
VOID vPortOutULong(PULONG port, ULONG value);
UCHAR ucMemoryReadUChar(PUCHAR address);
USHORT usMemoryReadUShort(PUSHORT address);
ULONG ulMemoryReadULong(PULONG address);
VOID vMemoryWriteUChar(PUCHAR address, UCHAR value);
VOID vMemoryWriteUShort(PUSHORT address, USHORT value);
VOID vMemoryWriteULong(PULONG address, ULONG value);
// Trace hooks (trace.cpp): they do nothing, the drivers do not log.
VOID trt_trace_init(VOID);
VOID trt_trace_exit(VOID);
VOID trt_trace_level(ULONG level);
VOID trt_trace_flags(ULONG flags);
VOID trt_trace_mark(const char* text);
VOID trt_trace_pos(const char* file, ULONG line);
VOID trt_trace_in(const char* function);
VOID trt_trace_out(const char* function);
VOID trt_trace_var(const char* name, ULONG value);
VOID trt_assert(BOOLEAN condition, const char* text);
// Forwarders to the access-range module with the extension of the handle.
BOOLEAN bAddrXlate(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* request);
BOOLEAN bAddrUnmap(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* request);
VOID vPortUnmap(HDL* h, ULONG port, ULONG address);

// ---- DMA, interrupt and GlintDMA set-up (dma_pool.cpp, glintdma.cpp, gamma.cpp, interrupt.cpp)

BOOLEAN ConfigureAGPDeviceConfigSpace(PHW_DEVICE_EXTENSION hwde, ULONG pci_slot);
BOOLEAN GlintCreateAdapterObject(PHW_DEVICE_EXTENSION hwde);
BOOLEAN GlintInitializeInterruptBlock(PHW_DEVICE_EXTENSION hwde);
BOOLEAN GammaInitializeAddressTable(PHW_DEVICE_EXTENSION hwde);
BOOLEAN GlintInitializeDMABuffers(PHW_DEVICE_EXTENSION hwde);
BOOLEAN GlintAllocateLineBuff(PHW_DEVICE_EXTENSION hwde);
BOOLEAN GlintAttachInterrupt(PHW_DEVICE_EXTENSION hwde, PVIDEO_PORT_CONFIG_INFO config_info,
                             PVIDEO_ACCESS_RANGE access_ranges, ULONG interrupt_line);
BOOLEAN CheckGlintInterruptsWorking(PHW_DEVICE_EXTENSION hwde);
VOID GlintCreateDMADevice(PHW_DEVICE_EXTENSION hwde);
// Has what a process holds of the miniport's (locks, pool buffers, views)
// undone when it ends, with or without the GlintDMA device.
VOID GlintWatchProcessEnds(void);
// Undoes the DMA set-up of a board that is not claimed after all: the
// interrupt is disconnected, the line buffer, the pool, the Gamma table and
// the interrupt block are released with their MDLs, map registers and
// common buffers, and the capability bits they stood for are cleared.
VOID vDmaSetUpRelease(PHW_DEVICE_EXTENSION hwde);

// ---- Defined by the dispatcher, modes and access-range modules ----------------

// Request dispatcher (dispatch.cpp).
BOOLEAN S3StartIO(PVOID hw_device_extension, PVIDEO_REQUEST_PACKET request_packet);
// Modes, monitor timings and palette (modes.cpp).
VOID vbMonitorTimingsGetParameters(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bVgaModeSet(PHW_DEVICE_EXTENSION hwde, BOOLEAN no_bios_call);
VOID vSelectBoard(PHW_DEVICE_EXTENSION hwde, ULONG index);
// Access ranges, mapping and PCI snapshots (ranges.cpp).
VOID vGetMappingOverrides(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bDeviceDataRefresh(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bDeviceDataCheck(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bMemoryPortMapDefault(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bMemoryPortUnMapDefault(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bAccessRangesShrink(PHW_DEVICE_EXTENSION hwde);
BOOLEAN bMapMemory(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR* request);
BOOLEAN bUnmapMemory(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR* request);
PVOID pvPortXlate(HDL* h, ULONG port);                       // accessible port address, or 0
BOOLEAN bRegisterPort(HDL* h, const gfx_port_row* row);      // the port whitelist

// ---- What the dispatcher, modes and access-range modules also give the other modules and the tests

// Wide text of a literal for the platform's WCHAR calls.
inline PWSTR pwTavoWide(const char16_t* s) { return reinterpret_cast<PWSTR>(const_cast<char16_t*>(s)); }

// Request dispatcher (dispatch.cpp): the handler of a request code, NULL
// for a code without one.
typedef VP_STATUS (*TAVO_HANDLER)(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
TAVO_HANDLER pfnTavoRequestHandler(ULONG code);
// Handlers of the section, DMA-buffer, interrupt-block, transfer, sleep and
// lock requests.
VP_STATUS T_IoctlMapFileHandle(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryNumDmaBuffers(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlQueryDmaBuffers(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS TAVO_IoctlMapInterruptCmdBuf(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoDMATransfer(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoSleep(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoGammaLockMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoGammaUnlockMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoLockUserMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
VP_STATUS OnIOCTLVideoUnlockUserMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
extern ULONG gaIOControlCode[512];
extern ULONG giControlCode;

// Modes (modes.cpp). The list is written for at most max_records records;
// the count is the number of modes the list holds.
ULONG ulGetNumOfValidVideoModes(PHW_DEVICE_EXTENSION hwde);
ULONG ulGetValidVideoModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION records, ULONG max_records);
BOOLEAN bGetValidVideoModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION records, ULONG max_records);
BOOLEAN bSetVideoMode(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION record);
BOOLEAN bVideoModeIsValidAndSet(PHW_DEVICE_EXTENSION hwde, PVIDEO_MODE_INFORMATION record, BOOLEAN set, ULONG width,
                                ULONG height, ULONG depth, ULONG refresh, const CRT* timing);
BOOLEAN bOverrideMCLK(PHW_DEVICE_EXTENSION hwde, ULONG width, ULONG height, ULONG depth, ULONG refresh);
ULONG ulHzGetAndSetMCLK(PHW_DEVICE_EXTENSION hwde, ULONG device, PCWSTR value_name, ULONG default_hz, ULONG min_hz,
                        ULONG max_hz);
VP_STATUS T_PaletteSet_GLINT(PHW_DEVICE_EXTENSION hwde, const VIDEO_CLUT* clut, ULONG input_length);
VP_STATUS T_PaletteSet_S3(PHW_DEVICE_EXTENSION hwde, const VIDEO_CLUT* clut, ULONG input_length);
VOID vPaletteSetLUT_GLINT(PHW_DEVICE_EXTENSION hwde, ULONG first, ULONG count, const VIDEO_CLUTDATA* colours);
VOID vPaletteSetLUT_GLP2(PHW_DEVICE_EXTENSION hwde, ULONG first, ULONG count, const VIDEO_CLUTDATA* colours);
VP_STATUS T_RegistryMonitorSelectCallback(PVOID hwde, PVOID context, PWSTR value_name, PVOID value_data,
                                          ULONG value_length);
VP_STATUS T_RegistryMonitorTimingsQueryNumberAvailableCallback(PVOID hwde, PVOID context, PWSTR value_name,
                                                               PVOID value_data, ULONG value_length);
VP_STATUS T_RegistryMonitorTimingsQueryAvailableCallback(PVOID hwde, PVOID context, PWSTR value_name,
                                                         PVOID value_data, ULONG value_length);
VP_STATUS T_RegistryMonitorTimingsQueryMatchingCallback(PVOID hwde, PVOID context, PWSTR value_name,
                                                        PVOID value_data, ULONG value_length);
extern ULONG ulDefaultMCLK[3];
// Tests that replace the machine forget the default memory clocks read.
VOID vModesForgetDefaultMCLK(void);

// Access ranges (ranges.cpp).
BOOLEAN bOverlapCheck(ULONGLONG start_a, ULONGLONG end_a, ULONGLONG start_b, ULONGLONG end_b);
LONG T_IsARAlreadyMapped(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE* range);
BOOLEAN bAccessRangeCheckForConflict(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE* range);
LONG lAccessRangeIsAlreadyMapped(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE* table, ULONG rows, ULONG port);
BOOLEAN bDeviceDataRecordSlot(PHW_DEVICE_EXTENSION hwde, ULONG slot);
BOOLEAN bTP_RegisterPort(HDL* h, const gfx_port_row* row);
VOID vTP_PortUnmap(HDL* h, ULONG port, ULONG address);
// Ports translated without a claim (0x102, 0x46E8, 0x46E9) and with one
// (a table range, or a row of the VGA or S3 port table); 0 when refused.
PVOID pvPortXlateNoClaim(HDL* h, ULONG port);
PVOID pvPortXlateClaim(HDL* h, ULONG port);
// The range of an aperture entry (memory space, not visible).
VOID vAccessRangeFromMemAddr(PVIDEO_ACCESS_RANGE range, const MEMBASES_ENTRY* entry, BOOLEAN shareable);
// The search window of an entry's placement: from, to and the step (the
// step runs downwards when from > to); FALSE when the entry has no step.
BOOLEAN vAccessRangeGetSearchParams(PHW_DEVICE_EXTENSION hwde, const MEMBASES_ENTRY* e, ULONGLONG* from, ULONGLONG* to,
                                    ULONGLONG* step);
// Direct mapping of a fixed range in memory space (not a PCI request).
BOOLEAN bMapMemory_NoVAR(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry);
// Called by nothing: free a mapped base, read configuration dword 0 of a
// device, restore the PCI snapshots (there is nothing to restore), and the
// port translation under its other name.
VOID vTavoPortFreeDeviceBase(PHW_DEVICE_EXTENSION hwde, PVOID base);
BOOLEAN bGetDeviceID(PHW_DEVICE_EXTENSION hwde, ULONG pci_address, PULONG id);
BOOLEAN bDeviceDataRestore(PHW_DEVICE_EXTENSION hwde);
PVOID T_PortXlate(HDL* h, ULONG port);
// A rejected candidate board leaves nothing behind: its mappings and
// claims, PCI snapshots and first register aperture are dropped.
VOID vCandidateStateClear(PHW_DEVICE_EXTENSION hwde);

#pragma GCC visibility pop
