// Basic types and status codes of the kernel-mode platform, declared for the
// 32-bit x86 build. Our own declarations; only what the drivers use.
#pragma once
#include <cstddef>
#include <cstdint>

#if !defined(__i386__)
#error "the drivers and stand-ins are built for 32-bit x86 (-m32)"
#endif

typedef void VOID;
typedef void* PVOID;
typedef unsigned char UCHAR, *PUCHAR;
typedef signed char CHAR, *PCHAR;
typedef unsigned short USHORT, *PUSHORT;
typedef short SHORT, *PSHORT;
typedef unsigned long ULONG, *PULONG;
typedef long LONG, *PLONG;
typedef unsigned int UINT;
typedef int INT;
typedef unsigned char BOOLEAN, *PBOOLEAN;
typedef int BOOL;
typedef unsigned short WCHAR, *PWCHAR, *PWSTR;
typedef const WCHAR* PCWSTR;
typedef const char* PCSTR;
typedef ULONG NTSTATUS;
typedef ULONG KIRQL;
typedef ULONG ULONG_PTR;
typedef ULONG SIZE_T;

// 64-bit integers are 8-byte aligned as the platform's compiler laid them out.
typedef long long LONGLONG __attribute__((aligned(8)));
typedef unsigned long long ULONGLONG __attribute__((aligned(8)));

typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

static_assert(sizeof(ULONG) == 4 && sizeof(PVOID) == 4, "32-bit build");
static_assert(sizeof(LARGE_INTEGER) == 8 && alignof(LARGE_INTEGER) == 8);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_DATATYPE_MISALIGNMENT ((NTSTATUS)0x80000002L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DOES_NOT_EXIST ((NTSTATUS)0xC00000C0L)
#define NT_SUCCESS(s) (((LONG)(s)) >= 0)

// The exception a probe of memory raises for a range it refuses (an
// address no memory backs, a kernel address probed for user mode, a
// read-only page probed for writing, a misaligned address). Drivers catch
// it around the probe.
struct NtKernelException {
  NTSTATUS code;
};

#define NTAPI
#define PLAT_API extern "C" __attribute__((visibility("default")))
