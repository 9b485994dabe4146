#include "qemu/scenario_cases.h"

#include "driver/base/base_library.h"
#include "examples/verify_capsule.h"
#include "qemu/scenario_report.h"
#include "uefi/uefi_guids.h"

namespace {

// The digest carries no length of its own; the caller of HashVectors supplies it, from 20 octets
// for SHA-1 to 64 for SHA-512. Both vector types are declared before the include below because its
// tables are built from them.
struct HARNESS_HASH_VECTOR {
  UINT32 Length;
  const UINT8 *Message;
  const UINT8 *Digest;
};

struct HARNESS_RSA_VECTOR {
  const UINT8 *Message;
  UINT32 MessageLength;
  const UINT8 *Signature;  // 256 bytes
};

// One call of a row of pkcs7/fixtures/verdicts.tsv (qemu/embed-verdicts.sh writes them): *Output is
// a Buffer-octet buffer holding Input first, or null when Buffer is 0; *OutputSize is Input's length,
// or Buffer's without Input.
struct HARNESS_VERDICT {
  const CHAR8 *Operation;
  const UINT8 *Data;
  UINTN DataSize;
  const UINT8 *Trusted;  // null: no anchor
  UINTN TrustedSize;
  const UINT8 *Input;
  UINTN InputSize;
  BOOLEAN HasInput;
  UINTN Buffer;
  UINT8 OpCode;
  EFI_STATUS Expected;
};

#include "harness_sha_vectors.h"

// Taking the array by reference yields the row count from its type, so a table can grow without a
// count to update, and a bare pointer does not compile.
template <UINTN N>
constexpr UINTN CountOf(const HARNESS_HASH_VECTOR (&)[N]) {
  return N;
}

constexpr EFI_GUID Sha1Guid = EFI_HASH_ALGORITHM_SHA1_GUID;
constexpr EFI_GUID Sha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;
constexpr EFI_GUID Sha256NopadGuid = EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID;
constexpr EFI_GUID Sha384Guid = EFI_HASH_ALGORITHM_SHA384_GUID;
constexpr EFI_GUID Sha512Guid = EFI_HASH_ALGORITHM_SHA512_GUID;
constexpr EFI_GUID CertSha256Guid = EFI_CERT_SHA256_GUID;

// The digest of the empty message, which HashEmptyMessage expects.
constexpr UINT8 Sha256Empty[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                   0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                   0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
// Serves twice: as the expected digest of "abc" and as the anchor value that GetSharedAnchor
// compares with.
constexpr UINT8 Sha256Abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                 0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// Every vector of a file through Hash, each message as one fragment; the first mismatch fails.
EFI_STATUS HashVectors(CRYPTO_SERVICE_PROTOCOL *C, const EFI_GUID *Guid, const HARNESS_HASH_VECTOR *Vectors,
                       UINTN Count, UINTN DigestSize, BOOLEAN *OutputOk) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // The protocol takes non-const fragment pointers, hence the cast; the vectors themselves are
    // constants.
    UINT8 *Data[1] = {const_cast<UINT8 *>(Vectors[Index].Message)};
    UINTN Sizes[1] = {Vectors[Index].Length};
    // Room for the largest digest, SHA-512; shorter ones leave the tail unused, and only
    // DigestSize octets are compared.
    UINT8 Digest[64];
    const EFI_STATUS Status = C->Hash(C, Guid, 1, Data, Sizes, Digest);
    // A refused call ends the run with its status. A wrong digest below only clears the flag and
    // the loop goes on, since RunCases reports a cleared flag whatever the status is.
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    if (CompareBytes(Digest, Vectors[Index].Digest, DigestSize) != 0) {
      *OutputOk = FALSE;
    }
  }
  return EFI_SUCCESS;
}

constexpr EFI_GUID Rsa2048Guid = EFI_CERT_RSA2048_GUID;

// Each NIST SHA-256 signature: the digest of its message through Hash, then VerifySignature, which
// works in the arena. With Tamper, one digest bit is flipped and every signature must be refused.
EFI_STATUS VerifyNistSignatures(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN Tamper) {
  for (const HARNESS_RSA_VECTOR &Vector : RsaVectors) {
    UINT8 *Data[1] = {const_cast<UINT8 *>(Vector.Message)};
    UINTN Sizes[1] = {Vector.MessageLength};
    UINT8 Digest[32];
    EFI_STATUS Status = C->Hash(C, &Sha256Guid, 1, Data, Sizes, Digest);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    // Flips bit 4 of one digest octet after hashing, so the key and signature stay genuine and
    // only the digest is wrong.
    Digest[7] ^= Tamper ? 0x10 : 0;
    const TYPED_BLOB Key = {Rsa2048Guid, sizeof(RsaModulus), const_cast<UINT8 *>(RsaModulus)};
    const TYPED_BLOB Hash = {Sha256Guid, sizeof(Digest), Digest};
    Status = C->VerifySignature(C, &Key, &Hash, Vector.Signature, 256, 1);
    // Any answer other than the wanted one is returned at once. If a tampered digest verifies,
    // EFI_SUCCESS goes back, differs from the row's expected EFI_SECURITY_VIOLATION and fails the
    // row.
    if (Status != (Tamper ? EFI_SECURITY_VIOLATION : EFI_SUCCESS)) {
      return Status;
    }
  }
  // Reached only when every vector gave the wanted answer, so the row's expected status is
  // returned for all of them together.
  return Tamper ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

// The OpenSSL-made RSASSA-PSS signature of qemu/fixtures (MGF1-SHA-256, 8-byte salt); with Tamper,
// one digest bit flipped.
EFI_STATUS VerifyPssFixture(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN Tamper) {
  // A copy, because the fixture is constant and the tampered row must not spoil it for the other
  // one.
  UINT8 Digest[sizeof(PssDigest)];
  MoveBytes(Digest, PssDigest, sizeof(Digest));
  Digest[3] ^= Tamper ? 0x01 : 0;
  const TYPED_BLOB Key = {Rsa2048Guid, sizeof(PssModulus), const_cast<UINT8 *>(PssModulus)};
  const TYPED_BLOB Hash = {Sha256Guid, sizeof(Digest), Digest};
  // The last argument selects the scheme: 2 here for PSS, 1 in the PKCS#1 v1.5 calls.
  return C->VerifySignature(C, &Key, &Hash, PssSignature, sizeof(PssSignature), 2);
}

// A SHA-256 digest blob of 8 octets: the driver must refuse it rather than read 32.
EFI_STATUS VerifyShortDigest(CRYPTO_SERVICE_PROTOCOL *C) {
  // The key and signature are full-sized, which leaves the digest's size as the thing to refuse.
  // The row expects EFI_INVALID_PARAMETER, which tells a size check apart from a signature that
  // merely fails to match.
  UINT8 Digest[8] = {};
  const TYPED_BLOB Key = {Rsa2048Guid, sizeof(RsaModulus), const_cast<UINT8 *>(RsaModulus)};
  const TYPED_BLOB Hash = {Sha256Guid, sizeof(Digest), Digest};
  return C->VerifySignature(C, &Key, &Hash, RsaVectors[0].Signature, 256, 1);
}

// The harness hands over SHA-256("abc") as a SHA-256 anchor: the "key" abc is the one it names.
EFI_STATUS GetSharedAnchor(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  // Null Data with a buffer size of 0 asks for a pointer to the driver's own copy. The memory
  // remains the driver's, so nothing here frees it.
  TYPED_BLOB Anchor = {};
  const EFI_STATUS Status = C->GetTrustAnchor(C, &Anchor, &gTrustAnchorHobGuid, 0);
  // The output counts as good when the call failed, here and in similar helpers below. RunCases
  // then reports the unexpected status instead of hiding it behind an output mismatch. On success
  // the size and pointer are tested before any anchor byte is read.
  const EFI_GUID CertSha256 = EFI_CERT_SHA256_GUID;
  *OutputOk = Status != EFI_SUCCESS || (Anchor.Size == 32 && Anchor.Data != nullptr &&
                                        CompareBytes(&Anchor.Type, &CertSha256, sizeof(EFI_GUID)) == 0 &&
                                        CompareBytes(Anchor.Data, Sha256Abc, 32) == 0);
  return Status;
}

// With 'c' the three octets hash to the anchor value and the key is accepted; with 'd' they do
// not, and the row expects a refusal.
EFI_STATUS VerifyAbcKey(CRYPTO_SERVICE_PROTOCOL *C, UINT8 Last) {
  UINT8 Key[3] = {'a', 'b', Last};
  const TYPED_BLOB Blob = {Rsa2048Guid, sizeof(Key), Key};
  return C->VerifyTrustAnchor(C, &gTrustAnchorHobGuid, &Blob);
}

EFI_STATUS HashAbcInThreeFragments(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  UINT8 Abc[3] = {'a', 'b', 'c'};
  // The middle fragment is empty and shares its address with the third. The lengths 1 + 0 + 2
  // still make "abc", so an empty fragment must add nothing and must not end the message.
  UINT8 *Data[3] = {Abc, Abc + 1, Abc + 1};
  UINTN Sizes[3] = {1, 0, 2};
  UINT8 Digest[32];
  const EFI_STATUS Status = C->Hash(C, &Sha256NopadGuid, 3, Data, Sizes, Digest);
  *OutputOk = CompareBytes(Digest, Sha256Abc, 32) == 0;
  return Status;
}

EFI_STATUS HashEmptyMessage(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  UINT8 *Data[1] = {nullptr};
  UINTN Sizes[1] = {0};
  UINT8 Digest[32];
  // With a count of 0 the arrays describe no fragment, and the result must be the digest of the
  // empty message rather than an error.
  const EFI_STATUS Status = C->Hash(C, &Sha256Guid, 0, Data, Sizes, Digest);
  *OutputOk = CompareBytes(Digest, Sha256Empty, 32) == 0;
  return Status;
}

EFI_STATUS HashUnsupportedGuid(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  UINT8 Abc[3] = {'a', 'b', 'c'};
  UINT8 *Data[1] = {Abc};
  UINTN Sizes[1] = {3};
  UINT8 Digest[32];
  // The fill pattern shows whether the refused call wrote anything. The GUID passed below names a
  // kind of certificate entry, not a hash algorithm, although it also mentions SHA-256.
  FillBytes(Digest, sizeof(Digest), 0x5C);
  const EFI_STATUS Status = C->Hash(C, &CertSha256Guid, 1, Data, Sizes, Digest);
  for (UINT8 Byte : Digest) {
    if (Byte != 0x5C) *OutputOk = FALSE;  // refused without writing
  }
  return Status;
}

// A run of bytes: a fixture of pkcs7/fixtures or a part of one.
struct BYTES {
  // Borrowed: a BYTES neither owns nor frees what it points to.
  const UINT8 *Data;
  UINTN Size;
};

template <UINTN N>
constexpr BYTES Of(const UINT8 (&Array)[N]) {
  return {Array, N};
}

// Where Part first occurs inside Whole, or null.
const UINT8 *FindInside(BYTES Whole, BYTES Part) {
  // The bound is checked before each comparison, so no read passes the end: a Part of 4 in a Whole
  // of 10 is tried at offsets 0 to 6. An empty Part, or one longer than Whole, gives null.
  for (UINTN At = 0; Part.Size != 0 && At + Part.Size <= Whole.Size; At++) {
    if (CompareBytes(Whole.Data + At, Part.Data, Part.Size) == 0) {
      return Whole.Data + At;
    }
  }
  return nullptr;
}

// A certificate handed back as a pointer into the SignedData and a length.
BOOLEAN PointsAt(BYTES SignedData, const UINT8 *Output, UINTN OutputSize, BYTES Certificate) {
  // Compares addresses, not contents: an identical copy of the certificate elsewhere in memory
  // does not pass. The expected address is that of the first occurrence, and a fixture that lacks
  // the certificate fails too.
  const UINT8 *Expected = FindInside(SignedData, Certificate);
  return Expected != nullptr && Output == Expected && OutputSize == Certificate.Size;
}

// Starts at the highest byte, so {0x34, 0x12} with a count of 2 gives 0x1234. Reading single bytes
// suits the packed list, whose entries start at odd offsets. A count above 8 would shift the top
// bytes out.
UINT64 LoadLittleEndian(const UINT8 *Bytes, UINTN Count) {
  UINT64 Value = 0;
  for (UINTN Index = Count; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

// A CERT_LIST of 17 and 18: one count octet, then per certificate a UINT32 length and a 64-bit
// address, little-endian and packed, each naming one of Expected inside SignedData in that order.
constexpr UINTN CertListEntrySize = 12;

BOOLEAN ListNames(BYTES SignedData, const UINT8 *List, UINTN ListSize, const BYTES *Expected, UINTN Count) {
  // The total size is settled before any entry is read: three certificates need 1 + 3 * 12 = 37
  // octets, with entries at offsets 1, 13 and 25. A shorter, longer or null list fails here.
  if (List == nullptr || ListSize != 1 + Count * CertListEntrySize || List[0] != Count) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 *Entry = List + 1 + Index * CertListEntrySize;
    // The length takes the entry's first 4 octets and the address the next 8.
    const UINT8 *Address = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(LoadLittleEndian(Entry + 4, 8)));
    if (!PointsAt(SignedData, Address, LoadLittleEndian(Entry, 4), Expected[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// The boot services while the harness still has them, for the boot-time rows to free the pool
// buffers the driver hands out; RunScenario sets it, null after ExitBootServices.
EFI_BOOT_SERVICES *gScenarioBootServices;

EFI_STATUS GetSignerCertificate(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  // This operation needs no caller data, so the pair starts empty. What comes back points into the
  // SignedData, so there is nothing to free.
  UINT8 *Output = nullptr;
  UINTN OutputSize = 0;
  const EFI_STATUS Status = C->CertificateOperation(C, CertOrderSignerIntRoot, sizeof(CertOrderSignerIntRoot), nullptr,
                                                    0, &Output, &OutputSize, CERT_OP_GET_SIGNER_CERT);
  *OutputOk = Status != EFI_SUCCESS || PointsAt(Of(CertOrderSignerIntRoot), Output, OutputSize, Of(CertSigner));
  return Status;
}

// Code 7 without an anchor: the signature over the caller's digest, then the top of the chain.
EFI_STATUS VerifyGetChainTop(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  UINT8 Digest[sizeof(CertDataDigest)];
  MoveBytes(Digest, CertDataDigest, sizeof(Digest));
  // On entry the pair holds the digest to verify. On success the driver replaces the pointer with
  // one into the SignedData, which is why the check below looks for the root there and not in
  // Digest.
  UINT8 *Output = Digest;
  UINTN OutputSize = sizeof(Digest);
  const EFI_STATUS Status = C->CertificateOperation(C, CertOrderSignerIntRoot, sizeof(CertOrderSignerIntRoot), nullptr,
                                                    0, &Output, &OutputSize, CERT_OP_VERIFY_GET_CHAIN_TOP_CERT);
  *OutputOk = Status != EFI_SUCCESS || PointsAt(Of(CertOrderSignerIntRoot), Output, OutputSize, Of(CertRoot));
  return Status;
}

// Code 7 under intermediate.der: the chain ends where the anchor meets it, at the intermediate.
EFI_STATUS VerifyGetChainTopUnderIntermediate(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  UINT8 Digest[sizeof(CertDataDigest)];
  MoveBytes(Digest, CertDataDigest, sizeof(Digest));
  UINT8 *Output = Digest;
  UINTN OutputSize = sizeof(Digest);
  const EFI_STATUS Status =
      C->CertificateOperation(C, CertOrderSignerIntRoot, sizeof(CertOrderSignerIntRoot), CertIntermediate,
                              sizeof(CertIntermediate), &Output, &OutputSize, CERT_OP_VERIFY_GET_CHAIN_TOP_CERT);
  *OutputOk = Status != EFI_SUCCESS || PointsAt(Of(CertOrderSignerIntRoot), Output, OutputSize, Of(CertIntermediate));
  return Status;
}

// Code 9 under root.der: the key hash goes over the caller's 32-octet digest buffer and no further.
EFI_STATUS VerifyGetSignerKeyHash(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  // Eight guard octets follow the digest, but OutputSize leaves them out, so the driver is told of
  // 32 usable octets out of 40.
  UINT8 Buffer[sizeof(CertDataDigest) + 8];
  MoveBytes(Buffer, CertDataDigest, sizeof(CertDataDigest));
  FillBytes(Buffer + sizeof(CertDataDigest), 8, 0x5C);
  UINT8 *Output = Buffer;
  UINTN OutputSize = sizeof(CertDataDigest);
  const EFI_STATUS Status = C->CertificateOperation(C, CertOrderSignerIntRoot, sizeof(CertOrderSignerIntRoot), CertRoot,
                                                    sizeof(CertRoot), &Output, &OutputSize,
                                                    CERT_OP_VERIFY_GET_SIGNER_KEY_HASH);
  *OutputOk = Status != EFI_SUCCESS ||
              (Output == Buffer && OutputSize == 32 && CompareBytes(Buffer, CertSignerKeyHash, 32) == 0);
  // Runs whatever the status was, so a failed call that wrote past the digest is caught as well.
  for (UINTN Index = 32; Index < sizeof(Buffer); Index++) {
    if (Buffer[Index] != 0x5C) *OutputOk = FALSE;  // nothing beyond the 32 octets
  }
  return Status;
}

// Code 16 with the image digest as the data: the genuine token's genTime must come back.
EFI_STATUS VerifyTimestampOf(CRYPTO_SERVICE_PROTOCOL *C, BYTES SignedData, BOOLEAN *OutputOk) {
  UINT8 Digest[sizeof(CertImageDigest)];
  MoveBytes(Digest, CertImageDigest, sizeof(Digest));
  // The pointer must come back unchanged, while OutputSize goes in as the digest's length and
  // comes out as the time.
  UINT8 *Output = Digest;
  UINTN OutputSize = sizeof(Digest);
  const EFI_STATUS Status = C->CertificateOperation(C, SignedData.Data, SignedData.Size, nullptr, 0, &Output,
                                                    &OutputSize, CERT_OP_VERIFY_TIMESTAMP);
  // genTime in the low 32 bits; the upper ones keep the caller's, which were 0.
  *OutputOk = Status != EFI_SUCCESS || (Output == Digest && OutputSize == CertTimestampGenTime);
  return Status;
}

// The Authenticode SignedData with its attached token.
EFI_STATUS VerifyTimestamp(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  return VerifyTimestampOf(C, Of(CertAuthenticodeTs), OutputOk);
}

// The genuine token carrying a forged one inside it: the time is still the genuine token's.
EFI_STATUS VerifyNestedTokenTime(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  // Uses the same expected time as the plain token, so a driver that took the inner token's
  // differing time would fail on the output even with EFI_SUCCESS.
  return VerifyTimestampOf(C, Of(CertForgedNestedToken), OutputOk);
}

// Code 16 on SignedData under the TSA root Anchor with a copy of Digest as the caller's data; the
// token's genTime must come back in the low half of *OutputSize.
EFI_STATUS VerifyTokenUnder(CRYPTO_SERVICE_PROTOCOL *C, BYTES SignedData, BYTES Anchor, BYTES Digest, UINT32 GenTime,
                            BOOLEAN *OutputOk) {
  UINT8 Copy[32];
  if (Digest.Size != sizeof(Copy)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  MoveBytes(Copy, Digest.Data, sizeof(Copy));
  UINT8 *Output = Copy;
  UINTN OutputSize = sizeof(Copy);
  const EFI_STATUS Status = C->CertificateOperation(C, SignedData.Data, SignedData.Size, Anchor.Data, Anchor.Size,
                                                    &Output, &OutputSize, CERT_OP_VERIFY_TIMESTAMP);
  *OutputOk = Status != EFI_SUCCESS || (Output == Copy && OutputSize == GenTime);
  return Status;
}

EFI_STATUS GetSubjectName(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  // The size includes the NUL, 15 octets in all, so the comparison also proves that the name is
  // terminated. The 0x5C fill keeps a leftover zero on the stack from passing for that NUL.
  static constexpr CHAR8 Expected[] = "Fixture Signer";
  UINT8 Text[64];
  FillBytes(Text, sizeof(Text), 0x5C);
  UINT8 *Output = Text;
  // On entry the room in Text. The check below wants the same 64 on return, not the length of the
  // name.
  UINTN OutputSize = sizeof(Text);
  const EFI_STATUS Status = C->CertificateOperation(C, CertSigner, sizeof(CertSigner), nullptr, 0, &Output,
                                                    &OutputSize, CERT_OP_GET_SUBJECT_NAME);
  *OutputOk = Status != EFI_SUCCESS || (Output == Text && OutputSize == sizeof(Text) &&
                                        CompareBytes(Text, Expected, sizeof(Expected)) == 0);
  return Status;
}

// Codes 17 and 18 at boot time: the list must name Expected; the harness frees it.
EFI_STATUS ListCertificates(CRYPTO_SERVICE_PROTOCOL *C, BYTES SignedData, UINT8 OpCode, const BYTES *Expected,
                            UINTN Count, BOOLEAN *OutputOk) {
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  const EFI_STATUS Status =
      C->CertificateOperation(C, SignedData.Data, SignedData.Size, nullptr, 0, &List, &ListSize, OpCode);
  // Without a list there is nothing to compare or free; OutputOk keeps its TRUE and the status
  // decides the row.
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  *OutputOk = ListNames(SignedData, List, ListSize, Expected, Count);
  // Freed after the comparison and also when it failed. Only the list itself is pool memory; the
  // certificates it names lie inside the SignedData.
  if (List != nullptr) {
    gScenarioBootServices->FreePool(List);
  }
  return Status;
}

// examples/verify_capsule.c as firmware would call it: the fixtures as its inputs, its findings
// checked here. It locates the protocol itself and frees its list, so it runs at boot only.
EFI_STATUS RunVerifyCapsuleExample(CRYPTO_SERVICE_PROTOCOL *, BOOLEAN *OutputOk) {
  static constexpr CHAR8 Expected[] = "Fixture Signer";
  EXAMPLE_SIGNER_INFO Info;
  // Prefilled so that a field the example leaves unset cannot match by chance.
  FillBytes(&Info, sizeof(Info), 0x5C);
  // Takes the content itself rather than its digest, so hashing is part of what this row
  // exercises. A chain length of 3 stands for the signer, the intermediate and the root.
  const EFI_STATUS Status = ExampleVerifyDetachedSignature(gScenarioBootServices, CertOrderSignerIntRoot,
                                                           sizeof(CertOrderSignerIntRoot), CertData, sizeof(CertData),
                                                           CertRoot, sizeof(CertRoot), &Info);
  *OutputOk = Status != EFI_SUCCESS ||
              (CompareBytes(Info.SignerSubject, Expected, sizeof(Expected)) == 0 && Info.ChainLength == 3);
  return Status;
}

// Codes 17 and 18 after ExitBootServices: there is no pool for the list, so nothing may come back.
EFI_STATUS ListWithoutBootServices(CRYPTO_SERVICE_PROTOCOL *C, BYTES SignedData, UINT8 OpCode) {
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  return C->CertificateOperation(C, SignedData.Data, SignedData.Size, nullptr, 0, &List, &ListSize, OpCode);
}

// One protocol call with its expected status. Call may also compare outputs and clear *OutputOk.
// Built is FALSE while the operation is not built yet and answers EFI_UNSUPPORTED.
struct SCENARIO_CASE {
  const CHAR8 *Operation;
  // A plain function pointer: named helpers fit directly, and so do lambdas as long as they
  // capture nothing.
  EFI_STATUS (*Call)(CRYPTO_SERVICE_PROTOCOL *Crypto, BOOLEAN *OutputOk);
  // The exact status wanted; many rows expect a particular refusal, so another error code is not
  // good enough.
  EFI_STATUS Expected;
  BOOLEAN Built;
};

constexpr SCENARIO_CASE Cases[] = {
    {"VerifySignature PKCS#1 v1.5, NIST SHA-256 signatures",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyNistSignatures(C, FALSE); }, EFI_SUCCESS, TRUE},
    {"VerifySignature of the same with a changed digest",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyNistSignatures(C, TRUE); }, EFI_SECURITY_VIOLATION,
     TRUE},
    {"VerifySignature PSS, OpenSSL signature with an 8-byte salt",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyPssFixture(C, FALSE); }, EFI_SUCCESS, TRUE},
    {"VerifySignature PSS with a changed digest",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyPssFixture(C, TRUE); }, EFI_SECURITY_VIOLATION, TRUE},
    {"VerifySignature with an 8-octet SHA-256 digest",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyShortDigest(C); }, EFI_INVALID_PARAMETER, TRUE},
    {"VerifySignature(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return C->VerifySignature(C, nullptr, nullptr, nullptr, 0, 1); },
     EFI_INVALID_PARAMETER, TRUE},
    {"CertificateOperation(null arguments)",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       return C->CertificateOperation(C, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
     },
     CERT_OP_STATUS_NO_DATA, TRUE},
    {"CertificateOperation 2, the signer certificate", GetSignerCertificate, EFI_SUCCESS, TRUE},
    {"CertificateOperation 7 without an anchor, the root", VerifyGetChainTop, EFI_SUCCESS, TRUE},
    {"CertificateOperation 7 under the intermediate, the intermediate", VerifyGetChainTopUnderIntermediate,
     EFI_SUCCESS, TRUE},
    {"CertificateOperation 9, SHA-256 of the signer's modulus", VerifyGetSignerKeyHash, EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, genTime of the token", VerifyTimestamp, EFI_SUCCESS, TRUE},
    {"CertificateOperation 19, the signer's subject name", GetSubjectName, EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, a forged token nested in the genuine one: the genuine genTime",
     VerifyNestedTokenTime, EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, the Microsoft token on Debian's signed shim under the Time-Stamp PCA 2010: "
     "osslsigncode's genTime",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return VerifyTokenUnder(C, Of(ShimMicrosoftSignature), Of(ShimTimeStampPca), Of(ShimImageDigest),
                               ShimTimeStampGenTime, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, the same token under another TSA's root",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return VerifyTokenUnder(C, Of(ShimMicrosoftSignature), Of(CertStampTsaRoot), Of(ShimImageDigest),
                               ShimTimeStampGenTime, Ok);
     },
     EFI_SECURITY_VIOLATION, TRUE},
    {"CertificateOperation 16, a token with a fractional genTime and accuracy in milliseconds: its genTime",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return VerifyTokenUnder(C, Of(CertStampFraction), Of(CertStampTsaRoot), Of(CertDataDigest), CertStampGenTime,
                               Ok);
     },
     EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, a SHA-512 imprint over a SHA-256 signature: its genTime",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return VerifyTokenUnder(C, Of(CertStampSha512Imprint), Of(CertStampTsaRoot), Of(CertDataDigest),
                               CertStampGenTime, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"CertificateOperation 16, a token whose signer is named by subjectKeyIdentifier",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return VerifyTokenUnder(C, Of(CertSignerFieldsStampedKeyId), Of(CertSignerFieldsRoot), Of(CertDataDigest),
                               CertSignerFieldsGenTime, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"Hash SHA-1, NIST ShortMsg vectors",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return HashVectors(C, &Sha1Guid, Sha1ShortMsg, CountOf(Sha1ShortMsg), 20, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"Hash SHA-256, NIST ShortMsg vectors",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return HashVectors(C, &Sha256Guid, Sha256ShortMsg, CountOf(Sha256ShortMsg), 32, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"Hash SHA-384, NIST ShortMsg vectors",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return HashVectors(C, &Sha384Guid, Sha384ShortMsg, CountOf(Sha384ShortMsg), 48, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"Hash SHA-512, NIST ShortMsg vectors",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       return HashVectors(C, &Sha512Guid, Sha512ShortMsg, CountOf(Sha512ShortMsg), 64, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"Hash SHA-256 NOPAD of \"abc\" in fragments", HashAbcInThreeFragments, EFI_SUCCESS, TRUE},
    {"Hash with Count 0", HashEmptyMessage, EFI_SUCCESS, TRUE},
    {"Hash with a GUID that is no hash algorithm", HashUnsupportedGuid, EFI_UNSUPPORTED, TRUE},
    {"Hash with a null HashAlgorithm",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       UINT8 *Data[1] = {nullptr};
       UINTN Sizes[1] = {0};
       UINT8 Digest[32];
       return C->Hash(C, nullptr, 1, Data, Sizes, Digest);
     },
     EFI_INVALID_PARAMETER, TRUE},
};

// Holds only when the harness published SHA-256("abc") as the anchor; under another anchor these
// expectations do not apply.
constexpr SCENARIO_CASE Sha256AnchorCases[] = {
    {"GetTrustAnchor shares the driver's copy of the HOB's anchor", GetSharedAnchor, EFI_SUCCESS, TRUE},
    {"GetTrustAnchor into a buffer one byte short",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       UINT8 Buffer[32];
       TYPED_BLOB Anchor = {};
       // A non-null Data asks for a copy into the caller's buffer, unlike the sharing calls with
       // null Data and size 0.
       Anchor.Data = Buffer;
       // Offers 31 octets for a 32-octet anchor. Besides the error, the driver must put the needed
       // 32 into Size, so that a caller can retry with enough room.
       const EFI_STATUS Status = C->GetTrustAnchor(C, &Anchor, &gTrustAnchorHobGuid, 31);
       *Ok = Anchor.Size == 32;
       return Status;
     },
     EFI_BUFFER_TOO_SMALL, TRUE},
    {"VerifyTrustAnchor of the key the SHA-256 anchor names",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyAbcKey(C, 'c'); }, EFI_SUCCESS, TRUE},
    {"VerifyTrustAnchor of another key",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyAbcKey(C, 'd'); }, EFI_SECURITY_VIOLATION, TRUE},
};

EFI_STATUS GetSharedCertificate(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *OutputOk) {
  TYPED_BLOB Anchor = {};
  const EFI_STATUS Status = C->GetTrustAnchor(C, &Anchor, &gTrustAnchorHobGuid, 0);
  // The size is compared first, so the byte comparison below cannot run past the end of
  // AnchorCertificate.
  const EFI_GUID CertX509 = EFI_CERT_X509_GUID;
  *OutputOk = Status != EFI_SUCCESS || (Anchor.Size == sizeof(AnchorCertificate) && Anchor.Data != nullptr &&
                                        CompareBytes(&Anchor.Type, &CertX509, sizeof(EFI_GUID)) == 0 &&
                                        CompareBytes(Anchor.Data, AnchorCertificate, Anchor.Size) == 0);
  return Status;
}

EFI_STATUS VerifyCertificateKey(CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN Tamper) {
  UINT8 Key[sizeof(AnchorModulus)];
  MoveBytes(Key, AnchorModulus, sizeof(Key));
  // One bit in the middle of the modulus changes while its length stays right, so a driver that
  // checked only the size or the first octets would wrongly accept it.
  Key[100] ^= Tamper ? 0x20 : 0;
  const TYPED_BLOB Blob = {Rsa2048Guid, sizeof(Key), Key};
  return C->VerifyTrustAnchor(C, &gTrustAnchorHobGuid, &Blob);
}

// The anchor certificate's modulus followed by as many octets again: a key is the anchor's only when
// it is the anchor's key whole.
EFI_STATUS VerifyLongerCertificateKey(CRYPTO_SERVICE_PROTOCOL *C) {
  // The first half equals the anchor's key exactly, so comparing only the anchor's length would
  // accept it. The filler that follows makes the whole key a different one.
  UINT8 Key[2 * sizeof(AnchorModulus)];
  MoveBytes(Key, AnchorModulus, sizeof(AnchorModulus));
  FillBytes(Key + sizeof(AnchorModulus), sizeof(AnchorModulus), 0xA5);
  const TYPED_BLOB Blob = {Rsa2048Guid, sizeof(Key), Key};
  return C->VerifyTrustAnchor(C, &gTrustAnchorHobGuid, &Blob);
}

constexpr SCENARIO_CASE X509AnchorCases[] = {
    {"GetTrustAnchor shares the driver's copy of the certificate", GetSharedCertificate, EFI_SUCCESS, TRUE},
    {"VerifyTrustAnchor of the certificate's key",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyCertificateKey(C, FALSE); }, EFI_SUCCESS, TRUE},
    {"VerifyTrustAnchor of another key",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyCertificateKey(C, TRUE); }, EFI_SECURITY_VIOLATION,
     TRUE},
    {"VerifyTrustAnchor of a longer key that begins with the certificate's key",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) { return VerifyLongerCertificateKey(C); }, EFI_SECURITY_VIOLATION,
     TRUE},
};

// Used when no anchor was handed over: the driver must say EFI_NOT_FOUND rather than succeed with
// an empty blob.
constexpr SCENARIO_CASE NoAnchorCases[] = {
    {"GetTrustAnchor without an anchor",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       TYPED_BLOB Anchor = {};
       return C->GetTrustAnchor(C, &Anchor, &gTrustAnchorHobGuid, 0);
     },
     EFI_NOT_FOUND, TRUE},
};

// The certificate-list codes, whose result buffer is boot-services pool.
constexpr SCENARIO_CASE BootServicesCases[] = {
    {"CertificateOperation 17, signer, intermediate, root",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       // The order counts, since ListNames compares entry by entry: the signer comes first and the
       // root last. The array lives on this lambda's stack, which is enough because the comparison
       // ends before it returns.
       const BYTES Chain[] = {Of(CertSigner), Of(CertIntermediate), Of(CertRoot)};
       return ListCertificates(C, Of(CertOrderSignerIntRoot), CERT_OP_LIST_CHAIN_CERTS, Chain, 3, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"CertificateOperation 18, the unrelated certificate",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *Ok) {
       // Only the certificate outside the signer's chain is expected; a chain certificate in the
       // list would change the count and fail the row.
       const BYTES Others[] = {Of(CertUnrelated)};
       return ListCertificates(C, Of(CertWithUnrelated), CERT_OP_LIST_OTHER_CERTS, Others, 1, Ok);
     },
     EFI_SUCCESS, TRUE},
    {"examples/verify_capsule.c: Hash, codes 1, 2, 19, 17", RunVerifyCapsuleExample, EFI_SUCCESS, TRUE},
};

// The same inputs as in the list rows above, so the missing pool is what separates success there
// from the refusal expected here.
constexpr SCENARIO_CASE NoBootServicesCases[] = {
    {"CertificateOperation 17 without boot services",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       return ListWithoutBootServices(C, Of(CertOrderSignerIntRoot), CERT_OP_LIST_CHAIN_CERTS);
     },
     EFI_SECURITY_VIOLATION, TRUE},
    {"CertificateOperation 18 without boot services",
     [](CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN *) {
       return ListWithoutBootServices(C, Of(CertWithUnrelated), CERT_OP_LIST_OTHER_CERTS);
     },
     EFI_SECURITY_VIOLATION, TRUE},
};

// Every row of verdicts.tsv, on a fresh copy of the caller's data each time. With WrongExpectation the
// first one is expected wrongly, to prove that a generated row which answers otherwise fails the run.
VOID RunVerdicts(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *C, BOOLEAN WrongExpectation) {
  for (UINTN Index = 0; Index < sizeof(Verdicts) / sizeof(Verdicts[0]); Index++) {
    const HARNESS_VERDICT &Row = Verdicts[Index];
    UINT8 Buffer[64];
    if (Row.Buffer > sizeof(Buffer) || (Row.HasInput && Row.InputSize > Row.Buffer)) {
      ReportCheck(Phase, Row.Operation, "a caller buffer of at most 64 octets", "a longer one", FALSE);
      continue;
    }
    FillBytes(Buffer, sizeof(Buffer), 0);
    if (Row.HasInput) {
      MoveBytes(Buffer, Row.Input, Row.InputSize);
    }
    UINT8 *Output = Row.Buffer == 0 ? nullptr : Buffer;
    UINTN OutputSize = Row.HasInput ? Row.InputSize : Row.Buffer;
    const EFI_STATUS Got = C->CertificateOperation(C, Row.Data, Row.DataSize, Row.Trusted, Row.TrustedSize, &Output,
                                                   &OutputSize, Row.OpCode);
    EFI_STATUS Expected = Row.Expected;
    if (WrongExpectation && Index == 0) {
      Expected = Expected == EFI_SUCCESS ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
    }
    ReportStatus(Phase, Row.Operation, Expected, Got);
  }
}

VOID RunCases(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *Crypto, const SCENARIO_CASE *Table, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const SCENARIO_CASE &Case = Table[Index];
    // Set anew for each row, so one mismatch cannot carry over. Rows that compare no output leave
    // it TRUE and are judged by status alone.
    BOOLEAN OutputOk = TRUE;
    const EFI_STATUS Got = Case.Call(Crypto, &OutputOk);
    // The order gives each row exactly one report: a row marked as not built is reported as such
    // whatever it returned, then an output mismatch outranks the status, and only then are the
    // statuses compared.
    if (!Case.Built) {
      ReportNotBuilt(Phase, Case.Operation, Got);
    } else if (!OutputOk) {
      ReportCheck(Phase, Case.Operation, "the expected output", "different output", FALSE);
    } else {
      ReportStatus(Phase, Case.Operation, Case.Expected, Got);
    }
  }
}

// An overload for the case tables beside the one for hash vectors; the element type picks between
// them.
template <UINTN N>
constexpr UINTN CountOf(const SCENARIO_CASE (&)[N]) {
  return N;
}

}  // namespace

// Hands out the same constant that GetSharedCertificate compares with, so what the harness
// installs and what the rows expect cannot drift apart. The caller must not free it.
const UINT8 *HarnessAnchorCertificate(UINTN *Size) {
  *Size = sizeof(AnchorCertificate);
  return AnchorCertificate;
}

VOID RunScenario(const CHAR8 *Phase, CRYPTO_SERVICE_PROTOCOL *Crypto, HARNESS_ANCHOR Anchor,
                 EFI_BOOT_SERVICES *BootServices, BOOLEAN WrongExpectation) {
  gScenarioBootServices = BootServices;
  RunCases(Phase, Crypto, Cases, CountOf(Cases));
  RunVerdicts(Phase, Crypto, WrongExpectation);
  if (BootServices != nullptr) {
    RunCases(Phase, Crypto, BootServicesCases, CountOf(BootServicesCases));
  } else {
    RunCases(Phase, Crypto, NoBootServicesCases, CountOf(NoBootServicesCases));
  }
  switch (Anchor) {
    case HarnessAnchorSha256:
      RunCases(Phase, Crypto, Sha256AnchorCases, CountOf(Sha256AnchorCases));
      break;
    case HarnessAnchorX509:
      RunCases(Phase, Crypto, X509AnchorCases, CountOf(X509AnchorCases));
      break;
    case HarnessAnchorNone:
      RunCases(Phase, Crypto, NoAnchorCases, CountOf(NoAnchorCases));
      break;
  }
}
