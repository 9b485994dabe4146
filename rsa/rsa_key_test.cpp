#define OPENSSL_SUPPRESS_DEPRECATED  // the RSA_* calls are the oracle; the EVP wrappers add nothing here
#include "rsa/rsa_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <tommath.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "host/arena_test_fixture.h"
#include "host/der_builder.h"
#include "rsa/bignum.h"
#include "rsa/rsa_public_operation.h"

namespace {

using Bytes = std::vector<uint8_t>;
using host::Concat;
using host::Tlv;

using RsaKeyTest = host::ArenaTest;

// Gives the minimal big-endian form: leading zeros of an encoding are gone, so content 00 80 comes
// back as the single byte 80, and zero comes back as an empty vector.
Bytes ToBytes(const mp_int *value) {
  Bytes out(mp_ubin_size(value));
  size_t written = 0;
  EXPECT_EQ(mp_to_ubin(value, out.data(), out.size(), &written), MP_OKAY);
  out.resize(written);
  return out;
}

// BN_num_bytes counts significant bytes, so this yields the same minimal form as the mp_int
// overload and the two libraries' numbers compare with ==.
Bytes ToBytes(const BIGNUM *value) {
  Bytes out(BN_num_bytes(value));
  BN_bn2bin(value, out.data());
  return out;
}

// An RSA object belongs to OpenSSL's allocator and has to go back through RSA_free; plain delete
// would bypass its reference count and its inner numbers.
struct RsaDeleter {
  void operator()(RSA *rsa) const { RSA_free(rsa); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

// Key generation does not take ownership of e, so it is freed here on success and failure alike.
RsaPtr GenerateRsa(int bits, unsigned long exponent) {
  RsaPtr rsa(RSA_new());
  BIGNUM *e = BN_new();
  BN_set_word(e, exponent);
  EXPECT_EQ(RSA_generate_key_ex(rsa.get(), bits, e, nullptr), 1);
  BN_free(e);
  return rsa;
}

// Generated once: key generation dominates the run time otherwise.
const RSA *Rsa2048() {
  // Built on the first call and kept until the process exits. Callers borrow the pointer and must
  // neither free nor change the key, since later tests read the same one.
  static RsaPtr rsa = GenerateRsa(2048, 65537);
  return rsa.get();
}

Bytes PublicKeyDer(const RSA *rsa) {
  // A null der makes i2d_RSAPublicKey allocate the buffer itself. That buffer is OpenSSL's, hence
  // the copy into a vector and the OPENSSL_free.
  unsigned char *der = nullptr;
  const int size = i2d_RSAPublicKey(rsa, &der);
  EXPECT_GT(size, 0);
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

// The get0 accessors lend numbers that stay owned by the key, so nothing is freed after the
// conversion.
Bytes Modulus(const RSA *rsa) { return ToBytes(RSA_get0_n(rsa)); }
Bytes Exponent(const RSA *rsa) { return ToBytes(RSA_get0_e(rsa)); }

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER } from raw content octets.
Bytes PublicKey(const Bytes &modulus, const Bytes &exponent) {
  // Contents go in exactly as given, with no zero put before a set top bit, so callers can also
  // build encodings that a strict DER writer would not produce.
  return Tlv(0x30, Concat({Tlv(0x02, modulus), Tlv(0x02, exponent)}));
}

TEST_F(RsaKeyTest, OpenSslPublicKeyGivesTheSamePublicOperation) {
  // The fixed seed repeats the input blocks from run to run, but the keys are freshly generated,
  // so a mismatch need not recur with the same numbers.
  std::mt19937_64 random(2048);
  for (unsigned long exponent : {65537ul, 3ul}) {
    // Owns the key for exponent 3 during this pass and stays null for 65537, where the shared key
    // is borrowed. The two exponents also take different routes in RsaPublicOperation: 65537 has
    // its own Montgomery sequence, 3 goes through mp_exptmod.
    RsaPtr generated = exponent == 65537 ? nullptr : GenerateRsa(2048, exponent);
    const RSA *rsa = generated ? generated.get() : Rsa2048();
    const Bytes der = PublicKeyDer(rsa);
    RSA_PUBLIC_KEY *key = RsaKeyFromDer(der.data(), der.size());
    ASSERT_NE(key, nullptr) << exponent;
    EXPECT_EQ(ToBytes(key->Modulus), Modulus(rsa));
    EXPECT_EQ(ToBytes(key->PublicExponent), Exponent(rsa));

    for (int round = 0; round < 4; round++) {
      Bytes input(256);
      for (auto &b : input) b = static_cast<uint8_t>(random());
      input[0] &= 0x7F;  // below n, whose top bit is set
      Bytes theirs(256), ours(256);
      // RSA_NO_PADDING makes this the bare s^e mod n, the counterpart of RsaPublicOperation, and
      // requires the input to be exactly as long as the modulus. The cast is there because the
      // function takes a non-const RSA.
      ASSERT_EQ(RSA_public_encrypt(256, input.data(), theirs.data(), const_cast<RSA *>(rsa), RSA_NO_PADDING), 256);
      UINTN size = ours.size();
      ASSERT_EQ(RsaPublicOperation(input.data(), static_cast<INT32>(input.size()), ours.data(), &size, key), 0);
      EXPECT_EQ(size, 256u);
      EXPECT_EQ(ours, theirs) << "exponent " << exponent << " round " << round;
    }
    RsaKeyFree(key);
    EXPECT_EQ(BlocksInUse(), 0u);
  }
}

// The rows draw on the same sound n and e, so a refusal points to the structure and not to the
// numbers.
TEST_F(RsaKeyTest, StructureOfTheSequenceIsEnforced) {
  const Bytes n = Modulus(Rsa2048());
  const Bytes n_content = Concat({{0x00}, n});  // DER: the top bit of n is set
  const Bytes e = {0x01, 0x00, 0x01};
  const Bytes integer_zero = Tlv(0x02, {0x00});
  struct Case {
    const char *name;
    Bytes der;
    bool accepted;
  };
  // Several refused tags differ from the right one in class alone: 0xB0 has tag number 16 like
  // SEQUENCE 0x30, and 0x82 and 0x42 have number 2 like INTEGER. In the last row the SEQUENCE
  // declares 0x109 = 265 bytes: 261 for the modulus element and 4 for 02 03 01 00. The exponent
  // claims three content bytes but has two inside; the missing 01 lies right behind the SEQUENCE,
  // so a reader bounded by the buffer instead of ContentEnd would accept it.
  const Case cases[] = {
      {"as OpenSSL writes it", PublicKeyDer(Rsa2048()), true},
      {"rebuilt by hand", PublicKey(n_content, e), true},
      {"no leading zero before a set top bit", PublicKey(n, e), true},
      {"trailing bytes after the SEQUENCE", Concat({PublicKey(n_content, e), {0x00, 0xFF, 0x02, 0x01, 0x05}}), true},
      {"a third element inside", Tlv(0x30, Concat({Tlv(0x02, n_content), Tlv(0x02, e), integer_zero})), false},
      {"one stray byte after the exponent", Tlv(0x30, Concat({Tlv(0x02, n_content), Tlv(0x02, e), {0x00}})), false},
      {"exponent missing", Tlv(0x30, Tlv(0x02, n_content)), false},
      {"empty SEQUENCE", Tlv(0x30, {}), false},
      {"outer SET", Tlv(0x31, Concat({Tlv(0x02, n_content), Tlv(0x02, e)})), false},
      {"outer context [16]", Tlv(0xB0, Concat({Tlv(0x02, n_content), Tlv(0x02, e)})), false},
      {"outer INTEGER", Tlv(0x02, Concat({Tlv(0x02, n_content), Tlv(0x02, e)})), false},
      {"modulus as OCTET STRING", Tlv(0x30, Concat({Tlv(0x04, n_content), Tlv(0x02, e)})), false},
      {"modulus as context [2]", Tlv(0x30, Concat({Tlv(0x82, n_content), Tlv(0x02, e)})), false},
      {"exponent as BIT STRING", Tlv(0x30, Concat({Tlv(0x02, n_content), Tlv(0x03, e)})), false},
      {"exponent as application [2]", Tlv(0x30, Concat({Tlv(0x02, n_content), Tlv(0x42, e)})), false},
      {"nested SEQUENCE instead of the integers", Tlv(0x30, Tlv(0x30, Concat({Tlv(0x02, n_content), Tlv(0x02, e)}))),
       false},
      {"exponent runs past the SEQUENCE", Concat({{0x30, 0x82, 0x01, 0x09}, Tlv(0x02, n_content), {0x02, 0x03, 0x01, 0x00},
                                               {0x01}}),
       false},
  };
  for (const Case &c : cases) {
    // An exactly sized copy, so that AddressSanitizer sees any read past the input.
    const auto copy = std::make_unique<uint8_t[]>(c.der.size());
    std::copy(c.der.begin(), c.der.end(), copy.get());
    RSA_PUBLIC_KEY *key = RsaKeyFromDer(copy.get(), c.der.size());
    EXPECT_EQ(key != nullptr, c.accepted) << c.name;
    if (key != nullptr) {
      EXPECT_EQ(ToBytes(key->Modulus), n) << c.name;
      EXPECT_EQ(ToBytes(key->PublicExponent), e) << c.name;
    }
    // Also runs for refused rows, where key is null, so a nonzero count afterwards means that the
    // refusal itself left blocks behind.
    RsaKeyFree(key);
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }
}

// Under an even modulus or an exponent that is even or below 3 a chosen block would verify as its
// own signature (e = 1), or the operation is no permutation: such keys are never built. Each is
// refused beside the sound key that differs from it in one number.
TEST_F(RsaKeyTest, DegenerateKeysAreRefused) {
  const Bytes n = Modulus(Rsa2048());
  // Clearing bit 0 below changes the number only if it was set; with n odd, even_n is n - 1.
  ASSERT_EQ(n.back() & 1, 1);
  Bytes even_n = n;
  even_n.back() &= 0xFE;
  const Bytes n_content = Concat({{0x00}, n}), even_content = Concat({{0x00}, even_n});
  struct Case {
    const char *name;
    Bytes modulus, exponent;
    bool accepted;
  };
  // Soundness is judged on the value, not the byte count: 00 00 01 is still 1, and empty content
  // reads as 0. At the other end, 2^64 + 13 spans several digits and must still compare as at
  // least 3.
  const Case cases[] = {
      {"e = 65537", n_content, {0x01, 0x00, 0x01}, true},
      {"e = 3", n_content, {0x03}, true},
      {"e = 5", n_content, {0x05}, true},
      {"e = 2^64 + 13", n_content, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D}, true},
      {"e = 1", n_content, {0x01}, false},
      {"e = 1 with leading zeros", n_content, {0x00, 0x00, 0x01}, false},
      {"e = 0", n_content, {0x00}, false},
      {"e empty", n_content, {}, false},
      {"e = 2", n_content, {0x02}, false},
      {"e = 4", n_content, {0x04}, false},
      {"e = 65536", n_content, {0x01, 0x00, 0x00}, false},
      {"even modulus", even_content, {0x01, 0x00, 0x01}, false},
      {"even modulus, e = 3", even_content, {0x03}, false},
      {"modulus 0", {0x00}, {0x01, 0x00, 0x01}, false},
      {"modulus empty", {}, {0x01, 0x00, 0x01}, false},
  };
  for (const Case &c : cases) {
    const Bytes der = PublicKey(c.modulus, c.exponent);
    RSA_PUBLIC_KEY *key = RsaKeyFromDer(der.data(), der.size());
    EXPECT_EQ(key != nullptr, c.accepted) << c.name;
    RsaKeyFree(key);
    EXPECT_EQ(BlocksInUse(), 0u) << c.name;
  }

  // The bare-modulus form has e = 65537: only the modulus can be degenerate.
  for (const Bytes &modulus : {n, even_n, Bytes{0x00}, Bytes{0x02}, Bytes{0x01}}) {
    RSA_PUBLIC_KEY *key = RsaKeyFromModulus(modulus.data(), modulus.size());
    // Parity alone decides: the single byte 01 loads as a key with modulus 1, because size is not
    // part of the soundness check.
    EXPECT_EQ(key != nullptr, (modulus.back() & 1) == 1) << modulus.size() << " octets ending " << int(modulus.back());
    RsaKeyFree(key);
    EXPECT_EQ(BlocksInUse(), 0u);
  }
}

// A proper prefix cannot hold the length that the outer SEQUENCE header declares, and the shortest
// ones lack a complete header.
TEST_F(RsaKeyTest, EveryTruncationOfTheDerIsRefused) {
  const Bytes der = PublicKeyDer(Rsa2048());
  for (size_t size = 0; size < der.size(); size++) {
    // The extra byte gives size 0 real storage too, so that pass tests an empty length and not a
    // null pointer. It is not counted in the size handed over.
    const auto prefix = std::make_unique<uint8_t[]>(size + 1);
    std::copy(der.begin(), der.begin() + size, prefix.get());
    EXPECT_EQ(RsaKeyFromDer(prefix.get(), size), nullptr) << size;
    EXPECT_EQ(BlocksInUse(), 0u) << size;
  }
}

// The two loaders refuse null at different points. RsaKeyFromModulus checks before it allocates;
// RsaKeyFromDer has already built its record when DerReadItem is given the null pointer, so there
// the block count shows that the record was released.
TEST_F(RsaKeyTest, NullInputsGiveNoKey) {
  const Bytes der = PublicKeyDer(Rsa2048());
  EXPECT_EQ(RsaKeyFromDer(nullptr, der.size()), nullptr);
  EXPECT_EQ(RsaKeyFromModulus(nullptr, 256), nullptr);
  EXPECT_EQ(BlocksInUse(), 0u);
  // No result to compare: returning from both calls is the check.
  RsaKeyFree(nullptr);
  BigNumFree(nullptr);
}

TEST_F(RsaKeyTest, ModulusBytesGiveExponent65537) {
  const Bytes n = Modulus(Rsa2048());
  RSA_PUBLIC_KEY *key = RsaKeyFromModulus(n.data(), n.size());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ToBytes(key->Modulus), n);
  EXPECT_EQ(ToBytes(key->PublicExponent), (Bytes{0x01, 0x00, 0x01}));
  RsaKeyFree(key);
  EXPECT_EQ(BlocksInUse(), 0u);

  // The length is not judged here: leading zeros load. An empty modulus is zero, which is even,
  // and refused like every even modulus.
  const Bytes padded = Concat({{0x00, 0x00}, n});
  // 258 bytes go in, and the key holds the 256-byte value.
  key = RsaKeyFromModulus(padded.data(), padded.size());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ToBytes(key->Modulus), n);
  RsaKeyFree(key);
  EXPECT_EQ(RsaKeyFromModulus(n.data(), 0), nullptr);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaKeyTest, ReadDerIntegerTakesTheContentAsUnsigned) {
  struct Case {
    const char *name;
    Bytes bytes;
    bool accepted;
    Bytes value;  // big-endian, no leading zeros; empty for 0
    size_t used;  // octets of the element
  };
  const Case cases[] = {
      {"small", {0x02, 0x01, 0x05}, true, {0x05}, 3},
      {"empty content is zero", {0x02, 0x00}, true, {}, 2},
      {"zero", {0x02, 0x01, 0x00}, true, {}, 3},
      {"leading zero before a set top bit", {0x02, 0x02, 0x00, 0x80}, true, {0x80}, 4},
      {"set top bit is not a sign", {0x02, 0x01, 0x80}, true, {0x80}, 3},
      {"redundant leading zeros", {0x02, 0x04, 0x00, 0x00, 0x01, 0x02}, true, {0x01, 0x02}, 6},
      {"long-form length where the short form fits (not DER)", {0x02, 0x81, 0x02, 0xAB, 0xCD}, false, {}, 0},
      {"followed by other bytes", {0x02, 0x01, 0x07, 0x02, 0x01, 0x08}, true, {0x07}, 3},
      {"constructed INTEGER (22): no such DER form", {0x22, 0x01, 0x05}, false, {}, 0},
      {"OCTET STRING", {0x04, 0x01, 0x05}, false, {}, 0},
      {"ENUMERATED", {0x0A, 0x01, 0x05}, false, {}, 0},
      {"context [2]", {0x82, 0x01, 0x05}, false, {}, 0},
      {"length past the end", {0x02, 0x02, 0x05}, false, {}, 0},
      {"header only", {0x02}, false, {}, 0},
      {"nothing", {}, false, {}, 0},
  };
  for (const Case &c : cases) {
    const auto copy = std::make_unique<uint8_t[]>(c.bytes.size() + 1);
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    BIG_NUM *target = BigNumNew();
    ASSERT_NE(target, nullptr);
    mp_set_u32(target, 99);  // overwritten by every accepted read
    DER_CURSOR cursor = DerCursor(copy.get(), c.bytes.size(), nullptr);
    const INT32 result = RsaReadDerInteger(&cursor, target);
    if (c.accepted) {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(cursor.Offset, c.used) << c.name;
      EXPECT_EQ(ToBytes(target), c.value) << c.name;
    } else {
      EXPECT_EQ(result, -1) << c.name;
    }
    BigNumFree(target);
  }
  EXPECT_EQ(BlocksInUse(), 0u);

  // The window ends at End even where the buffer goes on.
  const Bytes longer = {0x02, 0x02, 0x01, 0x02};
  BIG_NUM *target = BigNumNew();
  ASSERT_NE(target, nullptr);
  DER_CURSOR cut = DerCursor(longer.data(), 3, nullptr);
  EXPECT_EQ(RsaReadDerInteger(&cut, target), -1);
  DER_CURSOR empty = DerCursor(longer.data() + 2, 0, nullptr);
  EXPECT_EQ(RsaReadDerInteger(&empty, target), -1);
  DER_CURSOR none = DerCursor(nullptr, 4, nullptr);
  EXPECT_EQ(RsaReadDerInteger(&none, target), -1);
  EXPECT_EQ(RsaReadDerInteger(nullptr, target), -1);
  BigNumFree(target);
  EXPECT_EQ(BlocksInUse(), 0u);
}

TEST_F(RsaKeyTest, BigNumFailsCleanlyWhenTheArenaRunsOut) {
  BIG_NUM *number = BigNumNew();
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(BlocksInUse(), 2u);  // the record and its digit array
  BigNumFree(number);
  EXPECT_EQ(BlocksInUse(), 0u);

  // Room for the record (one-unit holes) but not for the digit array.
  std::vector<void *> taken = FillArena(1);
  const size_t filled = taken.size();
  // Two separate one-unit holes: the record fits into one, the digit array into neither. BigNumNew
  // must then give the record back, so the count stays at filled - 2.
  ArenaFree(taken[0]);
  ArenaFree(taken[1]);
  EXPECT_EQ(BigNumNew(), nullptr);
  EXPECT_EQ(BlocksInUse(), filled - 2);
  // Comes last, as nothing after it in this test needs an arena. Allocation without one has to end
  // in null as well.
  gCallArena = nullptr;
  EXPECT_EQ(BigNumNew(), nullptr);
}

// With h free holes of two units each in an otherwise full arena, a key either loads in full or
// fails leaving nothing behind: record, two integer records and two digit arrays need five holes,
// and a 2048-bit modulus needs a larger digit array than any hole.
TEST_F(RsaKeyTest, KeyCreationFailsCleanlyWhenTheArenaRunsOut) {
  const Bytes n = Modulus(Rsa2048());
  const Bytes der = PublicKeyDer(Rsa2048());
  // The first 16 bytes keep n's set top bit, so this is a full 128-bit number. Its last byte comes
  // from the middle of n and may be even, hence the OR below.
  Bytes small_modulus(n.begin(), n.begin() + 16);
  small_modulus.back() |= 0x01;  // a sound key but for its size
  const Bytes small_der = PublicKey(small_modulus, {0x03});
  for (size_t holes = 0; holes <= 7; holes++) {
    // Drops the previous pass's filler blocks, so the hole count is exact each time.
    ArenaReset();
    std::vector<void *> taken = FillArena(2);
    ASSERT_GT(taken.size(), holes);
    for (size_t i = 0; i < holes; i++) ArenaFree(taken[i]);
    // The filler blocks remain in use, so a released key brings the count back to this number and
    // not to zero.
    const size_t before = BlocksInUse();
    struct Attempt {
      const char *name;
      std::function<RSA_PUBLIC_KEY *()> load;
      bool expected;
    };
    // The rows reach different cleanup paths. Below five holes RsaKeyNew fails partway through its
    // five allocations; from five on it succeeds, and the 2048-bit rows fail later, when
    // BigNumFromBytes has to enlarge the modulus.
    const Attempt attempts[] = {
        {"2048-bit modulus", [&] { return RsaKeyFromModulus(n.data(), n.size()); }, false},
        {"2048-bit DER", [&] { return RsaKeyFromDer(der.data(), der.size()); }, false},
        {"128-bit modulus", [&] { return RsaKeyFromModulus(small_modulus.data(), small_modulus.size()); }, holes >= 5},
        {"128-bit DER", [&] { return RsaKeyFromDer(small_der.data(), small_der.size()); }, holes >= 5},
    };
    for (const Attempt &a : attempts) {
      RSA_PUBLIC_KEY *key = a.load();
      EXPECT_EQ(key != nullptr, a.expected) << a.name << ", " << holes << " holes";
      RsaKeyFree(key);
      EXPECT_EQ(BlocksInUse(), before) << a.name << ", " << holes << " holes";
    }
  }
}

}  // namespace
