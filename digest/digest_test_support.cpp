/*
 * Reads hash test vectors from response files and checks a digest function against them. ReadPairs
 * turns a file into ordered key/value pairs, which the two loaders assemble into typed vectors
 * with FromHex. The Expect functions load a file, run the digest under test directly, through
 * DigestInFragments or through RunMonte, and compare results as hex so that a failure prints
 * readably. An unreadable file is recorded as a test failure, not thrown, and the loaders then
 * also fail on the empty result. A digest function must write exactly digest_size bytes, since the
 * output buffers are sized from it.
 */
#include "digest/digest_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace digest_test {

std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> bytes;
  // Writing the bound as i + 1 < size avoids unsigned wrap-around on an empty string and drops an
  // unpaired last digit: "abc" gives the single byte 0xab. std::stoul throws if a pair does not
  // begin with a number.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const uint8_t *bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; i++) {
    // High nibble first: 0x5A becomes "5a".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

namespace {

// key = value lines of a response file, in order; comments and section headers dropped.
std::vector<std::pair<std::string, std::string>> ReadPairs(const std::string &name) {
  const std::string path = std::string(CRYPTO_VECTORS_DIR) + "/nist-sha/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends would otherwise leave a '\r' at the end of each value.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    const size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    // The separator " = " is three characters long, so "Len = 24" splits into "Len" and "24".
    pairs.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  return pairs;
}

}  // namespace

// Relies on the order Len, Msg, MD within an entry: Len starts a fresh vector, Msg is cut to the
// length already read, and MD completes the entry and stores it. With Len = 24, the message is 24
// / 8 = 3 bytes.
std::vector<MessageVector> LoadMessageVectors(const std::string &name) {
  std::vector<MessageVector> vectors;
  MessageVector current{};
  for (const auto &[key, value] : ReadPairs(name)) {
    if (key == "Len") {
      current = MessageVector{std::stoul(value), {}, {}};
    } else if (key == "Msg") {
      current.message = FromHex(value);
      current.message.resize(current.bits / 8);  // "Len = 0" carries "Msg = 00"
    } else if (key == "MD") {
      current.digest = FromHex(value);
      vectors.push_back(current);
    }
  }
  EXPECT_FALSE(vectors.empty()) << name;
  return vectors;
}

// Keys other than Seed and MD are passed over, and the checkpoints keep their file order, which
// the comparison by index depends on.
MonteVectors LoadMonteVectors(const std::string &name) {
  MonteVectors monte;
  for (const auto &[key, value] : ReadPairs(name)) {
    if (key == "Seed") monte.seed = FromHex(value);
    if (key == "MD") monte.checkpoints.push_back(FromHex(value));
  }
  EXPECT_EQ(monte.checkpoints.size(), 100u) << name;
  return monte;
}

// Each message is the last three digests joined, oldest first, so one wrong digest spoils
// everything after it. The seed must be digest_size bytes long, because three copies of it have to
// fill message exactly; for a 32-byte digest that is 96 bytes.
std::vector<std::vector<uint8_t>> RunMonte(DigestFunction digest, size_t digest_size, const std::vector<uint8_t> &seed) {
  std::vector<std::vector<uint8_t>> checkpoints;
  std::vector<uint8_t> md0 = seed, md1 = seed, md2 = seed, message(3 * digest_size), next(digest_size);
  for (int j = 0; j < 100; j++) {
    // Each round restarts with all three values equal to the previous checkpoint, or to the seed
    // in the first round.
    md0 = md1 = md2 = checkpoints.empty() ? seed : checkpoints.back();
    // Running i from 3 to 1002 gives 1000 digests per checkpoint, 100000 in all.
    for (int i = 3; i < 1003; i++) {
      std::copy(md0.begin(), md0.end(), message.begin());
      std::copy(md1.begin(), md1.end(), message.begin() + digest_size);
      std::copy(md2.begin(), md2.end(), message.begin() + 2 * digest_size);
      const UINT8 *data[1] = {message.data()};
      const UINTN sizes[1] = {message.size()};
      digest(1, data, sizes, next.data());
      // Shifted oldest first; in another order a value would be overwritten before it had moved
      // on.
      md0 = md1;
      md1 = md2;
      md2 = next;
    }
    checkpoints.push_back(md2);
  }
  return checkpoints;
}

// Adds 0 and the message size to its own copy of the cuts, sorts them and makes a fragment of each
// neighbouring pair. For 10 bytes and cuts 7, 3, 3 the points are 0, 3, 3, 7, 10 and the fragment
// sizes 3, 0, 4, 3.
std::vector<uint8_t> DigestInFragments(DigestFunction digest, size_t digest_size, const std::vector<uint8_t> &message,
                                       std::vector<size_t> cuts) {
  cuts.push_back(0);
  cuts.push_back(message.size());
  std::sort(cuts.begin(), cuts.end());
  std::vector<const UINT8 *> data;
  std::vector<UINTN> sizes;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    // A cut beyond the end is clamped to it and yields an empty fragment, not an out-of-range
    // read.
    const size_t from = std::min(cuts[i], message.size()), to = std::min(cuts[i + 1], message.size());
    data.push_back(message.data() + from);
    sizes.push_back(to - from);
  }
  std::vector<uint8_t> out(digest_size);
  digest(data.size(), data.data(), sizes.data(), out.data());
  return out;
}

// The seed makes the choice of cuts repeatable, so a failing split can be reproduced with the same
// standard library.
void ExpectMessageVectors(const std::string &file, DigestFunction digest, size_t digest_size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(digest_size);
  for (const auto &vector : LoadMessageVectors(file)) {
    SCOPED_TRACE(file + " Len = " + std::to_string(vector.bits));
    const UINT8 *data[1] = {vector.message.data()};
    const UINTN sizes[1] = {vector.message.size()};
    digest(1, data, sizes, out.data());
    EXPECT_EQ(ToHex(out), ToHex(vector.digest));
    // Both ends are included, so a cut can fall at 0 or at the very end and give an empty first or
    // last fragment.
    std::uniform_int_distribution<size_t> position(0, vector.message.size());
    // One to six cuts, hence two to seven fragments.
    std::vector<size_t> cuts(1 + random() % 6);
    for (auto &cut : cuts) cut = position(random);
    EXPECT_EQ(ToHex(DigestInFragments(digest, digest_size, vector.message, cuts)), ToHex(vector.digest));
  }
}

void ExpectMonteCarlo(const std::string &file, DigestFunction digest, size_t digest_size) {
  const MonteVectors monte = LoadMonteVectors(file);
  const auto checkpoints = RunMonte(digest, digest_size, monte.seed);
  // ASSERT, not EXPECT: it leaves the function on a mismatch, so the loop cannot index past the
  // shorter list.
  ASSERT_EQ(checkpoints.size(), monte.checkpoints.size());
  for (size_t i = 0; i < checkpoints.size(); i++) EXPECT_EQ(ToHex(checkpoints[i]), ToHex(monte.checkpoints[i])) << i;
}

const std::vector<uint8_t> &PatternBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> pattern(256);
    // 37 is odd, so over 256 positions each byte value occurs exactly once.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
    return pattern;
  }();
  return bytes;
}

}  // namespace digest_test
