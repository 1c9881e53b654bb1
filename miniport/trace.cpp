// The trace module: hooks with the tracing interface of the driver set that
// do nothing, since the drivers do not log.
#include "trovam.h"

VOID trt_trace_init(VOID) {}
VOID trt_trace_exit(VOID) {}
VOID trt_trace_level(ULONG) {}
VOID trt_trace_flags(ULONG) {}
VOID trt_trace_mark(const char*) {}
VOID trt_trace_pos(const char*, ULONG) {}
VOID trt_trace_in(const char*) {}
VOID trt_trace_out(const char*) {}
VOID trt_trace_var(const char*, ULONG) {}
VOID trt_assert(BOOLEAN, const char*) {}
