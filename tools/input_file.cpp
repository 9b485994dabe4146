/*
 * Gives the tool its input as one contiguous span, mapped for a regular file and read into memory
 * otherwise, and cuts spans into pieces small enough for Hash. InputFile owns the mapping or the
 * buffer, so a span taken from it must not outlive it. ResidentTrimmer keeps the bare address of a
 * mapping it does not own, so it has to be destroyed before the InputFile that holds that mapping.
 */
#include "tools/input_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/cli_options.h"

namespace cli {

namespace {

constexpr uint64_t kDefaultMaxFragment = 1u << 30;

}  // namespace

uint64_t MaxFragment() {
  // Worked out once, on the first call; a later change of the environment has no effect.
  static const uint64_t limit = [] {
    const char *text = std::getenv("CRYPTOSVC_TEST_MAX_FRAGMENT");
    const uint64_t value = text != nullptr ? std::strtoull(text, nullptr, 0) : 0;
    // The variable can only lower the limit: "0x1000" gives 4096, while zero, text that is no
    // number and anything from 1 GiB up give the default.
    return value != 0 && value < kDefaultMaxFragment ? value : kDefaultMaxFragment;
  }();
  return limit;
}

void Fragments::Add(std::span<const uint8_t> bytes) {
  const uint64_t step = MaxFragment();
  // An empty file is still one (empty) fragment of the message.
  static uint8_t empty = 0;
  if (bytes.empty()) {
    data.push_back(&empty);
    sizes.push_back(0);
  }
  // With a step of 4, ten bytes become fragments of 4, 4 and 2.
  for (uint64_t done = 0; done < bytes.size(); done += step) {
    // Hash only reads its fragments.
    data.push_back(const_cast<uint8_t *>(bytes.data() + done));
    sizes.push_back(std::min<uint64_t>(step, bytes.size() - done));
  }
}

InputFile InputFile::Open(const std::string &path, uint64_t pipe_limit) {
  const OpenFile opened(path);
  InputFile file;
  if (opened.regular()) {
    file.size_ = static_cast<size_t>(opened.size());
    // mmap refuses a length of zero, so an empty file stays unmapped with a null pointer and size
    // 0.
    if (file.size_ != 0) {
      void *mapping = mmap(nullptr, file.size_, PROT_READ, MAP_SHARED, opened.fd(), 0);
      if (mapping == MAP_FAILED) throw CannotRead(path, errno);
      // Hashing walks the file once from the start.
      madvise(mapping, file.size_, MADV_SEQUENTIAL);
      file.mapping_ = mapping;
      file.data_ = static_cast<const uint8_t *>(mapping);
    }
    return file;
  }
  // A pipe or a terminal: there is nothing to map, so it is read, but never past the limit.
  file.held_ = ReadDescriptor(opened.fd(), path, pipe_limit);
  file.data_ = file.held_.data();
  file.size_ = file.held_.size();
  return file;
}

InputFile::InputFile(InputFile &&other) noexcept
    : data_(other.data_), size_(other.size_), mapping_(other.mapping_), held_(std::move(other.held_)) {
  // Bytes in held_ are addressed through the vector that now owns them; a mapping keeps its
  // address when moved.
  if (mapping_ == nullptr) data_ = held_.data();
  // Without this both destructors would unmap the same range.
  other.mapping_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
}

InputFile::~InputFile() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

struct ResidentTrimmer::State {
  void *address = nullptr;
  size_t size = 0;
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stop = false;
  std::thread thread;
};

ResidentTrimmer::ResidentTrimmer(const InputFile &file) {
  // Small files are not worth a thread.
  if (!file.mapped() || file.size() < (64u << 20)) return;
  state_ = new State;
  state_->address = const_cast<uint8_t *>(file.bytes().data());
  state_->size = file.size();
  state_->thread = std::thread([state = state_] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The wait releases the mutex and returns false on a timeout, which is when the pages are
    // dropped; a stop set before the wait began is seen at once.
    while (!state->stop_requested.wait_for(lock, std::chrono::milliseconds(20), [state] { return state->stop; })) {
      madvise(state->address, state->size, MADV_DONTNEED);
    }
  });
}

ResidentTrimmer::~ResidentTrimmer() {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->stop_requested.notify_one();
  // The thread uses State until it returns, so the join must come before the delete.
  state_->thread.join();
  delete state_;
}

}  // namespace cli
