#include "digest/hash_descriptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "uefi/uefi_guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ties a HASH_ID to OpenSSL's numeric identifiers. The size is written out as well, so the table
// is held to a literal and not only to the library's answer.
struct Expected {
  HASH_ID id;
  int nid;          // OpenSSL's name for the digest, the oracle for OID and DigestInfo
  int signature_nid;  // <hash>WithRSAEncryption
  size_t size;
};
constexpr Expected kExpected[] = {
    {HASH_ID_SHA1, NID_sha1, NID_sha1WithRSAEncryption, 20},
    {HASH_ID_SHA256, NID_sha256, NID_sha256WithRSAEncryption, 32},
    {HASH_ID_SHA384, NID_sha384, NID_sha384WithRSAEncryption, 48},
    {HASH_ID_SHA512, NID_sha512, NID_sha512WithRSAEncryption, 64},
    {HASH_ID_MD5, NID_md5, NID_md5WithRSAEncryption, 16},
};

std::string OpenSslOid(int nid) {
  char text[80];
  // The final argument 1 asks for the numeric dotted form. With 0 OpenSSL would give a name such
  // as "sha256" where it knows one.
  OBJ_obj2txt(text, sizeof(text), OBJ_nid2obj(nid), 1);
  return text;
}

// The DER DigestInfo OpenSSL writes for nid over digest, with NULL parameters or none.
Bytes OpenSslDigestInfo(int nid, const Bytes &digest, bool with_null) {
  X509_SIG *sig = X509_SIG_new();
  X509_ALGOR *algorithm = nullptr;
  ASN1_OCTET_STRING *octets = nullptr;
  // Both pointers refer to parts inside sig, which keeps ownership, so the single X509_SIG_free
  // below releases them too.
  X509_SIG_getm(sig, &algorithm, &octets);
  // V_ASN1_UNDEF leaves the parameters field out altogether, while V_ASN1_NULL writes the two
  // octets 05 00. These are the two forms the descriptor stores.
  X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), with_null ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr);
  ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size()));
  // Starting from null makes i2d_X509_SIG allocate the output buffer, which must then be released
  // with OPENSSL_free.
  unsigned char *der = nullptr;
  const int length = i2d_X509_SIG(sig, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  X509_SIG_free(sig);
  return out;
}

// Appends the digest to the stored prefix to form a complete DigestInfo. For SHA-1 with NULL that
// is 15 + 20 = 35 octets: the two-octet outer header plus the 0x21 = 33 octets it announces.
Bytes Encoding(const DIGEST_INFO_PREFIX &prefix, const Bytes &digest) {
  Bytes out(prefix.Octets, prefix.Octets + prefix.Length);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// Every field of every descriptor against OpenSSL's idea of the same digest.
TEST(HashDescriptorTest, EachDescriptorAgreesWithOpenSsl) {
  for (const Expected &e : kExpected) {
    const HASH_DESCRIPTOR *d = HashDescriptorById(e.id);
    ASSERT_NE(d, nullptr);
    SCOPED_TRACE(OBJ_nid2sn(e.nid));
    EXPECT_EQ(d->Id, e.id);
    EXPECT_EQ(d->DigestSize, e.size);
    EXPECT_EQ(d->DigestSize, static_cast<size_t>(EVP_MD_get_size(EVP_get_digestbynid(e.nid))));
    EXPECT_EQ("1.2.840.113549.1.1." + std::to_string(d->Pkcs1SignatureSuffix), OpenSslOid(e.signature_nid));
    EXPECT_EQ(HashDescriptorBySignatureSuffix(d->Pkcs1SignatureSuffix), d);
    // The OID's content octets as OpenSSL encodes the object.
    const ASN1_OBJECT *object = OBJ_nid2obj(e.nid);
    const Bytes octets(OBJ_get0_data(object), OBJ_get0_data(object) + OBJ_length(object));
    EXPECT_EQ(Bytes(d->OidOctets, d->OidOctets + d->OidOctetCount), octets);
    EXPECT_EQ(HashDescriptorByOid(octets.data(), octets.size()), d);
    Bytes longer = octets;
    longer.push_back(0x00);
    EXPECT_EQ(HashDescriptorByOid(longer.data(), longer.size()), nullptr);
    EXPECT_EQ(HashDescriptorByOid(octets.data(), octets.size() - 1), nullptr);
    Bytes digest(e.size);
    for (size_t i = 0; i < digest.size(); i++) digest[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(Encoding(d->DigestInfoWithNull, digest), OpenSslDigestInfo(e.nid, digest, true));
    EXPECT_EQ(Encoding(d->DigestInfoWithoutParameters, digest), OpenSslDigestInfo(e.nid, digest, false));
    // The digest function is the one the size says.
    const UINT8 message[3] = {'a', 'b', 'c'};
    const UINT8 *data[1] = {message};
    const UINTN sizes[1] = {3};
    UINT8 ours[HASH_MAX_DIGEST_SIZE];
    d->Digest(1, data, sizes, ours);
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(message, 3, theirs, &length, EVP_get_digestbynid(e.nid), nullptr);
    EXPECT_EQ(Bytes(ours, ours + d->DigestSize), Bytes(theirs, theirs + length));
  }
  EXPECT_EQ(HashDescriptorById(5), nullptr);
  EXPECT_EQ(HashDescriptorBySignatureSuffix(1), nullptr);  // rsaEncryption names no hash
}

TEST(HashDescriptorTest, LookupsByGuidAndSize) {
  const struct {
    EFI_GUID guid;
    HASH_ID id;
  } guids[] = {
      {EFI_HASH_ALGORITHM_SHA1_GUID, HASH_ID_SHA1},       {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, HASH_ID_SHA1},
      {EFI_HASH_ALGORITHM_SHA256_GUID, HASH_ID_SHA256},   {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, HASH_ID_SHA256},
      {EFI_HASH_ALGORITHM_SHA384_GUID, HASH_ID_SHA384},   {EFI_HASH_ALGORITHM_SHA512_GUID, HASH_ID_SHA512},
  };
  for (const auto &g : guids) {
    const HASH_DESCRIPTOR *d = HashDescriptorByGuid(&g.guid);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Id, g.id);
  }
  // MD5 has no UEFI hash GUID, and an all-zero GUID is none of them.
  const EFI_GUID zero = {};
  // A genuine UEFI GUID that concerns SHA-256 but names a signature type, not a hash algorithm, so
  // the lookup must not accept it.
  const EFI_GUID cert_sha256 = EFI_CERT_SHA256_GUID;
  EXPECT_EQ(HashDescriptorByGuid(&zero), nullptr);
  EXPECT_EQ(HashDescriptorByGuid(&cert_sha256), nullptr);
  // By length the SHA family only: 16 octets never select MD5.
  for (size_t size : {20, 32, 48, 64}) {
    // Must be fatal, because the next line dereferences the result of the same lookup.
    ASSERT_NE(HashDescriptorBySize(size), nullptr) << size;
    EXPECT_EQ(HashDescriptorBySize(size)->DigestSize, size);
  }
  // 16 is MD5's length, 28 is that of SHA-224, which has no row, and 33 is one more than
  // SHA-256's, so near misses are not rounded to a match.
  for (size_t size : {0, 16, 28, 33}) EXPECT_EQ(HashDescriptorBySize(size), nullptr) << size;
}

}  // namespace
