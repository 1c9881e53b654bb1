// TROVAD's contract with user mode: what a client program of the display
// driver sends through the engine's escapes and what it gets back. The
// escape codes, the direct-access and video requests, the tools escape, the
// OPENGL_CMD sub-commands (one list of code and name), the request and
// reply records, the status codes, the transports and the command buffer's
// header and markers; and every OpenGL value a request carries or a reply
// holds: draw buffers, read-back, copy, page-flip and buffer-region codes,
// texture targets, parameters, formats and pools, the texture read's record
// layout and the host-texturing record.
//
// These records and numbers are fixed: clients are built against them, so
// changing a code, an offset or a record's layout breaks every client. Every
// record is pinned here for the 32-bit build. Needs only the platform's API
// headers.
#pragma once
#include <cstddef>

#include "ntbase.h"

// ---- Escape codes (OPENGL_CMD and OPENGL_GETINFO are the platform's) ----------
#define ESC_DRAW_RESERVED 19u          // draw escape: known, always answers 0
#define ESC_DIRECT_ACCESS 0xC03u       // direct register access and the video requests
#define ESC_TOOLS 0xE15Au              // version and OpenGL driver facts
#define ESC_CPU_CONTROL 0xE15Bu        // performance-counter control of the CPU
#define ESC_PUNT_FLAGS 0xE15Cu         // which drawing calls go to the engine
#define ESC_VXRLIB_LOAD 0x10000u       // client graphics library: load
#define ESC_VXRLIB_QUERY 0x10001u      //   its interface version
#define ESC_VXRLIB_UNLOAD 0x10002u     //   unload
#define ESC_VXRLIB_CALL 0x10003u       //   call it
#define ESC_VXRLIB_SETUP 0x10004u      //   load for set-up
#define ESC_VXRLIB_RELEASE 0x10005u    //   release the set-up load

// What the library's query answers.
#define VXRLIB_INTERFACE_VERSION 0x203u

// ---- The punt-flags escape ------------------------------------------------------
// Input: the guard word, then the flags (exactly 8 bytes). The guard is the
// service key's PuntFlagsGuard value, this when it has none.
#define PUNT_GUARD_DEFAULT 0x50554E54u  // "TNUP" in memory order
#define PUNT_REQUEST_BYTES 8u

// ---- The tools escape ---------------------------------------------------------
// Input: at least 16 bytes, the selector at byte 4.
#define TOOLS_MIN_IN 16u
#define TOOLS_SELECTOR_OFFSET 4u
#define TOOLS_VERSION 0u           // reply: the miniport's TT_VERSION_INFO
#define TOOLS_OPENGL 0x20000000u   // reply: the OpenGL driver record below
// The OpenGL record: its size word, the driver's registry key (ASCII,
// 0-terminated) from byte 4, the client DLL's name from byte 264.
#define TOOLS_OPENGL_BYTES 524u
#define TOOLS_OPENGL_KEY_OFFSET 4u
#define TOOLS_OPENGL_DLL_OFFSET 264u

// ---- The direct-access escape -------------------------------------------------
// Input: a 20-byte header {magic, 0, 0, tag, 0}, then the request record.
#define DIRECT_MAGIC 0xEEEE0000u
#define DIRECT_TAG 0x100u
#define DIRECT_TAG_OFFSET 12u
#define DIRECT_HEADER_BYTES 20u
// The longest request the driver copies (its size word at most this).
#define DIRECT_ACCESS_REQUEST_MAX 32u

// Request types of the core.
#define DA_READ 0xEDD00010u
#define DA_WRITE 0xEDD00011u
#define DA_DISPLAY_START 0xEDD00012u
#define DA_MASKED_WRITE 0xEDD00013u
#define DA_OPTION 0xEDD00015u
// Access widths and the port space (ulFlags).
#define DA_32 0x1u
#define DA_16 0x2u
#define DA_8 0x4u
#define DA_PORT 0x10000u

typedef struct _DIRECT_ACCESS_REQUEST {
  ULONG ulSize;     // bytes of the request, this word included
  ULONG ulType;     // DA_* or DDVIDEO_*
  ULONG ulAddress;  // register offset, display start line or option number
  ULONG ulValue;
  ULONG ulFlags;    // DA_32 / DA_16 / DA_8, DA_PORT
  ULONG ulMask;     // DA_MASKED_WRITE: the bits written
} DIRECT_ACCESS_REQUEST;
static_assert(sizeof(DIRECT_ACCESS_REQUEST) == 24 && offsetof(DIRECT_ACCESS_REQUEST, ulFlags) == 16);

// Video request types (the DirectDraw part answers them): size word, type
// word, then the type's payload words, read and written in place.
#define DDVIDEO_FIRST 0xEDD00001u
#define DDVIDEO_NOP 0xEDD00001u
#define DDVIDEO_GET_OVERLAY_CAPS 0xEDD00002u
#define DDVIDEO_GET_OPTIONS 0xEDD00003u
#define DDVIDEO_SET_OPTIONS 0xEDD00004u
#define DDVIDEO_GET_SURFACE_COUNTS 0xEDD00005u
#define DDVIDEO_GET_COLOR_ADJUST 0xEDD00006u
#define DDVIDEO_SET_COLOR_ADJUST 0xEDD00007u
#define DDVIDEO_GET_STATISTICS 0xEDD00009u
#define DDVIDEO_TEST_FLAGS 0xEDD00014u
#define DDVIDEO_RESERVED_16 0xEDD00016u
#define DDVIDEO_LAST 0xEDD00016u

typedef struct _DDVIDEO_REQUEST {
  ULONG ulSize;
  ULONG ulType;
  ULONG aulPayload[1];
} DDVIDEO_REQUEST;
static_assert(sizeof(DDVIDEO_REQUEST) == 12 && offsetof(DDVIDEO_REQUEST, ulType) == 4 &&
              offsetof(DDVIDEO_REQUEST, aulPayload) == 8);

// ---- OPENGL_CMD: the request -------------------------------------------------
// Byte offsets: the engine's 16-byte header {ulSubEsc, fl, pwo, pxo}, the
// render-context handle, the sub-command's payload.
#define GLREQ_SUBESC 0u
#define GLREQ_FL 4u
#define GLREQ_PWO 8u
#define GLREQ_PXO 12u
#define GLREQ_HANDLE 16u
#define GLREQ_PAYLOAD 20u
// The window word of the header when the escape names no window.
#define GLREQ_NO_WNDOBJ 0xFFFFFFFFu

// The sub-commands, as (name, code): the one list both the driver's table
// and the clients' name lookup are made from.
#define GLINT_CMD_LIST(X)                        \
  X(SEND_DATA, 100)                              \
  X(TAG_DATA, 101)                               \
  X(READ_PIXELS, 103)                            \
  X(CONTROL_SCISSOR, 104)                        \
  X(DEFINE_SCISSOR, 105)                         \
  X(PUT_PIXEL, 106)                              \
  X(GET_PIXEL, 107)                              \
  X(FAST_CLEAR, 108)                             \
  X(QUERY_CONFIG, 109)                           \
  X(NOP, 110)                                    \
  X(SET_CONTEXT, 111)                            \
  X(CREATE_CONTEXT, 112)                         \
  X(DELETE_CONTEXT, 113)                         \
  X(MAP_MEMORY, 114)                             \
  X(SYNC, 115)                                   \
  X(USER_WRITEMASK, 116)                         \
  X(CONTROL_FBUFFER, 117)                        \
  X(ALPHA_BLEND_MODE, 118)                       \
  X(COPY_FBUFFER, 119)                           \
  X(DRIVER_COPY_PIXELS, 120)                     \
  X(READ_PIXELS_FAST16, 121)                     \
  X(DESCRIBE_LAYER_PLANE, 122)                   \
  X(SET_LAYER_PALETTE, 123)                      \
  X(GET_LAYER_PALETTE, 124)                      \
  X(REALIZE_LAYER_PALETTE, 125)                  \
  X(SWAP_LAYER_BUFFERS, 126)                     \
  X(CREATE_CONTEXT_EX, 127)                      \
  X(LB_CLEAR, 128)                               \
  X(HEIDI_PAGE_FLIP, 129)                        \
  X(CREATE_TMAP, 130)                            \
  X(UPDATE_TMAP_PARAMS, 131)                     \
  X(UPDATE_TMAP_DATA, 132)                       \
  X(DELETE_TMAP, 133)                            \
  X(SET_TMAP, 134)                               \
  X(READ_TMAP_DATA, 135)                         \
  X(CONTROL_TMAP, 138)                           \
  X(UPDATE_ALL_TMAP_PARAMS, 139)                 \
  X(SEND_TEXTURE_DATA, 140)                      \
  X(UPDATE_TMAP_LB_DATA, 141)                    \
  X(SEND_DATA_TEX_TRANSIENT, 142)                \
  X(SEND_TEXTURE_DATA_RELOAD_TRANSIENT, 143)     \
  X(UPDATE_TMAP_LB_DATA_FAST, 144)               \
  X(UPDATE_SUB_TMAP_LB_DATA_FAST, 146)           \
  X(CREATE_CONTEXT_DMA, 150)                     \
  X(MAP_DMA_MEMORY, 151)                         \
  X(UNMAP_DMA_MEMORY, 152)                       \
  X(ADD_SWAP_HINT_RECT, 161)                     \
  X(SET_CONTEXT_GID, 162)                        \
  X(NEW_BUFFER_REGION, 163)                      \
  X(DELETE_BUFFER_REGION, 164)                   \
  X(READ_BUFFER_REGION, 165)                     \
  X(DRAW_BUFFER_REGION, 166)                     \
  X(GAMMA_SELECT, 300)                           \
  X(GAMMA_FEEDBACK, 301)                         \
  X(GAMMA_DUMP_CONTEXT, 302)                     \
  X(GAMMA_LOCK_MEMORY, 303)                      \
  X(GAMMA_UNLOCK_MEMORY, 304)                    \
  X(GAMMA_SET_CLOCK_SPEED, 305)                  \
  X(SHARE_LISTS, 306)

#define GLINT_CMD_CONSTANT(name, code) constexpr ULONG GLINT_CMD_##name = code;
GLINT_CMD_LIST(GLINT_CMD_CONSTANT)
#undef GLINT_CMD_CONSTANT
constexpr ULONG GLINT_CMD_FIRST = GLINT_CMD_SEND_DATA;
constexpr ULONG GLINT_CMD_LAST = GLINT_CMD_SHARE_LISTS;

// Every sub-command by code and name, in increasing code order.
typedef struct _GLINT_CMD_NAME {
  ULONG ulCode;
  const char* pszName;
} GLINT_CMD_NAME;
#define GLINT_CMD_ENTRY(name, code) {code, "GLINT_CMD_" #name},
inline constexpr GLINT_CMD_NAME kGlintCmdNames[] = {GLINT_CMD_LIST(GLINT_CMD_ENTRY)};
#undef GLINT_CMD_ENTRY
constexpr ULONG cGlintCmds = sizeof(kGlintCmdNames) / sizeof(kGlintCmdNames[0]);
static_assert(cGlintCmds == 59);

// ---- OPENGL_CMD: the status codes ---------------------------------------------
#define GLS_SUCCESS 1
#define GLS_NOT_HANDLED 0
#define GLS_FAILED (-1)               // no OpenGL, bad GETINFO, a handler's general failure
#define GLS_BAD_INPUT (-10)           // NULL input or shorter than 4 bytes
#define GLS_BAD_CONTEXT (-11)         // handle NULL, unknown, freed or not the caller's
#define GLS_BAD_WINDOW (-12)          // no live window record behind the WNDOBJ
#define GLS_NO_OUTPUT (-13)           // NULL output where one is required
#define GLS_NO_MEMORY (-14)           // out of memory, or a lock/unlock of user memory failed
#define GLS_ALREADY_MAPPED (-16)      // the context already has its command buffer
#define GLS_NO_WNDOBJ (-17)           // the escape names no window
#define GLS_SHORT_INPUT (-18)         // input below the sub-command's minimum
#define GLS_SHORT_OUTPUT (-19)        // output below the required size
#define GLS_FORMAT_MISMATCH (-20)     // context and window pixel formats differ
#define GLS_LOAD_FAILED (-21)         // loading the context's registers failed
#define GLS_NO_REGISTER_CONTEXT (-22) // no register context could be had
#define GLS_MINIPORT_FAILED (-27)     // a request to the miniport failed
#define GLS_BAD_BLOCK_MARKER (-30)    // multi-clip buffer: first marker neither once nor per clip
#define GLS_BAD_BLOCK_LENGTHS (-31)   // multi-clip buffer: block lengths do not add up

// ---- OPENGL_GETINFO: the reply --------------------------------------------------
// Version, driver version, the client driver's registry value name in
// UTF-16, 0-terminated.
#define OGL_GETINFO_VERSION 2u
#define OGL_DRIVER_VERSION 0x217u
#define OGL_GETINFO_MIN_OUT 532u
#define OGL_CLIENT_DRIVER_NAME "TAVO TROVAM driver"
typedef struct _OglGetInfoReply {
  ULONG ulVersion;
  ULONG ulDriverVersion;
  WCHAR awcName[262];
} OglGetInfoReply;
static_assert(sizeof(OglGetInfoReply) == OGL_GETINFO_MIN_OUT && offsetof(OglGetInfoReply, awcName) == 8);

// ---- Render contexts: transports and the creation reply -------------------------
#define RC_TRANSPORT_DMA 50u   // the command buffer is a DMA buffer of the pool
#define RC_TRANSPORT_FIFO 51u  // the client's own section, fed through the input FIFO

// The window's double-buffer mode, in the creation reply (ulDBMode) and in
// the reply of SET_CONTEXT.
#define OGLDB_SINGLE 0u
#define OGLDB_BLIT 1u
#define OGLDB_PAGEFLIP 2u
#define OGLDB_COLOURSPACE 4u

typedef struct _GlintCreateContextReply {
  ULONG ulHandle;      // in: 1 when the request carries a sub-buffer count
  ULONG ulDBMode;
  ULONG ulTransport;   // RC_TRANSPORT_*
  ULONG cjBuffer;
  ULONG ulBufferIndex;
  ULONG ulSubBuffersOrAddress;
} GlintCreateContextReply;
static_assert(sizeof(GlintCreateContextReply) == 24 && offsetof(GlintCreateContextReply, ulTransport) == 8);

// ---- The configuration query's reply ----------------------------------------------
// Its 36 words; those not listed are reserved (zero).
#define GL_QUERY_CONFIG_WORDS 36u
#define GLQC_WORD_LIST(X)                   \
  X(VENDOR_ID, 0, "ulVendorId")             \
  X(CHIP_CODE, 1, "ulChipCode")             \
  X(BOARD_REVISION, 2, "ulBoardRevision")   \
  X(STATE_WORD3, 3, "ulStateWord3")         \
  X(STATE_WORD4, 4, "ulStateWord4")         \
  X(VENDOR_ID_AGAIN, 5, "ulVendorIdAgain")  \
  X(DRIVER_VERSION, 6, "ulDriverVersion")   \
  X(RESERVED7, 7, "ulReserved7")            \
  X(LB_WORDS, 8, "ulLBWords")               \
  X(STATE_FLAG_BIT1, 9, "ulStateFlagBit1")  \
  X(LB_WIDTH_BITS, 10, "ulLBWidthBits")     \
  X(BITS_PER_PIXEL, 11, "ulBitsPerPixel")   \
  X(BOARD_WIDTH, 12, "ulBoardWidth")        \
  X(BOARD_HEIGHT, 13, "ulBoardHeight")      \
  X(SCREEN_WIDTH, 14, "ulScreenWidth")      \
  X(SCREEN_HEIGHT, 15, "ulScreenHeight")    \
  X(FEATURES, 16, "flFeatures")             \
  X(DELTA, 17, "ulDelta")                   \
  X(SECOND_BROADCAST_MASK, 18, "ulSecondBroadcastMask") \
  X(MAX_TEXTURE_LOG2, 19, "ulMaxTextureLog2") \
  X(GAMMA, 20, "ulGamma")                   \
  X(TEXTURE_HEAP_WORDS, 21, "ulTextureHeapWords") \
  X(TRANSIENT_POOL_WORDS, 22, "ulTransientPoolWords")
#define GLQC_CONSTANT(name, index, text) constexpr ULONG GLQC_##name = index;
GLQC_WORD_LIST(GLQC_CONSTANT)
#undef GLQC_CONSTANT
// The named words by name, in index order from word 0.
#define GLQC_ENTRY(name, index, text) text,
inline constexpr const char* kGlQueryConfigWordNames[] = {GLQC_WORD_LIST(GLQC_ENTRY)};
#undef GLQC_ENTRY
constexpr ULONG cGlQueryConfigNamedWords = sizeof(kGlQueryConfigWordNames) / sizeof(kGlQueryConfigWordNames[0]);
static_assert(cGlQueryConfigNamedWords == GLQC_TRANSIENT_POOL_WORDS + 1);

// Bits of the features word (GLQC_FEATURES).
#define GLQC_FEATURE_LIST(X)                        \
  X(NO_2D_CONTEXT, 0x1u, "no_2d_context")           \
  X(ALWAYS, 0x4u, "always")                         \
  X(DELTA, 0x8u, "delta")                           \
  X(BOTH_RASTERISERS, 0x10u, "both_rasterisers")    \
  X(GAMMA, 0x20u, "gamma")                          \
  X(GID_CLIPPING, 0x40u, "gid_clipping")            \
  X(LB_PATCHED, 0x80u, "lb_patched")                \
  X(DUAL_INTERLEAVED, 0x100u, "dual_interleaved")   \
  X(AGP, 0x200u, "agp")
#define GLQC_FEATURE_CONSTANT(name, bit, text) constexpr ULONG GLQC_FL_##name = bit;
GLQC_FEATURE_LIST(GLQC_FEATURE_CONSTANT)
#undef GLQC_FEATURE_CONSTANT
typedef struct _GLQC_FEATURE_NAME {
  ULONG fl;
  const char* pszName;
} GLQC_FEATURE_NAME;
#define GLQC_FEATURE_ENTRY(name, bit, text) {bit, text},
inline constexpr GLQC_FEATURE_NAME kGlQueryConfigFeatureNames[] = {GLQC_FEATURE_LIST(GLQC_FEATURE_ENTRY)};
#undef GLQC_FEATURE_ENTRY

typedef struct _GlintQueryConfigReply {
  ULONG aul[GL_QUERY_CONFIG_WORDS];
} GlintQueryConfigReply;
static_assert(sizeof(GlintQueryConfigReply) == 144);

// The chip codes of the reply's chip word (GLQC_CHIP_CODE); 0: unknown.
#define GLCHIP_300SX 1u
#define GLCHIP_500TX 2u
#define GLCHIP_PERMEDIA 4u
#define GLCHIP_MX 6u
#define GLCHIP_PERMEDIA2 7u

// ---- The command buffer ------------------------------------------------------------
// Word 0 names the layout (0 to 3). Layouts 0, 1 and 3 keep the range
// words at 1 to 5, layout 2 at 6 to 10: the block count, the first block's
// marker and the block-length table's word index (multi-clip), the word
// count, the first word's index. Every index counts from the buffer's start.
#define ICB_WORD_LAYOUT 0u
#define ICB_HEADER_WORDS_013 6u
#define ICB_HEADER_WORDS_2 11u
#define ICB_RANGE_FIRST_013 1u
#define ICB_RANGE_FIRST_2 6u
#define ICB_RANGE_BLOCKS 0u  // offsets from the range's first word
#define ICB_RANGE_MARKER 1u
#define ICB_RANGE_TABLE 2u
#define ICB_RANGE_COUNT 3u
#define ICB_RANGE_START 4u
#define ICB_MARKER_ONCE 888u      // a block sent once
#define ICB_MARKER_PER_CLIP 999u  // a block sent once per clip rectangle

// ---- The state escapes -------------------------------------------------------------
// Draw buffers of CONTROL_FBUFFER (payload word 0).
#define RC_DRAW_NONE 0u
#define RC_DRAW_FRONT 1u
#define RC_DRAW_BACK 2u
#define RC_DRAW_BOTH 3u  // front and back together (double write)
#define GLS_BAD_DRAW_BUFFER (-23)    // draw buffer above 3, or a back buffer the window lacks
#define GLS_NO_DOUBLE_WRITE (-24)    // double write not available on the board
#define GLS_COMPLEX_CLIP (-28)       // raw register data on a complex-clipped window
// Word 0 of the 8-byte reply of USER_WRITEMASK and CONTROL_FBUFFER (word
// 1: the write mask loaded): "WMSK".
#define GL_WRITEMASK_REPLY_MARKER 0x4B534D57u
// Entries of a layer palette: first + count of SET_ and GET_LAYER_PALETTE
// stay within them.
#define GL_LAYER_PALETTE_ENTRIES 256u

// ---- Read-back and frame-buffer copies ------------------------------------------------
#define GLS_READ_WINDOW_REGS (-6)   // loading the window registers failed
#define GLS_READ_SETUP (-7)         // the read-unit set-up failed
#define GLS_BAD_DB_MODE (-20)       // copy: the window has no second buffer
#define GLS_BAD_RECTANGLE (-23)     // bad rectangle, kind, format or copy selector
#define GLS_BAD_PIXEL_FORMAT (-24)  // format 1 or 2; a colour-space copy between moved positions
#define GLS_REPLY_TOO_LARGE (-29)   // the values do not fit in the command buffer
// Buffer kinds of a read-back request.
#define GL_READ_KIND_DEPTH 1u
#define GL_READ_KIND_STENCIL 2u
#define GL_READ_KIND_FRONT 3u
#define GL_READ_KIND_BACK 4u
// The only pixel format read: 32-bit words as the engine delivers them.
#define GL_READ_FORMAT_WORDS 4u
// COPY_FBUFFER's selector word: 1 or 2 in its low 16 bits, or 0 with the
// screen buffers to << 24 | from << 16 named by these codes.
#define GL_COPY_BUFFER_FRONT 16u
#define GL_COPY_BUFFER_BACK 64u
// Bytes of the command buffer before the values read back: 24 with layout
// 3, else 44.
#define GL_REPLY_OFFSET_LAYOUT3 24u
#define GL_REPLY_OFFSET 44u

// ---- Swaps and page flips: request byte offsets -----------------------------------------
#define GLREQ_LAYER_PLANES 16u   // SWAP_LAYER_BUFFERS: 1 main, 2 overlay, else both
#define GLREQ_HEIDI_TYPE 20u     // HEIDI_PAGE_FLIP
#define GLREQ_HINT_X 16u         // ADD_SWAP_HINT_RECT: x, y, width, height (origin bottom left)
#define GLREQ_HINT_Y 20u
#define GLREQ_HINT_W 24u
#define GLREQ_HINT_H 28u
// HEIDI_PAGE_FLIP: the type word and the answers. A board that cannot page
// flip answers GL_PAGEFLIP_REFUSED to every type, as to an unknown one.
#define GL_PAGEFLIP_ENTER 1u       // the window page-flips from now on
#define GL_PAGEFLIP_LEAVE 2u       // back to blit swaps
#define GL_PAGEFLIP_QUERY 3u       // which of the two the window does
#define GL_PAGEFLIP_CLIENT_ON 4u   // the client's own page-flip mode on
#define GL_PAGEFLIP_CLIENT_OFF 6u  //   and off
#define GL_PAGEFLIP_FLIPPING 1     // entered; or the window page-flips
#define GL_PAGEFLIP_BLITTING 2     // left; or the window swaps by blit
#define GL_PAGEFLIP_REFUSED 3      // not entered, or not offered
#define GL_PAGEFLIP_CLIENT_IS_ON 4
#define GL_PAGEFLIP_CLIENT_IS_OFF 5

// Buffer regions: the type word of NEW_BUFFER_REGION.
#define GL_REGION_FRONT 0u
#define GL_REGION_BACK 1u
#define GL_REGION_DEPTH 2u
#define GL_REGION_STENCIL 3u
// Buffer regions: request byte offsets. NEW_BUFFER_REGION: type, format;
// the others: the region's handle, then its rectangle (READ and DRAW) and
// DRAW's source point.
#define GLREQ_REGION_TYPE 20u
#define GLREQ_REGION_FORMAT 24u
#define GLREQ_REGION_HANDLE 20u
#define GLREQ_REGION_X 24u
#define GLREQ_REGION_Y 28u
#define GLREQ_REGION_W 32u
#define GLREQ_REGION_H 36u
#define GLREQ_REGION_SRC_X 40u
#define GLREQ_REGION_SRC_Y 44u

// ---- Textures ---------------------------------------------------------------------------
#define TMAP_MAGIC 0xABCDu   // word 0 of a live texture's record (the read's reply)
#define TMAP_LEVELS 12u
#define TMAP_MAX_LEVEL 11u   // the highest level a request may name
// Where a level lies (the reply's level pool word).
#define TEX_POOL_NONE 0u
#define TEX_POOL_PRIMARY 1u
#define TEX_POOL_TRANSIENT 2u
#define TEX_POOL_ALTERNATE 4u
// Targets, parameter names and their values as the client names them.
#define TEX_TARGET_1D 0x0DE0u
#define TEX_TARGET_2D 0x0DE1u
#define TEX_PARAM_BORDER_COLOR 0x1004u
#define TEX_PARAM_MAG_FILTER 0x2800u
#define TEX_PARAM_MIN_FILTER 0x2801u
#define TEX_PARAM_WRAP_S 0x2802u
#define TEX_PARAM_WRAP_T 0x2803u
#define TEX_WRAP_CLAMP 0x2900u
#define TEX_WRAP_REPEAT 0x2901u
#define TEX_WRAP_2902 0x2902u
#define TEX_FILTER_NEAREST 0x2600u
#define TEX_FILTER_LINEAR 0x2601u
#define TEX_FILTER_NEAREST_MIPMAP_NEAREST 0x2700u
#define TEX_FILTER_LINEAR_MIPMAP_NEAREST 0x2701u
#define TEX_FILTER_NEAREST_MIPMAP_LINEAR 0x2702u
#define TEX_FILTER_LINEAR_MIPMAP_LINEAR 0x2703u
// Texel formats: components 1 to 4, colour index of 1, 2, 4, 8 bits.
#define TEX_FMT_LUMINANCE 1u
#define TEX_FMT_LUMINANCE_ALPHA 2u
#define TEX_FMT_RGB 3u
#define TEX_FMT_RGBA 4u
#define TEX_FMT_CI1 0x80E2u
#define TEX_FMT_CI2 0x80E3u
#define TEX_FMT_CI4 0x80E4u
#define TEX_FMT_CI8 0x80E5u

// Texture status codes.
#define GLS_TEX_BAD_TARGET (-200)
#define GLS_TEX_BAD_PARAM (-201)
#define GLS_TEX_NO_TMAP_MEMORY (-202)
#define GLS_TEX_DEFAULT (-204)
#define GLS_TEX_NO_MEMORY (-205)
#define GLS_TEX_NO_TEXTURE (-207)
#define GLS_TEX_BAD_CONTEXT (-208)
#define GLS_TEX_BAD_DIMENSION (-209)
#define GLS_TEX_TRANSIENT (-210)     // placed in the transient pool (the reply holds its address)
#define GLS_TEX_BAD_REPLY (-400)
#define GLS_TEX_READ_NONE (-401)
#define GLS_TEX_USER_FAULT (-23)
// A level number, size, log, float, border or format that is not
// consistent, a sub-image outside its level, or inline texels shorter than
// the level needs: refused before anything changes.
#define GLS_TEX_BAD_LEVEL (-211)

// The reply of READ_TMAP_DATA: the texture's record, byte offsets. Its
// kernel pointers come back as 0.
#define TMAP_REPLY_BYTES 968u
#define TMAP_REPLY_NAME 12u           // 0 or 1 for the defaults, else the handle
#define TMAP_REPLY_LEVEL0 20u         // TMAP_LEVELS level records from here
#define TMAP_REPLY_LEVEL_BYTES 72u
#define TMAP_REPLY_DIMENSION 884u
#define TMAP_REPLY_HIGHEST_LEVEL 888u
// The kernel pointer words the reply blanks: the list links, the owner,
// the texel extractor.
#define TMAP_REPLY_NEXT 4u
#define TMAP_REPLY_PREV 8u
#define TMAP_REPLY_OWNER 16u
#define TMAP_REPLY_EXTRACT 892u
// Byte offsets in a level record.
#define MIPLEVEL_REPLY_WIDTH 0u            // border included
#define MIPLEVEL_REPLY_HEIGHT 4u
#define MIPLEVEL_REPLY_WIDTH_NO_BORDER 8u
#define MIPLEVEL_REPLY_HEIGHT_NO_BORDER 12u
#define MIPLEVEL_REPLY_FORMAT 36u          // TEX_FMT_*
#define MIPLEVEL_REPLY_BLOCK_WORDS 44u     // texture-memory words reserved, 0 when none
#define MIPLEVEL_REPLY_POOL 52u            // TEX_POOL_*
#define MIPLEVEL_REPLY_ADDRESS 56u         // board address in words, 0 when none

// Host texturing (SEND_TEXTURE_DATA, SEND_TEXTURE_DATA_RELOAD_TRANSIENT):
// the command buffer's record of one textured primitive, 25 words.
#define HOSTTEX_RECORD_WORDS 25u
typedef struct _HostTexPrimitive {
  LONG lStartXDom, ldXDom, lStartXSub, ldXSub, lStartY, ldY;  // 16.16
  ULONG ulCount;
  ULONG ulRender;
  ULONG ulRasterizerMode;
  float fS, fdSdx, fdSdyDom, fT, fdTdx, fdTdyDom, fQ, fdQdx, fdQdyDom;
  float fdSdy, fdTdy, fdQdy;  // for the level of detail
  ULONG bContinue;
  LONG lNewStartXSub, lNewdXSub;
  ULONG ulNewCount;
} HostTexPrimitive;
static_assert(sizeof(HostTexPrimitive) == 4 * HOSTTEX_RECORD_WORDS && offsetof(HostTexPrimitive, fS) == 36);
static_assert(offsetof(HostTexPrimitive, fdSdy) == 72 && offsetof(HostTexPrimitive, bContinue) == 84);
