// The front surface (dfb.cpp).
#pragma once
#include "pdev.h"

BOOL bSurfaceCreateFront(PDEV* ppdev);
BOOL bSurfaceDestroyFront(PDEV* ppdev);
