// Names of the hardware: GLINT and PERMEDIA registers (glintregs.h), PCI
// configuration offsets, vendor, chip, board, DAC and clock-chip codes and
// colour modes. Plain macros with no dependencies, so the library, the
// miniport and the display driver can all include it.
#pragma once

// ---- PCI configuration space ------------------------------------------------
#define PCI_CFG_VENDOR_ID 0x00
#define PCI_CFG_DEVICE_ID 0x02
#define PCI_CFG_COMMAND 0x04
#define PCI_CFG_STATUS 0x06
#define PCI_CFG_REVISION 0x08        // byte; the class code follows in 0x09-0x0B
#define PCI_CFG_CLASS_CODE 0x0A      // word: base class (high byte) and sub-class
#define PCI_CFG_HEADER_TYPE 0x0E     // byte
#define PCI_CFG_BAR0 0x10
#define PCI_CFG_BAR(n) (PCI_CFG_BAR0 + 4 * (n))
#define PCI_CFG_BUS_NUMBERS 0x18     // bridge: primary, secondary (0x19), subordinate bus
#define PCI_CFG_BRIDGE_MEMORY 0x20   // bridge: memory window (base and limit words)
#define PCI_CFG_BRIDGE_PREFETCH 0x24 // bridge: prefetchable memory window
#define PCI_CFG_ROM_BASE 0x30
#define PCI_CFG_CAPABILITIES 0x34    // byte: first capability pointer
#define PCI_CFG_INTERRUPT_LINE 0x3C  // byte
#define PCI_CFG_COMMON_BYTES 64      // the common part of a function's configuration space
#define PCI_CFG_SPACE_BYTES 256      // a function's whole configuration space

// Command word bits.
#define PCI_CMD_IO_SPACE 0x0001u
#define PCI_CMD_MEMORY_SPACE 0x0002u
#define PCI_CMD_BUS_MASTER 0x0004u
// Status word bits.
#define PCI_STATUS_CAPABILITIES 0x0010u
// Header type byte.
#define PCI_HEADER_MULTIFUNCTION 0x80u
#define PCI_HEADER_LAYOUT_MASK 0x7Fu
#define PCI_HEADER_LAYOUT_DEVICE 0x00u
#define PCI_HEADER_BRIDGE 0x01u
// Memory BAR bits.
#define PCI_BAR_IO 0x1u
#define PCI_BAR_ADDRESS_MASK 0xFFFFFFF0u
#define PCI_BAR_TYPE_MASK 0x6u
#define PCI_BAR_TYPE_64 0x4u
// Class codes (base class << 16 | sub-class << 8 | interface).
#define PCI_CLASS_VGA 0x030000u
#define PCI_CLASS_OLD_VGA 0x000100u  // a device of before the class codes that is VGA compatible
#define PCI_BASE_CLASS_DISPLAY 0x03u
// Capability ids.
#define PCI_CAP_ID_PM 0x01u
#define PCI_CAP_ID_AGP 0x02u
// Vendor word of an empty slot.
#define PCI_VENDOR_NONE 0xFFFFu

// ---- Vendor and chip codes ----------------------------------------------------
#define GLINT_VENDOR 0x3D3Du
#define GLINT_VENDOR_P2 0x104Cu   // vendor of the PERMEDIA 2 parts
#define S3_VENDOR 0x5333u

// Chip codes of the GLINT family (PCI device ids; 0x4D07 is a PERMEDIA 2 of
// revision 0x11 as the library records it).
#define GLINT_CHIP_300SX 0x0001u
#define GLINT_CHIP_500TX 0x0002u
#define GLINT_CHIP_DELTA 0x0003u
#define GLINT_CHIP_PERMEDIA 0x0004u
#define GLINT_CHIP_MX 0x0006u
#define GLINT_CHIP_GAMMA 0x0008u
#define GLINT_CHIP_P2V 0x0009u
#define GLINT_CHIP_RENDERER_B 0x000Bu  // a later rendering chip, counted as a GLINT by the miniport
#define GLINT_CHIP_P2 0x3D07u
#define GLINT_CHIP_P2A 0x4D07u
#define GLINT_CHIP_PERMEDIA_REPORTED 0x3D04u  // PERMEDIA as the display driver is told of it
#define GLINT_REV_P2A 0x11u       // revision of a PERMEDIA 2 that is recorded as 0x4D07

// ---- DAC and clock-chip codes -----------------------------------------------------
#define GLINT_DAC_NONE 0u
#define GLINT_DAC_RGB526DB 10526u
#define GLINT_DAC_RGB624DB 10624u
#define GLINT_DAC_RGB640 640u
#define GLINT_DAC_P2 22u           // PERMEDIA 2 built-in DAC
#define GLINT_DAC_P2V 23u          // PERMEDIA 2V built-in DAC
#define GFX_DAC_RGB528 528u
#define GFX_DAC_S3_SDAC 3u         // the S3 SDAC; as a chip code 3 is the GLINT Delta
#define GFX_DAC_TI3026 3026u
#define GFX_DAC_TI3030 3030u
#define GLINT_CLOCK_ICD2061A 2061u

// RAMDAC identification bytes (indexed register 1 of the RGB526DB family).
#define RGB526DB_ID 0x02u
#define RGB624DB_ID 0x30u

// ---- Board codes -------------------------------------------------------------------
// GLINT-family boards (EEPROM word 2, accepted range 0xA10..0xAFF).
#define GFX_BOARD_GLINT_FIRST 0xA10u
#define GFX_BOARD_GLINT_LAST 0xAFFu
// S3-family boards (accepted range 0x910..0x9FF).
#define GFX_BOARD_S3_FIRST 0x910u
#define GFX_BOARD_S3_LAST 0x9FFu
// S3-family board models (the combination boards below have an S3 chip too).
#define GFX_BOARD_KORVEN_10 0x910u
#define GFX_BOARD_KORVEN_12 0x912u
#define GFX_BOARD_S3_914 0x914u
#define GFX_BOARD_S3_91A 0x91Au
#define GFX_BOARD_KORVEN_20 0x920u
#define GFX_BOARD_KORVEN_24_PRO 0x922u
#define GFX_BOARD_KORVEN_30 0x930u
#define GFX_BOARD_KORVEN_32 0x931u
#define GFX_BOARD_KORVEN_32_PLUS 0x932u
#define GFX_BOARD_KORVEN_34 0x933u
#define GFX_BOARD_S3_934 0x934u
#define GFX_BOARD_S3_935 0x935u
#define GFX_BOARD_S3_936 0x936u
#define GFX_BOARD_S3_937 0x937u
#define GFX_BOARD_S3_938 0x938u
#define GFX_BOARD_S3_939 0x939u
#define GFX_BOARD_S3_93A 0x93Au
#define GFX_BOARD_KORVEN_NOTE_PANEL 0x93Bu
#define GFX_BOARD_S3_93C 0x93Cu
#define GFX_BOARD_KORVEN_40 0x940u
#define GFX_BOARD_KORVEN_44 0x941u
#define GFX_BOARD_KORVEN_44_PRO 0x942u
#define GFX_BOARD_S3_943 0x943u
#define GFX_BOARD_S3_948 0x948u
#define GFX_BOARD_S3_94A 0x94Au
#define GFX_BOARD_S3_94B 0x94Bu
#define GFX_BOARD_KORVEN_V3_PLUS 0x951u
#define GFX_BOARD_KORVEN_V3_PLUS_PRO 0x952u
#define GFX_BOARD_KORVEN_STUDIO_V 0x960u
#define GFX_BOARD_KORVEN_STUDIO_V2 0x962u
#define GFX_BOARD_S3_964 0x964u
#define GFX_BOARD_S3_96A 0x96Au
#define GFX_BOARD_S3_96C 0x96Cu
#define GFX_BOARD_S3_9B0 0x9B0u
#define GFX_BOARD_S3_9C0 0x9C0u
#define GFX_BOARD_S3_9C2 0x9C2u
#define GFX_BOARD_S3_9C4 0x9C4u
#define GFX_BOARD_S3_9C6 0x9C6u
#define GFX_BOARD_S3_9C8 0x9C8u
// GLINT-family board models.
#define GFX_BOARD_VELARA_100 0xA10u
#define GFX_BOARD_VELARA_150_VR 0xA13u
#define GFX_BOARD_VELARA_220 0xA14u      // shares the PERMEDIA set-up of 0xA80
#define GFX_BOARD_VELARA_200 0xA20u
#define GFX_BOARD_VELARA_200_PRO 0xA21u
#define GFX_BOARD_VELARA_LITE 0xA30u     // dual GLINT
#define GFX_BOARD_VELARA_LITE_2 0xA31u
#define GFX_BOARD_VELARA_LITE_2_AGP 0xA32u
#define GFX_BOARD_VELARA_LITE_8 0xA33u
#define GFX_BOARD_VELARA_LITE_2V 0xA34u
#define GFX_BOARD_VELARA_LITE_2R 0xA35u
#define GFX_BOARD_VELARA_PRO 0xA40u
#define GFX_BOARD_VELARA_PRO_DUAL 0xA41u
#define GFX_BOARD_VELARA_PRO_GEOMETRY 0xA42u
#define GFX_BOARD_VELARA_PRO_2V 0xA43u
#define GFX_BOARD_VELARA_PRO_2R 0xA44u
#define GFX_BOARD_VELARA_DUO 0xA80u
#define GFX_BOARD_VELARA_PRO_2000 0xB10u
// S3+GLINT combination boards (an S3 chip with a GLINT behind it).
#define GFX_BOARD_COMBI_FIRST 0x980u
#define GFX_BOARD_COMBI_980 0x980u
#define GFX_BOARD_COMBI_981 0x981u
#define GFX_BOARD_COMBI_982 0x982u
#define GFX_BOARD_COMBI_LAST 0x982u

// ---- Colour modes -------------------------------------------------------------------
#define GFX_CM_4_6 1u          // 4 bpp, 6-bit guns
#define GFX_CM_4_8 2u          // 4 bpp, 8-bit guns
#define GFX_CM_8_6 3u          // 8 bpp, 6-bit guns
#define GFX_CM_8_8 4u          // 8 bpp, 8-bit guns
#define GFX_CM_16_444 5u
#define GFX_CM_16_555 6u
#define GFX_CM_16_565 7u
#define GFX_CM_24_888 8u
#define GFX_CM_32_888 9u
#define GFX_CM_32_555DB 10u    // 5:5:5 double-buffered
#define GFX_CM_32_WID4 11u     // 8:8:8 with 4 window-id bits
#define GFX_CM_32_888OL 12u    // 8:8:8 with an overlay byte

// ---- GLINT registers -----------------------------------------------------------------
#include "glintregs.h"

// Render command values of the set-up code.
#define GLINT_RENDER_RECTANGLE 0x40u        // trapezoid primitive, fast fill
#define GLINT_RENDER_RECTANGLE_SYNC 0x48u   // the same, with the sync-on-bitmask bit
