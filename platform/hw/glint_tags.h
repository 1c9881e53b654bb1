// Core-register tags of the GLINT-family chips that the chip model gives
// behaviour or reads while drawing. A tag's register lies at control offset
// 0x8000 + 8 x tag; the input-FIFO window takes the same tags in its words.
#pragma once
#include "hw/hwtypes.h"

namespace hw::gtag {

constexpr u32 kStartXDom = 0x000, kdXDom = 0x001, kStartXSub = 0x002, kdXSub = 0x003, kStartY = 0x004, kdY = 0x005,
              kCount = 0x006, kRender = 0x007, kContinueNewLine = 0x008, kContinueNewDom = 0x009,
              kContinueNewSub = 0x00A, kContinue = 0x00B, kBitMaskPattern = 0x00D, kRasterizerMode = 0x014,
              kPixelSize = 0x018, kScissorMode = 0x030, kScissorMin = 0x031, kScissorMax = 0x032,
              kAreaStippleMode = 0x034, kAreaStipplePattern0 = 0x040, kColor = 0x0FE, kLogicalOpMode = 0x105,
              kConstantColor = 0x106, kFBReadMode = 0x150, kFBSourceOffset = 0x151, kFBPixelOffset = 0x152,
              kFBHardwareWriteMask = 0x158, kFBBlockColor = 0x159, kPermediaPixelSize = 0x15A,
              kFastFillSelect = 0x15F, kFastFillColor = 0x160, kFilterMode = 0x180, kSync = 0x188,
              kSuspendUntilFrameBlank = 0x18F, kBroadcastMask = 0x26F;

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
              kVLimit = 0x3020, kVBlankEnd = 0x3038, kLineNumber = 0x3070, kScreenBase = 0x3000;
constexpr u32 CoreOffset(u32 tag) { return kCoreBase + 8 * tag; }

}  // namespace hw::gtag
