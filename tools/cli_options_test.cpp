/*
 * Checks the command-line parser against two small option tables of its own. One test follows a
 * mixed line to its sorted result; a parameterised one feeds in bad lines and looks for a telling
 * part of the UsageError's message. Both call one wrapper that supplies the global table and the
 * subcommand lookup.
 */
#include "tools/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::OptionKind;
using cli::Option;

constexpr Option kGlobal[] = {
    {"--runtime", OptionKind::kFlag, "", "", "-r"},
    {"--anchor-type", OptionKind::kValue, "TYPE", ""},
};
// Lookup hands out a span over this array, so it has to outlive the parse.
constexpr Option kHashOptions[] = {
    {"--data", OptionKind::kRepeated, "FILE", ""},
    {"--algorithm", OptionKind::kValue, "NAME", ""},
};

// Two subcommands: "hash" with options of its own, "info" with none.
std::span<const Option> Lookup(const std::string &command) {
  if (command == "hash") return kHashOptions;
  if (command == "info") return {};
  // The parser lets this exception through unchanged, which the UnknownSubcommand case relies on.
  throw cli::UsageError("unknown subcommand '" + command + "'");
}

cli::CommandLine Parse(const std::vector<std::string> &args) { return cli::ParseCommandLine(args, kGlobal, Lookup); }

TEST(CliOptionsTest, SortsGlobalAndSubcommandOptionsWhereverGlobalOnesStand) {
  // Global options stand on both sides of the subcommand, and values come both as separate
  // arguments and after "=".
  const cli::CommandLine line =
      Parse({"-r", "hash", "one", "--data", "a", "--algorithm=sha256", "--anchor-type", "x509", "--data=b=c", "two"});
  EXPECT_EQ(line.command, "hash");
  EXPECT_EQ(line.operands, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(line.global.Has("--runtime"));
  EXPECT_EQ(line.global.Get("--anchor-type"), "x509");
  EXPECT_FALSE(line.local.Has("--anchor-type"));
  EXPECT_EQ(line.local.GetAll("--data"), (std::vector<std::string>{"a", "b=c"}));
  EXPECT_EQ(line.local.Require("--algorithm"), "sha256");
  EXPECT_EQ(line.global.Get("--missing", "fallback"), "fallback");
  EXPECT_THROW(line.global.Require("--missing"), cli::UsageError);
}

struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  const char *message_mentions;
};

// GoogleTest finds this by its name and prints the case's name instead of the struct's raw bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class CliOptionsErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CliOptionsErrorTest, IsAUsageError) {
  try {
    Parse(GetParam().args);
    // Reached only when nothing was thrown; an exception of another type passes the handler below
    // and fails the test as well.
    FAIL() << "accepted";
  } catch (const cli::UsageError &error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_mentions), std::string::npos) << error.what();
  }
}

// Test names come from the cases, so those must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Parse, CliOptionsErrorTest,
    ::testing::Values(ErrorCase{"SubcommandOptionBeforeSubcommand", {"--data", "a", "hash"}, "unknown option '--data'"},
                      ErrorCase{"OptionOfAnotherSubcommand", {"info", "--data", "a"}, "'--data' for info"},
                      ErrorCase{"ValueOptionTwice", {"hash", "--algorithm", "a", "--algorithm=b"}, "given twice"},
                      ErrorCase{"ValueMissing", {"hash", "--algorithm"}, "--algorithm needs a value"},
                      ErrorCase{"FlagWithValue", {"-r=1", "info"}, "--runtime takes no value"},
                      ErrorCase{"UnknownSubcommand", {"sign"}, "unknown subcommand 'sign'"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
