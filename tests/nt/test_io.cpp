// Device objects and resource reporting with conflicts.
#include <cstring>

#include "nt_fixture.h"

namespace {

// A resource list with one full descriptor, built as a driver builds it.
class ResourceList {
 public:
  // Appends one claim and returns the list itself, so calls can be chained; the descriptors keep
  // the order of the calls.
  ResourceList& Memory(uint64_t start, uint32_t length, UCHAR share) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = share;
    d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(start);
    d.u.Memory.Length = length;
    parts_.push_back(d);
    return *this;
  }
  ResourceList& Interrupt(ULONG line, UCHAR share) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeInterrupt;
    d.ShareDisposition = share;
    // Level and vector both carry the bus line.
    d.u.Interrupt.Level = d.u.Interrupt.Vector = line;
    parts_.push_back(d);
    return *this;
  }
  // Rebuilds the raw list from the parts on every call. The pointer leads into bytes_, so it is
  // good only until the next call or the end of this object, and changes made through it are lost
  // on a rebuild.
  PCM_RESOURCE_LIST list() {
    // Size() counts bytes but the elements are eight bytes wide, so the buffer is larger than the
    // list and aligned for its 64-bit addresses.
    bytes_.assign(Size(), 0);
    auto* l = reinterpret_cast<PCM_RESOURCE_LIST>(bytes_.data());
    l->Count = 1;
    l->List[0].InterfaceType = PCIBus;
    l->List[0].BusNumber = 0;
    l->List[0].PartialResourceList.Count = static_cast<ULONG>(parts_.size());
    // Relies on a descriptor being 16 bytes, as Size() does.
    std::memcpy(l->List[0].PartialResourceList.PartialDescriptors, parts_.data(), parts_.size() * 16);
    return l;
  }
  // The list structure already contains one descriptor, so only further ones add to it: two parts
  // add 16 bytes, one or none adds nothing.
  ULONG Size() const { return static_cast<ULONG>(sizeof(CM_RESOURCE_LIST) + 16 * (parts_.size() ? parts_.size() - 1 : 0)); }

 private:
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> parts_;
  std::vector<uint64_t> bytes_;
};

// Sets up two drivers with one unnamed device each, so that one can hold a claim while the other
// runs into it.
class IoTest : public NtTest {
 protected:
  // The base class resets the machine first; the drivers and devices are created on the fresh
  // state.
  void SetUp() override {
    NtTest::SetUp();
    a_ = nt::CreateDriverObject("drva");
    b_ = nt::CreateDriverObject("drvb");
    ASSERT_EQ(IoCreateDevice(a_, 16, nullptr, FILE_DEVICE_VIDEO, 0, FALSE, &da_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(b_, 16, nullptr, FILE_DEVICE_VIDEO, 0, FALSE, &db_), STATUS_SUCCESS);
  }
  // Reports the list for the device alone, with no driver-wide list. An overlap shows both in
  // conflict and in the status, unless force is set: then the status is success and only conflict
  // tells.
  NTSTATUS Report(PDRIVER_OBJECT drv, PDEVICE_OBJECT dev, ResourceList& r, BOOLEAN* conflict, BOOLEAN force = FALSE) {
    W cls("VIDEO");
    UNICODE_STRING c = cls.us();
    return IoReportResourceUsage(&c, drv, nullptr, 0, dev, r.list(), r.Size(), force, conflict);
  }
  PDRIVER_OBJECT a_ = nullptr, b_ = nullptr;
  PDEVICE_OBJECT da_ = nullptr, db_ = nullptr;
};

TEST_F(IoTest, DeviceObjectsNewestFirstWithZeroedAlignedExtensions) {
  PDEVICE_OBJECT second = nullptr;
  W name("\\Device\\Video7");
  UNICODE_STRING n = name.us();
  ASSERT_EQ(IoCreateDevice(a_, 40, &n, FILE_DEVICE_VIDEO, 0, FALSE, &second), STATUS_SUCCESS);
  EXPECT_EQ(a_->DeviceObject, second);  // the driver's first device object is the newest
  // New devices go to the head of the driver's chain, so the one made in SetUp comes second.
  EXPECT_EQ(second->NextDevice, da_);
  EXPECT_EQ(second->DriverObject, a_);
  auto* ext = static_cast<uint8_t*>(second->DeviceExtension);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ext) % 8, 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ext[i], 0);

  PDEVICE_OBJECT dup = nullptr;
  // Device names are shared by all drivers: b_ cannot take the name that a_ uses.
  EXPECT_EQ(IoCreateDevice(b_, 0, &n, FILE_DEVICE_VIDEO, 0, FALSE, &dup), STATUS_OBJECT_NAME_COLLISION);
  W link("\\DosDevices\\GlintDMA");
  UNICODE_STRING l = link.us();
  EXPECT_EQ(IoCreateSymbolicLink(&l, &n), STATUS_SUCCESS);
  EXPECT_EQ(IoCreateSymbolicLink(&l, &n), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(IoDeleteSymbolicLink(&l), STATUS_SUCCESS);

  IoDeleteDevice(second);
  EXPECT_EQ(a_->DeviceObject, da_);
  EXPECT_EQ(IoCreateDevice(b_, 0, &n, FILE_DEVICE_VIDEO, 0, FALSE, &dup), STATUS_SUCCESS);  // the name is free again

  hw::Faults().FailAt(hw::FaultSite::DeviceCreate, 1);
  EXPECT_EQ(IoCreateDevice(a_, 0, nullptr, FILE_DEVICE_VIDEO, 0, FALSE, &dup), STATUS_INSUFFICIENT_RESOURCES);
  // The successful create above left a device in dup, so null here shows that a failing create
  // clears it.
  EXPECT_EQ(dup, nullptr);
}

TEST_F(IoTest, ConflictsBetweenOwners) {
  // Starts as TRUE, so the check below sees that the report really writes it.
  BOOLEAN conflict = TRUE;
  ResourceList ra;
  // Claims 0xC4000000 up to and including 0xC401FFFF, the range the cases below are placed around.
  ra.Memory(0xC4000000, 0x20000, CmResourceShareDeviceExclusive).Interrupt(11, CmResourceShareShared);
  ASSERT_EQ(Report(a_, da_, ra, &conflict), STATUS_SUCCESS);
  EXPECT_FALSE(conflict);

  struct Case {
    uint64_t start;
    uint32_t length;
    UCHAR share;
    bool conflict;
  } cases[] = {
      {0xC4010000, 0x1000, CmResourceShareDeviceExclusive, true},   // inside
      {0xC3FFF000, 0x1001, CmResourceShareShared, true},            // one byte into an exclusive claim
      {0xC3FFF000, 0x1000, CmResourceShareDeviceExclusive, false},  // ends where it starts
      {0xC4020000, 0x1000, CmResourceShareDeviceExclusive, false},  // starts where it ends
  };
  // Each pass reports for the same device and so replaces its previous claim; the cases do not add
  // up.
  for (const Case& c : cases) {
    ResourceList rb;
    rb.Memory(c.start, c.length, c.share);
    NTSTATUS s = Report(b_, db_, rb, &conflict);
    EXPECT_EQ(conflict != FALSE, c.conflict) << std::hex << c.start;
    EXPECT_EQ(s, c.conflict ? STATUS_CONFLICTING_ADDRESSES : STATUS_SUCCESS);
  }
  ResourceList irq;
  irq.Interrupt(11, CmResourceShareShared);
  EXPECT_EQ(Report(b_, db_, irq, &conflict), STATUS_SUCCESS);  // a shared line stays shareable
  irq = ResourceList();
  // The line is held as shared by a_, but a claim that wants it alone still conflicts.
  irq.Interrupt(11, CmResourceShareDeviceExclusive);
  EXPECT_EQ(Report(b_, db_, irq, &conflict), STATUS_CONFLICTING_ADDRESSES);

  // The same owner never conflicts with itself; a new report replaces the old.
  ResourceList again;
  again.Memory(0xC4000000, 0x40000, CmResourceShareDeviceExclusive);
  // The new range runs to 0xC403FFFF and takes in 0xC4020000, which b_ claimed in the last case.
  // No conflict means that the later interrupt report of b_ replaced that claim.
  EXPECT_EQ(Report(a_, da_, again, &conflict), STATUS_SUCCESS);
  EXPECT_FALSE(conflict);
  // Reports are kept in order of arrival, refused ones included. The first is still the original
  // one of a_ with memory and interrupt, and the second is the refused first case, which is listed
  // but not claimed.
  const auto& reports = nt::ResourceReports();
  EXPECT_EQ(reports.front().class_name, "VIDEO");
  EXPECT_EQ(reports.front().resources.size(), 2u);
  EXPECT_EQ(reports.front().resources[1].vector, 11u);
  EXPECT_FALSE(reports[1].claimed);

  // Overriding claims despite the conflict.
  ResourceList force;
  force.Memory(0xC4000000, 0x1000, CmResourceShareDeviceExclusive);
  EXPECT_EQ(Report(b_, db_, force, &conflict, TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(conflict);
  EXPECT_TRUE(nt::ResourceReports().back().claimed);
}

TEST_F(IoTest, OtherDriversAndSystemMemory) {
  hw::MachineDesc m;  // 64 MB of RAM at 1 MB
  Build(m);
  // Build sets up another machine, so the test makes a driver and device on it instead of using
  // those from SetUp.
  a_ = nt::CreateDriverObject("drva");
  ASSERT_EQ(IoCreateDevice(a_, 0, nullptr, FILE_DEVICE_VIDEO, 0, FALSE, &da_), STATUS_SUCCESS);
  nt::ClaimForOtherDriver("net", nt::ResourceSpace::Memory, 0xF0000000, 0x100000);
  BOOLEAN conflict;
  // RAM covers 0x100000 to 0x40FFFFF, yet 0x50000 below it is taken too. The range at 0xF00F0000
  // is the last 64 KB of the other driver's megabyte. All cases ask to share, which does not help
  // against these owners.
  struct Case {
    uint64_t start;
    bool conflict;
  } cases[] = {{0x00200000, true}, {0x00050000, true}, {0xF00F0000, true}, {0x000C0000, false}, {0xE0000000, false}};
  for (const Case& c : cases) {
    ResourceList r;
    r.Memory(c.start, 0x10000, CmResourceShareShared);
    Report(a_, da_, r, &conflict);
    EXPECT_EQ(conflict != FALSE, c.conflict) << std::hex << c.start;
  }
  bool listed = false;
  for (const nt::Claim& c : nt::Claims()) listed |= c.owner == "system memory" && c.start == 0x100000 && c.length == 64u << 20;
  EXPECT_TRUE(listed);
}

TEST_F(IoTest, MalformedListsAreRefused) {
  ResourceList r;
  r.Memory(0xC0000000, 0x1000, 1).Memory(0xC1000000, 0x1000, 1);
  BOOLEAN conflict;
  W cls("VIDEO");
  UNICODE_STRING c = cls.us();
  // Stays valid until list() is called again, so the next two calls work on this same buffer.
  PCM_RESOURCE_LIST l = r.list();
  // One byte less than two descriptors need.
  EXPECT_EQ(IoReportResourceUsage(&c, a_, nullptr, 0, da_, l, r.Size() - 1, FALSE, &conflict), STATUS_INVALID_PARAMETER);
  // Times 16 bytes this count is 0x100000000, which is 0 in 32 bits, so a length check done in 32
  // bits would let it pass.
  l->List[0].PartialResourceList.Count = 0x10000000;
  EXPECT_EQ(IoReportResourceUsage(&c, a_, nullptr, 0, da_, l, r.Size(), FALSE, &conflict), STATUS_INVALID_PARAMETER);
  // Calling list() again restores the true count, which leaves the wrong owner as the only reason
  // to refuse.
  EXPECT_EQ(IoReportResourceUsage(&c, a_, nullptr, 0, db_, r.list(), r.Size(), FALSE, &conflict),
            STATUS_INVALID_PARAMETER);  // a device of another driver
  EXPECT_EQ(IoReportResourceUsage(&c, a_, nullptr, 0, da_, r.list(), r.Size(), FALSE, nullptr), STATUS_INVALID_PARAMETER);
  // A malformed report leaves no entry at all, unlike one refused for a conflict.
  EXPECT_TRUE(nt::ResourceReports().empty());
}

}  // namespace
