// The GLINT and PERMEDIA registers by name: the control offsets of a
// device's region 0 and the core registers' tags. The one register header
// of the hardware library, the miniport and the display driver (gfxhw.h
// and the driver's glinthw.h include it). Plain macros, no dependencies.
#pragma once

// ---- GLINT control registers (byte offsets in a device's 128 KB region 0) -----------
#define GLINT_CONTROL_APERTURE_SIZE 0x20000u
#define GLINT_RESET_STATUS 0x0000
#define GLINT_INT_ENABLE 0x0008
#define GLINT_INT_FLAGS 0x0010
#define GLINT_IN_FIFO_SPACE 0x0018
#define GLINT_OUT_FIFO_WORDS 0x0020
#define GLINT_DMA_ADDRESS 0x0028
#define GLINT_DMA_COUNT 0x0030
#define GLINT_ERROR_FLAGS 0x0038
#define GLINT_VCLK_CTL 0x0040           // clock select; PERMEDIA 2 memory-request divider
#define GLINT_APERTURE_ONE 0x0050       // PERMEDIA: ROM access through aperture 1
#define GLINT_APERTURE_TWO 0x0058
#define GLINT_DMA_CONTROL 0x0060
#define GLINT_FIFO_DISCONNECT 0x0068    // PCI disconnect on a lone chip
#define GLINT_CHIP_CONFIG 0x0070
#define GLINT_OUT_DMA_ADDRESS 0x0080    // output FIFO to memory: bus address,
#define GLINT_OUT_DMA_COUNT 0x0088      // and count (a count written starts it)
// PERMEDIA 2 bypass DMA: host memory straight into board memory.
#define GLINT_BYPASS_DMA_ADDRESS 0x00A0
#define GLINT_BYPASS_DMA_STRIDE 0x00B8
#define GLINT_BYPASS_DMA_MEM_ADDRESS 0x00C0
#define GLINT_BYPASS_DMA_SIZE 0x00C8
#define GLINT_BYPASS_DMA_BYTE_MASK 0x00D0
#define GLINT_BYPASS_DMA_CONTROL 0x00D8
// Delta and Gamma in front of the chips.
#define GLINT_DELTA_INT_ENABLE 0x0808
#define GLINT_DELTA_INT_FLAGS 0x0810
#define GLINT_DELTA_FIFO_DISCONNECT 0x0868  // PCI disconnect through a Delta or Gamma
#define GLINT_GAMMA_CHIP_CONFIG 0x0870
#define GAMMA_TABLE_ADDRESS 0x0C00      // bus address of the Gamma DMA's address table
#define GAMMA_TABLE_PAGES 0x0C08        // its size in pages
#define GAMMA_COMMAND_MODE 0x0C40
#define GAMMA_COMMAND_INT_ENABLE 0x0C48
#define GAMMA_COMMAND_INT_FLAGS 0x0C50
#define GAMMA_COMMAND_STATUS 0x0C60
#define GAMMA_CONTROL 0x0040            // Gamma: its control word (the GLINT's clock select offset)
#define GAMMA_CONTEXT_WORDS 0x0C98      // Gamma: words of its last context dump
#define GAMMA_MULTI_APERTURE 0x0D08     // unified frame buffer width code

#define GLINT_LB_MEMORY_CTL 0x1000
#define GLINT_LB_MEMORY_EDO 0x1008      // local-buffer / FIFO-disconnect timing of the probes
#define GLINT_MEM_CONTROL 0x1040        // PERMEDIA
#define GLINT_MEM_CONTROL_P2 0x1080     // PERMEDIA 2 memory control
#define GLINT_MEM_CONFIG_P2 0x10C0      // PERMEDIA 2 memory configuration
#define GLINT_BYPASS_WRITE_MASK 0x1100
#define GLINT_FB_WRITE_MASK_P2 0x1140
#define GLINT_FB_MEMORY_CTL 0x1800
#define GLINT_FB_MODE_SEL 0x1808
#define GLINT_FB_GC_WRITE_MASK 0x1820   // dual GLINT: graphics-core mask
#define GLINT_FB_GC_COLOR_MASK 0x1830

#define GLINT_FIFO_WINDOW 0x2000        // input FIFO (writes) and output FIFO (reads)
#define GLINT_FIFO_WINDOW_BYTES 0x1000  // bytes of the window

// Video timing generator (0x3000 + 8 x n): the GLINT's VTG values, or the
// PERMEDIA's screen base, stride and timing values.
#define GLINT_VTG_BASE 0x3000
#define GLINT_VTG_REG(n) (GLINT_VTG_BASE + 8 * (n))
#define GLINT_VTG_VLIMIT GLINT_VTG_REG(4)
#define GLINT_VTG_VBLANK_END GLINT_VTG_REG(7)
#define GLINT_VIDEO_CONTROL 0x3058      // PERMEDIA video control
#define GLINT_VC_RETRACE_WATCH 0x600u   // VideoControl bits 9, 10: a retrace wait watches bit 7
#define GLINT_VC_RETRACE_PENDING 0x80u  // VideoControl bit 7: reads 0 once the retrace came
#define GLINT_VTG_POLARITY 0x3060       // GLINT sync polarity and VGA loop-through bits
#define GLINT_VTG_FRAME_ROW_ADDR 0x3068 // GLINT; PERMEDIA 2: DDC data lines
#define GLINT_DDC_DATA_P2 0x3068
#define GLINT_VTG_LINE_NUMBER 0x3070
#define GLINT_VTG_SERIAL_CLK 0x3078     // GLINT; PERMEDIA: FIFO control
#define GLINT_VTG_MODE_CTL 0x3080

// RAMDAC: direct register r at 0x4000 + 8 x r.
#define GLINT_DAC_BASE 0x4000
#define GLINT_DAC_REG(r) (GLINT_DAC_BASE + 8 * (r))
#define DAC_WRITE_ADDRESS 0     // palette write address (PERMEDIA 2: index)
#define DAC_PALETTE_DATA 1
#define DAC_PIXEL_MASK 2
#define DAC_READ_ADDRESS 3
#define DAC_INDEX_LOW 4
#define DAC_INDEX_HIGH 5
#define DAC_INDEX_DATA 6
#define DAC_INDEX_CONTROL 7
#define DAC_P2_INDEXED_DATA 10  // PERMEDIA 2 DAC: data of the indexed registers
#define GLINT_P2V_INDEX_LOW 0x4020       // PERMEDIA 2V DAC (byte registers)
#define GLINT_P2V_INDEX_HIGH 0x4028
#define GLINT_P2V_INDEX_DATA 0x4030

#define GLINT_BOARD_CONTROL 0x4800      // GLINT board: DDC, Microwire EEPROM, VGA loop-through
#define GLINT_PERMEDIA_SERIAL 0x5000    // PERMEDIA / Delta: byte register of the serial lines

// PERMEDIA 2 video-stream unit.
#define GLINT_VS_CONFIGURATION 0x5800
#define GLINT_VS_STATUS 0x5808
#define GLINT_VS_SERIAL_BUS 0x5810      // I2C lines of the video port (EEPROM)
#define GLINT_VS_STREAM_A 0x5900
#define GLINT_VS_STREAM_B 0x5A00

#define GLINT_LOCAL_BUFFER_STRAP 0x6000 // read: board strap; write: double-buffer select
#define GLINT_DISPLAY_SELECT 0x6008
#define GLINT_VGA_SEQ_INDEX 0x63C4      // PERMEDIA VGA sequencer (index byte, data at 0x63C5)
#define GLINT_VGA_SEQ_DATA 0x63C5

// ---- GLINT core registers: the register of tag t lies at 0x8000 + 8 x t --------------
// The input FIFO takes the same tags in its words.
#define GLINT_CORE_BASE 0x8000
#define GLINT_TAG_REG(tag) (GLINT_CORE_BASE + 8 * (tag))

// Interrupt enable and flag bits.
#define GLINT_INT_DMA 0x01
#define GLINT_INT_ERROR 0x08
#define GLINT_INT_RETRACE 0x10
#define GLINT_INT_GAMMA_COMMAND 0x2000

// Core register tags.
#define GLTAG_START_X_DOM 0x000u
#define GLTAG_DX_DOM 0x001u
#define GLTAG_START_X_SUB 0x002u
#define GLTAG_DX_SUB 0x003u
#define GLTAG_START_Y 0x004u
#define GLTAG_DY 0x005u
#define GLTAG_COUNT 0x006u
#define GLTAG_RENDER 0x007u
#define GLTAG_CONTINUE_NEW_LINE 0x008u
#define GLTAG_CONTINUE_NEW_DOM 0x009u
#define GLTAG_CONTINUE_NEW_SUB 0x00Au
#define GLTAG_CONTINUE 0x00Bu
#define GLTAG_BIT_MASK_PATTERN 0x00Du
#define GLTAG_RASTERIZER_MODE 0x014u
#define GLTAG_Y_LIMITS 0x015u
#define GLTAG_SCANLINE_OWNERSHIP 0x016u
#define GLTAG_WAIT_FOR_COMPLETION 0x017u
#define GLTAG_PIXEL_SIZE 0x018u
#define GLTAG_X_LIMITS 0x019u
#define GLTAG_RECTANGLE_ORIGIN 0x01Au       // PERMEDIA 2 rectangle primitive: origin and size (y << 16 | x)
#define GLTAG_RECTANGLE_SIZE 0x01Bu
#define GLTAG_300SX_026 0x026u              // 300SX only
#define GLTAG_300SX_027 0x027u
#define GLTAG_PACKED_DATA_LIMITS 0x02Au
#define GLTAG_SCISSOR_MODE 0x030u
#define GLTAG_SCISSOR_MIN 0x031u
#define GLTAG_SCISSOR_MAX 0x032u
#define GLTAG_SCREEN_SIZE 0x033u
#define GLTAG_AREA_STIPPLE_MODE 0x034u
#define GLTAG_LINE_STIPPLE_MODE 0x035u
#define GLTAG_LOAD_LINE_STIPPLE_COUNTERS 0x036u
#define GLTAG_WINDOW_ORIGIN 0x039u
#define GLTAG_AREA_STIPPLE_PATTERN0 0x040u  // pattern n at 0x040 + n
#define GLTAG_AREA_STIPPLE_PATTERN(n) (GLTAG_AREA_STIPPLE_PATTERN0 + (n))
#define GLTAG_TEXTURE_ADDRESS_MODE 0x070u
#define GLTAG_S_START 0x071u
#define GLTAG_DS_DX 0x072u
#define GLTAG_DS_DY_DOM 0x073u
#define GLTAG_T_START 0x074u
#define GLTAG_DT_DX 0x075u
#define GLTAG_DT_DY_DOM 0x076u
#define GLTAG_DS_DY 0x07Bu
#define GLTAG_DT_DY 0x07Cu
#define GLTAG_TEXTURE_READ_MODE 0x090u
#define GLTAG_TEXEL_LUT_MODE 0x09Cu
#define GLTAG_TEXEL0 0x0C0u                       // Texel0 to Texel7: 0x0C0 to 0x0C7
#define GLTAG_INTERP0 0x0C8u                      // Interp0 to Interp4: 0x0C8 to 0x0CC
#define GLTAG_TEXTURE_FILTER 0x0CDu
#define GLTAG_TEX_BASE_ADDRESS0 0x0A0u            // level base addresses: 0x0A0 to 0x0AB
// Host-stepped primitive messages: coverage, start, draw / pass over a
// pixel (span goes on), draw / pass over and end the span, sub-pixel
// correction.
#define GLTAG_HOST_COVERAGE 0x020u
#define GLTAG_HOST_START 0x021u
#define GLTAG_HOST_DRAW 0x022u
#define GLTAG_HOST_PASS 0x023u
#define GLTAG_HOST_DRAW_END 0x024u
#define GLTAG_HOST_PASS_END 0x025u
#define GLTAG_HOST_CORRECTION 0x028u
#define GLTAG_PM_TEXTURE_READ_MODE 0x0CEu         // PERMEDIA: texture read mode (the GLINT's is 0x090)
#define GLTAG_TEXTURE_DATA_FORMAT 0x0CFu
#define GLTAG_TEXTURE_COLOR_MODE 0x0D0u
#define GLTAG_FOG_MODE 0x0D2u
#define GLTAG_COLOR_DDA_MODE 0x0FCu
#define GLTAG_CONSTANT_COLOR 0x0FDu
#define GLTAG_COLOR 0x0FEu
#define GLTAG_ALPHA_TEST_MODE 0x100u
#define GLTAG_ANTIALIAS_MODE 0x101u
#define GLTAG_ALPHA_BLEND_MODE 0x102u
#define GLTAG_DITHER_MODE 0x103u
#define GLTAG_FB_SOFTWARE_WRITE_MASK 0x104u
#define GLTAG_LOGICAL_OP_MODE 0x105u
#define GLTAG_FB_WRITE_DATA 0x106u
#define GLTAG_ROUTER_MODE 0x108u
#define GLTAG_LB_READ_MODE 0x110u
#define GLTAG_LB_READ_FORMAT 0x111u
#define GLTAG_LB_SOURCE_OFFSET 0x112u
#define GLTAG_LB_WINDOW_BASE 0x117u
#define GLTAG_LB_WRITE_MODE 0x118u
#define GLTAG_LB_WRITE_FORMAT 0x119u
#define GLTAG_LB_WINDOW_OFFSET 0x11Fu        // MX: the window origin of the patched local buffer
#define GLTAG_WINDOW 0x130u
#define GLTAG_STENCIL_MODE 0x131u
#define GLTAG_STENCIL 0x133u
#define GLTAG_DEPTH_MODE 0x134u
#define GLTAG_DEPTH 0x135u
#define GLTAG_FAST_CLEAR_DEPTH 0x13Cu
#define GLTAG_FB_READ_MODE 0x150u
#define GLTAG_FB_SOURCE_OFFSET 0x151u
#define GLTAG_FB_PIXEL_OFFSET 0x152u
#define GLTAG_FB_WINDOW_BASE 0x156u
#define GLTAG_FB_WRITE_MODE 0x157u
#define GLTAG_FB_HW_WRITE_MASK 0x158u
#define GLTAG_FB_BLOCK_COLOR 0x159u
#define GLTAG_FB_READ_PIXEL 0x15Au          // PERMEDIA: pixel size of the frame buffer
#define GLTAG_FB_FAST_FILL_SELECT 0x15Fu
#define GLTAG_FB_FAST_FILL_COLOR 0x160u
#define GLTAG_FILTER_MODE 0x180u
#define GLTAG_STATISTIC_MODE 0x181u
#define GLTAG_MIN_REGION 0x182u
#define GLTAG_MAX_REGION 0x183u
#define GLTAG_SYNC 0x188u
#define GLTAG_SUSPEND_UNTIL_FRAME_BLANK 0x18Fu
#define GLTAG_FEEDBACK_DATA_FIRST 0x1F0u   // output-FIFO tags of feedback and selection data
#define GLTAG_FEEDBACK_DATA_LAST 0x1FEu
#define GLTAG_YUV_MODE 0x1E3u
// The chroma test of the MX and PERMEDIA class: its bounds, and its mode in
// the register of YUVMode.
#define GLTAG_CHROMA_UPPER_BOUND 0x1E1u
#define GLTAG_CHROMA_LOWER_BOUND 0x1E2u
#define GLTAG_CHROMA_TEST_MODE GLTAG_YUV_MODE
#define GLTAG_DELTA_MODE 0x260u
#define GLTAG_BROADCAST_MASK 0x26Fu
#define GLTAG_GAMMA_GEOMETRY_MODE 0x292u
#define GLTAG_GAMMA_TRANSFORM_MODE 0x295u
#define GLTAG_GAMMA_NORMALIZE_MODE 0x29Du
#define GLTAG_GAMMA_RECTANGLE_2D_CONTROL 0x29Eu  // Gamma: 2-D rectangles clipped per rectangle (1)
#define GLTAG_GAMMA_DMA_ADDRESS 0x530u      // Gamma: input DMA address and count
#define GLTAG_GAMMA_DMA_COUNT 0x531u
#define GLTAG_GAMMA_RECT_DMA_CONTROL 0x535u  // Gamma rectangle input DMA: width | height << 12 | 0x3000000
#define GLTAG_GAMMA_RECT_DMA_ADDRESS 0x536u  // (starts it), source bus address, row stride in bytes,
#define GLTAG_GAMMA_RECT_DMA_STRIDE 0x537u   // and the tag the words are fed to
#define GLTAG_GAMMA_RECT_DMA_TARGET 0x538u
#define GLTAG_GAMMA_OUT_RECT_CONTROL 0x539u // Gamma output DMA: rectangle control, address and stride,
#define GLTAG_GAMMA_OUT_RECT_ADDRESS 0x53Au
#define GLTAG_GAMMA_OUT_RECT_STRIDE 0x53Bu
#define GLTAG_GAMMA_OUT_DMA_ADDRESS 0x53Cu  // then the destination address and count
#define GLTAG_GAMMA_OUT_DMA_COUNT 0x53Du
#define GLTAG_GAMMA_CHIPS 0x53Eu            // Gamma: the source rasterisers of the output DMA
#define GLTAG_GAMMA_OUT_DMA_LIMIT 0x542u    // Gamma output DMA: most words a transfer may store
// Gamma context: the dump (mask, then the end tag), the restore stream
// (mask, then the context words under a hold header of tag 0x1BA).
#define GLTAG_GAMMA_CONTEXT_DUMP 0x1B8u
#define GLTAG_GAMMA_CONTEXT_RESTORE 0x1B9u
#define GLTAG_GAMMA_CONTEXT_DATA 0x1BAu
#define GLTAG_GAMMA_END 0x1FFu
// Colour lookup table: index, then auto-incrementing data.
#define GLTAG_LUT_INDEX 0x098u
#define GLTAG_LUT_DATA 0x099u
#define GLTAG_MX_CONTEXT_RESET 0x107u      // MX: written 0 before a context is saved
// PERMEDIA texture map of the DirectDraw texture blits: its base address
// in texels and its format (pitch partial products, texel size).
#define GLTAG_PM_TEXTURE_BASE_ADDRESS 0x0B0u
#define GLTAG_PM_TEXTURE_MAP_FORMAT 0x0B1u

// ---- S3 streams processor (display driver's overlay code) -------------------------
// Byte offsets in the S3 chip's memory-mapped register window. Window
// start words hold (x + 1) << 16 | (y + 1); size words (width - 1) << 16 |
// height; addresses are byte offsets in video memory.
#define S3SP_PRIMARY_CONTROL 0x8180       // primary stream: format bits 24-26, doubling bits 28-30
#define S3SP_CKEY_CONTROL 0x8184          // colour key: key (or lower bound) RGB bits 0-23, precision 24-26, on bit 28
#define S3SP_SECONDARY_CONTROL 0x8190     // secondary stream: DDA init bits 0-11, format 24-26, filter 28-30
#define S3SP_CKEY_UPPER 0x8194            // chroma key upper bound (RGB bits 0-23)
#define S3SP_SECONDARY_STRETCH 0x8198     // horizontal scale: K1 bits 0-10, K2 bits 16-26
#define S3SP_COLOR_ADJUST 0x819C          // colour adjustment (below)
#define S3SP_BLEND_CONTROL 0x81A0         // compose mode bits 24-26
#define S3SP_PRIMARY_FB0 0x81C0           // primary stream frame-buffer address 0
#define S3SP_PRIMARY_FB1 0x81C4           // and 1
#define S3SP_PRIMARY_STRIDE 0x81C8        // primary stream stride in bytes (bits 0-11)
#define S3SP_DOUBLE_BUFFER 0x81CC         // buffer select of both streams
#define S3SP_SECONDARY_FB0 0x81D0         // secondary stream frame-buffer address 0
#define S3SP_SECONDARY_FB1 0x81D4         // and 1
#define S3SP_SECONDARY_STRIDE 0x81D8      // secondary stream stride in bytes (bits 0-11)
#define S3SP_OPAQUE_CONTROL 0x81DC        // opaque overlay control
#define S3SP_K1_VSCALE 0x81E0             // vertical scale: source height - 1
#define S3SP_K2_VSCALE 0x81E4             // source height - destination height
#define S3SP_DDA_VERTICAL 0x81E8          // vertical DDA accumulator start
#define S3SP_FIFO_RAS 0x81EC              // streams FIFO and memory timing control
#define S3SP_PRIMARY_START 0x81F0         // primary stream window start
#define S3SP_PRIMARY_SIZE 0x81F4          // primary stream window size
#define S3SP_SECONDARY_START 0x81F8       // secondary stream window start
#define S3SP_SECONDARY_SIZE 0x81FC        // secondary stream window size
#define S3SP_FIFO_CONTROL 0x8200          // FIFO thresholds of both streams
#define S3SP_FIFO_THRESHOLD 0x8204        // secondary FIFO thresholds of the 3-D chips
#define S3SP_FIFO_TIMING 0x8208           // memory request timing
#define S3SP_MIU_TIMING 0x820C            // memory interface timing
#define S3SP_SUBSYSTEM_STATUS 0x8504      // 3-D chips: free command FIFO slots in bits 8-12
#define S3SP_FIFO_FREE_SHIFT 8
#define S3SP_FIFO_FREE_MASK 0x1Fu
#define S3SP_ENGINE_STATUS 0x9AE8         // engine status word: bit 9 busy
#define S3SP_ENGINE_BUSY 0x0200u
// Format fields (bits 24-26 of the stream control words).
#define S3SP_FORMAT_SHIFT 24
#define S3SP_FMT_RGB8 0u                  // primary only: palette
#define S3SP_FMT_YCBCR422 1u              // secondary: YUY2
#define S3SP_FMT_KRGB15 3u
#define S3SP_FMT_YUV211 4u                // secondary: Y211
#define S3SP_FMT_RGB16 5u
#define S3SP_FMT_RGB24 6u
#define S3SP_FMT_XRGB32 7u
#define S3SP_FILTER_SHIFT 28               // secondary filter: 0 none, 1 linear (up to 2x), 2 bilinear
#define S3SP_CKEY_ON 0x10000000u
#define S3SP_CKEY_PRECISION_SHIFT 24       // compared bits per gun, less one
// Compose modes: 0 the secondary over the primary, 5 the secondary where
// the primary shows the key.
#define S3SP_BLEND_SHIFT 24
#define S3SP_BLEND_KEY_ON_PRIMARY 5u
#define S3SP_WINDOW_OFF 0x07FF07FFu        // a window start off the screen
// Colour adjustment: brightness bits 0-7 (signed), contrast bits 8-12,
// saturation times cosine of the hue bits 16-20 and times sine bits 24-28
// (signed, eighths), on bit 31.
#define S3SP_CADJ_CONTRAST_SHIFT 8
#define S3SP_CADJ_KC_SHIFT 16
#define S3SP_CADJ_KS_SHIFT 24
#define S3SP_CADJ_ON 0x80000000u
// VGA and S3 CRTC registers of the streams code (ports by number).
#define S3_VGA_DAC_READ_INDEX 0x3C7
#define S3_VGA_DAC_DATA 0x3C9
#define S3_VGA_CRTC_INDEX 0x3D4
#define S3_VGA_CRTC_DATA 0x3D5
#define S3_VGA_STATUS1 0x3DA               // input status 1: bit 3 vertical retrace
#define S3_VGA_STATUS1_VRETRACE 0x08u
#define S3_CR_HBLANK_START 0x02
#define S3_CR_HBLANK_END 0x03
#define S3_CR_VSYNC_END 0x11               // bit 7: CR0-CR7 write-protected
#define S3_CR_PROTECT 0x80u
#define S3_CR_LOCK1 0x38                   // extension lock keys
#define S3_CR_LOCK2 0x39
#define S3_CR_LOCK1_KEY 0x48
#define S3_CR_LOCK2_KEY 0xA0
#define S3_CR_EXT_HORIZONTAL 0x5D          // horizontal overflow: bit 2 blank start bit 8
#define S3_CR_STREAMS 0x67                 // bits 2-3 both set: streams processor on
#define S3_CR_STREAMS_ON 0x0Cu
#define S3_CR_START_HIGH 0x0C              // display start address (double words)
#define S3_CR_START_LOW 0x0D
#define S3_CR_START_EXT 0x69               // display start bits 16-20
