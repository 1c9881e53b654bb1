// Command submission of the OpenGL side: the command-buffer header the
// client writes, the words it may send, and the transports that move a
// range of the buffer to the chip (DMA, queued or direct, and the input
// FIFO). The Gamma services (glgamma.cpp) run command buffers through the
// same pieces.
#pragma once
#include "glext.h"

// ---- The command buffer ----
// Its header's words and the block markers are the contract with user
// mode (trovadif.h).

// The header as the driver uses it, copied out of the shared buffer once.
typedef struct _ICD_RANGE {
  ULONG ulLayout;
  ULONG cBlocks;   // multi-clip: number of blocks
  ULONG ulMarker;  // multi-clip: marker of the first block
  ULONG ulTable;   // multi-clip: word index of the block-length table
  ULONG cWords;    // words to execute
  ULONG ulStart;   // word index of the first
} ICD_RANGE;

// Reads the header of a command buffer of cBufWords words (a user view
// when bUser) into *pr and checks the range against the buffer: 1, or -1
// for a layout other than 0 to 3, a buffer too short for its header, a
// range outside the buffer or a fault reading it.
LONG lIcdReadRange(const ULONG* pulBuf, ULONG cBufWords, BOOL bUser, ICD_RANGE* pr);

// Whether cWords words of input-FIFO data (tag/value pairs, hold and
// indexed headers) in a kernel copy are ones a client may send, by the
// client register policy (glinthw.h): FALSE when a header names a tag the
// policy refuses on this chip or the data ends inside a packet (the
// driver's own words behind it would be taken as its values). The read
// modes' forced fields take the window's pitch and the context's
// orientation, in place.
#define GL_FB_READ_BOTTOM_UP 0x10000u  // FBReadMode: window origin at the bottom left
#define GL_LB_READ_BOTTOM_UP 0x40000u  // LBReadMode: the same
VOID vIcdClientForce(PDEV* ppdev, const RenderContext* prc, CLIENT_FORCE* pf);
BOOL bIcdClientWordsAllowed(PDEV* ppdev, const RenderContext* prc, PULONG pul, ULONG cWords);

// A command buffer's range as a send uses it: the header, the words (the
// kernel copy of the range, whose first word is at index 0) and the kernel
// copy of the block-length table.
typedef struct _ICD_SEND {
  ICD_RANGE r;
  PULONG pulWords;
  ULONG ulBase;        // index of the range's first word in pulWords
  PULONG pulCopy;      // owned copy of a user view's range, or NULL
  USHORT* pusLengths;  // owned copy of the block lengths, or NULL
} ICD_SEND;

// Reads a context's header and range into *ps (see ICD_SEND): 1, -1 (a
// bad header or range, a fault) or -14 (no memory for the copy). Release
// with vIcdReleaseRange whatever the answer.
LONG lIcdTakeRange(PDEV* ppdev, RenderContext* prc, ICD_SEND* ps);
VOID vIcdReleaseRange(ICD_SEND* ps);
// The multi-clip part of the header: the block-length table copied and
// checked (inside the buffer, no more blocks than words, lengths adding up
// to the count, each block a whole run of allowed packets): 1, -30, -31,
// -1 or -14.
LONG lIcdTakeBlocks(PDEV* ppdev, RenderContext* prc, ICD_SEND* ps);

// Copies cb bytes from a user view under the platform's fault guard;
// FALSE when the range is not the calling process's readable memory.
BOOL bIcdReadUser(PVOID pvDst, const VOID* pvSrc, ULONG cb);

// Copies cb bytes to the calling process's writable memory at ulUser under
// the fault guard; FALSE when the range is not that.
BOOL bIcdWriteUser(ULONG ulUser, const VOID* pvSrc, ULONG cb);

// ---- Transports ----
// The send routines of a render context (DMASendData, GCFifoSendData in
// glext.h) take words of a kernel buffer (a checked copy: no process can
// change them) and answer 1, or -1 when the chip did not take the words in
// time or the range is not the context's.
// The words of a kernel buffer into the input FIFO window in chunks of the
// free FIFO space; 1, or -1 when the chip never made room.
LONG lIcdFifoWrite(PDEV* ppdev, const ULONG* pul, ULONG cWords);
// What each transport does first: a 2-D copy left pending is synchronized.
VOID vIcdSyncPendingCopy(PDEV* ppdev);
// The wait for the vertical retrace that shows a flipped buffer, at most
// ulPolls polls: FALSE (counted as a failed wait) when it never came.
BOOL bGlWaitRetrace(PDEV* ppdev, ULONG ulPolls = GLINT_POLL_LIMIT);

// Sends the range [ulStart, ulStart + cWords) of pulBuf block by block:
// cBlocks lengths (the kernel copy of the block-length table), markers
// alternating from ulMarker; 1, -30 (bad first marker), -31 (lengths that
// do not add up) or -1 (a send failed).
LONG MultiClipRectSendData(RenderContext* prc, PULONG pulBuf, ULONG cBlocks, ULONG ulMarker,
                           const USHORT* pusLengths, ULONG ulStart, ULONG cWords, PDEV* ppdev);

// ---- Gamma services (glgamma.cpp) ----
#define GL_GAMMA_LOCK_FAILED 0xFFFFFFFFu
// Runs the context's command buffer with the output FIFO collected into n
// words at the client address ulUser; reply {stored, overflowed}.
LONG GammaFeedbackSelect(PDEV* ppdev, RenderContext* prc, ULONG ulUser, ULONG n, PULONG pulReply);
// The dump of the Gamma context parts of mask (8: 28 words, 0xC0: 32)
// into the context's command buffer after its header: the word count, -24
// (another mask), -29 (a buffer too small), -1 (no Gamma, a fault, or a
// dump that did not end in time).
LONG lGammaDumpContext(PDEV* ppdev, RenderContext* prc, ULONG ulMask);
// Reads output-FIFO pairs until the end tag, storing at most n data words
// at pulBuffer; *pulResult = stored | (dropped << 31). FALSE when the end
// tag did not come within the bounds (the FIFO is then drained).
BOOL MimicFeedbackDMA(PDEV* ppdev, PULONG pulBuffer, ULONG n, PULONG pulResult);
// The miniport's lock of user memory for Gamma DMA: the logical address,
// or GL_GAMMA_LOCK_FAILED; *pulSize becomes the locked size.
ULONG GammaLockMemory(PDEV* ppdev, ULONG ulUser, PULONG pulSize, BOOL bWritable);
BOOL GammaUnlockMemory(PDEV* ppdev, ULONG ulLogical);
