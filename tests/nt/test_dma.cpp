// The bus-master stand-ins: pool pages with physical addresses, MDLs and the
// access checks of page locking, adapters and transfers, interrupts and
// IRQL, delays, sections and handles, and the request path of a driver's
// own device with the user-mode API.
#include <cstring>
#include <string>
#include <vector>

#include "hw/irq.h"
#include "nt_fixture.h"
#include "ntsimio.h"

namespace {

class DmaStandIns : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on a machine that was not
  // built.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(hw::MachineDesc{}, &err)) << err;
  }
  void TearDown() override { hw::ResetMachine(); }
  // Page locking reports a refusal by throwing, so the exception is turned into false and its
  // status goes out through code, which is left alone on success. After true the pages are locked
  // and the caller has to unlock them before it frees the MDL.
  static bool Probe(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op, NTSTATUS* code = nullptr) {
    try {
      MmProbeAndLockPages(mdl, mode, op);
      return true;
    } catch (const NtKernelException& e) {
      if (code) *code = e.code;
      return false;
    }
  }
};

TEST_F(DmaStandIns, LargeNonpagedPoolIsPagesWithPhysicalAddresses) {
  // A request of one full page is enough to get page memory; the 64 bytes below come from the same
  // pool type but have no physical address.
  auto big = static_cast<uint8_t*>(ExAllocatePool(NonPagedPool, 4096));
  ASSERT_TRUE(big);
  EXPECT_EQ(hw::HostAddr(big) % 4096, 0u);
  EXPECT_NE(MmGetPhysicalAddress(big).QuadPart, 0);
  EXPECT_EQ(big[100], 0xA5);  // not cleared
  void* small = ExAllocatePool(NonPagedPool, 64);
  EXPECT_EQ(MmGetPhysicalAddress(small).QuadPart, 0);  // heap memory
  void* paged = ExAllocatePool(PagedPool, 8192);
  EXPECT_EQ(MmGetPhysicalAddress(paged).QuadPart, 0);
  ExFreePool(big);
  ExFreePool(small);
  ExFreePool(paged);
  EXPECT_EQ(nt::PoolStatistics().live_blocks, 0u);
  // The pages do not count as contiguous-memory calls of a driver.
  EXPECT_EQ(hw::Faults().ContiguousCalls(), 0u);
}

TEST_F(DmaStandIns, ProbesCheckModeAndAccess) {
  nt::Process* p = nt::CreateUserProcess("client");
  auto rw = static_cast<uint8_t*>(nt::UserAlloc(p, 3 * 4096));
  auto ro = static_cast<uint8_t*>(nt::UserAlloc(p, 4096, true));
  void* kernel = ExAllocatePool(NonPagedPool, 4096);
  ASSERT_TRUE(rw && ro && kernel);
  // The user addresses belong to p, so p has to be the current process while they are probed.
  nt::ProcessScope scope(p);
  // A read-only user page refuses writes even in kernel mode, and pool memory refuses user mode
  // even for reading. The first case starts 0x10 into a page, so its 4096 bytes reach 0x10 bytes
  // into the next page and both must be accessible.
  struct Case {
    void* va;
    KPROCESSOR_MODE mode;
    LOCK_OPERATION op;
    bool ok;
  } const cases[] = {
      {rw + 0x10, UserMode, IoModifyAccess, true}, {ro, UserMode, IoReadAccess, true},
      {ro, UserMode, IoWriteAccess, false},       {ro, KernelMode, IoWriteAccess, false},
      {kernel, UserMode, IoReadAccess, false},    {kernel, KernelMode, IoWriteAccess, true},
      {reinterpret_cast<void*>(0x1000), KernelMode, IoReadAccess, false},
  };
  for (const Case& c : cases) {
    PMDL mdl = IoAllocateMdl(c.va, 4096, FALSE, FALSE, nullptr);
    ASSERT_TRUE(mdl);
    NTSTATUS code = 0;
    EXPECT_EQ(Probe(mdl, c.mode, c.op, &code), c.ok) << c.va << " mode " << int(c.mode);
    // Only a probe that succeeded holds a lock; after a refusal the MDL is just freed.
    if (c.ok) {
      MmUnlockPages(mdl);
    } else {
      EXPECT_EQ(code, STATUS_ACCESS_VIOLATION);
    }
    IoFreeMdl(mdl);
    // The log has an entry for refused probes too, and it outlives the MDL.
    EXPECT_EQ(nt::LockLog().back().mode, c.mode);
    EXPECT_EQ(nt::LockLog().back().operation, c.op);
  }
  ExFreePool(kernel);
  EXPECT_EQ(nt::MdlsAllocated(), 0u);
  // A refused probe is an exception the driver may handle, so it does not count as a driver fault.
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(DmaStandIns, TransfersComeInPhysicallyContiguousPieces) {
  nt::Process* p = nt::CreateUserProcess("client");
  auto mem = static_cast<uint8_t*>(nt::UserAlloc(p, 3 * 4096));
  nt::ProcessScope scope(p);
  // Starting 0x100 into a page, the 8192 bytes touch three pages, with 3840, 4096 and 256 bytes in
  // them. That is why three pages were allocated for a two-page length.
  PMDL mdl = IoAllocateMdl(mem + 0x100, 2 * 4096, FALSE, FALSE, nullptr);
  ASSERT_TRUE(Probe(mdl, UserMode, IoReadAccess));
  // User pages are scattered: one piece per page.
  ULONG len = 2 * 4096;
  // The length goes in as the bytes wanted and comes back as the bytes that are contiguous at the
  // returned address: 8192 in, 3840 out. A caller has to advance by the returned length and call
  // again.
  PHYSICAL_ADDRESS a = IoMapTransfer(nullptr, mdl, nullptr, mem + 0x100, &len, TRUE);
  EXPECT_EQ(len, 4096u - 0x100);
  EXPECT_EQ(a.u.LowPart, nt::VirtualToPhysical(p, mem + 0x100));
  // What is left after the first piece: 8192 - 3840 = 4352 bytes, of which one page is mapped. The
  // last 256 bytes would take a third call.
  len = 4096 + 0x100;
  a = IoMapTransfer(nullptr, mdl, nullptr, mem + 4096, &len, TRUE);
  EXPECT_EQ(len, 4096u);
  EXPECT_EQ(a.u.LowPart, nt::VirtualToPhysical(p, mem + 4096));
  // A system mapping of the locked pages shows the same memory.
  auto sys = static_cast<uint8_t*>(MmGetSystemAddressForMdl(mdl));
  ASSERT_TRUE(sys);
  // The system address corresponds to the start of the MDL, not of the page, so index 4096 here is
  // mem + 0x1100.
  sys[4096] = 0x5C;
  EXPECT_EQ(mem[0x100 + 4096], 0x5C);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  // Nonpaged pool: contiguous, one piece.
  void* pool = ExAllocatePool(NonPagedPool, 3 * 4096);
  PMDL np = IoAllocateMdl(pool, 3 * 4096, FALSE, FALSE, nullptr);
  // Nonpaged pool is resident, so this takes the place of probing and locking, and no unlock comes
  // before the free.
  MmBuildMdlForNonPagedPool(np);
  EXPECT_EQ(MmGetSystemAddressForMdl(np), pool);
  len = 3 * 4096;
  a = IoMapTransfer(nullptr, np, nullptr, pool, &len, TRUE);
  EXPECT_EQ(len, 3u * 4096);
  EXPECT_EQ(a.QuadPart, MmGetPhysicalAddress(pool).QuadPart);
  IoFreeMdl(np);
  ExFreePool(pool);
}

// What Channel returns on its next run; it decides whether the map registers of that run stay
// allocated.
IO_ALLOCATION_ACTION g_action;
KIRQL g_irql_seen;
PVOID g_base;
// Records the IRQL and the register base of the run and counts it through context, which must
// point to an int.
IO_ALLOCATION_ACTION Channel(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context) {
  g_irql_seen = KeGetCurrentIrql();
  g_base = base;
  ++*static_cast<int*>(context);
  return g_action;
}

TEST_F(DmaStandIns, AdapterChannelRunsAtOnceAndKeepsRegistersWhenAsked) {
  DEVICE_DESCRIPTION dd{};
  dd.Master = TRUE;
  dd.InterfaceType = PCIBus;
  ULONG n = 0;
  // Comes before HalGetAdapter, which reports this count through n.
  nt::SetMapRegisterCount(600);
  PADAPTER_OBJECT adapter = HalGetAdapter(&dd, &n);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(n, 600u);
  int runs = 0;
  KIRQL old;
  // Adapter channels have to be requested at DISPATCH_LEVEL; the request made at the end of the
  // test, after lowering, is counted as a fault.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  g_action = DeallocateObjectKeepRegisters;
  EXPECT_EQ(IoAllocateAdapterChannel(adapter, nullptr, 512, Channel, &runs), STATUS_SUCCESS);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(g_irql_seen, static_cast<KIRQL>(DISPATCH_LEVEL));
  EXPECT_EQ(nt::Adapters()[0].in_use, 512u);
  // The next run of Channel overwrites g_base, and the base of the kept registers is needed later
  // to free them.
  PVOID kept = g_base;
  g_action = DeallocateObject;
  // DeallocateObject gives back the registers of this run when Channel returns, so the count stays
  // at the 512 kept by the first run.
  EXPECT_EQ(IoAllocateAdapterChannel(adapter, nullptr, 512, Channel, &runs), STATUS_SUCCESS);
  EXPECT_EQ(nt::Adapters()[0].in_use, 512u);
  // One more than the 600 registers of the adapter, so the request fails.
  EXPECT_EQ(IoAllocateAdapterChannel(adapter, nullptr, 601, Channel, &runs), STATUS_INSUFFICIENT_RESOURCES);
  KeLowerIrql(old);
  IoFreeMapRegisters(adapter, kept, 512);
  EXPECT_EQ(nt::Adapters()[0].in_use, 0u);
  EXPECT_TRUE(nt::DriverFaults().empty());
  // Below DISPATCH_LEVEL the request is a driver fault.
  IoAllocateAdapterChannel(adapter, nullptr, 1, Channel, &runs);
  EXPECT_EQ(nt::Adapters()[0].channel_irql_faults, 1u);
  // A device that is not a bus master gets no adapter.
  dd.Master = FALSE;
  EXPECT_FALSE(HalGetAdapter(&dd, &n));
}

TEST_F(DmaStandIns, CommonBuffers) {
  DEVICE_DESCRIPTION dd{};
  dd.Master = TRUE;
  ULONG n;
  PADAPTER_OBJECT adapter = HalGetAdapter(&dd, &n);
  PHYSICAL_ADDRESS logical;
  // Makes common buffers start 0x800 bytes into a page, which the remainder of the logical address
  // shows below.
  nt::SetCommonBufferMisalignment(0x800);
  PVOID va = HalAllocateCommonBuffer(adapter, 8192, &logical, TRUE);
  ASSERT_TRUE(va);
  EXPECT_EQ(logical.QuadPart % 4096, 0x800);
  EXPECT_EQ(logical.QuadPart, MmGetPhysicalAddress(va).QuadPart);
  // The length has to match the allocation: 4096 against 8192 is recorded as a driver fault and
  // does not throw.
  HalFreeCommonBuffer(adapter, 4096, logical, va, TRUE);  // wrong length
  EXPECT_EQ(nt::DriverFaults().size(), 1u);
  HalFreeCommonBuffer(adapter, 8192, logical, va, TRUE);
  EXPECT_EQ(nt::CommonBuffersInUse(), 0u);
  // Arms a failure for the next common buffer, so the allocation below returns null although
  // nothing else is in use.
  hw::Faults().FailAt(hw::FaultSite::CommonBuffer, 1);
  EXPECT_FALSE(HalAllocateCommonBuffer(adapter, 4096, &logical, TRUE));
}

int g_isr_calls;
// Chooses whether Isr drops the line and claims the interrupt or leaves the line raised and
// declines.
bool g_isr_claims;
int g_source;
// Drops the line before claiming, since a level-sensitive line that stays raised would still be
// asking for service after the return.
BOOLEAN Isr(PKINTERRUPT, PVOID) {
  ++g_isr_calls;
  if (g_isr_claims) hw::Irq().Set(9, &g_source, false);
  return g_isr_claims;
}

TEST_F(DmaStandIns, InterruptsAreServedAboveTheCurrentIrql) {
  KIRQL irql;
  KAFFINITY aff;
  const ULONG vector = HalGetInterruptVector(PCIBus, 0, 9, 9, &irql, &aff);
  ASSERT_NE(vector, 0u);
  EXPECT_EQ(nt::VectorLine(vector), 9u);
  EXPECT_GT(irql, static_cast<KIRQL>(DISPATCH_LEVEL));
  EXPECT_EQ(HalGetInterruptVector(PCIBus, 0, 0, 0, &irql, &aff), 0u);
  PKINTERRUPT k = nullptr, k2 = nullptr;
  // The FALSE after LevelSensitive makes this connection exclusive. The second attempt offers to
  // share and is refused all the same.
  ASSERT_EQ(IoConnectInterrupt(&k, Isr, nullptr, nullptr, vector, irql, irql, LevelSensitive, FALSE, aff, FALSE),
            STATUS_SUCCESS);
  // An exclusive connection shares with nobody.
  EXPECT_EQ(IoConnectInterrupt(&k2, Isr, nullptr, nullptr, vector, irql, irql, LevelSensitive, TRUE, aff, FALSE),
            STATUS_INVALID_PARAMETER);
  g_isr_calls = 0;
  g_isr_claims = true;
  KIRQL old;
  // Raised to the interrupt's own level, so the line set next stays pending.
  KeRaiseIrql(irql, &old);
  hw::Irq().Set(9, &g_source, true);
  KeStallExecutionProcessor(1);
  EXPECT_EQ(g_isr_calls, 0);  // masked at its own IRQL
  // The pending interrupt is delivered before this returns: the count goes from 0 to 1 with no
  // further stall.
  KeLowerIrql(old);
  EXPECT_EQ(g_isr_calls, 1);
  EXPECT_EQ(nt::InterruptConnections()[0].irql_seen, irql);
  // No routine claims it: recorded and masked, not a hang.
  g_isr_claims = false;
  hw::Irq().Set(9, &g_source, true);
  KeStallExecutionProcessor(1);
  // The line is still raised, so without masking this second stall would call Isr again. The total
  // stays at 2, one claimed and one declined.
  KeStallExecutionProcessor(1);
  EXPECT_EQ(g_isr_calls, 2);
  ASSERT_EQ(nt::DriverFaults().size(), 1u);
  EXPECT_EQ(nt::DriverFaults()[0].what, "interrupt that no routine claimed");
  // Isr declined and so left the line raised; it is dropped here before the routine is
  // disconnected.
  hw::Irq().Set(9, &g_source, false);
  IoDisconnectInterrupt(k);
}

TEST_F(DmaStandIns, DelaysMoveVirtualTime) {
  const hw::u64 t0 = hw::Now();
  const ULONGLONG c0 = RDTSC();
  LARGE_INTEGER li;
  // A negative value is a delay relative to now, in units of 100 ns.
  li.QuadPart = -100000;  // 10 ms
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &li), STATUS_SUCCESS);
  // 100000 units of 100 ns are 10000000 ns. The clock counts nanoseconds, and the time-stamp
  // counter advances by one for each.
  EXPECT_EQ(hw::Now() - t0, 10000000u);
  EXPECT_EQ(RDTSC() - c0, 10000000u);
  EXPECT_EQ(RDMSR(0x200), 0u);
  // Entry 0 reads back through a pair of registers: 0x200 gives the first value and 0x201 the
  // second. Before this call 0x200 reads 0.
  nt::SetMtrr(0, 0x12345006, 0xFFF000800ull);
  EXPECT_EQ(RDMSR(0x200), 0x12345006u);
  EXPECT_EQ(RDMSR(0x201), 0xFFF000800ull);
}

TEST_F(DmaStandIns, PhysicalMemorySectionViews) {
  nt::Process* p = nt::CreateUserProcess("client");
  nt::ProcessScope scope(p);
  W name("\\device\\physicalmemory");
  UNICODE_STRING us = name.us();
  OBJECT_ATTRIBUTES oa;
  // The attributes keep a pointer to us, and us points into the buffer of name, so both must live
  // until the last open call.
  InitializeObjectAttributes(&oa, &us, 0, nullptr, nullptr);
  HANDLE h = nullptr;
  EXPECT_EQ(ZwOpenSection(&h, SECTION_ALL_ACCESS, &oa), STATUS_OBJECT_NAME_NOT_FOUND);  // case matters without the flag
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  ASSERT_EQ(ZwOpenSection(&h, SECTION_ALL_ACCESS, &oa), STATUS_SUCCESS);
  void* page = ExAllocatePool(NonPagedPool, 4096);
  std::memset(page, 0x3C, 4096);
  LARGE_INTEGER off;
  // Deliberately off a page boundary by 0x10, to show how the mapping rounds.
  off.QuadPart = MmGetPhysicalAddress(page).QuadPart + 0x10;
  ULONG size = 0x20;
  PVOID base = nullptr;
  // Both off and size are read and written. Asked for 0x20 bytes at 0x10 into the page, the call
  // moves off back by 0x10 to the page start and widens size to 4096, so the wanted byte is at
  // base + 0x10.
  ASSERT_EQ(ZwMapViewOfSection(h, NtCurrentProcess(), &base, 0, size, &off, &size, ViewShare, 0, PAGE_READONLY),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 4096u);  // whole pages from the page of the offset
  EXPECT_EQ(off.QuadPart, MmGetPhysicalAddress(page).QuadPart);
  EXPECT_EQ(static_cast<uint8_t*>(base)[0x10], 0x3C);
  auto views = nt::ProcessMappings(p);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].read_only && views[0].section);
  // An address inside the view is enough to unmap it; the second call then finds nothing mapped at
  // base.
  EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), static_cast<uint8_t*>(base) + 0x10), STATUS_SUCCESS);
  EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_NOT_MAPPED_VIEW);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
  ExFreePool(page);
}

TEST_F(DmaStandIns, HandlesGrantOnlyTheirAccessToUserModeReferences) {
  nt::Process* p = nt::CreateUserProcess("client");
  // The handle grants reading only, which the references below are measured against.
  HANDLE ro = nt::CreateSection(p, 8192, SECTION_MAP_READ);
  ASSERT_TRUE(ro);
  nt::ProcessScope scope(p);
  PVOID obj = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(ro, SECTION_MAP_WRITE, MmSectionObjectType, UserMode, &obj, nullptr),
            STATUS_ACCESS_DENIED);
  // The same request as above succeeds in kernel mode, where the access granted to the handle is
  // not checked. A successful reference has to be dropped again.
  ASSERT_EQ(ObReferenceObjectByHandle(ro, SECTION_MAP_WRITE, MmSectionObjectType, KernelMode, &obj, nullptr),
            STATUS_SUCCESS);
  ObDereferenceObject(obj);
  // Reading is granted, but a section is not a file object, so the type check refuses it.
  EXPECT_EQ(ObReferenceObjectByHandle(ro, SECTION_MAP_READ, IoFileObjectType, UserMode, &obj, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x400), 0, nullptr, KernelMode, &obj, nullptr),
            STATUS_INVALID_HANDLE);
  // A view of the section outlives its handle; beyond its size is refused.
  PVOID base = nullptr;
  ULONG size = 8192;
  LARGE_INTEGER off{};
  EXPECT_EQ(ZwMapViewOfSection(ro, NtCurrentProcess(), &base, 0, 0, &off, &size, ViewShare, 0, PAGE_READWRITE),
            STATUS_SUCCESS);
  // One byte more than the section holds.
  size = 8193;
  PVOID base2 = nullptr;
  EXPECT_EQ(ZwMapViewOfSection(ro, NtCurrentProcess(), &base2, 0, 0, &off, &size, ViewShare, 0, PAGE_READWRITE),
            STATUS_INVALID_VIEW_SIZE);
  EXPECT_EQ(ZwClose(ro), STATUS_SUCCESS);
  // Writes the last byte of the view after the handle is closed, so the view must keep the memory
  // alive by itself.
  static_cast<uint8_t*>(base)[8191] = 1;
  EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_SUCCESS);
}

// A driver with one named device and a link, recording its requests.
struct Seen {
  UCHAR major;
  KPROCESSOR_MODE mode;
  // Compared as an address only, to tell whether two requests concern the same open.
  PFILE_OBJECT file;
  // The process that was current when the request reached the driver.
  nt::Process* process;
};
std::vector<Seen> g_seen;
// Serves every major function the test installs it for: it records the request, then completes it
// with success. Status and Information are filled in before completion, which hands them to the
// requester.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
  g_seen.push_back(Seen{sl->MajorFunction, irp->RequestorMode, sl->FileObject, nt::CurrentProcess()});
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (sl->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    // Echoes the input with its first byte incremented.
    static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer)[0]++;
    // The number of bytes that go back to the caller, here the full output length of 4.
    irp->IoStatus.Information = sl->Parameters.DeviceIoControl.OutputBufferLength;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return irp->IoStatus.Status;
}

TEST_F(DmaStandIns, UserRequestsReachTheDriverInTheirProcess) {
  PDRIVER_OBJECT drv = nt::CreateDriverObject("testdrv");
  // Create, control, cleanup and close all have to arrive at the same recorder, so the whole table
  // is filled.
  for (auto& fn : drv->MajorFunction) fn = Dispatch;
  W dev_name("\\Device\\TestDev"), link_name("\\DosDevices\\TestDev");
  UNICODE_STRING dn = dev_name.us(), ln = link_name.us();
  PDEVICE_OBJECT dev = nullptr;
  ASSERT_EQ(IoCreateDevice(drv, 0, &dn, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev), STATUS_SUCCESS);
  // User mode opens the device through this link: the DosDevices name is what \\.\TestDev refers
  // to.
  ASSERT_EQ(IoCreateSymbolicLink(&ln, &dn), STATUS_SUCCESS);
  nt::Process* p = nt::CreateUserProcess("client");
  nt::Process* q = nt::CreateUserProcess("other");
  g_seen.clear();
  NTSTATUS st;
  // An unknown name fails before any driver is called, so g_seen holds only the create request of
  // the next open.
  EXPECT_FALSE(nt::user::CreateFile(p, "\\\\.\\NoSuchDevice", &st));
  EXPECT_EQ(st, STATUS_OBJECT_NAME_NOT_FOUND);
  HANDLE h = nt::user::CreateFile(p, "\\\\.\\TestDev");
  ASSERT_TRUE(h);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].major, IRP_MJ_CREATE);
  EXPECT_EQ(g_seen[0].mode, UserMode);
  EXPECT_EQ(g_seen[0].process, p);
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  ULONG returned = 0;
  // The input 1, 2, 3, 4 comes back as 2, 2, 3, 4, since Dispatch increments the first byte only.
  EXPECT_EQ(nt::user::DeviceIoControl(p, h, 0x220000, in, 4, out, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 4);
  // Handles belong to a process: the value that works in p means nothing in q, and the driver sees
  // no request.
  EXPECT_EQ(nt::user::DeviceIoControl(q, h, 0x220000, in, 4, out, 4), STATUS_INVALID_HANDLE);
  // A handle handed on: the object stays until its last handle closes.
  HANDLE hq = nt::user::DuplicateHandle(p, h, q);
  EXPECT_EQ(nt::user::CloseHandle(p, h), STATUS_SUCCESS);
  // Still only the create and one control request. Closing in p sends no cleanup while q holds the
  // duplicate.
  EXPECT_EQ(g_seen.size(), 2u);
  nt::DestroyProcess(q);  // closes its handles: cleanup, then close, in its context
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[2].major, IRP_MJ_CLEANUP);
  EXPECT_EQ(g_seen[3].major, IRP_MJ_CLOSE);
  EXPECT_EQ(g_seen[2].process, q);
  // The duplicate refers to the file object of the original open, not to a new one.
  EXPECT_EQ(g_seen[2].file, g_seen[0].file);
  EXPECT_EQ(nt::HandleCount(p), 0u);
  (void)hq;
  nt::DestroyProcess(p);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

}  // namespace
