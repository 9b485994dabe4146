// Code 1 beside OpenSSL's CMS verification, or code 5 beside X509_verify_cert, over genuinely signed
// inputs. The input chooses a small PKI (root, an optional intermediate, the signer) with the fixed
// keys of fuzz/differential-keys/, the certificates' forms, and the SignedData's; libcrypto signs
// everything, so every signature is valid and only the rules decide. Both verifiers then judge the
// same octets: the driver with the chosen anchor (the root unless chosen otherwise) and caller data
// (the content's digest unless chosen otherwise), or code 5 with the signer's issuer (or the chosen
// certificate) as TrustedData; OpenSSL with that one certificate trusted, partial chains, any purpose
// and no time check. Forms libcrypto will not write are edited into the DER: a TBSCertificate so
// edited is signed again, and only the SignedData's unsigned parts are edited after signing. The driver accepting what OpenSSL refuses is a finding unless one of the driver's documented
// differences (the predicates below) explains it; the other direction is counted and printed at exit.
//
// The input, read from the front:
//   shape (bit 0: an intermediate; bit 1: code 5 on the leaf alone), two octets per certificate
//   (root, intermediate, leaf; ReadForm), the SignedData's form, the certificates' order and extras,
//   the content digest, two more octets per certificate (root, intermediate, leaf; ReadMoreForm:
//   serial, names, signature algorithm), the SignedData's versions and digestAlgorithms, its content
//   type, unsigned attributes, signer identifier and signature algorithm, the signer's PSS parameters,
//   the caller's data and anchor (ReadPlan), then the content: all the rest. A zero octet is always
//   the plain form, so an input of the shorter layout before these octets reads the same with ten
//   zeros inserted after its digest octet.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "asn1/refusal.h"
#include "fuzz/differential_pki.h"

// From pkcs7/certificate_operation.h, whose record names (X509_NAME, PKCS7_SIGNER_INFO) are also
// OpenSSL's: this file sees only the one entry point it calls.
EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason);

namespace {

using namespace differential;
using differential::Describe;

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
  // Edited in the DER after signing (none of them signed): 0 as written, else the SignedData version
  // 3, 4, 0; the SignerInfo version 3, 1, 2; digestAlgorithms empty, with another after it, another
  // instead, twice.
  int sd_version = 0, si_version = 0, digest_algorithms = 0;
  // 0 id-data; 1 another type, the contentType attribute matching; 2 another type, the attribute
  // id-data; 3 id-data, the attribute another type.
  int content_type = 0;
  bool unsigned_arbitrary = false, unsigned_countersignature = false;
  int sid = 0;                 // 0 right, 1 the wrong serial, 2 the wrong issuer
  // 0 rsaEncryption as written, 1 sha*WithRSAEncryption of the digest, 2 sha256WithRSAEncryption
  // whatever the digest, 3 RSASSA-PSS (with signed attributes only).
  int signature = 0;
  int pss_salt = 0;            // as the certificates'
  bool pss_mgf1_sha1 = false;
  int caller = 0;              // 0 the content's digest, 1 another's, 2 another hash's, 3 truncated
  Role anchor = kRoot;         // code 5: kRoot stands for the signer's issuer
  std::vector<uint8_t> content;
};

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
  for (int role = kRoot; role <= kLeaf; role++) {
    const uint8_t c = in.Byte();
    ReadMoreForm(p.forms[role], c, in.Byte());
  }
  ReadMoreForm(p.forms[kOther], 0, 0);
  const uint8_t versions = in.Byte();
  p.sd_version = versions & 3;
  p.si_version = (versions >> 2) & 3;
  p.digest_algorithms = (versions >> 4) & 7;
  if (p.digest_algorithms > 4) p.digest_algorithms = 0;
  const uint8_t fields = in.Byte();
  p.content_type = fields & 3;
  p.unsigned_arbitrary = (fields & 4) != 0;
  p.unsigned_countersignature = (fields & 8) != 0;
  p.sid = (fields >> 4) & 3;
  if (p.sid == 3 || p.key_id) p.sid = 0;
  p.signature = fields >> 6;
  if (p.signature == 3 && !p.signed_attributes) p.signature = 0;
  const uint8_t pss = in.Byte();
  p.pss_salt = pss & 3;
  p.pss_mgf1_sha1 = (pss & 4) != 0;
  const uint8_t caller = in.Byte();
  p.caller = caller & 3;
  p.anchor = static_cast<Role>((caller >> 2) & 3);
  if (p.anchor == kIntermediate && !p.intermediate) p.anchor = kRoot;
  p.content = in.Bytes(4096);
  return p;
}

std::string Describe(const Plan &p) {
  std::string s = p.certificate_alone ? "code 5, the leaf under its issuer\n" : "code 1\n";
  s += "root: " + Describe(p.forms[kRoot]) + "\n";
  if (p.intermediate) s += "intermediate: " + Describe(p.forms[kIntermediate]) + "\n";
  s += "leaf: " + Describe(p.forms[kLeaf]) + "\n";
  char text[600];
  std::snprintf(text, sizeof text,
                "signed-data: attributes=%d detached=%d caller-digest=%d smime-caps=%d second-signer=%d key-id=%d "
                "order=%d carry-root=%d carry-other=%d omit-intermediate=%d md=%s content=%zu octets\n"
                "signed-data: version=%d signer-info-version=%d digest-algorithms=%d content-type=%d "
                "unsigned-arbitrary=%d unsigned-countersignature=%d sid=%d signature=%d pss-salt=%d pss-mgf1-sha1=%d\n"
                "caller: data=%d anchor=%s\n",
                p.signed_attributes, p.detached, p.caller_digest, p.smime_caps, p.second_signer, p.key_id, p.order,
                p.carry_root, p.carry_other, p.omit_intermediate, EVP_MD_get0_name(p.content_md), p.content.size(),
                p.sd_version, p.si_version, p.digest_algorithms, p.content_type, p.unsigned_arbitrary,
                p.unsigned_countersignature, p.sid, p.signature, p.pss_salt, p.pss_mgf1_sha1, p.caller,
                kRoleNames[p.anchor]);
  return s + text;
}

const char *const kOtherContentType = "1.3.6.1.4.1.55555.9";

// The documented differences: each a predicate over the plan, beside the README sentence it implements
// ("What a success means", its table of what a success does not mean, the OpenSSL differences).

// The certificate TrustedData holds: code 5's stand-in kRoot is the signer's issuer, kIntermediate
// the root.
Role TrustedRole(const Plan &p) {
  if (!p.certificate_alone) return p.anchor;
  if (p.anchor == kRoot) return p.intermediate ? kIntermediate : kRoot;
  return p.anchor == kIntermediate ? kRoot : p.anchor;
}

// "No clock: validity periods, unknown critical extensions and name constraints are not enforced".
bool UnknownCriticalExtension(const Plan &p) {
  if (p.certificate_alone) return p.forms[kLeaf].unknown_critical || p.forms[TrustedRole(p)].unknown_critical;
  // The certificates between the signer and the anchor, the anchor included.
  if (p.anchor == kOther) return false;
  if (p.forms[kLeaf].unknown_critical || p.anchor == kLeaf) return p.forms[kLeaf].unknown_critical;
  if (p.intermediate && (p.anchor == kIntermediate || !p.omit_intermediate) &&
      p.forms[kIntermediate].unknown_critical)
    return true;
  return p.anchor == kRoot && p.forms[kRoot].unknown_critical;
}

// "only the first SignerInfo is read" (OpenSSL differences): a second one OpenSSL cannot verify (its
// certificate is not carried, or does not chain) does not matter to the driver.
bool OnlyFirstSignerInfo(const Plan &p) { return !p.certificate_alone && p.second_signer; }

// "A trusted certificate that issued a certificate of the chain ... must pass the same test (a v1 or
// v2 anchor may issue)": OpenSSL takes a v1 certificate for a CA only when it is self-signed, so a
// trusted v1 intermediate differs, and so does a v1 root whose issuer is written with another name;
// a v1 root as it is made is self-signed and OpenSSL accepts it too.
bool VersionOneTrustedIssuer(const Plan &p) {
  const Role trusted = TrustedRole(p);
  if (trusted == kIntermediate) return p.intermediate && p.forms[kIntermediate].v1;
  return trusted == kRoot && p.forms[kRoot].v1 && p.forms[kRoot].name >= 6;
}

// "Names compare leniently (NUL octets dropped, the first value of each RDN, known attribute types
// only) when an issuer is matched to a subject": an issuer name written with a second value in an
// RDN, or an RDN of an unknown type, still names its issuer here, not in OpenSSL.
bool LenientNameComparison(const Plan &p) {
  const auto lenient = [&](Role role) { return p.forms[role].name == 6 || p.forms[role].name == 7; };
  return lenient(kLeaf) || (p.intermediate && lenient(kIntermediate));
}

// "a self-issued certificate signed by another key of its name (a key-rollover certificate) ...
// OpenSSL takes it for self-signed": an empty subject under a CA whose subject is empty too.
bool SelfIssuedNotSelfSigned(const Plan &p) {
  const auto empty = [&](Role role) { return p.forms[role].name == 3; };
  return (empty(kLeaf) && empty(p.intermediate ? kIntermediate : kRoot)) ||
         (p.intermediate && empty(kIntermediate) && empty(kRoot));
}

// A CA's certificate-signing key over the caller's data needs no predicate: OpenSSL, with any purpose,
// accepts it as well.

// OpenSSL's idea of a certificate that may issue: v3 with basicConstraints cA and, with keyUsage,
// keyCertSign, or v1 self-signed (a root named as it is made), and no unknown critical extension.
bool OpensslCa(const Plan &p, Role role) {
  const CertForm &f = p.forms[role];
  if (f.unknown_critical) return false;
  if (f.v1) return role == kRoot && f.name < 6;
  return (f.basic == 1 || f.basic == 3) && f.key_usage != 2 && f.key_usage != 4;
}

// "under an anchor the chain ends where the anchor meets it" (Certificate operation; "a trusted leaf
// vouches for itself"): with the signer or the intermediate trusted, OpenSSL still builds on through
// the carried certificates that name it and refuses one above that is no CA to it, or a root whose
// pathLenConstraint 0 the intermediate below exceeds, which the driver never reads. Where two of the
// chain's certificates have the same (empty) subject, the name above the anchor also names the anchor
// itself or another carried certificate, and OpenSSL may build on through that one.
bool ChainEndsAtAnchor(const Plan &p) {
  if (p.certificate_alone || (p.anchor != kLeaf && p.anchor != kIntermediate)) return false;
  const int empty_subjects = (p.forms[kRoot].name == 3) + (p.intermediate && p.forms[kIntermediate].name == 3) +
                             (p.forms[kLeaf].name == 3);
  if (empty_subjects >= 2) return true;
  const bool root_refused = p.carry_root && (!OpensslCa(p, kRoot) || (p.intermediate && p.forms[kRoot].basic == 3));
  if (p.anchor == kLeaf && p.intermediate) return !p.omit_intermediate && (!OpensslCa(p, kIntermediate) || root_refused);
  return root_refused;
}

constexpr Predicate<Plan> kPredicates[] = {
    {"unknown-critical-extension", UnknownCriticalExtension},
    {"only-first-signer-info", OnlyFirstSignerInfo},
    {"version-1-trusted-issuer", VersionOneTrustedIssuer},
    {"lenient-name-comparison", LenientNameComparison},
    {"chain-ends-at-anchor", ChainEndsAtAnchor},
    {"self-issued-not-self-signed", SelfIssuedNotSelfSigned},
};
Tally counts{"differential", kPredicates};


struct Built {
  std::vector<uint8_t> signed_data;
  std::vector<uint8_t> leaf;
  std::vector<uint8_t> anchor;  // code 1's TrustedData, or code 5's (the leaf's issuer unless chosen)
};

Bytes Integer(int value) { return {0x02, 0x01, static_cast<uint8_t>(value)}; }

// The unsigned parts of the first SignerInfo and of the SignedData around it, edited as the plan asks.
bool EditSignedData(const Plan &p, Bytes &der, const Bytes &wrong_issuer) {
  if (p.sd_version == 0 && p.si_version == 0 && p.digest_algorithms == 0 && p.content_type < 2 && p.sid == 0 &&
      (p.signature == 0 || p.signature == 3))
    return true;
  std::vector<Bytes> info = Children(der);
  if (info.size() != 2) return false;
  std::vector<Bytes> wrapper = Children(info[1]);
  if (wrapper.size() != 1) return false;
  std::vector<Bytes> sd = Children(wrapper[0]);
  if (sd.size() < 4) return false;
  if (p.sd_version != 0) sd[0] = Integer(p.sd_version == 1 ? 3 : p.sd_version == 2 ? 4 : 0);
  const Bytes other = DigestAlgorithm(AnotherMd(p.content_md));
  const Bytes own = DigestAlgorithm(p.content_md);
  if (p.digest_algorithms == 1) sd[1] = Encode(0x31, Bytes{});
  // A SET OF in DER order.
  if (p.digest_algorithms == 2) sd[1] = Encode(0x31, own < other ? std::vector<Bytes>{own, other} : std::vector<Bytes>{other, own});
  if (p.digest_algorithms == 3) sd[1] = Encode(0x31, other);
  if (p.digest_algorithms == 4) sd[1] = Encode(0x31, {own, own});
  if (p.content_type >= 2) {
    std::vector<Bytes> encap = Children(sd[2]);
    if (encap.empty()) return false;
    ASN1_OBJECT *oid = OBJ_txt2obj(p.content_type == 2 ? kOtherContentType : "1.2.840.113549.1.7.1", 1);
    unsigned char *q = nullptr;
    const int n = i2d_ASN1_OBJECT(oid, &q);
    encap[0].assign(q, q + (n > 0 ? n : 0));
    OPENSSL_free(q);
    ASN1_OBJECT_free(oid);
    sd[2] = Encode(0x30, encap);
  }
  std::vector<Bytes> signer_infos = Children(sd.back());
  if (signer_infos.empty()) return false;
  std::vector<Bytes> si = Children(signer_infos[0]);
  if (si.size() < 5) return false;
  if (p.si_version != 0) si[0] = Integer(p.si_version == 1 ? 3 : p.si_version == 2 ? 1 : 2);
  if (p.sid != 0 && si[1][0] == 0x30) {
    std::vector<Bytes> sid = Children(si[1]);
    if (sid.size() != 2) return false;
    if (p.sid == 1) sid[1].back() ^= 1;
    if (p.sid == 2) sid[0] = wrong_issuer;
    si[1] = Encode(0x30, sid);
  }
  const size_t algorithm = si[3][0] == 0xa0 ? 4 : 3;
  if (algorithm >= si.size()) return false;
  if (p.signature == 1) si[algorithm] = RsaSignatureAlgorithm(p.content_md, true);
  if (p.signature == 2) si[algorithm] = RsaSignatureAlgorithm(EVP_sha256(), true);
  signer_infos[0] = Encode(0x30, si);
  sd.back() = Encode(0x31, signer_infos);
  wrapper[0] = Encode(0x30, sd);
  info[1] = Encode(0xa0, wrapper);
  der = Encode(0x30, info);
  return true;
}

// A SEQUENCE shaped as a SignerInfo (version, issuerAndSerialNumber, digest and signature algorithms,
// a signature), the value of a countersignature attribute nobody signed.
Bytes CountersignatureLike() {
  const Bytes issuer_serial = Encode(0x30, {Encode(0x30, Bytes{}), Integer(9)});
  const Bytes rsa = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  return Encode(0x30, {Integer(1), issuer_serial, DigestAlgorithm(EVP_sha256()), rsa, Encode(0x04, Bytes(16, 0x5a))});
}

bool AddUnsignedAttributes(const Plan &p, CMS_ContentInfo *cms) {
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  if (si == nullptr) return false;
  if (p.unsigned_arbitrary &&
      CMS_unsigned_add1_attr_by_txt(si, "1.3.6.1.4.1.55555.11", V_ASN1_UTF8STRING, "unsigned", 8) != 1)
    return false;
  if (p.unsigned_countersignature) {
    const Bytes value = CountersignatureLike();
    if (CMS_unsigned_add1_attr_by_NID(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value.data(),
                                      static_cast<int>(value.size())) != 1)
      return false;
  }
  return true;
}

// Makes the certificates and the SignedData; false when libcrypto will not sign this plan.
bool Build(const Plan &p, Built &out) {
  X509 *root = MakeCert(kRoot, p.forms[kRoot], kRoot, p.forms[kRoot], nullptr);
  X509 *mid = p.intermediate && root != nullptr
                  ? MakeCert(kIntermediate, p.forms[kIntermediate], kRoot, p.forms[kRoot], root)
                  : nullptr;
  const Role issuer_role = p.intermediate ? kIntermediate : kRoot;
  X509 *issuer = p.intermediate ? mid : root;
  X509 *leaf = issuer != nullptr ? MakeCert(kLeaf, p.forms[kLeaf], issuer_role, p.forms[issuer_role], issuer) : nullptr;
  X509 *other = MakeCert(kOther, p.forms[kOther], kOther, p.forms[kOther], nullptr);
  if (leaf == nullptr) {
    X509_free(root);
    X509_free(mid);
    X509_free(other);
    return false;
  }
  out.leaf = Der(leaf);
  X509 *const by_role[kRoles] = {root, mid, leaf, other};
  out.anchor = Der(p.certificate_alone && p.anchor == kRoot ? issuer : by_role[p.anchor]);
  if (p.certificate_alone && p.anchor == kIntermediate) out.anchor = Der(root);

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
  ASN1_OBJECT *type = OBJ_txt2obj(kOtherContentType, 1);
  const bool typed = cms != nullptr && (p.content_type == 0 || p.content_type == 2 || CMS_set1_eContentType(cms, type) == 1);
  ASN1_OBJECT_free(type);
  CMS_SignerInfo *si =
      typed ? CMS_add1_signer(cms, leaf, Key(kLeaf), p.content_md, signer_flags | (p.signature == 3 ? CMS_KEY_PARAM : 0))
            : nullptr;
  if (si != nullptr && p.signature == 3 &&
      !SetPss(CMS_SignerInfo_get0_pkey_ctx(si), p.pss_salt, p.pss_mgf1_sha1 ? EVP_sha1() : p.content_md))
    si = nullptr;
  if (si != nullptr &&
      (!p.second_signer || CMS_add1_signer(cms, other, Key(kOther), p.content_md, signer_flags) != nullptr)) {
    bool added = true;
    for (X509 *x : ordered) added = added && CMS_add1_cert(cms, x) == 1;
    if (added && CMS_final(cms, content, nullptr, flags) == 1 && AddUnsignedAttributes(p, cms)) {
      unsigned char *der = nullptr;
      const int size = i2d_CMS_ContentInfo(cms, &der);
      if (size > 0) {
        out.signed_data.assign(der, der + size);
        unsigned char *name = nullptr;
        const int name_size = i2d_X509_NAME(X509_get_subject_name(other), &name);
        ok = EditSignedData(p, out.signed_data, Bytes(name, name + (name_size > 0 ? name_size : 0)));
        OPENSSL_free(name);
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

bool OpensslAcceptsCertificate(const Built &b, std::string &why) {
  X509 *issuer = Parse(b.anchor);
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
  // OpenSSL 3.0's CMS_verify refuses an empty digestAlgorithms but leaks a BIO doing so, which
  // LeakSanitizer would report on every such input.
  if (p.digest_algorithms == 1) {
    why = "digestAlgorithms empty (not asked)";
    return false;
  }
  X509 *root = Parse(b.anchor);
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

// The content's digest, or the wrong one the plan asks for.
std::vector<uint8_t> CallerData(const Plan &p) {
  std::vector<uint8_t> message = p.content;
  if (p.caller == 1) message.push_back(0x2a);
  const EVP_MD *md = p.caller == 2 ? AnotherMd(p.content_md) : p.content_md;
  std::vector<uint8_t> digest(EVP_MD_get_size(md));
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &size, md, nullptr);
  if (p.caller == 3) digest.pop_back();
  return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  counts.PrintAtExit();
  host::HostFirmware *firmware = nullptr;
  fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const Plan plan = ReadPlan(in);
  Built built;
  if (!Build(plan, built)) return 0;

  const std::vector<uint8_t> digest = CallerData(plan);
  const bool pass_digest = plan.detached || plan.caller_digest;
  const fuzz::Exact data(plan.certificate_alone ? built.leaf : built.signed_data);
  const fuzz::Exact anchor(built.anchor);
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
  bool openssl = plan.certificate_alone ? OpensslAcceptsCertificate(built, why) : OpensslAccepts(plan, built, why);
  // OpenSSL reads the content, not the caller's digest: one that is not the content's is a refusal.
  if (openssl && !plan.certificate_alone && pass_digest && plan.caller != 0) {
    openssl = false;
    why = "the caller's digest is not the content's";
  }

  Judge(counts, kPredicates, plan, Describe, driver, reason, openssl, why);
  return 0;
}
