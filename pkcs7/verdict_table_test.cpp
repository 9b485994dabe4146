// The rows of pkcs7/fixtures/verdicts.tsv through the driver started in the host twin: every code of
// a row through the slot and through CertificateOperationWithReason, on fresh copies of the caller's
// buffers each time, with the status the row names and, where it names one, the reason.
#include "pkcs7/verdict_table_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/host_firmware.h"
#include "host/refusal_names.h"
#include "pkcs7/certificate_operation.h"
#include "pkcs7/pkcs7_test_support.h"

namespace {

using pkcs7_test::ExactBuffer;
using verdict_table::Bytes;
using verdict_table::Row;

// The caller's side of one call: Data, TrustedData and the *Output buffer, each of exactly its size.
struct Buffers {
  Buffers(const Row &row, const verdict_table::Call &call)
      : data(row.data), trusted(row.trusted.value_or(Bytes())), output(OutputBytes(row, call)) {
    output_pointer = call.buffer == 0 ? nullptr : output.data();
    output_size = call.output_size;
  }
  static Bytes OutputBytes(const Row &row, const verdict_table::Call &call) {
    Bytes bytes = row.input.value_or(Bytes());
    bytes.resize(call.buffer, 0);
    return bytes;
  }
  const UINT8 *Trusted() const { return trusted.size() == 0 ? nullptr : trusted.data(); }

  ExactBuffer data, trusted, output;
  UINT8 *output_pointer;
  UINTN output_size;
};

TEST(VerdictTableTest, EveryRowThroughTheHostTwin) {
  const verdict_table::Table table = verdict_table::ReadVerdicts();
  for (const std::string &problem : table.problems) ADD_FAILURE() << "verdicts.tsv " << problem;
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  CRYPTO_SERVICE_PROTOCOL *protocol = firmware.CryptoService();
  ASSERT_NE(protocol, nullptr);
  for (const Row &row : table.rows) {
    for (UINT8 code : row.codes) {
      SCOPED_TRACE(verdict_table::Describe(row, code));
      const verdict_table::Call call = verdict_table::CallOf(row, code);
      Buffers slot(row, call);
      EXPECT_EQ(protocol->CertificateOperation(protocol, slot.data.data(), slot.data.size(), slot.Trusted(),
                                               slot.trusted.size(), &slot.output_pointer, &slot.output_size, code),
                row.status);
      Buffers asked(row, call);
      REFUSAL reason = REFUSAL_UNEXPLAINED;
      EXPECT_EQ(CertificateOperationWithReason(asked.data.data(), asked.data.size(), asked.Trusted(),
                                               asked.trusted.size(), &asked.output_pointer, &asked.output_size, code,
                                               &reason),
                row.status);
      EXPECT_EQ(CurrentContext, nullptr);
      if (row.status == EFI_SUCCESS) {
        EXPECT_EQ(reason, REFUSAL_NONE) << RefusalName(reason);
      } else {
        EXPECT_NE(reason, REFUSAL_NONE);
        if (row.reason.has_value()) EXPECT_STREQ(RefusalName(reason), RefusalName(*row.reason));
      }
    }
  }
}

// A row the reader cannot make a call of fails the table loudly, naming its line.
TEST(VerdictTableTest, ABadRowIsAProblemOfItsLine) {
  const std::string header = "fixture\tcodes\tanchor\tcaller_data\tstatus\treason\n";
  const std::string good = "detached-sha256.p7\t1\troot.der\tsha256:data.bin\tEFI_SUCCESS\t-\n";
  const struct {
    const char *row;
    const char *problem_mentions;
  } cases[] = {
      {"no-such-file.p7\t1\troot.der\t-\tEFI_SUCCESS\t-", "no fixture 'no-such-file.p7'"},
      {"detached-sha256.p7\t1\tno-such-root.der\t-\tEFI_SUCCESS\t-", "no fixture 'no-such-root.der'"},
      {"detached-sha256.p7\t1\ttbs-sha256:no-such.der\t-\tEFI_SUCCESS\t-", "no fixture 'no-such.der'"},
      {"detached-sha256.p7\t1\troot.der\tsha256:no-such.bin\tEFI_SUCCESS\t-", "no fixture 'no-such.bin'"},
      {"detached-sha256.p7\t1\troot.der\tflipped:-\tEFI_SUCCESS\t-", "no octet to flip"},
      {"detached-sha256.p7\t1\troot.der\thex:abc\tEFI_SUCCESS\t-", "even number of hex digits"},
      {"detached-sha256.p7\t1,256\troot.der\t-\tEFI_SUCCESS\t-", "bad operation code '256'"},
      {"detached-sha256.p7\t1,1\troot.der\t-\tEFI_SUCCESS\t-", "code 1 twice"},
      {"detached-sha256.p7\t1\troot.der\t-\tEFI_NOT_FOUND\t-", "status 'EFI_NOT_FOUND'"},
      {"detached-sha256.p7\t1\troot.der\t-\tEFI_SECURITY_VIOLATION\tNO_SUCH_REFUSAL", "names no REFUSAL"},
      {"detached-sha256.p7\t1\troot.der\t-\tEFI_SUCCESS\tREFUSAL_UNEXPLAINED", "a success has no reason"},
      {"detached-sha256.p7 1 root.der - EFI_SUCCESS -", "1 cells, not 6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row);
    const verdict_table::Table table = verdict_table::ParseVerdicts(header + good + "# a comment\n" + c.row + "\n");
    ASSERT_EQ(table.problems.size(), 1u);
    EXPECT_EQ(table.problems[0].rfind("line 4: ", 0), 0u) << table.problems[0];
    EXPECT_NE(table.problems[0].find(c.problem_mentions), std::string::npos) << table.problems[0];
    EXPECT_EQ(table.rows.size(), 1u);
  }
  EXPECT_FALSE(verdict_table::ParseVerdicts("detached-sha256.p7\t1\troot.der\t-\tEFI_SUCCESS\t-\n").problems.empty());
}

}  // namespace
