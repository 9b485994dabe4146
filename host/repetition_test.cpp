// A long run of mixed protocol calls on one driver must give, call for call, the answers the same
// calls give on a freshly started driver. The fresh answers come from a process of their own that
// has never run driver code, forked once per call, so no static data of the driver image carries
// over into them either; the long run then goes through boot time and, after the switch, runtime.
#define X509_NAME OSSL_X509_NAME
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#undef X509_NAME

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/call_invariants.h"
#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "uefi/uefi_guids.h"

// Builds one catalogue of named calls, each of which turns what the driver returned into a line of
// text, so that answers can be compared as strings. The test spawns this same binary with an
// environment variable set; a static initialiser in that copy answers the whole catalogue, in both
// phases, and exits before main. Key material goes to the copy through one pipe and length-framed
// answers come back through another. Answers are matched to entries by position alone, so both
// processes must build the catalogue in the same order. The test then draws entries with a seeded
// generator on a single driver, moves it to runtime halfway, and compares.
extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kSha1 = EFI_HASH_ALGORITHM_SHA1_GUID;
constexpr EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
constexpr EFI_GUID kSha384 = EFI_HASH_ALGORITHM_SHA384_GUID;
constexpr EFI_GUID kSha512 = EFI_HASH_ALGORITHM_SHA512_GUID;
constexpr EFI_GUID kSha1NoPad = EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID;
constexpr EFI_GUID kSha256NoPad = EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID;
constexpr EFI_GUID kCertSha256 = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID kRsa2048 = EFI_CERT_RSA2048_GUID;
constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
constexpr EFI_GUID kUnknown = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Set when an input file cannot be read; the test reports it (the expectation process has no gtest).
std::string g_missing;

// An unopened file and an empty one are treated alike: the result is empty and the path is
// appended to g_missing after a space, so several missing files read as one list in the test's
// message.
Bytes ReadFile(const std::string &path) {
  Bytes bytes;
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    // The loop ends at the first read of nothing, and a short last chunk is appended with its true
    // length: a file of 5000 octets arrives as 4096 and then 904.
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) != 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
  }
  if (bytes.empty()) g_missing += " " + path;
  return bytes;
}

Bytes Fixture(const std::string &name) { return ReadFile(std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/" + name); }

// Two lower-case digits per octet, high half first, with no separators, so 0x3A gives "3a". A size
// of 0 gives an empty string without touching data, which lets callers pass the null pointer of an
// empty block.
std::string Hex(const void *data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; i++) {
    const uint8_t byte = static_cast<const uint8_t *>(data)[i];
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}
std::string Hex(const Bytes &bytes) { return Hex(bytes.data(), bytes.size()); }
// There are no leading zeros, so success is exactly "0x0"; Succeeded and the runtime check on
// codes 17 and 18 compare against this spelling. The longest text is "0x", 16 digits and the
// terminator, 19 characters.
std::string Status(EFI_STATUS status) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

// The reverse of Hex: "ff00" gives 255 and 0. A last digit without a partner is dropped, an empty
// string gives no octets, and std::stoul throws when a pair does not start with a digit.
Bytes FromHex(const std::string &hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The buffer starts at the largest digest size OpenSSL has and is then cut to the size EVP_Digest
// reports, so SHA-256 gives 32 octets and SHA-1 gives 20.
Bytes Digest(const EVP_MD *md, const Bytes &data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

// Works on its own copy, so the good value stays usable for other entries. Toggling the lowest bit
// guarantees a different value of the same length, for instance 0x30 becomes 0x31; at must lie
// inside the bytes.
Bytes Flipped(Bytes bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// The header and the whole length of the DER element at At.
size_t HeaderLength(const Bytes &der, size_t at) { return der[at + 1] < 0x80 ? 2 : 2 + (der[at + 1] & 0x7Fu); }
// Assumes one-octet tags and definite lengths. For 30 82 03 10 the second octet says two length
// octets follow, so the header is 4, the length is 0x0310 = 784 and the whole element is 788
// octets. For 04 14 the header is 2 and the whole is 22.
size_t ElementLength(const Bytes &der, size_t at) {
  const size_t header = HeaderLength(der, at);
  if (header == 2) return 2 + der[at + 1];
  size_t length = 0;
  for (size_t i = 2; i < header; i++) length = length << 8 | der[at + i];
  return header + length;
}

// A TBS-digest anchor record: the digest of the certificate's TBSCertificate, then 16 octets of time.
Bytes TbsRecord(const Bytes &cert, const EVP_MD *md) {
  // In a DER certificate the first element inside the outer SEQUENCE is the TBSCertificate, so it
  // starts right after the outer header, at 4 when that header is 30 82 and two length octets. The
  // digest covers the element with its own header, not its contents alone.
  const size_t at = HeaderLength(cert, 0);
  Bytes record = Digest(md, Bytes(cert.begin() + at, cert.begin() + at + ElementLength(cert, at)));
  // Growing the vector appends the 16 filler octets behind the digest: a record is 48 octets for
  // SHA-256, 64 for SHA-384 and 80 for SHA-512.
  record.resize(record.size() + 16, 0xEE);
  return record;
}

// Gives the modulus big-endian without leading zeros, so 256 octets for a 2048-bit key. A
// certificate that does not parse, or has a key without a modulus, gives an empty result.
Bytes ModulusOf(const Bytes &cert) {
  const unsigned char *p = cert.data();
  ::X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  Bytes out;
  BIGNUM *n = nullptr;
  // n is null on entry, so OpenSSL allocates the number and this function must free it. The public
  // key is borrowed from the certificate and is not freed by itself; both frees below accept null,
  // which covers a failed parse.
  if (x != nullptr && EVP_PKEY_get_bn_param(X509_get0_pubkey(x), "n", &n) == 1) {
    out.resize(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
  }
  BN_free(n);
  X509_free(x);
  return out;
}

// What the VerifySignature entries are made of: an RSA-2048 key of OpenSSL's and its PKCS#1 v1.5
// signatures over SHA-256 and SHA-1 digests. Made once by the test and handed to the expectation
// process as text, so both build the same catalogue.
struct Materials {
  // The order here is also the order of the lines in Text and of the fields in FromText, so the
  // three must change together.
  Bytes modulus, digest256, signature256, digest1, signature1;

  // Each field ends in a newline, the last one too, because FromText takes up terminated lines
  // only. An empty field becomes an empty line and so keeps the later ones in their places.
  std::string Text() const {
    return Hex(modulus) + "\n" + Hex(digest256) + "\n" + Hex(signature256) + "\n" + Hex(digest1) + "\n" +
           Hex(signature1) + "\n";
  }
  static Materials FromText(const std::string &text) {
    std::vector<Bytes> fields;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      fields.push_back(FromHex(text.substr(at, end - at)));
    }
    // Pads a short text with empty fields, so the five accesses below stay in range even when
    // nothing at all arrived through the pipe.
    fields.resize(5);
    return {fields[0], fields[1], fields[2], fields[3], fields[4]};
  }
};

// The key is new on each run, so a second process calling this would get another modulus and other
// signatures. That is why the result travels as text instead of being made again in the
// expectation process.
Materials MakeMaterials() {
  Materials m;
  EVP_PKEY *key = EVP_RSA_gen(2048);
  BIGNUM *n = nullptr;
  EVP_PKEY_get_bn_param(key, "n", &n);
  m.modulus.resize(BN_num_bytes(n));
  BN_bn2bin(n, m.modulus.data());
  BN_free(n);
  const Bytes message = Fixture("data.bin");
  auto sign = [key](const EVP_MD *md, const Bytes &digest) {
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    // An RSA signature is as long as its modulus, here 2048 bits or 256 octets. EVP_PKEY_sign
    // reads this as the room available and writes back the length used.
    size_t size = 256;
    Bytes signature(size);
    // The context must be initialised for signing before the padding and digest type can be set.
    // Naming the digest type makes OpenSSL wrap the finished digest in the matching DigestInfo; it
    // does not hash the input again.
    if (EVP_PKEY_sign_init(context) != 1 || EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context, md) != 1 ||
        EVP_PKEY_sign(context, signature.data(), &size, digest.data(), digest.size()) != 1) {
      // A failed signature comes back empty; the test asserts a length of 256 on signature256
      // before it builds anything from it.
      signature.clear();
    }
    EVP_PKEY_CTX_free(context);
    return signature;
  };
  m.digest256 = Digest(EVP_sha256(), message);
  m.signature256 = sign(EVP_sha256(), m.digest256);
  m.digest1 = Digest(EVP_sha1(), message);
  m.signature1 = sign(EVP_sha1(), m.digest1);
  EVP_PKEY_free(key);
  return m;
}

// A heap block of exactly the bytes' size, null when there are none.
class Exact {
 public:
  // size_ is declared before data_ and is therefore initialised first, which data_ relies on.
  // Because the block has no spare octets, AddressSanitizer can notice a driver read or write even
  // one octet past the end.
  explicit Exact(const Bytes &bytes) : size_(bytes.size()), data_(size_ ? new uint8_t[size_] : nullptr) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }
  // The end is excluded, so a pointer just behind the last octet is not held, and an empty block
  // holds nothing.
  bool Holds(const uint8_t *p) const { return p != nullptr && p >= data() && p < data() + size_; }
  // The sizes are compared first; memcmp is left out for two empty blocks because the pointer is
  // then null.
  bool Equals(const Bytes &bytes) const { return bytes.size() == size_ && (size_ == 0 || std::memcmp(data(), bytes.data(), size_) == 0); }
  Bytes Copy() const { return Bytes(data(), data() + size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// One call of the catalogue: makes its own copies of every input, calls the slot and describes what
// came back, pointers as offsets into the caller's buffers and pool lists decoded and freed.
using Call = std::function<std::string(host::HostFirmware &, CRYPTO_SERVICE_PROTOCOL *)>;
struct Entry {
  std::string name;
  Call call;
};

// Where a returned pointer points.
std::string Where(host::HostFirmware &firmware, const uint8_t *p, const std::vector<const Exact *> &buffers,
                  const std::vector<const char *> &names) {
  if (p == nullptr) return "null";
  // The first buffer that holds the pointer wins, and names must run parallel to buffers. Printing
  // an offset makes answers comparable between processes whose addresses differ: a pointer 60
  // octets into Data reads "data+60" in both.
  for (size_t i = 0; i < buffers.size(); i++) {
    if (buffers[i]->Holds(p)) return std::string(names[i]) + "+" + std::to_string(p - buffers[i]->data());
  }
  // Outside the caller's buffers only the kind of memory is stable from run to run, so the address
  // itself stays out of the answer.
  return "pool type " + std::to_string(firmware.MemoryTypeOf(p));
}

enum class Out { None, Null, Buffer };  // None: Output and OutputSize themselves are null

// Describes one CertificateOperation call by value. Empty data or trusted reaches the driver as a
// null pointer with size 0, since Exact makes no block for it.
struct CertOpArgs {
  Bytes data;
  Bytes trusted;
  Out out;
  Bytes buffer;  // *Output on entry with Out::Buffer, and *OutputSize its size
  UINT8 code;
  bool data_size_zero = false;  // Data non-null with a DataSize of 0
};

Entry CertOp(const std::string &name, const CertOpArgs &args) {
  // The lambda holds args by copy, so the entry outlives the locals of Catalogue and can be called
  // any number of times. The blocks built from args live for one call, so what the driver writes
  // into them cannot reach the next call.
  return {name, [args](host::HostFirmware &firmware, CRYPTO_SERVICE_PROTOCOL *p) {
            const Exact data(args.data), trusted(args.trusted), buffer(args.buffer);
            // Output and its size are read as well as written by the slot. Buffer offers room of
            // the caller's, Null passes valid variables holding null and 0, and None passes null
            // in place of the variables' addresses.
            UINT8 *output = args.out == Out::Buffer ? buffer.data() : nullptr;
            UINTN output_size = args.out == Out::Buffer ? buffer.size() : 0;
            const bool outputs = args.out != Out::None;
            const EFI_STATUS status = p->CertificateOperation(
                p, data.data(), args.data_size_zero ? 0 : data.size(), trusted.data(), trusted.size(),
                outputs ? &output : nullptr, outputs ? &output_size : nullptr, args.code);
            std::string answer = "status " + Status(status);
            if (outputs) {
              // A result counts as a list only if it is a boot-services pool block outside Data
              // and the caller's buffer, and boot services are still running; FreePool may not be
              // called after they end. Any other pointer is described by Where and left alone.
              if (output != nullptr && !data.Holds(output) && !buffer.Holds(output) &&
                  firmware.MemoryTypeOf(output) == EfiBootServicesData &&
                  firmware.CurrentPhase() == host::Phase::BootServices) {
                // A CERT_LIST of codes 17 and 18: decoded, then freed as its caller must.
                answer += " list";
                // The layout is a count octet followed by 12 octets per certificate: a 4-octet
                // length and an 8-octet address. Three certificates take 1 + 36 = 37 octets, and
                // the second one starts at offset 13 with its address at 17.
                const size_t count = output[0];
                answer += " n=" + std::to_string(count) + (output_size == 1 + 12 * count ? "" : " size mismatch");
                // Stops at the reported size even if the count octet claims more, so a list that
                // disagrees with itself yields a "size mismatch" answer without being read past
                // its end.
                for (size_t k = 0; k < count && 1 + 12 * (k + 1) <= output_size; k++) {
                  UINT32 length = 0;
                  UINT64 address = 0;
                  // The fields follow a single octet and are therefore unaligned, so they are
                  // copied out instead of being read through typed pointers.
                  std::memcpy(&length, output + 1 + 12 * k, 4);
                  std::memcpy(&address, output + 5 + 12 * k, 8);
                  answer += " " + std::to_string(length) + "@" +
                            Where(firmware, reinterpret_cast<const uint8_t *>(address), {&data}, {"data"});
                }
                // Freeing returns the pool to its level before the call, which Driver::Fault
                // passes on as the baseline. The status of FreePool is part of the answer, so a
                // block that cannot be freed shows as a difference.
                answer += " free " + Status(firmware.SystemTable()->BootServices->FreePool(output));
              } else {
                answer += " output " + Where(firmware, output, {&data, &buffer, &trusted}, {"data", "buffer", "trusted"});
              }
              answer += " size " + std::to_string(output_size);
            }
            // The whole buffer is printed, not just the part that output_size covers, so octets
            // written behind the reported result change the answer too.
            if (args.out == Out::Buffer) answer += " buffer " + Hex(buffer.data(), buffer.size());
            if (!data.Equals(args.data)) answer += " Data written";
            return answer;
          }};
}

// A fragment with neither bytes nor the null mark also arrives as a null pointer of size 0. The
// mark therefore matters mainly with a null_size above 0, which claims octets that have no
// address.
struct Fragment {
  Bytes bytes;
  bool null = false;
  UINTN null_size = 0;  // the size a null fragment is given
};

struct HashArgs {
  const EFI_GUID *algorithm;  // null: a null HashAlgorithm
  std::vector<Fragment> fragments;
  bool null_data_array = false;
  bool null_size_array = false;
  bool null_digest = false;
};

Entry HashCall(const std::string &name, const HashArgs &args) {
  EFI_GUID guid = args.algorithm != nullptr ? *args.algorithm : EFI_GUID{};
  return {name, [args, guid](host::HostFirmware &, CRYPTO_SERVICE_PROTOCOL *p) {
            std::vector<std::unique_ptr<Exact>> copies;
            // One element more than there are fragments keeps both arrays' pointers non-null when
            // the list is empty. A call over no fragments then differs from the calls that pass a
            // null array on purpose.
            std::vector<UINT8 *> data(args.fragments.size() + 1, nullptr);
            std::vector<UINTN> sizes(args.fragments.size() + 1, 0);
            for (size_t i = 0; i < args.fragments.size(); i++) {
              const Fragment &f = args.fragments[i];
              // copies owns the blocks that the raw pointers in data refer to, so it has to stay
              // alive until Hash has returned.
              copies.push_back(std::make_unique<Exact>(f.bytes));
              data[i] = f.null ? nullptr : copies.back()->data();
              sizes[i] = f.null ? f.null_size : f.bytes.size();
            }
            const Exact algorithm(Bytes(reinterpret_cast<const uint8_t *>(&guid),
                                        reinterpret_cast<const uint8_t *>(&guid) + sizeof(guid)));
            const Exact digest(Bytes(65, 0xA5));  // one octet beyond the largest digest
            const EFI_STATUS status =
                p->Hash(p, args.algorithm != nullptr ? reinterpret_cast<const EFI_GUID *>(algorithm.data()) : nullptr,
                        args.fragments.size(), args.null_data_array ? nullptr : data.data(),
                        args.null_size_array ? nullptr : sizes.data(), args.null_digest ? nullptr : digest.data());
            // All 65 octets are printed, fill included. If a call writes 32 octets, the remaining
            // 33 read a5, and a call that fails without writing leaves nothing but a5.
            return "status " + Status(status) + " digest " + Hex(digest.data(), digest.size());
          }};
}

// Each null flag replaces one pointer and leaves the size that goes with it, so the driver sees a
// null signature or null digest data with a length that is not 0.
struct VerifyArgs {
  EFI_GUID key_type;
  Bytes modulus;
  EFI_GUID digest_type;
  Bytes digest;
  Bytes signature;
  UINT32 flags;
  bool null_key = false, null_digest = false, null_digest_data = false, null_signature = false;
};

Entry VerifyCall(const std::string &name, const VerifyArgs &args) {
  return {name, [args](host::HostFirmware &, CRYPTO_SERVICE_PROTOCOL *p) {
            const Exact modulus(args.modulus), digest(args.digest), signature(args.signature);
            // The blobs point into the Exact blocks above and own nothing, so those blocks must
            // outlive the call.
            const TYPED_BLOB key = {args.key_type, static_cast<UINT32>(modulus.size()), modulus.data()};
            const TYPED_BLOB hash = {args.digest_type, static_cast<UINT32>(digest.size()),
                                     args.null_digest_data ? nullptr : digest.data()};
            const EFI_STATUS status = p->VerifySignature(p, args.null_key ? nullptr : &key, args.null_digest ? nullptr : &hash,
                                                         args.null_signature ? nullptr : signature.data(),
                                                         signature.size(), args.flags);
            return "status " + Status(status);
          }};
}

// Selectors: the trust-anchor HOB GUID, another GUID, or null.
enum class Selector { Hob, Other, Null };

// Returns the address of the caller's storage, so storage must last until the driver call is over.
// Null ignores it.
const EFI_GUID *SelectorGuid(Selector selector, const EFI_GUID &storage) {
  return selector == Selector::Null ? nullptr : &storage;
}

Entry GetAnchorCall(const std::string &name, Selector selector, bool null_anchor, bool buffer_given,
                    size_t buffer_size) {
  return {name, [=](host::HostFirmware &firmware, CRYPTO_SERVICE_PROTOCOL *p) {
            // For Other, the X.509 certificate type GUID serves merely as a value that is not the
            // HOB's. With Null it is chosen as well but never passed.
            const EFI_GUID guid = selector == Selector::Hob ? gTrustAnchorHobGuid : kX509;
            const Exact buffer(Bytes(buffer_given ? buffer_size : 0, 0x5A));
            TYPED_BLOB anchor;
            // Filling the structure beforehand makes untouched fields visible: a Type or Size the
            // driver did not set prints as ee octets or the number they form. Data is set
            // afterwards, because its value on entry tells whether the caller supplies a buffer.
            std::memset(&anchor, 0xEE, sizeof(anchor));
            anchor.Data = buffer_given ? buffer.data() : nullptr;
            const EFI_STATUS status =
                p->GetTrustAnchor(p, null_anchor ? nullptr : &anchor, SelectorGuid(selector, guid), buffer_size);
            std::string answer = "status " + Status(status);
            if (null_anchor) return answer;
            answer += " type " + Hex(&anchor.Type, sizeof(anchor.Type)) + " size " + std::to_string(anchor.Size);
            // Covers the caller's own buffer and a call that left Data null. What goes on below is
            // a pointer the driver put into an Anchor whose Data was null on entry.
            if (buffer_given || anchor.Data == nullptr) {
              answer += " data " + Where(firmware, anchor.Data, {&buffer}, {"buffer"}) + " buffer " +
                        Hex(buffer.data(), buffer.size());
              return answer;
            }
            // Shared: the driver's runtime copy, read only where this phase can read it.
            const int type = firmware.MemoryTypeOf(anchor.Data);
            // Memory of no known pool type is not read. In virtual mode a physical address is not
            // read either, so such an answer shows the label "physical" and no bytes in place of a
            // crash.
            const bool readable = type >= 0 && (firmware.CurrentPhase() != host::Phase::VirtualMode ||
                                                firmware.IsVirtualAddress(anchor.Data));
            answer += " shared pool type " + std::to_string(type) +
                      (firmware.IsVirtualAddress(anchor.Data) ? " virtual" : " physical");
            if (readable) answer += " bytes " + Hex(anchor.Data, anchor.Size);
            return answer;
          }};
}

Entry VerifyAnchorCall(const std::string &name, Selector selector, bool null_key, const EFI_GUID &key_type,
                       const Bytes &key_bytes, bool null_key_data = false) {
  // key_type and key_bytes are references, but capturing by copy stores the objects they refer to,
  // so the entry does not depend on the caller's temporaries.
  return {name, [=](host::HostFirmware &, CRYPTO_SERVICE_PROTOCOL *p) {
            const EFI_GUID guid = selector == Selector::Hob ? gTrustAnchorHobGuid : kX509;
            const Exact data(key_bytes);
            const TYPED_BLOB key = {key_type, static_cast<UINT32>(data.size()), null_key_data ? nullptr : data.data()};
            return "status " + Status(p->VerifyTrustAnchor(p, SelectorGuid(selector, guid), null_key ? nullptr : &key));
          }};
}

std::vector<Entry> Catalogue(const Materials &m) {
  std::vector<Entry> entries;
  std::map<std::string, Bytes> files;
  auto file = [&files](const std::string &name) -> const Bytes & {
    auto it = files.find(name);
    if (it == files.end()) it = files.emplace(name, Fixture(name)).first;
    return it->second;
  };
  const Bytes data256 = Digest(EVP_sha256(), file("data.bin"));
  const Bytes image = file("authenticode-sha256.digest");
  const Bytes root = file("root.der");
  auto add = [&entries](Entry entry) { entries.push_back(std::move(entry)); };

  // Every code, 20 and 255 too, over the same inputs.
  const struct {
    const char *data;
    const char *trusted;
    Out out;
    Bytes buffer;
  } sweeps[] = {
      {"detached-sha256.p7", "root.der", Out::Buffer, data256},
      {"order-root-int-signer.p7", nullptr, Out::Buffer, Bytes(64, 0)},
      {"authenticode-ts-sha256.p7", "tsa-ca.der", Out::Buffer, image},
      {"signer.der", "intermediate.der", Out::Buffer, Bytes(64, 0)},
      {"two-signers.p7", nullptr, Out::None, {}},
  };
  for (const auto &s : sweeps) {
    std::vector<unsigned> codes;
    for (unsigned code = 0; code <= 20; code++) codes.push_back(code);
    codes.push_back(255);
    for (unsigned code : codes) {
      const std::string out = s.out == Out::Buffer ? std::to_string(s.buffer.size()) + "-octet buffer"
                                                   : s.out == Out::Null ? "null *Output" : "no outputs";
      add(CertOp("code " + std::to_string(code) + " " + s.data + " anchor " + (s.trusted ? s.trusted : "none") + ", " + out,
                 {file(s.data), s.trusted ? file(s.trusted) : Bytes(), s.out, s.buffer, static_cast<UINT8>(code)}));
    }
  }

  for (UINT8 code : {2, 3, 7, 13, 14}) {
    add(CertOp("code " + std::to_string(code) + " with-unrelated.p7, null *Output",
               {file("with-unrelated.p7"), {}, Out::Null, {}, code}));
  }

  // Code 1 with the caller's digest, right and wrong, over every signed fixture.
  const struct {
    const char *data;
    const char *trusted;
    Bytes digest;
    bool wrong = true;  // also with a wrong digest
  } verifies[] = {
      {"detached-sha1.p7", "root.der", Digest(EVP_sha1(), file("data.bin"))},
      {"detached-sha384.p7", "root.der", Digest(EVP_sha384(), file("data.bin"))},
      {"detached-sha512.p7", "root.der", Digest(EVP_sha512(), file("data.bin"))},
      {"embedded-sha256.p7", "root.der", data256},
      {"embedded-noattr-sha256.p7", "root.der", data256},
      {"detached-noattr-sha256.p7", "root.der", data256},
      {"bare-sha256.p7", "root.der", data256},
      {"pss-sha256-salt32.p7", "root.der", data256},
      {"pss-sha256-salt20.p7", "root.der", data256},
      {"pss-sha256-salt64.p7", "root.der", data256, false},
      {"pss-sha512-salt64.p7", "root.der", Digest(EVP_sha512(), file("data.bin"))},
      {"order-signer-int-root.p7", "intermediate.der", data256},
      {"order-int-signer-root.p7", "root.der", data256},
      {"order-signer-root-int.p7", "signer.der", data256},
      {"only-signer.p7", "intermediate.der", data256},
      {"no-signer-cert.p7", "root.der", data256, false},
      {"chain-ca-false.p7", "root.der", data256, false},
      {"chain-no-bc.p7", "root.der", data256, false},
      {"chain-no-certsign.p7", "root.der", data256, false},
      {"path.p7", "path-root-len1.der", data256},
      {"path.p7", "path-root-len0.der", data256, false},
      {"two-signers.p7", "unrelated.der", data256},
      {"detached-ts-sha256.p7", "root.der", data256},
      {"authenticode-sha1.p7", "root.der", file("authenticode-sha1.digest")},
      {"authenticode-sha384.p7", "root.der", file("authenticode-sha384.digest")},
      {"authenticode-sha512.p7", "root.der", file("authenticode-sha512.digest")},
      {"authenticode-builtin-ts.p7", "root.der", image},
  };
  for (const auto &v : verifies) {
    const std::string what = std::string(v.data) + " anchor " + v.trusted;
    add(CertOp("code 1 " + what + ", right digest", {file(v.data), file(v.trusted), Out::Buffer, v.digest, 1}));
    if (v.wrong) {
      add(CertOp("code 1 " + what + ", wrong digest", {file(v.data), file(v.trusted), Out::Buffer, Flipped(v.digest, 3), 1}));
    }
  }
  // TBS-digest anchors, strict and relaxed.
  const struct {
    const char *cert;
    const EVP_MD *md;
    const char *md_name;
  } records[] = {{"signer.der", EVP_sha256(), "SHA-256"},
                 {"intermediate.der", EVP_sha384(), "SHA-384"},
                 {"root.der", EVP_sha512(), "SHA-512"},
                 {"unrelated.der", EVP_sha256(), "SHA-256"}};
  for (const auto &r : records) {
    for (UINT8 code : {1, 4, 10, 12}) {
      if (r.md != EVP_sha256() && code != 1 && code != 10) continue;  // trust-only codes with SHA-256 records alone
      add(CertOp("code " + std::to_string(code) + " order-signer-int-root.p7 anchor " + r.md_name + " TBS of " + r.cert,
                 {file("order-signer-int-root.p7"), TbsRecord(file(r.cert), r.md), Out::Buffer, data256, code}));
    }
  }
  // The time-stamp code over the token variants, with and without an anchor.
  for (const char *token : {"authenticode-ts-sha1-imprint.p7", "authenticode-ts-bad-signature.p7",
                            "authenticode-ts-wrong-imprint.p7", "authenticode-ts-nonce.p7",
                            "authenticode-ts-other-policy.p7", "authenticode-ts-no-accuracy.p7",
                            "authenticode-ts-sha256withrsa.p7", "authenticode-builtin-ts.p7"}) {
    add(CertOp(std::string("code 16 ") + token + " anchor tsa-ca.der", {file(token), file("tsa-ca.der"), Out::Buffer, image, 16}));
    add(CertOp(std::string("code 16 ") + token + " no anchor", {file(token), {}, Out::Buffer, image, 16}));
  }
  add(CertOp("code 16 detached-ts-sha256.p7 anchor tsa.der", {file("detached-ts-sha256.p7"), file("tsa.der"), Out::Buffer, data256, 16}));
  add(CertOp("code 16 authenticode-ts-sha256.p7 wrong image digest",
             {file("authenticode-ts-sha256.p7"), file("tsa-ca.der"), Out::Buffer, Flipped(image, 0), 16}));
  // The lists, whose answers differ between the phases.
  for (const char *p7 : {"order-signer-int-root.p7", "order-root-int-signer.p7", "order-signer-root-int.p7",
                         "only-signer.p7", "authenticode-sha256.p7"}) {
    for (UINT8 code : {17, 18}) {
      add(CertOp("code " + std::to_string(code) + " " + p7, {file(p7), {}, Out::Null, {}, code}));
    }
  }
  // Certificates against issuers, and their names into buffers of several sizes.
  const std::pair<const char *, const char *> pairs[] = {
      {"signer.der", "intermediate.der"}, {"intermediate.der", "root.der"}, {"signer.der", "root.der"},
      {"root.der", "root.der"},           {"leaf-md5.der", "root.der"},     {"leaf-sha384.der", "root.der"},
      {"path-int.der", "path-root-len0.der"}, {"signer-ca-false.der", "int-ca-false.der"}};
  for (const auto &[cert, issuer] : pairs) {
    add(CertOp(std::string("code 5 ") + cert + " by " + issuer, {file(cert), file(issuer), Out::Null, {}, 5}));
  }
  for (const auto &[cert, size] : std::vector<std::pair<const char *, size_t>>{
           {"root.der", 64}, {"tsa.der", 64}, {"leaf-v1.der", 200}, {"signer.der", 3}, {"signer.der", 1}}) {
    add(CertOp(std::string("code 19 ") + cert + " into " + std::to_string(size), {file(cert), {}, Out::Buffer, Bytes(size, 0x33), 19}));
  }
  // Nothing, or not DER, as Data.
  add(CertOp("code 1 null Data", {{}, {}, Out::Null, {}, 1}));
  add(CertOp("code 0 DataSize 0", {{0x30}, {}, Out::Null, {}, 0, true}));
  add(CertOp("code 255 DataSize 0", {{0x30}, {}, Out::Null, {}, 255, true}));
  const Bytes detached = file("detached-sha256.p7");
  add(CertOp("code 1 detached-sha256.p7 cut in half",
             {Bytes(detached.begin(), detached.begin() + detached.size() / 2), file("root.der"), Out::Buffer, data256, 1}));
  add(CertOp("code 3 data.bin as Data", {file("data.bin"), {}, Out::Null, {}, 3}));
  add(CertOp("code 1 root.der as anchor and Data", {root, root, Out::Buffer, data256, 1}));

  // Hash: every algorithm over fragment lists that cross block boundaries, and refused arguments.
  const Bytes message = file("data.bin");
  auto cut = [&message](std::vector<size_t> sizes) {
    std::vector<Fragment> fragments;
    size_t at = 0;
    for (size_t size : sizes) {
      fragments.push_back({Bytes(message.begin() + at, message.begin() + at + size)});
      at += size;
    }
    return fragments;
  };
  const struct {
    const EFI_GUID *guid;
    const char *name;
    size_t block;  // 0: a GUID the slot refuses
  } algorithms[] = {{&kSha1, "SHA-1", 64},         {&kSha256, "SHA-256", 64},        {&kSha384, "SHA-384", 128},
                    {&kSha512, "SHA-512", 128},    {&kSha1NoPad, "SHA-1 NOPAD", 64}, {&kSha256NoPad, "SHA-256 NOPAD", 64},
                    {&kCertSha256, "EFI_CERT_SHA256", 0}, {&kUnknown, "unknown GUID", 0}};
  for (const auto &a : algorithms) {
    const std::string name = std::string("Hash ") + a.name;
    if (a.block == 0) {
      add(HashCall(name + " of data.bin", {a.guid, cut({message.size()})}));
      continue;
    }
    add(HashCall(name + " of nothing", {a.guid, {}}));
    add(HashCall(name + " of data.bin", {a.guid, cut({message.size()})}));
    add(HashCall(name + " of data.bin in 7 pieces", {a.guid, cut({1, a.block - 9, 0, a.block, 2 * a.block - 1, 3, 300})}));
    add(HashCall(name + " of the longest one-block message", {a.guid, cut({a.block - 9})}));
    add(HashCall(name + " of the shortest two-block message", {a.guid, cut({a.block - 8})}));
  }
  add(HashCall("Hash SHA-256 null fragment of size 0", {&kSha256, {Fragment{{0x61}}, Fragment{{}, true, 0}, Fragment{{0x62}}}}));
  add(HashCall("Hash SHA-256 null fragment of size 5", {&kSha256, {Fragment{{0x61}}, Fragment{{}, true, 5}}}));
  add(HashCall("Hash SHA-256 null DataArray", {&kSha256, cut({10}), true}));
  add(HashCall("Hash SHA-256 null SizeArray", {&kSha256, cut({10}), false, true}));
  add(HashCall("Hash SHA-256 null Digest", {&kSha256, cut({10}), false, false, true}));
  add(HashCall("Hash null algorithm", {nullptr, cut({10})}));

  // VerifySignature: OpenSSL's PKCS#1 v1.5 signatures and the PSS vector, valid and spoiled.
  Bytes pss_modulus, pss_digest, pss_signature;
  {
    const Bytes text = ReadFile(std::string(CRYPTO_SOURCE_DIR) + "/qemu/fixtures/pss-sha256-salt8.txt");
    const std::string lines(text.begin(), text.end());
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = lines.substr(at, end - at);
      const size_t space = line.find(' ');
      if (space == std::string::npos || line[0] == '#') continue;
      const std::string key = line.substr(0, space);
      const Bytes value = FromHex(line.substr(space + 1));
      if (key == "modulus") pss_modulus = value;
      if (key == "digest") pss_digest = value;
      if (key == "signature") pss_signature = value;
    }
  }
  const struct {
    const char *name;
    VerifyArgs args;
  } verifications[] = {
      {"PKCS#1 v1.5 SHA-256", {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 1}},
      {"PKCS#1 v1.5 SHA-256, both flags", {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 3}},
      {"PKCS#1 v1.5 SHA-256, other flag bits", {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 0x101}},
      {"PKCS#1 v1.5 SHA-256 as PSS", {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 2}},
      {"PKCS#1 v1.5 SHA-256, no flags", {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 0}},
      {"PKCS#1 v1.5 SHA-256, wrong digest", {kRsa2048, m.modulus, kSha256, Flipped(m.digest256, 31), m.signature256, 1}},
      {"PKCS#1 v1.5 SHA-256, spoiled signature", {kRsa2048, m.modulus, kSha256, m.digest256, Flipped(m.signature256, 100), 1}},
      {"PKCS#1 v1.5 SHA-256, short signature",
       {kRsa2048, m.modulus, kSha256, m.digest256, Bytes(m.signature256.begin(), m.signature256.end() - 1), 1}},
      {"PKCS#1 v1.5 SHA-256, short key",
       {kRsa2048, Bytes(m.modulus.begin(), m.modulus.end() - 1), kSha256, m.digest256, m.signature256, 1}},
      {"PKCS#1 v1.5 SHA-256, X.509 key type", {kX509, m.modulus, kSha256, m.digest256, m.signature256, 1}},
      {"PKCS#1 v1.5 SHA-256, SHA-1 digest type", {kRsa2048, m.modulus, kSha1, m.digest256, m.signature256, 1}},
      {"PKCS#1 v1.5 SHA-1", {kRsa2048, m.modulus, kSha1, m.digest1, m.signature1, 1}},
      {"PKCS#1 v1.5 SHA-1 as SHA-256", {kRsa2048, m.modulus, kSha256, m.digest1, m.signature1, 1}},
      {"PKCS#1 v1.5 under the PSS key", {kRsa2048, pss_modulus, kSha256, m.digest256, m.signature256, 1}},
      {"PSS SHA-256", {kRsa2048, pss_modulus, kSha256, pss_digest, pss_signature, 2}},
      {"PSS SHA-256 as PKCS#1 v1.5", {kRsa2048, pss_modulus, kSha256, pss_digest, pss_signature, 1}},
      {"PSS SHA-256, both flags", {kRsa2048, pss_modulus, kSha256, pss_digest, pss_signature, 3}},
      {"PSS SHA-256, wrong digest", {kRsa2048, pss_modulus, kSha256, Flipped(pss_digest, 0), pss_signature, 2}},
      {"PSS SHA-256, spoiled signature", {kRsa2048, pss_modulus, kSha256, pss_digest, Flipped(pss_signature, 255), 2}},
      {"PSS SHA-256 under the other key", {kRsa2048, m.modulus, kSha256, pss_digest, pss_signature, 2}},
      {"PSS SHA-256, empty signature", {kRsa2048, pss_modulus, kSha256, pss_digest, {}, 2}},
  };
  for (const auto &v : verifications) add(VerifyCall(std::string("VerifySignature ") + v.name, v.args));
  VerifyArgs null_args = {kRsa2048, m.modulus, kSha256, m.digest256, m.signature256, 1};
  for (int which = 0; which < 4; which++) {
    VerifyArgs a = null_args;
    (which == 0 ? a.null_key : which == 1 ? a.null_digest : which == 2 ? a.null_digest_data : a.null_signature) = true;
    const char *names[] = {"null Key", "null Digest", "null Digest data", "null Signature"};
    add(VerifyCall(std::string("VerifySignature ") + names[which], a));
  }

  // The platform anchor (root.der as an X.509 anchor): handed out and compared with.
  add(GetAnchorCall("GetTrustAnchor into an exact buffer", Selector::Hob, false, true, root.size()));
  add(GetAnchorCall("GetTrustAnchor into a larger buffer", Selector::Hob, false, true, root.size() + 9));
  add(GetAnchorCall("GetTrustAnchor into a short buffer", Selector::Hob, false, true, root.size() - 1));
  add(GetAnchorCall("GetTrustAnchor shared", Selector::Hob, false, false, 0));
  add(GetAnchorCall("GetTrustAnchor other selector", Selector::Other, false, true, root.size()));
  add(GetAnchorCall("GetTrustAnchor null selector", Selector::Null, false, true, root.size()));
  add(GetAnchorCall("GetTrustAnchor null Anchor", Selector::Hob, true, false, 0));
  const Bytes root_modulus = ModulusOf(root);
  Bytes longer = root_modulus;
  longer.push_back(0);
  add(VerifyAnchorCall("VerifyTrustAnchor root modulus", Selector::Hob, false, kRsa2048, root_modulus));
  add(VerifyAnchorCall("VerifyTrustAnchor root modulus and one octet", Selector::Hob, false, kRsa2048, longer));
  add(VerifyAnchorCall("VerifyTrustAnchor root modulus short", Selector::Hob, false, kRsa2048,
                       Bytes(root_modulus.begin(), root_modulus.end() - 1)));
  add(VerifyAnchorCall("VerifyTrustAnchor root modulus spoiled", Selector::Hob, false, kRsa2048, Flipped(root_modulus, 128)));
  add(VerifyAnchorCall("VerifyTrustAnchor signer modulus", Selector::Hob, false, kRsa2048, ModulusOf(file("signer.der"))));
  add(VerifyAnchorCall("VerifyTrustAnchor root.der as X.509", Selector::Hob, false, kX509, root));
  add(VerifyAnchorCall("VerifyTrustAnchor signer.der as X.509", Selector::Hob, false, kX509, file("signer.der")));
  add(VerifyAnchorCall("VerifyTrustAnchor other selector", Selector::Other, false, kRsa2048, root_modulus));
  add(VerifyAnchorCall("VerifyTrustAnchor null Key", Selector::Hob, true, kRsa2048, root_modulus));
  add(VerifyAnchorCall("VerifyTrustAnchor null Key data", Selector::Hob, false, kRsa2048, root_modulus, true));
  return entries;
}

// A driver started with root.der as its X.509 trust anchor, in the phase asked for, its arena
// settled by a code-0 call in that phase: the arena is cleared by the first call that uses it, not at
// entry, and SetVirtualAddressMap converts its header but leaves the top descriptor's block address
// for the next such call to rebuild.
struct Driver {
  host::HostFirmware firmware;
  CRYPTO_SERVICE_PROTOCOL *protocol = nullptr;
  size_t boot_pool = 0;
  size_t runtime_pool = 0;

  // The HOB carries the anchor's address, not its bytes, so the certificate is first copied into
  // firmware memory, and the HOB list must be installed before the driver starts and looks for it.
  // Returns false if the driver fails to start or publishes no protocol.
  bool Start() {
    const Bytes anchor = Fixture("root.der");
    void *address = firmware.CopyToBootPool(anchor.data(), anchor.size());
    firmware.InstallHobList(host::HobBuilder()
                                .Handoff()
                                .TrustAnchor(kX509, address, static_cast<uint32_t>(anchor.size()))
                                .End()
                                .Bytes());
    if (firmware.StartDriver() != EFI_SUCCESS || (protocol = firmware.CryptoService()) == nullptr) return false;
    Settle();
    // The baselines are taken after the settling call, so whatever start-up and the first use of
    // the arena left allocated counts as normal and is not reported as a leak later.
    boot_pool = firmware.OutstandingPool(EfiBootServicesData);
    runtime_pool = firmware.OutstandingPool(EfiRuntimeServicesData);
    return true;
  }
  // Boot services end before the address map is set, as UEFI requires. The protocol pointer is
  // fetched again afterwards because the one from boot time is a physical address. The pool
  // baselines from Start stay in force.
  void ToRuntime() {
    firmware.ExitBootServices();
    firmware.SetVirtualAddressMap();
    protocol = firmware.CryptoService();
    Settle();
  }
  // One non-null octet with no outputs is enough to reach the arena. The status is ignored because
  // the call is made for its effect on the driver's memory.
  void Settle() {
    UINT8 byte = 0;
    protocol->CertificateOperation(protocol, &byte, 1, nullptr, 0, nullptr, nullptr, CERT_OP_NONE);
  }
  std::string Fault() const { return host::CallInvariantFault(firmware, boot_pool, runtime_pool); }
};

// A pipe may take fewer octets than offered, so the loop goes on from where the last write
// stopped. Empty text succeeds without a write; an error or a write of 0 gives false.
bool WriteAll(int fd, const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Returns only when all write ends of the pipe are closed, so each process has to close the copies
// it does not use or this waits forever.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// The length in front lets a part contain newlines or be empty: "hello" becomes "5", a newline and
// the text, and an empty fault becomes "0" and a newline.
std::string Framed(const std::string &text) { return std::to_string(text.size()) + "\n" + text; }

// For the frames of "hello" and an empty string, the first newline is at 1, so the part runs from
// 2 to 6; the next frame starts at 7, has its newline at 8 and length 0, and the loop ends at 9. A
// frame cut off by a dying writer yields a shorter part or none, so callers check the count.
std::vector<std::string> Unframed(const std::string &text) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string::npos) break;
    const size_t length = std::stoul(text.substr(at, newline - at));
    parts.push_back(text.substr(newline + 1, length));
    at = newline + 1 + length;
  }
  return parts;
}

// One call on a driver started for it alone, in a child of this process: its answer and any broken
// invariant, or how the child died.
std::pair<std::string, std::string> Alone(const Entry &entry, bool runtime) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {"no pipe", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child drops the read end, builds its driver after the fork, and thus leaves no driver
    // state in the parent, which can fork again from the same untouched image.
    close(pipe_fds[0]);
    Driver driver;
    std::string answer = "driver did not start", fault;
    if (driver.Start()) {
      if (runtime) driver.ToRuntime();
      answer = entry.call(driver.firmware, driver.protocol);
      fault = driver.Fault();
    }
    WriteAll(pipe_fds[1], Framed(answer) + Framed(fault));
    // _exit skips static destructors and does not flush output buffers inherited from the parent,
    // which would otherwise be printed twice.
    _exit(0);
  }
  // The parent's write end must go first, or the read below would never see the end. Reading comes
  // before waitpid because a child with a long answer blocks on a full pipe until someone reads.
  close(pipe_fds[1]);
  const std::vector<std::string> parts = Unframed(ReadAll(pipe_fds[0]));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A driver crash shows as a signal or as fewer than two frames. The text must keep starting with
  // "child died", which the test looks for in each expected answer.
  if (!WIFEXITED(status) || parts.size() != 2) return {"child died, wait status " + std::to_string(status), ""};
  return {parts[0], parts[1]};
}

constexpr const char *kExpectEnvironment = "CRYPTO_REPETITION_EXPECT";
// These descriptor numbers are the whole agreement between the two processes: the parent
// duplicates its pipe ends onto them and the copy opens nothing itself.
constexpr int kMaterialsFd = 100;
constexpr int kAnswersFd = 101;

// The expectation process: this binary run again with kExpectEnvironment set. It answers before
// any test (or anything else) has run driver code, then exits: every boot answer, then every
// runtime answer, each with its invariant fault.
const bool kIsExpectationProcess = [] {
  // In the ordinary process this yields false and start-up goes on. With the variable set the
  // initialiser never returns, so main is not reached.
  if (std::getenv(kExpectEnvironment) == nullptr) return false;
  // The read lasts until the parent has closed its end, so the whole text is there before the
  // catalogue is built from it.
  const std::vector<Entry> entries = Catalogue(Materials::FromText(ReadAll(kMaterialsFd)));
  close(kMaterialsFd);
  std::string out;
  // The output order is fixed: all boot answers, then all runtime answers, each followed by its
  // fault. ExpectedAnswers computes its indices from this.
  for (bool runtime : {false, true}) {
    for (const Entry &entry : entries) {
      const auto [answer, fault] = Alone(entry, runtime);
      out += Framed(answer) + Framed(fault);
    }
  }
  WriteAll(kAnswersFd, out);
  _exit(0);
}();

// boot and runtime run parallel to the catalogue when filled. Both stay empty if the expectation
// process could not be started or gave the wrong number of parts.
struct Expected {
  std::vector<std::string> boot, runtime;
  std::vector<std::string> faults;  // broken invariants, described
};

Expected ExpectedAnswers(const Materials &materials, const std::vector<Entry> &entries) {
  Expected expected;
  int to_child[2], from_child[2];
  // Close-on-exec keeps the original pipe ends out of the spawned copy. Otherwise it would hold
  // the write end of its own input and wait for an end of file that never comes.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return expected;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A duplicated descriptor does not carry close-on-exec, so exactly these two ends survive the
  // exec, under the numbers the copy expects.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], kMaterialsFd);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], kAnswersFd);
  std::vector<std::string> environment = {std::string(kExpectEnvironment) + "=1"};
  for (char **e = environ; *e != nullptr; e++) environment.emplace_back(*e);
  std::vector<char *> envp;
  // The pointers are taken once the list of strings is complete. Growing the vector moves its
  // strings, and short ones keep their characters inside the object, so earlier pointers would
  // dangle.
  for (std::string &e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  char name[] = "hostile_input_tests";
  char *argv[] = {name, nullptr};
  pid_t pid = 0;
  // /proc/self/exe is the running binary itself, so both processes have the same catalogue code
  // whatever path or name the test was started under.
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends; while it still held from_child[1], the ReadAll below
  // could not finish.
  close(to_child[0]);
  close(from_child[1]);
  // Writing everything before reading cannot lock up, because the copy sends nothing until it has
  // read all its input. Closing the pipe afterwards is what tells it the input is complete.
  if (spawned == 0) WriteAll(to_child[1], materials.Text());
  close(to_child[1]);
  const std::vector<std::string> parts = Unframed(ReadAll(from_child[0]));
  close(from_child[0]);
  if (spawned != 0) return expected;
  int status = 0;
  waitpid(pid, &status, 0);
  // Each entry gives four parts: an answer and a fault at boot, and the same at runtime. With any
  // other count the positions mean nothing, so no answers are returned, just the fault.
  if (parts.size() != 4 * entries.size()) {
    expected.faults.push_back("the expectation process gave " + std::to_string(parts.size()) + " parts");
    return expected;
  }
  // i counts answers over both phases. With 200 entries, i = 203 is entry 3 at runtime, with its
  // answer in part 406 and its fault in part 407.
  for (size_t i = 0; i < 2 * entries.size(); i++) {
    const bool runtime = i >= entries.size();
    const Entry &entry = entries[i % entries.size()];
    (runtime ? expected.runtime : expected.boot).push_back(parts[2 * i]);
    if (!parts[2 * i + 1].empty()) {
      expected.faults.push_back(entry.name + (runtime ? " at runtime: " : " at boot: ") + parts[2 * i + 1]);
    }
  }
  return expected;
}

// A million calls took 65 to 97 s in the plain build on a shared machine, about half of it the
// invariant check, so the default is 200,000; CRYPTO_REPETITION_CALLS sets any count. AddressSanitizer
// runs a tenth of the default.
size_t CallCount() {
  size_t calls = 200000;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  calls /= 10;
#endif
#endif
  // The variable replaces the count after the sanitizer's division, so a number given here is used
  // as it stands in either build.
  if (const char *text = std::getenv("CRYPTO_REPETITION_CALLS")) calls = std::strtoull(text, nullptr, 10);
  return calls;
}

// Accepts the bare status that the verification calls give and a status followed by more text. The
// space after 0x0 ends the number.
bool Succeeded(const std::string &answer) { return answer.rfind("status 0x0 ", 0) == 0 || answer == "status 0x0"; }

TEST(RepetitionTest, LongMixedRunAnswersAsFreshDrivers) {
  // The expectation process exits during static initialisation, so a true value here would mean
  // that the split between the two roles has broken down.
  ASSERT_FALSE(kIsExpectationProcess);
  const Materials materials = MakeMaterials();
  ASSERT_EQ(materials.signature256.size(), 256u);
  const std::vector<Entry> entries = Catalogue(materials);
  // The check comes after the catalogue is built, since that is when the fixtures are read;
  // entries made from missing files would otherwise be compared with each other and agree.
  ASSERT_TRUE(g_missing.empty()) << "cannot read" << g_missing;

  const auto started = std::chrono::steady_clock::now();
  const Expected expected = ExpectedAnswers(materials, entries);
  // Stops the test before the loops below index the answers; the first fault, if there is one,
  // says why they are missing.
  ASSERT_EQ(expected.boot.size(), entries.size()) << (expected.faults.empty() ? "" : expected.faults[0]);
  for (const std::string &fault : expected.faults) ADD_FAILURE() << "alone: " << fault;
  size_t boot_successes = 0, runtime_successes = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    // rfind with position 0 tests for a prefix: it gives 0 if the text starts with "child died"
    // and npos otherwise. Without this check, a call that crashes in both phases would give two
    // matching texts.
    EXPECT_NE(expected.boot[i].rfind("child died", 0), 0u) << entries[i].name << " at boot: " << expected.boot[i];
    EXPECT_NE(expected.runtime[i].rfind("child died", 0), 0u) << entries[i].name << " at runtime: " << expected.runtime[i];
    boot_successes += Succeeded(expected.boot[i]);
    runtime_successes += Succeeded(expected.runtime[i]);
    // The phases differ only where a slot needs boot services or hands out the anchor's address.
    const bool lists = entries[i].name.rfind("code 17 ", 0) == 0 || entries[i].name.rfind("code 18 ", 0) == 0;
    if (lists) {
      // The prefix of 25 characters is "status ", "0x" and 16 digits, so the rest of the answer is
      // not compared. The sweep entries for these codes fall under this too, whatever outputs they
      // pass.
      EXPECT_EQ(expected.runtime[i].substr(0, 25), "status 0x800000000000001a") << entries[i].name;
    } else if (entries[i].name != "GetTrustAnchor shared") {
      // The shared anchor call is left out because its answer says whether the address is virtual
      // or physical, which changes with the phase.
      EXPECT_EQ(expected.runtime[i], expected.boot[i]) << entries[i].name;
    }
  }
  std::printf("  %zu calls in the catalogue: %zu succeed at boot, %zu at runtime; expected answers in %.1f s\n",
              entries.size(), boot_successes, runtime_successes,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  const size_t calls = CallCount();
  Driver driver;
  ASSERT_TRUE(driver.Start());
  // The fixed seed and the plain remainder give the same sequence on every platform, so a failure
  // at a given call number can be repeated with the same count and catalogue. Adding or removing
  // entries changes the sequence.
  std::mt19937_64 random(0x5EEDC0DEu);
  std::vector<size_t> recent;  // the calls before a disagreement, for its report
  size_t mismatches = 0, faults = 0;
  const auto run_started = std::chrono::steady_clock::now();
  for (size_t n = 0; n < calls; n++) {
    const bool runtime = n >= calls / 2;
    // The switch happens once, before the first call of the second half. For a count of 1 the half
    // is 0, so the driver goes to runtime at once and no boot call is made.
    if (n == calls / 2) driver.ToRuntime();
    const size_t index = static_cast<size_t>(random() % entries.size());
    const std::string answer = entries[index].call(driver.firmware, driver.protocol);
    const std::string &want = (runtime ? expected.runtime : expected.boot)[index];
    // The counter moves only on a difference, since the comparison comes first. All differences
    // are counted but just the first five are written out, which keeps a run gone wrong from
    // flooding the log.
    if (answer != want && mismatches++ < 5) {
      std::string before;
      for (size_t k : recent) before += "\n    " + entries[k].name;
      ADD_FAILURE() << "call " << n << (runtime ? " (runtime)" : " (boot)") << ": " << entries[index].name
                    << "\n  alone:    " << want << "\n  in a run: " << answer << "\n  after:" << before;
    }
    // Checked after each call and not once at the end, so a leak or other broken invariant is
    // reported with the first call after which it shows.
    const std::string fault = driver.Fault();
    if (!fault.empty() && faults++ < 5) ADD_FAILURE() << "call " << n << ": " << entries[index].name << ": " << fault;
    // Added after the report, so the list names the calls before the failing one, oldest first,
    // and at most eight of them.
    recent.push_back(index);
    if (recent.size() > 8) recent.erase(recent.begin());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started).count();
  std::printf("  %zu calls (%zu at boot, %zu at runtime) in %.1f s: %zu answers differ, %zu invariant faults\n", calls,
              calls / 2, calls - calls / 2, seconds, mismatches, faults);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(faults, 0u);
}

}  // namespace
