// Command-line parsing shared by cryptosvc's subcommands: global options anywhere, one subcommand,
// the subcommand's own options after it. Every mistake is a UsageError, which cryptosvc reports as
// one line on stderr with exit status 2.
#ifndef TOOLS_CLI_OPTIONS_H_
#define TOOLS_CLI_OPTIONS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OptionKind {
  kFlag,      // --name
  kValue,     // --name VALUE or --name=VALUE, at most once
  kRepeated,  // like kValue, any number of times, kept in order
};

struct Option {
  std::string_view name;  // with the leading "--"
  OptionKind kind;
  std::string_view value_name;  // for usage text, e.g. "FILE"
  std::string_view help;
  std::string_view short_name = {};  // e.g. "-h", or empty
};

class OptionValues {
 public:
  bool Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The value of a kValue option, or fallback when it was not given.
  std::string Get(std::string_view name, std::string_view fallback = {}) const;
  // The value of a kValue option that the subcommand cannot do without.
  std::string Require(std::string_view name) const;
  // Every value of a kRepeated option, in command-line order.
  std::vector<std::string> GetAll(std::string_view name) const;

  void Add(std::string_view name, std::string value) { values_[std::string(name)].push_back(std::move(value)); }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

struct CommandLine {
  std::string command;  // empty when none was given
  std::vector<std::string> operands;  // the arguments after the subcommand that are no options
  OptionValues global;
  OptionValues local;  // the subcommand's own options
};

// Answers the options of a subcommand, or throws UsageError for a name that is no subcommand.
using CommandOptionsLookup = std::function<std::span<const Option>(const std::string &command)>;

// args excludes the program name. The first operand names the subcommand; later ones are its
// operands. Global options are recognised anywhere, the subcommand's only after it; after "--" every
// argument is an operand ("-" alone is one too: standard input).
CommandLine ParseCommandLine(const std::vector<std::string> &args, std::span<const Option> global,
                             const CommandOptionsLookup &command_options);

// Whether a name the user typed is a table's name, in any case ("SHA256" is "sha256").
bool SameName(std::string_view typed, std::string_view name);

// One usage line: left padded to the help column, then help.
std::string HelpLine(std::string left, std::string_view help);
// Usage lines for a table of options, each "--name VALUE" after indent, then its help.
std::string DescribeOptions(std::span<const Option> options, std::string_view indent);

// Small inputs (keys, certificates, signatures) are read whole; this much and no more.
constexpr uint64_t kMaxSmallFile = 256u << 20;

// The bytes of a file, "-" for standard input; an unreadable file, or one above limit octets, is a
// UsageError naming it.
std::vector<uint8_t> ReadFileBytes(const std::string &path, uint64_t limit = kMaxSmallFile);

// "cannot read 'path': " and the error's text.
UsageError CannotRead(const std::string &path, int error);

// A file open for reading, "-" for standard input, and what fstat says of it; closed again when this
// goes (standard input stays open). Failing to open or stat it, a directory, and a second "-" (the
// first reader took what standard input held) are a UsageError naming it.
class OpenFile {
 public:
  explicit OpenFile(const std::string &path);
  ~OpenFile();
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;

  int fd() const { return fd_; }
  bool regular() const { return regular_; }
  uint64_t size() const { return size_; }  // of a regular file

 private:
  int fd_ = -1;
  bool owned_ = false;  // false for standard input
  bool regular_ = false;
  uint64_t size_ = 0;
};

// What fd holds up to its end; more than limit octets is a UsageError naming path.
std::vector<uint8_t> ReadDescriptor(int fd, const std::string &path, uint64_t limit);

// The octets an even run of hex digits spells; a UsageError naming option otherwise.
std::vector<uint8_t> ParseHex(const std::string &text, const char *option);

}  // namespace cli

#endif
