#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "uefi/uefi_guids.h"

namespace {

using host::HobBuilder;
using host::HostFirmware;
using host::Service;

constexpr EFI_GUID kAnchorKind = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

class DriverEntryTest : public ::testing::Test {
 protected:
  // Puts a trust-anchor HOB in place, with the anchor bytes in boot-services pool as a PEI-phase
  // producer would leave them.
  void ProvideAnchor(const std::vector<UINT8> &bytes, bool null_address = false) {
    anchor_bytes_ = bytes;
    producer_ = firmware_.CopyToBootPool(bytes.data(), bytes.size());
    // The hand-off HOB goes first because the search for the anchor starts after it. With
    // null_address the record keeps its size but points nowhere.
    firmware_.InstallHobList(HobBuilder()
                                 .Handoff()
                                 .TrustAnchor(kAnchorKind, null_address ? nullptr : producer_,
                                              static_cast<uint32_t>(bytes.size()))
                                 .End()
                                 .Bytes());
  }

  // Hash needs no arena: it must answer whatever became of the rest.
  static void ExpectServing(CRYPTO_SERVICE_PROTOCOL *protocol) {
    ASSERT_NE(protocol, nullptr);
    const EFI_GUID sha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
    UINT8 abc[3] = {'a', 'b', 'c'};
    UINT8 *data[1] = {abc};
    UINTN sizes[1] = {3};
    UINT8 digest[32] = {};
    ASSERT_EQ(protocol->Hash(protocol, &sha256, 1, data, sizes, digest), EFI_SUCCESS);
    // The SHA-256 digest of the three letters abc begins with BA and ends with AD.
    EXPECT_EQ(digest[0], 0xBA);
    EXPECT_EQ(digest[31], 0xAD);
    // Null arguments are turned down before the arena is needed, so this holds even when
    // gCallArena is null.
    EXPECT_EQ(protocol->VerifySignature(protocol, nullptr, nullptr, nullptr, 0, 0), EFI_INVALID_PARAMETER);
  }

  // VerifySignature needs the arena for its key before it can look at the signature at all.
  static EFI_STATUS VerifyAnything(CRYPTO_SERVICE_PROTOCOL *protocol) {
    // The sizes fit RSA-2048 and SHA-256, so the call is not refused for its shape; the contents
    // need not form a real key or signature, as the caller looks only at how a missing arena is
    // reported.
    static UINT8 modulus[256] = {0xC5, 1, 2, 3};
    static UINT8 digest[32];
    static UINT8 signature[256] = {1};
    const TYPED_BLOB key = {EFI_CERT_RSA2048_GUID, sizeof(modulus), modulus};
    const TYPED_BLOB hash = {EFI_HASH_ALGORITHM_SHA256_GUID, sizeof(digest), digest};
    return protocol->VerifySignature(protocol, &key, &hash, signature, sizeof(signature), 1);
  }

  // Each test gets a firmware of its own, so call counts and injected failures do not carry over.
  // The driver's globals do outlive a test, and DriverEntry sets them anew.
  HostFirmware firmware_;
  std::vector<UINT8> anchor_bytes_;
  void *producer_ = nullptr;
};

TEST_F(DriverEntryTest, InstallsTheProtocolWithItsArenaAndAnchorInRuntimeMemory) {
  ProvideAnchor({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);

  CRYPTO_SERVICE_PROTOCOL *protocol = firmware_.CryptoService();
  ASSERT_EQ(protocol, &gCryptoServiceProtocol);
  EXPECT_NE(protocol->VerifySignature, nullptr);
  EXPECT_NE(protocol->CertificateOperation, nullptr);
  EXPECT_NE(protocol->Hash, nullptr);
  EXPECT_NE(protocol->GetTrustAnchor, nullptr);
  EXPECT_NE(protocol->VerifyTrustAnchor, nullptr);
  ExpectServing(protocol);

  ASSERT_NE(gCallArena, nullptr);
  EXPECT_EQ(firmware_.MemoryTypeOf(gCallArena), EfiRuntimeServicesData);
  // The last byte is looked up as well as the first, so the allocation must cover the full region
  // size.
  EXPECT_EQ(firmware_.MemoryTypeOf(reinterpret_cast<UINT8 *>(gCallArena) + ARENA_REGION_SIZE - 1),
            EfiRuntimeServicesData);
  EXPECT_EQ(gCallArena->DataStart, reinterpret_cast<UINT8 *>(gCallArena) + 40);
  // Still null after ExpectServing: neither the digest nor the refused signature call has used the
  // arena.
  EXPECT_EQ(gCallArena->LowestDescriptor, nullptr);

  // The anchor is a runtime-pool copy, not the producer's bytes.
  EXPECT_EQ(std::memcmp(&gTrustAnchor.Type, &kAnchorKind, sizeof(EFI_GUID)), 0);
  ASSERT_EQ(gTrustAnchor.Size, anchor_bytes_.size());
  EXPECT_NE(gTrustAnchor.Data, producer_);
  EXPECT_EQ(firmware_.MemoryTypeOf(gTrustAnchor.Data), EfiRuntimeServicesData);
  EXPECT_EQ(std::memcmp(gTrustAnchor.Data, anchor_bytes_.data(), anchor_bytes_.size()), 0);

  EXPECT_EQ(firmware_.CallCount(Service::CreateEvent), 2u);
}

TEST_F(DriverEntryTest, AnchorRecordsThatCountAsEmpty) {
  // The HOB states three bytes at a null address. DriverEntry copies an anchor only when Data is
  // non-null, so no second runtime pool block is made.
  ProvideAnchor({1, 2, 3}, /*null_address=*/true);
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gTrustAnchor.Data, nullptr);
  EXPECT_EQ(firmware_.OutstandingPool(EfiRuntimeServicesData), 1u);  // the arena only
}

TEST_F(DriverEntryTest, AnchorOfSizeZeroIsCapturedWithSizeZero) {
  ProvideAnchor({});
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gTrustAnchor.Size, 0u);
}

TEST_F(DriverEntryTest, WithoutAHobListTheAnchorStaysEmpty) {
  // DriverEntry clears gTrustAnchor before searching, so an anchor left by an earlier test cannot
  // show up here.
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gTrustAnchor.Data, nullptr);
  EXPECT_EQ(gTrustAnchor.Size, 0u);
}

TEST_F(DriverEntryTest, FailedAnchorCopyKeepsTheProducersAddress) {
  ProvideAnchor({7, 7, 7});
  // The arena region is the first AllocatePool call and the anchor copy the second. Losing the
  // copy is not fatal: the record keeps the producer's address, which OnExitBootServices later
  // clears.
  firmware_.FailCall(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_NE(gCallArena, nullptr);
  EXPECT_EQ(gTrustAnchor.Data, producer_);
  EXPECT_EQ(gTrustAnchor.Size, 3u);
}

TEST_F(DriverEntryTest, FailedArenaAllocationStillInstallsTheProtocol) {
  ProvideAnchor({7, 7, 7});
  firmware_.FailCall(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gCallArena, nullptr);
  EXPECT_EQ(ArenaAllocate(1), nullptr);
  ArenaReset();
  ArenaFree(nullptr);
  ExpectServing(firmware_.CryptoService());
  // Without an arena there is no room for the key, and the caller sees a security violation, not
  // an out-of-resources status.
  EXPECT_EQ(VerifyAnything(firmware_.CryptoService()), EFI_SECURITY_VIOLATION);
  // The anchor copy is unaffected.
  EXPECT_EQ(firmware_.MemoryTypeOf(gTrustAnchor.Data), EfiRuntimeServicesData);
}

// Either event missing would leave the driver unable to follow a transition; it does not install,
// and releases what it made.
void ExpectEventFailureFailsTheEntry(host::HostFirmware &firmware, unsigned nth) {
  firmware.FailCall(Service::CreateEvent, nth, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(firmware.StartDriver(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.CryptoService(), nullptr);
  // DriverEntry decides on the event statuses only after allocating the arena and capturing the
  // anchor, so even a failed first event leaves a region to free.
  EXPECT_EQ(firmware.OutstandingPool(EfiRuntimeServicesData), 0u);
  EXPECT_EQ(firmware.CallCount(Service::CloseEvent), 1u);  // the event that was created
  EXPECT_EQ(gCallArena, nullptr);
  EXPECT_EQ(gExitBootServicesEvent, nullptr);
  EXPECT_EQ(gVirtualAddressChangeEvent, nullptr);
}

TEST_F(DriverEntryTest, FailedExitBootServicesEventFailsTheEntry) { ExpectEventFailureFailsTheEntry(firmware_, 1); }

TEST_F(DriverEntryTest, FailedVirtualAddressChangeEventFailsTheEntry) {
  ExpectEventFailureFailsTheEntry(firmware_, 2);
}

TEST_F(DriverEntryTest, InstallFailureReleasesEverythingInOrderAndReturnsTheStatus) {
  // With an anchor present, four resources exist when the install fails: two pool blocks and two
  // events.
  ProvideAnchor({1, 2, 3, 4});
  firmware_.FailCall(Service::InstallMultipleProtocolInterfaces, 1, EFI_OUT_OF_RESOURCES);
  const size_t calls_before = firmware_.Calls().size();
  ASSERT_EQ(firmware_.StartDriver(), EFI_OUT_OF_RESOURCES);

  const std::vector<host::ServiceCall> calls(firmware_.Calls().begin() + calls_before, firmware_.Calls().end());
  std::vector<const void *> allocated, events;
  for (const auto &c : calls) {
    if (c.service == Service::AllocatePool && c.status == EFI_SUCCESS) allocated.push_back(c.pointer);
    if (c.service == Service::CreateEvent && c.status == EFI_SUCCESS) events.push_back(c.pointer);
  }
  ASSERT_EQ(allocated.size(), 2u);  // arena region, then anchor copy
  ASSERT_EQ(events.size(), 2u);     // exit-boot-services, then virtual-address-change
  std::vector<std::pair<Service, const void *>> releases;
  for (const auto &c : calls) {
    if (c.service == Service::FreePool || c.service == Service::CloseEvent) releases.emplace_back(c.service, c.pointer);
  }
  // The same order as the cleanup in DriverEntry: arena, virtual-address event, exit event, anchor
  // copy. The events are closed in reverse order of creation; moving a step there means changing
  // this list.
  const std::vector<std::pair<Service, const void *>> expected = {
      {Service::FreePool, allocated[0]},
      {Service::CloseEvent, events[1]},
      {Service::CloseEvent, events[0]},
      {Service::FreePool, allocated[1]},
  };
  EXPECT_EQ(releases, expected);
  EXPECT_EQ(firmware_.OutstandingPool(EfiRuntimeServicesData), 0u);
  EXPECT_EQ(firmware_.CryptoService(), nullptr);
}

TEST_F(DriverEntryTest, InstallFailureWithoutAnchorFreesOnlyTheArena) {
  firmware_.FailCall(Service::InstallMultipleProtocolInterfaces, 1, EFI_INVALID_PARAMETER);
  ASSERT_EQ(firmware_.StartDriver(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware_.CallCount(Service::FreePool), 1u);
  EXPECT_EQ(firmware_.CallCount(Service::CloseEvent), 2u);
  EXPECT_EQ(firmware_.OutstandingPool(EfiRuntimeServicesData), 0u);
}

TEST_F(DriverEntryTest, ExitBootServicesDropsTheBootServicesReference) {
  ProvideAnchor({5, 6});
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  EXPECT_NE(gBootServices, nullptr);
  firmware_.ExitBootServices();
  EXPECT_EQ(gBootServices, nullptr);
  ExpectServing(firmware_.CryptoService());
  // Arena memory still works between the two transitions.
  ArenaReset();
  EXPECT_NE(ArenaAllocate(100), nullptr);
  ArenaReset();
}

TEST_F(DriverEntryTest, SetVirtualAddressMapConvertsArenaAndAnchor) {
  ProvideAnchor({0xA1, 0xA2, 0xA3});
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  CALL_ARENA *const physical = gCallArena;
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();

  ASSERT_NE(gCallArena, physical);
  EXPECT_TRUE(firmware_.IsVirtualAddress(gCallArena));
  EXPECT_TRUE(firmware_.IsVirtualAddress(gCallArena->DataStart));
  EXPECT_TRUE(firmware_.IsVirtualAddress(gCallArena->TopDescriptor));
  EXPECT_TRUE(firmware_.IsVirtualAddress(gCallArena->HighWater));
  EXPECT_EQ(gCallArena->LowestDescriptor, nullptr);  // null stays null
  // Both pointers move by the same distance, so the 40-byte header offset survives the switch.
  EXPECT_EQ(gCallArena->DataStart, reinterpret_cast<UINT8 *>(gCallArena) + 40);
  EXPECT_TRUE(firmware_.IsVirtualAddress(gTrustAnchor.Data));
  EXPECT_EQ(gTrustAnchor.Data[2], 0xA3);

  // The old view is gone: the arena works only because its pointers were converted.
  ArenaReset();
  auto *block = static_cast<UINT8 *>(ArenaAllocate(300));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(firmware_.IsVirtualAddress(block));
  block[299] = 1;
  ArenaFree(block);
  ArenaReset();
  ExpectServing(firmware_.CryptoService());
}

TEST_F(DriverEntryTest, ArenaUsedBeforeTheSwitchIsRebuiltAfterIt) {
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  ArenaReset();
  ASSERT_NE(ArenaAllocate(1000), nullptr);  // descriptors now hold physical block pointers
  // LowestDescriptor is non-null by now, so unlike in the previous test it is converted too. The
  // Block pointers in the table stay physical, and the ArenaReset after the switch has to replace
  // them before anything is allocated.
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  ArenaReset();
  EXPECT_TRUE(firmware_.IsVirtualAddress(ArenaAllocate(1000)));
  ArenaReset();
}

using DriverEntryDeathTest = DriverEntryTest;

// The twin is only worth its salt if an unconverted pointer faults.
TEST_F(DriverEntryDeathTest, TheTwinFaultsOnPointersThatWereNotConverted) {
  // In this style the child process runs the test again from its start up to the EXPECT_DEATH
  // statement, so the firmware is set up afresh there and not inherited through a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  // volatile keeps the read below from being dropped, as its value is not used.
  volatile UINT8 *physical = reinterpret_cast<UINT8 *>(gCallArena);
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  EXPECT_DEATH((void)physical[64], "");
}

TEST_F(DriverEntryDeathTest, TheTwinFaultsOnBootServicesMemoryAfterExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ProvideAnchor({1});
  ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
  volatile UINT8 *producer = static_cast<UINT8 *>(producer_);
  // The producer's buffer is boot-services pool, which the firmware takes back here; the driver's
  // runtime copy is a separate block.
  firmware_.ExitBootServices();
  EXPECT_DEATH((void)producer[0], "");
}

}  // namespace
