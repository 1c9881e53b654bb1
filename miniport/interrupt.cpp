// The board's DMA adapter, the interrupt command block shared with the
// display driver and the clients, the interrupt routine that works off the
// block's DMA queue and carries out vertical-blank actions, and the start-up
// self-test of DMA and interrupts.
#include <cstring>

#include "tavodma.h"

namespace {

constexpr ULONG kSelfTestWaits = 11;
constexpr LONGLONG kTenMs = 100000;  // 100 ns units
constexpr ULONG kFifoPolls = 1000;   // InFIFOSpace polls of the interrupt routine

inline bool HasFrontEnd(PHW_DEVICE_EXTENSION hwde) {
  return hwde->DeviceInfo.ulDelta != 0 || hwde->DeviceInfo.ulGamma != 0;
}
inline bool IsGamma(PHW_DEVICE_EXTENSION hwde) { return hwde->DeviceInfo.ulGamma != 0; }

VOID DacWrite(PHW_DEVICE_EXTENSION hwde, ULONG offset, ULONG value) {
  VideoPortWriteRegisterUchar(static_cast<PUCHAR>(hwde->pDacWindow) + offset, static_cast<UCHAR>(value));
}

// Resets the chip and waits (bounded) until the reset is done.
VOID ResetChip(PHW_DEVICE_EXTENSION hwde) {
  TavoRegWrite(hwde, GLINT_RESET_STATUS, 0);
  for (ULONG i = 0; i < TAVO_POLL_LIMIT && TavoReg(hwde, GLINT_RESET_STATUS) != 0; i++) {
  }
}

// Vertical-blank actions 1 and 2 on RAMDACs whose palette stands in for the
// pixel mask: a 16-step grey ramp over the low or the high nibble.
VOID GreyRamp(PHW_DEVICE_EXTENSION hwde, BOOLEAN high_nibble) {
  DacWrite(hwde, 0x00, 0);
  for (ULONG i = 0; i < 256; i++) {
    const ULONG v = 17 * (high_nibble ? i / 16 : (i & 15));
    for (int c = 0; c < 3; c++) DacWrite(hwde, 0x08, v);
  }
}

VOID LoadCursor(PHW_DEVICE_EXTENSION hwde, PInterruptCmdBuf icb) {
  const ULONG chip = hwde->DeviceInfo.ulChipId & 0xFF;
  const ULONG x = icb->ulCursorX, y = icb->ulCursorY, control = icb->ulCursorControl & 0xFF;
  if (chip == (GLINT_CHIP_P2V & 0xFF)) {
    // PERMEDIA 2V: index low, index high and data.
    const ULONG values[4] = {x & 0xFF, (x >> 8) & 0xFF, y & 0xFF, (y >> 8) & 0xFF};
    DacWrite(hwde, 0x28, 0);
    for (ULONG i = 0; i < 4; i++) {
      DacWrite(hwde, 0x20, 7 + i);
      DacWrite(hwde, 0x30, values[i]);
    }
    DacWrite(hwde, 0x20, 5);
    DacWrite(hwde, 0x30, control);
    InterlockedExchange(&icb->lCursorLock, 0);
  } else if (chip == (GLINT_CHIP_P2 & 0xFF)) {
    // PERMEDIA 2: direct position registers, indexed control.
    DacWrite(hwde, 0x60, x & 0xFF);
    DacWrite(hwde, 0x68, (x >> 8) & 0xFF);
    DacWrite(hwde, 0x70, y & 0xFF);
    DacWrite(hwde, 0x78, (y >> 8) & 0xFF);
    DacWrite(hwde, 0x00, 6);
    DacWrite(hwde, 0x50, control);
    InterlockedExchange(&icb->lCursorLock, 0);
  }
}

// The queue check: unless a vertical-blank action is pending, starts the
// next queued entry when the chip is idle (gmode: the Gamma command mode,
// bit 0 set when the Gamma fetches the queue).
VOID vQueueCheck(PHW_DEVICE_EXTENSION hwde, PInterruptCmdBuf icb, ULONG gmode, ULONG now) {
  if (icb->lFlags & ICB_FLAG_ACTION) return;
  const bool gamma_dma = gmode & 1;
  const ULONG busy = gamma_dma ? (TavoReg(hwde, GAMMA_COMMAND_STATUS) & 1) : TavoReg(hwde, GLINT_DMA_COUNT);
  if (busy) return;
  icb->ulQueueRunning = 0;
  // The ring has ICB_QUEUE_CAPACITY entries whatever the shared length word
  // says; indexes outside it are never used.
  ULONG length = icb->ulQueueLength;
  if (length == 0 || length > ICB_QUEUE_CAPACITY) length = ICB_QUEUE_CAPACITY;
  const ULONG head = icb->ulHead, tail = icb->ulTail;
  if (head == tail || head >= length || tail >= length) {
    icb->ulIdleStamp = now;
    return;
  }
  const ULONG address = icb->Queue[tail].ulBusAddress, words = icb->Queue[tail].ulWords;
  if (gamma_dma) {
    ULONG polls = 0;
    while (TavoReg(hwde, GLINT_IN_FIFO_SPACE) < 2)
      if (++polls == kFifoPolls) return;  // a hung chip: leave the entry for the next interrupt
  }
  icb->ulQueueRunning = 1;
  icb->ulDmaStartStamp = now;
  // The tail moves before the start: the transfer may finish (and interrupt)
  // at once.
  icb->ulTail = tail + 1 == length ? 0 : tail + 1;
  if (gamma_dma) {
    TavoRegWrite(hwde, TavoTagOffset(GLTAG_GAMMA_DMA_ADDRESS), address);
    TavoRegWrite(hwde, TavoTagOffset(GLTAG_GAMMA_DMA_COUNT), words);
  } else {
    TavoRegWrite(hwde, GLINT_DMA_ADDRESS, address);
    TavoRegWrite(hwde, GLINT_DMA_COUNT, words);
  }
}

}  // namespace

// ---- Adapter and the address look-up ------------------------------------------------

BOOLEAN GlintCreateAdapterObject(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  DEVICE_DESCRIPTION dd;
  std::memset(&dd, 0, sizeof dd);
  dd.Version = DEVICE_DESCRIPTION_VERSION;
  dd.Master = TRUE;
  dd.ScatterGather = TRUE;
  dd.Dma32BitAddresses = TRUE;
  dd.BusNumber = hwde->ulBusNumber;
  dd.InterfaceType = PCIBus;
  dd.DmaWidth = Width32Bits;
  dd.DmaSpeed = TypeA;
  dd.MaximumLength = 0x20000000;
  ULONG registers = 0;
  auto adapter = HalGetAdapter(&dd, &registers);
  hwde->pAdapterObject = adapter;
  hwde->ulMapRegisterCount = adapter ? registers : 0;
  return adapter != nullptr;
}

// Adapter-channel routine of the address look-ups: maps the current
// transfer record's block and keeps its map registers.
IO_ALLOCATION_ACTION Do_IoMapTransfer(PDEVICE_OBJECT, PIRP, PVOID map_register_base, PVOID context) {
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(context);
  auto rec = hwde ? static_cast<PDMA_BUFFER_POOL>(hwde->pCurrentTransfer) : nullptr;
  if (!rec) return DeallocateObject;
  TavoDma(hwde)->pvMapRegisterBase = map_register_base;
  if (rec->pMdl) {
    ULONG length = rec->ulLength;
    rec->Dma = IoMapTransfer(nullptr, rec->pMdl, map_register_base, MmGetMdlVirtualAddress(rec->pMdl), &length, TRUE);
    rec->ulLength = length;  // shorter when the block is not contiguous
  }
  rec->bDone = 1;
  return DeallocateObjectKeepRegisters;
}

VOID SendDriverToSleep(LONGLONG interval_100ns) {
  if (interval_100ns <= 0) return;
  LARGE_INTEGER li;
  li.QuadPart = -interval_100ns;
  KeDelayExecutionThread(KernelMode, FALSE, &li);
}

// ---- The interrupt command block ------------------------------------------------------

BOOLEAN GlintInitializeInterruptBlock(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde || !hwde->pAdapterObject || !hwde->pDriverObject) return FALSE;
  auto icb = static_cast<PInterruptCmdBuf>(ExAllocatePool(NonPagedPool, ICB_BYTES));
  if (!icb) return FALSE;
  // Pool is not cleared, and clients read the block.
  std::memset(icb, 0, ICB_BYTES);

  // The first bytes serve as the transfer record of the address look-up.
  auto rec = reinterpret_cast<PDMA_BUFFER_POOL>(icb);
  rec->ulLength = ICB_BYTES;
  rec->bDone = 0;
  rec->pMdl = IoAllocateMdl(icb, ICB_BYTES, FALSE, FALSE, nullptr);
  if (!rec->pMdl) {
    ExFreePool(icb);
    return FALSE;
  }
  MmBuildMdlForNonPagedPool(rec->pMdl);
  PMDL mdl = rec->pMdl;

  PVOID saved = hwde->pCurrentTransfer;
  hwde->pCurrentTransfer = icb;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS st = IoAllocateAdapterChannel(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject),
                                               hwde->pDriverObject->DeviceObject, 1, Do_IoMapTransfer, hwde);
  // The routine runs within the call; a channel that never ran ends the wait.
  for (ULONG i = 0; NT_SUCCESS(st) && !rec->bDone && i < TAVO_POLL_LIMIT; i++) {
  }
  KeLowerIrql(old);
  hwde->pCurrentTransfer = saved;
  if (!NT_SUCCESS(st) || !rec->bDone || rec->ulLength != ICB_BYTES) {
    if (NT_SUCCESS(st) && rec->bDone)
      IoFreeMapRegisters(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), TavoDma(hwde)->pvMapRegisterBase, 1);
    IoFreeMdl(mdl);
    ExFreePool(icb);
    return FALSE;
  }
  const PHYSICAL_ADDRESS logical = rec->Dma;

  // The block's record: physical address, kernel address and size in the
  // buffer-description layout, its bus address in the last two words.
  const PHYSICAL_ADDRESS phys = MmGetPhysicalAddress(icb);
  hwde->InterruptCmdBufDesc.ulBusAddressLow = phys.u.LowPart;
  hwde->InterruptCmdBufDesc.ulBusAddressHigh = static_cast<ULONG>(phys.u.HighPart);
  hwde->InterruptCmdBufDesc.pvKernelAddress = icb;
  hwde->InterruptCmdBufDesc.ulSize = ICB_BYTES;
  hwde->InterruptCmdBufDesc.ulFlags = logical.u.LowPart;
  hwde->InterruptCmdBufDesc.ulOwner = static_cast<ULONG>(logical.u.HighPart);
  TavoDma(hwde)->pInterruptMdl = mdl;
  TavoDma(hwde)->pvInterruptMapRegisters = TavoDma(hwde)->pvMapRegisterBase;

  // The transfer record's words stay (length at 8, bus address at 16/20);
  // its MDL and done byte give way to the action and queue words.
  icb->ulHead = 0;
  icb->ulTail = 0;
  icb->ulQueueCapacity = ICB_QUEUE_CAPACITY;
  icb->ulQueueLength = 2;
  icb->lFlags = 0;
  icb->ulQueueRunning = 0;
  icb->ulAction = 0;
  InterlockedExchange(&icb->lHold, 0);
  InterlockedExchange(&icb->lRetraceLock, 0);
  InterlockedExchange(&icb->lCursorUpdate, 0);
  InterlockedExchange(&icb->lCursorLock, 1);
  icb->ulSelfTestWords[0] = 14;
  icb->ulSelfTestWords[1] = 0;
  icb->ulSelfTestCount = 2;
  icb->ulSelfTestAddress = logical.u.LowPart + offsetof(InterruptCmdBuf, ulSelfTestWords);
  return TRUE;
}

// ---- Connecting the interrupt -------------------------------------------------------------

BOOLEAN GlintAttachInterrupt(PHW_DEVICE_EXTENSION hwde, PVIDEO_PORT_CONFIG_INFO config_info,
                             PVIDEO_ACCESS_RANGE access_ranges, ULONG interrupt_line) {
  if (!hwde || !config_info) return FALSE;
  ULONG disable = 0;
  if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"DisableGlintInterrupts"), FALSE, GlintRegistryCallback,
                                     &disable) != NO_ERROR)
    disable = 0;
  if (disable) return FALSE;
  if (!hwde->pContext || !hwde->pContext->bUseGetAccessRanges) {
    if (TavoPortVerifyAccessRangesAndIRQ(hwde, hwde->ulAccessRangeCount, access_ranges, TRUE, config_info,
                                         interrupt_line) != NO_ERROR)
      return FALSE;
  }
  KIRQL irql = 0;
  KAFFINITY affinity = 0;
  const ULONG vector =
      HalGetInterruptVector(PCIBus, hwde->ulBusNumber, interrupt_line, interrupt_line, &irql, &affinity);
  // The miniport connects the interrupt itself, not the video port.
  config_info->BusInterruptLevel = 0;
  config_info->BusInterruptVector = 0;
  if (!vector) return FALSE;
  PKINTERRUPT object = nullptr;
  if (!NT_SUCCESS(IoConnectInterrupt(&object, GlintVideoInterrupt, hwde, nullptr, vector, irql, irql, LevelSensitive,
                                     TRUE, affinity, FALSE)))
    return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  st->pInterrupt = object;
  st->ulVector = vector;
  st->Irql = irql;
  st->Affinity = affinity;
  hwde->ulCapabilities |= GLINT_CAPS_INTERRUPTS;
  return TRUE;
}

VOID GlintDetachInterrupt(PHW_DEVICE_EXTENSION hwde) {
  PTAVO_DMA_STATE st = TavoDma(hwde);
  if (st->pInterrupt) IoDisconnectInterrupt(st->pInterrupt);
  st->pInterrupt = nullptr;
  hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
}

VOID GlintFreeInterruptBlock(PHW_DEVICE_EXTENSION hwde) {
  PTAVO_DMA_STATE st = TavoDma(hwde);
  PInterruptCmdBuf icb = pTavoInterruptBlock(hwde);
  if (!icb) return;
  IoFreeMapRegisters(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), st->pvInterruptMapRegisters, 1);
  if (st->pInterruptMdl) IoFreeMdl(st->pInterruptMdl);
  ExFreePool(icb);
  st->pInterruptMdl = nullptr;
  st->pvInterruptMapRegisters = nullptr;
  std::memset(&hwde->InterruptCmdBufDesc, 0, sizeof hwde->InterruptCmdBufDesc);
  hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
}

// ---- Self-test ------------------------------------------------------------------------------

BOOLEAN CheckGlintInterruptsWorking(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  const ULONG both = GLINT_CAPS_INTERRUPTS | GLINT_CAPS_DMA;
  PInterruptCmdBuf icb = pTavoInterruptBlock(hwde);
  PTAVO_DMA_STATE st = TavoDma(hwde);
  if ((hwde->ulCapabilities & both) != both) return FALSE;
  if (!icb || !hwde->pControlRegisters) {
    hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
    return FALSE;
  }
  icb->ulSelfTestWords[0] = 0;
  icb->ulSelfTestWords[1] = 0;
  const bool front = HasFrontEnd(hwde), gamma = IsGamma(hwde);
  ULONG saved_mode = 0;
  if (front) {
    if (gamma) {
      saved_mode = TavoReg(hwde, GAMMA_COMMAND_MODE);
      TavoRegWrite(hwde, GAMMA_COMMAND_MODE, 0);
    }
    TavoRegWrite(hwde, GLINT_DELTA_INT_FLAGS, 0x201F);
    TavoRegWrite(hwde, GLINT_DELTA_INT_ENABLE, GLINT_INT_DMA);
  } else {
    TavoRegWrite(hwde, GLINT_INT_FLAGS, 0x201F);
    TavoRegWrite(hwde, GLINT_INT_ENABLE, GLINT_INT_DMA);
  }
  TavoRegWrite(hwde, GLINT_DMA_ADDRESS, icb->ulSelfTestAddress);
  TavoRegWrite(hwde, GLINT_DMA_COUNT, icb->ulSelfTestCount);

  ULONG waits = 0;
  while (TavoReg(hwde, GLINT_DMA_COUNT) != 0) {
    if (waits++ == kSelfTestWaits) {
      // The DMA never finished: reset the chip and switch DMA, interrupts
      // and the Gamma table off.
      ResetChip(hwde);
      TavoRegWrite(hwde, GLINT_INT_ENABLE, 0);
      if (front) {
        TavoRegWrite(hwde, GLINT_DELTA_INT_ENABLE, 0);
        if (gamma) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, saved_mode);
      }
      hwde->ulCapabilities &= ~(GLINT_CAPS_INTERRUPTS | GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE);
      st->ulSelfTest = TAVO_SELF_TEST_DMA_TIMEOUT;
      return FALSE;
    }
    SendDriverToSleep(kTenMs);
  }
  SendDriverToSleep(kTenMs);
  TavoRegWrite(hwde, GLINT_INT_ENABLE, 0);
  if (front) {
    if (gamma) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, saved_mode);
    TavoRegWrite(hwde, GLINT_DELTA_INT_ENABLE, 0);
  }
  if (!(icb->lFlags & ICB_FLAG_DMA)) {
    // DMA works, its interrupt never came.
    hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
    st->ulSelfTest = TAVO_SELF_TEST_NO_INTERRUPT;
    return FALSE;
  }
  st->ulSelfTest = TAVO_SELF_TEST_WORKING;
  return TRUE;
}

// ---- The interrupt routine ---------------------------------------------------------------

BOOLEAN GlintVideoInterrupt(PKINTERRUPT, PVOID context) {
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(context);
  PInterruptCmdBuf icb = pTavoInterruptBlock(hwde);
  if (!icb || !hwde->pControlRegisters) return FALSE;

  // 1. What is pending. A dual-GLINT board or a Delta/Gamma front end
  // reports through the Delta registers too.
  const bool combined = (hwde->ulCapabilities & GLINT_CAPS_DUAL_GLINT) || HasFrontEnd(hwde);
  ULONG flags = TavoReg(hwde, GLINT_INT_FLAGS);
  const ULONG own_enable = TavoReg(hwde, GLINT_INT_ENABLE);
  ULONG enable = own_enable;
  if (combined) {
    flags |= TavoReg(hwde, GLINT_DELTA_INT_FLAGS);
    enable |= TavoReg(hwde, GLINT_DELTA_INT_ENABLE);
  }
  ULONG gflags = 0, genable = 0, gmode = 0;
  if (enable & GLINT_INT_GAMMA_COMMAND) {
    gflags = TavoReg(hwde, GAMMA_COMMAND_INT_FLAGS);
    genable = TavoReg(hwde, GAMMA_COMMAND_INT_ENABLE);
    gmode = TavoReg(hwde, GAMMA_COMMAND_MODE);
  }
  ULONG pending = flags & enable;
  const ULONG gpending = gflags & genable;
  if (!pending && !gpending) return FALSE;

  // 2. Acknowledge wherever it was read, so the level-triggered line drops.
  TavoRegWrite(hwde, GLINT_INT_FLAGS, pending);
  TavoReg(hwde, GLINT_INT_FLAGS);
  if (combined) {
    TavoRegWrite(hwde, GLINT_DELTA_INT_FLAGS, pending);
    TavoReg(hwde, GLINT_DELTA_INT_FLAGS);
  }
  if (gpending) {
    TavoRegWrite(hwde, GAMMA_COMMAND_INT_FLAGS, gpending);
    TavoReg(hwde, GAMMA_COMMAND_INT_FLAGS);
  }

  const ULONG now = static_cast<ULONG>(RDTSC() >> 10);
  if (pending & GLINT_INT_DMA) {
    icb->ulDmaBusyTime += now - icb->ulDmaStartStamp;
    InterlockedOr(&icb->lFlags, ICB_FLAG_DMA);
  }

  // 3. Vertical retrace: the requested action, the cursor.
  if (pending & GLINT_INT_RETRACE) {
    InterlockedExchange(&icb->lRetraceLock, 1);
    if (icb->lHold) {
      InterlockedExchange(&icb->lRetraceLock, 0);
    } else {
      const LONG f = InterlockedOr(&icb->lFlags, ICB_FLAG_RETRACE);
      if (f & ICB_FLAG_KEEP_RETRACE)
        icb->ulRetraceSeenKept = 1;
      else
        TavoRegWrite(hwde, GLINT_INT_ENABLE, own_enable & ~GLINT_INT_RETRACE);  // one retrace per request

      const ULONG action = icb->ulAction;
      if (action == ICB_ACTION_PIXEL_MASK_LOW || action == ICB_ACTION_PIXEL_MASK_HIGH) {
        const ULONG kind = hwde->ulDacKind;
        if (kind == 7 || kind == 8 || kind == 12)
          GreyRamp(hwde, action == ICB_ACTION_PIXEL_MASK_HIGH);
        else
          DacWrite(hwde, 0x10, action == ICB_ACTION_PIXEL_MASK_LOW ? 0x0F : 0xF0);
        TavoReg(hwde, GLINT_DELAY_REGISTER);
        TavoReg(hwde, GLINT_DELAY_REGISTER);
        icb->ulAction = ICB_ACTION_NONE;
      } else if (action == ICB_ACTION_SHOW_BUFFER_0 || action == ICB_ACTION_SHOW_BUFFER_1) {
        TavoRegWrite(hwde, GLINT_DISPLAY_SELECT, action == ICB_ACTION_SHOW_BUFFER_0 ? 0 : 1);
      }
      if (InterlockedExchange(&icb->lCursorUpdate, 0)) LoadCursor(hwde, icb);
      if (f & ICB_FLAG_ACTION) {
        InterlockedAnd(&icb->lFlags, ~ICB_FLAG_ACTION);
        pending |= GLINT_INT_ERROR;  // forces the queue check
        icb->ulIdleTime += now - icb->ulIdleStamp;
      }
      InterlockedExchange(&icb->lRetraceLock, 0);
    }
  }

  // 4. The DMA queue.
  if (!(pending & (GLINT_INT_DMA | GLINT_INT_ERROR)) && !(gpending & 1)) return TRUE;
  vQueueCheck(hwde, icb, gmode, now);
  return TRUE;
}

BOOLEAN GlintVidInterrupt(PVOID hw_device_extension) { return GlintVideoInterrupt(nullptr, hw_device_extension); }

VOID GlintDMADpc(PKDPC, PVOID deferred_context, PVOID, PVOID) {
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(deferred_context);
  PInterruptCmdBuf icb = pTavoInterruptBlock(hwde);
  if (!icb || !hwde->pControlRegisters) return;
  const ULONG gmode = IsGamma(hwde) ? TavoReg(hwde, GAMMA_COMMAND_MODE) : 0;
  vQueueCheck(hwde, icb, gmode, static_cast<ULONG>(RDTSC() >> 10));
}
