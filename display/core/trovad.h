// TROVAD, the display driver's core: the PDEV and the declarations of every
// core module, for the layers and modules that use the core as a whole.
#pragma once

#include "pdev.h"
#include "hdl.h"
#include "modes.h"
#include "palette.h"
#include "clientlib.h"
#include "dfb.h"
#include "gdidma.h"
#include "escape.h"
#include "directaccess.h"
// The GLINT command stream: register access, FIFO waits, stream writers,
// DMA start, sync and ownership (it needs the whole PDEV).
#include "glintstream.h"
// The services of the layers above, called through the PDEV's table.
#include "services.h"
