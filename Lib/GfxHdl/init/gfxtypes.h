// Basic types, status codes and option numbers of the hardware library.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;

// Library status: 0 success, else 0x06KKOODD (kind, object, detail).
typedef u32 GFX_ERR;

#define GFX_OK 0x00000000u
#define GFX_WARN_SPEC_MODIFIED 0x06000001u

// Codes used by the core.
#define GFX_ERR_ALLOC_CONTEXT 0x06010800u    // memory operations: lib context
#define GFX_ERR_ALLOC_HANDLE 0x06010A00u     // memory operations: handle
#define GFX_ERR_ALLOC 0x06010000u            // memory operations
#define GFX_ERR_NULL 0x06030000u             // invalid pointer
#define GFX_ERR_NULL_BOARDCODE 0x06030100u   // invalid pointer: boardcode
#define GFX_ERR_NULL_HANDLE 0x06030A00u      // invalid pointer: handle
#define GFX_ERR_BAD_BOARDCODE 0x06040100u    // invalid: boardcode
#define GFX_ERR_BAD_OPCODE 0x06040300u       // invalid: opcodes
#define GFX_ERR_BAD_MEMADDR 0x06040500u      // invalid: Mem address
#define GFX_ERR_BAD_CONTEXT 0x06040800u      // invalid: lib context
#define GFX_ERR_BAD_HANDLE 0x06040A00u       // invalid: handle
#define GFX_ERR_BAD_FRAME 0x06040C00u        // invalid: x/y frame
#define GFX_ERR_BAD_EEROM 0x06041600u        // invalid: EEROM
#define GFX_ERR_BAD_BOARDNUM 0x06041A00u     // invalid: board number
#define GFX_ERR_RANGE_EEROM 0x06051600u      // out of range: EEROM
#define GFX_ERR_INITCODE_OVERFLOW 0x06060B00u
#define GFX_ERR_NO_BOARD 0x06080000u         // no board to work with
#define GFX_ERR_UNSUPPORTED 0x06090000u      // not supported
#define GFX_ERR_UNSUPPORTED_BOARD 0x06090100u
#define GFX_ERR_UNSUPPORTED_LINEAR 0x06091200u
#define GFX_ERR_UNSUPPORTED_EEROM 0x06091600u
#define GFX_ERR_UNSUPPORTED_FAMILY 0x06092100u
#define GFX_ERR_CRC_EEROM 0x060D1600u
#define GFX_ERR_BOARD_VS_CHIP 0x06142000u
#define GFX_ERR_OS 0x00FF0000u                // OS layer failure

// Family codes.
#define GFX_FAMILY_NONE 0x0000u
#define GFX_FAMILY_S3 0x3353u      // "S3"
#define GFX_FAMILY_3D 0x4433u      // "3D"
#define GFX_FAMILY_UNUSABLE 0xFFFFu

// Board-entry bus kinds.
#define GFX_BUS_NONE 0
#define GFX_BUS_SETUP_PORT 1
#define GFX_BUS_VL_SELECT 2
#define GFX_BUS_ISA_SELECT 3
#define GFX_BUS_PCI 4

// Option bits (81 per board).
enum GfxOption : u16 {
  GFX_OPT_EEROM = 0,
  GFX_OPT_S3_805_928 = 1,
  GFX_OPT_CM1 = 3,
  GFX_OPT_CM2 = 4,
  GFX_OPT_CM3 = 5,
  GFX_OPT_CM4 = 6,
  GFX_OPT_CM5 = 7,
  GFX_OPT_CM6 = 8,
  GFX_OPT_CM7 = 9,
  GFX_OPT_CM8 = 10,
  GFX_OPT_CM9 = 11,
  GFX_OPT_DAC_RAMP = 12,
  GFX_OPT_S3_NOT_VIRGE = 13,
  GFX_OPT_S3_NEW_MMIO = 14,
  GFX_OPT_S3_NEW_MMIO_CR53 = 15,
  GFX_OPT_S3_BANKED = 16,
  GFX_OPT_S3_864_CLASS = 17,
  GFX_OPT_INITCODE = 21,
  GFX_OPT_DEV0_PRESENT = 23,
  GFX_OPT_DEV1_PRESENT = 24,
  GFX_OPT_DEV2_PRESENT = 25,
  GFX_OPT_GLINT_CHIP = 26,
  GFX_OPT_DDC1 = 27,
  GFX_OPT_DDC2 = 28,
  GFX_OPT_DMA = 29,
  GFX_OPT_S3_PAGE_RESERVE = 30,
  GFX_OPT_IRQ = 31,
  GFX_OPT_S3_STREAMS = 34,
  GFX_OPT_S3_VISION86X = 36,
  GFX_OPT_S3_VIRGE = 37,
  GFX_OPT_S3_MMIO = 38,
  GFX_OPT_GLINT_BOARD = 41,
  GFX_OPT_CM10 = 42,
  GFX_OPT_CM11 = 43,
  GFX_OPT_300SX = 44,
  GFX_OPT_500TX = 45,
  GFX_OPT_DUAL_GLINT = 46,
  GFX_OPT_DELTA = 47,
  GFX_OPT_VGA_LOOP = 49,
  GFX_OPT_NO_VGA = 50,
  GFX_OPT_CM12 = 51,
  GFX_OPT_MAKE_DEV1 = 54,
  GFX_OPT_MAKE_DEV2 = 55,
  GFX_OPT_DOUBLE_BUFFER = 56,
  GFX_OPT_I2C_EEROM = 57,
  GFX_OPT_PERMEDIA = 58,
  GFX_OPT_PERMEDIA2 = 59,
  GFX_OPT_MX = 61,
  GFX_OPT_DOUBLE_SCAN = 63,
  GFX_OPT_FLASH_EEROM = 64,
  GFX_OPT_FLASH_DIRTY = 65,
  GFX_OPT_RAMP_555 = 66,
  GFX_OPT_WIDE_LB = 68,
  GFX_OPT_DISPLAY_CRT = 70,
  GFX_OPT_DISPLAY_1 = 71,
  GFX_OPT_DISPLAY_2 = 72,
  GFX_OPT_AGP = 73,
  GFX_OPT_PCI_PM = 74,
  GFX_OPT_GAMMA = 75,
  GFX_OPT_TV_525 = 76,
  GFX_OPT_TV_625 = 77,
  GFX_OPT_TV_625B = 78,
  GFX_OPT_COUNT = 81
};
