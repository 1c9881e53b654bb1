// The S3 family's chip codes (the chip id the library reads and reports),
// public so that callers outside the library can tell the chips apart.
#pragma once
#include "gfxtypes.h"

enum s3_chip : u16 {
  S3_805 = 0xA0, S3_805I = 0xA8, S3_928 = 0x90, S3_928P = 0xB0, S3_V864 = 0xC0, S3_V964 = 0xD0,
  S3_TRIO32 = 0x8810, S3_TRIO64 = 0x8811, S3_TRIO64VP = 0x7711, S3_TRIO64V2DX = 0x8901, S3_TRIO64V2GX = 0x7901,
  S3_VIRGE = 0x5631, S3_VIRGE_DX = 0x8A01, S3_VIRGE_GX = 0x7A01, S3_VIRGE_GX2 = 0x8A10, S3_VIRGE_VX = 0x883D,
  S3_DUO_M5 = 0x8C01, S3_V866 = 0x8880, S3_V868 = 0x8890, S3_V968 = 0x88B0, S3_V968_ALIAS = 0x88F0
};
