// A tiny miniport image for the loader tests: it claims one device per PCI
// function of vendor 0x3D3D, asking again while more remain on the bus, and
// answers one request with its own counters, so that a test sees that the
// image was loaded by name, registered and given fresh globals.
#include "video.h"

namespace {

int g_entry_calls = 0;  // a fresh image starts at 0
ULONG g_next_slot[256];
ULONG g_context;

struct Extension {
  ULONG slot;
  ULONG initialized;
};

VP_STATUS FindAdapter(PVOID ext, PVOID context, PWSTR, PVIDEO_PORT_CONFIG_INFO config, PUCHAR again) {
  if (context != &g_context) return ERROR_INVALID_PARAMETER;
  const ULONG bus = config->SystemIoBusNumber;
  for (ULONG i = g_next_slot[bus]; i < 256; ++i) {
    ULONG id = 0;
    const ULONG slot = (i / 8) | ((i % 8) << 5);
    if (VideoPortGetBusData(ext, PCIConfiguration, slot, &id, 0, 4) != 4 || (id & 0xFFFF) != 0x3D3D) continue;
    static_cast<Extension*>(ext)->slot = slot;
    g_next_slot[bus] = i + 1;
    *again = TRUE;
    return NO_ERROR;
  }
  g_next_slot[bus] = 256;
  return ERROR_DEV_NOT_EXIST;
}

BOOLEAN Initialize(PVOID ext) {
  static_cast<Extension*>(ext)->initialized = 1;
  return TRUE;
}

BOOLEAN StartIO(PVOID ext, PVIDEO_REQUEST_PACKET rp) {
  if (rp->IoControlCode != IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES || rp->OutputBufferLength < 8) {
    rp->StatusBlock->Status = ERROR_INVALID_FUNCTION;
    return TRUE;
  }
  auto* out = static_cast<ULONG*>(rp->OutputBuffer);
  out[0] = static_cast<ULONG>(g_entry_calls);
  out[1] = static_cast<Extension*>(ext)->slot;
  rp->StatusBlock->Information = 8;
  rp->StatusBlock->Status = NO_ERROR;
  return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ULONG DriverEntry(PVOID driver, PVOID registry_path) {
  ++g_entry_calls;
  VIDEO_HW_INITIALIZATION_DATA init;
  VideoPortZeroMemory(&init, sizeof init);
  init.HwInitDataSize = sizeof init;
  init.AdapterInterfaceType = PCIBus;
  init.HwFindAdapter = FindAdapter;
  init.HwInitialize = Initialize;
  init.HwStartIO = StartIO;
  init.HwDeviceExtensionSize = sizeof(Extension);
  return VideoPortInitialize(driver, registry_path, &init, &g_context);
}
