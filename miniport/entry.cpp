// Driver entry and adapter discovery: the image entry, the find-adapter,
// initialize and reset callbacks of the video port, the capability word and
// the device-info record, the aperture lookups and the board-code tests.
#include <cstring>

#include "gfxemit.h"
#include "trovam.h"

namespace {

// S3FindAdapter turns away a configuration record whose Length is below this value before it
// stores the pointer or fills any field.
constexpr ULONG kConfigInfoMinimum = 0x48;
// S3FindAdapter accepts just these two codes; a candidate with another code is released and the
// next library index is tried.
constexpr USHORT kBoardA40 = GFX_BOARD_VELARA_PRO, kBoardB10 = GFX_BOARD_VELARA_PRO_2000;

// Codes that let S3FindAdapter ask for another call. It is consulted after the platform test, so a
// code added here has no effect there unless bCheckValidForThisPlatForm accepts it too.
const USHORT kMultiScreenCodes[] = {0x936,
                                    0x940,
                                    0x941,
                                    0x942,
                                    0x948,
                                    0x94A,
                                    0x94B,
                                    0x960,
                                    0x962,
                                    GFX_BOARD_COMBI_980,
                                    GFX_BOARD_COMBI_981,
                                    GFX_BOARD_COMBI_982,
                                    GFX_BOARD_VELARA_100,
                                    GFX_BOARD_VELARA_200,
                                    GFX_BOARD_VELARA_200_PRO,
                                    GFX_BOARD_VELARA_LITE,
                                    GFX_BOARD_VELARA_LITE_2,
                                    GFX_BOARD_VELARA_LITE_2_AGP,
                                    GFX_BOARD_VELARA_LITE_2V,
                                    GFX_BOARD_VELARA_PRO,
                                    GFX_BOARD_VELARA_PRO_DUAL,
                                    GFX_BOARD_VELARA_PRO_GEOMETRY,
                                    GFX_BOARD_VELARA_PRO_2V,
                                    GFX_BOARD_VELARA_PRO_2R};

// DAC codes of device 0 and their RAMDAC kinds in the device-info record.
struct DacKindRow {
  USHORT dac;
  ULONG kind;
};
// Searched by bDeviceInfoGet_GL without an early exit, so if two rows ever held the same DAC code
// the later one would win. A code with no row leaves the kind at 0xFFFFFFFF.
const DacKindRow kDacKinds[] = {
    {GFX_DAC_RGB528, 4},  {GLINT_DAC_P2, 12},   {GLINT_DAC_P2V, 13}, {GLINT_DAC_RGB526DB, 2}, {GLINT_DAC_RGB624DB, 6},
    {GFX_DAC_TI3026, 8}, {GLINT_DAC_RGB640, 7}};

BOOLEAN Option(HDL* h, USHORT option) { return GfxOptionQuery(h, option) ? TRUE : FALSE; }

// Returns the first entry in table order that has either kind; a caller with one kind passes it
// twice. The result points into the handle's own table, so it must not be kept beyond the life of
// the handle.
const MEMBASES_ENTRY* FirstEntryOfKind(HDL* h, USHORT kind_a, USHORT kind_b) {
  if (!h || !h->membases) return nullptr;
  const MEMBASES* mb = h->membases;
  // The count is clamped to 0..GFX_MAX_APERTURES, so a negative or oversized value cannot drive
  // the loop outside the entry array.
  int count = mb->count < 0 ? 0 : (mb->count > GFX_MAX_APERTURES ? GFX_MAX_APERTURES : mb->count);
  for (int i = 0; i < count; i++)
    if (mb->entry[i].kind == kind_a || mb->entry[i].kind == kind_b) return &mb->entry[i];
  return nullptr;
}

HDL* HandleOf(PHW_DEVICE_EXTENSION hwde) { return hwde ? hwde->pHandle : nullptr; }

// Forgets every trace of a candidate board in the extension: its handle
// with its display-control record, mappings, claims, PCI snapshots and
// first register aperture.
void ReleaseCandidate(PHW_DEVICE_EXTENSION hwde, PHW_CONTEXT ctx) {
  // Works on the slot named by ulCurrentBoard, so it has to run before S3FindAdapter advances that
  // index. It leaves pExtension of the slot alone; callers that give up for good clear it
  // themselves.
  const ULONG cur = ctx->ulCurrentBoard;
  // The slot is already null when GfxHandleInit failed, because the library has destroyed that
  // handle; the test prevents a second destroy. Display control is shut down first since it still
  // needs the handle.
  if (ctx->pHandle[cur]) {
    GfxDisplayControlExit(ctx->pHandle[cur]);
    GfxHandleDestroy(ctx->pHandle[cur]);
  }
  hwde->bDisplayControlReady = FALSE;
  ctx->pHandle[cur] = nullptr;
  hwde->pHandle = nullptr;
  vCandidateStateClear(hwde);
  // A call with zero ranges makes the video port drop what was claimed for this extension. With
  // bUseGetAccessRanges set, S3FindAdapter claims nothing, so there is nothing to give back.
  if (!ctx->bUseGetAccessRanges) VideoPortVerifyAccessRanges(hwde, 0, nullptr);
  hwde->ulAccessRangeCount = 0;
  hwde->ulAccessRangeCapacity = TAVO_MAX_ACCESS_RANGES;
  hwde->ulPciAddress = 0;
}

// Restricted Gamma board: device 0's EEPROM flags word without bit 3.
void UpdateRestrictedGamma(PHW_CONTEXT ctx, HDL* h) {
  // A board without Gamma, or without a device 0 record, leaves the flag as it was. The flag sits
  // in the shared context, so the last Gamma board examined decides it.
  if (!Option(h, GFX_OPT_GAMMA) || !h->hdw[0]) return;
  if (h->hdw[0]->eerom_flags & 8)
    ctx->ulFlags &= ~TAVO_FLAG_RESTRICTED_GAMMA;
  else
    ctx->ulFlags |= TAVO_FLAG_RESTRICTED_GAMMA;
}

// Refreshes the context's switches from the service key on each S3FindAdapter call. A value that
// is absent or unreadable counts as 0, so it turns its switch off even if an earlier call had
// turned it on.
void ReadServiceFlags(PHW_DEVICE_EXTENSION hwde, PHW_CONTEXT ctx) {
  ULONG v = 0;
  if (!Reg_GetValueULong(hwde, TavoW(u"ExportOnlyDoubleBufferModes"), &v, 0)) v = 0;
  if (v)
    ctx->ulFlags |= TAVO_FLAG_DOUBLE_BUFFER_ONLY;
  else
    ctx->ulFlags &= ~TAVO_FLAG_DOUBLE_BUFFER_ONLY;
  v = 0;
  if (!Reg_GetValueULong(hwde, TavoW(u"ICDInterface.PFD_STEREO"), &v, 0)) v = 0;
  if (v)
    ctx->ulFlags |= TAVO_FLAG_STEREO;
  else
    ctx->ulFlags &= ~TAVO_FLAG_STEREO;
  v = 0;
  if (!Reg_GetValueULong(hwde, TavoW(u"UseGetAccessRanges"), &v, 0)) v = 0;
  ctx->bUseGetAccessRanges = v ? TRUE : FALSE;
}

// The DMA, interrupt and Gamma set-up of a board that can do DMA.
void SetUpDma(PHW_DEVICE_EXTENSION hwde, PHW_CONTEXT ctx, PVIDEO_PORT_CONFIG_INFO config) {
  // Relies on ulCapabilities being filled already, and withdraws a capability bit when the
  // matching set-up step fails, so that later code can trust the bits that remain.
  HDL* h = hwde->pHandle;
  if (ConfigureAGPDeviceConfigSpace(hwde, hwde->PciSnapshot[0].ulSlot)) hwde->ulCapabilities |= GLINT_CAPS_AGP;
  GlintCreateAdapterObject(hwde);
  if ((hwde->ulCapabilities & GLINT_CAPS_INTERRUPTS) && !GlintInitializeInterruptBlock(hwde))
    hwde->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
  if ((hwde->ulCapabilities & GLINT_CAPS_GAMMA_TABLE) && !GammaInitializeAddressTable(hwde))
    hwde->ulCapabilities &= ~GLINT_CAPS_GAMMA_TABLE;
  // The DMA buffers are set up for the first board alone. If that fails, the Gamma table bit goes
  // together with the DMA bit, even when the address table itself was built.
  if (ctx->ulCurrentBoard == 0 && !GlintInitializeDMABuffers(hwde))
    hwde->ulCapabilities &= ~(GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE);
  GlintAllocateLineBuff(hwde);
  // The bit is tested afresh because a failed GlintInitializeInterruptBlock has just cleared it.
  if (hwde->ulCapabilities & GLINT_CAPS_INTERRUPTS) {
    const ULONG dev = Option(h, GFX_OPT_DEV1_PRESENT) ? 1 : 0;
    const ULONG line = h->rec[dev] ? h->rec[dev]->irq_line : 0;
    GlintAttachInterrupt(hwde, config, hwde->AccessRanges, line);
  }
}

// Claims the board's ranges (and its interrupt) for the device.
VP_STATUS ClaimResources(PHW_DEVICE_EXTENSION hwde, PVIDEO_PORT_CONFIG_INFO config) {
  // The range count must be final here, which is why S3FindAdapter shrinks the table first. The
  // status returned is that of TavoPortVerifyAccessRangesAndIRQ.
  HDL* h = hwde->pHandle;
  const ULONG count = hwde->ulAccessRangeCount;
  VideoPortVerifyAccessRanges(hwde, count, hwde->AccessRanges);
  GFX_BUS_INFO bus;
  BOOLEAN with_interrupt = FALSE;
  ULONG interrupt = 0;
  // The interrupt joins the claim only for a PCI board whose line is within 1..255. If the query
  // fails or the line is 0, the memory ranges are claimed without it.
  if (GfxHwQueryBusInfo(h, &bus) == GFX_OK && bus.bus_type == GFX_BUS_PCI && bus.irq_line >= 1 &&
      bus.irq_line <= 255) {
    with_interrupt = TRUE;
    interrupt = bus.irq_line;
  }
  return TavoPortVerifyAccessRangesAndIRQ(hwde, count, hwde->AccessRanges, with_interrupt, config, interrupt);
}

}  // namespace

// ---- Capabilities and device info -------------------------------------------------

ULONG ulCapabilitiesGet_GL(PHW_DEVICE_EXTENSION hwde) {
  // Builds the word from the library's options; S3FindAdapter stores it and SetUpDma may then
  // clear bits. The two DAC bits are decided before the GLINT chip test, so a board without such a
  // chip can still report them.
  HDL* h = HandleOf(hwde);
  if (!h) return 0;
  ULONG caps = 0;
  if (h->hdw[0]) {
    if (h->hdw[0]->dac_code == GFX_DAC_TI3026) caps |= GLINT_CAPS_TI3026;
    if (h->hdw[0]->dac_code == GLINT_DAC_RGB640) caps |= GLINT_CAPS_RGB640;
  }
  if (!Option(h, GFX_OPT_GLINT_CHIP)) return caps;
  if (Option(h, GFX_OPT_GAMMA)) caps |= GLINT_CAPS_GAMMA | GLINT_CAPS_GAMMA_TABLE;
  if (Option(h, GFX_OPT_DMA)) caps |= GLINT_CAPS_DMA;
  if (Option(h, GFX_OPT_GLINT_BOARD)) {
    if (Option(h, GFX_OPT_IRQ)) {
      // Interrupts need both the library's option and a nonzero service-key value; with the value
      // missing, enable stays 0 and the board runs without them.
      ULONG enable = 0;
      if (Reg_GetValueULong(hwde, TavoW(u"GLintIRQ.Enable"), &enable, 0) && enable) caps |= GLINT_CAPS_INTERRUPTS;
    }
    if (Option(h, GFX_OPT_DUAL_GLINT)) caps |= GLINT_CAPS_DUAL_GLINT;
  }
  return caps;
}

BOOLEAN bDeviceInfoGet_GL(PHW_DEVICE_EXTENSION hwde, PGL_DEVICE_INFO info) {
  // FALSE means only that no record was passed. Without a handle or a GLINT chip the answer is
  // TRUE with a zeroed record, so a caller has to look at ulVendorId to tell whether a chip was
  // found.
  if (!info) return FALSE;
  std::memset(info, 0, sizeof *info);
  HDL* h = HandleOf(hwde);
  if (!h || !Option(h, GFX_OPT_GLINT_CHIP)) return TRUE;

  ULONG chip;
  switch (GfxHwQueryGlintChipCode(h)) {
    case GLINT_CHIP_300SX: chip = GLINT_CHIP_300SX; break;
    case GLINT_CHIP_MX: chip = GLINT_CHIP_MX; break;
    case GLINT_CHIP_P2V: chip = GLINT_CHIP_P2V; break;
    // Both PERMEDIA codes are folded into the reported one, so the comparisons below need to test
    // a single value.
    case GLINT_CHIP_PERMEDIA:
    case GLINT_CHIP_PERMEDIA_REPORTED: chip = GLINT_CHIP_PERMEDIA_REPORTED; break;
    case GLINT_CHIP_P2: chip = GLINT_CHIP_P2; break;
    // A chip code not listed above is reported as a 500TX and is then treated as a non-PERMEDIA
    // chip.
    default: chip = GLINT_CHIP_500TX; break;
  }
  const bool permedia = chip == GLINT_CHIP_PERMEDIA_REPORTED || chip == GLINT_CHIP_P2V || chip == GLINT_CHIP_P2;
  info->ulVendorId = GLINT_VENDOR;
  info->ulChipId = chip;
  // The rendering chip is device 1 behind a Delta or Gamma; a PERMEDIA is device 0.
  const HDW* rev_dev = permedia ? h->hdw[0] : h->hdw[1];
  if (rev_dev) info->ulChipRev = rev_dev->chip_rev;
  info->ulDelta = Option(h, GFX_OPT_DELTA);
  // For other chips ulGamma keeps the zero from the memset, even if the Gamma option is set.
  if (chip == GLINT_CHIP_MX) info->ulGamma = Option(h, GFX_OPT_GAMMA);
  info->ulSize = 11;
  if (!permedia) {
    // The library's size is in kilobytes: a mem_size of 8192 becomes 8388608 bytes. PERMEDIA chips
    // skip this block and report a local buffer of zero bytes and zero width.
    info->ulLocalBufferBytes = h->hdw[1] ? h->hdw[1]->mem_size * 1024 : 0;
    info->ulLocalBufferWidth = 32;
  }
  // Preset to a value no row holds, so an unknown DAC can be told from a listed kind.
  info->ulDacKind = 0xFFFFFFFF;
  if (h->hdw[0])
    for (const DacKindRow& r : kDacKinds)
      if (r.dac == h->hdw[0]->dac_code) info->ulDacKind = r.kind;
  return TRUE;
}

// ---- Aperture lookups --------------------------------------------------------------

ULONG ulLinAddrGetPhysAddr(PHW_DEVICE_EXTENSION hwde) {
  // Zero stands for no linear aperture or no handle.
  const MEMBASES_ENTRY* e = FirstEntryOfKind(HandleOf(hwde), GFX_AP_LINEAR, GFX_AP_LINEAR);
  return e ? e->phys : 0;
}

ULONG ulVideoMemoryGetSize(PHW_DEVICE_EXTENSION hwde) {
  HDL* h = HandleOf(hwde);
  // Converts kilobytes to bytes, so 4096 gives 4194304; zero if there is no handle or device 0.
  return h && h->hdw[0] ? h->hdw[0]->mem_size * 1024 : 0;
}

ULONG ulS3MmioGetPhysAddr(PHW_DEVICE_EXTENSION hwde) {
  // Takes whichever of the two S3 kinds comes first in the table. ulS3MmioGetSize makes the same
  // search, so address and length describe the same entry; change both together.
  const MEMBASES_ENTRY* e = FirstEntryOfKind(HandleOf(hwde), GFX_AP_S3_MMIO, GFX_AP_S3_MMIO_NEW);
  return e ? e->phys : 0;
}

ULONG ulS3MmioGetSize(PHW_DEVICE_EXTENSION hwde) {
  const MEMBASES_ENTRY* e = FirstEntryOfKind(HandleOf(hwde), GFX_AP_S3_MMIO, GFX_AP_S3_MMIO_NEW);
  return e ? e->length : 0;
}

BOOLEAN bGLintGetCtrlRegs(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  // Caches the mapped address, not the physical one, and stores null when there is no such
  // aperture. S3FindAdapter derives pDacWindow from the result, so this must run after the
  // apertures are mapped and before that step.
  const MEMBASES_ENTRY* e = FirstEntryOfKind(hwde->pHandle, GFX_AP_GLINT_CTRL, GFX_AP_GLINT_CTRL);
  hwde->pControlRegisters = e ? reinterpret_cast<PVOID>(e->mapped) : nullptr;
  hwde->ulControlRegisters2 = 0;
  return hwde->pControlRegisters != nullptr;
}

ULONG ulPortsGetPhysAddr(PHW_DEVICE_EXTENSION) { return 0; }
// 0x10000 is 65536 ports, which with the start of 0 spans the whole x86 port space.
ULONG ulPortsGetSize(PHW_DEVICE_EXTENSION) { return 0x10000; }

// ---- Board-code tests ----------------------------------------------------------------

USHORT usBoardCodeGet(PHW_DEVICE_EXTENSION hwde) {
  // Zero means no board. It falls outside the S3 ranges tested below and matches neither platform
  // code as long as no real code is zero.
  HDL* h = HandleOf(hwde);
  return h && h->hdw[0] ? h->hdw[0]->board_code : 0;
}

BOOLEAN bCheckValidForThisPlatForm(PHW_DEVICE_EXTENSION hwde) {
  USHORT code = usBoardCodeGet(hwde);
  return code == kBoardA40 || code == kBoardB10;
}

BOOLEAN bCheckValidForMultiScreen(PHW_DEVICE_EXTENSION hwde) {
  USHORT code = usBoardCodeGet(hwde);
  for (USHORT c : kMultiScreenCodes)
    if (c == code) return TRUE;
  return FALSE;
}

BOOLEAN bBoardIsS3Based(PHW_DEVICE_EXTENSION hwde) {
  USHORT code = usBoardCodeGet(hwde);
  // The upper bound is exclusive and meets bBoardIsOemS3Based without overlap: 0x9BF belongs here,
  // 0x9C0 belongs there.
  return code >= 0x910 && code < 0x9C0;
}

BOOLEAN bBoardIsOemS3Based(PHW_DEVICE_EXTENSION hwde) {
  USHORT code = usBoardCodeGet(hwde);
  return code >= 0x9C0 && code <= 0x9FF;
}

BOOLEAN bBoardIsGLintBased(PHW_DEVICE_EXTENSION hwde) {
  USHORT code = usBoardCodeGet(hwde);
  return code >= GFX_BOARD_GLINT_FIRST && code <= GFX_BOARD_GLINT_LAST;
}

BOOLEAN bGLintFamilyCheck(PHW_DEVICE_EXTENSION hwde, ULONG pci_address) {
  // The vendor is read from configuration space, so no library handle is needed. The bus bits of
  // pci_address are not used; the read goes to the bus of this extension.
  if (!hwde) return FALSE;
  const ULONG dev = (pci_address >> 3) & 31, fn = pci_address & 7;
  ULONG id = 0xFFFFFFFF;
  if (VideoPortGetBusData(hwde, PCIConfiguration, PCI_SLOT(dev, fn), &id, 0, 4) != 4) return FALSE;
  // The low half of the first configuration dword is the vendor, the high half the device.
  const USHORT vendor = static_cast<USHORT>(id);
  if (vendor == GLINT_VENDOR || vendor == GLINT_VENDOR_P2) return TRUE;
  // A board whose own function carries an S3 or TAVO_OWN_VENDOR id may still hold a GLINT chip as
  // function 1 of the same device, so that function is probed before saying no.
  if (vendor != S3_VENDOR && vendor != TAVO_OWN_VENDOR) return FALSE;
  ULONG id1 = 0xFFFFFFFF;
  if (VideoPortGetBusData(hwde, PCIConfiguration, PCI_SLOT(dev, 1), &id1, 0, 4) != 4) return FALSE;
  return static_cast<USHORT>(id1) == GLINT_VENDOR;
}

BOOLEAN bPciSlotConvertSlotInfo(PULONG bus, PULONG slot_number, ULONG pci_address) {
  // The packed address holds the bus from bit 8, the device in bits 3 to 7 and the function in
  // bits 0 to 2. For example 0x12A gives bus 1, device 5, function 2, and slot number 0x45, since
  // the slot form puts the device in the low five bits.
  if (!bus || !slot_number) return FALSE;
  *bus = (pci_address >> 8) & 0xFF;
  PCI_SLOT_NUMBER slot;
  // The bit-fields cover just the low eight bits; clearing the whole word first keeps stack
  // leftovers out of the rest.
  slot.u.AsULONG = 0;
  slot.u.bits.DeviceNumber = (pci_address >> 3) & 31;
  slot.u.bits.FunctionNumber = pci_address & 7;
  *slot_number = slot.u.AsULONG;
  return TRUE;
}

// ---- Resource claim --------------------------------------------------------------------

VP_STATUS TavoPortVerifyAccessRangesAndIRQ(PHW_DEVICE_EXTENSION hwde, ULONG count, PVIDEO_ACCESS_RANGE ranges,
                                           BOOLEAN with_interrupt, PVIDEO_PORT_CONFIG_INFO config_info,
                                           ULONG interrupt) {
  // The video port's own check comes first, and without an interrupt its status is the answer.
  // With one, memory ranges and interrupt are reported again as a single resource list through
  // IoReportResourceUsage.
  VP_STATUS st = VideoPortVerifyAccessRanges(hwde, count, ranges);
  if (st != NO_ERROR || !with_interrupt) return st;
  // Bounding count here also keeps the size computation below from overflowing.
  if (!hwde || !config_info || (count && !ranges) || count > TAVO_MAX_ACCESS_RANGES) return ERROR_INVALID_PARAMETER;
  // S3FindAdapter fills the extension's pointer before it claims; the context's copy serves an
  // extension where it is not set yet.
  PDRIVER_OBJECT driver = hwde->pDriverObject ? hwde->pDriverObject
                                              : (hwde->pContext ? hwde->pContext->pDriverObject : nullptr);
  if (!driver) return ERROR_INVALID_PARAMETER;

  // One extra descriptor is for the interrupt, and CM_RESOURCE_LIST already contains one. With 3
  // ranges there is room for 5 descriptors and at most 4 are written.
  const ULONG bytes = sizeof(CM_RESOURCE_LIST) + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * (count + 1);
  auto list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePool(PagedPool, bytes));
  if (!list) return ERROR_INVALID_PARAMETER;
  std::memset(list, 0, bytes);
  list->Count = 1;
  CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
  full.InterfaceType = PCIBus;
  full.BusNumber = config_info->SystemIoBusNumber;
  CM_PARTIAL_RESOURCE_LIST& partial = full.PartialResourceList;
  // The descriptors run past the declared one-element array into the rest of
  // the allocation; address them from the allocation itself.
  auto descriptors = reinterpret_cast<PCM_PARTIAL_RESOURCE_DESCRIPTOR>(
      reinterpret_cast<PUCHAR>(list) + offsetof(CM_RESOURCE_LIST, List) +
      offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) + offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors));
  ULONG n = 0;
  for (ULONG i = 0; i < count; i++) {
    const VIDEO_ACCESS_RANGE& r = ranges[i];
    // Port ranges and a range starting at 0xC0000 are left out of this list, so n can end up
    // smaller than count.
    if (r.RangeInIoSpace || r.RangeStart.QuadPart == 0xC0000) continue;
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = descriptors[n++];
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = r.RangeShareable ? CmResourceShareShared : CmResourceShareDeviceExclusive;
    d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
    d.u.Memory.Start = r.RangeStart;
    d.u.Memory.Length = r.RangeLength;
  }
  // The interrupt always takes the next free descriptor, so n is at least 1 from here on and n - 1
  // below cannot wrap.
  CM_PARTIAL_RESOURCE_DESCRIPTOR& irq = descriptors[n++];
  irq.Type = CmResourceTypeInterrupt;
  irq.ShareDisposition = CmResourceShareShared;
  irq.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  irq.u.Interrupt.Level = interrupt;
  irq.u.Interrupt.Vector = interrupt;
  irq.u.Interrupt.Affinity = 0;
  partial.Version = 0;
  partial.Revision = 0;
  partial.Count = n;
  // The reported size covers the filled descriptors, not the allocation. With 4 ranges of which
  // one is in port space, n is 4 and three descriptors are added to the one built into the list.
  const ULONG used = sizeof(CM_RESOURCE_LIST) + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * (n - 1);

  UNICODE_STRING class_name;
  RtlInitUnicodeString(&class_name, TavoW(u"VIDEO"));
  BOOLEAN conflict = FALSE;
  NTSTATUS s = IoReportResourceUsage(&class_name, driver, nullptr, 0, driver->DeviceObject, list, used, FALSE,
                                     &conflict);
  ExFreePool(list);
  // A conflict counts as failure even if the status is a success code. The caller sees the same
  // error for a conflict, a bad argument and a failed allocation.
  return (conflict || !NT_SUCCESS(s)) ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

// ---- Driver entry -----------------------------------------------------------------------

extern "C" __attribute__((visibility("default"))) ULONG DriverEntry(PVOID driver_object, PVOID registry_path) {
  auto driver = static_cast<PDRIVER_OBJECT>(driver_object);
  auto path = static_cast<PCUNICODE_STRING>(registry_path);
  // The service key path must fit the copy in the context with its NUL.
  if (!driver || !path || !path->Buffer || (path->Length & 1) || path->Length + 2u > TAVO_REGPATH_BYTES)
    return STATUS_INVALID_PARAMETER;

  // From here on each failing path has to free the context, and once the library context exists,
  // that one before it.
  auto ctx = static_cast<PHW_CONTEXT>(pvAllocate(sizeof(HW_CONTEXT)));
  if (!ctx) return STATUS_NO_MEMORY;

  // The pool serves the library's records and its lists alike.
  CBFT callbacks = {};
  callbacks.alloc = pvAllocate;
  callbacks.free = vFree;
  callbacks.alloc_list = pvAllocate;
  callbacks.free_list = vFree;
  if (GfxContextCreate(reinterpret_cast<const u32*>(&callbacks), &ctx->pLibContext) != GFX_OK) {
    vFree(ctx);
    return STATUS_UNSUCCESSFUL;
  }

  // Every init-code wait of this driver is bounded.
  _i_initcode_wait_limit = TAVO_INITCODE_WAIT_POLLS;

  ctx->pDriverObject = driver;
  ctx->RegistryPathCopy.Length = path->Length;
  ctx->RegistryPathCopy.MaximumLength = TAVO_REGPATH_BYTES;
  // The string points into the context's own buffer, because the system's registry path need not
  // outlive DriverEntry.
  ctx->RegistryPathCopy.Buffer = ctx->RegistryPathBuffer;
  std::memcpy(ctx->RegistryPathBuffer, path->Buffer, path->Length);
  // Length counts bytes while the buffer is indexed in 16-bit units: a path of 200 bytes ends at
  // index 100. The length check on entry keeps room for this NUL.
  ctx->RegistryPathBuffer[path->Length / 2] = 0;
  ctx->pRegistryPath = &ctx->RegistryPathCopy;

  for (ULONG i = 0; i < TAVO_MAX_BOARDS; i++) {
    ctx->pExtension[i] = nullptr;
    ctx->pHandle[i] = nullptr;
  }
  // The scan for each bus starts at device 0, function 0 in the packed address form; bus 2 starts
  // at 0x200.
  for (ULONG b = 0; b < TAVO_PCI_BUSES; b++) ctx->ulNextSlot[b] = b << 8;

  // The state is saved before any board is touched, because TavoVidResetHw restores it at the end.
  vVgaGetActive(&ctx->ulActiveVga, &ctx->usActiveVgaCommand);
  ctx->ullLoops10us = bTimeMeasureLoop10us();

  VIDEO_HW_INITIALIZATION_DATA init;
  std::memset(&init, 0, sizeof init);
  init.HwInitDataSize = sizeof init;
  init.AdapterInterfaceType = PCIBus;
  init.HwFindAdapter = S3FindAdapter;
  init.HwInitialize = S3Initialize;
  init.HwInterrupt = nullptr;
  init.HwStartIO = S3StartIO;
  init.HwDeviceExtensionSize = sizeof(HW_DEVICE_EXTENSION);
  init.StartingDeviceNumber = 0;
  init.HwResetHw = TavoVidResetHw;
  init.HwTimer = nullptr;
  // The video port can call S3FindAdapter from within this call with ctx as its context, so
  // whatever that callback reads must be set up above this line.
  ULONG status = VideoPortInitialize(driver, const_cast<PUNICODE_STRING>(path), &init, ctx);
  if (status != STATUS_SUCCESS) {
    // Nothing was claimed: the driver goes away with its records.
    GfxContextDestroy(ctx->pLibContext);
    vFree(ctx);
    return status;
  }

  GlintWatchProcessEnds();
  // The slot is null when no board has been accepted by now, hence the test. The DMA device is
  // created for board 0 alone.
  PHW_DEVICE_EXTENSION board0 = ctx->pExtension[0];
  if (board0 && (board0->ulCapabilities & GLINT_CAPS_DMA)) GlintCreateDMADevice(board0);
  // Each accepted board leaves the index one past itself, so it is put back on the first board.
  ctx->ulCurrentBoard = 0;
  if (ctx->pHandle[0]) GfxBoardSelect(ctx->pHandle[0]);
  return status;
}

// ---- Find adapter ----------------------------------------------------------------------

VP_STATUS S3FindAdapter(PVOID hw_device_extension, PVOID hw_context, PWSTR, PVIDEO_PORT_CONFIG_INFO config_info,
                        PUCHAR again) {
  // Accepts at most one board per call. ulCurrentBoard is the slot in the driver's tables, while
  // ulProbeIndex is the library's index and runs ahead of it whenever a candidate is rejected.
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(hw_device_extension);
  auto ctx = static_cast<PHW_CONTEXT>(hw_context);
  // Cleared first, so each early return also tells the video port not to call again.
  if (again) *again = FALSE;
  if (!hwde) return ERROR_INVALID_PARAMETER;

  // 1. Configuration and context.
  hwde->ulCapabilities &= ~GLINT_CAPS_DMA;
  if (!config_info || config_info->Length < kConfigInfoMinimum || config_info->AdapterInterfaceType != PCIBus)
    return ERROR_INVALID_PARAMETER;
  hwde->pConfigInfo = config_info;
  hwde->ulBusNumber = config_info->SystemIoBusNumber;
  if (!ctx) return ERROR_DEV_NOT_EXIST;
  hwde->pContext = ctx;
  const ULONG bus = hwde->ulBusNumber & 0xFF;

  // 2. Service-key flags.
  ReadServiceFlags(hwde, ctx);

  // 3. Anything for us on this bus?
  USHORT vendor = 0;
  if (ulPciBusScanForKnownDevice(ctx->ulNextSlot[bus], &vendor) == TAVO_NO_ADDRESS) return ERROR_DEV_NOT_EXIST;
  if (ctx->ulBoardCount >= TAVO_LIB_BOARDS || ctx->ulCurrentBoard >= TAVO_LIB_BOARDS) return ERROR_DEV_NOT_EXIST;

  // 4., 5.
  vGetMappingOverrides(hwde);
  // A later call resumes after the last index tried, so an accepted board is not offered twice. If
  // index 0 was rejected and 1 accepted, the next call starts at 2; while no board is accepted,
  // probing restarts at 0.
  ctx->ulProbeIndex = ctx->ulBoardCount == 0 ? 0 : ctx->ulProbeIndex + 1;
  const ULONG cur = ctx->ulCurrentBoard;
  ctx->pExtension[cur] = hwde;
  hwde->ulAccessRangeCount = 0;
  hwde->ulAccessRangeCapacity = TAVO_MAX_ACCESS_RANGES;

  // 6. Try library boards until one is accepted.
  HDL* h = nullptr;
  // Each pass allocates a fresh handle, since a rejected candidate's handle is destroyed. Running
  // out of boards is detected where GfxHandleInit fails; the other rejections just move on to the
  // next index.
  for (;;) {
    if (GfxHandleAllocate(&ctx->pHandle[cur]) != GFX_OK || !ctx->pHandle[cur]) {
      ctx->pHandle[cur] = nullptr;
      ctx->pExtension[cur] = nullptr;
      return ERROR_DEV_NOT_EXIST;
    }
    h = ctx->pHandle[cur];
    h->owner = hwde;
    hwde->pHandle = h;

    if (GfxHandleInit(static_cast<u16>(ctx->ulProbeIndex), &ctx->pHandle[cur]) != GFX_OK) {
      // The library destroyed the handle.
      ctx->pHandle[cur] = nullptr;
      // Both pointers to the destroyed handle must go before ReleaseCandidate or the next pass can
      // look at them.
      hwde->pHandle = nullptr;
      ctx->ulProbeIndex++;
      if (ulPciBusScanForKnownDevice(ctx->ulNextSlot[bus], &vendor) == TAVO_NO_ADDRESS ||
          ctx->ulProbeIndex >= TAVO_LIB_BOARDS) {
        ReleaseCandidate(hwde, ctx);
        ctx->pExtension[cur] = nullptr;
        return ERROR_DEV_NOT_EXIST;
      }
      continue;
    }

    // Tested before the default mapping, so a board of the wrong kind is dropped without having
    // been mapped.
    if (!bCheckValidForThisPlatForm(hwde)) {
      ReleaseCandidate(hwde, ctx);
      ctx->ulProbeIndex++;
      continue;
    }

    bDeviceDataRefresh(hwde);
    bMemoryPortMapDefault(hwde);

    // The first accepted board fixes the code for the ones that follow; while ulFirstBoardCode is
    // 0, no code is ruled out here.
    const BOOLEAN other_code = ctx->ulFirstBoardCode && usBoardCodeGet(hwde) != ctx->ulFirstBoardCode;
    // A board whose ranges another owner holds is not claimed.
    const BOOLEAN conflict =
        !ctx->bUseGetAccessRanges &&
        VideoPortVerifyAccessRanges(hwde, hwde->ulAccessRangeCount, hwde->AccessRanges) != NO_ERROR;
    if (other_code || conflict) {
      ReleaseCandidate(hwde, ctx);
      ctx->ulProbeIndex++;
      continue;
    }
    break;
  }
  UpdateRestrictedGamma(ctx, h);

  // 7. Display control.
  hwde->bDisplayControlReady = TRUE;
  // A failure here does not reject the board; it is just recorded in the flag.
  if (GfxDisplayControlInit(h) != GFX_OK) hwde->bDisplayControlReady = FALSE;

  // 8. Control registers, device info, capabilities.
  bGLintGetCtrlRegs(hwde);
  hwde->pDacWindow = hwde->pControlRegisters ? static_cast<PUCHAR>(hwde->pControlRegisters) + GLINT_DAC_BASE : nullptr;
  bDeviceInfoGet_GL(hwde, &hwde->DeviceInfo);
  // Replaces the whole word, so it must come before SetUpDma, which adds and removes bits in it.
  hwde->ulCapabilities = ulCapabilitiesGet_GL(hwde);
  hwde->ulWord116 = 0;
  hwde->ulWord120 = 1;
  hwde->pDriverObject = ctx->pDriverObject;

  // 9. DMA, interrupts and the Gamma table.
  if (hwde->ulCapabilities & GLINT_CAPS_DMA) SetUpDma(hwde, ctx, config_info);

  // 10., 11.
  vbMonitorTimingsGetParameters(hwde);
  // The window runs from 0xA0000 through 0xBFFFF, the legacy VGA memory range.
  config_info->VdmPhysicalVideoMemoryAddress.QuadPart = 0xA0000;
  config_info->VdmPhysicalVideoMemoryLength = 0x20000;
  config_info->NumEmulatorAccessEntries = 0;
  config_info->EmulatorAccessEntries = nullptr;
  config_info->EmulatorAccessEntriesContext = 0;
  config_info->HardwareStateSize = 0;

  // 12. Published values, compact range table.
  bRegistrySetHardwareInformation(hwde);
  bRegistrySetTavoInformation(hwde);
  bAccessRangesShrink(hwde);

  // 13. Claim the ranges and the interrupt; a conflict leaves the board alone.
  if (!ctx->bUseGetAccessRanges && ClaimResources(hwde, config_info) != NO_ERROR) {
    // The DMA set-up is undone first, while the handle and the mappings that ReleaseCandidate
    // drops are still there.
    vDmaSetUpRelease(hwde);
    ReleaseCandidate(hwde, ctx);
    ctx->pExtension[cur] = nullptr;
    return ERROR_INVALID_PARAMETER;
  }

  // 14. More boards of this kind on the bus?
  ctx->ulFirstBoardCode = usBoardCodeGet(hwde);
  if (bCheckValidForMultiScreen(hwde) && again) {
    ULONG id = 0xFFFFFFFF;
    const ULONG a = hwde->ulPciAddress;
    // The board's own id is read back and its low half, the vendor, is what the scan looks for, so
    // another device of that vendor is enough to request a further call.
    if (VideoPortGetBusData(hwde, PCIConfiguration, PCI_SLOT((a >> 3) & 31, a & 7), &id, 0, 4) == 4 &&
        ulPciBusScanForDevices(ctx->ulNextSlot[bus], static_cast<USHORT>(id)) != TAVO_NO_ADDRESS)
      *again = TRUE;
  }

  // 15.
  hwde->ulBoardNumber = cur;
  // The index and the count move only on success; a call that fails leaves its slot free for the
  // next one.
  ctx->ulCurrentBoard = cur + 1;
  ctx->ulBoardCount++;
  return NO_ERROR;
}

// ---- Initialize and reset ------------------------------------------------------------------

BOOLEAN S3Initialize(PVOID hw_device_extension) {
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(hw_device_extension);
  if (!hwde || !hwde->pContext) return FALSE;
  PHW_CONTEXT ctx = hwde->pContext;
  CheckGlintInterruptsWorking(hwde);
  T_VoxarLibVersionWrite(hwde);
  BOOLEAN ok = TRUE;
  // The count is capped at TAVO_MAX_BOARDS, the number of slots DriverEntry initializes.
  const ULONG count = ctx->ulBoardCount < TAVO_MAX_BOARDS ? ctx->ulBoardCount : TAVO_MAX_BOARDS;
  for (ULONG i = 0; i < count; i++) {
    // The library works on a selected board, so each one is selected before its check. One failing
    // board makes the result FALSE but does not stop the others from being checked.
    if (ctx->pHandle[i]) GfxBoardSelect(ctx->pHandle[i]);
    if (ctx->pExtension[i] && !bDeviceDataCheck(ctx->pExtension[i])) ok = FALSE;
  }
  ctx->ulCurrentBoard = 0;
  if (ctx->pHandle[0]) GfxBoardSelect(ctx->pHandle[0]);
  return ok;
}

BOOLEAN TavoVidResetHw(PVOID hw_device_extension, ULONG, ULONG) {
  // Works in two passes over the boards: the first returns them to VGA where needed, the second
  // unmaps them and destroys their handles.
  auto hwde = static_cast<PHW_DEVICE_EXTENSION>(hw_device_extension);
  if (!hwde || !hwde->pContext) return FALSE;
  PHW_CONTEXT ctx = hwde->pContext;
  T_VoxarLibVersionWrite(nullptr);
  const ULONG count = ctx->ulBoardCount < TAVO_MAX_BOARDS ? ctx->ulBoardCount : TAVO_MAX_BOARDS;
  for (ULONG i = 0; i < count; i++) {
    // Kept in step with the selected board, even for a slot without a handle.
    ctx->ulCurrentBoard = i;
    HDL* h = ctx->pHandle[i];
    if (!h) continue;
    GfxBoardSelect(h);
    if (GfxNeedRevertVGA(h) && ctx->pExtension[i]) bVgaModeSet(ctx->pExtension[i], FALSE);
  }
  ctx->ulCurrentBoard = 0;
  if (ctx->pHandle[0]) GfxBoardSelect(ctx->pHandle[0]);
  // Starts only after the first pass is complete, since the mode change needs handles and
  // mappings. The test precedes the decrement, so the unsigned index visits 1, 0 for two boards
  // and stops without wrapping.
  for (ULONG i = count; i-- > 0;) {
    if (ctx->pExtension[i]) bMemoryPortUnMapDefault(ctx->pExtension[i]);
    if (ctx->pHandle[i]) GfxHandleDestroy(ctx->pHandle[i]);
    // Clearing the slot and the extension's pointer keeps a repeated reset from using or
    // destroying the handle again.
    ctx->pHandle[i] = nullptr;
    if (ctx->pExtension[i]) ctx->pExtension[i]->pHandle = nullptr;
  }
  // Comes last, so the saved VGA state is put back after the boards have been dealt with.
  vVgaSetActive(ctx->ulActiveVga, ctx->usActiveVgaCommand);
  // FALSE tells the video port that the system still has to set the text mode itself.
  return FALSE;
}
