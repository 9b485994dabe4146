/*
 * Builds two texts from one ProgramDoc, a bash completion script and a man page, by walking its
 * option tables and appending to a string that the caller gets back whole. The script offers each
 * subcommand its own options plus the global ones it does not ignore, while the page lists the
 * global options once, in full. Table text for the page is escaped for roff before it is joined
 * with macros; names go into the script as they are, so they must hold no character that bash
 * treats specially.
 */
#include "tools/cli_docs.h"

#include <algorithm>
#include <set>

namespace cli {

namespace {

// The value's label doubles as its type: an option whose value is a path but which is labelled
// otherwise gets no suggestions at all.
bool TakesFile(const Option &option) {
  return option.value_name == "FILE" || option.value_name == "CERT" || option.value_name == "IMAGE";
}

// Full names are compared, leading dashes included, so an ignored_global entry spelled differently
// from the option table has no effect.
bool Ignored(const CommandDoc &command, const Option &option) {
  return std::find(command.ignored_global.begin(), command.ignored_global.end(), option.name) !=
         command.ignored_global.end();
}

std::string Words(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Text for roff: backslashes escaped, hyphens as minus signs (so that options can be searched and
// copied), a line that would start with a control character guarded.
std::string Roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // \& prints nothing but keeps roff from reading the line as a request: ".x" becomes "\&.x". A
    // call that continues a line may add it too, which does not show.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// With a null command nothing is filtered, which is how the global table is listed in full.
std::string OptionItems(std::span<const Option> options, const CommandDoc *command) {
  std::string text;
  for (const Option &option : options) {
    if (command != nullptr && Ignored(*command, option)) continue;
    text += ".TP\n\\fB" + Roff(option.name) + "\\fR";
    if (!option.short_name.empty()) text += ", \\fB" + Roff(option.short_name) + "\\fR";
    if (option.kind != OptionKind::kFlag) text += " \\fI" + Roff(option.value_name) + "\\fR";
    text += "\n" + Roff(option.help) + (option.kind == OptionKind::kRepeated ? " (may be repeated)" : "") + "\n";
  }
  return text;
}

// Lines kept as written: the example and the preformatted details.
std::string Verbatim(std::string_view text) { return ".PP\n.nf\n" + Roff(text) + (text.ends_with('\n') ? "" : "\n") + ".fi\n"; }

}  // namespace

std::string BashCompletion(const ProgramDoc &program) {
  const std::string function = "_" + std::string(program.name);
  // Sets, because several tables may hold the same name. They span all subcommands, so a name has
  // to take a value in every table that has it, or in none.
  std::set<std::string> value_options, file_options;
  std::vector<std::string> commands;
  auto note = [&](const Option &option) {
    if (option.kind == OptionKind::kFlag) return;
    value_options.insert(std::string(option.name));
    if (TakesFile(option)) file_options.insert(std::string(option.name));
  };
  for (const Option &option : program.global) note(option);
  for (const CommandDoc &command : program.commands) {
    commands.push_back(std::string(command.name));
    for (const Option &option : command.options) note(option);
  }
  std::string text = "# bash completion for " + std::string(program.name) + ", made by `" + std::string(program.name) +
                     " --print-bash-completion` from its option tables\n";
  text += function + "() {\n";
  text += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
  // The spaces at both ends let the script look for a name with a space on each side; without them
  // --data would also be found inside --database.
  text += "  local values=\" " + Words({value_options.begin(), value_options.end()}) + " \"\n";
  // The subcommand is the first word that is neither an option nor an option's value.
  text += "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
          "    case ${COMP_WORDS[i]} in\n"
          "      --) break ;;\n"
          "      -*=*) ;;\n"
          "      -*) [[ $values == *\" ${COMP_WORDS[i]} \"* ]] && ((i++)) ;;\n"
          "      *) command=${COMP_WORDS[i]}; break ;;\n"
          "    esac\n"
          "  done\n";
  // Without file options the case would have an empty pattern, a bash syntax error, so the whole
  // block is left out.
  if (!file_options.empty()) {
    std::string names;
    for (const std::string &name : file_options) names += (names.empty() ? "" : "|") + name;
    text += "  case $prev in\n    " + names + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n  esac\n";
  }
  // File options have returned by now. Any other value gets an empty answer instead of option
  // names that cannot stand there.
  text += "  [[ $values == *\" $prev \"* ]] && return\n";
  text += "  local options\n  case $command in\n";
  std::vector<std::string> all_global;
  for (const Option &option : program.global) {
    all_global.push_back(std::string(option.name));
    if (!option.short_name.empty()) all_global.push_back(std::string(option.short_name));
  }
  // An empty command means none has been typed yet. "help" is added by hand because it has no
  // entry in program.commands.
  text += "    '') COMPREPLY=($(compgen -W \"" + Words(commands) + " help " + Words(all_global) +
          "\" -- \"$cur\")); return ;;\n";
  text += "    help) COMPREPLY=($(compgen -W \"" + Words(commands) + "\" -- \"$cur\")); return ;;\n";
  for (const CommandDoc &command : program.commands) {
    std::vector<std::string> options;
    for (const Option &option : command.options) options.push_back(std::string(option.name));
    for (const Option &option : program.global) {
      if (!Ignored(command, option)) options.push_back(std::string(option.name));
    }
    text += "    " + std::string(command.name) + ") options=\"" + Words(options) + "\" ;;\n";
  }
  text += "  esac\n";
  text += "  if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
          "  else\n    COMPREPLY=($(compgen -f -- \"$cur\"))\n  fi\n}\n";
  // With -o filenames bash treats the answers as paths, adding a slash to directories and quoting
  // special characters.
  text += "complete -o filenames -F " + function + " " + std::string(program.name) + "\n";
  return text;
}

std::string ManPage(const ProgramDoc &program) {
  std::string upper;
  // The cast keeps a negative char from reaching toupper, where it would be undefined behaviour.
  for (char c : program.name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text = ".TH " + upper + " 1 \"\" \"" + Roff(program.name) + " " + Roff(program.version) +
                     "\" \"User Commands\"\n";
  text += ".SH NAME\n" + Roff(program.name) + " \\- " + Roff(program.summary) + "\n";
  text += ".SH SYNOPSIS\n.B " + Roff(program.name) + "\n[\\fIglobal options\\fR] \\fISUBCOMMAND\\fR [\\fIoptions\\fR] "
          "[\\fIoperands\\fR]\n";
  text += ".SH DESCRIPTION\n";
  std::string_view description = program.description;
  while (!description.empty()) {
    // Without a further blank line find gives npos, and min turns that into the length of the
    // rest. For "ab\n\ncd" end is 2 and the next round starts at 4.
    const size_t end = std::min(description.find("\n\n"), description.size());
    text += ".PP\n" + Roff(description.substr(0, end)) + "\n";
    // On the last paragraph end + 2 lies past the size; the clamp keeps substr from throwing and
    // leaves an empty view, which ends the loop.
    description = description.substr(std::min(description.size(), end + 2));
  }
  text += ".SH GLOBAL OPTIONS\n" + OptionItems(program.global, nullptr);
  text += ".SH SUBCOMMANDS\n";
  for (const CommandDoc &command : program.commands) {
    text += ".SS \"" + Roff(command.name) + (command.operands.empty() ? "" : " " + Roff(command.operands)) + "\"\n";
    text += Roff(command.help) + "\n";
    text += OptionItems(command.options, &command);
    if (!command.details.empty()) text += Verbatim(command.details);
    if (!command.example.empty()) text += ".PP\nExample:\n" + Verbatim(command.example);
  }
  text += ".SH EXIT STATUS\n" + Roff(program.exit_status) + "\n";
  return text;
}

}  // namespace cli
