// The driver's own string helpers; each takes a terminated string and
// writes no more than its source's length and terminator.
#include "strutil.h"

VOID vCharConvert(WCHAR* pwszDst, const char* pszSrc, ULONG cCount) {
  for (ULONG i = 0; i < cCount; ++i) pwszDst[i] = static_cast<unsigned char>(pszSrc[i]);
}

ULONG ulStrLen(const char* psz) {
  ULONG n = 0;
  if (psz) {
    while (psz[n]) ++n;
  }
  return n;
}

char* szStrCpy(char* pszDst, const char* pszSrc) {
  if (pszSrc) {
    for (ULONG i = 0, n = ulStrLen(pszSrc); i <= n; ++i) pszDst[i] = pszSrc[i];
  }
  return pszDst;
}

char* szStrCat(char* pszDst, const char* pszSrc) {
  if (pszSrc) szStrCpy(pszDst + ulStrLen(pszDst), pszSrc);
  return pszDst;
}

int iStrCmp(const char* psz1, const char* psz2) {
  ULONG i = 0;
  while (psz1[i] && psz1[i] == psz2[i]) ++i;
  return static_cast<unsigned char>(psz1[i]) - static_cast<unsigned char>(psz2[i]);
}

WCHAR* wszWStrCpyStr(WCHAR* pwszDst, const char* pszSrc) {
  vCharConvert(pwszDst, pszSrc, ulStrLen(pszSrc) + 1);
  return pwszDst;
}
