// Certificate checks against fixtures made by OpenSSL, and against RSA blocks signed here with an
// OpenSSL key around payloads a forger would try.
#define OPENSSL_SUPPRESS_DEPRECATED  // the test keys are built from their numbers
#define X509_NAME OSSL_X509_NAME
#define PKCS7_SIGNER_INFO OSSL_PKCS7_SIGNER_INFO
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#undef X509_NAME
#undef PKCS7_SIGNER_INFO

#include "pkcs7/verify/certificate_verification.h"
#include "pkcs7/verify/signer_chain.h"

#include <gtest/gtest.h>

#include "host/der_builder.h"
#include "host/oid_from_arcs.h"
#include "pkcs7/pkcs7_test_support.h"
#include "rsa/rsa_test_keys.h"

namespace {

using host::Concat;
using host::Tlv;
using pkcs7_test::Bytes;
using pkcs7_test::OpenSslDigest;

class CertificateVerificationTest : public pkcs7_test::Pkcs7Test {};

TEST_F(CertificateVerificationTest, CaTest) {
  const struct {
    const char *name;
    INT32 expected;
  } cases[] = {
      {"root.der", 0},            {"intermediate.der", 0},
      {"signer.der", -1},         {"int-ca-false.der", -1},  // cA FALSE
      {"int-no-bc.der", -1},                                 // v3 without basicConstraints
      {"int-no-certsign.der", -1},                           // keyUsage without keyCertSign
      // Version 1 carries no extensions: only a self-issued one is taken for a CA.
      {"leaf-v1.der", -1},        {"forged/v1-ee.der", -1},  {"forged/v1-root.der", 0},
  };
  for (const auto &c : cases) {
    const X509_CERT *cert = Cert(c.name);
    ASSERT_NE(cert, nullptr) << c.name;
    EXPECT_EQ(X509IsCaCert(cert, FALSE), c.expected) << c.name;
  }
  // The caller's anchor itself may be a version 1 certificate of any name; a v3 one still needs cA.
  EXPECT_EQ(X509IsCaCert(Cert("leaf-v1.der"), TRUE), 0);
  EXPECT_EQ(X509IsCaCert(Cert("int-ca-false.der"), TRUE), -1);
  EXPECT_EQ(X509IsCaCert(nullptr, TRUE), -1);
}

TEST_F(CertificateVerificationTest, IssuedByFollowsTheRealIssuer) {
  X509_CERT *root = Cert("root.der");
  X509_CERT *intermediate = Cert("intermediate.der");
  X509_CERT *signer = Cert("signer.der");
  ASSERT_TRUE(root && intermediate && signer);
  EXPECT_EQ(X509VerifyIssuedBy(root, intermediate), 0);
  EXPECT_EQ(X509VerifyIssuedBy(intermediate, signer), 0);
  EXPECT_EQ(X509VerifyIssuedBy(root, root), 0);  // self-signed
  EXPECT_EQ(X509VerifyIssuedBy(root, signer), -1);
  EXPECT_EQ(X509VerifyIssuedBy(signer, intermediate), -1);
  EXPECT_EQ(X509VerifyIssuedBy(nullptr, signer), -1);
}

// Every digest the pairing table knows, MD5 included, each only with its own signature algorithm.
TEST_F(CertificateVerificationTest, DigestAndSignatureAlgorithmPairs) {
  X509_CERT *root = Cert("root.der");
  ASSERT_NE(root, nullptr);
  const char *leaves[] = {"leaf-md5.der", "leaf-sha1.der", "signer2.der", "leaf-sha384.der", "leaf-sha512.der"};
  for (const char *name : leaves) {
    X509_CERT *leaf = Cert(name);
    ASSERT_NE(leaf, nullptr) << name;
    X509_CERT *issuer = std::string(name) == "signer2.der" ? Cert("intermediate.der") : root;
    EXPECT_EQ(X509VerifyIssuedBy(issuer, leaf), 0) << name;
    ASSERT_NE(leaf->SignatureHash, nullptr) << name;
    // The same signature under any other digest, or none (sha224WithRSAEncryption resolves to none),
    // fails.
    for (UINT32 suffix : {4u, 5u, 11u, 12u, 13u, 14u}) {
      const HASH_DESCRIPTOR *other = HashDescriptorBySignatureSuffix(suffix);
      if (other == leaf->SignatureHash) continue;
      EXPECT_EQ(X509VerifySignature(issuer, other, leaf->Signature, leaf->SignatureLength, leaf->Tbs, leaf->TbsLength),
                -1)
          << name << " as suffix " << suffix;
    }
    // The record's descriptor is what the check reads: moved to another digest, the genuine
    // signature fails.
    X509_CERT moved = *leaf;
    moved.SignatureHash = HashDescriptorById(leaf->SignatureHash->Id == HASH_ID_SHA1 ? HASH_ID_SHA256 : HASH_ID_SHA1);
    EXPECT_EQ(X509VerifyIssuedBy(issuer, &moved), -1) << name;
  }
}

// An RSA key of the test's own: blocks of any payload, PKCS#1 v1.5 type 1 padded.
class RsaSigner {
 public:
  RsaSigner() : RsaSigner(EVP_RSA_gen(2048)) {}
  explicit RsaSigner(EVP_PKEY *key) : key_(key) {
    unsigned char *der = nullptr;
    const int length = i2d_PublicKey(key_, &der);
    public_key_.assign(der, der + length);
    OPENSSL_free(der);
  }
  ~RsaSigner() { EVP_PKEY_free(key_); }
  Bytes Sign(const Bytes &payload) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes out(256);
    size_t size = out.size();
    EXPECT_EQ(EVP_PKEY_sign(ctx, out.data(), &size, payload.data(), payload.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(size);
    return out;
  }
  // An issuer record that carries only this key, which is all a signature check reads.
  X509_CERT Issuer() const {
    X509_CERT cert = {};
    pkcs7_test::SetRsaEncryptionKey(cert, public_key_.data(), public_key_.size());
    return cert;
  }

 private:
  EVP_PKEY *key_;
  Bytes public_key_;
};

const Bytes kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha224Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const Bytes kMd5Oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Bytes kNull = {0x05, 0x00};

// The digest the parser resolves 1.2.840.113549.1.1.suffix to (null for one that names none).
const HASH_DESCRIPTOR *Pkcs1Algorithm(UINT32 suffix) { return HashDescriptorBySignatureSuffix(suffix); }

TEST_F(CertificateVerificationTest, DigestInfoLayouts) {
  static const RsaSigner signer;
  const Bytes message = {'s', 'i', 'g', 'n', 'e', 'd'};
  const Bytes sha256 = OpenSslDigest("SHA256", message);
  const Bytes md5 = OpenSslDigest("MD5", message);
  auto info = [](const Bytes &algorithm, const Bytes &digest) {
    return Tlv(0x30, Concat({Tlv(0x30, algorithm), Tlv(0x04, digest)}));
  };
  const Bytes short_digest(sha256.begin(), sha256.end() - 1);
  const struct {
    const char *what;
    Bytes payload;
    UINT32 suffix;
    INT32 expected;
  } cases[] = {
      {"SHA-256 with NULL", info(Concat({Tlv(0x06, kSha256Oid), kNull}), sha256), 11, 0},
      {"SHA-256 without parameters", info(Tlv(0x06, kSha256Oid), sha256), 11, 0},
      {"MD5", info(Concat({Tlv(0x06, kMd5Oid), kNull}), md5), 4, 0},
      {"SHA-256 under sha1WithRSA", info(Concat({Tlv(0x06, kSha256Oid), kNull}), sha256), 5, -1},
      {"SHA-224", info(Concat({Tlv(0x06, kSha224Oid), kNull}), sha256), 14, -1},
      {"one octet after the digest", Concat({info(Concat({Tlv(0x06, kSha256Oid), kNull}), sha256), {0x00}}), 11, -1},
      {"octet inside the DigestInfo after the digest",
       Tlv(0x30, Concat({Tlv(0x30, Concat({Tlv(0x06, kSha256Oid), kNull})), Tlv(0x04, sha256), {0x00}})), 11, -1},
      {"NULL followed by another element", info(Concat({Tlv(0x06, kSha256Oid), kNull, kNull}), sha256), 11, -1},
      {"parameters other than NULL", info(Concat({Tlv(0x06, kSha256Oid), Tlv(0x04, {})}), sha256), 11, -1},
      {"digest one octet short", info(Concat({Tlv(0x06, kSha256Oid), kNull}), short_digest), 11, -1},
      {"digest of other octets", info(Concat({Tlv(0x06, kSha256Oid), kNull}), OpenSslDigest("SHA256", {})), 11, -1},
      {"digest as a BIT STRING",
       Tlv(0x30, Concat({Tlv(0x30, Concat({Tlv(0x06, kSha256Oid), kNull})), Tlv(0x03, sha256)})), 11, -1},
      // Room a lax reader leaves for a forger's garbage, each beside the genuine forms above.
      {"NULL with content", info(Concat({Tlv(0x06, kSha256Oid), Tlv(0x05, {0xDE, 0xAD})}), sha256), 11, -1},
      {"NULL with one zero octet", info(Concat({Tlv(0x06, kSha256Oid), Tlv(0x05, {0x00})}), sha256), 11, -1},
      {"DigestInfo length in long form",
       Concat({{0x30, 0x81, 0x31}, Tlv(0x30, Concat({Tlv(0x06, kSha256Oid), kNull})), Tlv(0x04, sha256)}), 11, -1},
      {"OCTET STRING length in long form",
       Tlv(0x30, Concat({Tlv(0x30, Concat({Tlv(0x06, kSha256Oid), kNull})), {0x04, 0x81, 0x20}, sha256})), 11, -1},
      {"OID length in long form",
       Tlv(0x30, Concat({Tlv(0x30, Concat({{0x06, 0x81, 0x09}, kSha256Oid, kNull})), Tlv(0x04, sha256)})), 11, -1},
      {"MD5 OID followed by further arcs", info(Concat({Tlv(0x06, Concat({kMd5Oid, {0x01, 0x02}})), kNull}), md5), 4,
       -1},
      {"MD5 without parameters", info(Tlv(0x06, kMd5Oid), md5), 4, 0},
  };
  X509_CERT issuer = signer.Issuer();
  for (const auto &c : cases) {
    const Bytes signature = signer.Sign(c.payload);
    EXPECT_EQ(X509VerifySignature(&issuer, Pkcs1Algorithm(c.suffix), signature.data(), signature.size(),
                                  message.data(), message.size()),
              c.expected)
        << c.what;
  }
  // Not a PKCS#1 signature algorithm at all (ecdsa-with-SHA256, say): the parser resolves no digest.
  const Bytes good = signer.Sign(info(Concat({Tlv(0x06, kSha256Oid), kNull}), sha256));
  EXPECT_EQ(X509VerifySignature(&issuer, nullptr, good.data(), good.size(), message.data(), message.size()), -1);
  // The issuer's key signs certificates only as an rsaEncryption key: not PSS-only, not under another
  // algorithm's name, not in a BIT STRING with unused bits.
  const auto verifies = [&](const X509_CERT &key) {
    return X509VerifySignature(&key, Pkcs1Algorithm(11), good.data(), good.size(), message.data(), message.size());
  };
  EXPECT_EQ(verifies(issuer), 0);
  X509_CERT relabelled = issuer;
  relabelled.PublicKeyAlgorithm = host::OidFromArcs({1, 2, 840, 113549, 1, 1, 10});
  relabelled.PublicKeyParameters = nullptr;
  relabelled.PublicKeyParametersLength = 0;
  EXPECT_EQ(verifies(relabelled), -1) << "id-RSASSA-PSS";
  relabelled.PublicKeyAlgorithm = host::OidFromArcs({1, 2, 840, 10045, 2, 1});
  EXPECT_EQ(verifies(relabelled), -1) << "id-ecPublicKey";
  relabelled = issuer;
  relabelled.PublicKeyUnusedBits = 1;
  EXPECT_EQ(verifies(relabelled), -1) << "one unused bit";
  // A signature one octet short of the modulus.
  EXPECT_EQ(X509VerifySignature(&issuer, Pkcs1Algorithm(11), good.data() + 1, good.size() - 1, message.data(),
                                message.size()),
            -1);
}

// With a root key of exponent 3, a lax reader lets anyone sign a certificate from the root's public
// key alone (Bleichenbacher, 2006): garbage in the NULL parameters, a cube root for the top of the
// block and a cube root modulo 2^272 for the digest at its end. The forgery is real (its cube is
// the block the forger built); it is refused, and the root's genuine signature accepted.
TEST_F(CertificateVerificationTest, CubeRootForgeryUnderAnExponent3RootIsRefused) {
  static const RsaSigner root(rsa_test::ExactKey(2048, 3));
  X509_CERT issuer = root.Issuer();
  Bytes tbs = {'t', 'b', 's', 0};
  Bytes sha256;
  for (uint8_t i = 0; sha256.empty() || (sha256.back() & 1) == 0; i++) {
    tbs.back() = i;
    sha256 = OpenSslDigest("SHA256", tbs);
  }
  // 00 01 FF*8 00 | 30 81 F2 | 30 81 CD | 06 09 OID | 05 81 BF <191 octets> | 04 20 <digest>
  const Bytes block = Concat({{0x00, 0x01}, Bytes(8, 0xFF), {0x00, 0x30, 0x81, 0xF2, 0x30, 0x81, 0xCD}, Tlv(0x06, kSha256Oid),
                              {0x05, 0x81, 0xBF}, Bytes(191, 0x00), {0x04, 0x20}, sha256});
  ASSERT_EQ(block.size(), 256u);
  const Bytes forged = rsa_test::ForgeCube(block, 34, 34);
  const Bytes cube = rsa_test::Cube(forged);
  ASSERT_EQ(Bytes(cube.begin(), cube.begin() + 34), Bytes(block.begin(), block.begin() + 34));
  ASSERT_EQ(Bytes(cube.end() - 34, cube.end()), Bytes(block.end() - 34, block.end()));
  EXPECT_EQ(X509VerifySignature(&issuer, Pkcs1Algorithm(11), forged.data(), forged.size(), tbs.data(), tbs.size()), -1);

  const Bytes genuine =
      root.Sign(Tlv(0x30, Concat({Tlv(0x30, Concat({Tlv(0x06, kSha256Oid), kNull})), Tlv(0x04, sha256)})));
  EXPECT_EQ(X509VerifySignature(&issuer, Pkcs1Algorithm(11), genuine.data(), genuine.size(), tbs.data(), tbs.size()), 0);
}

TEST_F(CertificateVerificationTest, ChainAndPathLength) {
  X509_CERT *leaf = Cert("path-leaf.der");
  X509_CERT *intermediate = Cert("path-int.der");
  X509_CERT *root0 = Cert("path-root-len0.der");
  X509_CERT *root1 = Cert("path-root-len1.der");
  ASSERT_TRUE(leaf && intermediate && root0 && root1);
  leaf->Next = intermediate;
  // End entity, intermediate, root: the root sits at position 1, above one CA.
  intermediate->Next = root0;
  EXPECT_EQ(X509VerifyChain(root0, leaf), -1);
  intermediate->Next = root1;
  EXPECT_EQ(X509VerifyChain(root1, leaf), 0);
  // Anchored by the intermediate's issuer alone, without the root in the chain: the anchor's own
  // pathLenConstraint still bounds the CA it issued.
  intermediate->Next = nullptr;
  EXPECT_EQ(X509VerifyChain(root0, leaf), -1);
  EXPECT_EQ(X509VerifyChain(root1, leaf), 0);
  // Linking alone without anchors; an empty chain with anchors fails.
  EXPECT_EQ(X509VerifyChain(nullptr, leaf), 0);
  EXPECT_EQ(X509VerifyChain(root1, nullptr), -1);
  // An anchor that does not issue anything in the chain.
  X509_CERT *unrelated = Cert("unrelated.der");
  ASSERT_NE(unrelated, nullptr);
  EXPECT_EQ(X509VerifyChain(unrelated, leaf), -1);
  // A link whose issuer is not a CA fails even with the anchor further up.
  X509_CERT *signer = Cert("signer.der");
  X509_CERT *noCa = Cert("signer-ca-false.der");
  X509_CERT *intCaFalse = Cert("int-ca-false.der");
  ASSERT_TRUE(signer && noCa && intCaFalse);
  noCa->Next = intCaFalse;
  EXPECT_EQ(X509VerifyChain(Cert("root.der"), noCa), -1);
}

}  // namespace
