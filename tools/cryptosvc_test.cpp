// Black-box tests of the cryptosvc binary: arguments in; stdout, stderr and exit status out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tool_test_support.h"

namespace {

using tool_test::Outcome;
using tool_test::RunCryptosvc;

// Each test runs the cryptosvc binary through RunCryptosvc and checks only its exit status, stdout
// and stderr. SetUpTestSuite writes small input files and reads a published RSA signature into
// static strings, which the fixtures derived from this class share. GoogleTest builds the
// parameter tables before that set-up runs, so a table cannot hold these values; it holds
// placeholders such as {abc}, and the test body passes its arguments through Expand at run time.
// The expectations follow one exit convention: 0 for success, 1 when a slot answers with an error
// in its JSON, 2 for bad usage with one line on stderr and nothing on stdout.
class CryptosvcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process ID in the name keeps test processes that run at the same time from writing or
    // deleting each other's files.
    anchor_path_ = ::testing::TempDir() + "cryptosvc_test_anchor_" + std::to_string(getpid());
    // 32 bytes is the length of a SHA-256 digest, so the file can serve as a sha256 anchor; the
    // get-anchor cases depend on that size and on the data starting with 5a5a. The temporary
    // stream closes at the end of the statement, so the bytes are on disk before the binary reads
    // them.
    std::ofstream(anchor_path_, std::ios::binary) << std::string(32, '\x5A');
    // Only the name is made here. No file may be created at this path, because the
    // MissingAnchorFile case needs the read to fail.
    missing_path_ = ::testing::TempDir() + "cryptosvc_test_missing_" + std::to_string(getpid());
    abc_path_ = ::testing::TempDir() + "cryptosvc_test_abc_" + std::to_string(getpid());
    // Exactly three bytes with no newline: the expected digests are those of "abc", and the
    // --split cases count on a total of 3.
    std::ofstream(abc_path_, std::ios::binary) << "abc";
    // Needs no files from the steps above; it fills the strings behind the {nist-...}
    // placeholders.
    LoadNistSignature();
  }

  // The first SHA-256 vector of the NIST PKCS#1 v1.5 file: modulus, signature, digest of the message.
  static void LoadNistSignature() {
    // CRYPTO_VECTORS_DIR must be a string literal macro set by the build, since it is turned into
    // a std::string here.
    std::ifstream in(std::string(CRYPTO_VECTORS_DIR) + "/nist-rsa/RSA2048-15_186-2.rsp");
    std::string line, message;
    while (std::getline(in, line)) {
      // getline cuts at the newline only, so a file with CRLF line ends leaves a carriage return
      // that would otherwise become part of the hex values.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // rfind with position 0 can match only at the start of the line, which makes it a prefix
      // test. A later match overwrites an earlier one, so when the loop stops the modulus and
      // message are the last ones above the signature.
      if (line.rfind("n = ", 0) == 0) nist_n_ = line.substr(4);
      if (line.rfind("Msg = ", 0) == 0) message = line.substr(6);
      // The first signature ends the search. The hash named in the file is not looked at, so the
      // SHA-256 computed below fits only while the first vector in the file is a SHA-256 one.
      if (line.rfind("S = ", 0) == 0) {
        nist_s_ = line.substr(4);
        break;
      }
    }
    // The digest buffer is sized for SHA-256 up front, because EVP_Digest writes into it without
    // growing it.
    std::vector<unsigned char> bytes, digest(32);
    // Two hex digits make one byte, so "616263" gives 0x61, 0x62, 0x63. Testing i + 1 rather than
    // i keeps a lone last digit out and, unlike size() - 1, does not wrap round for an empty
    // message.
    for (size_t i = 0; i + 1 < message.size(); i += 2) bytes.push_back(std::stoul(message.substr(i, 2), nullptr, 16));
    unsigned int size = 0;
    // The vector file gives the message, but verify-signature takes a digest, so the hashing is
    // done here with OpenSSL, independently of the binary's own hash subcommand.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // Indexed by half a byte, the high half first: 0x5A becomes '5' then 'a'.
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : digest) nist_digest_ += std::string{digits[b >> 4], digits[b & 15]};
    std::string flipped = nist_digest_;
    // The replacement differs from the old digit in either case and is still a hex digit. The
    // length stays the same too, so the altered digest gets past argument parsing and is refused
    // by the signature check, with exit status 1 rather than 2.
    flipped[0] = flipped[0] == '0' ? '1' : '0';
    nist_wrong_digest_ = flipped;
  }
  // The missing path is left out because nothing was created there. Files removed here are written
  // again by the set-up of the next suite that uses this fixture.
  static void TearDownTestSuite() {
    std::remove(anchor_path_.c_str());
    std::remove(abc_path_.c_str());
  }

  // Replaces the placeholders {anchor}, {abc} and {missing} with the suite's files.
  static std::vector<std::string> Expand(std::vector<std::string> args) {
    // The arguments were taken by value, so the edits leave the shared test parameter as it was.
    // The {nist-...} placeholders become hex text rather than file paths.
    for (std::string &arg : args) {
      // The pairs hold pointers to the static strings, so the values are read at the time of the
      // call, after the set-up has filled them, and the long hex strings are not copied for each
      // argument.
      for (auto [placeholder, path] : {std::pair{"{anchor}", &anchor_path_}, std::pair{"{missing}", &missing_path_},
                                       std::pair{"{abc}", &abc_path_}, std::pair{"{nist-n}", &nist_n_},
                                       std::pair{"{nist-s}", &nist_s_}, std::pair{"{nist-digest}", &nist_digest_},
                                       std::pair{"{nist-wrong-digest}", &nist_wrong_digest_}}) {
        // The placeholder may sit inside a longer argument, as in --anchor-file={anchor}. Only its
        // first occurrence is replaced. Text in braces that matches no entry passes unchanged,
        // which the GuidInBraces case relies on.
        const size_t at = arg.find(placeholder);
        if (at != std::string::npos) arg.replace(at, std::string(placeholder).size(), *path);
      }
    }
    return args;
  }

  // One copy serves all the derived fixtures. They are static because SetUpTestSuite runs without
  // a fixture object, and inline so that they can be defined inside the class.
  static inline std::string anchor_path_;
  static inline std::string missing_path_;
  static inline std::string abc_path_;
  static inline std::string nist_n_, nist_s_, nist_digest_, nist_wrong_digest_;
};

// True for "a\n"; false for "", for "a" without its newline and for "a\nb\n". The empty test must
// come first, because back() on an empty string is undefined.
bool IsOneLine(const std::string &text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

struct HelpCase {
  // Becomes part of the GoogleTest test name, so it must be letters and digits only and unique
  // within its table.
  const char *name;
  std::vector<std::string> args;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from CryptosvcTest.
class HelpTest : public CryptosvcTest, public ::testing::WithParamInterface<HelpCase> {};

// The arguments go to the binary without Expand, so a help case cannot use placeholders.
TEST_P(HelpTest, PrintsUsageAndExitsZero) {
  const Outcome outcome = RunCryptosvc(GetParam().args);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  // The words are expected for all the cases, so the page of info must list the global anchor
  // options and --runtime just as the main page does.
  for (const char *word : {"info", "--anchor-type", "--anchor-file", "--runtime", "--help"}) {
    EXPECT_NE(outcome.out.find(word), std::string::npos) << "usage does not mention " << word << ":\n" << outcome.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, HelpTest,
                         ::testing::Values(HelpCase{"Long", {"--help"}}, HelpCase{"Short", {"-h"}},
                                           HelpCase{"AfterSubcommand", {"info", "--help"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each subcommand's own page: its usage line, its options, the global options it reads, an example.
TEST_F(CryptosvcTest, SubcommandHelpPages) {
  struct Case {
    std::vector<std::string> args;
    // Texts that must appear in the page, and in the next field texts that must not. The latter
    // catch a page that lists options of another subcommand or global options its own subcommand
    // does not read.
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // Both spellings, "hash --help" and "help hash", are expected to show the same usage line, and a
  // global option before the subcommand must not get in the way. hash and verify-pe lack
  // --anchor-type because they refuse it, as the usage error cases check.
  const Case cases[] = {
      {{"hash", "--help"},
       {"usage: cryptosvc [global options] hash [options] FILE...", "--alg", "--split", "example:\n  cryptosvc hash "},
       {"--anchor-type", "verify-pe", "--modulus"}},
      {{"help", "hash"}, {"usage: cryptosvc [global options] hash [options] FILE...", "example:"}, {"--anchor-type"}},
      {{"--runtime", "verify-pe", "-h"},
       {"usage: cryptosvc [global options] verify-pe [options] IMAGE", "--integrity-only", "--trusted", "--runtime",
        "example:\n  cryptosvc verify-pe "},
       {"--anchor-type", "--alg"}},
      {{"help", "get-anchor"}, {"--buffer-size", "--anchor-type", "--anchor-file", "example:"}, {}},
      {{"help", "verify-signature"}, {"8-octet salt", "example:"}, {"--anchor-type"}},
      {{"help"}, {"subcommands", "help [SUBCOMMAND]", "\"-\" as a FILE reads standard input"}, {}},
  };
  for (const Case &c : cases) {
    // Adds the arguments to failure messages, since all the pages are checked within one test and
    // the loop goes on after a failed expectation.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = RunCryptosvc(c.args);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    for (const std::string &text : c.has) EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
    for (const std::string &text : c.lacks) EXPECT_EQ(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
  }
  // cert-op's page names all twenty operations, each with its number.
  const Outcome cert_op = RunCryptosvc({"cert-op", "--help"});
  // The leading spaces pin the right-aligned number column. The trailing space in some entries
  // ends the name: without it, "  11 verify-get-signer-key" would also accept a line for
  // verify-get-signer-key-hash.
  for (const char *name : {"   0 none", "   1 verify ", "   2 get-signer-cert", "   3 get-chain-top-cert",
                           "   4 check-trust", "   5 verify-cert", "   6 get-digest-algorithm",
                           "   7 verify-get-chain-top-cert", "   8 verify-get-signer-cert ", "   9 verify-get-signer-key-hash",
                           "  10 verify-any-trust", "  11 verify-get-signer-key ", "  12 check-any-trust",
                           "  13 verify-get-chain-top-key", "  14 get-chain-top-key", "  15 get-signer-key",
                           "  16 verify-timestamp", "  17 list-chain-certs", "  18 list-other-certs",
                           "  19 get-subject-name"}) {
    EXPECT_NE(cert_op.out.find(name), std::string::npos) << name << "\n" << cert_op.out;
  }
}

TEST_F(CryptosvcTest, Version) {
  const Outcome outcome = RunCryptosvc({"--version"});
  EXPECT_EQ(outcome.exit_status, 0);
  // Compared whole, newline included, so a change of the version text has to be made here as well.
  EXPECT_EQ(outcome.out, "cryptosvc 0.2.0\n");
}

struct InfoCase {
  const char *name;
  std::vector<std::string> args;
  // The value expected for "phase" in the JSON: "runtime" when --runtime is given, "boot"
  // otherwise.
  const char *phase;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as its struct.
void PrintTo(const InfoCase &c, std::ostream *os) { *os << c.name; }

class InfoTest : public CryptosvcTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoTest, ReportsTheStartedDriver) {
  const Outcome outcome = RunCryptosvc(Expand(GetParam().args));
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // An assertion rather than an expectation: with empty output the size() - 2 below would wrap
  // round and substr would throw.
  ASSERT_TRUE(IsOneLine(outcome.out)) << outcome.out;
  // Searching from position 0 pins the status pair to the front of the object, so readers can
  // count on it coming first.
  EXPECT_EQ(outcome.out.rfind("{\"status\":\"EFI_SUCCESS\",\"status_code\":\"0x0\",", 0), 0u) << outcome.out;
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - 2), "}\n");
  EXPECT_NE(outcome.out.find("\"protocol\":\"installed\""), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\"phase\":\"" + std::string(GetParam().phase) + "\""), std::string::npos) << outcome.out;
  // Which error a slot gives for null arguments may change; that it answers with a status may not.
  for (const char *slot : {"VerifySignature", "Hash", "GetTrustAnchor", "VerifyTrustAnchor"}) {
    // The match stops after EFI_, so whichever named status the slot returns will pass.
    EXPECT_NE(outcome.out.find("\"" + std::string(slot) + "\":\"EFI_"), std::string::npos) << slot;
  }
  // The certificate operation answers a null Data with all bits set, a value without a name.
  EXPECT_NE(outcome.out.find("\"CertificateOperation\":\"0xFFFFFFFFFFFFFFFF\""), std::string::npos);
}

// --runtime is tried on both sides of the subcommand. The last case combines the --option=value
// form with a GUID in mixed case; it is the same GUID that the name sha256 stands for as an anchor
// type.
INSTANTIATE_TEST_SUITE_P(
    Cli, InfoTest,
    ::testing::Values(
        InfoCase{"Boot", {"info"}, "boot"}, InfoCase{"RuntimeAfterSubcommand", {"info", "--runtime"}, "runtime"},
        InfoCase{"RuntimeBeforeSubcommand", {"--runtime", "info"}, "runtime"},
        InfoCase{"Sha256Anchor", {"--anchor-type", "sha256", "--anchor-file", "{anchor}", "info"}, "boot"},
        InfoCase{"AnchorByGuidAtRuntime",
                 {"info", "--anchor-type=c1c41626-504c-4092-ACA9-41F936934328", "--anchor-file={anchor}", "--runtime"},
                 "runtime"}),
    [](const auto &info) { return std::string(info.param.name); });

// A slot call: its exit status and what its one JSON line must contain.
struct SlotCase {
  const char *name;
  std::vector<std::string> args;
  int exit_status;
  // Fragments looked for one by one, so their order and any other members of the output do not
  // matter.
  std::vector<std::string> output_has;
};

void PrintTo(const SlotCase &c, std::ostream *os) { *os << c.name; }

// Instantiated four times below, once per topic. The instantiation prefix is part of the full test
// name, so a case name has to be unique only within its own table.
class SlotTest : public CryptosvcTest, public ::testing::WithParamInterface<SlotCase> {};

// A slot that fails still gives its JSON line on stdout and leaves stderr empty; the exit status
// of 1 and the status member carry the failure.
TEST_P(SlotTest, PrintsTheSlotsAnswer) {
  const Outcome outcome = RunCryptosvc(Expand(GetParam().args));
  EXPECT_EQ(outcome.exit_status, GetParam().exit_status) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(IsOneLine(outcome.out)) << outcome.out;
  for (const std::string &part : GetParam().output_has) {
    EXPECT_NE(outcome.out.find(part), std::string::npos) << "no " << part << " in " << outcome.out;
  }
}

// The closing quote is part of the text, so a longer digest that merely begins this way does not
// match.
constexpr const char *kSha256Abc = "\"digest\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"";

// Splitting "abc" as 1,0,2 gives "a", an empty fragment and "bc", which must hash like the whole.
// Two files hash like "abcabc". With --count-zero the data is ignored and the digest is that of an
// empty message. UnsupportedGuid passes the GUID of the sha256 anchor type, which is not a hash
// algorithm. A digest size of 32 for ID 3 fails but reports the 64 it needs, while ID 5 reports 0.
INSTANTIATE_TEST_SUITE_P(
    Hash, SlotTest,
    ::testing::Values(
        SlotCase{"Sha256", {"hash", "--alg", "sha256", "{abc}"}, 0, {"\"status\":\"EFI_SUCCESS\"", kSha256Abc}},
        SlotCase{"Sha256NopadAtRuntime", {"--runtime", "hash", "--alg", "sha256-nopad", "{abc}"}, 0, {kSha256Abc}},
        SlotCase{"Sha256ByGuidInThreeFragments",
                 {"hash", "--alg", "51AA59DE-FDF2-4EA3-BC63-875FB7842EE9", "--split", "1,0,2", "{abc}"}, 0, {kSha256Abc}},
        SlotCase{"TwoFilesAreTwoFragments",
                 {"hash", "--alg", "sha1", "{abc}", "{abc}"}, 0, {"\"digest\":\"f8c1d87006fbf7e5cc4b026c3138bc046883dc71\""}},
        SlotCase{"Sha512CountZero",
                 {"hash", "--alg", "sha512", "--count-zero", "{abc}"}, 0, {"\"digest\":\"cf83e1357eefb8bdf154"}},
        SlotCase{"Sha384", {"hash", "--alg", "sha384", "{abc}"}, 0, {"\"digest\":\"cb00753f45a35e8bb5a03d699ac65007"}},
        SlotCase{"UnsupportedGuid", {"hash", "--alg", "C1C41626-504C-4092-ACA9-41F936934328", "{abc}"}, 1,
                 {"\"status\":\"EFI_UNSUPPORTED\",\"status_code\":\"0x8000000000000003\""}},
        SlotCase{"Md5ById", {"hash", "--id", "4", "{abc}"}, 0, {"\"digest\":\"900150983cd24fb0d6963f7d28e17f72\""}},
        SlotCase{"ByIdWrongSize", {"hash", "--id", "3", "--digest-size", "32", "{abc}"}, 1, {"\"digest_size\":64"}},
        SlotCase{"ByIdTooLarge", {"hash", "--id", "5", "{abc}"}, 1, {"\"digest_size\":0"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Names are accepted in either case, "--" ends the options, and an operation may be given by its
// short or its header name. In the last case "abc" is not a certificate, so the error with exit
// status 1 shows that the name was understood; an unknown name would exit with 2.
INSTANTIATE_TEST_SUITE_P(
    Conventions, SlotTest,
    ::testing::Values(
        SlotCase{"AlgorithmInUpperCase", {"hash", "--alg", "SHA256", "{abc}"}, 0, {kSha256Abc}},
        SlotCase{"AnchorTypeInUpperCase",
                 {"--anchor-type", "SHA256", "--anchor-file", "{anchor}", "get-anchor"}, 0,
                 {"\"type\":\"C1C41626-504C-4092-ACA9-41F936934328\""}},
        SlotCase{"OptionsEndAtTwoDashes", {"hash", "--alg", "sha256", "--", "{abc}"}, 0, {kSha256Abc}},
        SlotCase{"OperationByName", {"cert-op", "--op", "none", "--data", "{abc}"}, 0, {"\"output_size\":0"}},
        SlotCase{"OperationByHeaderName", {"cert-op", "--op", "CERT_OP_GET_SIGNER_CERT", "--data", "{abc}"}, 1,
                 {"\"status\":\"EFI_SECURITY_VIOLATION\""}}),
    [](const auto &info) { return std::string(info.param.name); });

// The same PKCS#1 v1.5 signature is tried with different flags: 1 accepts it, 2 checks it as PSS
// and refuses it, 0 selects no scheme and is an invalid parameter. The first case expects the
// object with both braces, which shows that nothing but the status is printed. The x509 case fails
// because a bare modulus is not a certificate.
INSTANTIATE_TEST_SUITE_P(
    VerifySignature, SlotTest,
    ::testing::Values(
        SlotCase{"NistVector",
                 {"verify-signature", "--modulus-hex", "{nist-n}", "--digest-type", "sha256", "--digest", "{nist-digest}",
                  "--signature-hex", "{nist-s}", "--flags", "1"},
                 0, {"{\"status\":\"EFI_SUCCESS\",\"status_code\":\"0x0\"}"}},
        SlotCase{"NistVectorAtRuntime",
                 {"--runtime", "verify-signature", "--modulus-hex", "{nist-n}", "--digest-type", "sha256", "--digest",
                  "{nist-digest}", "--signature-hex", "{nist-s}", "--flags", "1"},
                 0, {"\"status\":\"EFI_SUCCESS\""}},
        SlotCase{"WrongDigest",
                 {"verify-signature", "--modulus-hex", "{nist-n}", "--digest-type", "sha256", "--digest",
                  "{nist-wrong-digest}", "--signature-hex", "{nist-s}", "--flags", "1"},
                 1, {"\"status\":\"EFI_SECURITY_VIOLATION\",\"status_code\":\"0x800000000000001A\""}},
        SlotCase{"AsPss",
                 {"verify-signature", "--modulus-hex", "{nist-n}", "--digest-type", "sha256", "--digest", "{nist-digest}",
                  "--signature-hex", "{nist-s}", "--flags", "2"},
                 1, {"\"status\":\"EFI_SECURITY_VIOLATION\""}},
        SlotCase{"NoFlag",
                 {"verify-signature", "--modulus-hex", "{nist-n}", "--digest-type", "sha256", "--digest", "{nist-digest}",
                  "--signature-hex", "{nist-s}", "--flags", "0"},
                 1, {"\"status\":\"EFI_INVALID_PARAMETER\""}},
        SlotCase{"X509KeyType",
                 {"verify-signature", "--modulus-hex", "{nist-n}", "--key-type", "x509", "--digest-type", "sha256",
                  "--digest", "{nist-digest}", "--signature-hex", "{nist-s}", "--flags", "1"},
                 1, {"\"status\":\"EFI_INVALID_PARAMETER\""}}),
    [](const auto &info) { return std::string(info.param.name); });

// The anchor file has 32 bytes, so a buffer of 31 is the largest that is too small, and the answer
// still reports the size needed. RawKeyMatches uses one file as both anchor and key, so the bytes
// compare equal. In the last case the anchor would have to be the SHA-256 of "abc", which starts
// with ba78 and not 5a5a.
INSTANTIATE_TEST_SUITE_P(
    TrustAnchor, SlotTest,
    ::testing::Values(
        SlotCase{"Shared", {"--anchor-type", "sha256", "--anchor-file", "{anchor}", "get-anchor"}, 0,
                 {"\"type\":\"C1C41626-504C-4092-ACA9-41F936934328\",\"size\":32,\"data\":\"5a5a"}},
        SlotCase{"BufferOneShort",
                 {"--anchor-type", "sha256", "--anchor-file", "{anchor}", "get-anchor", "--buffer-size", "31"}, 1,
                 {"\"status\":\"EFI_BUFFER_TOO_SMALL\"", "\"size\":32"}},
        SlotCase{"NoAnchor", {"get-anchor"}, 1, {"\"status\":\"EFI_NOT_FOUND\""}},
        SlotCase{"RawKeyMatches",
                 {"--anchor-type", "rsa2048", "--anchor-file", "{anchor}", "verify-anchor", "--key-type", "rsa2048",
                  "--key-file", "{anchor}", "--runtime"},
                 0, {"\"status\":\"EFI_SUCCESS\""}},
        SlotCase{"Sha256AnchorOfAnotherKey",
                 {"--anchor-type", "sha256", "--anchor-file", "{anchor}", "verify-anchor", "--key-type", "rsa2048",
                  "--key-file", "{abc}"},
                 1, {"\"status\":\"EFI_SECURITY_VIOLATION\""}}),
    [](const auto &info) { return std::string(info.param.name); });

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  // A part of the expected message, not all of it, so the wording around it can change without
  // breaking the case.
  const char *message_mentions;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class UsageErrorTest : public CryptosvcTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithOneLineOnStderrOnly) {
  const Outcome outcome = RunCryptosvc(Expand(GetParam().args));
  EXPECT_EQ(outcome.exit_status, 2);
  // Nothing may reach stdout on bad usage, so a program reading the JSON never receives a partial
  // result.
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(IsOneLine(outcome.err)) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().message_mentions), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoSubcommand", {}, "no subcommand"},
        UsageCase{"OnlyGlobalOptions", {"--runtime"}, "no subcommand"},
        UsageCase{"UnknownSubcommand", {"frobnicate"}, "unknown subcommand 'frobnicate'"},
        UsageCase{"UnknownOptionBeforeSubcommand", {"--verbose", "info"}, "unknown option '--verbose'"},
        UsageCase{"UnknownOptionAfterSubcommand", {"info", "--verbose"}, "unknown option '--verbose'"},
        UsageCase{"ExtraArgument", {"info", "extra"}, "unexpected argument 'extra'"},
        UsageCase{"FlagWithValue", {"--runtime=yes", "info"}, "--runtime takes no value"},
        UsageCase{"OptionWithoutValue", {"info", "--anchor-type"}, "--anchor-type needs a value"},
        UsageCase{"OptionTwice",
                  {"--anchor-type", "sha256", "--anchor-type", "x509", "--anchor-file", "{anchor}", "info"},
                  "--anchor-type given twice"},
        UsageCase{"AnchorTypeWithoutFile", {"--anchor-type", "sha256", "info"}, "must be given together"},
        UsageCase{"AnchorFileWithoutType", {"--anchor-file", "{anchor}", "info"}, "must be given together"},
        UsageCase{"MissingAnchorFile", {"--anchor-type", "x509", "--anchor-file", "{missing}", "info"},
                  "cannot read '"},
        UsageCase{"AnchorFileIsADirectory", {"--anchor-type", "x509", "--anchor-file", "/", "info"},
                  "cannot read '/'"},
        UsageCase{"UnknownAnchorName", {"--anchor-type", "sha1", "--anchor-file", "{anchor}", "info"},
                  "bad --anchor-type 'sha1'"},
        UsageCase{"GuidOneDigitShort",
                  {"--anchor-type", "C1C41626-504C-4092-ACA9-41F93693432", "--anchor-file", "{anchor}", "info"},
                  "bad --anchor-type"},
        UsageCase{"HashWithoutFile", {"hash", "--alg", "sha256"}, "needs a FILE"},
        UsageCase{"HashWithoutAlgorithm", {"hash", "{abc}"}, "missing option --alg"},
        UsageCase{"SplitPastTheFile", {"hash", "--alg", "sha256", "--split", "2,2", "{abc}"}, "more than the file"},
        UsageCase{"SplitShortOfTheFile", {"hash", "--alg", "sha256", "--split", "2", "{abc}"}, "add up to 2"},
        UsageCase{"SplitNotANumber", {"hash", "--alg", "sha256", "--split", "1,x", "{abc}"}, "bad --split size"},
        UsageCase{"IdNotAByte", {"hash", "--id", "256", "{abc}"}, "8-bit"},
        UsageCase{"ModulusTwice", {"verify-signature", "--modulus", "{abc}", "--modulus-hex", "00", "--digest", "00",
                                   "--digest-type", "sha256", "--signature-hex", "00", "--flags", "1"},
                  "give one of --modulus and --modulus-hex"},
        UsageCase{"OddHex", {"verify-signature", "--modulus-hex", "0", "--digest", "00", "--digest-type", "sha256",
                             "--signature-hex", "00", "--flags", "1"},
                  "even number of hex digits"},
        UsageCase{"FlagsNotANumber", {"verify-signature", "--modulus-hex", "00", "--digest", "00", "--digest-type",
                                      "sha256", "--signature-hex", "00", "--flags", "pss"},
                  "bad --flags"},
        UsageCase{"AnchorIgnoredByVerifyPe",
                  {"verify-pe", "{abc}", "--anchor-type", "x509", "--anchor-file", "{anchor}"},
                  "--anchor-type puts an anchor in the HOB list, which verify-pe does not read; give --trusted"},
        UsageCase{"AnchorIgnoredByHash", {"--anchor-file", "{anchor}", "--anchor-type", "sha256", "hash", "--alg",
                                          "sha256", "{abc}"},
                  "which hash does not read"},
        UsageCase{"AnchorIgnoredByCertOp", {"--anchor-type", "sha256", "--anchor-file", "{anchor}", "cert-op", "--op",
                                            "0", "--data", "{abc}"},
                  "which cert-op does not read"},
        UsageCase{"IdWithAlg", {"hash", "--id", "1", "--alg", "sha256", "{abc}"}, "--alg does not go with --id"},
        UsageCase{"IdWithSplit", {"hash", "--id", "1", "--split", "3", "{abc}"}, "--split does not go with --id"},
        UsageCase{"AnyTrustWithoutAnchor", {"verify-pe", "{abc}", "--any-trust"}, "give --trusted or --tbs-digest"},
        UsageCase{"UnknownOperationName", {"cert-op", "--op", "frobnicate", "--data", "{abc}"},
                  "bad --op 'frobnicate'"},
        UsageCase{"HelpOfNoSubcommand", {"help", "frobnicate"}, "unknown subcommand 'frobnicate'"},
        UsageCase{"UnknownAlgorithmName", {"hash", "--alg", "md5", "{abc}"}, "bad --alg 'md5'"},
        UsageCase{"PointsAtTheSubcommandsPage", {"hash", "--alg", "md5", "{abc}"}, "(see cryptosvc hash --help)"},
        UsageCase{"PointsAtTheMainPage", {"frobnicate"}, "(see cryptosvc --help)"},
        UsageCase{"GuidInBraces",
                  {"--anchor-type", "{C1C41626-504C-4092-ACA9-41F936934328}", "--anchor-file", "{anchor}", "info"},
                  "bad --anchor-type"},
        // A trust file that is no certificate (and has no TBS digest's size) is no anchor at all.
        UsageCase{"CertOpTrustedNotACertificate", {"cert-op", "--op", "1", "--data", "{abc}", "--trusted", "{abc}"},
                  "is not a certificate (the driver refuses it: "}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A report that did not reach its reader fails the run: with stdout on /dev/full every subcommand,
// help included, exits non-zero and says why on stderr.
TEST(CryptosvcOutputTest, WriteErrorOnStdoutFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string fixtures = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/";
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"info"},
      {"hash", "--alg", "sha256", fixtures + "data.bin"},
      {"verify-pe", fixtures + "authenticode-sha256.efi", "--trusted", fixtures + "root.der"},
      {"verify-pe", fixtures + "authenticode-sha256.efi", "--trusted", fixtures + "root.der", "--json"},
  };
  tool_test::TempDir dir;
  for (const std::vector<std::string> &args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The same run to a file passes.
    std::string line = "'" + std::string(CRYPTOSVC_PATH) + "'";
    for (const std::string &arg : args) line += " '" + arg + "'";
    EXPECT_EQ(tool_test::RunProgram("sh", {"-c", line + " >" + dir.path() + "out"}, dir.path()).exit_status, 0);
    const Outcome full = tool_test::RunProgram("sh", {"-c", line + " >/dev/full"}, dir.path());
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_NE(full.err.find("cryptosvc: writing standard output failed: No space left on device"), std::string::npos)
        << full.err;
  }
}

}  // namespace
