// A file the tool reads whole without copying it: a regular file is mapped read-only, so a large one
// costs address space rather than memory and a reader that looks at its headers only touches their
// pages; standard input ("-") that is a pipe is read into memory up to a limit.
#ifndef TOOLS_INPUT_FILE_H_
#define TOOLS_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

// The largest fragment the tool hands to Hash, which refuses sizes above 2^32 - 1: 1 GiB, or less
// when the environment's CRYPTOSVC_TEST_MAX_FRAGMENT says so (tests cut small files as the tool
// cuts large ones).
uint64_t MaxFragment();

// Fragments of at most MaxFragment() octets covering bytes, in order; empty bytes give one empty one.
struct Fragments {
  std::vector<uint8_t *> data;
  std::vector<uint64_t> sizes;
  void Add(std::span<const uint8_t> bytes);
};

// How much of a pipe a subcommand holds in memory: a pipe cannot be mapped, so it is read whole and
// bounded, while a file given by name is mapped and is not.
inline constexpr uint64_t kMaxPipedInput = 1ull << 30;

class InputFile {
 public:
  // Unreadable files, directories and a pipe above pipe_limit octets are a UsageError naming them.
  static InputFile Open(const std::string &path, uint64_t pipe_limit);
  InputFile(InputFile &&other) noexcept;
  InputFile &operator=(InputFile &&) = delete;
  InputFile(const InputFile &) = delete;
  ~InputFile();

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // Whether the bytes are a mapping of the file, whose pages the kernel can drop and read again.
  bool mapped() const { return mapping_ != nullptr; }
  uint64_t size() const { return size_; }

 private:
  InputFile() = default;
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *mapping_ = nullptr;  // for munmap; null when the bytes live in held_
  std::vector<uint8_t> held_;
};

// While it lives, a thread drops the mapped file's pages from the process every 20 ms, so that one
// pass over a file of any size keeps only a few MiB of it resident. The mapping is read-only, so a
// dropped page is read back from the file, unchanged, when next touched.
class ResidentTrimmer {
 public:
  explicit ResidentTrimmer(const InputFile &file);
  ~ResidentTrimmer();
  ResidentTrimmer(const ResidentTrimmer &) = delete;
  ResidentTrimmer &operator=(const ResidentTrimmer &) = delete;

 private:
  struct State;
  State *state_ = nullptr;
};

}  // namespace cli

#endif
