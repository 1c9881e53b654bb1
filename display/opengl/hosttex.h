// Host texturing: textured primitives of a command buffer walked on the
// host (sub-commands 140 and 143). The rasteriser model walks each
// primitive exactly as the chip's rasteriser would, calls the sampling
// pipeline for every visible pixel and sends the chip one step message per
// pixel; the sampling pipeline turns the pixel's S, T and Q into the texels
// and filter fractions a GLINT 300SX blends, or into the level addresses
// and read mode a GLINT 500TX or MX fetches with.
//
// The sampling routines of a texture target are chosen once per filter and
// wrap state (GLINT_SelectTMapFuncs) and kept in the target's sampling
// words, so the per-pixel path never tests a mode.
//
// All arithmetic is integer or single precision (SSE); a float that does
// not fit the integer it is truncated to gives INT_MIN, as the SSE
// conversion does, so results are the same on every host.
#pragma once
#include "gltex.h"

struct _RasterModel;

// The record of escape 140 (HostTexPrimitive) and the filters a client
// names are the contract with user mode (trovadif.h).

// Render word bits the model reads.
#define RM_RENDER_TYPE 0xC0u
#define RM_RENDER_LINE 0x00u
#define RM_RENDER_POINT 0x80u
#define RM_RENDER_AA 0x100u
#define RM_RENDER_AA_QUALITY 0x200u
#define RM_RENDER_POINT_TABLE 0x400u
#define RM_RENDER_SUBPIXEL 0x10000u

// ---- Sampling slots (the target's sampling words) ----
typedef float (*PFN_LOD)(const struct _RasterModel* pm, TexTargetState* pts, float s, float t, float q);
typedef VOID (*PFN_SAMPLE_F)(TexTargetState* pts, float s, float t, float lod);
typedef VOID (*PFN_SAMPLE_I)(TexTargetState* pts, LONG s, LONG t);
typedef VOID (*PFN_FILTER_F)(TexTargetState* pts, float lod, float s, float t);
typedef VOID (*PFN_FILTER_I)(TexTargetState* pts, float lod, LONG s, LONG t);
typedef VOID (*PFN_SAMPLER_F)(TexTargetState* pts, TMap* ptm, ULONG ulLevel, float s, float t);
typedef VOID (*PFN_SAMPLER_I)(TexTargetState* pts, TMap* ptm, ULONG ulLevel, LONG s, LONG t);

typedef struct _TexSampling {
  float fLodThreshold;
  PFN_SAMPLE_F pfnSample;
  PFN_SAMPLE_I pfnSampleFixed;
  PFN_FILTER_F pfnMag;
  PFN_FILTER_I pfnMagFixed;
  PFN_FILTER_F pfnMin;
  PFN_FILTER_I pfnMinFixed;
  PFN_SAMPLER_F pfnLinear;
  PFN_SAMPLER_I pfnLinearFixed;
  PFN_SAMPLER_F pfnNearest;
  PFN_SAMPLER_I pfnNearestFixed;
  PFN_LOD pfnLodAlternative;
  PFN_LOD pfnLod;
} TexSampling;
static_assert(sizeof(TexSampling) == 4 * TEXTARGET_SAMPLING_WORDS);
inline TexSampling* pTexSampling(TexTargetState* pts) { return reinterpret_cast<TexSampling*>(pts->aulSampling); }

// The texture object a target is bound to (its level 0 is the target's
// first word), or NULL.
TMap* pTMapOfTarget(TexTargetState* pts);

// The fixed-point format of a texture (its renderer words).
#define TMFX_FRACTION 0u
#define TMFX_HALF 1u
#define TMFX_ONE 2u
#define TMFX_INTEGER 3u
#define TMFX_MASK 4u
#define TMFX_MINUS_ONE 5u
#define TMFX_ONE_FLOAT 6u
#define TMFX_ONE_SIXTEENTH 7u
#define TMFX_ONE2 8u

// ---- The rasteriser model ----
typedef VOID (*PFN_PIXEL_F)(struct _RasterModel* pm, float s, float t, float q);
typedef VOID (*PFN_PIXEL_I)(struct _RasterModel* pm, LONG s, LONG t, LONG q);
typedef BOOL (*PFN_VISIBLE)(const struct _RasterModel* pm, LONG x, LONG y);

#define RM_POINT_TABLE_ENTRIES 32u
#define RM_SUB_SPANS 8u

typedef struct _RasterModel {
  LONG lStartXDom, ldXDom, lXDom;
  LONG lStartXSub, ldXSub, lXSub;
  LONG lStartY, ldY, lY;
  LONG alSubStart[RM_SUB_SPANS], alSubEnd[RM_SUB_SPANS];
  LONG lCorrection;
  ULONG aulPointTableWords[4];
  ULONG ulRender, ulRasterizerMode;
  ULONG ulBitMask;
  LONG lBitIndex;
  LONG lDirection;
  LONG bRowPending;
  LONG cSubSpans;
  LONG lSpanStart, lSpanEnd;
  LONG lCount, lRemaining;
  LONG lPointIndex, lPointDirection;
  LONG lRow;
  LONG lCoverage, lSubCoverage;
  LONG lExtra;
  LONG alPointTable[RM_POINT_TABLE_ENTRIES];
  float afTexture[9];                // S, dS/dx, dS/dyDom, T, ..., Q, ...
  float afS[4], afT[4], afQ[4];      // current, span start, step per scanline, step per pixel
  LONG alS[4], alT[4], alQ[4];
  PFN_PIXEL_F pfnPixel;       // NULL: the pixels sample nothing
  PFN_PIXEL_I pfnPixelFixed;
  PFN_VISIBLE pfnVisible;
  RcTexState* pTex;
  ULONG bFixed;
  float afLod[6];                    // dS/dx, dT/dx, dS/dy, dT/dy, dQ/dy, dQ/dx
  // The pairs each visible pixel's sampling sends when they are the same
  // for the whole primitive (cPixelPairs of them, tag then value): sent in
  // place of the pixel callback.
  ULONG cPixelPairs;
  ULONG aulPixelPairs[4];
  // What the walk talks to: the board and the clip array of the escape.
  PDEV* ppdev;
  const CLIPPAIR* pClip;
  ULONG cClip;
} RasterModel;

#define RM_INTERP_CURRENT 0
#define RM_INTERP_SPAN 1
#define RM_INTERP_DY 2
#define RM_INTERP_DX 3

// Raster messages through the remembered board, gathered into runs of
// stores; FlushGLINTMessages writes what is gathered, before anything else
// reaches the board.
VOID SendGLINTAMessage(ULONG ulTag, ULONG ulValue);
VOID FlushGLINTMessages(void);
// The board of the escape in progress (set by each 140 or 143), or NULL.
PDEV* GetHostTexPdev(void);
VOID SetHostTexPdev(PDEV* ppdev);
// The GlintInfo of the remembered board, or NULL.
GlintInfo* GetInfoPtr(void);
LONG WaitForFIFOSpace(void);
LONG SyncWithGlint(void);

VOID calcFixedAccuracy(const HostTexPrimitive* pr, RasterModel* pm);
VOID texturePrepareToRender_F(RasterModel* pm);
VOID texturePrepareToRender_I(RasterModel* pm);
VOID processRenderMessage(RasterModel* pm);
VOID processContinueNewSubMessage(RasterModel* pm);
VOID WalkTrapezoid(RasterModel* pm);
VOID WalkSpanFloat(RasterModel* pm, LONG a, LONG b, LONG y);
VOID WalkSpanFixed(RasterModel* pm, LONG a, LONG b, LONG y);
VOID FlushCoverageRow(RasterModel* pm);
LONG SubSpanCoverage(const RasterModel* pm, ULONG ulSub, LONG x);
VOID StepPointTable(RasterModel* pm);
VOID SendRasterMessage(RasterModel* pm, ULONG ulTag, LONG x, LONG y);
// Not used by the escapes.
VOID processContinueNewDomMessage(RasterModel* pm);
VOID processContinueMessage(RasterModel* pm);
VOID processFlushMessage(RasterModel* pm);
VOID processLinePrimitive(RasterModel* pm);
VOID flushPolygon(RasterModel* pm);
BOOL checkBitMask(const RasterModel* pm);
VOID SetRasterPointTable(RasterModel* pm, ULONG ulTag, ULONG ulValue);
VOID abortRendering(RasterModel* pm);

// Visibility tests of the escape.
BOOL IsPixelVisible(const RasterModel* pm, LONG x, LONG y);
BOOL PixelIsAlwaysVisible(const RasterModel* pm, LONG x, LONG y);

// ---- The sampling pipeline ----
// Pixel callbacks (the model's slots).
VOID TexNewPixelFloat(RasterModel* pm, float s, float t, float q);
VOID TexNewPixelFixed(RasterModel* pm, LONG s, LONG t, LONG q);
// The callbacks by their record: {model, S, T, Q} with S, T, Q floats for
// the float one and 32-bit fixed values for the fixed one.
typedef struct _HostTexPixel {
  RasterModel* pm;
  ULONG aulSTQ[3];
} HostTexPixel;

float LodPerspective(const RasterModel* pm, TexTargetState* pts, float s, float t, float q);
float LodZero(const RasterModel* pm, TexTargetState* pts, float s, float t, float q);
float LodProjected(const RasterModel* pm, TexTargetState* pts, float s, float t, float q);
VOID SampleMagOnly(TexTargetState* pts, float s, float t, float lod);
VOID SampleByLod(TexTargetState* pts, float s, float t, float lod);
VOID SampleByLodMipmap(TexTargetState* pts, float s, float t, float lod);
VOID SampleMagOnlyFixed(TexTargetState* pts, LONG s, LONG t);
// The fast fixed-point samplers of the GLINT 300SX (one per wrap, filter
// and border), for the escape to install.
PFN_SAMPLE_I pfnFastSampler(BOOL bLinear, BOOL bRepeat, BOOL bBordered);

// Truncation of a float as the SSE conversion does it (INT_MIN when it
// does not fit).
LONG lTruncFloat(float f);
// The level L a mip-mapped filter of level of detail lambda samples.
ULONG ulMipLevelOf(float fLambda, ULONG ulHighest);
// The remembered GlintInfo's 500TX / MX filters use (see GetHostTexPdev).
VOID GlintTXInit_glintInfo(GlintInfo* gli);
// The texel registers' writers; WriteTexelN writes TexelN (n of 0 to 7).
VOID WriteTexel0(ULONG v);
VOID WriteTexel1(ULONG v);
VOID WriteTexel2(ULONG v);
VOID WriteTexel3(ULONG v);
VOID WriteTexel4(ULONG v);
VOID WriteTexel5(ULONG v);
VOID WriteTexel6(ULONG v);
VOID WriteTexel7(ULONG v);
VOID WriteTexelN(ULONG n, ULONG v);

// The pairs every pixel of a primitive on the float walk sends through
// TexNewPixelFloat, when they are the same for each (the 500TX's and MX's
// one-level filters without a level of detail): written to pul (two
// pairs at most); answers their count, 0 when they depend on the pixel.
ULONG cTexConstantPixelPairs(TexTargetState* pts, ULONG* pul);

// Whether a target's pixels sample anything: every filter and level of
// detail starts from its bound map with an image at the base level, and
// without one a pixel's callback sends nothing.
BOOL bTexTargetSamples(TexTargetState* pts);

// Whether a target walks in fixed point (a GLINT 300SX sampling one filter).
BOOL bTexTargetFixed(PDEV* ppdev, TexTargetState* pts);

// ---- Escapes ----
LONG GlintRenderTMapPrim(RenderContext* prc, PDEV* ppdev, const HostTexPrimitive* pr, PFN_VISIBLE pfnVisible,
                         RasterModel* pm);
VOID EstablishScissorRegion(RenderContext* prc, PDEV* ppdev, const RECTL* prclClient, const RECTL* prclBounds);
