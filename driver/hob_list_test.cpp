#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/base/driver_state.h"
#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "uefi/pi_hob.h"

namespace {

using host::HobBuilder;
using host::HostFirmware;

constexpr EFI_GUID kKindA = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kKindB = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
constexpr EFI_GUID kOtherGuid = {0x9ABCDEF0, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Fills the record with 0xEE so that IsUntouched can compare it as a whole and notice a write to
// any member, even a write of zero.
TYPED_BLOB Untouched() {
  TYPED_BLOB blob;
  std::memset(&blob, 0xEE, sizeof(blob));
  return blob;
}

bool IsUntouched(const TYPED_BLOB &blob) {
  TYPED_BLOB pattern = Untouched();
  return std::memcmp(&blob, &pattern, sizeof(blob)) == 0;
}

TEST(CaptureTrustAnchorTest, TheEarlierOfTwoAnchorHobsWins) {
  HostFirmware firmware;
  const UINT8 first[3] = {1, 2, 3};
  const UINT8 second[5] = {4, 5, 6, 7, 8};
  // The unrelated GUID HOB in front has to be stepped over. The two anchors differ in type, size
  // and address, so each check below tells which one was taken.
  firmware.InstallHobList(HobBuilder()
                              .Handoff()
                              .Guid(kOtherGuid, "padding", 7)
                              .TrustAnchor(kKindA, first, sizeof(first))
                              .TrustAnchor(kKindB, second, sizeof(second))
                              .End()
                              .Bytes());
  TYPED_BLOB anchor = Untouched();
  ASSERT_EQ(CaptureTrustAnchor(firmware.SystemTable(), &anchor), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(anchor.Type, kKindA));
  EXPECT_EQ(anchor.Size, 3u);
  // Compares addresses, not contents: the capture hands on the producer's pointer.
  EXPECT_EQ(anchor.Data, first);
}

TEST(CaptureTrustAnchorTest, FindsTheHobListAmongOtherConfigurationTables) {
  HostFirmware firmware;
  int other_table = 0;
  // With a second table present, taking an entry without comparing its GUID could return the wrong
  // pointer.
  firmware.InstallConfigurationTable(kOtherGuid, &other_table);
  const UINT8 bytes[1] = {9};
  firmware.InstallHobList(HobBuilder().Handoff().TrustAnchor(kKindA, bytes, 1).End().Bytes());
  TYPED_BLOB anchor = Untouched();
  EXPECT_EQ(CaptureTrustAnchor(firmware.SystemTable(), &anchor), EFI_SUCCESS);
  EXPECT_EQ(anchor.Data, bytes);
}

// Lists in which no anchor may be found; the anchor record stays as it was.
TEST(CaptureTrustAnchorTest, NotFoundLeavesTheAnchorUntouched) {
  const UINT8 bytes[4] = {1, 2, 3, 4};
  // A complete record, reused below under another GUID, where only the GUID keeps it from
  // matching, and cut to 8 bytes, where only the size does.
  TRUST_ANCHOR_HOB_DATA record{kKindA, reinterpret_cast<uintptr_t>(bytes), 4};
  std::vector<UINT8> as_first_hob(sizeof(EFI_HOB_GUID_TYPE) + sizeof(record));
  {
    // The anchor HOB at the head of the list, where the hand-off HOB belongs, is never examined.
    EFI_HOB_GUID_TYPE head{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(as_first_hob.size()), 0},
                           gTrustAnchorHobGuid};
    std::memcpy(as_first_hob.data(), &head, sizeof(head));
    std::memcpy(as_first_hob.data() + sizeof(head), &record, sizeof(record));
    // The end HOB is taken from the builder and appended, so the hand-made list is terminated like
    // the others.
    auto end = HobBuilder().End().Bytes();
    as_first_hob.insert(as_first_hob.end(), end.begin(), end.end());
  }
  struct Case {
    const char *name;
    std::vector<UINT8> hobs;  // empty: no HOB list at all
  };
  const Case cases[] = {
      {"no HOB list", {}},
      {"only the hand-off HOB", HobBuilder().Handoff().End().Bytes()},
      {"other GUID HOBs only", HobBuilder().Handoff().Guid(kOtherGuid, &record, sizeof(record)).End().Bytes()},
      {"anchor as the first HOB", as_first_hob},
      {"anchor behind a HOB of length 0", HobBuilder().Handoff().Raw(EFI_HOB_TYPE_CPU, 0).TrustAnchor(kKindA, bytes, 4).End().Bytes()},
      {"anchor behind a HOB shorter than its header",
       HobBuilder().Handoff().Raw(EFI_HOB_TYPE_CPU, 4, {0, 0, 0, 0}).End().Bytes()},
      {"hand-off HOB of length 0", HobBuilder().Raw(EFI_HOB_TYPE_HANDOFF, 0).End().Bytes()},
      {"anchor HOB too short for its record",
       HobBuilder().Handoff().Guid(gTrustAnchorHobGuid, &record, 8).End().Bytes()},
  };
  for (const Case &c : cases) {
    // Each row gets its own firmware, so no HOB list carries over from the row before.
    HostFirmware firmware;
    // Without this call no configuration table entry has the HOB list GUID, and FindHobList
    // returns null.
    if (!c.hobs.empty()) firmware.InstallHobList(c.hobs);
    TYPED_BLOB anchor = Untouched();
    EXPECT_EQ(CaptureTrustAnchor(firmware.SystemTable(), &anchor), EFI_NOT_FOUND) << c.name;
    EXPECT_TRUE(IsUntouched(anchor)) << c.name;
  }
}

}  // namespace
