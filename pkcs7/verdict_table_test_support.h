// The verdicts of pkcs7/fixtures/verdicts.tsv: each row an input, the operation codes, the anchor, the
// caller's data and the status (and, where the row names one, the reason) every one of those codes
// must answer. The host tests and the cryptosvc tests read the rows here and make the same calls from
// them; qemu/embed-verdicts.sh reads the same file for the real-firmware run. The columns are
// described in pkcs7/fixtures/README.md.
#ifndef PKCS7_VERDICT_TABLE_TEST_SUPPORT_H_
#define PKCS7_VERDICT_TABLE_TEST_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "asn1/refusal.h"
#include "include/crypto_service_protocol.h"

namespace verdict_table {

using Bytes = std::vector<uint8_t>;

struct Row {
  int line;                   // in the file, for messages
  std::string fixture;        // the cells as written
  std::string anchor;
  std::string caller;
  std::vector<UINT8> codes;
  EFI_STATUS status;
  std::optional<REFUSAL> reason;  // nothing: "-", the reason is not asserted
  // What the cells name: Data, TrustedData (nothing: no anchor), *Output on entry (nothing: null).
  Bytes data;
  std::optional<Bytes> trusted;
  std::optional<Bytes> input;
};

// One call of one code of a row, as a caller makes it: *Output is a zeroed buffer of `buffer` octets
// holding the input first (null when buffer is 0), *OutputSize the input's length, or the buffer's
// when there is no input. Code 6 writes its octet into a buffer and code 9 writes 32 octets wherever
// *Output points, so those two get room for it.
struct Call {
  UINT8 code;
  size_t buffer;
  UINTN output_size;
};
Call CallOf(const Row &row, UINT8 code);

// "fixture, code N, under anchor, with caller data" for messages and names.
std::string Describe(const Row &row, UINT8 code);

struct Table {
  std::vector<Row> rows;
  std::vector<std::string> problems;  // a row that cannot be read, each with its line; must stay empty
};

// A table in text, its files named relative to pkcs7/fixtures/.
Table ParseVerdicts(const std::string &text);

// pkcs7/fixtures/verdicts.tsv.
Table ReadVerdicts();

}  // namespace verdict_table

#endif
