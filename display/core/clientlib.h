// The client graphics library (clientlib.cpp): its admin block and user
// count, and its draw escapes.
#pragma once
#include "pdev.h"

ULONG T_VxrlibAdminLibHdlGet(HANDLE hDriver);
DWORD T_VxrlibAdminLibHdlSet(HANDLE hDriver, ULONG ulImageHandle);
LONG T_VxrlibAdminUserCountGet(HANDLE hDriver);
DWORD T_VxrlibAdminUserCountSet(HANDLE hDriver, ULONG ulCount);
VOID T_VxrLibUserCountIncr(VoxarlibAdminBlock* pab);
ULONG T_VxrLibUserCountDecr(VoxarlibAdminBlock* pab);
BOOL TAVO_InitDrawEscapeStuff(PDEV* ppdev, VoxarlibAdminBlock* pab);

// The draw escapes of the library (load, unload, call, set-up and its
// release) and the call through DrvEscape; whether the library is loaded
// on the PDEV's board set.
ULONG ulClientLibraryLoad(SURFOBJ* pso, PDEV* ppdev, bool bSetup, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
ULONG ulClientLibraryUnload(PDEV* ppdev, bool bSetup);
ULONG ulClientLibraryCall(SURFOBJ* pso, PDEV* ppdev, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
ULONG ulClientLibraryEscapeCall(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn);
BOOL bClientLibraryLoaded(PDEV* ppdev);

