// What the differential targets share: the fixed keys of fuzz/differential-keys/ by role, certificates
// made in a chosen form and signed with libcrypto, DER pieces to edit what libcrypto will not write,
// and the tally of the two verifiers' verdicts with the documented differences that explain a driver's
// accept.
#ifndef FUZZ_DIFFERENTIAL_PKI_H_
#define FUZZ_DIFFERENTIAL_PKI_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asn1/refusal.h"

namespace differential {

enum Role { kRoot, kIntermediate, kLeaf, kOther, kRoles };
inline constexpr const char *kRoleNames[kRoles] = {"root", "intermediate", "leaf", "other"};

// The role's fixed key, read once.
EVP_PKEY *Key(Role role);

// How one certificate is made.
struct CertForm {
  bool v1 = false;            // version 1, no extensions
  int basic = 0;              // 0 absent, 1 cA TRUE, 2 cA FALSE (empty SEQUENCE), 3 cA TRUE pathLen 0
  bool basic_critical = false;
  int key_usage = 0;          // 0 absent, 1 keyCertSign|cRLSign, 2 digitalSignature, 3 both, 4 keyEncipherment
  bool key_usage_critical = false;
  int eku = 0;                // 0 absent, 1 codeSigning, 2 timeStamping, 3 anyExtendedKeyUsage
  bool eku_critical = false;
  bool eku_with_code_signing = false;  // codeSigning listed too, before the purpose eku names
  bool unknown_critical = false;  // a private extension marked critical
  bool ski = false;           // subjectKeyIdentifier
  bool bmp_issuer = false;    // the issuer's commonName written as a BMPString, its subject's is UTF8
  const EVP_MD *md = nullptr;
  int serial = 0;             // 0 small, 1 zero, 2 negative, 3 20 octets, 4 21 octets (a leading zero), 5 21 value octets
  // 0 plain; the subject: 1 an extra RDN, 2 a multi-valued RDN, 3 empty; the issuer as written here,
  // against its subject: 4 commonName a PrintableString, 5 in upper case, 6 an extra RDN of an
  // unknown type, 7 a second value in the commonName's RDN.
  int name = 0;
  // 0 as libcrypto writes it; 1 sha*WithRSAEncryption without NULL (both fields), 2 the TBS's field
  // naming another hash, 3 the outer one without NULL, 4 RSASSA-PSS.
  int algorithm = 0;
  int pss_salt = 0;           // 0 the digest's length, 1 zero, 2 twenty, 3 the most that fits
  const EVP_MD *pss_md = nullptr;
  bool pss_mgf1_sha1 = false;
};

const EVP_MD *Md(uint8_t pick);
CertForm ReadForm(uint8_t a, uint8_t b);
void ReadMoreForm(CertForm &f, uint8_t c, uint8_t d);
std::string Describe(const CertForm &f);

void AddExtension(X509 *x, int nid, void *value, bool critical);

using Bytes = std::vector<uint8_t>;

// A definite-length element of DER: where it starts, where its content starts, where it ends.
struct Element {
  size_t start = 0, content = 0, end = 0;
};
bool ReadElement(const Bytes &d, size_t at, size_t limit, Element &e);
// The whole encodings of the elements inside the one at the front of der; empty on a fault.
std::vector<Bytes> Children(const Bytes &der);
Bytes Encode(uint8_t tag, const Bytes &content);
Bytes Encode(uint8_t tag, const std::vector<Bytes> &parts);
// sha*WithRSAEncryption's AlgorithmIdentifier, with its NULL or without.
Bytes RsaSignatureAlgorithm(const EVP_MD *md, bool with_null);
Bytes DigestAlgorithm(const EVP_MD *md);
const EVP_MD *AnotherMd(const EVP_MD *md);
Bytes Sign(const Bytes &message, EVP_PKEY *key, const EVP_MD *md);
bool SetPss(EVP_PKEY_CTX *pctx, int salt, const EVP_MD *mgf1);

// The certificate of role `role` in form f, issued by `issuer` (of issuer_role, in issuer_form) or
// self-signed when issuer is null.
X509 *MakeCert(Role role, const CertForm &f, Role issuer_role, const CertForm &issuer_form, X509 *issuer);
std::vector<uint8_t> Der(X509 *x);
X509 *Parse(const std::vector<uint8_t> &der);

// A documented difference of the driver from OpenSSL, as a test over a target's plan.
template <typename Plan>
struct Predicate {
  const char *name;
  bool (*applies)(const Plan &);
};

// The predicates that apply to `plan`: bit i for predicates[i].
template <typename Plan, size_t N>
unsigned long Explaining(const Predicate<Plan> (&predicates)[N], const Plan &plan) {
  static_assert(N <= 32, "a bit for each predicate");
  unsigned long bits = 0;
  for (size_t i = 0; i < N; i++)
    if (predicates[i].applies(plan)) bits |= 1UL << i;
  return bits;
}

// The verdicts of a run: both agreeing, the driver alone refusing, and the driver alone accepting
// with each documented difference that explains it. Printed at exit under `label`.
struct Tally {
  template <typename Plan, size_t N>
  constexpr Tally(const char *run_label, const Predicate<Plan> (&predicates)[N]) : label(run_label), predicate_count(N) {
    for (size_t i = 0; i < N; i++) names[i] = predicates[i].name;
  }
  const char *label;
  const char *names[32] = {};
  size_t predicate_count;
  unsigned long both_accept = 0, both_refuse = 0, explained = 0, driver_refuses_only = 0;
  unsigned long per_predicate[32] = {};
  void Print() const;
  // Counts one input; `explaining` has bit i set when predicate i explains a driver's accept. False
  // when the driver accepts, OpenSSL refuses and nothing explains it.
  bool Count(bool driver, bool openssl, unsigned long explaining);
  // Has Print run at exit, once whatever the number of calls.
  void PrintAtExit();
};

// One input's two verdicts: printed when DIFFERENTIAL_VERBOSE is set (=2: the plan too), counted, and
// a driver's accept that OpenSSL refuses and no predicate explains ends the run with the plan.
template <typename Plan, size_t N>
void Judge(Tally &tally, const Predicate<Plan> (&predicates)[N], const Plan &plan,
           std::string (*describe)(const Plan &), bool driver, REFUSAL reason, bool openssl, const std::string &why) {
  static const char *const verbose = std::getenv("DIFFERENTIAL_VERBOSE");
  if (verbose != nullptr)
    std::fprintf(stderr, "driver %s (%s), OpenSSL %s (%s)\n%s", driver ? "accepts" : "refuses",
                 reinterpret_cast<const char *>(RefusalText(reason)), openssl ? "accepts" : "refuses", why.c_str(),
                 verbose[0] == '2' ? describe(plan).c_str() : "");
  const unsigned long explaining = driver && !openssl ? Explaining(predicates, plan) : 0;
  if (!tally.Count(driver, openssl, explaining)) {
    std::fprintf(stderr, "unexplained accept: the driver accepts, OpenSSL refuses (%s)\n%s", why.c_str(),
                 describe(plan).c_str());
    std::abort();
  }
}

}  // namespace differential

#endif
