// The hand-built PDEV of the display tests (tests/support/pdev_builder.h).
#pragma once
#include "pdev_builder.h"

namespace displaytest {
using pdevtest::BoardKind;
using pdevtest::Geometry;
using pdevtest::kDual;
using pdevtest::kMx;
using pdevtest::kPermedia;
using pdevtest::kPermedia2;
using pdevtest::kSx300;
using pdevtest::kTx500;
using PdevTest = pdevtest::HandPdev;
}  // namespace displaytest
