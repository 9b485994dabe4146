/*
 * Checks the text for EFI_STATUS values: names for the defined codes, hex for the rest.
 */
#include "tools/status_names.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusNamesTest, NamesDefinedCodes) {
  EXPECT_STREQ(EfiStatusName(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_STREQ(EfiStatusName(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  EXPECT_STREQ(EfiStatusName(EFI_COMPROMISED_DATA), "EFI_COMPROMISED_DATA");
  EXPECT_EQ(EfiStatusText(EFI_SECURITY_VIOLATION), "EFI_SECURITY_VIOLATION");
}

// Codes between and beyond the defined ones, and warnings, which uefi/uefi_base.h does not define.
TEST(StatusNamesTest, FallsBackToHexForCodesWithoutAName) {
  // Each value is streamed as hex on failure, so the message tells which one of the loop
  // unexpectedly had a name.
  for (EFI_STATUS status : {EFI_ENCODE_ERROR(29), EFI_ENCODE_ERROR(0x63), EFI_STATUS{1}, EFI_STATUS{EFI_ERROR_BIT}}) {
    EXPECT_EQ(EfiStatusName(status), nullptr) << EfiStatusCode(status);
  }
  // The error bit is the top bit of 64, so error number 0x63 prints with a leading 8.
  EXPECT_EQ(EfiStatusText(EFI_ENCODE_ERROR(0x63)), "0x8000000000000063");
  EXPECT_EQ(EfiStatusText(EFI_STATUS{1}), "0x1");
}

TEST(StatusNamesTest, CodesAreUpperCaseHexWithoutPadding) {
  EXPECT_EQ(EfiStatusCode(EFI_SUCCESS), "0x0");
  EXPECT_EQ(EfiStatusCode(EFI_NOT_FOUND), "0x800000000000000E");
  EXPECT_EQ(EfiStatusCode(0xABC), "0xABC");
}

}  // namespace
