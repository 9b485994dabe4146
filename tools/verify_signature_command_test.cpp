// Black-box tests of cryptosvc verify-signature's help and hints: signatures made by openssl with every
// PSS salt length and both paddings, and the types the slot refuses by design.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_test_support.h"

namespace {

using tool_test::Hex;
using tool_test::Outcome;
using tool_test::ParseJson;
using tool_test::ReadFile;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::WriteFile;

TEST(VerifySignatureCommandTest, HintsWhyTheSlotRefuses) {
  TempDir dir;
  const std::string d = dir.path();
  const auto sh = [&](const std::string &line) { return RunProgram("sh", {"-c", "cd '" + d + "' && " + line}, d); };
  ASSERT_EQ(sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null && "
               "openssl rsa -in key.pem -noout -modulus > modulus.txt && printf abc > message && "
               "openssl dgst -sha256 -binary message > sha256.bin && openssl dgst -sha1 -binary message > sha1.bin")
                .exit_status,
            0);
  const std::string modulus = ReadFile(d + "modulus.txt").substr(8, 512);  // after "Modulus="
  // Each signature by openssl pkeyutl over the digest: PKCS#1 v1.5 or PSS with a salt length.
  const auto sign = [&](const std::string &name, const std::string &digest, const std::string &options) {
    EXPECT_EQ(sh("openssl pkeyutl -sign -inkey key.pem -in " + digest + ".bin -out " + name + " -pkeyopt digest:" +
                 digest + " " + options).exit_status, 0);
    return d + name;
  };
  struct Case {
    std::string signature;
    std::string digest;
    std::vector<std::string> extra;
    int exit_status;
    std::string hint;  // empty: none
  };
  const std::string pss = "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_mgf1_md:";
  const Case cases[] = {
      {sign("pss8", "sha256", pss + "sha256 -pkeyopt rsa_pss_saltlen:8"), "sha256", {"--flags", "2"}, 0, ""},
      {sign("pss8-sha1", "sha1", pss + "sha1 -pkeyopt rsa_pss_saltlen:8"), "sha1", {"--flags", "2"}, 0, ""},
      {sign("pss0", "sha256", pss + "sha256 -pkeyopt rsa_pss_saltlen:0"), "sha256", {"--flags", "2"}, 1,
       "a PSS signature with a 0-octet salt; the slot takes 8-octet salts only"},
      {sign("pss20", "sha256", pss + "sha256 -pkeyopt rsa_pss_saltlen:20"), "sha256", {"--flags", "2"}, 1,
       "a PSS signature with a 20-octet salt; the slot takes 8-octet salts only"},
      {sign("pss32", "sha256", pss + "sha256 -pkeyopt rsa_pss_saltlen:32"), "sha256", {"--flags", "2"}, 1,
       "a PSS signature with a 32-octet salt; the slot takes 8-octet salts only"},
      {sign("pss20-sha1", "sha1", pss + "sha1 -pkeyopt rsa_pss_saltlen:20"), "sha1", {"--flags", "2"}, 1,
       "a PSS signature with a 20-octet salt; the slot takes 8-octet salts only"},
      {d + "pss20", "sha256", {"--flags", "1"}, 1, "the signature is PSS and verifies as such (--flags 2)"},
      {sign("v15", "sha256", ""), "sha256", {"--flags", "1"}, 0, ""},
      {d + "v15", "sha256", {"--flags", "2"}, 1, "the signature is PKCS#1 v1.5 and verifies as such (--flags 1)"},
      {d + "v15", "sha256", {"--flags", "1", "--key-type", "x509"}, 1,
       "the slot takes a bare modulus under EFI_CERT_RSA2048_GUID (--key-type rsa2048) only"},
      {d + "pss8", "sha1", {"--flags", "2"}, 1, ""},  // the wrong digest: no hint, just a refusal
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"verify-signature", "--modulus-hex", modulus, "--signature", c.signature,
                                     "--digest-type", c.digest};
    args.insert(args.end(), {"--digest", Hex(ReadFile(d + c.digest + ".bin"))});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome outcome = RunProgram(CRYPTOSVC_PATH, args, d);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
    const Json::Value result = ParseJson(outcome.out);
    EXPECT_EQ(result["hint"].asString(), c.hint);
  }
  // The slot reads every digest GUID but SHA-1's as SHA-256, so sha384 has no name to promise otherwise.
  const Outcome sha384 = RunProgram(CRYPTOSVC_PATH, {"verify-signature", "--modulus-hex", modulus, "--signature",
                                                     d + "v15", "--digest-type", "sha384", "--digest", "00", "--flags", "1"},
                                    d);
  EXPECT_EQ(sha384.exit_status, 2);
  EXPECT_NE(sha384.err.find("bad --digest-type 'sha384': expected sha1 or sha256"), std::string::npos) << sha384.err;
  const Outcome help = RunProgram(CRYPTOSVC_PATH, {"verify-signature", "--help"}, d);
  for (const char *says : {"the only type the slot verifies", "8-octet salt", "reads every GUID but SHA-1's as SHA-256"}) {
    EXPECT_NE(help.out.find(says), std::string::npos) << help.out;
  }
}

}  // namespace
