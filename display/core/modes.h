// The mode list and the mode and layout fields (modes.cpp).
#pragma once
#include "pdev.h"

ULONG getAvailableModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcbModeSize);
// The DEVMODEW records of a mode list (cbStride bytes a mode; modes of
// length 0 are passed over) for the device pszDevice, as many as fit in
// cjSize bytes at pdm. Bytes written.
ULONG cjDevModesOfList(const VIDEO_MODE_INFORMATION* pModes, ULONG cModes, ULONG cbStride, const char* pszDevice,
                       DEVMODEW* pdm, ULONG cjSize);
BOOL bGetAvailBoardVideoModes(HANDLE h, ULONG ulBoard, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes,
                              ULONG* pcbModeSize);
BOOL TAVO_InitializeMultiBoardModeFields(PDEV* ppdev, DEVMODEW* pdm, ULONG cBoards, GDIINFO* pgdi, DEVINFO* pdi,
                                         BOARD_RECORD* pRecords, ULONG* pflAttributes);
// The PDEV's mode fields from the mode the DEVMODE asks for on the PDEV's
// board (its colour fields by vSetModeColorFields).
BOOL TAVO_InitializeModeFields(PDEV* ppdev, DEVMODEW* pdm);
// The PDEV's colour masks and bits per colour from a mode record: from the
// listed mode when the PDEV is built, from the miniport's current mode each
// time the mode is set.
VOID vSetModeColorFields(PDEV* ppdev, const VIDEO_MODE_INFORMATION* pvmi);
BOOL TAVO_UpdateGdiInfoStructure(PVOID, GDIINFO* pgdi, const VIDEO_MODE_INFORMATION* pvmi, const DEVMODEW* pdm);
BOOL TAVO_UpdateDevModeStructure(const VIDEO_MODE_INFORMATION* pvmi, DEVINFO* pdi);
VOID vDisableSURF(PDEV* ppdev);
