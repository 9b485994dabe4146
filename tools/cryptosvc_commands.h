// What a cryptosvc subcommand is: a handler that calls one protocol slot and adds its outputs to the
// JSON result, plus its row in the command table (tools/cryptosvc.cpp).
#ifndef TOOLS_CRYPTOSVC_COMMANDS_H_
#define TOOLS_CRYPTOSVC_COMMANDS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_firmware.h"
#include "include/crypto_service_protocol.h"
#include "tools/cli_options.h"
#include "tools/json_writer.h"

namespace cryptosvc {

// What a subcommand works with once the driver has started.
struct Session {
  host::HostFirmware &firmware;
  EFI_STATUS entry_status;
  CRYPTO_SERVICE_PROTOCOL *protocol;          // null when DriverEntry did not install it
  const cli::OptionValues &options;           // the subcommand's own
  const std::vector<std::string> &operands;   // its arguments after the options
};

// Adds the subcommand's outputs to the result object and returns the status to report. Bad input
// is a cli::UsageError.
using Handler = EFI_STATUS (*)(Session &session, json::Value &result);

struct Command {
  std::string_view name;
  std::string_view operands;  // for usage text, e.g. "FILE..."; empty: the subcommand takes none
  std::string_view help;
  std::span<const cli::Option> options;
  bool needs_protocol;  // the frame answers for the handler when the protocol is missing
  Handler run;
  std::string_view example = {};   // one command line, shown by "cryptosvc SUB --help"
  std::string_view details = {};   // more text for that page, or empty
  bool reads_hob_anchor = false;   // the global --anchor-type/--anchor-file matter to it
};

// A subcommand that writes its own report, text for people or JSON, and picks its own exit status
// (0 passed, 1 failed); bad input is a cli::UsageError as for the others.
struct ReportCommand {
  std::string_view name;
  std::string_view operands;
  std::string_view help;
  std::span<const cli::Option> options;
  int (*run)(Session &session);
  std::string_view example = {};
  std::string_view details = {};
};

// One source file per subcommand.
extern const Command kHashCommand;
extern const Command kVerifySignatureCommand;
extern const Command kGetAnchorCommand;
extern const Command kVerifyAnchorCommand;
extern const Command kCertOpCommand;
extern const ReportCommand kVerifyPeCommand;

// Lower-case hex of bytes, the form every subcommand prints.
std::string Hex(const uint8_t *bytes, size_t size);

// The bytes of an anchor or key file of the given type: an X.509 certificate may come as PEM (the
// slots take DER), any other type is passed as it is.
std::vector<uint8_t> ReadKeyFile(const EFI_GUID &type, const std::string &path, const std::string &option);

}  // namespace cryptosvc

#endif
