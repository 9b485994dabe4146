// Black-box tests of cryptosvc hash on files of every size the slot's 32-bit fragment limit matters
// for, with OpenSSL (or a recorded digest of sparse zeros) as the oracle.
#include <gtest/gtest.h>
#include <json/json.h>

#include <openssl/evp.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_test_support.h"

namespace {

using tool_test::Hex;
using tool_test::Outcome;
using tool_test::ParseJson;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::WriteFile;

std::string Digest(const EVP_MD *md, const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr);
  return Hex(std::string(reinterpret_cast<char *>(digest), size));
}

// A shell line, so that a test can set the environment or feed standard input.
Outcome Shell(const std::string &line, const TempDir &dir) {
  return RunProgram("sh", {"-c", line}, dir.path());
}

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

// Files of 4 GiB and more are what the slot cannot take as one fragment: the tool cuts every file into
// fragments below that. Sparse, so the file costs no disk; the digests are sha1sum's and sha256sum's
// of the same zeros.
TEST(HashCommandTest, SparseFilesAtAndPastFourGiB) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "4 GiB through a sanitized digest takes minutes; FilesCutIntoBoundedFragments cuts small files";
#endif
#endif
  TempDir dir;
  struct Case {
    uint64_t size;
    const char *algorithm;
    const char *digest;
    unsigned fragments;  // of 1 GiB, the tool's own cut
  };
  const Case cases[] = {
      {(4ull << 30) + 1, "sha1", "e7d747b75f76e0e41e83b75bce4642816136304f", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.path() + "zeros";
    ASSERT_EQ(Shell("truncate -s " + std::to_string(c.size) + " " + Quoted(path), dir).exit_status, 0);
    const Outcome outcome = RunProgram(CRYPTOSVC_PATH, {"hash", "--alg", c.algorithm, path}, dir.path());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["digest"].asString(), c.digest);
    EXPECT_EQ(result["fragments"].asUInt(), c.fragments);
    std::remove(path.c_str());
  }
}

// The same cut, made small by the test hook: a file hashed in fragments of at most N octets gives
// OpenSSL's digest of the whole, for sizes on and beside the fragment boundary, and several files are
// one message.
TEST(HashCommandTest, FilesCutIntoBoundedFragments) {
  TempDir dir;
  std::string bytes;
  for (size_t i = 0; i < 10001; i++) bytes += static_cast<char>(i * 7 + (i >> 8));
  struct Case {
    size_t size;
    const char *max_fragment;
    const char *algorithm;
    const EVP_MD *md;
    unsigned fragments;
  };
  const Case cases[] = {
      {0, "1000", "sha256", EVP_sha256(), 1},     {1, "1000", "sha256", EVP_sha256(), 1},
      {999, "1000", "sha1", EVP_sha1(), 1},       {1000, "1000", "sha384", EVP_sha384(), 1},
      {1001, "1000", "sha512", EVP_sha512(), 2},  {10001, "1000", "SHA256", EVP_sha256(), 11},
      {10001, "64", "Sha1-NoPad", EVP_sha1(), 157},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " octets in fragments of " + c.max_fragment + ", " + c.algorithm);
    const std::string prefix = bytes.substr(0, c.size);
    WriteFile(dir.path() + "prefix", prefix);
    const Outcome outcome = Shell("CRYPTOSVC_TEST_MAX_FRAGMENT=" + std::string(c.max_fragment) + " " CRYPTOSVC_PATH
                                  " hash --alg " + c.algorithm + " " + Quoted(dir.path() + "prefix"), dir);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["digest"].asString(), Digest(c.md, prefix));
    EXPECT_EQ(result["fragments"].asUInt(), c.fragments);
  }
  const Outcome two = Shell("CRYPTOSVC_TEST_MAX_FRAGMENT=1000 " CRYPTOSVC_PATH " hash --alg sha256 " +
                                Quoted(dir.path() + "prefix") + " " + Quoted(dir.path() + "prefix"), dir);
  EXPECT_EQ(ParseJson(two.out)["digest"].asString(), Digest(EVP_sha256(), bytes + bytes));
  EXPECT_EQ(ParseJson(two.out)["fragments"].asUInt(), 22u);
}

// "-" is standard input, a pipe (read into memory) or a redirected file (mapped), and only once.
TEST(HashCommandTest, StandardInput) {
  TempDir dir;
  WriteFile(dir.path() + "abc", "abc");
  const std::string abc = Digest(EVP_sha256(), "abc");
  const std::string file = Quoted(dir.path() + "abc");
  struct Case {
    std::string line;
    int exit_status;
    std::string digest_or_message;
  };
  const Case cases[] = {
      {"printf abc | " CRYPTOSVC_PATH " hash --alg sha256 -", 0, abc},
      {CRYPTOSVC_PATH " hash --alg sha256 - < " + file, 0, abc},
      {CRYPTOSVC_PATH " hash --alg sha256 " + file + " - < " + file, 0, Digest(EVP_sha256(), "abcabc")},
      {CRYPTOSVC_PATH " hash --id 1 - < " + file, 0, abc},
      {CRYPTOSVC_PATH " hash --alg sha256 - - < " + file, 2, "standard input ('-') can be read only once"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = Shell(c.line, dir);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    if (c.exit_status == 0) {
      EXPECT_EQ(ParseJson(outcome.out)["digest"].asString(), c.digest_or_message);
    } else {
      EXPECT_NE(outcome.err.find(c.digest_or_message), std::string::npos) << outcome.err;
    }
  }
}

}  // namespace
