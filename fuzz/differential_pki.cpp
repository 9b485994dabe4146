// The pieces both differential targets build their inputs with (differential_pki.h).
#include "fuzz/differential_pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#ifndef DIFFERENTIAL_KEYS_DIR
#error "DIFFERENTIAL_KEYS_DIR names fuzz/differential-keys"
#endif

namespace differential {
namespace {

const char *const kUnknownAttribute = "1.3.6.1.4.1.55555.3";

}  // namespace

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

void ReadMoreForm(CertForm &f, uint8_t c, uint8_t d) {
  f.serial = (c & 7) <= 5 ? c & 7 : 0;
  f.name = (c >> 3) & 7;
  f.algorithm = (d & 7) <= 4 ? d & 7 : 0;
  f.pss_salt = (d >> 3) & 3;
  const int hash = (d >> 5) & 3;
  f.pss_md = hash == 0 ? f.md : hash == 1 ? EVP_sha256() : hash == 2 ? EVP_sha384() : EVP_sha512();
  f.pss_mgf1_sha1 = (d & 0x80) != 0;
}

std::string Describe(const CertForm &f) {
  char text[300];
  std::snprintf(text, sizeof text,
                "v%d bc=%d%s ku=%d%s eku=%d%s unknown-critical=%d ski=%d bmp-issuer=%d md=%s serial=%d name=%d "
                "algorithm=%d pss-salt=%d pss-md=%s pss-mgf1-sha1=%d",
                f.v1 ? 1 : 3, f.basic, f.basic_critical ? "!" : "", f.key_usage, f.key_usage_critical ? "!" : "", f.eku,
                f.eku_critical ? "!" : "", f.unknown_critical, f.ski, f.bmp_issuer, EVP_MD_get0_name(f.md), f.serial,
                f.name, f.algorithm, f.pss_salt, EVP_MD_get0_name(f.pss_md), f.pss_mgf1_sha1);
  return text;
}

void AddExtension(X509 *x, int nid, void *value, bool critical) {
  if (X509_add1_ext_i2d(x, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) std::abort();
}

bool ReadElement(const Bytes &d, size_t at, size_t limit, Element &e) {
  if (limit > d.size() || at >= limit || limit - at < 2) return false;
  size_t length = d[at + 1];
  size_t p = at + 2;
  if ((length & 0x80) != 0) {
    const size_t n = length & 0x7f;
    if (n == 0 || n > 4 || limit - p < n) return false;
    length = 0;
    for (size_t i = 0; i < n; i++) length = length << 8 | d[p++];
  }
  if (length > limit - p) return false;
  e.start = at;
  e.content = p;
  e.end = p + length;
  return true;
}

std::vector<Bytes> Children(const Bytes &der) {
  std::vector<Bytes> out;
  Element outer;
  if (!ReadElement(der, 0, der.size(), outer)) return out;
  for (size_t at = outer.content; at < outer.end;) {
    Element e;
    if (!ReadElement(der, at, outer.end, e)) return {};
    out.emplace_back(der.begin() + static_cast<long>(e.start), der.begin() + static_cast<long>(e.end));
    at = e.end;
  }
  return out;
}

Bytes Encode(uint8_t tag, const Bytes &content) {
  Bytes out = {tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Encode(uint8_t tag, const std::vector<Bytes> &parts) {
  Bytes content;
  for (const Bytes &part : parts) content.insert(content.end(), part.begin(), part.end());
  return Encode(tag, content);
}

Bytes RsaSignatureAlgorithm(const EVP_MD *md, bool with_null) {
  const int nid = EVP_MD_get_type(md);
  const uint8_t last = nid == NID_sha384 ? 0x0c : nid == NID_sha512 ? 0x0d : nid == NID_sha1 ? 0x05 : 0x0b;
  Bytes content = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, last};
  if (with_null) content.insert(content.end(), {0x05, 0x00});
  return Encode(0x30, content);
}

Bytes DigestAlgorithm(const EVP_MD *md) {
  const int nid = EVP_MD_get_type(md);
  if (nid == NID_sha1) return {0x30, 0x07, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
  const uint8_t last = nid == NID_sha384 ? 0x02 : nid == NID_sha512 ? 0x03 : 0x01;
  return {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last};
}

const EVP_MD *AnotherMd(const EVP_MD *md) { return EVP_MD_get_type(md) == NID_sha512 ? EVP_sha256() : EVP_sha512(); }

Bytes Sign(const Bytes &message, EVP_PKEY *key, const EVP_MD *md) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t size = 0;
  Bytes signature;
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, message.data(), message.size()) == 1) {
    signature.resize(size);
    if (EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size()) != 1) signature.clear();
    signature.resize(signature.empty() ? 0 : size);
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

int PssSalt(int form) { return form == 0 ? RSA_PSS_SALTLEN_DIGEST : form == 1 ? 0 : form == 2 ? 20 : RSA_PSS_SALTLEN_MAX; }

bool SetPss(EVP_PKEY_CTX *pctx, int salt, const EVP_MD *mgf1) {
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, PssSalt(salt)) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1) > 0;
}



// The entries of a Name that is not empty.
void AddNamed(X509_NAME *name, Role who, int subject_form, int writing) {
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Differential"), -1, -1,
                             0);
  if (subject_form == 2)
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Same RDN"), -1, -1,
                               -1);
  std::vector<unsigned char> octets;
  for (const char *c = kRoleNames[who]; *c != 0; c++) {
    if (writing == -1) octets.push_back(0);
    octets.push_back(static_cast<unsigned char>(writing == 5 ? std::toupper(*c) : *c));
  }
  const int type = writing == -1 ? V_ASN1_BMPSTRING : writing == 4 ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  X509_NAME_add_entry_by_txt(name, "CN", type, octets.data(), static_cast<int>(octets.size()), -1, 0);
  // Longer than any commonName entry, so that it sorts after it in the RDN's SET.
  if (writing == 7)
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("a second value in the same RDN"), -1, -1, -1);
  if (subject_form == 1)
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Extra"), -1, -1, 0);
}

// The Name of role `who` with its subject form, written by a certificate naming it with `writing`
// (a CertForm name form from 4 on, or -1 for a BMPString commonName).
X509_NAME *Name(Role who, int subject_form, int writing) {
  X509_NAME *name = X509_NAME_new();
  if (subject_form != 3) AddNamed(name, who, subject_form, writing);
  if (writing == 6) {
    ASN1_OBJECT *oid = OBJ_txt2obj(kUnknownAttribute, 1);
    X509_NAME_add_entry_by_OBJ(name, oid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char *>("x"), 1, -1, 0);
    ASN1_OBJECT_free(oid);
  }
  return name;
}

void SetSerial(X509 *x, int form, Role role) {
  ASN1_INTEGER *serial = X509_get_serialNumber(x);
  const long small = 1 + role;
  if (form == 0 || form == 1 || form == 2) {
    ASN1_INTEGER_set(serial, form == 0 ? small : form == 1 ? 0 : -small);
    return;
  }
  // 3: twenty octets, the top bit clear; 4: twenty value octets, the top bit set (21 in DER);
  // 5: twenty-one value octets.
  unsigned char value[21];
  for (size_t i = 0; i < sizeof value; i++) value[i] = static_cast<unsigned char>(0x30 + i);
  value[form == 5 ? 20 : 19] = static_cast<unsigned char>(role);
  value[0] = form == 3 ? 0x7f : form == 4 ? 0xc5 : 0x01;
  BIGNUM *bn = BN_bin2bn(value, form == 5 ? 21 : 20, nullptr);
  BN_to_ASN1_INTEGER(bn, serial);
  BN_free(bn);
}

// Signs x's TBSCertificate with its signature field and the outer signatureAlgorithm written as the
// form asks, octets libcrypto will not write itself; null when it will not parse.
X509 *ResignEdited(X509 *x, const CertForm &f, EVP_PKEY *key) {
  unsigned char *p = nullptr;
  const int n = i2d_re_X509_tbs(x, &p);
  Bytes tbs(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  std::vector<Bytes> fields = Children(tbs);
  X509_free(x);
  if (fields.size() < 3) return nullptr;
  const size_t at = fields[0][0] == 0xa0 ? 2 : 1;
  fields[at] = f.algorithm == 1 ? RsaSignatureAlgorithm(f.md, false)
               : f.algorithm == 2 ? RsaSignatureAlgorithm(AnotherMd(f.md), true)
                                  : RsaSignatureAlgorithm(f.md, true);
  tbs = Encode(0x30, fields);
  Bytes signature = Sign(tbs, key, f.md);
  if (signature.empty()) return nullptr;
  signature.insert(signature.begin(), 0);
  const Bytes der = Encode(0x30, {tbs, RsaSignatureAlgorithm(f.md, f.algorithm == 2), Encode(0x03, signature)});
  const unsigned char *q = der.data();
  return d2i_X509(nullptr, &q, static_cast<long>(der.size()));
}

X509 *MakeCert(Role role, const CertForm &f, Role issuer_role, const CertForm &issuer_form, X509 *issuer) {
  X509 *x = X509_new();
  X509_set_version(x, f.v1 ? X509_VERSION_1 : X509_VERSION_3);
  SetSerial(x, f.serial, role);
  X509_NAME *name = Name(role, f.name <= 3 ? f.name : 0, 0);
  X509_set_subject_name(x, name);
  X509_NAME_free(name);
  const int subject_form = issuer_form.name <= 3 ? issuer_form.name : 0;
  const int writing = f.name >= 4 ? f.name : issuer != nullptr && f.bmp_issuer ? -1 : 0;
  if (writing != 0) {
    X509_NAME *written = Name(issuer_role, subject_form, writing);
    X509_set_issuer_name(x, written);
    X509_NAME_free(written);
  } else if (issuer == nullptr) {
    X509_set_issuer_name(x, X509_get_subject_name(x));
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
      if (f.eku_with_code_signing) sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_code_sign));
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
  if (f.algorithm == 4) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    const bool signed_ok = EVP_DigestSignInit(ctx, &pctx, f.pss_md, nullptr, Key(issuer_role)) == 1 &&
                           SetPss(pctx, f.pss_salt, f.pss_mgf1_sha1 ? EVP_sha1() : f.pss_md) &&
                           X509_sign_ctx(x, ctx) > 0;
    EVP_MD_CTX_free(ctx);
    if (!signed_ok) std::abort();
    return x;
  }
  if (X509_sign(x, Key(issuer_role), f.md) == 0) std::abort();
  return f.algorithm == 0 ? x : ResignEdited(x, f, Key(issuer_role));
}

std::vector<uint8_t> Der(X509 *x) {
  unsigned char *out = nullptr;
  const int n = i2d_X509(x, &out);
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

X509 *Parse(const std::vector<uint8_t> &der) {
  const unsigned char *q = der.data();
  return d2i_X509(nullptr, &q, static_cast<long>(der.size()));
}

void Tally::Print() const {
  std::fprintf(stderr,
               "%s: both accept %lu, both refuse %lu, driver accepts and OpenSSL refuses (explained) %lu, "
               "driver refuses and OpenSSL accepts %lu\n",
               label, both_accept, both_refuse, explained, driver_refuses_only);
  for (size_t i = 0; i < predicate_count; i++)
    std::fprintf(stderr, "%s: explained by %s %lu\n", label, names[i], per_predicate[i]);
}

void Tally::PrintAtExit() {
  static Tally *printed = nullptr;
  if (printed != nullptr) return;
  printed = this;
  std::atexit([] { printed->Print(); });
}

bool Tally::Count(bool driver, bool openssl, unsigned long explaining) {
  if (driver && openssl) {
    both_accept++;
  } else if (!driver && !openssl) {
    both_refuse++;
  } else if (!driver) {
    driver_refuses_only++;
  } else {
    for (size_t i = 0; i < predicate_count; i++)
      if ((explaining >> i & 1) != 0) per_predicate[i]++;
    if (explaining == 0) return false;
    explained++;
  }
  return true;
}

}  // namespace differential
