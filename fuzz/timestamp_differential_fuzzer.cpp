// Code 16 beside OpenSSL's time-stamp token verification, over genuinely signed inputs. The input
// chooses a TSA (its certificate's forms, issued by the root directly or through an intermediate, the
// certificates the token carries), the TSTInfo's fields, the token's signed attributes (ESS
// signingCertificate v1 or v2 and its certHash, contentType, messageDigest), where the token sits
// among the outer SignerInfo's unsigned attributes, and the outer signer. libcrypto signs everything
// with the fixed keys of fuzz/differential-keys/ (the TSA is the "other" key), so every signature is
// valid and only the rules decide; a certHash naming another certificate is signed as it is.
// The driver runs code 16 on the outer SignedData with the chosen anchor as TrustedData; OpenSSL runs
// TS_RESP_verify_token on the token with the flags `openssl ts -verify -data` sets (version, signer
// name, signature, the data: the outer SignerInfo's signature value), the same one certificate in the
// store, partial chains and no time check. When both accept, the driver's genTime must be the one
// OpenSSL reads. The driver accepting what OpenSSL refuses aborts unless a predicate below names the
// documented difference; the other direction is counted and printed at exit.
//
// The input, read from the front (a zero octet is always the genuine form):
//   the TSA certificate (two octets: extendedKeyUsage, its criticality, keyUsage; basicConstraints,
//   version 1, an unknown critical extension, a subjectKeyIdentifier, the signature hash), the chain
//   (an intermediate, what the token carries, the anchor, the intermediate's forms), the TSTInfo (four
//   octets: version, policy, imprint algorithm and value; serial, genTime; accuracy, ordering, nonce,
//   tsa name; extensions, an element after them), the ESS attribute, the token's other signed
//   attributes and digest, the token's place and the outer signer, then the outer content: the rest.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "asn1/refusal.h"
#include "fuzz/differential_pki.h"
#include "fuzz/fuzz_support.h"

// From pkcs7/certificate_operation.h, whose record names are also OpenSSL's.
EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason);

namespace {

using namespace differential;

constexpr Role kTsa = kOther;    // the TSA's key and name
constexpr Role kOuter = kLeaf;   // the outer signer's, unless the plan picks the intermediate's

struct Plan {
  CertForm root, mid, tsa;
  int tsa_eku = 0;             // 0 timeStamping, 1 codeSigning too, 2 absent, 3 anyExtendedKeyUsage, 4 codeSigning
  bool intermediate = false;
  bool carry_tsa = true, carry_mid = true, carry_root = false;
  int anchor = 0;              // 0 root, 1 intermediate, 2 the TSA, 3 the outer signer's certificate
  // TSTInfo: version 0 v1, 1 v2, 2 v0, 3 v1 as a two-octet INTEGER; another policy.
  int version = 0;
  bool other_policy = false;
  const EVP_MD *imprint_md = nullptr;
  // 0 right, 1 the hash of another signature value, 2 one bit flipped, 3 an octet short, 4 another
  // hash's value, 5 empty.
  int imprint = 0;
  int serial = 0;              // 0 small, 1 zero, 2 negative, 3 20 octets, 4 21 octets, 5 not minimal, 6 30 octets
  int gen_time = 0;            // GenTimeText
  int accuracy = 0;            // 0 absent, 1 seconds, 2 millis and micros, 3 empty
  int ordering = 0;            // 0 absent, 1 TRUE, 2 an explicit FALSE
  bool nonce = false, nonce_first = false;
  int tsa_name = 0;            // 0 absent, 1 the TSA's subject, 2 the root's, 3 a dNSName
  int extensions = 0;          // 0 absent, 1 one not critical, 2 one critical, 3 empty
  bool trailing = false;       // a NULL after the last field
  int ess = 0;                 // 0 v2 (SHA-256 by default), 1 v1, 2 absent, 3 v2 naming SHA-512
  int cert_hash = 0;           // 0 right, 1 a bit flipped, 2 the issuer's certificate's, 3 a wrong one before the right one
  bool issuer_serial = false, issuer_serial_wrong = false, both_ess = false;
  int content_type = 0;        // 0 id-ct-TSTInfo, 1 id-data, 2 absent, 3 twice
  int message_digest = 0;      // 0 right, 1 wrong, 2 absent
  bool signing_time = false;
  const EVP_MD *token_md = nullptr;
  bool econtent_data = false;  // eContentType id-data
  // 0 alone, 1 after another attribute, 2 in two attributes, 3 one attribute of two values, 4 beside a
  // token over another signature value.
  int placement = 0;
  Role outer = kOuter;
  const EVP_MD *outer_md = nullptr;
  bool outer_embedded = false, outer_no_attributes = false;
  std::vector<uint8_t> content;
};

const char *GenTimeText(int form) {
  static const char *const texts[] = {
      "20260102030405Z",   "20260102030405.123Z", "20260102030405.120Z", "20260102030405.Z",
      "20260102030405",    "21060102030405Z",     "20260102030405+0100", "20260102030460Z",
      "20260230030405Z",   "20260102030405.5Z",   "19690102030405Z",     "202601020304Z",
      "20260102030405,5Z", "20261302030405Z",     "20260102240000Z",     "20260102030405.0000001Z",
  };
  return texts[form & 15];
}

Plan ReadPlan(fuzz::Input &in) {
  Plan p;
  const uint8_t a = in.Byte(), b = in.Byte();
  p.tsa_eku = (a & 7) <= 4 ? a & 7 : 0;
  static const int kKeyUsage[] = {0, 2, 1, 3, 4};
  p.tsa.eku = p.tsa_eku == 0 || p.tsa_eku == 1 ? 2 : p.tsa_eku == 2 ? 0 : p.tsa_eku == 3 ? 3 : 1;
  p.tsa.eku_with_code_signing = p.tsa_eku == 1;
  p.tsa.eku_critical = (a & 8) == 0;
  p.tsa.key_usage = kKeyUsage[((a >> 4) & 7) % 5];
  p.tsa.key_usage_critical = (a & 0x80) != 0;
  p.tsa.basic = b & 3;
  p.tsa.basic_critical = (b & 4) != 0;
  p.tsa.v1 = (b & 8) != 0;
  p.tsa.unknown_critical = (b & 0x10) != 0;
  p.tsa.ski = (b & 0x20) != 0;
  p.tsa.md = Md(b >> 6 == 3 ? 0 : b >> 6);
  p.root = ReadForm(0x09, 0x00);
  p.mid = ReadForm(0x09, 0x00);
  p.root.md = p.mid.md = EVP_sha256();
  ReadMoreForm(p.root, 0, 0);
  ReadMoreForm(p.mid, 0, 0);
  ReadMoreForm(p.tsa, 0, 0);
  const uint8_t chain = in.Byte();
  p.intermediate = (chain & 1) != 0;
  p.carry_tsa = (chain & 2) == 0;
  p.carry_mid = (chain & 4) == 0;
  p.carry_root = (chain & 8) != 0;
  p.anchor = (chain >> 4) & 3;
  if (p.anchor == 1 && !p.intermediate) p.anchor = 0;
  if ((chain & 0x40) != 0) p.mid.basic = 2;
  p.mid.v1 = (chain & 0x80) != 0;
  const uint8_t t0 = in.Byte(), t1 = in.Byte(), t2 = in.Byte(), t3 = in.Byte();
  p.version = t0 & 3;
  p.other_policy = (t0 & 4) != 0;
  p.imprint_md = Md(t0 >> 3);
  p.imprint = (t0 >> 5) <= 5 ? t0 >> 5 : 0;
  p.serial = (t1 & 7) <= 6 ? t1 & 7 : 0;
  p.gen_time = (t1 >> 3) & 15;
  p.accuracy = t2 & 3;
  p.ordering = (t2 >> 2) & 3;
  if (p.ordering == 3) p.ordering = 0;
  p.nonce = (t2 & 0x10) != 0;
  p.tsa_name = (t2 >> 5) & 3;
  p.nonce_first = (t2 & 0x80) != 0 && p.nonce && p.ordering != 0;
  p.extensions = t3 & 3;
  p.trailing = (t3 & 4) != 0;
  const uint8_t ess = in.Byte();
  p.ess = ess & 3;
  p.cert_hash = (ess >> 2) & 3;
  p.issuer_serial = (ess & 0x10) != 0;
  p.issuer_serial_wrong = p.issuer_serial && (ess & 0x20) != 0;
  p.both_ess = (ess & 0x40) != 0 && p.ess != 2;
  const uint8_t attrs = in.Byte();
  p.content_type = attrs & 3;
  p.message_digest = (attrs >> 2) & 3;
  if (p.message_digest == 3) p.message_digest = 0;
  p.signing_time = (attrs & 0x10) != 0;
  p.token_md = Md((attrs >> 5) & 3);
  p.econtent_data = (attrs & 0x80) != 0;
  const uint8_t outer = in.Byte();
  p.placement = (outer & 7) <= 4 ? outer & 7 : 0;
  p.outer = (outer & 8) != 0 ? kIntermediate : kOuter;
  p.outer_md = Md((outer >> 4) & 3);
  p.outer_embedded = (outer & 0x40) != 0;
  p.outer_no_attributes = (outer & 0x80) != 0;
  p.content = in.Bytes(1024);
  return p;
}

std::string Describe(const Plan &p) {
  char text[900];
  std::snprintf(
      text, sizeof text,
      "tsa: eku-form=%d %s\n"
      "chain: intermediate=%d (%s) carry-tsa=%d carry-intermediate=%d carry-root=%d anchor=%d\n"
      "tstinfo: version=%d other-policy=%d imprint-md=%s imprint=%d serial=%d gen-time=%s accuracy=%d ordering=%d "
      "nonce=%d nonce-first=%d tsa-name=%d extensions=%d trailing=%d\n"
      "token: ess=%d cert-hash=%d issuer-serial=%d issuer-serial-wrong=%d both-ess=%d content-type=%d "
      "message-digest=%d signing-time=%d md=%s econtent-data=%d\n"
      "outer: placement=%d signer=%s md=%s embedded=%d no-attributes=%d content=%zu octets\n",
      p.tsa_eku, differential::Describe(p.tsa).c_str(), p.intermediate, differential::Describe(p.mid).c_str(),
      p.carry_tsa, p.carry_mid, p.carry_root, p.anchor, p.version, p.other_policy, EVP_MD_get0_name(p.imprint_md),
      p.imprint, p.serial, GenTimeText(p.gen_time), p.accuracy, p.ordering, p.nonce, p.nonce_first, p.tsa_name,
      p.extensions, p.trailing, p.ess, p.cert_hash, p.issuer_serial, p.issuer_serial_wrong, p.both_ess,
      p.content_type, p.message_digest, p.signing_time, EVP_MD_get0_name(p.token_md), p.econtent_data, p.placement,
      kRoleNames[p.outer], EVP_MD_get0_name(p.outer_md), p.outer_embedded, p.outer_no_attributes, p.content.size());
  return text;
}

Bytes Oid(const char *text) {
  ASN1_OBJECT *oid = OBJ_txt2obj(text, 1);
  unsigned char *q = nullptr;
  const int n = i2d_ASN1_OBJECT(oid, &q);
  Bytes out(q, q + (n > 0 ? n : 0));
  OPENSSL_free(q);
  ASN1_OBJECT_free(oid);
  return out;
}

Bytes Text(uint8_t tag, const char *text) { return Encode(tag, Bytes(text, text + std::char_traits<char>::length(text))); }

Bytes Hash(const EVP_MD *md, const Bytes &message) {
  Bytes digest(EVP_MD_get_size(md));
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &size, md, nullptr);
  return digest;
}

Bytes NameDer(X509_NAME *name) {
  unsigned char *q = nullptr;
  const int n = i2d_X509_NAME(name, &q);
  Bytes out(q, q + (n > 0 ? n : 0));
  OPENSSL_free(q);
  return out;
}

Bytes SerialDer(X509 *x) {
  unsigned char *q = nullptr;
  const int n = i2d_ASN1_INTEGER(X509_get_serialNumber(x), &q);
  Bytes out(q, q + (n > 0 ? n : 0));
  OPENSSL_free(q);
  return out;
}

Bytes Serial(int form) {
  switch (form) {
    case 1: return {0x02, 0x01, 0x00};
    case 2: return {0x02, 0x01, 0xfb};
    case 3: return Encode(0x02, Bytes(20, 0x3c));
    case 4: {
      Bytes v(21, 0xc3);
      v[0] = 0;
      return Encode(0x02, v);
    }
    case 5: return {0x02, 0x02, 0x00, 0x05};
    case 6: return Encode(0x02, Bytes(30, 0x3c));
    default: return {0x02, 0x02, 0x12, 0x34};
  }
}

// The TSTInfo stamping `stamped` as the plan asks.
Bytes TstInfo(const Plan &p, const Bytes &stamped, X509 *tsa, X509 *root) {
  std::vector<Bytes> fields;
  fields.push_back(p.version == 0 ? Bytes{0x02, 0x01, 0x01}
                   : p.version == 1 ? Bytes{0x02, 0x01, 0x02}
                   : p.version == 2 ? Bytes{0x02, 0x01, 0x00}
                                    : Bytes{0x02, 0x02, 0x00, 0x01});
  fields.push_back(Oid(p.other_policy ? "1.3.6.1.4.1.55555.21.2" : "1.3.6.1.4.1.55555.21.1"));
  Bytes stamped_value = stamped;
  if (p.imprint == 1) stamped_value.push_back(0x2a);
  Bytes value = Hash(p.imprint == 4 ? AnotherMd(p.imprint_md) : p.imprint_md, stamped_value);
  if (p.imprint == 2) value[0] ^= 0x01;
  if (p.imprint == 3) value.pop_back();
  if (p.imprint == 5) value.clear();
  fields.push_back(Encode(0x30, {DigestAlgorithm(p.imprint_md), Encode(0x04, value)}));
  fields.push_back(Serial(p.serial));
  fields.push_back(Text(0x18, GenTimeText(p.gen_time)));
  if (p.accuracy == 1) fields.push_back(Encode(0x30, Bytes{0x02, 0x01, 0x01}));
  if (p.accuracy == 2) fields.push_back(Encode(0x30, Bytes{0x80, 0x02, 0x01, 0xf4, 0x81, 0x01, 0x03}));
  if (p.accuracy == 3) fields.push_back(Encode(0x30, Bytes{}));
  const Bytes ordering = {0x01, 0x01, static_cast<uint8_t>(p.ordering == 1 ? 0xff : 0x00)};
  const Bytes nonce = {0x02, 0x08, 0x1d, 0x2c, 0x3b, 0x4a, 0x59, 0x68, 0x77, 0x06};
  if (p.nonce_first) fields.push_back(nonce);
  if (p.ordering != 0) fields.push_back(ordering);
  if (p.nonce && !p.nonce_first) fields.push_back(nonce);
  if (p.tsa_name == 1 || p.tsa_name == 2)
    fields.push_back(Encode(0xa0, Encode(0xa4, NameDer(X509_get_subject_name(p.tsa_name == 1 ? tsa : root)))));
  if (p.tsa_name == 3) fields.push_back(Encode(0xa0, Text(0x82, "tsa.example")));
  if (p.extensions != 0) {
    Bytes extension = Oid("1.3.6.1.4.1.55555.22");
    if (p.extensions == 2) extension.insert(extension.end(), {0x01, 0x01, 0xff});
    const Bytes inner = {0x05, 0x00};
    const Bytes octets = Encode(0x04, inner);
    extension.insert(extension.end(), octets.begin(), octets.end());
    fields.push_back(p.extensions == 3 ? Encode(0xa1, Bytes{}) : Encode(0xa1, Encode(0x30, extension)));
  }
  if (p.trailing) fields.push_back({0x05, 0x00});
  return Encode(0x30, fields);
}

Bytes Attribute(const char *oid, const std::vector<Bytes> &values) {
  std::vector<Bytes> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return Encode(0x30, {Oid(oid), Encode(0x31, sorted)});
}

Bytes IssuerSerial(X509 *cert, bool wrong) {
  Bytes serial = SerialDer(cert);
  if (wrong) serial.back() ^= 1;
  return Encode(0x30, {Encode(0x30, Encode(0xa4, NameDer(X509_get_issuer_name(cert)))), serial});
}

// The ESS attribute of version 1 (SHA-1) or 2 (`md`, written when not SHA-256) naming `cert`.
Bytes SigningCertificate(const Plan &p, bool v1, const EVP_MD *md, X509 *cert, X509 *issuer) {
  const auto cert_id = [&](const Bytes &hash) {
    std::vector<Bytes> id;
    if (!v1 && EVP_MD_get_type(md) != NID_sha256) id.push_back(DigestAlgorithm(md));
    id.push_back(Encode(0x04, hash));
    if (p.issuer_serial) id.push_back(IssuerSerial(cert, p.issuer_serial_wrong));
    return Encode(0x30, id);
  };
  const Bytes right = Hash(md, Der(cert));
  Bytes wrong = right;
  wrong[3] ^= 0x10;
  std::vector<Bytes> ids;
  if (p.cert_hash == 3) ids.push_back(cert_id(wrong));
  ids.push_back(p.cert_hash == 1 ? cert_id(wrong) : p.cert_hash == 2 ? cert_id(Hash(md, Der(issuer))) : cert_id(right));
  return Attribute(v1 ? "1.2.840.113549.1.9.16.2.12" : "1.2.840.113549.1.9.16.2.47",
                   {Encode(0x30, Encode(0x30, ids))});
}

const char *const kTstInfoType = "1.2.840.113549.1.9.16.1.4";
const char *const kDataType = "1.2.840.113549.1.7.1";

// The token: a SignedData over the TSTInfo, signed by the TSA's key, carrying `carried`.
Bytes Token(const Plan &p, const Bytes &tst_info, X509 *tsa, X509 *tsa_issuer, const std::vector<X509 *> &carried) {
  const char *type = p.econtent_data ? kDataType : kTstInfoType;
  std::vector<Bytes> attributes;
  if (p.content_type == 0) attributes.push_back(Attribute("1.2.840.113549.1.9.3", {Oid(type)}));
  if (p.content_type == 1) attributes.push_back(Attribute("1.2.840.113549.1.9.3", {Oid(p.econtent_data ? kTstInfoType : kDataType)}));
  if (p.content_type == 3) {
    attributes.push_back(Attribute("1.2.840.113549.1.9.3", {Oid(type)}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.3", {Oid(type)}));
  }
  Bytes digest = Hash(p.token_md, tst_info);
  if (p.message_digest == 1) digest[0] ^= 0x80;
  if (p.message_digest != 2) attributes.push_back(Attribute("1.2.840.113549.1.9.4", {Encode(0x04, digest)}));
  if (p.signing_time) attributes.push_back(Attribute("1.2.840.113549.1.9.5", {Text(0x17, "260102030405Z")}));
  if (p.ess != 2)
    attributes.push_back(SigningCertificate(p, p.ess == 1, p.ess == 1 ? EVP_sha1() : p.ess == 3 ? EVP_sha512() : EVP_sha256(),
                                            tsa, tsa_issuer));
  if (p.both_ess) attributes.push_back(SigningCertificate(p, p.ess != 1, p.ess != 1 ? EVP_sha1() : EVP_sha256(), tsa, tsa_issuer));
  std::sort(attributes.begin(), attributes.end());
  const Bytes signed_set = Encode(0x31, attributes);
  const Bytes signature = Sign(signed_set, Key(kTsa), p.token_md);
  if (signature.empty()) return {};
  Bytes implicit = signed_set;
  implicit[0] = 0xa0;
  const Bytes rsa = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  const Bytes signer = Encode(0x30, {Bytes{0x02, 0x01, 0x01},
                                     Encode(0x30, {NameDer(X509_get_issuer_name(tsa)), SerialDer(tsa)}),
                                     DigestAlgorithm(p.token_md), implicit, rsa, Encode(0x04, signature)});
  std::vector<Bytes> sd = {Bytes{0x02, 0x01, 0x03}, Encode(0x31, DigestAlgorithm(p.token_md)),
                           Encode(0x30, {Oid(type), Encode(0xa0, Encode(0x04, tst_info))})};
  if (!carried.empty()) {
    std::vector<Bytes> certs;
    for (X509 *x : carried) certs.push_back(Der(x));
    sd.push_back(Encode(0xa0, certs));
  }
  sd.push_back(Encode(0x31, signer));
  return Encode(0x30, {Oid("1.2.840.113549.1.7.2"), Encode(0xa0, Encode(0x30, sd))});
}

struct Built {
  Bytes signed_data, token, stamped, anchor;
};

const char *const kTokenAttribute = "1.3.6.1.4.1.311.3.3.1";

bool AddToken(CMS_SignerInfo *si, const Bytes &token) {
  return CMS_unsigned_add1_attr_by_txt(si, kTokenAttribute, V_ASN1_SEQUENCE, token.data(),
                                       static_cast<int>(token.size())) == 1;
}

bool Build(const Plan &p, Built &out) {
  X509 *root = MakeCert(kRoot, p.root, kRoot, p.root, nullptr);
  X509 *mid = p.intermediate ? MakeCert(kIntermediate, p.mid, kRoot, p.root, root) : nullptr;
  X509 *tsa_issuer = p.intermediate ? mid : root;
  X509 *tsa = MakeCert(kTsa, p.tsa, p.intermediate ? kIntermediate : kRoot, p.intermediate ? p.mid : p.root, tsa_issuer);
  CertForm outer_form;
  outer_form.md = EVP_sha256();
  X509 *outer = MakeCert(p.outer, outer_form, p.outer, outer_form, nullptr);
  X509 *const anchors[] = {root, mid, tsa, outer};
  out.anchor = Der(anchors[p.anchor]);

  bool ok = false;
  BIO *content = BIO_new_mem_buf(p.content.data(), static_cast<int>(p.content.size()));
  unsigned flags = CMS_BINARY | CMS_PARTIAL;
  if (!p.outer_embedded) flags |= CMS_DETACHED;
  unsigned signer_flags = CMS_BINARY | CMS_NOSMIMECAP;
  if (p.outer_no_attributes) signer_flags |= CMS_NOATTR;
  CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  CMS_SignerInfo *si = cms != nullptr ? CMS_add1_signer(cms, outer, Key(p.outer), p.outer_md, signer_flags) : nullptr;
  if (si != nullptr && CMS_final(cms, content, nullptr, flags) == 1) {
    ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
    out.stamped.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    std::vector<X509 *> carried;
    if (p.carry_tsa) carried.push_back(tsa);
    if (mid != nullptr && p.carry_mid) carried.push_back(mid);
    if (p.carry_root) carried.push_back(root);
    out.token = Token(p, TstInfo(p, out.stamped, tsa, root), tsa, tsa_issuer, carried);
    bool added = !out.token.empty();
    if (added && p.placement == 1)
      added = CMS_unsigned_add1_attr_by_txt(si, "1.3.6.1.4.1.55555.23", V_ASN1_UTF8STRING, "before", 6) == 1;
    if (added) added = AddToken(si, out.token);
    if (added && p.placement == 2) added = AddToken(si, out.token);
    if (added && p.placement == 3) {
      ASN1_OBJECT *oid = OBJ_txt2obj(kTokenAttribute, 1);
      X509_ATTRIBUTE *attribute = CMS_unsigned_get_attr(si, CMS_unsigned_get_attr_by_OBJ(si, oid, -1));
      ASN1_OBJECT_free(oid);
      added = attribute != nullptr && X509_ATTRIBUTE_set1_data(attribute, V_ASN1_SEQUENCE, out.token.data(),
                                                                static_cast<int>(out.token.size())) == 1;
    }
    if (added && p.placement == 4) {
      Plan other = p;
      other.imprint = 1;
      const Bytes wrong = Token(other, TstInfo(other, out.stamped, tsa, root), tsa, tsa_issuer, carried);
      added = !wrong.empty() && AddToken(si, wrong);
    }
    unsigned char *der = nullptr;
    const int size = added ? i2d_CMS_ContentInfo(cms, &der) : 0;
    if (size > 0) {
      out.signed_data.assign(der, der + size);
      ok = true;
    }
    OPENSSL_free(der);
  }
  ERR_clear_error();
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  X509_free(root);
  X509_free(mid);
  X509_free(tsa);
  X509_free(outer);
  return ok;
}

// OpenSSL's verdict on the token alone, and the genTime it reads (seconds since 1970).
bool OpensslAccepts(const Built &b, std::string &why, long long &gen_time) {
  const unsigned char *q = b.token.data();
  PKCS7 *token = d2i_PKCS7(nullptr, &q, static_cast<long>(b.token.size()));
  X509 *anchor = Parse(b.anchor);
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, anchor);
  X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(store), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  TS_VERIFY_CTX *ctx = TS_VERIFY_CTX_new();
  // As `openssl ts -verify -data` sets them.
  TS_VERIFY_CTX_set_flags(ctx, TS_VFY_VERSION | TS_VFY_SIGNER | TS_VFY_DATA | TS_VFY_SIGNATURE);
  TS_VERIFY_CTX_set_data(ctx, BIO_new_mem_buf(b.stamped.data(), static_cast<int>(b.stamped.size())));
  TS_VERIFY_CTX_set_store(ctx, store);  // the context owns both from here
  const bool accepted = token != nullptr && TS_RESP_verify_token(ctx, token) == 1;
  if (!accepted) {
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    why = token == nullptr ? "token not parsed" : text;
  }
  gen_time = -1;
  TS_TST_INFO *info = token != nullptr ? PKCS7_to_TS_TST_INFO(token) : nullptr;
  struct tm tm = {};
  if (info != nullptr && ASN1_TIME_to_tm(TS_TST_INFO_get_time(info), &tm) == 1) gen_time = timegm(&tm);
  ERR_clear_error();
  TS_TST_INFO_free(info);
  TS_VERIFY_CTX_free(ctx);
  PKCS7_free(token);
  X509_free(anchor);
  return accepted;
}

// The documented differences, each beside the README sentence it implements.

// "No clock: validity periods, unknown critical extensions and name constraints are not enforced".
bool UnknownCriticalExtension(const Plan &p) { return p.tsa.unknown_critical; }

// "A signer certificate with a keyUsage extension must allow digitalSignature": other bits beside it
// do not matter here, while OpenSSL's time-stamping purpose allows only digitalSignature and
// nonRepudiation.
bool KeyUsageAllowsDigitalSignature(const Plan &p) { return p.tsa.key_usage == 3; }

// "A trusted certificate that issued a certificate of the chain ... must pass the same test (a v1 or
// v2 anchor may issue)": OpenSSL takes a v1 certificate for a CA only when it is self-signed.
bool VersionOneTrustedIssuer(const Plan &p) { return p.anchor == 1 && p.mid.v1; }

// "under an anchor the chain ends where the anchor meets it" ("a trusted leaf vouches for itself"):
// with the TSA trusted, OpenSSL still builds on through a carried intermediate and refuses one that is
// no CA to it.
bool ChainEndsAtAnchor(const Plan &p) {
  return p.anchor == 2 && p.intermediate && p.carry_mid && (p.mid.v1 || p.mid.basic == 2);
}

// "The token needs no signingCertificate attribute: only the TSA's key could add or drop one".
bool EssAbsent(const Plan &p) { return p.ess == 2; }
// "The TSTInfo's tsa name is not compared with the TSA's certificate: it is the TSA's own signed hint".
bool TsaNameNotSigner(const Plan &p) { return p.tsa_name == 2 || p.tsa_name == 3; }

constexpr Predicate<Plan> kPredicates[] = {
    {"unknown-critical-extension", UnknownCriticalExtension},
    {"key-usage-allows-digital-signature", KeyUsageAllowsDigitalSignature},
    {"version-1-trusted-issuer", VersionOneTrustedIssuer},
    {"chain-ends-at-anchor", ChainEndsAtAnchor},
    {"no-signing-certificate-attribute", EssAbsent},
    {"tsa-name-not-compared", TsaNameNotSigner},
};
Tally counts{"timestamp-differential", kPredicates};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  counts.PrintAtExit();
  host::HostFirmware *firmware = nullptr;
  fuzz::BootDriver(&firmware);
  fuzz::Input in(bytes, size);
  const Plan plan = ReadPlan(in);
  Built built;
  if (!Build(plan, built)) return 0;

  const fuzz::Exact data(built.signed_data);
  const fuzz::Exact anchor(built.anchor);
  UINT8 *output = nullptr;
  UINTN gen_time = 0;
  REFUSAL reason = REFUSAL_NONE;
  const size_t boot_pool = firmware->OutstandingPool(EfiBootServicesData);
  const size_t runtime_pool = firmware->OutstandingPool(EfiRuntimeServicesData);
  const EFI_STATUS status = CertificateOperationWithReason(data.data(), data.size(), anchor.data(), anchor.size(),
                                                           &output, &gen_time, CERT_OP_VERIFY_TIMESTAMP, &reason);
  fuzz::CheckCallInvariants(*firmware, boot_pool, runtime_pool);
  const bool driver = status == EFI_SUCCESS;
  std::string why;
  long long openssl_time = -1;
  const bool openssl = OpensslAccepts(built, why, openssl_time);

  Judge(counts, kPredicates, plan, Describe, driver, reason, openssl, why);
  if (driver && openssl && static_cast<long long>(gen_time & 0xFFFFFFFF) != openssl_time) {
    std::fprintf(stderr, "genTime differs: the driver gives %llu, OpenSSL reads %lld\n%s",
                 static_cast<unsigned long long>(gen_time & 0xFFFFFFFF), openssl_time, Describe(plan).c_str());
    std::abort();
  }
  return 0;
}
