// Core-register tags of the GLINT-family chips that the chip model gives
// behaviour or reads while drawing. A tag's register lies at control offset
// 0x8000 + 8 x tag; the input-FIFO window takes the same tags in its words.
#pragma once
#include "hw/hwtypes.h"

namespace hw::gtag {

constexpr u32 kStartXDom = 0x000, kdXDom = 0x001, kStartXSub = 0x002, kdXSub = 0x003, kStartY = 0x004, kdY = 0x005,
              kCount = 0x006, kRender = 0x007, kContinueNewLine = 0x008, kContinueNewDom = 0x009,
              kContinueNewSub = 0x00A, kContinue = 0x00B, kBitMaskPattern = 0x00D, kRasterizerMode = 0x014,
              kScanlineOwnership = 0x016,
              kPixelSize = 0x018, kScissorMode = 0x030, kScissorMin = 0x031, kScissorMax = 0x032,
              kAreaStippleMode = 0x034, kAreaStipplePattern0 = 0x040, kColor = 0x0FE, kLogicalOpMode = 0x105,
              kConstantColor = 0x106, kFBReadMode = 0x150, kFBSourceOffset = 0x151, kFBPixelOffset = 0x152,
              kFBHardwareWriteMask = 0x158, kFBBlockColor = 0x159, kPermediaPixelSize = 0x15A,
              kFastFillSelect = 0x15F, kFastFillColor = 0x160, kFilterMode = 0x180, kSync = 0x188,
              kSuspendUntilFrameBlank = 0x18F, kBroadcastMask = 0x26F;

// The lookup table (glint.h).
constexpr u32 kTexelLUTIndex = 0x098, kTexelLUTData = 0x099;

// The 3-D fragment path (glint_3d.h).
constexpr u32 kRStart = 0x0F0, kColorDDAMode = 0x0FC, kDdaConstantColor = 0x0FD, kDitherMode = 0x103,
              kFBSoftwareWriteMask = 0x104, kLBReadMode = 0x110, kLBReadFormat = 0x111, kLBSourceOffset = 0x112,
              kLBStencilTag = 0x115, kLBDepthTag = 0x116, kLBWindowBase = 0x117, kLBWriteMode = 0x118,
              kLBWriteFormat = 0x119, kWindow = 0x130, kStencilMode = 0x131, kStencilData = 0x132, kStencil = 0x133,
              kDepthMode = 0x134, kDepth = 0x135, kZStartU = 0x136, kZStartL = 0x137, kdZdxU = 0x138, kdZdxL = 0x139,
              kdZdyDomU = 0x13A, kdZdyDomL = 0x13B, kFBColorTag = 0x153, kFBWindowBase = 0x156,
              kFBWriteMode = 0x157, kLBWindowOffset = 0x11F;
// Read-mode bits of the read units: colour to the output FIFO (FBReadMode),
// window origin at the bottom left (FBReadMode, LBReadMode).
constexpr u32 kReadColourOut = 0x8000, kReadWindowBottomUp = 0x10000, kLBReadBottomUp = 0x40000;
// LBReadMode, GLINT MX: the local buffer addressed by the window's place on
// the screen (LBWindowOffset added to each pixel's window coordinates).
constexpr u32 kLBReadScreenPlace = 0x80000;
// FilterMode tag bits of the read-back groups (the value bit is the next one
// up) and of the feedback group (tags 0x1BA and 0x1F0-0x1FF).
constexpr u32 kFilterDepthTag = 0x10, kFilterStencilTag = 0x40, kFilterColourTag = 0x100,
              kFilterFeedbackTag = 0x4000, kFilterFeedbackData = 0x8000;
// Gamma tags: context dump, restore and data; feedback data and end tags.
constexpr u32 kContextDump = 0x1B8, kContextRestore = 0x1B9, kContextData = 0x1BA, kFeedbackFirst = 0x1F0,
              kEndOfFeedback = 0x1FF;

// Render command bits (tag 0x007).
constexpr u32 kRenderAreaStipple = 0x1, kRenderFastFill = 0x8, kRenderPrimitiveShift = 6, kRenderSyncOnBitMask = 0x800,
              kRenderSyncOnHostData = 0x1000, kRenderSpan = 0x40000;
enum Primitive : u32 { kLine = 0, kTrapezoid = 1, kPoint = 2 };

// FilterMode (tag 0x180) bits that let a Sync (tag 0x188) into the output
// FIFO: its tag word and its value word.
constexpr u32 kFilterSyncTag = 0x400, kFilterSyncData = 0x800;

// Frame-buffer read mode (tag 0x150) bits beside the partial products.
constexpr u32 kReadSource = 0x200, kReadDestination = 0x400;

// Control offsets.
constexpr u32 kCoreBase = 0x8000, kFifoWindow = 0x2000, kFifoWindowEnd = 0x3000, kFBModeSelect = 0x1808,
              kVLimit = 0x3020, kVBlankEnd = 0x3038, kLineNumber = 0x3070, kScreenBase = 0x3000,
              kOutFifoWords = 0x0020;  // the output FIFO's count (its data: reads of the FIFO window)
constexpr u32 CoreOffset(u32 tag) { return kCoreBase + 8 * tag; }

}  // namespace hw::gtag
