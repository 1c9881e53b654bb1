// The PDEVs of the GLINT engine tests (tests/support/pdev_builder.h): from
// the library's records, and through the miniport and DrvEnablePDEV.
#pragma once
#include "pdev_builder.h"

namespace glintdrv {
#ifdef TROVAM_PATH
using pdevtest::EnabledPdev;
#endif
using pdevtest::ForgetDriverGlobals;
using pdevtest::LibPdev;
}  // namespace glintdrv
