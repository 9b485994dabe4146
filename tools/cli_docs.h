// Bash completion and a man page for a program of subcommands, both made from the same option tables
// that parse its command line, so that neither can drift from what the parser accepts.
#ifndef TOOLS_CLI_DOCS_H_
#define TOOLS_CLI_DOCS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli_options.h"

namespace cli {

struct CommandDoc {
  std::string_view name;
  std::string_view operands;  // e.g. "FILE..."
  std::string_view help;
  std::span<const Option> options;
  std::string_view example;
  std::string_view details;
  // Global options that mean nothing to this subcommand, left out of its completions and page.
  std::vector<std::string_view> ignored_global;
};

struct ProgramDoc {
  std::string_view name;
  std::string_view version;
  std::string_view summary;      // one line, for NAME
  std::string_view description;  // paragraphs separated by blank lines
  std::span<const Option> global;
  std::vector<CommandDoc> commands;
  std::string_view exit_status;
};

// A bash completion script: subcommands, each one's options and the global ones, files for options
// whose value is a FILE, CERT or IMAGE, and files for operands.
std::string BashCompletion(const ProgramDoc &program);

// The page in man(7) format, section 1.
std::string ManPage(const ProgramDoc &program);

}  // namespace cli

#endif
