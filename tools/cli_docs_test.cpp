// The bash completion and the man page that cryptosvc prints: completions as bash computes them with
// the script loaded, and a page that groff reads without a warning and that names every option the
// help pages show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_test_support.h"

namespace {

using tool_test::Available;
using tool_test::Outcome;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::WriteFile;

constexpr const char *kSubcommands[] = {"info", "verify-signature", "cert-op", "hash", "get-anchor", "verify-anchor",
                                        "verify-pe"};

TEST(CliDocsTest, BashCompletion) {
  TempDir dir;
  const Outcome script = RunProgram(CRYPTOSVC_PATH, {"--print-bash-completion"}, dir.path());
  ASSERT_EQ(script.exit_status, 0);
  WriteFile(dir.path() + "completion.bash", script.out);
  WriteFile(dir.path() + "root.der", "x");
  struct Case {
    std::string words;  // COMP_WORDS, the last one the word being completed
    std::string expected;
  };
  const Case cases[] = {
      {"cryptosvc hash --a", "--alg"},
      {"cryptosvc get-anchor --a", "--anchor-type --anchor-file"},
      {"cryptosvc --runtime verify-pe x.efi --i", "--integrity-only"},
      {"cryptosvc --anchor-type x509 --anchor-file f info --r", "--runtime"},
      {"cryptosvc help verify-", "verify-signature verify-anchor verify-pe"},
      {"cryptosvc verify-p", "verify-pe"},
      {"cryptosvc cert-op --op ", ""},  // a value the script does not guess
      {"cryptosvc verify-pe --trusted " + dir.path() + "ro", dir.path() + "root.der"},
      {"cryptosvc cert-op --data " + dir.path() + "ro", dir.path() + "root.der"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    std::istringstream in(c.words);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (c.words.back() == ' ') words.push_back("");
    std::string array;
    for (const std::string &word : words) array += " '" + word + "'";
    const Outcome outcome = RunProgram(
        "bash", {"-c", "source '" + dir.path() + "completion.bash' && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                           std::to_string(words.size() - 1) + " && _cryptosvc && echo \"${COMPREPLY[*]}\""},
        dir.path());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.expected + "\n");
  }
}

// Roff writes a hyphen of an option as \-.
std::string Roff(const std::string &option) {
  std::string text;
  for (char c : option) text += c == '-' ? std::string("\\-") : std::string(1, c);
  return text;
}

TEST(CliDocsTest, ManPageNamesEveryOption) {
  TempDir dir;
  const Outcome page = RunProgram(CRYPTOSVC_PATH, {"--print-man-page"}, dir.path());
  ASSERT_EQ(page.exit_status, 0);
  EXPECT_EQ(page.out.rfind(".TH CRYPTOSVC 1 ", 0), 0u) << page.out.substr(0, 80);
  for (const char *command : kSubcommands) {
    EXPECT_NE(page.out.find(".SS \"" + Roff(command)), std::string::npos) << command;
    // Every option the subcommand's help page lists, by the same table.
    std::istringstream help(RunProgram(CRYPTOSVC_PATH, {command, "--help"}, dir.path()).out);
    for (std::string line; std::getline(help, line);) {
      if (line.rfind("  --", 0) != 0) continue;
      const std::string option = line.substr(2, line.find(' ', 2) - 2);
      EXPECT_NE(page.out.find("\\fB" + Roff(option) + "\\fR"), std::string::npos) << command << " " << option;
    }
  }
  if (!Available("groff", dir.path())) GTEST_SKIP() << "groff is not installed";
  WriteFile(dir.path() + "cryptosvc.1", page.out);
  const Outcome groff = RunProgram("groff", {"-man", "-ww", "-z", dir.path() + "cryptosvc.1"}, dir.path());
  EXPECT_EQ(groff.exit_status, 0);
  EXPECT_EQ(groff.err, "");
}

// cert-op's refusals carry their reason; the page says under which names, and where it comes from
// when the call goes through the converted interface.
TEST(CliDocsTest, ManPageStatesTheReasonOfARefusal) {
  TempDir dir;
  const Outcome page = RunProgram(CRYPTOSVC_PATH, {"--print-man-page"}, dir.path());
  ASSERT_EQ(page.exit_status, 0);
  const size_t cert_op = page.out.find(".SS \"cert\\-op");
  ASSERT_NE(cert_op, std::string::npos);
  const std::string section = page.out.substr(cert_op, page.out.find(".SS ", cert_op + 1) - cert_op);
  for (const char *said : {"\"reason\" in words", "\"reason_code\"", "REFUSAL_UNEXPLAINED", "With \\-\\-runtime"}) {
    EXPECT_NE(section.find(said), std::string::npos) << said;
  }
  EXPECT_NE(page.out.find("\"reason_code\""), std::string::npos);
}

}  // namespace
