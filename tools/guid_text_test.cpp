/*
 * Checks the GUID text conversion in both directions against kProtocolGuid, a constant that does
 * not pass through the parser. Parsing is tried in upper, lower and mixed case, formatting is
 * followed by a round trip, and malformed strings must be refused.
 */
#include "tools/guid_text.h"

#include <gtest/gtest.h>

#include "include/crypto_service_protocol.h"

namespace {

constexpr EFI_GUID kProtocolGuid = CRYPTO_SERVICE_PROTOCOL_GUID;

TEST(GuidTextTest, ParsesEitherCaseIntoTheFieldsOfTheGuid) {
  for (const char *text : {"5F87BA17-957D-433D-9E15-C0E7C8798899", "5f87ba17-957d-433d-9e15-c0e7c8798899",
                           "5f87BA17-957d-433D-9e15-C0e7c8798899"}) {
    EFI_GUID guid{};
    ASSERT_TRUE(ParseGuid(text, &guid)) << text;
    EXPECT_TRUE(SameGuid(guid, kProtocolGuid)) << text << " parsed as " << FormatGuid(guid);
  }
}

TEST(GuidTextTest, FormatsInUpperCaseAndRoundTrips) {
  EXPECT_EQ(FormatGuid(kProtocolGuid), "5F87BA17-957D-433D-9E15-C0E7C8798899");
  // Small values show that each field is padded to its full width. The Data4 bytes 0 and 4 become
  // "0004", and the 5 ends the last group.
  const EFI_GUID leading_zeros = {0x00000001, 0x0002, 0x0003, {0, 4, 0, 0, 0, 0, 0, 5}};
  EXPECT_EQ(FormatGuid(leading_zeros), "00000001-0002-0003-0004-000000000005");
  EFI_GUID parsed{};
  ASSERT_TRUE(ParseGuid(FormatGuid(leading_zeros), &parsed));
  EXPECT_TRUE(SameGuid(parsed, leading_zeros));
}

class MalformedGuidTest : public ::testing::TestWithParam<const char *> {};

TEST_P(MalformedGuidTest, IsRefusedAndLeavesTheOutputAlone) {
  // Starts as a known GUID so that a partial write would show.
  EFI_GUID guid = kProtocolGuid;
  EXPECT_FALSE(ParseGuid(GetParam(), &guid));
  EXPECT_TRUE(SameGuid(guid, kProtocolGuid));
}

// Several strings, such as the one with a leading space and a digit dropped, have exactly 36
// characters, so only the character check can refuse them. A parser built on strtoul would take
// the leading plus.
INSTANTIATE_TEST_SUITE_P(Registry, MalformedGuidTest,
                         ::testing::Values("", "5F87BA17-957D-433D-9E15-C0E7C879889",  // one digit short
                                           "5F87BA17-957D-433D-9E15-C0E7C87988990",    // one digit long
                                           "{5F87BA17-957D-433D-9E15-C0E7C8798899}",
                                           " 5F87BA17-957D-433D-9E15-C0E7C879889",
                                           "5F87BA17957D-433D-9E15-C0E7C8798899-",     // hyphen moved
                                           "5F87BA1-7957D-433D-9E15-C0E7C8798899",
                                           "5F87BA17-957D-433D-9E15_C0E7C8798899",
                                           "5F87BA17-957D-433D-9E15-C0E7C879889G",
                                           "+F87BA17-957D-433D-9E15-C0E7C8798899",
                                           "5F87BA17-957D-433D-9E15-C0E7C8798899\n"));

}  // namespace
