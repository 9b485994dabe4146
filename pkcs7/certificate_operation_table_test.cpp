// The table of codes against what callers read about them (the public header's per-code comment
// block and its CERT_OP_* names, cryptosvc's operation list), and the reason each kind of refusal
// names, through CertificateOperationWithReason.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "host/host_firmware.h"
#include "pkcs7/certificate_operation.h"
#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::Bytes;
using pkcs7_test::ExactBuffer;
using pkcs7_test::Fixture;

std::string ReadText(const std::string &relative) {
  std::ifstream in(std::string(CRYPTO_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The header's "*Output / *OutputSize on entry" block: each code's text, continuation lines joined.
std::map<unsigned, std::string> HeaderCodeBlock() {
  const std::string header = ReadText("include/crypto_service_protocol.h");
  const size_t start = header.find("*Output / *OutputSize on entry");
  const size_t end = header.find("*/", start);
  EXPECT_NE(start, std::string::npos);
  std::istringstream lines(header.substr(start, end - start));
  std::map<unsigned, std::string> texts;
  std::vector<unsigned> current;
  const std::regex entry(R"(^ \*   ([0-9]+(, [0-9]+)*) +(.*)$)");
  const std::regex more(R"(^ \*  +(.*)$)");
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, entry)) {
      current.clear();
      std::istringstream codes(m[1].str());
      std::string code;
      while (std::getline(codes, code, ',')) current.push_back(std::stoul(code));
      for (unsigned c : current) texts[c] = m[3].str();
    } else if (!current.empty() && std::regex_match(line, m, more)) {
      for (unsigned c : current) texts[c] += " " + m[1].str();
    }
  }
  return texts;
}

// The header's CERT_OP_<NAME> N definitions.
std::map<unsigned, std::string> HeaderNames() {
  const std::string header = ReadText("include/crypto_service_protocol.h");
  const std::regex define(R"(#define CERT_OP_([A-Z_]+) ([0-9]+)\n)");
  std::map<unsigned, std::string> names;
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
    names[std::stoul((*it)[2].str())] = (*it)[1].str();
  }
  return names;
}

// cryptosvc's operation list: "  N name   what it does\n".
std::map<unsigned, std::pair<std::string, std::string>> CliOperations() {
  const std::string source = ReadText("tools/cert_op_command.cpp");
  const std::regex item(R"re("\s*([0-9]+) ([a-z-]+)\s+(.*)\\n")re");
  std::map<unsigned, std::pair<std::string, std::string>> ops;
  for (std::sregex_iterator it(source.begin(), source.end(), item), end; it != end; ++it) {
    ops[std::stoul((*it)[1].str())] = {(*it)[2].str(), (*it)[3].str()};
  }
  return ops;
}

bool Mentions(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Words the header must use for each kind of output.
std::vector<std::string> OutputWords(CERT_OP_OUTPUT output) {
  switch (output) {
    case CERT_OP_OUTPUT_NOTHING: return {};
    case CERT_OP_OUTPUT_SIGNER_CERT: return {"signer's", "certificate"};
    case CERT_OP_OUTPUT_CHAIN_TOP_CERT: return {"chain top's", "certificate"};
    case CERT_OP_OUTPUT_SIGNER_KEY: return {"signer's", "modulus"};
    case CERT_OP_OUTPUT_CHAIN_TOP_KEY: return {"chain top's", "modulus"};
    case CERT_OP_OUTPUT_SIGNER_KEY_HASH: return {"SHA-256", "modulus", "32"};
    case CERT_OP_OUTPUT_DIGEST_ALGORITHM: return {"HASH_ID"};
    case CERT_OP_OUTPUT_GEN_TIME: return {"genTime"};
    case CERT_OP_OUTPUT_CHAIN_LIST: return {"CERT_LIST", "chain"};
    case CERT_OP_OUTPUT_OTHER_LIST: return {"CERT_LIST", "other"};
    case CERT_OP_OUTPUT_SUBJECT_NAME: return {"commonName"};
  }
  return {"?"};
}

TEST(CertificateOperationTable, HeaderAndCliDescribeEveryRow) {
  const auto texts = HeaderCodeBlock();
  const auto names = HeaderNames();
  const auto ops = CliOperations();
  ASSERT_EQ(names.size(), CERT_OP_CODE_COUNT);
  ASSERT_EQ(texts.size(), CERT_OP_CODE_COUNT);
  ASSERT_EQ(ops.size(), CERT_OP_CODE_COUNT);
  for (unsigned code = 0; code < CERT_OP_CODE_COUNT; code++) {
    SCOPED_TRACE("code " + std::to_string(code));
    const CERT_OP_ROW &row = CertOpTable[code];
    ASSERT_EQ(names.count(code), 1u);
    ASSERT_EQ(texts.count(code), 1u);
    ASSERT_EQ(ops.count(code), 1u);
    // The CLI names each code as the header does.
    std::string cli_name = names.at(code);
    for (char &c : cli_name) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
    EXPECT_EQ(ops.at(code).first, cli_name);
    const std::string &text = texts.at(code);
    const std::string &cli = ops.at(code).second;
    for (const std::string &word : OutputWords(row.Output)) EXPECT_TRUE(Mentions(text, word)) << word << " in: " << text;
    // The caller's data is read by the signature step and by the outputs written into its buffer.
    const bool reads_input = (row.Steps & CERT_OP_STEP_SIGNATURE) != 0 ||
                             row.Output == CERT_OP_OUTPUT_DIGEST_ALGORITHM || row.Output == CERT_OP_OUTPUT_SUBJECT_NAME;
    if (row.Input == CERT_OP_INPUT_SIGNED_DATA) EXPECT_EQ(!reads_input, Mentions(text, "in: not read")) << text;
    // A verifying row reads the caller's data as 1 does.
    if ((row.Steps & CERT_OP_STEP_SIGNATURE) != 0) {
      EXPECT_TRUE(Mentions(text, "in: as 1") || Mentions(text, "the caller's data")) << text;
    }
    // A certificate as Data, and the trusted issuer of code 5, are said so.
    EXPECT_EQ(row.Input == CERT_OP_INPUT_CERTIFICATE, Mentions(cli, "Data is a certificate")) << cli;
    if (row.Trust == CERT_OP_TRUST_ISSUER) EXPECT_TRUE(Mentions(text, "required")) << text;
    if (row.Trust == CERT_OP_TRUST_ANY) EXPECT_TRUE(Mentions(cli, "any certificate carried")) << cli;
    if ((row.Steps & CERT_OP_STEP_TRUST_ENDS) != 0) EXPECT_TRUE(Mentions(text, "decide trust alone")) << text;
    if (row.Output == CERT_OP_OUTPUT_CHAIN_LIST || row.Output == CERT_OP_OUTPUT_OTHER_LIST) {
      EXPECT_TRUE(Mentions(text, "Boot time only")) << text;
    }
  }
}

class CertificateOperationReasonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS); }

  struct Row {
    const char *name;
    UINT8 op;
    const char *data;     // fixture
    const char *trusted;  // fixture, "" for none, "#tbs:<fixture>" for its SHA-256 TBS record
    const char *digest;   // "data" for data.bin's SHA-256, "" for none, "<fixture>.digest" otherwise
    bool outputs;
    EFI_STATUS status;
    REFUSAL reason;
  };

  void Expect(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      ExactBuffer data(Fixture(r.data));
      Bytes trusted;
      const std::string anchor = r.trusted;
      if (anchor.rfind("#tbs:", 0) == 0) {
        trusted = pkcs7_test::TbsRecord(anchor.substr(5), "SHA256");
      } else if (!anchor.empty()) {
        trusted = Fixture(anchor);
      }
      std::unique_ptr<ExactBuffer> trusted_buffer;
      if (!trusted.empty()) trusted_buffer = std::make_unique<ExactBuffer>(trusted);
      Bytes caller;
      const std::string digest = r.digest;
      if (digest == "data") caller = pkcs7_test::OpenSslDigest("SHA256", Fixture("data.bin"));
      else if (!digest.empty()) caller = Fixture(digest);
      caller.resize(std::max<size_t>(caller.size(), 64), 0);
      UINT8 *output = caller.data();
      UINTN output_size = digest.empty() ? 0 : (digest == "data" ? 32 : Fixture(digest).size());
      if (digest.empty()) output = nullptr;
      REFUSAL reason = REFUSAL_UNEXPLAINED;
      const EFI_STATUS status = CertificateOperationWithReason(
          data.data(), data.size(), trusted_buffer ? trusted_buffer->data() : nullptr,
          trusted_buffer ? trusted_buffer->size() : 0, r.outputs ? &output : nullptr,
          r.outputs ? &output_size : nullptr, r.op, &reason);
      EXPECT_EQ(status, r.status);
      EXPECT_EQ(reason, r.reason) << "got \"" << RefusalText(reason) << "\", expected \"" << RefusalText(r.reason)
                                  << "\"";
      if (status == EFI_SUCCESS && (r.op == 17 || r.op == 18)) {
        firmware_.SystemTable()->BootServices->FreePool(output);
      }
    }
  }

  host::HostFirmware firmware_;
};

constexpr EFI_STATUS kRefused = EFI_SECURITY_VIOLATION;

// Each refusal of the verification side names its rule; a success names none.
TEST_F(CertificateOperationReasonTest, EveryRefusalNamesItsRule) {
  Expect({
      {"genuine", 1, "order-signer-int-root.p7", "root.der", "data", true, EFI_SUCCESS, REFUSAL_NONE},
      {"unknown code", 20, "order-signer-int-root.p7", "", "", true, kRefused, REQUEST_FAILURE_UNKNOWN_CODE},
      {"no outputs", 1, "order-signer-int-root.p7", "", "", false, kRefused, REQUEST_FAILURE_NO_OUTPUT},
      {"code 5 without its issuer", 5, "signer.der", "", "", false, kRefused, REQUEST_FAILURE_NO_ANCHOR},
      {"47 octets of anchor", 1, "order-signer-int-root.p7", "data.bin", "data", true, kRefused,
       REQUEST_FAILURE_BAD_ANCHOR},
      {"not a SignedData: the parser's reason", 1, "root.der", "", "data", true, kRefused, PKCS7_FAILURE_NO_VERSION},
      {"signer not carried", 1, "no-signer-cert.p7", "", "data", true, kRefused, CHAIN_FAILURE_NO_SIGNER},
      {"issuer without basicConstraints", 3, "chain-no-bc.p7", "", "", true, kRefused, CHAIN_FAILURE_ISSUER_NOT_CA},
      {"issuer with cA false", 1, "chain-ca-false.p7", "root.der", "data", true, kRefused,
       CHAIN_FAILURE_ISSUER_NOT_CA},
      {"pathLenConstraint 0 above a sub-CA", 2, "forged/pathlen0.p7", "", "", true, kRefused,
       CHAIN_FAILURE_PATH_LENGTH},
      {"look-alike alone", 1, "chain/lookalike-only.p7", "chain/root.der", "data", true, kRefused,
       CHAIN_FAILURE_ISSUER_SIGNATURE},
      {"look-alike first", 1, "chain/lookalike-first.p7", "chain/root.der", "data", true, EFI_SUCCESS, REFUSAL_NONE},
      {"look-alikes beyond the bound", 1, "chain/lookalikes-beyond-bound.p7", "chain/root.der", "data", true,
       kRefused, CHAIN_FAILURE_TOO_MUCH_WORK},
      {"another root", 1, "order-signer-int-root.p7", "forged/attacker-root.der", "data", true, kRefused,
       TRUST_FAILURE_NOT_ANCHORED},
      {"a digest of no carried certificate", 1, "order-signer-int-root.p7", "#tbs:unrelated.der", "data", true,
       kRefused, TRUST_FAILURE_DIGEST_NOT_MET},
      {"a trusted leaf issuing", 1, "issuing-anchor/leaf-issued.p7", "issuing-anchor/leaf.der", "data", true,
       kRefused, TRUST_FAILURE_ANCHOR_NOT_CA},
      {"caller's digest differs", 1, "detached-sha256.p7", "", "detached-sha1.p7", true, kRefused,
       SIGNATURE_FAILURE_CALLER_DIGEST},
      {"Authenticode digest differs", 1, "authenticode-sha256.p7", "", "authenticode-sha1.digest", true, kRefused,
       SIGNATURE_FAILURE_CALLER_DIGEST},
      {"salt longer than the digest", 1, "pss-sha256-salt64.p7", "", "data", true, kRefused,
       SIGNATURE_FAILURE_PSS_PARAMETERS},
      {"CA key over content it does not bind", 1, "forged/ca-signs-data.p7", "", "", true, kRefused,
       SIGNATURE_FAILURE_KEY_USAGE},
      {"caller data beside content that does not bind it", 1, "forged/cert-reuse.p7", "", "data", true, kRefused,
       SIGNATURE_FAILURE_DATA_NOT_BOUND},
      {"a CA's certificate signature offered without caller data", 1, "forged/cert-reuse.p7", "", "", true, kRefused,
       SIGNATURE_FAILURE_KEY_USAGE},
      {"no token", 16, "authenticode-sha256.p7", "", "authenticode-sha256.digest", true, kRefused,
       TIMESTAMP_FAILURE_MISSING},
      {"imprint differs", 16, "authenticode-ts-wrong-imprint.p7", "", "authenticode-ts-sha256.digest", true, kRefused,
       TIMESTAMP_FAILURE_IMPRINT},
      {"token's own signature", 16, "authenticode-ts-bad-signature.p7", "", "authenticode-ts-sha256.digest", true,
       kRefused, SIGNATURE_FAILURE_INVALID},
      {"token trusted under the code signer's root", 16, "authenticode-ts-sha256.p7", "root.der",
       "authenticode-ts-sha256.digest", true, kRefused, TRUST_FAILURE_NOT_ANCHORED},
      {"no chain top for its key", 14, "only-signer.p7", "", "", true, kRefused, CHAIN_FAILURE_NO_CHAIN_TOP},
      {"nothing outside the chain", 18, "order-signer-int-root.p7", "", "", true, kRefused, CHAIN_FAILURE_LIST_EMPTY},
  });
}

}  // namespace
