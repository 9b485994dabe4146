#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/base/base_library.h"

namespace {

TEST(FormatAsciiTest, SubstitutesStringsAndCopiesTheRest) {
  char buffer[64];
  struct Case {
    const char *format;
    const char *a;
    const char *b;
    const char *expected;
  };
  const Case cases[] = {
      {"%a", "Example CA", nullptr, "Example CA"},
      {"%a=%a, ", "CN", "Example", "CN=Example, "},
      {"/emailAddress=%a", "ca@example.com", nullptr, "/emailAddress=ca@example.com"},
      {"%a", nullptr, nullptr, "<null string>"},
      {"100%d %", "unused", nullptr, "100%d %"},  // only %a is a directive
      {"", "x", nullptr, ""},
  };
  for (const Case &c : cases) {
    std::memset(buffer, 0x7F, sizeof(buffer));
    UINTN n = FormatAscii(buffer, sizeof(buffer), c.format, c.a, c.b);
    EXPECT_STREQ(buffer, c.expected) << c.format;
    EXPECT_EQ(n, std::strlen(c.expected)) << c.format;
  }
}

TEST(FormatAsciiTest, CutsOffAtTheBufferAndAlwaysTerminates) {
  char buffer[16];
  std::memset(buffer, 0x7F, sizeof(buffer));
  EXPECT_EQ(FormatAscii(buffer, 8, "%a", "abcdefghijklmnopqrst"), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(buffer[8], 0x7F);  // nothing written past BufferSize

  EXPECT_EQ(FormatAscii(buffer, 1, "%a", "abc"), 0u);
  EXPECT_EQ(buffer[0], '\0');

  EXPECT_EQ(FormatAscii(buffer, 5, "CN=%a", "Example"), 4u);
  EXPECT_STREQ(buffer, "CN=E");
}

TEST(FormatAsciiTest, RefusesBadArgumentsWithoutWriting) {
  char buffer[8];
  std::string long_format(1000001, 'x');
  struct Case {
    char *buffer;
    UINTN size;
    const char *format;
  };
  const Case cases[] = {
      {nullptr, 8, "%a"},
      {buffer, 0, "%a"},
      {buffer, 1000001, "%a"},
      {buffer, 8, nullptr},
      {buffer, 8, long_format.c_str()},
  };
  for (const Case &c : cases) {
    std::memset(buffer, 0x7F, sizeof(buffer));
    EXPECT_EQ(FormatAscii(c.buffer, c.size, c.format, "abc"), 0u);
    EXPECT_EQ(buffer[0], 0x7F);
  }
  std::string longest(1000000, 'y');
  EXPECT_EQ(FormatAscii(buffer, sizeof(buffer), longest.c_str()), 7u);
}

}  // namespace
