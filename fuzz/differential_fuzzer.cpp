// Code 1 beside OpenSSL's CMS verification, or code 5 beside X509_verify_cert, over genuinely signed
// inputs. The input chooses a small PKI (root, an optional intermediate, the signer) with the fixed
// keys of fuzz/differential-keys/, the certificates' forms, and the SignedData's; libcrypto signs
// everything, so every signature is valid and only the rules decide. Both verifiers then judge the
// same octets: the driver with the root as anchor (and the content's digest as caller data), or code
// 5 with the signer's issuer as TrustedData; OpenSSL with partial chains, any purpose and no time
// check. The driver accepting what OpenSSL refuses is a finding unless one of the driver's documented
// differences (the predicates below) explains it; the other direction is counted and printed at exit.
//
// The input, read from the front:
//   shape (bit 0: an intermediate; bit 1: code 5 on the leaf alone), two octets per certificate
//   (root, intermediate, leaf; ReadForm), the SignedData's form, the certificates' order and extras,
//   the content digest (ReadPlan), then the content: all the rest.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "asn1/refusal.h"

// From pkcs7/certificate_operation.h, whose record names (X509_NAME, PKCS7_SIGNER_INFO) are also
// OpenSSL's: this file sees only the one entry point it calls.
EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason);

#ifndef DIFFERENTIAL_KEYS_DIR
#error "DIFFERENTIAL_KEYS_DIR names fuzz/differential-keys"
#endif

namespace {

enum Role { kRoot, kIntermediate, kLeaf, kOther, kRoles };
const char *const kRoleNames[kRoles] = {"root", "intermediate", "leaf", "other"};

EVP_PKEY *Key(Role role) {
  static EVP_PKEY *keys[kRoles] = {};
  if (keys[role] != nullptr) return keys[role];
  const std::string path = std::string(DIFFERENTIAL_KEYS_DIR) + "/" + kRoleNames[role] + ".der";
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::abort();
  }
  std::vector<unsigned char> der(4096);
  der.resize(std::fread(der.data(), 1, der.size(), f));
  std::fclose(f);
  const unsigned char *p = der.data();
  keys[role] = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (keys[role] == nullptr) std::abort();
  return keys[role];
}

// How one certificate is made.
struct CertForm {
  bool v1 = false;            // version 1, no extensions
  int basic = 0;              // 0 absent, 1 cA TRUE, 2 cA FALSE (empty SEQUENCE), 3 cA TRUE pathLen 0
  bool basic_critical = false;
  int key_usage = 0;          // 0 absent, 1 keyCertSign|cRLSign, 2 digitalSignature, 3 both, 4 keyEncipherment
  bool key_usage_critical = false;
  int eku = 0;                // 0 absent, 1 codeSigning, 2 timeStamping, 3 anyExtendedKeyUsage
  bool eku_critical = false;
  bool unknown_critical = false;  // a private extension marked critical
  bool ski = false;           // subjectKeyIdentifier
  bool bmp_issuer = false;    // the issuer's commonName written as a BMPString, its subject's is UTF8
  const EVP_MD *md = nullptr;
};

struct Plan {
  bool intermediate = false;
  bool certificate_alone = false;  // code 5 on the signer under its issuer, beside X509_verify_cert
  CertForm forms[kRoles];
  bool signed_attributes = true;
  bool detached = true;
  bool caller_digest = true;   // embedded content: the digest also passed as caller data
  bool smime_caps = false;     // an extra signed attribute
  bool second_signer = false;  // a second SignerInfo, from the unrelated key
  int order = 0;               // the certificates field's order
  bool carry_root = false;
  bool carry_other = false;
  bool omit_intermediate = false;
  bool key_id = false;         // SignerInfo by subjectKeyIdentifier
  const EVP_MD *content_md = nullptr;
  std::vector<uint8_t> content;
};

const EVP_MD *Md(uint8_t pick) {
  switch (pick % 4) {
    case 0: return EVP_sha256();
    case 1: return EVP_sha384();
    case 2: return EVP_sha512();
    default: return EVP_sha1();
  }
}

CertForm ReadForm(uint8_t a, uint8_t b) {
  CertForm f;
  f.v1 = (a & 0x80) != 0 && (a & 0x40) != 0;  // a quarter of the time
  f.basic = a & 3;
  f.basic_critical = (a & 4) != 0;
  f.key_usage = ((a >> 3) & 7) % 5;
  f.key_usage_critical = (b & 1) != 0;
  f.eku = (b >> 1) & 3;
  f.eku_critical = (b & 8) != 0;
  f.unknown_critical = (b & 0x30) == 0x30;
  f.ski = (b & 0x10) != 0;
  f.bmp_issuer = (a & 0xC0) == 0x80;
  f.md = Md(b >> 6 == 3 ? 0 : b >> 6);  // SHA-1 certificate signatures are not drawn
  return f;
}

Plan ReadPlan(fuzz::Input &in) {
  Plan p;
  const uint8_t shape = in.Byte();
  p.intermediate = (shape & 1) != 0;
  p.certificate_alone = (shape & 2) != 0;
  for (int role = kRoot; role <= kLeaf; role++) {
    const uint8_t a = in.Byte();
    p.forms[role] = ReadForm(a, in.Byte());
  }
  p.forms[kOther] = ReadForm(0x09, 0x00);
  const uint8_t sd = in.Byte();
  p.signed_attributes = (sd & 1) == 0;
  p.detached = (sd & 2) == 0;
  p.caller_digest = (sd & 4) == 0;
  p.smime_caps = (sd & 8) != 0;
  p.second_signer = (sd & 0x30) == 0x30;
  p.key_id = (sd & 0x40) != 0;
  const uint8_t order = in.Byte();
  p.order = order & 7;
  p.carry_root = (order & 8) != 0;
  p.carry_other = (order & 0x10) != 0;
  p.omit_intermediate = (order & 0x60) == 0x60;
  // By subjectKeyIdentifier only when the signer has one to name.
  p.key_id = p.key_id && p.forms[kLeaf].ski && !p.forms[kLeaf].v1;
  p.content_md = Md(in.Byte());
  p.content = in.Bytes(4096);
  return p;
}

std::string Describe(const CertForm &f) {
  char text[200];
  std::snprintf(text, sizeof text, "v%d bc=%d%s ku=%d%s eku=%d%s unknown-critical=%d ski=%d bmp-issuer=%d md=%s",
                f.v1 ? 1 : 3, f.basic, f.basic_critical ? "!" : "", f.key_usage, f.key_usage_critical ? "!" : "", f.eku,
                f.eku_critical ? "!" : "", f.unknown_critical, f.ski, f.bmp_issuer, EVP_MD_get0_name(f.md));
  return text;
}

std::string Describe(const Plan &p) {
  std::string s = p.certificate_alone ? "code 5, the leaf under its issuer\n" : "code 1\n";
  s += "root: " + Describe(p.forms[kRoot]) + "\n";
  if (p.intermediate) s += "intermediate: " + Describe(p.forms[kIntermediate]) + "\n";
  s += "leaf: " + Describe(p.forms[kLeaf]) + "\n";
  char text[300];
  std::snprintf(text, sizeof text,
                "signed-data: attributes=%d detached=%d caller-digest=%d smime-caps=%d second-signer=%d key-id=%d "
                "order=%d carry-root=%d carry-other=%d omit-intermediate=%d md=%s content=%zu octets\n",
                p.signed_attributes, p.detached, p.caller_digest, p.smime_caps, p.second_signer, p.key_id, p.order,
                p.carry_root, p.carry_other, p.omit_intermediate, EVP_MD_get0_name(p.content_md), p.content.size());
  return s + text;
}

void AddExtension(X509 *x, int nid, void *value, bool critical) {
  if (X509_add1_ext_i2d(x, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) std::abort();
}

X509_NAME *Name(const char *common_name, bool bmp) {
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Differential"), -1, -1,
                             0);
  std::vector<unsigned char> octets;
  for (const char *c = common_name; *c != 0; c++) {
    if (bmp) octets.push_back(0);
    octets.push_back(static_cast<unsigned char>(*c));
  }
  X509_NAME_add_entry_by_txt(name, "CN", bmp ? V_ASN1_BMPSTRING : V_ASN1_UTF8STRING, octets.data(),
                             static_cast<int>(octets.size()), -1, 0);
  return name;
}

X509 *MakeCert(Role role, const CertForm &f, Role issuer_role, X509 *issuer, long serial) {
  X509 *x = X509_new();
  X509_set_version(x, f.v1 ? X509_VERSION_1 : X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *name = Name(kRoleNames[role], false);
  X509_set_subject_name(x, name);
  X509_NAME_free(name);
  if (issuer == nullptr) {
    X509_set_issuer_name(x, X509_get_subject_name(x));
  } else if (f.bmp_issuer) {
    X509_NAME *written = Name(kRoleNames[issuer_role], true);
    X509_set_issuer_name(x, written);
    X509_NAME_free(written);
  } else {
    X509_set_issuer_name(x, X509_get_subject_name(issuer));
  }
  // Fixed times, so a replay builds the same octets.
  ASN1_TIME_set_string(X509_getm_notBefore(x), "250101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "450101000000Z");
  X509_set_pubkey(x, Key(role));
  if (!f.v1) {
    if (f.basic != 0) {
      BASIC_CONSTRAINTS *bc = BASIC_CONSTRAINTS_new();
      bc->ca = f.basic == 2 ? 0 : 0xFF;
      if (f.basic == 3) {
        bc->pathlen = ASN1_INTEGER_new();
        ASN1_INTEGER_set(bc->pathlen, 0);
      }
      AddExtension(x, NID_basic_constraints, bc, f.basic_critical);
      BASIC_CONSTRAINTS_free(bc);
    }
    if (f.key_usage != 0) {
      ASN1_BIT_STRING *ku = ASN1_BIT_STRING_new();
      if (f.key_usage == 1 || f.key_usage == 3) {
        ASN1_BIT_STRING_set_bit(ku, 5, 1);
        ASN1_BIT_STRING_set_bit(ku, 6, 1);
      }
      if (f.key_usage == 2 || f.key_usage == 3) ASN1_BIT_STRING_set_bit(ku, 0, 1);
      if (f.key_usage == 4) ASN1_BIT_STRING_set_bit(ku, 2, 1);
      AddExtension(x, NID_key_usage, ku, f.key_usage_critical);
      ASN1_BIT_STRING_free(ku);
    }
    if (f.eku != 0) {
      EXTENDED_KEY_USAGE *eku = sk_ASN1_OBJECT_new_null();
      const int nid = f.eku == 1 ? NID_code_sign : f.eku == 2 ? NID_time_stamp : NID_anyExtendedKeyUsage;
      sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(nid));
      AddExtension(x, NID_ext_key_usage, eku, f.eku_critical);
      sk_ASN1_OBJECT_free(eku);
    }
    if (f.ski) {
      ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
      unsigned char octets[4] = {0x5a, static_cast<unsigned char>(role), 0x11, 0x22};
      ASN1_OCTET_STRING_set(id, octets, sizeof octets);
      AddExtension(x, NID_subject_key_identifier, id, false);
      ASN1_OCTET_STRING_free(id);
    }
    if (f.unknown_critical) {
      ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.55555.7", 1);
      ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
      const unsigned char null_value[2] = {0x05, 0x00};
      ASN1_OCTET_STRING_set(value, null_value, sizeof null_value);
      X509_EXTENSION *ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
      ASN1_OCTET_STRING_free(value);
      ASN1_OBJECT_free(oid);
    }
  }
  if (X509_sign(x, Key(issuer_role), f.md) == 0) std::abort();
  return x;
}

std::vector<uint8_t> Der(X509 *x) {
  unsigned char *out = nullptr;
  const int n = i2d_X509(x, &out);
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

// The documented differences: each a predicate over the plan, beside the README sentence it implements
// ("What a success means", its table of what a success does not mean, the OpenSSL differences).

// "No clock: validity periods, unknown critical extensions and name constraints are not enforced".
bool UnknownCriticalExtension(const Plan &p) {
  if (p.certificate_alone)
    return p.forms[kLeaf].unknown_critical || p.forms[p.intermediate ? kIntermediate : kRoot].unknown_critical;
  return p.forms[kRoot].unknown_critical || p.forms[kLeaf].unknown_critical ||
         (p.intermediate && !p.omit_intermediate && p.forms[kIntermediate].unknown_critical);
}

// "only the first SignerInfo is read" (OpenSSL differences): a second one OpenSSL cannot verify (its
// certificate is not carried, or does not chain) does not matter to the driver.
bool OnlyFirstSignerInfo(const Plan &p) { return !p.certificate_alone && p.second_signer; }

// "A trusted certificate that issued a certificate of the chain ... must pass the same test (a v1 or
// v2 anchor may issue)": OpenSSL takes a v1 certificate for a CA only when it is self-signed, so the
// trusted v1 intermediate of code 5 differs; a v1 root is self-signed and OpenSSL accepts it too.
bool VersionOneTrustedIssuer(const Plan &p) {
  return p.certificate_alone && p.intermediate && p.forms[kIntermediate].v1;
}

// A CA's certificate-signing key over the caller's data needs no predicate: OpenSSL, with any purpose,
// accepts it as well.

struct Predicate {
  const char *name;
  bool (*applies)(const Plan &);
};
constexpr Predicate kPredicates[] = {
    {"unknown-critical-extension", UnknownCriticalExtension},
    {"only-first-signer-info", OnlyFirstSignerInfo},
    {"version-1-trusted-issuer", VersionOneTrustedIssuer},
};

struct Counts {
  unsigned long both_accept = 0, both_refuse = 0, explained = 0, driver_refuses_only = 0;
  unsigned long per_predicate[sizeof kPredicates / sizeof kPredicates[0]] = {};
};
Counts counts;

void PrintCounts() {
  std::fprintf(stderr,
               "differential: both accept %lu, both refuse %lu, driver accepts and OpenSSL refuses (explained) %lu, "
               "driver refuses and OpenSSL accepts %lu\n",
               counts.both_accept, counts.both_refuse, counts.explained, counts.driver_refuses_only);
  for (size_t i = 0; i < sizeof kPredicates / sizeof kPredicates[0]; i++)
    std::fprintf(stderr, "differential: explained by %s %lu\n", kPredicates[i].name, counts.per_predicate[i]);
}

struct Built {
  std::vector<uint8_t> signed_data;
  std::vector<uint8_t> root;
  std::vector<uint8_t> leaf;
  std::vector<uint8_t> issuer;  // the leaf's
};

// Makes the certificates and the SignedData; false when libcrypto will not sign this plan.
bool Build(const Plan &p, Built &out) {
  X509 *root = MakeCert(kRoot, p.forms[kRoot], kRoot, nullptr, 1);
  X509 *mid = p.intermediate ? MakeCert(kIntermediate, p.forms[kIntermediate], kRoot, root, 2) : nullptr;
  X509 *leaf = MakeCert(kLeaf, p.forms[kLeaf], p.intermediate ? kIntermediate : kRoot, p.intermediate ? mid : root, 3);
  X509 *other = MakeCert(kOther, p.forms[kOther], kOther, nullptr, 4);
  out.root = Der(root);
  out.leaf = Der(leaf);
  out.issuer = Der(p.intermediate ? mid : root);

  std::vector<X509 *> carried = {leaf};
  if (mid != nullptr && !p.omit_intermediate) carried.push_back(mid);
  if (p.carry_root) carried.push_back(root);
  if (p.carry_other) carried.push_back(other);
  // A rotation, then optionally reversed.
  const size_t n = carried.size();
  std::vector<X509 *> ordered(n);
  for (size_t i = 0; i < n; i++) ordered[i] = carried[(i + (p.order & 3)) % n];
  if ((p.order & 4) != 0)
    for (size_t i = 0; i < n / 2; i++) std::swap(ordered[i], ordered[n - 1 - i]);

  bool ok = false;
  BIO *content = BIO_new_mem_buf(p.content.data(), static_cast<int>(p.content.size()));
  unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOCERTS;
  if (p.detached) flags |= CMS_DETACHED;
  unsigned signer_flags = CMS_BINARY | CMS_NOCERTS;
  if (!p.signed_attributes) signer_flags |= CMS_NOATTR;
  if (!p.smime_caps) signer_flags |= CMS_NOSMIMECAP;
  if (p.key_id) signer_flags |= CMS_USE_KEYID;
  CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  if (cms != nullptr && CMS_add1_signer(cms, leaf, Key(kLeaf), p.content_md, signer_flags) != nullptr &&
      (!p.second_signer || CMS_add1_signer(cms, other, Key(kOther), p.content_md, signer_flags) != nullptr)) {
    bool added = true;
    for (X509 *x : ordered) added = added && CMS_add1_cert(cms, x) == 1;
    if (added && CMS_final(cms, content, nullptr, flags) == 1) {
      unsigned char *der = nullptr;
      const int size = i2d_CMS_ContentInfo(cms, &der);
      if (size > 0) {
        out.signed_data.assign(der, der + size);
        ok = true;
      }
      OPENSSL_free(der);
    }
  }
  ERR_clear_error();
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  X509_free(root);
  X509_free(mid);
  X509_free(leaf);
  X509_free(other);
  return ok;
}

X509 *Parse(const std::vector<uint8_t> &der) {
  const unsigned char *q = der.data();
  return d2i_X509(nullptr, &q, static_cast<long>(der.size()));
}

bool OpensslAcceptsCertificate(const Built &b, std::string &why) {
  X509 *issuer = Parse(b.issuer);
  X509 *leaf = Parse(b.leaf);
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, issuer);
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  const bool accepted = X509_verify_cert(ctx) == 1;
  if (!accepted) why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  ERR_clear_error();
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  X509_free(issuer);
  return accepted;
}

bool OpensslAccepts(const Plan &p, const Built &b, std::string &why) {
  const unsigned char *q = b.root.data();
  X509 *root = d2i_X509(nullptr, &q, static_cast<long>(b.root.size()));
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  X509_VERIFY_PARAM *param = X509_STORE_get0_param(store);
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  BIO *in = BIO_new_mem_buf(b.signed_data.data(), static_cast<int>(b.signed_data.size()));
  CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
  BIO *content = p.detached ? BIO_new_mem_buf(p.content.data(), static_cast<int>(p.content.size())) : nullptr;
  const bool accepted = cms != nullptr && CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1;
  if (!accepted) {
    // CMS_verify names the chain's failure in the error's data ("Verify error: ...").
    const char *data = nullptr;
    int data_flags = 0;
    const unsigned long error = ERR_peek_last_error_data(&data, &data_flags);
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    why = text;
    if (data != nullptr && (data_flags & ERR_TXT_STRING) != 0) why += std::string(" ") + data;
  }
  ERR_clear_error();
  BIO_free(content);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  X509_STORE_free(store);
  X509_free(root);
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  static const bool registered = [] {
    std::atexit(PrintCounts);
    return true;
  }();
  (void)registered;
  host::HostFirmware *firmware = nullptr;
  fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const Plan plan = ReadPlan(in);
  Built built;
  if (!Build(plan, built)) return 0;

  std::vector<uint8_t> digest(EVP_MD_get_size(plan.content_md));
  unsigned int digest_size = 0;
  EVP_Digest(plan.content.data(), plan.content.size(), digest.data(), &digest_size, plan.content_md, nullptr);
  const bool pass_digest = plan.detached || plan.caller_digest;
  const fuzz::Exact data(plan.certificate_alone ? built.leaf : built.signed_data);
  const fuzz::Exact anchor(plan.certificate_alone ? built.issuer : built.root);
  const fuzz::Exact caller(digest);
  UINT8 *output = pass_digest && !plan.certificate_alone ? caller.data() : nullptr;
  UINTN output_size = pass_digest && !plan.certificate_alone ? caller.size() : 0;
  REFUSAL reason = REFUSAL_NONE;
  const size_t boot_pool = firmware->OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware->OutstandingPool(EfiRuntimeServicesData);
  const UINT8 code = plan.certificate_alone ? CERT_OP_VERIFY_CERT : CERT_OP_VERIFY;
  const EFI_STATUS status = CertificateOperationWithReason(data.data(), data.size(), anchor.data(), anchor.size(),
                                                           &output, &output_size, code, &reason);
  fuzz::CheckCallInvariants(*firmware, boot_pool, runtime_pool);
  const bool driver = status == EFI_SUCCESS;
  std::string why;
  const bool openssl =
      plan.certificate_alone ? OpensslAcceptsCertificate(built, why) : OpensslAccepts(plan, built, why);

  // DIFFERENTIAL_VERBOSE=1 prints each input's two verdicts.
  static const bool verbose = std::getenv("DIFFERENTIAL_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "driver %s (%s), OpenSSL %s (%s)\n", driver ? "accepts" : "refuses",
                 reinterpret_cast<const char *>(RefusalText(reason)), openssl ? "accepts" : "refuses", why.c_str());
  if (driver && openssl) {
    counts.both_accept++;
  } else if (!driver && !openssl) {
    counts.both_refuse++;
  } else if (!driver) {
    counts.driver_refuses_only++;
  } else {
    bool explained = false;
    for (size_t i = 0; i < sizeof kPredicates / sizeof kPredicates[0]; i++) {
      if (kPredicates[i].applies(plan)) {
        counts.per_predicate[i]++;
        explained = true;
      }
    }
    if (!explained) {
      std::fprintf(stderr, "unexplained accept: the driver accepts, OpenSSL refuses (%s)\n%s", why.c_str(),
                   Describe(plan).c_str());
      std::abort();
    }
    counts.explained++;
  }
  return 0;
}
