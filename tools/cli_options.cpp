/*
 * Turns an argument vector into a CommandLine and supplies what surrounds that: help text, hex
 * decoding and bounded file reading. Parsing is one pass from left to right, in which the local
 * table stays empty until the first operand has been looked up as the subcommand. Files go through
 * OpenFile, which opens and classifies the descriptor, and then ReadDescriptor, which reads to the
 * end under a limit. The only state kept between calls is the flag that standard input has been
 * taken.
 */
#include "tools/cli_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace cli {

namespace {

constexpr size_t kHelpColumn = 24;

// Answers a pointer into the caller's table, or null for an unknown name. Values are stored under
// the entry's long name, so -h and --help fill the same slot.
const Option *FindOption(std::span<const Option> options, std::string_view name) {
  for (const Option &option : options) {
    if (option.name == name || (!option.short_name.empty() && option.short_name == name)) return &option;
  }
  return nullptr;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// Add creates an entry only together with a value, so back() has something to return. For a
// repeated option this is the last value given.
std::string OptionValues::Get(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::string(fallback) : it->second.back();
}

// Tests for presence, not content: "--name=" passes and yields an empty string.
std::string OptionValues::Require(std::string_view name) const {
  if (!Has(name)) throw UsageError("missing option " + std::string(name));
  return Get(name);
}

std::vector<std::string> OptionValues::GetAll(std::string_view name) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

CommandLine ParseCommandLine(const std::vector<std::string> &args, std::span<const Option> global,
                             const CommandOptionsLookup &command_options) {
  CommandLine line;
  std::span<const Option> local;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &arg = args[i];
    // Only the first "--" is swallowed; a second one is an ordinary operand.
    if (arg == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    // An empty argument counts as an operand too. The first operand becomes the subcommand even
    // when it stands behind "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (!line.command.empty()) {
        line.operands.push_back(arg);
        continue;
      }
      line.command = arg;
      local = command_options(line.command);
      continue;
    }

    const size_t equals = arg.find('=');
    // Without "=" the position is npos and substr takes the whole argument. Only the first "="
    // splits, so "--data=b=c" has the value "b=c".
    const std::string name = arg.substr(0, equals);
    // Global names are tried first, so a subcommand option with the same name would never be
    // reached.
    const Option *option = FindOption(global, name);
    OptionValues *into = &line.global;
    if (option == nullptr) {
      option = FindOption(local, name);
      into = &line.local;
    }
    if (option == nullptr) {
      throw UsageError("unknown option " + Quoted(name) + (line.command.empty() ? "" : " for " + line.command));
    }

    if (option->kind == OptionKind::kFlag) {
      if (equals != std::string::npos) throw UsageError("option " + std::string(option->name) + " takes no value");
      // The empty value is enough for Has; repeating a flag is not an error.
      into->Add(option->name, {});
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, even "--" or another option's name,
      // and the increment keeps the loop from parsing it again.
      value = args[++i];
    } else {
      throw UsageError("option " + std::string(option->name) + " needs a value (" +
                       std::string(option->value_name) + ")");
    }
    if (option->kind == OptionKind::kValue && into->Has(option->name)) {
      throw UsageError("option " + std::string(option->name) + " given twice");
    }
    into->Add(option->name, std::move(value));
  }
  return line;
}

bool SameName(std::string_view typed, std::string_view name) {
  // Comparing the sizes first keeps std::equal from running past the end of name.
  return typed.size() == name.size() && std::equal(typed.begin(), typed.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string HelpLine(std::string left, std::string_view help) {
  // At least two spaces separate the columns: a left part of 10 characters grows to 24, one of 23
  // to 25.
  left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
  return left + std::string(help) + "\n";
}

std::string DescribeOptions(std::span<const Option> options, std::string_view indent) {
  std::string text;
  for (const Option &option : options) {
    std::string left(indent);
    if (!option.short_name.empty()) left += std::string(option.short_name) + ", ";
    left += option.name;
    if (option.kind != OptionKind::kFlag) left += " " + std::string(option.value_name);
    text += HelpLine(std::move(left), option.help);
  }
  return text;
}

UsageError CannotRead(const std::string &path, int error) {
  return UsageError("cannot read " + Quoted(path) + ": " + std::strerror(error));
}

OpenFile::OpenFile(const std::string &path) {
  if (path == "-") {
    // Shared by all OpenFile objects and never reset, so a second "-" is refused even after the
    // first object is gone.
    static bool claimed = false;
    if (claimed) throw UsageError("standard input ('-') can be read only once");
    claimed = true;
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CannotRead(path, errno);
    owned_ = true;
  }
  // A directory opens fine and reads as an error only on some systems; refuse it by name.
  struct stat info;
  const int error = fstat(fd_, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here. The
    // error was saved before, since close may change errno.
    if (owned_) close(fd_);
    throw CannotRead(path, error);
  }
  regular_ = S_ISREG(info.st_mode);
  // For a pipe or device 0 means that the size is unknown, not that there is no data; regular()
  // tells the two apart.
  size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
}

OpenFile::~OpenFile() {
  if (owned_) close(fd_);
}

std::vector<uint8_t> ReadDescriptor(int fd, const std::string &path, uint64_t limit) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CannotRead(path, errno);
    if (got == 0) break;
    // bytes.size() never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 60
    // octets held, a chunk of 41 is refused.
    if (static_cast<uint64_t>(got) > limit - bytes.size()) {
      throw UsageError(Quoted(path) + " holds more than " + std::to_string(limit) +
                       " octets, the most that is read into memory here" +
                       (path == "-" ? "; name a file instead, which is mapped" : ""));
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path, uint64_t limit) {
  const OpenFile file(path);
  // A file known to be too large is refused before any of it is read.
  if (file.regular() && file.size() > limit) {
    throw UsageError(Quoted(path) + " holds " + std::to_string(file.size()) + " octets, more than the " +
                     std::to_string(limit) + " this option reads");
  }
  // The limit applies here again, because a pipe has no known size and a file can grow after
  // fstat.
  return ReadDescriptor(file.fd(), path, limit);
}

// Both checks come before stoul, which would accept a sign or throw exceptions of other types.
// "0aff" gives 10 and 255; an empty text gives no bytes.
std::vector<uint8_t> ParseHex(const std::string &text, const char *option) {
  if (text.size() % 2 != 0) throw UsageError(std::string(option) + " needs an even number of hex digits");
  if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw UsageError(std::string(option) + " is not hex");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace cli
