// Shared by the digest tests: the NIST CAVP SHAVS response files, hex, and fragment lists.
#ifndef DIGEST_DIGEST_TEST_SUPPORT_H_
#define DIGEST_DIGEST_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi_base.h"

namespace digest_test {

std::vector<uint8_t> FromHex(const std::string &hex);
std::string ToHex(const uint8_t *bytes, size_t size);
inline std::string ToHex(const std::vector<uint8_t> &bytes) { return ToHex(bytes.data(), bytes.size()); }

// One Len/Msg/MD entry of a ShortMsg or LongMsg file; Msg holds Len / 8 bytes.
struct MessageVector {
  size_t bits;
  std::vector<uint8_t> message;
  std::vector<uint8_t> digest;
};
// Loads CRYPTO_VECTORS_DIR/nist-sha/<name>, e.g. "SHA256ShortMsg.rsp". Fails the test if unreadable.
std::vector<MessageVector> LoadMessageVectors(const std::string &name);

// A Monte Carlo file: the seed and the 100 checkpoint digests.
struct MonteVectors {
  std::vector<uint8_t> seed;
  std::vector<std::vector<uint8_t>> checkpoints;
};
MonteVectors LoadMonteVectors(const std::string &name);

// A digest function of the fragment-list shape.
using DigestFunction = void (*)(UINTN count, const UINT8 *const *data, const UINTN *sizes, UINT8 *digest);

// Runs the SHAVS Monte Carlo procedure with one-fragment messages and returns the 100 checkpoints.
std::vector<std::vector<uint8_t>> RunMonte(DigestFunction digest, size_t digest_size, const std::vector<uint8_t> &seed);

// Hashes message cut at the given points into fragments (cuts need not be sorted or distinct).
std::vector<uint8_t> DigestInFragments(DigestFunction digest, size_t digest_size, const std::vector<uint8_t> &message,
                                       std::vector<size_t> cuts);

// Every vector of a ShortMsg/LongMsg file, first as one fragment, then cut at a few random points
// (coinciding cuts give empty fragments, and most fragments start at unaligned addresses).
void ExpectMessageVectors(const std::string &file, DigestFunction digest, size_t digest_size, uint32_t seed);

// The SHAVS Monte Carlo file's 100 checkpoints.
void ExpectMonteCarlo(const std::string &file, DigestFunction digest, size_t digest_size);

// 256 bytes 11, 48, 85, ... (i * 37 + 11 mod 256), so that no two neighbouring bytes are equal.
const std::vector<uint8_t> &PatternBytes();

}  // namespace digest_test

#endif
