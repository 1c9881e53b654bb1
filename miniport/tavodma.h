// The miniport's DMA side: the DMA buffer pool with AGP and the line buffer
// (dma_pool.cpp), the GlintDMA device with user mappings and the private
// transfer and lock requests (glintdma.cpp), the Gamma logical-address table
// (gamma.cpp), and the interrupt command block with the interrupt routine
// and its self-test (interrupt.cpp). Their per-board state lives in the
// extension's DmaState words (TAVO_DMA_STATE).
#pragma once
#include <cstddef>

#include "gfxhw.h"
#include "ntio.h"
#include "trovam.h"

// ---- Records shared with the display driver and the client -----------------------

// The pool: a header and one entry per buffer, in nonpaged pool. The header's
// first 32 bytes are also the transfer-record layout of the address look-up
// (Do_IoMapTransfer), which the interrupt block reuses.
typedef struct _DMA_BUFFER_ENTRY {
  ULONG ulOwner;                // 0 free; a GlintDMA file object; or the user address (dispatcher mappings)
  PVOID pvProcess;              // the process holding the mapping
  PHYSICAL_ADDRESS Physical;    // 8
  PHYSICAL_ADDRESS Dma;         // 16: bus address, or Gamma logical address (high word 0)
  PVOID pvKernel;               // 24
  ULONG ulSize;                 // 28
  PVOID pvUser;                 // 32: the current mapping
  ULONG ulReserved36;
} DMA_BUFFER_ENTRY, *PDMA_BUFFER_ENTRY;
static_assert(sizeof(DMA_BUFFER_ENTRY) == 40 && offsetof(DMA_BUFFER_ENTRY, Physical) == 8 &&
              offsetof(DMA_BUFFER_ENTRY, Dma) == 16 && offsetof(DMA_BUFFER_ENTRY, pvUser) == 32);

typedef struct _DMA_BUFFER_POOL {
  ULONG ulReserved0;
  ULONG ulCached;               // 4
  ULONG ulLength;               // 8: bytes of the block
  ULONG ulReserved12;
  PHYSICAL_ADDRESS Dma;         // 16: written by the address look-up
  PMDL pMdl;                    // 24
  UCHAR bDone;                  // 28: set by the address look-up
  UCHAR bReserved[3];
  ULONG ulCount;                // 32: buffers provided
  ULONG ulReserved36;
  DMA_BUFFER_ENTRY Entry[1];    // 40
} DMA_BUFFER_POOL, *PDMA_BUFFER_POOL;
#define TAVO_POOL_HEADER_BYTES 40u
static_assert(offsetof(DMA_BUFFER_POOL, ulLength) == 8 && offsetof(DMA_BUFFER_POOL, Dma) == 16 &&
              offsetof(DMA_BUFFER_POOL, pMdl) == 24 && offsetof(DMA_BUFFER_POOL, bDone) == 28 &&
              offsetof(DMA_BUFFER_POOL, ulCount) == 32 && offsetof(DMA_BUFFER_POOL, Entry) == TAVO_POOL_HEADER_BYTES);
#define TAVO_POOL_TAG 0x206B6444u

// The interrupt command block's layout (InterruptCmdBuf) is part of the
// client interface (tavoif.h).

// ---- Per-board state in the extension -------------------------------------------

struct TAVO_LIST {
  TAVO_LIST* Flink;
  TAVO_LIST* Blink;
};

// A region of the Gamma table: a range locked into it, or free pages.
typedef struct _GAMMA_REGION_NODE {
  TAVO_LIST List;          // 0: free or used list
  TAVO_LIST Address;       // 8: address-ordered list
  struct _GAMMA_REGION_NODE* pNextRecycled;  // 16
  PMDL pMdl;               // 20
  PVOID pvMapRegisterBase; // 24
  ULONG ulMapRegisters;    // 28
  ULONG ulLockedLength;    // 32
  PVOID pvLockedAddress;   // 36: NULL while the region is free
  ULONG ulLogical;         // 40
  ULONG ulPages;           // 44
  PULONG pFirstEntry;      // 48
} GAMMA_REGION_NODE, *PGAMMA_REGION_NODE;
static_assert(sizeof(GAMMA_REGION_NODE) == 52);

// Self-test outcomes recorded for the simulator.
enum TAVO_SELF_TEST : ULONG {
  TAVO_SELF_TEST_NOT_RUN = 0,
  TAVO_SELF_TEST_WORKING = 1,    // DMA finished and its interrupt came
  TAVO_SELF_TEST_NO_INTERRUPT = 2,  // DMA finished, no interrupt
  TAVO_SELF_TEST_DMA_TIMEOUT = 3,   // DMA never finished: chip reset
};

#define TAVO_LOCK_HANDLES 32

typedef struct alignas(8) _TAVO_DMA_STATE {
  PDMA_BUFFER_POOL pPool;          // board 0's pool
  PKINTERRUPT pInterrupt;
  ULONG ulVector;
  KIRQL Irql;
  KAFFINITY Affinity;
  PMDL pInterruptMdl;              // the interrupt block's MDL
  PDEVICE_OBJECT pGlintDmaDevice;
  ULONG ulSelfTest;                // TAVO_SELF_TEST
  ULONG ulCoherency;               // 0 from the registry, 1 tested coherent, 2 tested not coherent, 3 test failed
  PHYSICAL_ADDRESS LineBufferLogical;  // bus address of the line buffer's common buffer
  ULONG ulLineBufferGamma;         // its Gamma logical address, 0 without
  ULONG ulPoolGamma;               // the pool's Gamma logical address, 0 without
  ULONG ulPageZeroLogical;         // always 0 (reserved page)
  BOOLEAN bAgpPool;
  BOOLEAN bGammaTable;
  UCHAR bReserved[2];
  // Gamma table.
  TAVO_LIST FreeList;
  TAVO_LIST UsedList;
  TAVO_LIST AddressList;
  PGAMMA_REGION_NODE pRecycled;
  PHYSICAL_ADDRESS TableBus;
  ULONG ulFreeMapRegisters;
  PULONG pTable;
  ULONG ulTableBytes;
  ULONG ulPagesCovered;
  ULONG ulPagesInUse;
  PVOID pvTableBuffer;             // the common buffer as allocated
  ULONG ulTableBufferBytes;
  PHYSICAL_ADDRESS TableBufferLogical;
  PGAMMA_REGION_NODE pPageZero;    // the reserved region of logical page 0
  // What the set-up holds, so that a board that is not claimed can give it
  // back: the map registers kept by the address look-ups, the pool's block
  // as allocated and its write-combined view (AGP).
  PVOID pvMapRegisterBase;         // of the last address look-up
  PVOID pvInterruptMapRegisters;   // the interrupt block's (1 register)
  PVOID pvPoolMapRegisters;
  ULONG ulPoolMapRegisters;
  PVOID pvPoolBlock;               // contiguous memory as allocated
  PVOID pvPoolView;                // AGP: the write-combined view
  ULONG ulPoolViewBytes;
} TAVO_DMA_STATE, *PTAVO_DMA_STATE;
static_assert(sizeof(TAVO_DMA_STATE) <= sizeof(((HW_DEVICE_EXTENSION*)nullptr)->DmaState));
static_assert(offsetof(HW_DEVICE_EXTENSION, DmaState) % alignof(TAVO_DMA_STATE) == 0);

inline PTAVO_DMA_STATE TavoDma(PHW_DEVICE_EXTENSION hwde) {
  return reinterpret_cast<PTAVO_DMA_STATE>(hwde->DmaState);
}

// Control-register access of the board's chip (region 0).
inline ULONG TavoReg(PHW_DEVICE_EXTENSION hwde, ULONG offset) {
  return VideoPortReadRegisterUlong(reinterpret_cast<PULONG>(static_cast<PUCHAR>(hwde->pControlRegisters) + offset));
}
inline VOID TavoRegWrite(PHW_DEVICE_EXTENSION hwde, ULONG offset, ULONG value) {
  VideoPortWriteRegisterUlong(reinterpret_cast<PULONG>(static_cast<PUCHAR>(hwde->pControlRegisters) + offset), value);
}
// Core register of a tag.
inline ULONG TavoTagOffset(ULONG tag) { return GLINT_TAG_REG(tag); }

// Read only as a delay.
#define GLINT_DELAY_REGISTER GLINT_FB_MODE_SEL

// Bounds of the waits on the chip (polls); the chip model finishes at once
// unless told otherwise, so these only end a hung chip's waits.
#define TAVO_POLL_LIMIT 1000000u

// ---- DMA buffer pool, AGP and line buffer (dma_pool.cpp) ----------------------------

BOOLEAN NewAllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT device, PADAPTER_OBJECT adapter, ULONG size,
                              ULONG count, ULONG map_registers);
BOOLEAN AGPAllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT device, PADAPTER_OBJECT adapter, ULONG size,
                              ULONG count, ULONG map_registers);
BOOLEAN AllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT device, PADAPTER_OBJECT adapter, ULONG size,
                           ULONG count, ULONG map_registers);
ULONG MinWCsize(ULONG bytes);
BOOLEAN check_mtrr(ULONG base_low, ULONG base_high);
NTSTATUS RDMTRR(ULONG number, PULONGLONG base, PULONGLONG mask);
BOOLEAN CheckPCICacheCoherency(PHW_DEVICE_EXTENSION hwde);
PVOID VideoPortGetCommonBuffer1(PHW_DEVICE_EXTENSION hwde, ULONG length, ULONG alignment,
                                PPHYSICAL_ADDRESS logical_address, PULONG out_length, BOOLEAN cached);
VOID VideoPortFreeCommonBuffer(PHW_DEVICE_EXTENSION hwde, ULONG length, PVOID kernel_address, ULONG logical_low,
                               ULONG logical_high, BOOLEAN cached);
// Maps [physical, physical + size) into the calling process; the address of
// the physical start in *user.
// Claims pool entry e for the current process (one atomic step, so a racing
// claim finds it taken), maps it there and records the owner kind; the caller
// stores its owner word. NULL when the entry is taken, held by the display
// driver for itself or for another process's render context, beyond the
// process's share, or cannot be mapped.
PVOID pvTavoClaimPoolEntry(PHW_DEVICE_EXTENSION hwde, PDMA_BUFFER_POOL pool, DMA_BUFFER_ENTRY& e, ULONG owner_kind);
BOOLEAN GlintMapPhysBuffer(PHW_DEVICE_EXTENSION hwde, ULONG physical_low, ULONG physical_high, ULONG size,
                           PVOID* user, ULONG protection);
// The pool requests of the dispatcher (count, describe, map, unmap).
VP_STATUS GlintDMAStartIo(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp);
// The pool of the board (board 0 only), or NULL.
inline PDMA_BUFFER_POOL pTavoPool(PHW_DEVICE_EXTENSION hwde) { return hwde ? TavoDma(hwde)->pPool : nullptr; }

// At a process's end (in it): its pool mappings and its contexts' holds go.
VOID vTavoPoolProcessEnded(PDMA_BUFFER_POOL pool, PVOID process);
VOID GlintFreeLineBuff(PHW_DEVICE_EXTENSION hwde);
VOID GlintFreeDMABuffers(PHW_DEVICE_EXTENSION hwde);

// ---- GlintDMA device and the private transfer requests (glintdma.cpp) --------------

#define TAVO_DMA_EXTENSION_TAG 0x33444D41u  // "AMD3"
typedef struct _GLINTDMA_DEVICE_EXTENSION {
  ULONG ulTag;
  PHW_DEVICE_EXTENSION pBoard0;
} GLINTDMA_DEVICE_EXTENSION, *PGLINTDMA_DEVICE_EXTENSION;
static_assert(sizeof(GLINTDMA_DEVICE_EXTENSION) == 8);

extern PDRIVER_DISPATCH VideoMajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
extern PDRIVER_DISPATCH NewMajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
NTSTATUS DMACreateDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DMACloseDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DMADeviceControlDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DMACleanupDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DMAInvalidDispatch(PDEVICE_OBJECT device, PIRP irp);
VOID DeleteDMADeviceObject(PHW_DEVICE_EXTENSION hwde);
// Process notification: at a process's end, its pool-buffer, interrupt-block
// and lock records go, each undone in it.
VOID GlintProcessNotify(HANDLE hParent, HANDLE hProcess, BOOLEAN bCreate);
// Maps size bytes of the section into the calling process; 0 on failure.
PVOID GlintMapFileHandle(PHW_DEVICE_EXTENSION hwde, ULONG size, HANDLE section);
VOID GlintUnmapFileHandle(PHW_DEVICE_EXTENSION hwde);
// Locks a user range for the chip; the system address and the lock's handle
// (never a kernel pointer) come back.
BOOLEAN GlintLockUserBfr(PVOID address, ULONG length, PVOID* system_address, PULONG lock_handle);
BOOLEAN GlintUnlockUserBfr(ULONG lock_handle);
BOOLEAN DoDMATransfer(PHW_DEVICE_EXTENSION hwde, PVOID address, ULONG length, BOOLEAN to_host);
// The transfer routine of DoDMATransfer: programs the chip for each piece
// of the locked range and waits (bounded) for it; bDone tells the outcome.
typedef struct _TAVO_DMA_TRANSFER_CONTEXT {
  PHW_DEVICE_EXTENSION pExtension;
  PMDL pMdl;
  ULONG ulLength;
  BOOLEAN bToHost;
  BOOLEAN bDone;
} TAVO_DMA_TRANSFER_CONTEXT, *PTAVO_DMA_TRANSFER_CONTEXT;
IO_ALLOCATION_ACTION DoDMATransferCallback(PDEVICE_OBJECT device, PIRP irp, PVOID map_register_base, PVOID context);

// ---- Gamma address table (gamma.cpp) ------------------------------------------------

#define GAMMA_LOCK_FAILED 0xFFFFFFFFu
// access_mode 0 kernel, non-zero user; writable asks for write access (the
// chip writes into the range).
ULONG GammaLockMemoryBuffer(PHW_DEVICE_EXTENSION hwde, PVOID address, PULONG length, ULONG access_mode,
                            BOOLEAN writable = FALSE);
BOOLEAN GammaUnlockMemoryBuffer(PHW_DEVICE_EXTENSION hwde, ULONG logical);
// The unlock of a request: refuses the miniport's own regions.
BOOLEAN GammaUnlockClientBuffer(PHW_DEVICE_EXTENSION hwde, ULONG logical);
// At a process's end (in it): the ranges of its memory locked into the table go.
VOID GammaProcessEnded(PHW_DEVICE_EXTENSION hwde, PVOID process);
VOID GammaReservePageZero(PHW_DEVICE_EXTENSION hwde);
// Programs the Gamma's unified frame buffer for the current mode's width
// from MultiApertureValues; FALSE when the width has no entry or the board
// has no Gamma. Nothing calls it.
typedef struct _GAMMA_APERTURE_VALUE {
  ULONG ulScreenWidth;
  ULONG ulCode;
} GAMMA_APERTURE_VALUE;
#define GAMMA_APERTURE_VALUES 9
extern const GAMMA_APERTURE_VALUE MultiApertureValues[GAMMA_APERTURE_VALUES];
BOOLEAN InitializeGammaUnifiedFramebuffer(PHW_DEVICE_EXTENSION hwde);
// Unlocks every region, frees the nodes and the table's common buffer.
VOID GammaFreeAddressTable(PHW_DEVICE_EXTENSION hwde);
IO_ALLOCATION_ACTION GammaLockmemCallback(PDEVICE_OBJECT device, PIRP irp, PVOID map_register_base, PVOID context);
NTSTATUS RegistryMemorySizeCallback(PWSTR value_name, ULONG value_type, PVOID value_data, ULONG value_length,
                                    PVOID context, PVOID entry_context);

// ---- Interrupts and the interrupt command block (interrupt.cpp) ----------------------

BOOLEAN GlintVideoInterrupt(PKINTERRUPT interrupt, PVOID context);
// Never connected or queued: the interrupt routine in the video port's form
// (no interrupt object), and a deferred routine that runs the queue check.
BOOLEAN GlintVidInterrupt(PVOID hw_device_extension);
VOID GlintDMADpc(PKDPC dpc, PVOID deferred_context, PVOID system_argument1, PVOID system_argument2);
VOID GlintDetachInterrupt(PHW_DEVICE_EXTENSION hwde);
VOID GlintFreeInterruptBlock(PHW_DEVICE_EXTENSION hwde);
IO_ALLOCATION_ACTION Do_IoMapTransfer(PDEVICE_OBJECT device, PIRP irp, PVOID map_register_base, PVOID context);
VOID SendDriverToSleep(LONGLONG interval_100ns);
// Both accessors read only the extension, so the simulator can use them on
// the loaded miniport's extensions.
inline PInterruptCmdBuf pTavoInterruptBlock(PHW_DEVICE_EXTENSION hwde) {
  return hwde ? static_cast<PInterruptCmdBuf>(hwde->InterruptCmdBufDesc.pvKernelAddress) : nullptr;
}
