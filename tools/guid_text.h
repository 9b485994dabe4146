// EFI_GUID in registry format, "5F87BA17-957D-433D-9E15-C0E7C8798899": Data1, Data2 and Data3 as
// numbers, then the eight Data4 bytes in memory order, split 2 and 6.
#ifndef TOOLS_GUID_TEXT_H_
#define TOOLS_GUID_TEXT_H_

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tools/cli_options.h"
#include "uefi/uefi_base.h"

// Accepts exactly 8-4-4-4-12 hex digits of either case, nothing around them; false leaves *guid
// as it was.
bool ParseGuid(const std::string &text, EFI_GUID *guid);

// Upper-case hex digits.
std::string FormatGuid(const EFI_GUID &guid);

inline bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct NamedGuid {
  std::string_view name;
  EFI_GUID guid;
};

// The GUID of the table entry whose name text is (in any case), else text read as a GUID; nothing
// when it is neither, so that each option words its own refusal. Entries need .name and .guid.
template <typename Table>
std::optional<EFI_GUID> LookupGuid(const std::string &text, const Table &names) {
  for (const auto &n : names) {
    if (cli::SameName(text, n.name)) return n.guid;
  }
  EFI_GUID guid;
  if (!ParseGuid(text, &guid)) return std::nullopt;
  return guid;
}

#endif
