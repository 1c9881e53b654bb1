// TROVAM's client interface: what crosses the boundary between the video
// miniport and its clients (the display drivers, the OpenGL side, the tools
// and the tests). The private request codes, the records they exchange,
// the capability word, the export record kinds, the registry key selectors
// and the shared interrupt command block. Every record has a fixed format
// and is pinned here. Needs only the platform's API headers.
#pragma once
#include <cstddef>

#include "ntbase.h"
#include "ntddvdeo.h"

// ---- Private request codes -----------------------------------------------------
// Device type video, buffered, any access; function 0x800 + n gives the code
// 0x232000 + 4 n.

#define TAVO_CTL_CODE(n) VIDEO_CTL_CODE(0x800 + (n))

#define IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS TAVO_CTL_CODE(0x00)
#define IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS TAVO_CTL_CODE(0x01)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD TAVO_CTL_CODE(0x02)
#define IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD TAVO_CTL_CODE(0x03)

// Copy of one hardware-description record of the current board, in the
// order of TAVO_RECORD_KIND.
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL TAVO_CTL_CODE(0x04)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_GDC TAVO_CTL_CODE(0x05)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_GHW TAVO_CTL_CODE(0x06)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT TAVO_CTL_CODE(0x07)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW TAVO_CTL_CODE(0x08)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_OPT TAVO_CTL_CODE(0x09)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_MBS TAVO_CTL_CODE(0x0A)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES TAVO_CTL_CODE(0x0B)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_LAD TAVO_CTL_CODE(0x0C)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_MIO TAVO_CTL_CODE(0x0D)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_IO TAVO_CTL_CODE(0x0E)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_OFF TAVO_CTL_CODE(0x0F)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_EXT TAVO_CTL_CODE(0x10)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_CBFT TAVO_CTL_CODE(0x11)
#define IOCTL_VIDEO_TAVO_QUERY_CURRENT_BUF TAVO_CTL_CODE(0x12)

// Size of that record, same order.
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL TAVO_CTL_CODE(0x13)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GDC TAVO_CTL_CODE(0x14)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GHW TAVO_CTL_CODE(0x15)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT TAVO_CTL_CODE(0x16)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW TAVO_CTL_CODE(0x17)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OPT TAVO_CTL_CODE(0x18)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MBS TAVO_CTL_CODE(0x19)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MEMBASES TAVO_CTL_CODE(0x1A)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD TAVO_CTL_CODE(0x1B)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MIO TAVO_CTL_CODE(0x1C)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_IO TAVO_CTL_CODE(0x1D)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OFF TAVO_CTL_CODE(0x1E)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT TAVO_CTL_CODE(0x1F)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CBFT TAVO_CTL_CODE(0x20)
#define IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_BUF TAVO_CTL_CODE(0x21)

#define IOCTL_VIDEO_TAVO_MAP_MEMORY TAVO_CTL_CODE(0x22)
#define IOCTL_VIDEO_TAVO_UNMAP_MEMORY TAVO_CTL_CODE(0x23)
#define IOCTL_VIDEO_TAVO_REG_QUERY_ULONG TAVO_CTL_CODE(0x24)
#define IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE TAVO_CTL_CODE(0x25)
#define IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK TAVO_CTL_CODE(0x26)
#define IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK TAVO_CTL_CODE(0x27)
#define IOCTL_VIDEO_TAVO_REG_SET_ULONG TAVO_CTL_CODE(0x28)
#define IOCTL_VIDEO_TAVO_REG_QUERY_STRING TAVO_CTL_CODE(0x29)
#define IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS TAVO_CTL_CODE(0x2D)
#define IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS TAVO_CTL_CODE(0x2E)
#define IOCTL_VIDEO_TAVO_QUERY_GLINT_INFO TAVO_CTL_CODE(0x2F)        // not served (1)
#define IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF TAVO_CTL_CODE(0x30)
#define IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO TAVO_CTL_CODE(0x35)
#define IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME TAVO_CTL_CODE(0x36)
#define IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER TAVO_CTL_CODE(0x39)
#define IOCTL_VIDEO_TAVO_UNMAP_FILE_HANDLE TAVO_CTL_CODE(0x3A)       // not served (1)
#define IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_1 TAVO_CTL_CODE(0x3B)    // not served (1)
#define IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_2 TAVO_CTL_CODE(0x3D)    // not served (1)
#define IOCTL_VIDEO_TAVO_DMA_TRANSFER TAVO_CTL_CODE(0x3E)
#define IOCTL_VIDEO_TAVO_SLEEP TAVO_CTL_CODE(0x3F)
#define IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY TAVO_CTL_CODE(0x40)
#define IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY TAVO_CTL_CODE(0x41)
#define IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY TAVO_CTL_CODE(0x42)
#define IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY TAVO_CTL_CODE(0x43)
// Also the device-control requests of the GlintDMA device.
#define IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY TAVO_CTL_CODE(0x44)
#define IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY TAVO_CTL_CODE(0x45)
#define IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF TAVO_CTL_CODE(0x46)
#define IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER TAVO_CTL_CODE(0x47)
#define IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER TAVO_CTL_CODE(0x48)
#define IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT TAVO_CTL_CODE(0x49)
#define IOCTL_VIDEO_TAVO_SET_STEREO_MODES TAVO_CTL_CODE(0x4A)

// The private code range: the first code and the number of function slots.
#define IOCTL_VIDEO_TAVO_FIRST IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS
#define IOCTL_VIDEO_TAVO_LAST IOCTL_VIDEO_TAVO_SET_STEREO_MODES
#define TAVO_IOCTL_FUNCTIONS (((IOCTL_VIDEO_TAVO_LAST - IOCTL_VIDEO_TAVO_FIRST) >> 2) + 1)

static_assert(IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS == 0x232000 && IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD == 0x23200C);
static_assert(IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL == 0x232010 && IOCTL_VIDEO_TAVO_QUERY_CURRENT_BUF == 0x232048);
static_assert(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL == 0x23204C &&
              IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_BUF == 0x232084);
static_assert(IOCTL_VIDEO_TAVO_MAP_MEMORY == 0x232088 && IOCTL_VIDEO_TAVO_REG_SET_ULONG == 0x2320A0 &&
              IOCTL_VIDEO_TAVO_REG_QUERY_STRING == 0x2320A4);
static_assert(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS == 0x2320B4 && IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF == 0x2320C0);
static_assert(IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO == 0x2320D4 && IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER == 0x2320E4);
static_assert(IOCTL_VIDEO_TAVO_ESCAPE_PASSTHROUGH_2 == 0x2320F4 && IOCTL_VIDEO_TAVO_DMA_TRANSFER == 0x2320F8);
static_assert(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY == 0x232100 && IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY == 0x23210C);
static_assert(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY == 0x232110 && IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF == 0x232118);
static_assert(IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER == 0x23211C && IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER == 0x232120);
static_assert(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT == 0x232124 && IOCTL_VIDEO_TAVO_SET_STEREO_MODES == 0x232128);
static_assert(TAVO_IOCTL_FUNCTIONS == 0x4B);

// ---- Hardware-description export ---------------------------------------------------

// Record kinds of the export requests, in the order of their request codes:
// copy code = IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL + 4 kind, size code =
// IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL + 4 kind.
enum TAVO_RECORD_KIND {
  TAVO_REC_HDL, TAVO_REC_GDC, TAVO_REC_GHW, TAVO_REC_CRT, TAVO_REC_HDW, TAVO_REC_OPT, TAVO_REC_MBS,
  TAVO_REC_MEMBASES, TAVO_REC_LAD, TAVO_REC_MIO, TAVO_REC_IO, TAVO_REC_OFF, TAVO_REC_EXT, TAVO_REC_CBFT,
  TAVO_REC_BUF, TAVO_REC_KINDS
};
#define TAVO_IOCTL_COPY_FIRST IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL
#define TAVO_IOCTL_SIZE_FIRST IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL
static_assert(TAVO_IOCTL_COPY_FIRST + 4 * TAVO_REC_KINDS == TAVO_IOCTL_SIZE_FIRST);
static_assert(IOCTL_VIDEO_TAVO_QUERY_CURRENT_EXT == TAVO_IOCTL_COPY_FIRST + 4 * TAVO_REC_EXT &&
              IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW == TAVO_IOCTL_SIZE_FIRST + 4 * TAVO_REC_HDW);
// Index inputs of HDW (device 0..2) and EXT (extension slot 0..7).
#define TAVO_REC_HDW_INDEXES 3
#define TAVO_REC_EXT_INDEXES 8

// IOCTL_VIDEO_TAVO_MAP_MEMORY input: bits 0-30 a MEMBASES entry index, bit 31
// asks for a write-combined mapping.
#define TAVO_MAP_MEMORY_INDEX_MASK 0x7FFFFFFFu
#define TAVO_MAP_MEMORY_WRITE_COMBINED 0x80000000u

// IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT input.
#define TAVO_MX_CLOCK_FIRST 0x10000u    // first set of memory timings
#define TAVO_MX_CLOCK_SECOND 0x20000u   // second set

// ---- The capability word (DriverSpecificAttributeFlags of the current mode) ----------

#define GLINT_CAPS_GAMMA 0x00000008u
#define GLINT_CAPS_GAMMA_TABLE 0x00000010u   // Gamma logical-address table in use
#define GLINT_CAPS_AGP 0x00000020u
#define GLINT_CAPS_INTERRUPTS 0x00100000u
#define GLINT_CAPS_DMA 0x00200000u           // bus-master DMA
#define GLINT_CAPS_TI3026 0x00400000u
#define GLINT_CAPS_RGB640 0x01000000u
#define GLINT_CAPS_DUAL_GLINT 0x02000000u
#define GLINT_CAPS_DISPLAY_BUFFER_REG 0x08000000u  // never set by the miniport
#define GLINT_CAPS_DOUBLE_BUFFERED 0x10000000u     // only in the mode record
#define GLINT_CAPS_SCANLINE_INTERLEAVE 0x40000000u // dual GLINT lines interleaved; never set by the miniport

// ---- Records ------------------------------------------------------------------------

// Device-info record: 11 words, zero for boards without a GLINT chip.
typedef struct _GL_DEVICE_INFO {
  ULONG ulReserved0;
  ULONG ulReserved1;
  ULONG ulVendorId;          // 0x3D3D
  ULONG ulChipId;            // 1, 2, 6, 9, 0x3D04, 0x3D07
  ULONG ulChipRev;
  ULONG ulDelta;             // option 47
  ULONG ulGamma;             // option 75 (chip 6 only)
  ULONG ulSize;              // 11
  ULONG ulLocalBufferBytes;  // device 1's memory
  ULONG ulLocalBufferWidth;  // 32
  ULONG ulDacKind;           // 4, 12, 13, 2, 6, 8, 7 or 0xFFFFFFFF
} GL_DEVICE_INFO, *PGL_DEVICE_INFO;
static_assert(sizeof(GL_DEVICE_INFO) == 44 && offsetof(GL_DEVICE_INFO, ulVendorId) == 8 &&
              offsetof(GL_DEVICE_INFO, ulChipId) == 12 && offsetof(GL_DEVICE_INFO, ulSize) == 28 &&
              offsetof(GL_DEVICE_INFO, ulDacKind) == 40);
#define GL_DEVICE_INFO_WORDS 11

// One DMA buffer of the pool (IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS gives one per
// buffer); the miniport records the interrupt command block in the same
// layout, with the physical address in the first two words.
typedef struct _DMA_BUFFER_DESC {
  ULONG ulBusAddressLow;
  ULONG ulBusAddressHigh;
  PVOID pvKernelAddress;
  ULONG ulSize;
  ULONG ulFlags;             // not written by the miniport: the display driver's in-use flags
  ULONG ulOwner;             // 0: the display driver's owner key
} DMA_BUFFER_DESC, *PDMA_BUFFER_DESC;
static_assert(sizeof(DMA_BUFFER_DESC) == 24 && offsetof(DMA_BUFFER_DESC, pvKernelAddress) == 8 &&
              offsetof(DMA_BUFFER_DESC, ulSize) == 12 && offsetof(DMA_BUFFER_DESC, ulOwner) == 20);

// IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS reply.
typedef struct _TAVO_NUM_DMA_BUFFERS {
  ULONG ulCount;
  ULONG ulDescriptorBytes;   // sizeof(DMA_BUFFER_DESC)
} TAVO_NUM_DMA_BUFFERS, *PTAVO_NUM_DMA_BUFFERS;
static_assert(sizeof(TAVO_NUM_DMA_BUFFERS) == 8);

// The line DMA buffer of the board (IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER).
typedef struct _LINE_BUFFER_INFO {
  ULONG ulBusAddressLow;     // the Gamma logical address when the Gamma table is on
  ULONG ulBusAddressHigh;    // 0 with the Gamma table
  PVOID pvKernelAddress;     // NULL: no line buffer
  ULONG ulSize;              // TAVO_LINE_BUFFER_BYTES
  ULONG ulCached;
  ULONG ulReserved;          // 0
} LINE_BUFFER_INFO, *PLINE_BUFFER_INFO;
static_assert(sizeof(LINE_BUFFER_INFO) == 24 && offsetof(LINE_BUFFER_INFO, pvKernelAddress) == 8 &&
              offsetof(LINE_BUFFER_INFO, ulSize) == 12 && offsetof(LINE_BUFFER_INFO, ulCached) == 16);
#define TAVO_LINE_BUFFER_BYTES 16384u

// IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY / IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY input
// and the map reply.
typedef struct _TAVO_DMA_MAP_REQUEST {
  ULONG ulCallerWord;        // not read
  ULONG ulIndex;             // buffer index
} TAVO_DMA_MAP_REQUEST, *PTAVO_DMA_MAP_REQUEST;
typedef struct _TAVO_DMA_MAP_REPLY {
  ULONG ulUserAddress;
  ULONG ulSize;
} TAVO_DMA_MAP_REPLY, *PTAVO_DMA_MAP_REPLY;
static_assert(sizeof(TAVO_DMA_MAP_REQUEST) == 8 && offsetof(TAVO_DMA_MAP_REQUEST, ulIndex) == 4);
static_assert(sizeof(TAVO_DMA_MAP_REPLY) == 8 && offsetof(TAVO_DMA_MAP_REPLY, ulSize) == 4);

// IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER and IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER
// input: the display driver's hold on a pool buffer, asked of the miniport
// before it writes there. A buffer mapped into a process, or held already,
// is refused (ERROR_BUSY). Held for the driver, no process maps it; held
// for a client's render context, only the process that asked maps it. A
// release (ulFor not read) leaves a mapping as it is.
typedef struct _TAVO_DMA_CLAIM {
  ULONG ulIndex;             // buffer index
  ULONG ulFor;               // TAVO_DMA_CLAIM_DRIVER or TAVO_DMA_CLAIM_CLIENT
} TAVO_DMA_CLAIM, *PTAVO_DMA_CLAIM;
static_assert(sizeof(TAVO_DMA_CLAIM) == 8 && offsetof(TAVO_DMA_CLAIM, ulFor) == 4);
#define TAVO_DMA_CLAIM_DRIVER 1u
#define TAVO_DMA_CLAIM_CLIENT 2u

// IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE input; the reply is the view address (0
// when the section cannot be mapped).
typedef struct _TAVO_MAP_FILE_REQUEST {
  ULONG ulSize;
  ULONG ulSection;           // section handle
} TAVO_MAP_FILE_REQUEST, *PTAVO_MAP_FILE_REQUEST;
static_assert(sizeof(TAVO_MAP_FILE_REQUEST) == 8 && offsetof(TAVO_MAP_FILE_REQUEST, ulSection) == 4);

// IOCTL_VIDEO_TAVO_DMA_TRANSFER input: a synchronous DMA of a user range.
typedef struct _TAVO_DMA_TRANSFER {
  ULONG ulUserAddress;
  ULONG ulLength;            // bytes
  ULONG ulToHost;            // non-zero: chip to host
} TAVO_DMA_TRANSFER, *PTAVO_DMA_TRANSFER;
static_assert(sizeof(TAVO_DMA_TRANSFER) == 12 && offsetof(TAVO_DMA_TRANSFER, ulToHost) == 8);

// IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY input and reply;
// IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY takes the logical address.
typedef struct _TAVO_GAMMA_LOCK_REQUEST {
  ULONG ulAddress;
  ULONG ulSize;
  ULONG ulWritable;
} TAVO_GAMMA_LOCK_REQUEST, *PTAVO_GAMMA_LOCK_REQUEST;
typedef struct _TAVO_GAMMA_LOCK_REPLY {
  ULONG ulLogical;           // Gamma logical address
  ULONG ulLockedSize;        // may be shorter than asked
} TAVO_GAMMA_LOCK_REPLY, *PTAVO_GAMMA_LOCK_REPLY;
static_assert(sizeof(TAVO_GAMMA_LOCK_REQUEST) == 12 && offsetof(TAVO_GAMMA_LOCK_REQUEST, ulWritable) == 8);
static_assert(sizeof(TAVO_GAMMA_LOCK_REPLY) == 8 && offsetof(TAVO_GAMMA_LOCK_REPLY, ulLockedSize) == 4);

// IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY input {address, length, -} and reply
// {system address, length, lock handle}; IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY
// takes the reply back.
typedef struct _TAVO_USER_LOCK {
  ULONG ulAddress;
  ULONG ulLength;
  ULONG ulLockHandle;        // never a kernel pointer
} TAVO_USER_LOCK, *PTAVO_USER_LOCK;
static_assert(sizeof(TAVO_USER_LOCK) == 12 && offsetof(TAVO_USER_LOCK, ulLockHandle) == 8);

// Registry value request (IOCTL_VIDEO_TAVO_REG_QUERY_ULONG and
// IOCTL_VIDEO_TAVO_REG_SET_ULONG): one buffer for input and output.
typedef struct _RegValueRequest {
  ULONG ulTotalSize;         // TAVO_REG_REQUEST_HEADER + the name's bytes with its NUL
  ULONG ulValueSize;         // 4
  ULONG ulValue;             // output of the query, input of the set
  ULONG ulDefault;           // returned when the value is missing
  ULONG ulKeySelector;       // TAVO_KEY_SERVICE or TAVO_KEY_BOARD
  WCHAR wcName[1];           // NUL-terminated, at most TAVO_REG_NAME_MAX_CHARS characters
} RegValueRequest, *PRegValueRequest;
static_assert(offsetof(RegValueRequest, ulValue) == 8 && offsetof(RegValueRequest, ulKeySelector) == 16 &&
              offsetof(RegValueRequest, wcName) == 20);
#define TAVO_REG_REQUEST_HEADER 20
#define TAVO_REG_NAME_MAX_CHARS 512

// IOCTL_VIDEO_TAVO_REG_QUERY_STRING takes the same request as input (its
// value words unused) and answers the string value's UTF-16 text with its
// NUL in the output buffer, the information field giving its bytes. A value
// that does not fit the output is refused whole (ERROR_MORE_DATA), never cut;
// a missing value answers the registry's error.
#define TAVO_REG_STRING_MAX_BYTES 1024

// Registry key selectors of the miniport's helpers and of the request above.
#define TAVO_KEY_SERVICE 6   // the service key
#define TAVO_KEY_BOARD 7     // the current board's subkey "\DeviceN"

// IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO reply.
typedef struct _TT_VERSION_INFO {
  ULONG ulSize;              // sizeof(TT_VERSION_INFO)
  ULONG ulZero;
  ULONG ulNotWritten8;
  ULONG ulMajor;             // TT_VERSION_MAJOR
  ULONG ulMinor;             // TT_VERSION_MINOR
  ULONG ulZero20;
  ULONG ulBuild;             // TT_VERSION_BUILD
  UCHAR NotWritten28[16];
  char szVersion[64];        // TT_VERSION_STRING
  char szRegistryPath[260];  // the miniport's service key path, ANSI
} TT_VERSION_INFO, *PTT_VERSION_INFO;
static_assert(sizeof(TT_VERSION_INFO) == 368 && offsetof(TT_VERSION_INFO, ulMajor) == 12 &&
              offsetof(TT_VERSION_INFO, ulBuild) == 24 && offsetof(TT_VERSION_INFO, szVersion) == 44 &&
              offsetof(TT_VERSION_INFO, szRegistryPath) == 108);
#define TT_VERSION_MAJOR 5
#define TT_VERSION_MINOR 35
#define TT_VERSION_BUILD 354
#define TT_VERSION_STRING "5.35.00.354"

// IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME reply: the OpenGL client driver's
// DLL name, ANSI, NUL-terminated.
typedef struct _TT_OPENGLICD_NAME {
  char szName[260];
} TT_OPENGLICD_NAME, *PTT_OPENGLICD_NAME;
static_assert(sizeof(TT_OPENGLICD_NAME) == 260);

// The client library's administration block: one for all boards, kept by
// the miniport; its meaning is the display driver's.
typedef struct _VoxarlibAdminBlock {
  ULONG ulErrorHandler;      // critical-error handler entry of the loaded client library
  ULONG ulSetErrorHandler;   // entry that sets up that handler
  ULONG ulUserCount;
  ULONG ulImageHandle;       // image handle of the loaded library
  char szLibraryName[128];
} VoxarlibAdminBlock, *PVoxarlibAdminBlock;
static_assert(sizeof(VoxarlibAdminBlock) == 144 && offsetof(VoxarlibAdminBlock, ulUserCount) == 8 &&
              offsetof(VoxarlibAdminBlock, szLibraryName) == 16);

// ---- The interrupt command block -------------------------------------------------------
// 4096 bytes shared by the miniport, its interrupt routine, the display
// driver (kernel address through IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF) and,
// read-only, the clients (IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF).

// One queued transfer.
typedef struct _ICB_QUEUE_ENTRY {
  ULONG ulBusAddress;
  ULONG ulWords;             // count of 32-bit words
  ULONG ulReserved;
} ICB_QUEUE_ENTRY, *PICB_QUEUE_ENTRY;
static_assert(sizeof(ICB_QUEUE_ENTRY) == 12 && offsetof(ICB_QUEUE_ENTRY, ulWords) == 4);

#define ICB_QUEUE_CAPACITY 9
#define ICB_QUEUE_LENGTH_DEFAULT 2   // ring length after initialization
#define ICB_BYTES 4096u

typedef struct _InterruptCmdBuf {
  volatile LONG lFlags;             // 0: ICB_FLAG_*
  ULONG ulReserved4;
  ULONG ulDmaBusyTime;              // 8: units of 1024 time-stamp ticks
  ULONG ulDmaStartStamp;            // 12
  ULONG ulIdleTime;                 // 16
  ULONG ulIdleStamp;                // 20
  volatile ULONG ulAction;          // 24: ICB_ACTION_*
  ULONG ulQueueRunning;             // 28
  ULONG ulRetraceSeenKept;          // 32
  volatile LONG lHold;              // 36: non-zero skips all retrace work
  volatile LONG lRetraceLock;       // 40
  volatile LONG lCursorUpdate;      // 44
  volatile LONG lCursorLock;        // 48
  ULONG ulCursorControl;            // 52
  ULONG ulCursorX;                  // 56
  ULONG ulCursorY;                  // 60
  ULONG ulSelfTestAddress;          // 64: bus address of ulSelfTestWords
  ULONG ulSelfTestCount;            // 68: 2
  volatile ULONG ulHead;            // 72: written by the display driver
  volatile ULONG ulTail;            // 76: written by the interrupt routine
  volatile ULONG ulQueueLength;     // 80
  ULONG ulQueueCapacity;            // 84: ICB_QUEUE_CAPACITY
  ULONG ulReserved88;
  ICB_QUEUE_ENTRY Queue[ICB_QUEUE_CAPACITY];  // 92
  ULONG ulReserved200[2];
  ULONG ulSelfTestWords[2];         // 208
  UCHAR Reserved216[ICB_BYTES - 216];
} InterruptCmdBuf, *PInterruptCmdBuf;
static_assert(sizeof(InterruptCmdBuf) == ICB_BYTES);
static_assert(offsetof(InterruptCmdBuf, ulDmaBusyTime) == 8 && offsetof(InterruptCmdBuf, ulAction) == 24 &&
              offsetof(InterruptCmdBuf, ulQueueRunning) == 28 && offsetof(InterruptCmdBuf, lHold) == 36 &&
              offsetof(InterruptCmdBuf, lCursorLock) == 48 && offsetof(InterruptCmdBuf, ulCursorY) == 60);
static_assert(offsetof(InterruptCmdBuf, ulSelfTestAddress) == 64 && offsetof(InterruptCmdBuf, ulHead) == 72 &&
              offsetof(InterruptCmdBuf, ulTail) == 76 && offsetof(InterruptCmdBuf, ulQueueLength) == 80 &&
              offsetof(InterruptCmdBuf, ulQueueCapacity) == 84 && offsetof(InterruptCmdBuf, Queue) == 92 &&
              offsetof(InterruptCmdBuf, ulSelfTestWords) == 208);

// Flags word.
#define ICB_FLAG_DMA 0x1            // a DMA interrupt was seen
#define ICB_FLAG_RETRACE 0x2        // a vertical-retrace interrupt was seen
#define ICB_FLAG_ACTION 0x4         // a vertical-blank action is pending
#define ICB_FLAG_KEEP_RETRACE 0x8   // keep the retrace interrupt enabled

// Vertical-blank actions.
#define ICB_ACTION_NONE 0
#define ICB_ACTION_PIXEL_MASK_LOW 1    // pixel mask 0x0F
#define ICB_ACTION_PIXEL_MASK_HIGH 2   // pixel mask 0xF0
#define ICB_ACTION_SHOW_BUFFER_0 3
#define ICB_ACTION_SHOW_BUFFER_1 4

// ---- The GlintDMA device ---------------------------------------------------------------

#define TAVO_GLINTDMA_DEVICE_NAME u"\\Driver\\GlintDMADriver"
#define TAVO_GLINTDMA_LINK_NAME u"\\DosDevices\\GlintDMA"
