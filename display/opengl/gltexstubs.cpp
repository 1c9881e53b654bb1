// The least behaviour of the host-texturing buffers, the texture renderer
// and the pixel read-back: their sub-commands are not served, the renderer
// chooses no sampling and extracts no texels.
#include "gltex.h"

LONG GlintSendTextureData(PVOID, PDEV*) { return 0; }
LONG GlintSendTextureDataReloadTransient(PVOID, PDEV*) { return 0; }
LONG GlintReadPixels(PVOID, PDEV*) { return 0; }
LONG GlintCopyFbuffer(PVOID, PDEV*) { return 0; }
LONG GlintReadPixelsFast16(PVOID, PDEV*) { return 0; }

VOID GLINT_SelectTMapFuncs(RenderContext*, TexTargetState*, ULONG) {}
ULONG __glGlintExtractNULLTexel(const MipLevel*, LONG, LONG) { return 0; }
ULONG __glGlintExtractTexel(const MipLevel*, LONG, LONG) { return 0; }
ULONG __glGlintExtractTexelB(const MipLevel*, LONG, LONG) { return 0; }
VOID GLINT_TexNewPixelCallback(PVOID) {}
VOID GLINT_TexNewPixelCallbackI(PVOID) {}
