// The register table of the GLINT-family chip model: the core-register
// tags (a tag's register lies at control offset 0x8000 + 8 x tag; the
// input-FIFO window takes the same tags in its words) and the control
// registers below 0x8000, each named once here with its access kind, the
// chips that have it and its reset value. The model's dispatch (which
// stores do more than sit in their register, which reads may be answered
// from the register bytes), the tag log's and the access trace's names and
// the chips' reset values all come from these rows.
#pragma once
#include "hw/hwtypes.h"

namespace hw::gtag {

constexpr u32 kStartXDom = 0x000, kdXDom = 0x001, kStartXSub = 0x002, kdXSub = 0x003, kStartY = 0x004, kdY = 0x005,
              kCount = 0x006, kRender = 0x007, kContinueNewLine = 0x008, kContinueNewDom = 0x009,
              kContinueNewSub = 0x00A, kContinue = 0x00B, kBitMaskPattern = 0x00D, kRasterizerMode = 0x014,
              kScanlineOwnership = 0x016, kPixelSize = 0x018, kScissorMode = 0x030, kScissorMin = 0x031,
              kScissorMax = 0x032, kScreenSize = 0x033, kAreaStippleMode = 0x034, kAreaStipplePattern0 = 0x040,
              kColor = 0x0FE, kLogicalOpMode = 0x105, kConstantColor = 0x106, kFBReadMode = 0x150,
              kFBSourceOffset = 0x151, kFBPixelOffset = 0x152, kFBHardwareWriteMask = 0x158, kFBBlockColor = 0x159,
              kPermediaPixelSize = 0x15A, kFastFillSelect = 0x15F, kFastFillColor = 0x160, kFilterMode = 0x180,
              kSync = 0x188, kSuspendUntilFrameBlank = 0x18F, kBroadcastMask = 0x26F;

// The host-stepped primitives (glint_hosttex.h) and the texture units
// (glint_tex.h, glint_txfetch.cpp, glint_ptexblit.h).
constexpr u32 kCoverage = 0x020, kHostPrimitive = 0x021, kStepDraw = 0x022, kStepPass = 0x023, kStepDrawEnd = 0x024,
              kStepPassEnd = 0x025, kSpanCorrection = 0x028, kTextureAddressMode = 0x070, kSStart = 0x071,
              kdSdx = 0x072, kdSdyDom = 0x073, kTStart = 0x074, kdTdx = 0x075, kdTdyDom = 0x076, kQStart = 0x077,
              kdQdx = 0x078, kdQdyDom = 0x079, kTextureReadMode = 0x090, kTextureBaseAddress0 = 0x0A0,
              kPMTextureBaseAddress = 0x0B0, kPMTextureMapFormat = 0x0B1, kTexel0 = 0x0C0, kInterp0 = 0x0C8,
              kTextureFilter = 0x0CD, kPMTextureReadMode = 0x0CE, kTextureColorMode = 0x0D0, kTextureData = 0x11D,
              kTextureDownloadOffset = 0x11E;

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

// Gamma tags of its rectangle and output DMA units (glint_gamma.h).
constexpr u32 kGammaDMAAddress = 0x530, kGammaDMACount = 0x531, kRectControl = 0x535, kRectAddress = 0x536,
              kRectStride = 0x537, kRectTarget = 0x538, kOutRectControl = 0x539, kOutRectAddress = 0x53A,
              kOutRectStride = 0x53B, kOutAddress = 0x53C, kOutCount = 0x53D, kOutSource = 0x53E, kOutMaxCount = 0x542;
// The chroma test (glint_chroma.h).
constexpr u32 kAlphaBlendMode = 0x102, kChromaUpperBound = 0x1E1, kChromaLowerBound = 0x1E2, kChromaTestMode = 0x1E3;

// Control offsets.
constexpr u32 kResetStatus = 0x0000, kIntEnable = 0x0008, kIntFlags = 0x0010, kInFIFOSpace = 0x0018,
              kOutFifoWords = 0x0020,  // the output FIFO's count (its data: reads of the FIFO window)
              kDMAAddress = 0x0028, kDMACount = 0x0030, kErrorFlags = 0x0038, kVClkCtl = 0x0040,
              kOutDMAAddress = 0x0080, kOutDMACount = 0x0088, kDeltaIntEnable = 0x0808, kDeltaIntFlags = 0x0810, kApertureOne = 0x0050, kLBMemoryCtl = 0x1000, kFBMemoryCtl = 0x1800,
              kFBModeSelect = 0x1808, kFifoWindow = 0x2000, kFifoWindowEnd = 0x3000, kScreenBase = 0x3000,
              kVLimit = 0x3020, kVBlankEnd = 0x3038, kVideoControl = 0x3058, kVTGPolarity = 0x3060,
              kDDCData = 0x3068, kLineNumber = 0x3070, kVTGSerialClk = 0x3078, kVTGModeCtl = 0x3080,
              kDacRegisters = 0x4000, kDacRegistersEnd = 0x4100, kBoardControl = 0x4800, kSerialLines = 0x5000,
              kVSConfiguration = 0x5800, kVSSerialBus = 0x5810, kLocalBufferStrap = 0x6000, kDisplaySelect = 0x6008,
              kVGASeqIndex = 0x63C4, kVGASeqData = 0x63C5, kCoreBase = 0x8000, kDeltaBroadcastMask = 0x9300,
              kGammaBroadcastMask = 0x9378, kGammaRegisters = 0x9400, kGammaRegistersEnd = 0x9500;
// The Gamma's page table, command mode and flags, output-DMA word count.
constexpr u32 kGammaPageTableAddr = 0x0C00, kGammaPageTableLength = 0x0C08, kGammaCommandMode = 0x0C40,
              kGammaCommandIntEnable = 0x0C48, kGammaCommandIntFlags = 0x0C50, kGammaCommandStatus = 0x0C60,
              kGammaOutputWords = 0x0C98;
// The control region's 4 KB pages: the board's parts (RAMDAC, board
// control) fill the page from kDacRegisters, the strap's page goes on to
// the VGA window.
constexpr u32 kPageBytes = 0x1000;
constexpr u32 CoreOffset(u32 tag) { return kCoreBase + 8 * tag; }

// ---- The table ----------------------------------------------------------------------

// What an access of a register does beyond the register bytes (0: reads
// back what was last written, nothing else happens).
enum RegAccess : u8 {
  kPlain = 0,
  kReads = 1,   // a read has behaviour: its answer is not (only) the bytes, or it moves state
  kStores = 2,  // a store does more than sit in the register
  kWalks = 4,   // a store the rasteriser's walk takes (a walk tag or a data word)
  kSyncs = 8,   // the Sync: a store has a path of its own
};
// The chips that have a control register (its name and its behaviour).
enum RegChips : u8 {
  kOnFrontEnd = 1,  // GLINT Delta and Gamma
  kOnGlint = 2,     // the GLINT rendering chips (300SX, 500TX, MX)
  kOnPermedia = 4,  // the PERMEDIA class (PERMEDIA, PERMEDIA 2 and 2V)
  kOnRendering = kOnGlint | kOnPermedia,
  kOnAll = kOnFrontEnd | kOnRendering,
};
// A row: count registers from at (a tag, or a control offset in steps of
// 8), named name + index when count > 1 (no name: null), their access
// and reset value.
struct Register {
  u32 at;
  u16 count;
  const char* name;
  u8 access;
  u8 chips = kOnAll;
  u32 reset = 0;
};

// Core registers by tag. Tags without a row are plain and have no name.
inline constexpr Register kCoreTable[] = {
    {kStartXDom, 1, "StartXDom", kWalks},
    {kdXDom, 1, "dXDom", kWalks},
    {kStartXSub, 1, "StartXSub", kWalks},
    {kdXSub, 1, "dXSub", kWalks},
    {kStartY, 1, "StartY", kWalks},
    {kdY, 1, "dY", kWalks},
    {kCount, 1, "Count", kWalks},
    {kRender, 1, "Render", kWalks},
    {kContinueNewLine, 1, "ContinueNewLine", kWalks},
    {kContinueNewDom, 1, "ContinueNewDom", kWalks},
    {kContinueNewSub, 1, "ContinueNewSub", kWalks},
    {kContinue, 1, "Continue", kWalks},
    {0x00C, 1, nullptr, kWalks},
    {kBitMaskPattern, 1, "BitMaskPattern", kWalks},
    {kRasterizerMode, 1, "RasterizerMode", kPlain},
    {0x015, 1, "YLimits", kPlain},
    {kScanlineOwnership, 1, "ScanlineOwnership", kPlain},
    {0x017, 1, "WaitForCompletion", kPlain},
    {kPixelSize, 1, "PixelSize", kPlain},
    {0x019, 1, "XLimits", kPlain},
    {0x01A, 1, "RectangleOrigin", kPlain},
    {0x01B, 1, "RectangleSize", kPlain},
    {kCoverage, 1, "Coverage", kStores},
    {kHostPrimitive, 1, "HostPrimitive", kStores},
    {kStepDraw, 1, "StepDraw", kStores},
    {kStepPass, 1, "StepPass", kStores},
    {kStepDrawEnd, 1, "StepDrawEnd", kStores},
    {kStepPassEnd, 1, "StepPassEnd", kStores},
    {0x026, 2, nullptr, kStores},
    {kSpanCorrection, 1, "SpanCorrection", kStores},
    {0x02A, 1, "PackedDataLimits", kPlain},
    {kScissorMode, 1, "ScissorMode", kPlain},
    {kScissorMin, 1, "ScissorMinXY", kPlain},
    {kScissorMax, 1, "ScissorMaxXY", kPlain},
    {kScreenSize, 1, "ScreenSize", kPlain},
    {kAreaStippleMode, 1, "AreaStippleMode", kPlain},
    {0x035, 1, "LineStippleMode", kPlain},
    {0x036, 1, "LoadLineStippleCounters", kPlain},
    {0x039, 1, "WindowOrigin", kPlain},
    {kAreaStipplePattern0, 8, "AreaStipplePattern", kPlain},
    {kTextureAddressMode, 1, "TextureAddressMode", kPlain},
    {kSStart, 1, "SStart", kPlain},
    {kdSdx, 1, "dSdx", kPlain},
    {kdSdyDom, 1, "dSdyDom", kPlain},
    {kTStart, 1, "TStart", kPlain},
    {kdTdx, 1, "dTdx", kPlain},
    {kdTdyDom, 1, "dTdyDom", kPlain},
    {0x07B, 1, "dSdy", kPlain},
    {0x07C, 1, "dTdy", kPlain},
    {kTextureReadMode, 1, "TextureReadMode", kPlain},
    {kTexelLUTIndex, 1, "TexelLUTIndex", kStores | kReads},
    {kTexelLUTData, 1, "TexelLUTData", kStores | kReads},
    {0x09C, 1, "TexelLUTMode", kPlain},
    {kTextureBaseAddress0, 12, "TextureBaseAddress", kPlain},
    {kPMTextureBaseAddress, 1, "PMTextureBaseAddress", kPlain},
    {kPMTextureMapFormat, 1, "PMTextureMapFormat", kPlain},
    {kTexel0, 8, "Texel", kPlain},
    {kInterp0, 5, "Interp", kPlain},
    {kTextureFilter, 1, "TextureFilter", kPlain},
    {kPMTextureReadMode, 1, "PMTextureReadMode", kPlain},
    {0x0CF, 1, "TextureDataFormat", kPlain},
    {kTextureColorMode, 1, "TextureColorMode", kPlain},
    {0x0D2, 1, "FogMode", kPlain},
    {kRStart, 1, "RStart", kPlain},
    {0x0F1, 1, "dRdx", kPlain},
    {0x0F2, 1, "dRdyDom", kPlain},
    {0x0F3, 1, "GStart", kPlain},
    {0x0F4, 1, "dGdx", kPlain},
    {0x0F5, 1, "dGdyDom", kPlain},
    {0x0F6, 1, "BStart", kPlain},
    {0x0F7, 1, "dBdx", kPlain},
    {0x0F8, 1, "dBdyDom", kPlain},
    {0x0F9, 1, "AStart", kPlain},
    {0x0FA, 1, "dAdx", kPlain},
    {0x0FB, 1, "dAdyDom", kPlain},
    {kColorDDAMode, 1, "ColorDDAMode", kPlain},
    {kDdaConstantColor, 1, "ConstantColor", kPlain},
    {kColor, 1, "Color", kWalks},
    {0x100, 1, "AlphaTestMode", kPlain},
    {0x101, 1, "AntialiasMode", kPlain},
    {kAlphaBlendMode, 1, "AlphaBlendMode", kPlain},
    {kDitherMode, 1, "DitherMode", kPlain},
    {kFBSoftwareWriteMask, 1, "FBSoftwareWriteMask", kPlain},
    {kLogicalOpMode, 1, "LogicalOpMode", kPlain},
    {kConstantColor, 1, "FBWriteData", kPlain},
    {0x107, 1, "MXContextReset", kPlain},
    {0x108, 1, "RouterMode", kPlain},
    {kLBReadMode, 1, "LBReadMode", kPlain},
    {kLBReadFormat, 1, "LBReadFormat", kPlain},
    {kLBSourceOffset, 1, "LBSourceOffset", kPlain},
    {kLBWindowBase, 1, "LBWindowBase", kPlain},
    {kLBWriteMode, 1, "LBWriteMode", kPlain},
    {kLBWriteFormat, 1, "LBWriteFormat", kPlain},
    {kLBWindowOffset, 1, "LBWindowOffset", kPlain},
    {kWindow, 1, "Window", kPlain},
    {kStencilMode, 1, "StencilMode", kPlain},
    {kStencilData, 1, "StencilData", kPlain},
    {kStencil, 1, "Stencil", kPlain},
    {kDepthMode, 1, "DepthMode", kPlain},
    {kDepth, 1, "Depth", kPlain},
    {kZStartU, 1, "ZStartU", kPlain},
    {kZStartL, 1, "ZStartL", kPlain},
    {kdZdxU, 1, "dZdxU", kPlain},
    {kdZdxL, 1, "dZdxL", kPlain},
    {kdZdyDomU, 1, "dZdyDomU", kPlain},
    {kdZdyDomL, 1, "dZdyDomL", kPlain},
    {0x13C, 1, "FastClearDepth", kPlain},
    {kFBReadMode, 1, "FBReadMode", kPlain},
    {kFBSourceOffset, 1, "FBSourceOffset", kPlain},
    {kFBPixelOffset, 1, "FBPixelOffset", kPlain},
    {kFBWindowBase, 1, "FBWindowBase", kPlain},
    {kFBWriteMode, 1, "FBWriteMode", kPlain},
    {kFBHardwareWriteMask, 1, "FBHardwareWriteMask", kPlain},
    {kFBBlockColor, 1, "FBBlockColor", kPlain},
    {kPermediaPixelSize, 1, "FBReadPixel", kPlain},
    {kFastFillSelect, 1, "FBWriteConfig", kPlain},
    {kFastFillColor, 1, "FastFillColor", kPlain},
    {kFilterMode, 1, "FilterMode", kPlain},
    {0x181, 1, "StatisticMode", kPlain},
    {0x182, 1, "MinRegion", kPlain},
    {0x183, 1, "MaxRegion", kPlain},
    {kSync, 1, "Sync", kSyncs},
    {kSuspendUntilFrameBlank, 1, "SuspendUntilFrameBlank", kStores},
    {kContextDump, 1, "ContextDump", kPlain},
    {kContextRestore, 1, "ContextRestore", kPlain},
    {kContextData, 1, "ContextData", kStores},
    {0x1BB, 38, nullptr, kStores},
    {kChromaUpperBound, 1, "ChromaUpperBound", kStores},
    {kChromaLowerBound, 1, "ChromaLowerBound", kStores},
    {kChromaTestMode, 1, "ChromaTestMode", kStores},
    {0x1E4, 12, nullptr, kStores},
    {kFeedbackFirst, 15, nullptr, kStores},
    {kEndOfFeedback, 1, "EndOfFeedback", kStores},
    {0x260, 1, "DeltaMode", kPlain},
    {kBroadcastMask, 1, "BroadcastMask", kPlain},
    {0x292, 1, "GeometryMode", kPlain},
    {0x295, 1, "TransformMode", kPlain},
    {0x29D, 1, "NormalizeMode", kPlain},
    {0x29E, 1, "Rectangle2DControl", kPlain},
    {kGammaDMAAddress, 1, "GammaDMAAddress", kPlain},
    {kGammaDMACount, 1, "GammaDMACount", kPlain},
    {kRectControl, 1, "RectDMAControl", kPlain},
    {kRectAddress, 1, "RectDMAAddress", kPlain},
    {kRectStride, 1, "RectDMAStride", kPlain},
    {kRectTarget, 1, "RectDMATarget", kPlain},
    {kOutRectControl, 1, "OutRectControl", kPlain},
    {kOutRectAddress, 1, "OutRectAddress", kPlain},
    {kOutRectStride, 1, "OutRectStride", kPlain},
    {kOutAddress, 1, "OutDMAAddress", kPlain},
    {kOutCount, 1, "OutDMACount", kPlain},
    {kOutSource, 1, "OutDMASource", kPlain},
    {kOutMaxCount, 1, "OutDMAMaxCount", kPlain},
};

// Control registers by offset. Offsets without a row are plain and have
// no name (the RAMDAC's direct registers and the FIFO window's words are
// named by what answers them: see trace.cpp).
inline constexpr Register kControlTable[] = {
    {kResetStatus, 1, "ResetStatus", kReads | kStores},
    {kIntEnable, 1, "IntEnable", kPlain},
    {kIntFlags, 1, "IntFlags", kPlain},
    {kInFIFOSpace, 1, "InFIFOSpace", kReads},
    {kOutFifoWords, 1, "OutFIFOWords", kReads},
    {kDMAAddress, 1, "DMAAddress", kPlain},
    {kDMACount, 1, "DMACount", kPlain},
    {kErrorFlags, 1, "ErrorFlags", kPlain},
    {kVClkCtl, 1, "VClkCtl", kStores},
    {0x0048, 1, "TestRegister", kPlain},
    {kApertureOne, 1, "ApertureOne", kStores},
    {0x0058, 1, "ApertureTwo", kPlain},
    {0x0060, 1, "DMAControl", kPlain},
    {0x0068, 1, "FIFODiscon", kPlain},
    {0x0070, 1, "ChipConfig", kPlain},
    {kOutDMAAddress, 1, "OutDMAAddress", kPlain},
    {kOutDMACount, 1, "OutDMACount", kPlain},
    {0x0800, 1, "DeltaReset", kPlain, kOnFrontEnd},
    {kDeltaIntEnable, 1, "DeltaIntEnable", kPlain, kOnFrontEnd},
    {kDeltaIntFlags, 1, "DeltaIntFlags", kPlain, kOnFrontEnd},
    {0x0868, 1, "DeltaFIFODiscon", kPlain, kOnFrontEnd},
    {0x0870, 1, "GammaChipConfig", kPlain, kOnFrontEnd},
    {kGammaPageTableAddr, 1, "GammaPageTableAddr", kPlain, kOnFrontEnd},
    {kGammaPageTableLength, 1, "GammaPageTableLength", kPlain, kOnFrontEnd},
    {kGammaCommandMode, 1, "GammaCommandMode", kPlain, kOnFrontEnd},
    {kGammaCommandIntEnable, 1, "GammaCommandIntEnable", kPlain, kOnFrontEnd},
    {kGammaCommandIntFlags, 1, "GammaCommandIntFlags", kPlain, kOnFrontEnd},
    {kGammaCommandStatus, 1, "GammaCommandStatus", kPlain, kOnFrontEnd},
    {kLBMemoryCtl, 1, "LBMemoryCtl", kStores},
    {0x1008, 1, "LBMemoryEDO", kPlain},
    {0x1040, 1, "MemControl", kPlain},
    {0x1080, 1, "MemControlP2", kPlain},
    {0x10C0, 1, "MemConfigP2", kPlain},
    {0x1100, 1, "BypassWriteMask", kPlain},
    {0x1140, 1, "FBWriteMaskP2", kPlain},
    {kFBMemoryCtl, 1, "FBMemoryCtl", kPlain},
    {kFBModeSelect, 1, "FBModeSel", kPlain},
    {0x1820, 1, "FBGCWriteMask", kPlain},
    {0x1830, 1, "FBGCColorMask", kPlain},
    {kFifoWindow, (kFifoWindowEnd - kFifoWindow) / 8, nullptr, kReads | kStores},
    // The video timing: the GLINT's timing generator, and the PERMEDIA
    // class's screen and timing registers.
    {kScreenBase, 1, "VTGHLimit", kPlain, kOnFrontEnd | kOnGlint},
    {0x3008, 1, "VTGHSyncStart", kPlain, kOnFrontEnd | kOnGlint},
    {0x3010, 1, "VTGHSyncEnd", kPlain, kOnFrontEnd | kOnGlint},
    {0x3018, 1, "VTGHBlankEnd", kPlain, kOnFrontEnd | kOnGlint},
    {kVLimit, 1, "VTGVLimit", kPlain, kOnFrontEnd | kOnGlint},
    {0x3028, 1, "VTGVSyncStart", kPlain, kOnFrontEnd | kOnGlint},
    {0x3030, 1, "VTGVSyncEnd", kPlain, kOnFrontEnd | kOnGlint},
    {kVBlankEnd, 1, "VTGVBlankEnd", kPlain, kOnFrontEnd | kOnGlint},
    {0x3040, 1, "VTGHGateStart", kPlain, kOnFrontEnd | kOnGlint},
    {0x3048, 1, "VTGHGateEnd", kPlain, kOnFrontEnd | kOnGlint},
    {0x3050, 1, "VTGVGateStart", kPlain, kOnFrontEnd | kOnGlint},
    {kVideoControl, 1, "VTGVGateEnd", kPlain, kOnFrontEnd | kOnGlint},
    {kVTGPolarity, 1, "VTGPolarity", kPlain, kOnFrontEnd | kOnGlint},
    {kDDCData, 1, "VTGFrameRowAddr", kPlain, kOnFrontEnd | kOnGlint},
    {kLineNumber, 1, "VTGVLineNumber", kReads, kOnFrontEnd | kOnGlint},
    {kVTGSerialClk, 1, "VTGSerialClk", kPlain, kOnFrontEnd | kOnGlint},
    {kVTGModeCtl, 1, "VTGModeCtl", kPlain, kOnFrontEnd | kOnGlint},
    {kScreenBase, 1, "ScreenBase", kPlain, kOnPermedia},
    {0x3008, 1, "ScreenStride", kPlain, kOnPermedia},
    {0x3010, 1, "HTotal", kPlain, kOnPermedia},
    {0x3018, 1, "HgEnd", kPlain, kOnPermedia},
    {kVLimit, 1, "HbEnd", kPlain, kOnPermedia},
    {0x3028, 1, "HsStart", kPlain, kOnPermedia},
    {0x3030, 1, "HsEnd", kPlain, kOnPermedia},
    {kVBlankEnd, 1, "VTotal", kPlain, kOnPermedia},
    {0x3040, 1, "VbEnd", kPlain, kOnPermedia},
    {0x3048, 1, "VsStart", kPlain, kOnPermedia},
    {0x3050, 1, "VsEnd", kPlain, kOnPermedia},
    {kVideoControl, 1, "VideoControl", kReads | kStores, kOnPermedia, 1},
    {kVTGPolarity, 1, "InterruptLine", kPlain, kOnPermedia},
    {kDDCData, 1, "DDCData", kReads | kStores, kOnPermedia},
    {kLineNumber, 1, "LineCount", kReads, kOnPermedia},
    {kVTGSerialClk, 1, "FifoControl", kPlain, kOnPermedia},
    {kDacRegisters, (kDacRegistersEnd - kDacRegisters) / 8, nullptr, kReads | kStores},
    {kBoardControl, 1, "BoardControl", kReads | kStores},
    {kSerialLines, 1, "SerialLines", kReads | kStores},
    {kVSConfiguration, 1, "VSConfiguration", kStores},
    {0x5808, 1, "VSStatus", kPlain},
    {kVSSerialBus, 1, "VSSerialBus", kReads | kStores},
    {kLocalBufferStrap, 1, "LocalBufferStrap", kPlain},
    {kDisplaySelect, 1, "DisplaySelect", kPlain},
    {kVGASeqIndex, 1, "VGASeqIndex", kReads | kStores},
    {kVGASeqData, 1, "VGASeqData", kReads | kStores},
    {kDeltaBroadcastMask, 1, "DeltaBroadcastMask", kPlain, kOnFrontEnd},
    {kGammaBroadcastMask, 1, "GammaBroadcastMask", kPlain, kOnFrontEnd},
};

// The row of a tag, and of the control register whose 8 bytes hold offset
// on chips `on` (a RegChips bit); null when the table has none.
const Register* CoreRow(u32 tag);
const Register* ControlRow(u32 offset, u8 on);
// The name of the control register at offset on chips `on`, or null
// (GlintTagName in glint.h names the tags).
const char* ControlName(u32 offset, u8 on);

}  // namespace hw::gtag
