// The least behaviour of the texture objects, the texture memory manager,
// the host-texturing buffers and the pixel read-back: no texture state, no
// texture memory, and their sub-commands are not served.
#include "glext.h"

LONG GLINT_InitialiseTMapState(RenderContext*) { return 1; }
VOID GLINT_ShareTMapList(RenderContext*, RenderContext*) {}
VOID GLINT_RemoveTextureSharing(PDEV*, RenderContext*) {}
VOID GLINT_DeleteTMapList(PDEV*, RenderContext*) {}
BOOL InitialiseGlobalTMapState(PDEV*) { return TRUE; }
VOID DeleteGlobalTMapState(PDEV*) {}
BOOL bInitGlintMemoryManager(PDEV*) { return TRUE; }
BOOL bDelGlintMemoryManager(PDEV*) { return TRUE; }
VOID vGlintTextureMemoryInfo(PDEV*, ULONG* pulMaxLog2, ULONG* pulHeapWords, ULONG* pulTransientWords) {
  if (pulMaxLog2) *pulMaxLog2 = 0;
  if (pulHeapWords) *pulHeapWords = 0;
  if (pulTransientWords) *pulTransientWords = 0;
}

LONG GlintCreateTmap(PVOID, PDEV*) { return 0; }
LONG GlintUpdateTmapParams(PVOID, PDEV*) { return 0; }
LONG GlintUpdateTmapData(PVOID, PDEV*) { return 0; }
LONG GlintDeleteTmap(PVOID, PDEV*) { return 0; }
LONG GlintSetTmap(PVOID, PDEV*) { return 0; }
LONG GlintReadTmapData(PVOID, PDEV*, ULONG, PVOID) { return 0; }
LONG GlintControlTmap(PVOID, PDEV*) { return 0; }
LONG GlintUpdateAllTmapParams(PVOID, PDEV*) { return 0; }
LONG GlintUpdateTmapLBData(PVOID, PDEV*, PVOID) { return 0; }
LONG GlintUpdateTmapLBDataFast(PVOID, PDEV*, PVOID) { return 0; }
LONG GlintUpdateSubTmapLBDataFast(PVOID, PDEV*) { return 0; }
LONG ReloadTexTransient(PDEV*, RenderContext*, ULONG, ULONG, ULONG) { return 1; }
