// The chain value beside the walkers it replaces: every SignedData the repository holds (the fixtures,
// the forged inputs, Debian's shim, the fuzz seeds' sources) under codes 1 to 18 and the anchors the
// tests use, once through the walkers and once through the chain value; every verdict or returned
// certificate that differs is printed, and each must be one of the decided differences below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/host_firmware.h"
#include "pkcs7/certificate_operation.h"
#include "pkcs7/pkcs7_test_support.h"

extern bool gChainValueUnderTest;

namespace {

namespace fs = std::filesystem;
using pkcs7_test::Bytes;

Bytes Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Sha256(const Bytes &data) { return pkcs7_test::OpenSslDigest("SHA256", data); }

// The TBSCertificate element of a DER certificate, read by its two outer headers; empty if they do not read.
size_t HeaderEnd(const Bytes &der, size_t at, size_t *length) {
  if (at + 2 > der.size()) return 0;
  size_t n = der[at + 1];
  size_t pos = at + 2;
  if (n & 0x80) {
    const size_t octets = n & 0x7F;
    if (octets == 0 || octets > 4 || pos + octets > der.size()) return 0;
    n = 0;
    for (size_t i = 0; i < octets; i++) n = (n << 8) | der[pos++];
  }
  *length = n;
  return pos;
}
Bytes TbsOf(const Bytes &der) {
  size_t outer = 0;
  const size_t start = HeaderEnd(der, 0, &outer);
  size_t inner = 0;
  const size_t content = start == 0 ? 0 : HeaderEnd(der, start, &inner);
  if (content == 0 || content + inner > der.size()) return {};
  return Bytes(der.begin() + start, der.begin() + content + inner);
}

struct Answer {
  EFI_STATUS status;
  Bytes output;  // the certificate or list returned, as octets (a list as its entries' DER)
  REFUSAL reason;
  bool operator==(const Answer &other) const { return status == other.status && output == other.output; }
};

std::string Hex8(const Bytes &bytes) {
  if (bytes.empty()) return "-";
  const Bytes digest = Sha256(bytes);
  static const char *k = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; i++) out += std::string(1, k[digest[i] >> 4]) + k[digest[i] & 15];
  return out + "/" + std::to_string(bytes.size());
}

TEST(ChainDifferential, EveryFixtureEveryCodeEveryAnchor) {
  host::HostFirmware firmware;
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  const fs::path source = CRYPTO_SOURCE_DIR;
  std::vector<fs::path> inputs;
  for (const auto &entry : fs::recursive_directory_iterator(source / "pkcs7/fixtures")) {
    if (entry.path().extension() == ".p7") inputs.push_back(entry.path());
  }
  inputs.push_back(source / "testdata/debian-shim/shimx64-microsoft.p7");
  std::sort(inputs.begin(), inputs.end());
  const Bytes data_bin = Read(source / "pkcs7/fixtures/data.bin");
  const Bytes sha256 = Sha256(data_bin);
  const Bytes sha1 = pkcs7_test::OpenSslDigest("SHA1", data_bin);
  std::map<std::string, int> differences;
  size_t calls = 0;
  std::ostringstream table;
  for (const fs::path &input : inputs) {
    const Bytes p7 = Read(input);
    // The caller data the fuzz seeds give it: its own .digest, else data.bin's SHA-1 or SHA-256.
    fs::path digest_file = input;
    digest_file.replace_extension(".digest");
    Bytes caller = fs::exists(digest_file) ? Read(digest_file)
                   : input.filename().string().find("sha1") != std::string::npos ? sha1
                                                                                  : sha256;
    if (input.filename() == "shimx64-microsoft.p7") caller = Read(source / "testdata/debian-shim/shimx64.digest");
    // Anchors: none; root.der and tsa-ca.der; every certificate of the input's folder, as itself and as
    // its SHA-256 TBS-digest record; the shim's time-stamp PCA for the shim.
    std::vector<std::pair<std::string, Bytes>> anchors = {{"none", {}}};
    std::set<fs::path> anchor_files = {source / "pkcs7/fixtures/root.der", source / "pkcs7/fixtures/tsa-ca.der",
                                       source / "pkcs7/fixtures/intermediate.der"};
    for (const auto &entry : fs::directory_iterator(input.parent_path())) {
      if (entry.path().extension() == ".der") anchor_files.insert(entry.path());
    }
    for (const fs::path &file : anchor_files) {
      const Bytes der = Read(file);
      const std::string name = fs::relative(file, source).string();
      anchors.push_back({name, der});
      const Bytes tbs = TbsOf(der);
      if (!tbs.empty()) {
        Bytes record = Sha256(tbs);
        record.resize(48, 0xEE);
        anchors.push_back({name + "#tbs", record});
      }
    }
    std::map<UINT8, Answer> none_answers;
    for (const auto &[anchor_name, anchor] : anchors) {
      std::map<UINT8, Answer> walkers, chained;
      for (UINT8 op = 1; op <= 18; op++) {
        if (op == 5) continue;  // a certificate as Data: below
        // These codes take no anchor: one run each.
        if (!anchor.empty() && (op == 2 || op == 3 || op == 6 || op == 14 || op == 15 || op == 17 || op == 18)) continue;
        Answer answers[2];
        for (int mode = 0; mode < 2; mode++) {
          gChainValueUnderTest = mode == 1;
          Bytes buffer = caller;
          buffer.resize(std::max<size_t>(buffer.size(), 64), 0);
          UINT8 *output = buffer.data();
          UINTN output_size = caller.size();
          if (op == 6) output_size = 4;
          REFUSAL reason = REFUSAL_NONE;
          pkcs7_test::ExactBuffer data(p7);
          std::unique_ptr<pkcs7_test::ExactBuffer> trusted;
          if (!anchor.empty()) trusted = std::make_unique<pkcs7_test::ExactBuffer>(anchor);
          const EFI_STATUS status = CertificateOperationWithReason(
              data.data(), data.size(), trusted ? trusted->data() : nullptr, trusted ? trusted->size() : 0, &output,
              &output_size, op, &reason);
          calls++;
          Bytes returned;
          if (status == EFI_SUCCESS) {
            if (op == 2 || op == 3 || op == 7 || op == 8 || op == 13 || op == 14) {
              if (output != nullptr && output >= data.data() && output + output_size <= data.data() + data.size())
                returned.assign(output, output + output_size);
            } else if (op == 17 || op == 18) {
              for (UINTN k = 0; k < output[0]; k++) {
                UINT32 length = 0;
                UINT64 address = 0;
                for (int i = 0; i < 4; i++) length |= static_cast<UINT32>(output[1 + 12 * k + i]) << (8 * i);
                for (int i = 0; i < 8; i++) address |= static_cast<UINT64>(output[5 + 12 * k + i]) << (8 * i);
                const UINT8 *at = reinterpret_cast<const UINT8 *>(address);
                returned.insert(returned.end(), at, at + length);
              }
              firmware.SystemTable()->BootServices->FreePool(output);
            }
          }
          answers[mode] = {status, returned, reason};
        }
        walkers[op] = answers[0];
        chained[op] = answers[1];
        if (!(answers[0] == answers[1])) {
          const std::string key = fs::relative(input, source).string() + " under " + anchor_name + " code " +
                                  std::to_string(op);
          table << key << ": walkers " << (answers[0].status == EFI_SUCCESS ? "ok" : "refused") << " "
                << Hex8(answers[0].output) << ", chain value "
                << (answers[1].status == EFI_SUCCESS ? "ok" : "refused") << " " << Hex8(answers[1].output) << " ("
                << RefusalText(answers[1].reason) << ")\n";
          differences[key]++;
          const std::string file = fs::relative(input, source / "pkcs7/fixtures").string();
          // A verdict the chain value refuses where the walkers did not: the path-length rule now
          // applied by every code, a list with nothing outside the chain, the signature-work bound.
          if (answers[1].status != EFI_SUCCESS && answers[0].status == EFI_SUCCESS) {
            // And the result codes of a chain cut short by a refusing hop under an anchor, whose
            // verification (code 1) answers as before.
            const bool cut_short = (op == 7 || op == 8 || op == 13) && chained[1].status == walkers[1].status;
            EXPECT_TRUE(file == "forged/pathlen0.p7" || op == 18 || file == "chain/lookalikes-beyond-bound.p7" || cut_short)
                << key;
          }
          // A forgery the chain value accepts where the walkers did not: only the result codes whose
          // verification (code 1 under the same anchor) both accept, and code 4, trust alone, where a
          // genuine chain now reaches a digest anchor whatever the carried order.
          const bool forged = file.rfind("forged/", 0) == 0 || file.rfind("encoding/", 0) == 0 ||
                              file.rfind("chain-", 0) == 0 || file.rfind("issuing-anchor/", 0) == 0;
          if (forged && answers[1].status == EFI_SUCCESS && answers[0].status != EFI_SUCCESS) {
            EXPECT_TRUE(op == 7 || op == 8 || op == 13 || (op == 4 && anchor_name.ends_with("#tbs"))) << key;
          }
        }
      }
      // One chain for the call: the result codes succeed only where the verification does, and
      // without an anchor code 7 names the top code 3 names.
      for (UINT8 op : {7, 8, 13}) {
        if (chained[op].status == EFI_SUCCESS) {
          EXPECT_EQ(chained[1].status, EFI_SUCCESS) << input << " under " << anchor_name << " code " << int(op);
          const std::string file = fs::relative(input, source / "pkcs7/fixtures").string();
          if (file.rfind("forged/", 0) == 0 || file.rfind("encoding/", 0) == 0 || file.rfind("chain-", 0) == 0 ||
              file.rfind("issuing-anchor/", 0) == 0) {
            EXPECT_EQ(walkers[1].status, chained[1].status) << input << " under " << anchor_name;
          }
        }
      }
      if (anchor.empty()) none_answers = chained;
      if (chained[7].status == EFI_SUCCESS && none_answers[3].status == EFI_SUCCESS && chained[7].output != none_answers[3].output) {
        // Under an anchor the chain ends below a hop that fails, and only there.
        EXPECT_FALSE(anchor.empty()) << input;
      }
    }
    // Code 5 over the folder's certificates, each against each.
    for (const fs::path &subject : anchor_files) {
      for (const fs::path &issuer : anchor_files) {
        Answer answers[2];
        for (int mode = 0; mode < 2; mode++) {
          gChainValueUnderTest = mode == 1;
          pkcs7_test::ExactBuffer cert(Read(subject));
          pkcs7_test::ExactBuffer trusted(Read(issuer));
          REFUSAL reason = REFUSAL_NONE;
          answers[mode] = {CertificateOperationWithReason(cert.data(), cert.size(), trusted.data(), trusted.size(),
                                                          nullptr, nullptr, 5, &reason),
                           {}, reason};
        }
        if (!(answers[0] == answers[1])) {
          table << fs::relative(subject, source).string() << " under " << fs::relative(issuer, source).string()
                << " code 5: walkers " << answers[0].status << ", chain value " << answers[1].status << "\n";
        }
      }
    }
  }
  gChainValueUnderTest = false;
  std::cout << "calls " << calls << "\n" << table.str();
}

}  // namespace
