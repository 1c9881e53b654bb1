// TROVAD's path fills: DrvFillPath, the GLINT trapezoid fill of y-monotone
// polygons and the general fill, a scan converter over a global and an
// active edge table whose spans, merged into rectangles, go to the list
// fills of the rectangle code.
//
// Coordinates are the engine's 28.4 fixed point. A scan line or column n
// is covered by an edge position c when c >= 16 n, so the first covered
// integer is ceil(c / 16); a scan line y takes the pixels [ceil(xl), ceil(xr))
// between its crossings, the engine's own rule.
#pragma once
#include "draw2d.h"

// Edge of the general fill: one per path edge that crosses a scan line.
typedef struct _EDGE {
  struct _EDGE* pNext;     // next edge in the global or active edge table
  LONG lScansLeft;         // scan lines still to draw
  LONG X;                  // current x, whole pixels
  LONG Y;                  // first scan line
  LONG lErrorTerm;         // x moves one more pixel when this becomes >= 0
  LONG lErrorAdjustUp;     // |dx| mod dy
  LONG lErrorAdjustDown;   // dy
  LONG lXWhole;            // whole pixels of x per scan line (signed)
  LONG lXDirection;        // +1 or -1
  LONG lWindingDirection;  // +1 for an edge going down in the path, -1 up
} EDGE;
static_assert(sizeof(EDGE) == 40 && offsetof(EDGE, lScansLeft) == 4 && offsetof(EDGE, lWindingDirection) == 36);

// Sentinels closing the tables.
#define GET_SENTINEL_Y 0x7FFFFFFF
#define AET_SENTINEL_X 0x7FFFFFFF

// The edges the general fill keeps on the stack; longer paths allocate.
#define FILL_STACK_EDGES 55
// Points a single-subpath path gathered from several batches may have
// (the stack buffers of the fast and the general fill).
#define FILL_GATHER_POINTS 100
// The rectangles of one batch handed to the list fills.
#define FILL_BATCH_RECTS 50

// A batch of rectangles for the list fills: a count and the rectangles.
typedef struct _FILLBATCH {
  ULONG c;
  RECTL arcl[FILL_BATCH_RECTS];
} FILLBATCH;
static_assert(sizeof(FILLBATCH) == 4 + 16 * FILL_BATCH_RECTS && offsetof(FILLBATCH, arcl) == 4);

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
// The pfnFillPathFast slot: a y-monotone path of one subpath as GLINT
// trapezoids. FALSE: not drawn (at most a set-up was written).
BOOL bFillPathFast_GL(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ULONG ulRop4,
                      FLONG flOptions);
// The general fill; jClip is the clip complexity (DC_TRIVIAL or DC_RECT).
BOOL T_FillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ULONG ulRop4,
                FLONG flOptions, BYTE jClip);
// The engine's software fill on the frame buffer of a device surface,
// between the slots that give the CPU the frame buffer and take it back.
BOOL TAVO_PuntFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions);

// ---- Edge tables ----
// Builds the global edge table from every batch of the path (the first one
// given, *pbMore whether more follow) into pGETHead, taking edges from
// pFreeEdges (cFreeEdges of them). FALSE when an edge overflows or the path
// has more edges than the storage.
BOOL ConstructGET(EDGE* pGETHead, EDGE* pFreeEdges, ULONG cFreeEdges, PATHOBJ* ppo, PATHDATA* ppd, BOOL bMore,
                  const RECTL* prclClip);
// Sets up the edge from ppfxStart to ppfxEnd in pFreeEdge and inserts it into
// the global table; returns the next free edge (pFreeEdge itself when the
// edge crosses no scan line inside the clip), or NULL when it overflows.
EDGE* AddEdgeToGET(EDGE* pGETHead, EDGE* pFreeEdge, const POINTFIX* ppfxStart, const POINTFIX* ppfxEnd,
                   const RECTL* prclClip);
// Moves x over yJump steps of the edge at once.
VOID AdjustErrorTerm(LONG* plErrorTerm, LONG lErrorAdjustUp, LONG lErrorAdjustDown, LONG yJump, LONG* plX,
                     LONG lXDirection);
// Active-table steps of one scan line.
VOID AdvanceAETEdges(EDGE* pAETHead);
VOID XSortAETEdges(EDGE* pAETHead);
VOID MoveNewEdges(EDGE* pGETHead, EDGE* pAETHead, LONG iCurrentY);
