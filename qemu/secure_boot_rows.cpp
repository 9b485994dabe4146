#include "qemu/secure_boot_rows.h"

#include "driver/base/base_library.h"
#include "examples/secure_boot_verifier.h"
#include "qemu/debug_console.h"
#include "qemu/scenario_report.h"
#include "qemu/volume_file.h"
#include "uefi/uefi_secure_boot.h"

namespace {

constexpr UINTN ManifestMaxSize = 64u << 10;
constexpr UINTN ImageMaxSize = 32u << 20;
constexpr UINTN UpdateMaxSize = 256u << 10;
constexpr UINTN ScratchSize = 512u << 10;

// db appends and updates: non-volatile, boot and runtime access, time-based authenticated, append.
constexpr UINT32 DbWriteAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                     EFI_VARIABLE_RUNTIME_ACCESS |
                                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;

// A PK write replaces the variable; a KEK write appends as the db rows do.
constexpr UINT32 PkWriteAttributes = DbWriteAttributes & ~EFI_VARIABLE_APPEND_WRITE;

EFI_GUID gImageSecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
CHAR16 gDbName[] = {'d', 'b', 0};
CHAR16 gDbxName[] = {'d', 'b', 'x', 0};
CHAR16 gDbtName[] = {'d', 'b', 't', 0};
CHAR16 gPkName[] = {'P', 'K', 0};
CHAR16 gKekName[] = {'K', 'E', 'K', 0};
CHAR16 gSecureBootName[] = {'S', 'e', 'c', 'u', 'r', 'e', 'B', 'o', 'o', 't', 0};

// u"\\sb\\<folder>\\<name>" in Path (room for PathLength characters), or FALSE when it does not fit.
BOOLEAN BuildPath(const char16_t *Folder, const CHAR8 *Name, char16_t *Path, UINTN PathLength) {
  UINTN At = 0;
  for (const char16_t *F = Folder; *F != 0; F++) {
    // Keeps one place for the terminator: with a PathLength of 96, at most 95 characters are
    // copied.
    if (At + 1 >= PathLength) return FALSE;
    Path[At++] = *F;
  }
  for (const CHAR8 *N = Name; *N != 0; N++) {
    if (At + 1 >= PathLength) return FALSE;
    // Going through UINT8 stops sign extension: a byte 0xE9 becomes 0x00E9, not 0xFFE9.
    Path[At++] = static_cast<char16_t>(static_cast<UINT8>(*N));
  }
  Path[At] = 0;
  return TRUE;
}

const char16_t *FolderOf(SECURE_BOOT_ROW_KIND Kind) {
  switch (Kind) {
    case SecureBootDbAppend: return u"\\sb\\db\\";
    case SecureBootBootUpdate: return u"\\sb\\boot\\";
    case SecureBootImage: return u"\\sb\\images\\";
    default: return u"\\sb\\updates\\";
  }
}

// One manifest line, "db NAME", "boot NAME", "image NAME", "update NAME", "pk NAME" or "kek NAME", into Row.
BOOLEAN ParseLine(const UINT8 *Line, UINTN Length, SECURE_BOOT_ROW *Row) {
  struct KEYWORD {
    const CHAR8 *Word;
    SECURE_BOOT_ROW_KIND Kind;
  };
  static constexpr KEYWORD Keywords[] = {{"db ", SecureBootDbAppend},
                                         {"boot ", SecureBootBootUpdate},
                                         {"image ", SecureBootImage},
                                         {"update ", SecureBootUpdate},
                                         {"pk ", SecureBootPkWrite},
                                         {"kek ", SecureBootKekAppend}};
  for (const KEYWORD &Keyword : Keywords) {
    const UINTN WordLength = AsciiLength(Keyword.Word);
    if (Length <= WordLength || CompareBytes(Line, Keyword.Word, WordLength) != 0) continue;
    const UINTN NameLength = Length - WordLength;
    if (NameLength >= sizeof(Row->Name)) return FALSE;
    MoveBytes(Row->Name, Line + WordLength, NameLength);
    Row->Name[NameLength] = 0;
    Row->Kind = Keyword.Kind;
    return TRUE;
  }
  return FALSE;
}

VOID WriteVerdict(const CHAR8 *Who, EFI_STATUS Status, BOOLEAN Accepted) {
  DebugWrite(" ");
  DebugWrite(Who);
  DebugWrite(Accepted ? "=accepted (" : "=refused (");
  DebugWriteStatus(Status);
  DebugWrite(")");
}

// The variable a write goes to: PK or KEK under EFI_GLOBAL_VARIABLE, db, dbx or dbt under
// EFI_IMAGE_SECURITY_DATABASE_GUID.
struct SECURE_BOOT_VARIABLE {
  const CHAR8 *Label;
  CHAR16 *Name;
  EFI_GUID *Guid;
};

BOOLEAN EndsWith(const CHAR8 *Text, const CHAR8 *Tail) {
  const UINTN TextLength = AsciiLength(Text), TailLength = AsciiLength(Tail);
  return TextLength > TailLength && CompareBytes(Text + TextLength - TailLength, Tail, TailLength) == 0;
}

// The variable a row writes: PK for the new platform key, KEK for the append it signs; any other
// write names its variable in its file name, NAME.VAR.auth, and is a db append when it names none.
SECURE_BOOT_VARIABLE VariableOf(const SECURE_BOOT_ROW &Row) {
  static constexpr struct {
    const CHAR8 *Tail;
    SECURE_BOOT_VARIABLE Variable;
  } Named[] = {{".PK.auth", {"PK", gPkName, &gGlobalVariableGuid}},
               {".KEK.auth", {"KEK", gKekName, &gGlobalVariableGuid}},
               {".db.auth", {"db", gDbName, &gImageSecurityDatabaseGuid}},
               {".dbx.auth", {"dbx", gDbxName, &gImageSecurityDatabaseGuid}},
               {".dbt.auth", {"dbt", gDbtName, &gImageSecurityDatabaseGuid}}};
  if (Row.Kind == SecureBootPkWrite) return Named[0].Variable;
  if (Row.Kind == SecureBootKekAppend) return Named[1].Variable;
  for (const auto &Entry : Named) {
    if (EndsWith(Row.Name, Entry.Tail)) return Entry.Variable;
  }
  return Named[2].Variable;
}

VOID ReportRow(SECURE_BOOT_RUN *Run, const SECURE_BOOT_ROW &Row, const CHAR8 *Phase, EFI_STATUS Firmware,
               EFI_STATUS Driver) {
  const BOOLEAN Invert = Run->InvertRow[0] != 0 && AsciiLength(Run->InvertRow) == AsciiLength(Row.Name) &&
                         CompareBytes(Run->InvertRow, Row.Name, AsciiLength(Row.Name)) == 0;
  const BOOLEAN FirmwareAccepted = Firmware == EFI_SUCCESS;
  const BOOLEAN DriverAccepted = (Driver == EFI_SUCCESS) != Invert;
  DebugWrite(Row.Kind == SecureBootImage ? "IMAGE " : "UPDATE ");
  DebugWrite(Row.Name);
  if (Row.Kind != SecureBootImage) {
    DebugWrite(" phase=");
    DebugWrite(Phase);
    DebugWrite(" var=");
    DebugWrite(VariableOf(Row).Label);
  }
  WriteVerdict("firmware", Firmware, FirmwareAccepted);
  WriteVerdict("driver", Driver, DriverAccepted);
  const BOOLEAN Agree = FirmwareAccepted == DriverAccepted;
  DebugWrite(Agree ? " AGREE\n" : " DISAGREE\n");
  (Agree ? Run->Agree : Run->Disagree)++;
}

// The verifier's answer and the firmware's to one authenticated write: an append to the variable the
// row names, or a new PK.
VOID RunUpdate(SECURE_BOOT_RUN *Run, const SECURE_BOOT_ROW &Row, const CHAR8 *Phase, EFI_RUNTIME_SERVICES *Rt,
               CRYPTO_SERVICE_PROTOCOL *Crypto) {
  const SECURE_BOOT_VARIABLE Variable = VariableOf(Row);
  const UINT32 Attributes = Row.Kind == SecureBootPkWrite ? PkWriteAttributes : DbWriteAttributes;
  // The verifier reads the authorising variable (KEK, or PK) before the firmware writes anything, so
  // asking it first decides nothing for the firmware.
  const EFI_STATUS Driver = ExampleVerifyAuthenticatedWrite(Crypto, Rt->GetVariable, Variable.Name, Variable.Guid,
                                                            Attributes, Row.Data, Row.Size, Run->Scratch,
                                                            Run->ScratchSize);
  const EFI_STATUS Firmware = Rt->SetVariable(Variable.Name, Variable.Guid, Attributes, Row.Size, Row.Data);
  ReportRow(Run, Row, Phase, Firmware, Driver);
  if (Row.Kind == SecureBootDbAppend) {
    // The image rows need what these write (db certificates, dbx revocations, dbt time-stamp
    // anchors); a refused one would make them agree for nothing.
    CHAR8 Operation[96];
    const UINTN LabelLength = AsciiLength(Variable.Label);
    MoveBytes(Operation, Variable.Label, LabelLength);
    MoveBytes(Operation + LabelLength, " append ", 8);
    MoveBytes(Operation + LabelLength + 8, Row.Name, AsciiLength(Row.Name) + 1);
    ReportStatus(Phase, Operation, EFI_SUCCESS, Firmware);
  }
}

}  // namespace

EFI_STATUS PrepareSecureBootRun(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, SECURE_BOOT_RUN *Run) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  UINT8 SecureBoot = 0;
  UINTN Size = sizeof(SecureBoot);
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      SystemTable->RuntimeServices->GetVariable(gSecureBootName, &gGlobalVariableGuid, &Attributes, &Size, &SecureBoot);
  // A wrong or unreadable variable is reported as a failed case, but preparation goes on.
  ReportCheck("boot", "the SecureBoot variable", "1", !EFI_ERROR(Status) && SecureBoot == 1 ? "1" : "not 1",
              !EFI_ERROR(Status) && Size == 1 && SecureBoot == 1);

  VOID *Scratch = nullptr;
  Status = Bs->AllocatePool(EfiLoaderData, ScratchSize, &Scratch);
  if (EFI_ERROR(Status)) return Status;
  // Stays allocated on return, since the verifier calls of both later passes work in it.
  Run->Scratch = static_cast<UINT8 *>(Scratch);
  Run->ScratchSize = ScratchSize;

  UINT8 *Manifest = nullptr;
  UINTN ManifestSize = 0;
  Status = ReadVolumeFile(ImageHandle, Bs, u"\\sb\\manifest.txt", ManifestMaxSize, &Manifest, &ManifestSize);
  if (EFI_ERROR(Status)) return Status;
  UINTN Start = 0;
  // Runs one step past the last byte so that a final line without a newline is still parsed. For
  // "db a\r\n" the newline is at 5, the length 5 drops to 4 without the '\r', and the name is "a".
  // Blank lines are skipped.
  for (UINTN At = 0; At <= ManifestSize; At++) {
    if (At < ManifestSize && Manifest[At] != '\n') continue;
    UINTN Length = At - Start;
    if (Length > 0 && Manifest[Start + Length - 1] == '\r') Length--;
    if (Length > 0) {
      // The count is tested before the row is addressed, so a full table is never written past.
      // One row too many or one unknown line fails the whole preparation.
      if (Run->Count == SECURE_BOOT_MAX_ROWS || !ParseLine(Manifest + Start, Length, &Run->Rows[Run->Count])) {
        Bs->FreePool(Manifest);
        return EFI_INVALID_PARAMETER;
      }
      Run->Count++;
    }
    Start = At + 1;
  }
  Bs->FreePool(Manifest);

  // Payloads are read now: after ExitBootServices there is no file system.
  for (UINTN Index = 0; Index < Run->Count; Index++) {
    SECURE_BOOT_ROW &Row = Run->Rows[Index];
    // Images are needed only while boot services exist, so the boot pass reads them one at a time.
    if (Row.Kind == SecureBootImage) continue;
    char16_t Path[96];
    if (!BuildPath(FolderOf(Row.Kind), Row.Name, Path, sizeof(Path) / sizeof(Path[0]))) return EFI_INVALID_PARAMETER;
    Status = ReadVolumeFile(ImageHandle, Bs, Path, UpdateMaxSize, &Row.Data, &Row.Size);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

VOID RunSecureBootBootRows(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CRYPTO_SERVICE_PROTOCOL *Crypto,
                           SECURE_BOOT_RUN *Run) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  for (UINTN Index = 0; Index < Run->Count; Index++) {
    const SECURE_BOOT_ROW_KIND Kind = Run->Rows[Index].Kind;
    if (Kind == SecureBootDbAppend || Kind == SecureBootBootUpdate) {
      RunUpdate(Run, Run->Rows[Index], "boot", Rt, Crypto);
    }
  }
  for (UINTN Index = 0; Index < Run->Count; Index++) {
    const SECURE_BOOT_ROW &Row = Run->Rows[Index];
    if (Row.Kind != SecureBootImage) continue;
    char16_t Path[96];
    UINT8 *Image = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = BuildPath(FolderOf(Row.Kind), Row.Name, Path, sizeof(Path) / sizeof(Path[0]))
                            ? ReadVolumeFile(ImageHandle, Bs, Path, ImageMaxSize, &Image, &Size)
                            : EFI_INVALID_PARAMETER;
    if (EFI_ERROR(Status)) {
      ReportStatus("boot", Row.Name, EFI_SUCCESS, Status);
      continue;
    }
    EFI_HANDLE Loaded = nullptr;
    const EFI_STATUS Firmware = Bs->LoadImage(FALSE, ImageHandle, nullptr, Image, Size, &Loaded);
    // A security violation still leaves a loaded image behind, which is never started.
    if (Loaded != nullptr) Bs->UnloadImage(Loaded);
    const EFI_STATUS Driver =
        ExampleVerifySecureBootImage(Crypto, Rt->GetVariable, Image, Size, Run->Scratch, Run->ScratchSize);
    ReportRow(Run, Row, "boot", Firmware, Driver);
    Bs->FreePool(Image);
  }
}

VOID RunSecureBootRuntimeRows(EFI_RUNTIME_SERVICES *RuntimeServices, CRYPTO_SERVICE_PROTOCOL *Crypto,
                              SECURE_BOOT_RUN *Run) {
  for (UINTN Index = 0; Index < Run->Count; Index++) {
    const SECURE_BOOT_ROW_KIND Kind = Run->Rows[Index].Kind;
    if (Kind == SecureBootUpdate || Kind == SecureBootPkWrite || Kind == SecureBootKekAppend) {
      RunUpdate(Run, Run->Rows[Index], "runtime", RuntimeServices, Crypto);
    }
  }
  DebugWrite("SECURE-BOOT rows=");
  DebugWriteDecimal(Run->Agree + Run->Disagree);
  DebugWrite(" agree=");
  DebugWriteDecimal(Run->Agree);
  DebugWrite(" disagree=");
  DebugWriteDecimal(Run->Disagree);
  DebugWrite("\n");
}
