// The driver's own string helpers (it links no C library string code into
// the paths that fill escape replies and widen image names).
#pragma once
#include "winddi.h"

VOID vCharConvert(WCHAR* pwszDst, const char* pszSrc, ULONG cCount);
ULONG ulStrLen(const char* psz);
char* szStrCpy(char* pszDst, const char* pszSrc);
char* szStrCat(char* pszDst, const char* pszSrc);
int iStrCmp(const char* psz1, const char* psz2);
WCHAR* wszWStrCpyStr(WCHAR* pwszDst, const char* pszSrc);
