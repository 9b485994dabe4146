// Resource failure at every point a call can meet it. First the call arena: every protocol call the
// fixtures drive is made once fault-free, counting its ArenaAllocate calls, then once for each k
// with the kth of them failing; the call must answer as it did or fail with its failure status, and
// leave the arena reset. Then the firmware services DriverEntry uses, each of its calls failing in
// turn. The arena fault needs this binary's --wrap link (host/arena_fault.h).
#include "host/arena_fault.h"

#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/call_invariants.h"
#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "pkcs7/pkcs7_test_support.h"
#include "rsa/bignum_memory.h"
#include "rsa/verify_signature.h"
#include "uefi/uefi_guids.h"

// From pkcs7/certificate_operation.h, whose X.509 types share names with OpenSSL's.
struct PKCS7_SIGNED_DATA;
extern PKCS7_SIGNED_DATA *CurrentContext;

namespace {

using Bytes = std::vector<uint8_t>;
using host::ArenaFaults;
using host::HostFirmware;
using host::Service;

constexpr EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;
constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;

std::string FixtureDir() { return std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/"; }

using pkcs7_test::Fixture;

Bytes Digest(const char *name, const Bytes &data) { return pkcs7_test::OpenSslDigest(name, data); }

Bytes DataDigest(const char *name) { return Digest(name, Fixture("data.bin")); }

Bytes Hex(const std::string &text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Modulus(const std::string &cert) { return pkcs7_test::Modulus(cert); }
Bytes TbsRecord(const std::string &cert) { return pkcs7_test::TbsRecord(cert, "SHA256"); }

// The first SignerInfo's signature value: for a SignedData without signed attributes, a PKCS#1 v1.5
// signature over the content digest itself.
Bytes SignatureValue(const std::string &p7) {
  const Bytes der = Fixture(p7);
  BIO *in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
  EXPECT_NE(cms, nullptr);
  const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0));
  Bytes out(value->data, value->data + value->length);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return out;
}

// The fields of qemu/fixtures/pss-sha256-salt8.txt: modulus, digest and signature.
std::map<std::string, Bytes> PssVector() {
  std::ifstream in(std::string(CRYPTO_SOURCE_DIR) + "/qemu/fixtures/pss-sha256-salt8.txt");
  std::map<std::string, Bytes> fields;
  for (std::string key, value; in >> key;) {
    if (key[0] == '#') {
      std::getline(in, value);
      continue;
    }
    in >> value;
    fields[key] = Hex(value);
  }
  EXPECT_EQ(fields.size(), 3u);
  return fields;
}

// The digest code 1 is given for a SignedData fixture: what its content was signed over
// (pkcs7/fixtures/README.md).
Bytes RightDigest(const std::string &p7) {
  const std::string stem = p7.substr(0, p7.size() - 3);
  if (std::filesystem::exists(FixtureDir() + stem + ".digest")) return Fixture(stem + ".digest");
  // Every time-stamped Authenticode fixture, the built-in one too, signs the same image.
  if (stem.rfind("authenticode-", 0) == 0) return Fixture("authenticode-sha256.digest");
  static const std::map<std::string, const char *> other_digests = {{"detached-sha1", "SHA1"},
                                                                    {"detached-sha384", "SHA384"},
                                                                    {"detached-sha512", "SHA512"},
                                                                    {"pss-sha512-salt64", "SHA512"}};
  const auto other = other_digests.find(stem);
  return DataDigest(other == other_digests.end() ? "SHA256" : other->second);
}

std::vector<std::string> SignedDataFixtures() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(FixtureDir())) {
    if (entry.path().extension() == ".p7") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What one call answered. Two answers are equal when the call would look the same to its caller.
struct Answer {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN size = 0;
  Bytes output;
  std::string wrong;  // what is wrong with the answer itself, beyond its status
  bool operator==(const Answer &o) const {
    return status == o.status && size == o.size && output == o.output && wrong == o.wrong;
  }
};

std::ostream &operator<<(std::ostream &out, const Answer &a) {
  return out << "status " << std::hex << a.status << std::dec << ", size " << a.size << ", " << a.output.size()
             << " output octets" << (a.wrong.empty() ? "" : ", ") << a.wrong;
}

// A call of the sweep: its fault-free status, and the status it must give when it fails.
struct Case {
  std::string name;
  EFI_STATUS clean;
  EFI_STATUS failure;
  std::function<Answer()> call;
};

// What the sweeps ran, for the summary printed at the end.
struct Tally {
  unsigned calls = 0;
  unsigned cases = 0;     // (call, k) pairs
  unsigned failed = 0;    // failed with the failure status
  unsigned absorbed = 0;  // succeeded with the fault-free answer
  // Per call that absorbed any: how many, of how many allocations.
  std::map<std::string, std::pair<unsigned, unsigned>> absorbing;
};
Tally g_tally;

class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("arena-fault sweep: %u calls, %u (call, k) cases: %u failed with the failure status, %u absorbed\n",
                g_tally.calls, g_tally.cases, g_tally.failed, g_tally.absorbed);
    for (const auto &[name, count] : g_tally.absorbing) {
      std::printf("  absorbed %u of %u: %s\n", count.first, count.second, name.c_str());
    }
  }
};
[[maybe_unused]] ::testing::Environment *const g_summary = ::testing::AddGlobalTestEnvironment(new Summary);

// A trust-anchor HOB naming `anchor` as an X.509 certificate, its bytes in boot-services pool as a
// PEI-phase producer leaves them.
void InstallAnchor(HostFirmware &firmware, const Bytes &anchor) {
  void *address = firmware.CopyToBootPool(anchor.data(), anchor.size());
  firmware.InstallHobList(
      host::HobBuilder().Handoff().TrustAnchor(kX509, address, static_cast<uint32_t>(anchor.size())).End().Bytes());
}

// A heap copy that keeps its address for the whole sweep of one call, so answers that point into it
// compare equal across calls, and of exactly its size, so AddressSanitizer sees a read past its end.
using Held = std::shared_ptr<const Bytes>;
Held Hold(const Bytes &bytes) { return std::make_shared<const Bytes>(bytes.begin(), bytes.end()); }

class ArenaFaultTest : public ::testing::Test {
 protected:
  // root.der is the platform anchor VerifyTrustAnchor compares with.
  void SetUp() override {
    InstallAnchor(firmware_, Fixture("root.der"));
    ASSERT_EQ(firmware_.StartDriver(), EFI_SUCCESS);
    protocol_ = firmware_.CryptoService();
    ASSERT_NE(protocol_, nullptr);
  }
  void TearDown() override { ArenaFaults::Disarm(); }

  // The fault-free call, then every k up to its allocation count, which it returns. Where a case
  // goes wrong only the first few k are reported, so one broken path does not bury the rest.
  unsigned Sweep(const Case &c) {
    SCOPED_TRACE(c.name);
    const size_t boot = firmware_.OutstandingPool(EfiBootServicesData);
    const size_t runtime = firmware_.OutstandingPool(EfiRuntimeServicesData);
    ArenaFaults::Disarm();
    const Answer clean = c.call();
    const unsigned allocations = ArenaFaults::Count();
    const std::string clean_left = host::CallInvariantFault(firmware_, boot, runtime);
    if (clean.status != c.clean || !clean.wrong.empty() || !clean_left.empty()) {
      ADD_FAILURE() << "fault-free: " << clean << (clean_left.empty() ? "" : ", left: ") << clean_left;
      return allocations;
    }
    g_tally.calls++;

    std::vector<std::string> problems;
    for (unsigned k = 1; k <= allocations; k++) {
      ArenaFaults::Arm(k);
      const Answer got = c.call();
      const bool fired = ArenaFaults::Fired();
      ArenaFaults::Disarm();
      std::ostringstream problem;
      // The first k-1 allocations are the fault-free call's, so the kth is always reached.
      if (!fired) problem << "allocation " << k << " never came; ";
      // Every call's first block is its top-level record, so a fault there must show; if it does
      // not, the fault never reached the driver.
      if (k == 1 && got.status == EFI_SUCCESS) problem << "the first allocation is not needed; ";
      if (got.status == EFI_SUCCESS) {
        if (clean.status != EFI_SUCCESS) problem << "succeeded where the fault-free call fails; ";
        if (!(got == clean)) problem << "succeeded with another answer (" << got << "); ";
      } else if (got.status != c.failure) {
        problem << "failed with status " << std::hex << got.status << std::dec << "; ";
      }
      const std::string left = host::CallInvariantFault(firmware_, boot, runtime);
      if (!left.empty()) problem << "left: " << left << "; ";
      g_tally.cases++;
      (got.status == EFI_SUCCESS ? g_tally.absorbed : g_tally.failed)++;
      if (got.status == EFI_SUCCESS) g_tally.absorbing[c.name] = {g_tally.absorbing[c.name].first + 1, allocations};
      if (!problem.str().empty()) problems.push_back("k=" + std::to_string(k) + ": " + problem.str());
      // Without a reset the next k would start from this one's leftovers and report those instead.
      if (!left.empty()) ArenaReset();
    }
    // Nothing a fault left behind changes a later call.
    EXPECT_EQ(c.call(), clean) << "after the sweep";
    if (!problems.empty()) {
      std::string shown;
      for (size_t i = 0; i < problems.size() && i < 4; i++) shown += "\n  " + problems[i];
      ADD_FAILURE() << problems.size() << " of " << allocations << " faults misbehave:" << shown;
    }
    return allocations;
  }

  // How CertificateOperation hands back its answer.
  enum class Out {
    kNone,    // no outputs passed
    kBuffer,  // *Output stays the caller's buffer: its octets and *OutputSize are the answer
    kInData,  // *Output points into Data
    kList,    // *Output is boot-services pool the caller frees
  };
  struct CertCall {
    UINT8 op;
    std::string data;    // fixture name
    std::string anchor;  // fixture name, or "" for `record` (or none when that is empty too)
    Bytes input;         // the caller's buffer and size on entry
    size_t buffer = 0;   // or a zeroed buffer of this size
    Out out = Out::kBuffer;
    Bytes record = {};
    EFI_STATUS clean = EFI_SUCCESS;  // the fault-free status
  };

  Case CertificateCase(const CertCall &c) {
    const Held data = Hold(Fixture(c.data));
    const Held anchor = Hold(c.anchor.empty() ? c.record : Fixture(c.anchor));
    std::string name = "code " + std::to_string(c.op) + " " + c.data;
    if (!c.anchor.empty()) name += " / " + c.anchor;
    if (!c.record.empty()) name += " / TBS digest record";
    auto call = [this, c, data, anchor]() {
      Bytes caller(std::max(c.input.size(), c.buffer), 0);  // allocated at exactly its size
      std::copy(c.input.begin(), c.input.end(), caller.begin());
      UINT8 *const buffer = caller.empty() ? nullptr : caller.data();
      UINT8 *output = buffer;
      UINTN size = c.input.empty() ? c.buffer : c.input.size();
      const bool outputs = c.out != Out::kNone;
      Answer a;
      a.status = protocol_->CertificateOperation(protocol_, data->data(), data->size(),
                                                 anchor->empty() ? nullptr : anchor->data(), anchor->size(),
                                                 outputs ? &output : nullptr, outputs ? &size : nullptr, c.op);
      if (a.status != EFI_SUCCESS || !outputs) return a;
      a.size = size;
      switch (c.out) {
        case Out::kNone:
          break;
        case Out::kBuffer:
          if (output != buffer) a.wrong = "Output moved off the caller's buffer";
          a.output = caller;
          break;
        case Out::kInData: {
          const UINT8 *begin = data->data();
          if (output == nullptr) break;
          if (output < begin || size > data->size() || output + size > begin + data->size()) {
            a.wrong = "Output outside Data";
            break;
          }
          a.output.assign(output, output + size);
          // Where, as well as what: the same octets elsewhere in Data are another answer.
          for (size_t at = static_cast<size_t>(output - begin), i = 0; i < sizeof(at); i++) {
            a.output.push_back(static_cast<uint8_t>(at >> (8 * i)));
          }
          break;
        }
        case Out::kList:
          if (output == nullptr || firmware_.MemoryTypeOf(output) != EfiBootServicesData) {
            a.wrong = "list not in boot-services pool";
            break;
          }
          // The entries hold addresses into Data, which stays where it is for the whole sweep.
          a.output.assign(output, output + size);
          if (firmware_.SystemTable()->BootServices->FreePool(output) != EFI_SUCCESS) a.wrong = "FreePool failed";
          break;
      }
      return a;
    };
    return Case{name, c.clean, EFI_SECURITY_VIOLATION, call};
  }

  Case VerifySignatureCase(const std::string &name, EFI_STATUS clean, const Bytes &modulus, const Bytes &digest,
                           const Bytes &signature, UINT32 flags) {
    const Held m = Hold(modulus), d = Hold(digest), s = Hold(signature);
    auto call = [this, m, d, s, flags]() {
      const TYPED_BLOB key = {kRsa2048, static_cast<UINT32>(m->size()), const_cast<UINT8 *>(m->data())};
      const TYPED_BLOB hash = {kSha256, static_cast<UINT32>(d->size()), const_cast<UINT8 *>(d->data())};
      Answer a;
      a.status = protocol_->VerifySignature(protocol_, &key, &hash, s->data(), s->size(), flags);
      return a;
    };
    return Case{"VerifySignature " + name, clean, EFI_SECURITY_VIOLATION, call};
  }

  Case VerifyTrustAnchorCase(const std::string &name, EFI_STATUS clean, const Bytes &modulus) {
    const Held m = Hold(modulus);
    auto call = [this, m]() {
      const TYPED_BLOB key = {kRsa2048, static_cast<UINT32>(m->size()), const_cast<UINT8 *>(m->data())};
      Answer a;
      a.status = protocol_->VerifyTrustAnchor(protocol_, &gTrustAnchorHobGuid, &key);
      return a;
    };
    return Case{"VerifyTrustAnchor " + name, clean, EFI_SECURITY_VIOLATION, call};
  }

  void SweepCertificateCalls(const std::vector<CertCall> &calls) {
    for (const CertCall &c : calls) Sweep(CertificateCase(c));
  }

  HostFirmware firmware_;
  CRYPTO_SERVICE_PROTOCOL *protocol_ = nullptr;
};

// The wrap must catch allocations from every driver object, the LibTomMath hooks among them: a
// reference inside the object that defines ArenaAllocate would bypass it, so no call but the
// wrapper's may reach the real function.
TEST_F(ArenaFaultTest, TheWrapCatchesEveryCallerOfArenaAllocate) {
  ArenaFaults::Arm(0);
  void *a = BigNumAllocate(16);
  void *b = BigNumAllocateZeroed(2, 8);
  void *c = BigNumReallocate(a, 16, 300);
  EXPECT_EQ(ArenaFaults::Count(), 3u);
  EXPECT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  ArenaFaults::Arm(2);
  EXPECT_NE(BigNumAllocate(1), nullptr);
  EXPECT_FALSE(ArenaFaults::Fired());
  EXPECT_EQ(BigNumAllocateZeroed(1, 1), nullptr);
  EXPECT_TRUE(ArenaFaults::Fired());
  EXPECT_NE(BigNumAllocate(1), nullptr);  // one failure, not all from then on
  ArenaFaults::Arm(1);
  EXPECT_EQ(BigNumReallocate(c, 300, 8), nullptr);
  EXPECT_EQ(ArenaFaults::Count(), 1u);
  ArenaReset();
  ArenaFaults::Disarm();

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE *pipe = popen(("objdump -d --no-show-raw-insn '" + self + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string function;
  std::set<std::string> wrapped_callers, bypassing;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    const std::string text = line;
    const size_t open = text.find(" <"), close = text.find(">:");
    if (open != std::string::npos && close != std::string::npos && text[0] != ' ') {
      function = text.substr(open + 2, close - open - 2);
      continue;
    }
    if (text.find("<__wrap__Z13ArenaAllocatem>") != std::string::npos) wrapped_callers.insert(function);
    if (text.find("<_Z13ArenaAllocatem>") != std::string::npos && function != "__wrap__Z13ArenaAllocatem") {
      bypassing.insert(function);
    }
  }
  ASSERT_EQ(pclose(pipe), 0) << "objdump is needed to read this binary";
  EXPECT_EQ(bypassing, std::set<std::string>()) << "callers that reach ArenaAllocate around the wrapper";
  // The LibTomMath hooks, and one caller each from the X.509, PKCS#7 and RSA objects.
  for (const char *caller : {"BigNumAllocate", "BigNumAllocateZeroed", "BigNumReallocate",
                             "_Z27Pkcs7ParseSignedDataAtDepthPKhmjP7REFUSAL", "_Z9BigNumNewv"}) {
    EXPECT_EQ(wrapped_callers.count(caller), 1u) << caller;
  }
  // The certificate record is allocated by the parser's entry or by the step it inlines, as the
  // optimiser decides.
  EXPECT_TRUE(wrapped_callers.count("_Z20X509ParseCertificatePKhmP7REFUSAL") == 1 ||
              wrapped_callers.count("_ZN12_GLOBAL__N_116ParseCertificateEPKhmP7REFUSAL") == 1);
  EXPECT_GE(wrapped_callers.size(), 12u);
}

TEST_F(ArenaFaultTest, CertificateOperationVerifyOverEverySignedData) {
  std::vector<CertCall> calls;
  // With root.der as anchor these fail fault-free: a chain refused or not reaching root.der, no
  // signer certificate carried, or a PSS salt the driver refuses.
  const std::set<std::string> refused = {"chain-ca-false.p7", "chain-no-bc.p7", "chain-no-certsign.p7",
                                         "no-signer-cert.p7", "only-signer.p7", "path.p7",
                                         "pss-sha256-salt64.p7"};
  const std::vector<std::string> fixtures = SignedDataFixtures();
  ASSERT_GE(fixtures.size(), 38u);
  for (const std::string &p7 : fixtures) {
    calls.push_back({1, p7, "root.der", RightDigest(p7)});
    calls.back().clean = refused.count(p7) != 0 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  }
  SweepCertificateCalls(calls);
}

// Each of the other codes over a handful of SignedData that reach different parts of the parser:
// signed attributes, PSS, an attached time-stamp token, a certificate outside the chain, the chain
// in reverse order, no signed attributes.
TEST_F(ArenaFaultTest, CertificateOperationOtherCodes) {
  const std::vector<std::string> handful = {"detached-sha256.p7",        "pss-sha256-salt32.p7",
                                            "authenticode-ts-sha256.p7", "with-unrelated.p7",
                                            "order-root-int-signer.p7",  "embedded-noattr-sha256.p7"};
  std::vector<CertCall> calls;
  for (const std::string &p7 : handful) {
    const Bytes digest = RightDigest(p7);
    for (UINT8 op : {2, 3, 14, 15}) calls.push_back({op, p7, "", {}, 0, Out::kInData});
    for (UINT8 op : {7, 13}) calls.push_back({op, p7, "root.der", digest, 0, Out::kInData});
    for (UINT8 op : {9, 10}) calls.push_back({op, p7, "root.der", digest});
    calls.push_back({6, p7, "", {}, 4});
    for (UINT8 op : {17, 18}) calls.push_back({op, p7, "", {}, 0, Out::kList});
  }
  // Every certificate they carry is in the chain, whatever its place in the field, but for
  // with-unrelated's unrelated one: code 18 has nothing else to list.
  for (CertCall &c : calls) {
    if (c.op == 18 && c.data != "with-unrelated.p7") {
      c.clean = EFI_SECURITY_VIOLATION;
    }
  }
  const Bytes data_digest = DataDigest("SHA256");
  const Bytes image_digest = Fixture("authenticode-ts-sha256.digest");
  const std::vector<CertCall> more = {
      {16, "authenticode-ts-sha256.p7", "tsa-ca.der", image_digest},
      {16, "detached-ts-sha256.p7", "tsa-ca.der", data_digest},
      {16, "authenticode-ts-bad-signature.p7", "tsa-ca.der", image_digest, 0, Out::kBuffer, {}, EFI_SECURITY_VIOLATION},
      // The remaining verify codes once, and the digest-record anchor, strict and relaxed.
      {4, "detached-sha256.p7", "root.der", data_digest},
      {8, "detached-sha256.p7", "root.der", data_digest, 0, Out::kInData},
      {11, "detached-sha256.p7", "root.der", data_digest, 0, Out::kInData},
      {12, "detached-sha256.p7", "root.der", data_digest},
      {1, "detached-sha256.p7", "", data_digest, 0, Out::kBuffer, TbsRecord("intermediate.der")},
      {10, "detached-sha256.p7", "", data_digest, 0, Out::kBuffer, TbsRecord("root.der")},
      {1, "detached-sha256.p7", "", data_digest, 0, Out::kBuffer, TbsRecord("root.der")},
      {1, "detached-sha256.p7", "", data_digest, 0, Out::kBuffer, TbsRecord("unrelated.der"), EFI_SECURITY_VIOLATION},
      {5, "signer.der", "intermediate.der", {}, 0, Out::kNone},
      {5, "intermediate.der", "root.der", {}, 0, Out::kNone},
      {5, "root.der", "root.der", {}, 0, Out::kNone},
      {5, "signer.der", "root.der", {}, 0, Out::kNone, {}, EFI_SECURITY_VIOLATION},
      {19, "signer.der", "", {}, 64},
      {19, "tsa.der", "", {}, 64},
      {19, "leaf-v1.der", "", {}, 8},
  };
  calls.insert(calls.end(), more.begin(), more.end());
  SweepCertificateCalls(calls);
}

TEST_F(ArenaFaultTest, VerifySignature) {
  const Bytes signer = Modulus("signer.der");
  const Bytes digest = DataDigest("SHA256");
  const Bytes pkcs1 = SignatureValue("detached-noattr-sha256.p7");
  std::map<std::string, Bytes> pss = PssVector();
  Bytes wrong_digest = digest;
  wrong_digest[0] ^= 1;
  Bytes wrong_pss = pss["digest"];
  wrong_pss[31] ^= 1;
  const Case cases[] = {
      VerifySignatureCase("PKCS#1 v1.5", EFI_SUCCESS, signer, digest, pkcs1, VERIFY_SIGNATURE_PKCS1_V15),
      VerifySignatureCase("PSS", EFI_SUCCESS, pss["modulus"], pss["digest"], pss["signature"], VERIFY_SIGNATURE_PSS),
      VerifySignatureCase("PKCS#1 v1.5, other digest", EFI_SECURITY_VIOLATION, signer, wrong_digest, pkcs1,
                          VERIFY_SIGNATURE_PKCS1_V15),
      VerifySignatureCase("PSS, other digest", EFI_SECURITY_VIOLATION, pss["modulus"], wrong_pss, pss["signature"],
                          VERIFY_SIGNATURE_PSS),
  };
  for (const Case &c : cases) {
    // The RSA work allocates through the LibTomMath hooks: far more than the key and PSS blocks.
    EXPECT_GE(Sweep(c), 15u) << c.name;
  }
}

TEST_F(ArenaFaultTest, VerifyTrustAnchorWithACertificateAnchor) {
  const Bytes root = Modulus("root.der");
  const Bytes shorter(root.begin(), root.end() - 1);
  const Case cases[] = {
      VerifyTrustAnchorCase("root.der's key", EFI_SUCCESS, root),
      VerifyTrustAnchorCase("signer.der's key", EFI_SECURITY_VIOLATION, Modulus("signer.der")),
      VerifyTrustAnchorCase("root.der's key cut short", EFI_SECURITY_VIOLATION, shorter),
  };
  for (const Case &c : cases) EXPECT_GT(Sweep(c), 0u) << c.name;
}

// The same faults at runtime, through the converted interface and arena.
TEST_F(ArenaFaultTest, AfterTheSwitchToVirtualMode) {
  firmware_.ExitBootServices();
  firmware_.SetVirtualAddressMap();
  protocol_ = firmware_.CryptoService();
  ASSERT_TRUE(firmware_.IsVirtualAddress(gCallArena));
  std::map<std::string, Bytes> pss = PssVector();
  const Case cases[] = {
      CertificateCase({1, "authenticode-ts-sha256.p7", "root.der", Fixture("authenticode-ts-sha256.digest")}),
      CertificateCase({16, "authenticode-ts-sha256.p7", "tsa-ca.der", Fixture("authenticode-ts-sha256.digest")}),
      CertificateCase({7, "with-unrelated.p7", "root.der", DataDigest("SHA256"), 0, Out::kInData}),
      VerifySignatureCase("PSS", EFI_SUCCESS, pss["modulus"], pss["digest"], pss["signature"], VERIFY_SIGNATURE_PSS),
      VerifyTrustAnchorCase("root.der's key", EFI_SUCCESS, Modulus("root.der")),
  };
  for (Case c : cases) {
    c.name += " at runtime";
    EXPECT_GT(Sweep(c), 0u) << c.name;
  }
}

// DriverEntry's firmware-service calls, in the order it makes them, and what each is for.
struct EntryCall {
  Service service;
  unsigned nth;
  const char *what;
};
constexpr EntryCall kEntryCalls[] = {
    {Service::CreateEvent, 1, "exit-boot-services event"},
    {Service::AllocatePool, 1, "arena region"},
    {Service::CreateEvent, 2, "virtual-address-change event"},
    {Service::AllocatePool, 2, "anchor copy"},
    {Service::InstallMultipleProtocolInterfaces, 1, "protocol installation"},
};

bool Is(const EntryCall &call, Service service, unsigned nth) { return call.service == service && call.nth == nth; }

// Made before the driver starts, so a check after the transitions reads only the test's own memory.
struct SlotInputs {
  Bytes anchor = Fixture("root.der");
  Bytes anchor_key = Modulus("root.der");
  Bytes signer_key = Modulus("signer.der");
  Bytes data = Fixture("data.bin");
  Bytes data_digest = DataDigest("SHA256");
  Bytes p7 = Fixture("detached-sha256.p7");
  Bytes list_p7 = Fixture("with-unrelated.p7");
  Bytes pkcs1 = SignatureValue("detached-noattr-sha256.p7");
};

// What a driver that installed its protocol must answer, given what DriverEntry could set up.
struct Serving {
  bool arena;          // the region was allocated
  bool anchor;         // an anchor to hand out: the copy, or at boot time the producer's bytes
  bool boot_services;  // before ExitBootServices
};

// Every slot once, with what it answered against what it must, and what each call left behind.
// With `trace` each call is announced on stderr first, so a crash in a child process says where.
std::string SlotProblems(HostFirmware &firmware, const SlotInputs &in, const Serving &want, const std::string &when,
                         bool trace) {
  CRYPTO_SERVICE_PROTOCOL *p = firmware.CryptoService();
  if (p == nullptr) return when + "no protocol; ";
  std::ostringstream problems;

  // The test reads the arena through the driver's own pointer; in virtual mode only a converted
  // one can be read at all.
  const bool readable = gCallArena != nullptr &&
                        (firmware.CurrentPhase() != host::Phase::VirtualMode || firmware.IsVirtualAddress(gCallArena));
  auto note = [&](const std::string &problem) {
    problems << when << problem << "; ";
    if (trace) std::fprintf(stderr, "%s%s\n", when.c_str(), problem.c_str());
  };
  if (want.arena && !readable) note("the arena pointer is not a virtual address");
  const size_t boot = firmware.OutstandingPool(EfiBootServicesData);
  const size_t runtime = firmware.OutstandingPool(EfiRuntimeServicesData);
  const EFI_STATUS needs_arena = want.arena ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  auto run = [&](const char *slot, EFI_STATUS expected, const std::function<EFI_STATUS()> &call) {
    if (trace) std::fprintf(stderr, "%scalling %s\n", when.c_str(), slot);
    // An arena no call has used yet, or one whose descriptors still hold physical block addresses,
    // is rebuilt by the next call that needs it: only a reset arena must stay reset.
    const bool was_reset = readable && host::ArenaResetFault().empty();
    const EFI_STATUS got = call();
    if (got != expected) {
      std::ostringstream wrong;
      wrong << slot << " returned " << std::hex << got << " instead of " << expected;
      note(wrong.str());
    }
    std::string left = was_reset ? host::ArenaResetFault() : "";
    if (CurrentContext != nullptr) left += "CurrentContext set ";
    if (firmware.OutstandingPool(EfiBootServicesData) != boot) left += "boot-services pool allocated ";
    if (firmware.OutstandingPool(EfiRuntimeServicesData) != runtime) left += "runtime pool allocated ";
    if (!left.empty()) note(std::string(slot) + " left: " + left);
  };

  run("Hash", EFI_SUCCESS, [&] {
    UINT8 *fragments[] = {const_cast<UINT8 *>(in.data.data())};
    UINTN sizes[] = {in.data.size()};
    Bytes digest(32);
    const EFI_STATUS status = p->Hash(p, &kSha256, 1, fragments, sizes, digest.data());
    if (digest != in.data_digest) note("Hash gave another digest");
    return status;
  });
  run("CertificateOperation code 1", needs_arena, [&] {
    Bytes caller = in.data_digest;
    UINT8 *output = caller.data();
    UINTN size = caller.size();
    return p->CertificateOperation(p, in.p7.data(), in.p7.size(), in.anchor.data(), in.anchor.size(), &output, &size,
                                   1);
  });
  run("CertificateOperation code 17", want.boot_services ? needs_arena : EFI_SECURITY_VIOLATION, [&] {
    UINT8 *output = nullptr;
    UINTN size = 0;
    const EFI_STATUS status =
        p->CertificateOperation(p, in.list_p7.data(), in.list_p7.size(), nullptr, 0, &output, &size, 17);
    if (status == EFI_SUCCESS && want.boot_services) firmware.SystemTable()->BootServices->FreePool(output);
    return status;
  });
  run("VerifySignature", needs_arena, [&] {
    const TYPED_BLOB key = {kRsa2048, static_cast<UINT32>(in.signer_key.size()),
                            const_cast<UINT8 *>(in.signer_key.data())};
    const TYPED_BLOB hash = {kSha256, 32, const_cast<UINT8 *>(in.data_digest.data())};
    return p->VerifySignature(p, &key, &hash, in.pkcs1.data(), in.pkcs1.size(), VERIFY_SIGNATURE_PKCS1_V15);
  });
  run("GetTrustAnchor", want.anchor ? EFI_SUCCESS : EFI_NOT_FOUND, [&] {
    TYPED_BLOB anchor = {};
    const EFI_STATUS status = p->GetTrustAnchor(p, &anchor, &gTrustAnchorHobGuid, 0);
    if (status != EFI_SUCCESS || anchor.Data == nullptr) return status;
    // A caller reads what it is handed; the pointer must be one it can read.
    if (firmware.CurrentPhase() == host::Phase::VirtualMode && !firmware.IsVirtualAddress(anchor.Data)) {
      note("GetTrustAnchor handed out an address that is not virtual");
    } else if (Bytes(anchor.Data, anchor.Data + anchor.Size) != in.anchor) {
      note("GetTrustAnchor handed out another anchor");
    }
    return status;
  });
  run("VerifyTrustAnchor", want.anchor ? needs_arena : EFI_NOT_FOUND, [&] {
    const TYPED_BLOB key = {kRsa2048, static_cast<UINT32>(in.anchor_key.size()),
                            const_cast<UINT8 *>(in.anchor_key.data())};
    return p->VerifyTrustAnchor(p, &gTrustAnchorHobGuid, &key);
  });
  return problems.str();
}

// What a failed DriverEntry left: each pool buffer and event it obtained released exactly once,
// nothing released that it did not obtain, and the pool totals back where they were.
std::string EntryLeftovers(const HostFirmware &firmware, size_t first_call, size_t boot, size_t runtime) {
  std::ostringstream problems;
  std::map<const void *, int> buffers, events;
  const auto &calls = firmware.Calls();
  for (size_t i = first_call; i < calls.size(); i++) {
    const host::ServiceCall &c = calls[i];
    const bool release = c.service == Service::FreePool || c.service == Service::CloseEvent;
    if (c.status != EFI_SUCCESS) {
      if (release) problems << host::ServiceName(c.service) << " refused " << c.pointer << "; ";
      continue;
    }
    if (c.service == Service::AllocatePool) buffers[c.pointer]++;
    if (c.service == Service::CreateEvent) events[c.pointer]++;
    if (c.service == Service::FreePool && --buffers[c.pointer] < 0) problems << "freed a buffer twice; ";
    if (c.service == Service::CloseEvent && --events[c.pointer] < 0) problems << "closed an event twice; ";
  }
  for (const auto &[pointer, held] : buffers) {
    if (held > 0) problems << "pool buffer " << pointer << " kept; ";
  }
  for (const auto &[pointer, held] : events) {
    if (held > 0) problems << "event " << pointer << " left open; ";
  }
  if (firmware.OutstandingPool(EfiBootServicesData) != boot) problems << "boot-services pool allocated; ";
  if (firmware.OutstandingPool(EfiRuntimeServicesData) != runtime) problems << "runtime pool allocated; ";
  if (gCallArena != nullptr) problems << "gCallArena still set; ";
  return problems.str();
}

TEST(DriverEntryFaultTest, TheTableIsEveryServiceCallDriverEntryMakes) {
  const SlotInputs in;
  HostFirmware firmware;
  InstallAnchor(firmware, in.anchor);
  const size_t first = firmware.Calls().size();
  ASSERT_EQ(firmware.StartDriver(), EFI_SUCCESS);
  std::map<Service, unsigned> counts;
  std::vector<std::pair<Service, unsigned>> made, listed;
  for (size_t i = first; i < firmware.Calls().size(); i++) {
    const Service service = firmware.Calls()[i].service;
    made.emplace_back(service, ++counts[service]);
  }
  for (const EntryCall &call : kEntryCalls) listed.emplace_back(call.service, call.nth);
  EXPECT_EQ(made, listed);
}

// One DriverEntry with one of its service calls failing, and with the installation failing too.
struct EntryFault {
  EntryCall failing;
  bool install_fails_too;
  std::string Name() const {
    return std::string(failing.what) + (install_fails_too ? " and the installation" : "") + " failing";
  }
  // A missing event would leave the driver unable to follow a transition, so it does not install.
  bool Installs() const {
    return !install_fails_too && failing.service != Service::CreateEvent &&
           !Is(failing, Service::InstallMultipleProtocolInterfaces, 1);
  }
  Serving AtBootTime() const { return {!Is(failing, Service::AllocatePool, 1), true, true}; }
  // The anchor is forgotten at ExitBootServices when it is still the producer's.
  Serving AtRuntime() const {
    return {!Is(failing, Service::AllocatePool, 1), !Is(failing, Service::AllocatePool, 2), false};
  }
};

std::vector<EntryFault> EntryFaults() {
  std::vector<EntryFault> faults;
  for (const EntryCall &call : kEntryCalls) {
    faults.push_back({call, false});
    if (!Is(call, Service::InstallMultipleProtocolInterfaces, 1)) faults.push_back({call, true});
  }
  return faults;
}

// Starts the driver with the row's failures injected; returns DriverEntry's status.
EFI_STATUS StartFaulted(HostFirmware &firmware, const EntryFault &fault) {
  firmware.FailCall(fault.failing.service, fault.failing.nth, EFI_OUT_OF_RESOURCES);
  if (fault.install_fails_too) firmware.FailCall(Service::InstallMultipleProtocolInterfaces, 1, EFI_ACCESS_DENIED);
  return firmware.StartDriver();
}

// What driver_entry_test.cpp covers for some of the calls (the arena, the anchor copy, both events
// at once, the installation alone), here for each one alone and each one with the installation
// failing after it: every slot checked, and the cleanup checked buffer by buffer and event by event.
TEST(DriverEntryFaultTest, EachServiceCallFailingAtBootTime) {
  const SlotInputs in;
  const std::vector<EntryFault> faults = EntryFaults();
  ASSERT_EQ(faults.size(), 9u);
  for (const EntryFault &fault : faults) {
    SCOPED_TRACE(fault.Name());
    HostFirmware firmware;
    InstallAnchor(firmware, in.anchor);
    const size_t boot = firmware.OutstandingPool(EfiBootServicesData);
    const size_t runtime = firmware.OutstandingPool(EfiRuntimeServicesData);
    const size_t first = firmware.Calls().size();
    const EFI_STATUS status = StartFaulted(firmware, fault);
    if (!fault.Installs()) {
      // An event's failure is returned before the installation is tried.
      const bool event = fault.failing.service == Service::CreateEvent;
      EXPECT_EQ(status, fault.install_fails_too && !event ? EFI_ACCESS_DENIED : EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(firmware.CryptoService(), nullptr);
      EXPECT_EQ(EntryLeftovers(firmware, first, boot, runtime), "");
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    const Serving serving = fault.AtBootTime();
    const bool copy = fault.AtRuntime().anchor;
    EXPECT_EQ(firmware.OutstandingPool(EfiRuntimeServicesData) - runtime, size_t{serving.arena} + size_t{copy});
    EXPECT_EQ(SlotProblems(firmware, in, serving, "", false), "");
  }
}

// The driver is a runtime driver: what it installed must keep working after ExitBootServices and
// SetVirtualAddressMap. Each row runs in a child process, so a fault there fails that row alone, and
// the child announces each call on stderr, so the failure shows the call that faulted.
TEST(DriverEntryFaultTest, EachServiceCallFailingThenTheTransitions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SlotInputs in;
  for (const EntryFault &fault : EntryFaults()) {
    if (!fault.Installs()) continue;
    HostFirmware firmware;
    InstallAnchor(firmware, in.anchor);
    ASSERT_EQ(StartFaulted(firmware, fault), EFI_SUCCESS) << fault.Name();
    auto after_transitions = [&] {
      std::string problems;
      std::fprintf(stderr, "ExitBootServices\n");
      firmware.ExitBootServices();
      problems += SlotProblems(firmware, in, fault.AtRuntime(), "after ExitBootServices: ", true);
      std::fprintf(stderr, "SetVirtualAddressMap\n");
      firmware.SetVirtualAddressMap();
      problems += SlotProblems(firmware, in, fault.AtRuntime(), "after SetVirtualAddressMap: ", true);
      std::_Exit(problems.empty() ? 0 : 1);
    };
    EXPECT_EXIT(after_transitions(), ::testing::ExitedWithCode(0), "")
        << "with the " << fault.Name() << ", the installed protocol does not survive the transitions";
  }
}

}  // namespace
