// cryptosvc: starts the CryptoService driver inside the host twin and calls its protocol slots. Each
// run answers with one JSON object on stdout; a subcommand is a handler plus a row of kCommands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/hob_builder.h"
#include "host/host_firmware.h"
#include "include/crypto_service_protocol.h"
#include "tools/certificate_files.h"
#include "tools/cli_docs.h"
#include "tools/cli_options.h"
#include "tools/cryptosvc_commands.h"
#include "tools/guid_text.h"
#include "tools/json_writer.h"
#include "tools/status_names.h"
#include "uefi/uefi_guids.h"

namespace cryptosvc {

// The high half of each byte comes first: 0x0a and 0xff give "0aff". With size 0 the pointer is
// not read and the text is empty.
std::string Hex(const uint8_t *bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; i++) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Only the X.509 type goes through the reader that understands PEM. Files of other types are
// passed on byte for byte, so PEM text there would reach the driver as text.
std::vector<uint8_t> ReadKeyFile(const EFI_GUID &type, const std::string &path, const std::string &option) {
  static constexpr EFI_GUID kX509 = EFI_CERT_X509_GUID;
  return SameGuid(type, kX509) ? certfile::ReadDerOrPem(path, option) : cli::ReadFileBytes(path);
}

}  // namespace cryptosvc

namespace {

using cli::Option;
using cryptosvc::Command;
using cryptosvc::Session;
using cli::OptionKind;
using cli::UsageError;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Trust-anchor types of the UEFI specification.
constexpr EFI_GUID kCertSha256Guid = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID kCertX509Guid = EFI_CERT_X509_GUID;
constexpr EFI_GUID kCertRsa2048Guid = EFI_CERT_RSA2048_GUID;

// The names --anchor-type accepts besides a GUID. The option's help and the message in
// ParseAnchorType spell them out again, so a new row has to be added there too.
constexpr NamedGuid kAnchorKinds[] = {
    {"sha256", kCertSha256Guid},
    {"x509", kCertX509Guid},
    {"rsa2048", kCertRsa2048Guid},
};

// The twin's boot pool holds the anchor and the HOB list, its runtime pool the driver's copy and
// working arena; both are 8 MiB, and running out aborts the twin instead of failing a call.
constexpr size_t kMaxAnchorSize = 4u << 20;

// The parser, the help pages, the man page and the completion all read this table. The two anchor
// names are also written out in SubcommandUsage, Documentation and LoadAnchor, and Run asks for
// the others by name, so a renamed row has to be followed up there.
constexpr Option kGlobalOptions[] = {
    {"--anchor-type", OptionKind::kValue, "TYPE", "trust-anchor type: sha256, x509, rsa2048 or a GUID"},
    {"--anchor-file", OptionKind::kValue, "FILE", "trust-anchor bytes, handed to the driver in a HOB"},
    {"--runtime", OptionKind::kFlag, "", "call after ExitBootServices and SetVirtualAddressMap"},
    {"--help", OptionKind::kFlag, "", "print the help (a subcommand's own after it) and exit", "-h"},
    {"--version", OptionKind::kFlag, "", "print the version and exit"},
    {"--print-bash-completion", OptionKind::kFlag, "", "print a bash completion script and exit"},
    {"--print-man-page", OptionKind::kFlag, "", "print the man page (man(7) format) and exit"},
};

// A slot's answer to null arguments is only recorded, whatever it is. The command's own result is
// the status of the driver's entry point, so the exit code tells whether the driver started.
EFI_STATUS RunInfo(Session &session, json::Value &result) {
  CRYPTO_SERVICE_PROTOCOL *p = session.protocol;
  result.SetString("protocol", p != nullptr ? "installed" : "missing");
  result.SetString("phase", session.firmware.CurrentPhase() == host::Phase::BootServices ? "boot" : "runtime");
  json::Value slots = json::Value::Object();
  // A missing protocol is something to report here, not a failure: "slots" then stays an empty
  // object.
  if (p != nullptr) {
    slots.SetString("VerifySignature", EfiStatusText(p->VerifySignature(p, nullptr, nullptr, nullptr, 0, 0)));
    slots.SetString("CertificateOperation",
                    EfiStatusText(p->CertificateOperation(p, nullptr, 0, nullptr, 0, nullptr, nullptr, 0)));
    slots.SetString("Hash", EfiStatusText(p->Hash(p, nullptr, 0, nullptr, nullptr, nullptr)));
    slots.SetString("GetTrustAnchor", EfiStatusText(p->GetTrustAnchor(p, nullptr, nullptr, 0)));
    slots.SetString("VerifyTrustAnchor", EfiStatusText(p->VerifyTrustAnchor(p, nullptr, nullptr)));
  }
  result.Set("slots", std::move(slots));
  return session.entry_status;
}

const Command kInfoCommand = {
    "info", "", "start the driver; report its status and each slot's answer to null arguments", {}, false, RunInfo,
    "cryptosvc info --runtime", {}, true};

// The order here is the order in the help, the man page and the completion. A new subcommand needs
// only its pointer in this table for the parser and all three to know it.
const Command *const kCommands[] = {&kInfoCommand, &cryptosvc::kVerifySignatureCommand, &cryptosvc::kCertOpCommand,
                                    &cryptosvc::kHashCommand, &cryptosvc::kGetAnchorCommand,
                                    &cryptosvc::kVerifyAnchorCommand};

// These commands print their own output and choose their own exit code, so they stay apart from
// the JSON ones. Lookups search this table first, so a name present in both would be taken from
// here.
const cryptosvc::ReportCommand *const kReportCommands[] = {&cryptosvc::kVerifyPeCommand};

const cryptosvc::ReportCommand *FindReportCommand(const std::string &name) {
  for (const cryptosvc::ReportCommand *command : kReportCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

// The last stop of a lookup: callers try FindReportCommand first, which answers null for a name it
// lacks, so the error is raised only when both tables have been searched.
const Command &FindCommand(const std::string &name) {
  for (const Command *command : kCommands) {
    if (command->name == name) return *command;
  }
  throw UsageError("unknown subcommand '" + name + "'");
}

std::span<const Option> OptionsOf(const std::string &name) {
  // "help" has no row in either table, so without this answer the parser would reject it as an
  // unknown subcommand.
  if (name == "help") return {};
  if (const cryptosvc::ReportCommand *report = FindReportCommand(name)) return report->options;
  return FindCommand(name).options;
}

// One subcommand's page: its usage, what it does, its options, the global ones it reads, an example.
std::string SubcommandUsage(const std::string &name) {
  // Both kinds of command are copied into the same locals, so that the page below is put together
  // in one way.
  std::string_view operands, help, example, details;
  std::span<const Option> options;
  // Stays false for a report command, whose page therefore leaves out the anchor options that
  // RunReport refuses.
  bool reads_anchor = false;
  if (const cryptosvc::ReportCommand *report = FindReportCommand(name)) {
    operands = report->operands, help = report->help, example = report->example, details = report->details;
    options = report->options;
  } else {
    const Command &command = FindCommand(name);
    operands = command.operands, help = command.help, example = command.example, details = command.details;
    options = command.options, reads_anchor = command.reads_hob_anchor;
  }
  std::string text = "usage: cryptosvc [global options] " + name + (options.empty() ? "" : " [options]") +
                     (operands.empty() ? "" : " " + std::string(operands)) + "\n\n" + std::string(help) + "\n";
  if (!options.empty()) text += "\noptions:\n" + cli::DescribeOptions(options, "  ");
  text += "\nglobal options:\n";
  for (const Option &option : kGlobalOptions) {
    const bool anchor_option = option.name == "--anchor-type" || option.name == "--anchor-file";
    // Wraps the single row in a span of length one, so that it is laid out exactly as in a full
    // table.
    if (!anchor_option || reads_anchor) text += cli::DescribeOptions({&option, 1}, "  ");
  }
  if (!details.empty()) text += "\n" + std::string(details);
  if (!example.empty()) text += "\nexample:\n  " + std::string(example) + "\n";
  return text;
}

std::string Usage() {
  std::string text =
      "usage: cryptosvc [global options] SUBCOMMAND [options]\n"
      "\n"
      "Starts the CryptoService driver in the host twin and calls its protocol. Prints one JSON object\n"
      "with \"status\" and \"status_code\"; exits 0 for EFI_SUCCESS, 1 for any other status, 2 for a\n"
      "usage error. verify-pe prints text (or JSON with --json) and exits 0 only when every check passed.\n"
      "\n"
      "global options, before or after the subcommand:\n";
  // From here on the page follows the tables; the text above is fixed and repeats the meaning of
  // the exit codes, so a change to those has to be made there as well.
  text += cli::DescribeOptions(kGlobalOptions, "  ");
  text += "\nsubcommands (cryptosvc SUBCOMMAND --help, or cryptosvc help SUBCOMMAND, for one's own page):\n";
  for (const Command *command : kCommands) {
    std::string left = "  " + std::string(command->name);
    if (!command->operands.empty()) left += " " + std::string(command->operands);
    text += cli::HelpLine(left, command->help);
    text += cli::DescribeOptions(command->options, "      ");
  }
  for (const cryptosvc::ReportCommand *command : kReportCommands) {
    text += cli::HelpLine("  " + std::string(command->name) + " " + std::string(command->operands), command->help);
    text += cli::DescribeOptions(command->options, "      ");
  }
  // Written by hand because "help" is handled in Run and has no row to take it from.
  text += cli::HelpLine("  help [SUBCOMMAND]", "this page, or a subcommand's own");
  text += "\n\"-\" as a FILE reads standard input; \"--\" ends the options.\n";
  return text;
}

// Both made from the tables the parser reads, so they say what it accepts.
cli::ProgramDoc Documentation() {
  cli::ProgramDoc doc;
  doc.name = "cryptosvc";
  doc.version = CRYPTOSVC_VERSION;
  doc.summary = "call the CryptoService driver's protocol, started in its host twin";
  doc.description =
      "cryptosvc starts the CryptoService UEFI driver inside a host twin of the firmware and calls one protocol "
      "slot per subcommand. Every subcommand but verify-pe prints one JSON object with \"status\" and "
      "\"status_code\"; where something failed for a reason of the tool's own it is given under \"reason\", and "
      "so is the rule by which cert-op's operation refused, with its name under \"reason_code\".\n\n"
      "Global options go before or after the subcommand; \"--\" ends the options, and \"-\" as a file reads "
      "standard input. Names of algorithms and types are taken in any case.";
  doc.global = kGlobalOptions;
  doc.exit_status =
      "0 for EFI_SUCCESS (verify-pe: every check passed), 1 for any other status or a refusal, 2 for a usage error. "
      "A run whose report could not be written to standard output (a full disk, a closed pipe) exits 1 instead of "
      "0.";
  static constexpr std::string_view kAnchorOptions[] = {"--anchor-type", "--anchor-file"};
  for (const Command *command : kCommands) {
    cli::CommandDoc entry{command->name, command->operands, command->help, command->options, command->example,
                          command->details, {}};
    if (!command->reads_hob_anchor) entry.ignored_global.assign(std::begin(kAnchorOptions), std::end(kAnchorOptions));
    doc.commands.push_back(std::move(entry));
  }
  for (const cryptosvc::ReportCommand *command : kReportCommands) {
    doc.commands.push_back({command->name, command->operands, command->help, command->options, command->example,
                            command->details, {std::begin(kAnchorOptions), std::end(kAnchorOptions)}});
  }
  return doc;
}

// The answer also decides how the anchor file is read, so a wrong type can change the bytes handed
// over and not just their label.
EFI_GUID ParseAnchorType(const std::string &text) {
  const std::optional<EFI_GUID> guid = LookupGuid(text, kAnchorKinds);
  if (!guid) {
    throw UsageError("bad --anchor-type '" + text + "': expected sha256, x509, rsa2048 or a GUID such as " +
                     FormatGuid(kCertSha256Guid));
  }
  return *guid;
}

// Holds the file's bytes on the host side until InstallAnchor copies them into the twin's memory.
struct Anchor {
  EFI_GUID type;
  std::vector<uint8_t> bytes;
};

// Answers nothing when neither anchor option was given, which is no error. Otherwise the checks
// run from cheap to costly: whether the command reads an anchor, whether both halves are there,
// whether the type is known, and only then the file itself.
std::optional<Anchor> LoadAnchor(const cli::OptionValues &global, const std::string &command, bool reads_anchor) {
  const bool has_type = global.Has("--anchor-type");
  const bool has_file = global.Has("--anchor-file");
  if (!has_type && !has_file) return std::nullopt;
  // An option the subcommand would ignore must not look as if it had been used.
  if (!reads_anchor) {
    throw UsageError(std::string(has_type ? "--anchor-type" : "--anchor-file") +
                     " puts an anchor in the HOB list, which " + command + " does not read" +
                     (command == "verify-pe" ? "; give --trusted or --tbs-digest" : ""));
  }
  if (!has_type || !has_file) throw UsageError("--anchor-type and --anchor-file must be given together");
  // The type has to be known before the file is read, because it decides whether PEM is accepted.
  const EFI_GUID type = ParseAnchorType(global.Get("--anchor-type"));
  Anchor anchor{type, cryptosvc::ReadKeyFile(type, global.Get("--anchor-file"), "--anchor-file")};
  // A file of exactly 4194304 bytes still passes. The limit also keeps the size within the 32 bits
  // that InstallAnchor casts it to.
  if (anchor.bytes.size() > kMaxAnchorSize) {
    throw UsageError("anchor file '" + global.Get("--anchor-file") + "' is larger than the host twin holds (" +
                     std::to_string(kMaxAnchorSize) + " bytes)");
  }
  return anchor;
}

// Hands the anchor over as an earlier boot phase would: bytes in boot pool, a HOB pointing at them.
void InstallAnchor(host::HostFirmware &firmware, const Anchor &anchor) {
  // The copy comes first because the HOB records its address. Both callers do this before
  // StartDriver, so that the list is in place when the driver runs.
  void *address = firmware.CopyToBootPool(anchor.bytes.data(), anchor.bytes.size());
  firmware.InstallHobList(host::HobBuilder()
                              .Handoff()
                              .TrustAnchor(anchor.type, address, static_cast<uint32_t>(anchor.bytes.size()))
                              .End()
                              .Bytes());
}

// A report command prints for itself; without the protocol there is nothing it could check.
int RunReport(const cryptosvc::ReportCommand &command, const cli::CommandLine &line) {
  // Passing false turns any anchor option into a usage error before a twin is built.
  const std::optional<Anchor> anchor = LoadAnchor(line.global, line.command, false);
  host::HostFirmware firmware;
  if (anchor.has_value()) InstallAnchor(firmware, *anchor);
  const EFI_STATUS entry_status = firmware.StartDriver();
  // UEFI allows SetVirtualAddressMap only after ExitBootServices, so the two calls keep this
  // order. The driver is already started by then, and the protocol is fetched only afterwards.
  if (line.global.Has("--runtime")) {
    firmware.ExitBootServices();
    firmware.SetVirtualAddressMap();
  }
  Session session{firmware, entry_status, firmware.CryptoService(), line.local, line.operands};
  // The message goes to stderr because stdout belongs to the report. The exit code is 1, since the
  // command line itself was in order.
  if (session.protocol == nullptr) {
    std::fprintf(stderr, "cryptosvc: the driver did not install its protocol (%s)\n", EfiStatusText(entry_status).c_str());
    return kExitFailure;
  }
  return command.run(session);
}

// The subcommand a usage error is about, so that the message can point at its own help page.
std::string usage_command;

// Parses the whole line first, then serves the options that only print, and starts the driver
// last. Of several printing options the first one tested wins: --version together with --help
// prints the version.
int Run(const std::vector<std::string> &args) {
  const cli::CommandLine line = cli::ParseCommandLine(args, kGlobalOptions, [](const std::string &name) {
    // Must come before the name is remembered: for an unknown subcommand it throws, and main then
    // points at the general help instead of a page that does not exist.
    const std::span<const Option> options = OptionsOf(name);
    if (name != "help") usage_command = name;
    return options;
  });
  // Needs no subcommand and disregards one that is given. The line has been parsed in full by now,
  // so an unknown option beside it is still an error.
  if (line.global.Has("--print-bash-completion")) {
    std::fputs(cli::BashCompletion(Documentation()).c_str(), stdout);
    return kExitSuccess;
  }
  if (line.global.Has("--print-man-page")) {
    std::fputs(cli::ManPage(Documentation()).c_str(), stdout);
    return kExitSuccess;
  }
  if (line.global.Has("--version")) {
    std::printf("cryptosvc %s\n", CRYPTOSVC_VERSION);
    return kExitSuccess;
  }
  // Tested before --help, so "cryptosvc help hash --help" prints the page of hash.
  if (line.command == "help") {
    if (line.operands.size() > 1) throw UsageError("help takes one SUBCOMMAND");
    std::fputs((line.operands.empty() ? Usage() : SubcommandUsage(line.operands.front())).c_str(), stdout);
    return kExitSuccess;
  }
  if (line.global.Has("--help")) {
    std::fputs((line.command.empty() ? Usage() : SubcommandUsage(line.command)).c_str(), stdout);
    return kExitSuccess;
  }
  // An error only from here on, because everything above works without a subcommand.
  if (line.command.empty()) throw UsageError("no subcommand given");
  // Report commands leave here, ahead of the operand check below; they get their operands through
  // the session.
  if (const cryptosvc::ReportCommand *report = FindReportCommand(line.command)) return RunReport(*report, line);
  const Command &command = FindCommand(line.command);
  // The operands text of the usage line doubles as a switch: when it is empty the command takes
  // none, so "cryptosvc info x" is refused.
  if (command.operands.empty() && !line.operands.empty()) {
    throw UsageError("unexpected argument '" + line.operands.front() + "'");
  }
  // Done before the twin exists, so a bad anchor ends as a usage error without the driver having
  // been started.
  const std::optional<Anchor> anchor = LoadAnchor(line.global, line.command, command.reads_hob_anchor);

  host::HostFirmware firmware;
  if (anchor.has_value()) InstallAnchor(firmware, *anchor);
  // A failed start does not end the run. The status travels in the session, so that a command such
  // as info can still report it.
  const EFI_STATUS entry_status = firmware.StartDriver();
  // The same order as in RunReport: driver start, phase change, then the protocol lookup.
  if (line.global.Has("--runtime")) {
    firmware.ExitBootServices();
    firmware.SetVirtualAddressMap();
  }
  Session session{firmware, entry_status, firmware.CryptoService(), line.local, line.operands};

  // Placeholders keep "status" and "status_code" first; their values are known only at the end.
  json::Value result = json::Value::Object();
  result.SetString("status", "").SetString("status_code", "");
  EFI_STATUS status;
  if (command.needs_protocol && session.protocol == nullptr) {
    // A failed entry point explains the missing protocol by its own status. If it reported no
    // error, EFI_NOT_FOUND takes its place, since returning EFI_SUCCESS here would make the run
    // exit with 0.
    status = EFI_ERROR(entry_status) ? entry_status : EFI_NOT_FOUND;
    result.SetString("protocol", "missing");
  } else {
    status = command.run(session, result);
  }
  // Overwrites the two placeholders, and so has to come after the handler has added its own
  // members.
  result.SetString("status", EfiStatusText(status)).SetString("status_code", EfiStatusCode(status));
  std::printf("%s\n", result.Serialize().c_str());
  // Anything but EFI_SUCCESS counts as failure for the exit code, warning statuses included.
  return status == EFI_SUCCESS ? kExitSuccess : kExitFailure;
}

// A report that did not reach its reader must not pass for one that did: a write error on stdout (a
// full disk, a closed pipe) turns any exit status into a failure.
int CheckedExit(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "cryptosvc: writing standard output failed: %s\n", std::strerror(errno));
    return status == kExitSuccess ? kExitFailure : status;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return CheckedExit(Run(args));
  } catch (const UsageError &error) {
    const std::string help = usage_command.empty() ? "cryptosvc --help" : "cryptosvc " + usage_command + " --help";
    std::fprintf(stderr, "cryptosvc: %s (see %s)\n", error.what(), help.c_str());
    return CheckedExit(kExitUsage);
  }
}
