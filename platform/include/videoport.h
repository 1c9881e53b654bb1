// Register and port access functions of the video port. They behave exactly
// as the kernel's READ/WRITE_REGISTER_* and READ/WRITE_PORT_* functions.
#pragma once
#include "hal.h"

PLAT_API UCHAR VideoPortReadRegisterUchar(PUCHAR reg);
PLAT_API USHORT VideoPortReadRegisterUshort(PUSHORT reg);
PLAT_API ULONG VideoPortReadRegisterUlong(PULONG reg);
PLAT_API VOID VideoPortWriteRegisterUchar(PUCHAR reg, UCHAR value);
PLAT_API VOID VideoPortWriteRegisterUshort(PUSHORT reg, USHORT value);
PLAT_API VOID VideoPortWriteRegisterUlong(PULONG reg, ULONG value);
PLAT_API UCHAR VideoPortReadPortUchar(PUCHAR port);
PLAT_API USHORT VideoPortReadPortUshort(PUSHORT port);
PLAT_API ULONG VideoPortReadPortUlong(PULONG port);
PLAT_API VOID VideoPortWritePortUchar(PUCHAR port, UCHAR value);
PLAT_API VOID VideoPortWritePortUshort(PUSHORT port, USHORT value);
PLAT_API VOID VideoPortWritePortUlong(PULONG port, ULONG value);
PLAT_API VOID VideoPortStallExecution(ULONG microseconds);
