/*
 * Checks the exact text that the JSON writer prints, first for a nested tree and then for a table
 * of strings given to Quote.
 */
#include "tools/json_writer.h"

#include <gtest/gtest.h>

namespace {

// "status" is set first and again last, yet is expected at the front with its second value.
TEST(JsonWriterTest, KeepsMembersInInsertionOrderAndReplacesInPlace) {
  json::Value object = json::Value::Object();
  object.SetString("status", "").SetUnsigned("size", 32).SetBool("shared", false);
  object.Set("slots", json::Value::Object().SetString("Hash", "EFI_UNSUPPORTED"));
  object.Set("list", json::Value::Array().Append(json::Value::Signed(-1)).Append(json::Value::Null()));
  object.SetString("status", "EFI_SUCCESS");
  EXPECT_EQ(object.Serialize(),
            R"({"status":"EFI_SUCCESS","size":32,"shared":false,"slots":{"Hash":"EFI_UNSUPPORTED"},)"
            R"("list":[-1,null]})");
  EXPECT_EQ(json::Value::Object().Serialize(), "{}");
}

// The fields are std::string so that an input can hold a NUL octet.
struct QuoteCase {
  std::string text;
  std::string quoted;
};

// Shows the input, escaped, in failure messages instead of dumping the record's bytes.
void PrintTo(const QuoteCase &c, std::ostream *os) { *os << json::Quote(c.text); }

class JsonQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuoteTest, EscapesWhatJsonRequires) { EXPECT_EQ(json::Quote(GetParam().text), GetParam().quoted); }

// The control-character case passes its length, 3, because its first octet is NUL and would
// otherwise end the string. DEL (0x7F) and the two UTF-8 octets of the last case must come out
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonQuoteTest,
    ::testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"plain /text/", R"("plain /text/")"},
                      QuoteCase{"a\"b\\c", R"("a\"b\\c")"}, QuoteCase{"\n\r\t", R"("\n\r\t")"},
                      QuoteCase{std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001F")"},
                      QuoteCase{"\x7f caf\xc3\xa9", "\"\x7f caf\xc3\xa9\""}));

}  // namespace
