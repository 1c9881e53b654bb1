// Requests to the miniport, registry values, the hardware-description copy,
// the memory bases and the capability words (hdl.cpp).
#pragma once
#include "pdev.h"

DWORD T_Ioctl(HANDLE h, ULONG code, PVOID in, ULONG cjIn, PVOID out, ULONG cjOut, ULONG* pulReturned = nullptr);
BOOL TAVO_IoctlQueryNumAvailBoards(HANDLE h, ULONG* pulCount);
BOOL TAVO_IoctlQueryCurrentBoard(HANDLE h, ULONG* pulBoard);
BOOL TAVO_SetCurrentBoard(PDEV* ppdev, ULONG ulBoard);
BOOL T_RegGetValueULongHDrv(HANDLE h, const char* name, ULONG* pulValue, ULONG ulDefault, ULONG ulSelector);
BOOL T_RegGetValueULong(PDEV* ppdev, const char* name, ULONG* pulValue, ULONG ulDefault, ULONG ulSelector);
// A string value through the miniport, as 7-bit text with its NUL in the
// caller's buffer; FALSE when it is missing or does not fit.
BOOL T_RegGetValueString(PDEV* ppdev, const char* name, char* pszValue, ULONG cjValue, ULONG ulSelector);
BOOL T_RegSetValueULong(PDEV* ppdev, const char* name, ULONG ulValue, ULONG ulSelector);
BOOL PUSER_HdlAllocate(HDL** pph, HANDLE h, PDEV* ppdev);
BOOL PUSER_HdlCopy(HDL** pph, HANDLE h, PDEV* ppdev);
BOOL TAVO_DisableHDL(HDL* ph);
BOOL T_MapMemBases(PDEV* ppdev);
DWORD T_UnmapMemBases(PDEV* ppdev);
BOOL T_MirrorWorkingPointers(PDEV* ppdev);
VOID T_FillDispMemoryInfo(PDEV* ppdev);
BOOL TAVO_RetrieveMmioCaps(HDL* ph, ULONG* pul);
BOOL TAVO_RetrieveLinAddrCaps(HDL* ph, ULONG* pul);
BOOL TAVO_RetrieveFifoCaps(HDL* ph, ULONG* pul);
BOOL bRetrieve3DCaps(PDEV* ppdev);
HDL* GetGfxHandle(PDEV* ppdev, ULONG index);
BOOL bOption(PDEV* ppdev, USHORT option);
BOOL bIoctlQueryTT_VERSION_INFO(HANDLE hDriver, PVOID pvVersion);
BOOL bIoctlQueryTT_OPENGLICD_NAME(HANDLE hDriver, TT_OPENGLICD_NAME* pName);
BOOL bIoctlSetStereoModes(HANDLE hDriver, ULONG ulStereo);
BOOL TAVO_GetPhysMmioAddressFlag(PDEV* ppdev, ULONG* pulPhys);
ULONG TAVO_GetPhysMmioAddress(PDEV* ppdev);
BOOL TAVO_GetPhysGLintAddressFlag(PDEV* ppdev, ULONG* pulPhys);
ULONG TAVO_GetPhysGLintAddress(PDEV* ppdev);
BOOL bGetBroadCastLinAddr(PDEV* ppdev, PVOID* ppvBroadcast);
ULONG T_WCharCopy(WCHAR* pwszDst, const WCHAR* pwszSrc, ULONG cchDst);
