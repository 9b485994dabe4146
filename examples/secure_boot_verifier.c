/*
 * A Secure Boot verifier over CRYPTO_SERVICE_PROTOCOL: the image check of a platform's security
 * architecture handler and the check of an authenticated write to PK, KEK, db, dbx or dbt. Plain
 * C11 over this repository's uefi/ layer.
 *
 * Every byte of the image, the payload and the variables is read with its length checked first,
 * through offsets compared against the bytes that remain, never through pointer sums that could
 * wrap. Nothing is copied: the Authenticode ranges go to Hash as a fragment list over the image.
 */
#include "examples/secure_boot_verifier.h"

#include "uefi/uefi_guids.h"

static const EFI_GUID ImageSecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
static const EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID CertX509Guid = EFI_CERT_X509_GUID;
static const EFI_GUID CertTypePkcs7Guid = EFI_CERT_TYPE_PKCS7_GUID;

/* Indexed by the HASH_ID that CERT_OP_GET_DIGEST_ALGORITHM reports. */
#define HASH_ID_SHA256 1u
#define HASH_ID_COUNT 4u
static const EFI_GUID HashGuids[HASH_ID_COUNT] = {EFI_HASH_ALGORITHM_SHA1_GUID, EFI_HASH_ALGORITHM_SHA256_GUID,
                                                  EFI_HASH_ALGORITHM_SHA384_GUID, EFI_HASH_ALGORITHM_SHA512_GUID};
static const UINT8 DigestSizes[HASH_ID_COUNT] = {20, 32, 48, 64};
#define MAX_DIGEST_SIZE 64u
#define SHA256_SIZE 32u

/* Image digests in a database, by HASH_ID. */
static const EFI_GUID DigestCertGuids[HASH_ID_COUNT] = {EFI_CERT_SHA1_GUID, EFI_CERT_SHA256_GUID,
                                                        EFI_CERT_SHA384_GUID, EFI_CERT_SHA512_GUID};
/* Certificate hashes (a TBSCertificate's digest, then the EFI_TIME of revocation), by HASH_ID; SHA-1 has
 * none. */
static const EFI_GUID TbsCertGuids[HASH_ID_COUNT] = {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
                                                     EFI_CERT_X509_SHA256_GUID,
                                                     EFI_CERT_X509_SHA384_GUID,
                                                     EFI_CERT_X509_SHA512_GUID};
#define HASH_ID_FIRST_TBS 1u
#define REVOCATION_TIME_SIZE 16u

/* GetVariable takes non-const names. */
static CHAR16 DbName[] = {'d', 'b', 0};
static CHAR16 DbxName[] = {'d', 'b', 'x', 0};
static CHAR16 DbtName[] = {'d', 'b', 't', 0};
static CHAR16 KekName[] = {'K', 'E', 'K', 0};
static CHAR16 PkName[] = {'P', 'K', 0};

/* Offsets of the PE32+ headers and records read here. */
#define DOS_HEADER_SIZE 64u
#define DOS_LFANEW 0x3Cu
#define PE_SIGNATURE 0x00004550u /* "PE\0\0" */
#define COFF_HEADER_END 24u      /* signature and COFF header */
#define COFF_NUMBER_OF_SECTIONS 6u
#define COFF_SIZE_OF_OPTIONAL_HEADER 20u
#define PE32_MAGIC 0x010Bu
#define PE32_PLUS_MAGIC 0x020Bu
#define OPTIONAL_SIZE_OF_HEADERS 60u
#define OPTIONAL_CHECKSUM 64u
#define PE32_NUMBER_OF_RVA_AND_SIZES 92u /* PE32: a 4-octet ImageBase and BaseOfData, 4-octet stack and heap sizes */
#define PE32_DIRECTORIES 96u
#define PE32_PLUS_NUMBER_OF_RVA_AND_SIZES 108u
#define PE32_PLUS_DIRECTORIES 112u
#define DIRECTORY_ENTRY_SIZE 8u
#define MAX_DIRECTORIES 16u
#define CERTIFICATE_DIRECTORY 4u
#define SECTION_HEADER_SIZE 40u
#define SECTION_SIZE_OF_RAW_DATA 16u
#define SECTION_POINTER_TO_RAW_DATA 20u

/* Headers (three ranges around CheckSum and the table entry), sections, and what follows them. */
#define MAX_FRAGMENTS (3u + EXAMPLE_MAX_IMAGE_SECTIONS + 1u)

/* The driver's Hash refuses fragments of 4 GiB or more; smaller images keep every range below. */
#define MAX_IMAGE_SIZE 0xFFFFFFFFull

static UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }

static UINT32 Read32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

static BOOLEAN SameBytes(const UINT8 *A, const UINT8 *B, UINTN Size) {
  UINTN Index;
  for (Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

/* An EFI_GUID in memory is its 16 wire octets on x86-64. */
static BOOLEAN GuidAt(const EFI_GUID *Guid, const UINT8 *Bytes) { return SameBytes((const UINT8 *)Guid, Bytes, 16); }

static BOOLEAN SameGuid(const EFI_GUID *A, const EFI_GUID *B) { return GuidAt(A, (const UINT8 *)B); }

static BOOLEAN SameName(const CHAR16 *A, const CHAR16 *B) {
  UINTN Index;
  for (Index = 0; A[Index] == B[Index]; Index++) {
    if (A[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- Signature databases (EFI_SIGNATURE_LIST after EFI_SIGNATURE_LIST) ---- */

#define SIGNATURE_LIST_HEADER 28u
#define SIGNATURE_OWNER 16u

/* Digest entries are exactly a digest, certificate-hash entries a digest and a revocation time. */
static BOOLEAN EntrySizeFits(const UINT8 *List, UINT32 EntrySize) {
  UINTN HashId;
  for (HashId = 0; HashId < HASH_ID_COUNT; HashId++) {
    if (GuidAt(&DigestCertGuids[HashId], List)) {
      return EntrySize == SIGNATURE_OWNER + DigestSizes[HashId];
    }
    if (HashId >= HASH_ID_FIRST_TBS && GuidAt(&TbsCertGuids[HashId], List)) {
      return EntrySize == SIGNATURE_OWNER + DigestSizes[HashId] + REVOCATION_TIME_SIZE;
    }
  }
  return TRUE;
}

static BOOLEAN DatabaseHasType(const UINT8 *Database, UINTN Size, const EFI_GUID *Type) {
  UINTN At;
  for (At = 0; At < Size; At += Read32(Database + At + 16)) {
    if (GuidAt(Type, Database + At)) {
      return TRUE;
    }
  }
  return FALSE;
}

/* Every list whole and inside the data, with a whole number of at least one entry, each larger than
 * its owner GUID; digest and certificate-hash entries of their exact size. A database that is not is
 * refused whole. */
static BOOLEAN DatabaseWellFormed(const UINT8 *Database, UINTN Size) {
  UINTN At = 0;
  while (At < Size) {
    const UINT8 *List = Database + At;
    const UINTN Left = Size - At;
    UINT32 ListSize, HeaderSize, EntrySize, Body;
    if (Left < SIGNATURE_LIST_HEADER) {
      return FALSE;
    }
    ListSize = Read32(List + 16);
    HeaderSize = Read32(List + 20);
    EntrySize = Read32(List + 24);
    if (ListSize < SIGNATURE_LIST_HEADER || ListSize > Left || HeaderSize > ListSize - SIGNATURE_LIST_HEADER) {
      return FALSE;
    }
    Body = ListSize - SIGNATURE_LIST_HEADER - HeaderSize;
    if (EntrySize <= SIGNATURE_OWNER || Body == 0 || Body % EntrySize != 0) {
      return FALSE;
    }
    if (!EntrySizeFits(List, EntrySize)) {
      return FALSE;
    }
    At += ListSize;
  }
  return TRUE;
}

/* Where the next entry of a well-formed database is: the list's offset, then the entry's in it. */
typedef struct {
  UINTN List;
  UINTN Entry;
} DATABASE_CURSOR;

/* The signature data (without its owner) of the next entry of Type, or FALSE at the end. */
static BOOLEAN NextSignature(const UINT8 *Database, UINTN Size, const EFI_GUID *Type, DATABASE_CURSOR *Cursor,
                             const UINT8 **Data, UINTN *DataSize) {
  while (Cursor->List < Size) {
    const UINT8 *List = Database + Cursor->List;
    const UINT32 ListSize = Read32(List + 16);
    const UINT32 EntrySize = Read32(List + 24);
    if (GuidAt(Type, List)) {
      const UINTN First = SIGNATURE_LIST_HEADER + (UINTN)Read32(List + 20);
      if (Cursor->Entry < First) {
        Cursor->Entry = First;
      }
      if (Cursor->Entry < ListSize) {
        *Data = List + Cursor->Entry + SIGNATURE_OWNER;
        *DataSize = EntrySize - SIGNATURE_OWNER;
        Cursor->Entry += EntrySize;
        return TRUE;
      }
    }
    Cursor->List += ListSize;
    Cursor->Entry = 0;
  }
  return FALSE;
}

/* The signature data of the entry of Type that is Data, or NULL. */
static const UINT8 *DatabaseFind(const UINT8 *Database, UINTN Size, const EFI_GUID *Type, const UINT8 *Data,
                                 UINTN DataSize) {
  DATABASE_CURSOR Cursor = {0, 0};
  const UINT8 *Entry;
  UINTN EntrySize;
  while (NextSignature(Database, Size, Type, &Cursor, &Entry, &EntrySize)) {
    if (EntrySize == DataSize && SameBytes(Entry, Data, DataSize)) {
      return Entry;
    }
  }
  return NULL;
}

/* Records what decided: the kind and the entry (Type, Entry, EntrySize); the caller sets Signature. */
static VOID Decide(EXAMPLE_IMAGE_DECISION *Decision, UINT32 DecidedBy, const EFI_GUID *Type, const UINT8 *Entry,
                   UINTN EntrySize) {
  Decision->DecidedBy = DecidedBy;
  Decision->Type = *Type;
  Decision->Entry = Entry;
  Decision->EntrySize = EntrySize;
  Decision->Certificate = NULL;
  Decision->CertificateSize = 0;
}

/*
 * Reads a signature database into Buffer and checks its form; a missing variable is an empty
 * database. Any other GetVariable failure refuses: a database that cannot be read forbids nothing
 * and allows nothing that could be trusted.
 */
static EFI_STATUS ReadDatabase(EXAMPLE_GET_VARIABLE GetVariable, CHAR16 *Name, const EFI_GUID *Vendor, UINT8 *Buffer,
                               UINTN BufferSize, UINTN *Size) {
  EFI_GUID Guid = *Vendor;
  UINT32 Attributes = 0;
  UINTN DataSize = BufferSize;
  const EFI_STATUS Status = GetVariable(Name, &Guid, &Attributes, &DataSize, Buffer);
  *Size = 0;
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Status != EFI_SUCCESS || DataSize > BufferSize || !DatabaseWellFormed(Buffer, DataSize)) {
    return EFI_SECURITY_VIOLATION;
  }
  *Size = DataSize;
  return EFI_SUCCESS;
}

/* ---- The PE32+ image and its Authenticode ranges ---- */

typedef struct {
  UINT64 CheckSum;         /* file offset of the optional header's CheckSum */
  UINT64 CertificateEntry; /* file offset of data directory 4 */
  UINT64 SizeOfHeaders;
  UINT64 SectionTable;
  UINTN RawCount;                              /* sections with raw data */
  UINT32 RawStart[EXAMPLE_MAX_IMAGE_SECTIONS]; /* by ascending PointerToRawData */
  UINT32 RawSize[EXAMPLE_MAX_IMAGE_SECTIONS];
  UINT64 RawEnd;     /* end of the headers and of every section's raw data */
  UINT64 TableStart; /* the certificate table, a file offset; TableSize 0 when unsigned */
  UINT64 TableSize;
} IMAGE_LAYOUT;

/* Octets that round Length up to a multiple of 8. */
static UINT64 EntryPadding(UINT32 Length) { return (8u - (Length & 7u)) & 7u; }

/*
 * The table walked as the firmware walks it: each entry's dwLength rounded up to 8, the rounded
 * entry inside the table. An entry of 8 octets or less (24 for the GUID type, below 8 for another
 * type), one that runs past the table or a remainder of 8 octets or less ends the walk, and a walk
 * that does not end exactly at the table's end refuses the image, whatever entry verified.
 */
static BOOLEAN TableWellFormed(const UINT8 *Image, const IMAGE_LAYOUT *Layout) {
  const UINT64 End = Layout->TableStart + Layout->TableSize;
  UINT64 At = Layout->TableStart;
  while (At < End) {
    const UINT64 Left = End - At;
    UINT32 Length;
    UINT16 Type;
    if (Left <= sizeof(WIN_CERTIFICATE)) {
      return FALSE;
    }
    Length = Read32(Image + At);
    Type = Read16(Image + At + 6);
    if (Left < Length || Left - Length < EntryPadding(Length)) {
      return FALSE;
    }
    if ((Type == WIN_CERT_TYPE_PKCS_SIGNED_DATA && Length <= sizeof(WIN_CERTIFICATE)) ||
        (Type == WIN_CERT_TYPE_EFI_GUID && Length <= sizeof(WIN_CERTIFICATE_UEFI_GUID)) ||
        Length < sizeof(WIN_CERTIFICATE)) {
      return FALSE;
    }
    At += Length + EntryPadding(Length);
  }
  return At == End;
}

/*
 * The reading of the firmware's PE loader: MZ, e_lfanew past the DOS header, PE\0\0, a PE32 or PE32+
 * optional header whose SizeOfOptionalHeader is exactly what NumberOfRvaAndSizes (at most 16, and
 * past the certificate directory) gives, the section table inside SizeOfHeaders, each section's raw
 * data between the headers and the end of the file (overlaps and FileAlignment left unread, as the
 * firmware leaves them), and the certificate table past all of them, inside the file and walked as
 * the firmware walks it.
 */
static BOOLEAN ReadImageLayout(const UINT8 *Image, UINTN ImageSize, IMAGE_LAYOUT *Layout) {
  UINT64 PeHeader, Optional, OptionalSize, Sections, Index, DirectoriesAt;
  UINT32 Directories;
  UINT16 Magic;
  const UINT8 *Entry;

  if (ImageSize < DOS_HEADER_SIZE || ImageSize > MAX_IMAGE_SIZE || Read16(Image) != 0x5A4D) {
    return FALSE;
  }
  PeHeader = Read32(Image + DOS_LFANEW);
  if (PeHeader < DOS_HEADER_SIZE || PeHeader + COFF_HEADER_END > ImageSize ||
      Read32(Image + PeHeader) != PE_SIGNATURE) {
    return FALSE;
  }
  Sections = Read16(Image + PeHeader + COFF_NUMBER_OF_SECTIONS);
  OptionalSize = Read16(Image + PeHeader + COFF_SIZE_OF_OPTIONAL_HEADER);
  Optional = PeHeader + COFF_HEADER_END;
  if (Optional + 2 > ImageSize) {
    return FALSE;
  }
  Magic = Read16(Image + Optional);
  if (Magic != PE32_MAGIC && Magic != PE32_PLUS_MAGIC) {
    return FALSE;
  }
  DirectoriesAt = Magic == PE32_MAGIC ? PE32_DIRECTORIES : PE32_PLUS_DIRECTORIES;
  if (OptionalSize < DirectoriesAt || Optional + OptionalSize > ImageSize) {
    return FALSE;
  }
  Directories = Read32(Image + Optional + (Magic == PE32_MAGIC ? PE32_NUMBER_OF_RVA_AND_SIZES
                                                                : PE32_PLUS_NUMBER_OF_RVA_AND_SIZES));
  if (Directories <= CERTIFICATE_DIRECTORY || Directories > MAX_DIRECTORIES ||
      OptionalSize - DirectoriesAt != (UINT64)Directories * DIRECTORY_ENTRY_SIZE) {
    return FALSE;
  }
  Layout->CheckSum = Optional + OPTIONAL_CHECKSUM;
  Layout->CertificateEntry = Optional + DirectoriesAt + CERTIFICATE_DIRECTORY * DIRECTORY_ENTRY_SIZE;
  Layout->SizeOfHeaders = Read32(Image + Optional + OPTIONAL_SIZE_OF_HEADERS);
  Layout->SectionTable = Optional + OptionalSize;
  if (Sections > EXAMPLE_MAX_IMAGE_SECTIONS || Layout->SizeOfHeaders > ImageSize ||
      Layout->SectionTable + Sections * SECTION_HEADER_SIZE > Layout->SizeOfHeaders) {
    return FALSE;
  }

  /* Insertion sort by PointerToRawData; equal starts keep table order. */
  Layout->RawCount = 0;
  for (Index = 0; Index < Sections; Index++) {
    const UINT8 *Header = Image + Layout->SectionTable + Index * SECTION_HEADER_SIZE;
    const UINT32 Size = Read32(Header + SECTION_SIZE_OF_RAW_DATA);
    const UINT32 Start = Read32(Header + SECTION_POINTER_TO_RAW_DATA);
    UINTN Slot;
    if (Size == 0) {
      continue;
    }
    if (Start < Layout->SizeOfHeaders || (UINT64)Start + Size > ImageSize) {
      return FALSE;
    }
    for (Slot = Layout->RawCount; Slot > 0 && Layout->RawStart[Slot - 1] > Start; Slot--) {
      Layout->RawStart[Slot] = Layout->RawStart[Slot - 1];
      Layout->RawSize[Slot] = Layout->RawSize[Slot - 1];
    }
    Layout->RawStart[Slot] = Start;
    Layout->RawSize[Slot] = Size;
    Layout->RawCount++;
  }
  /* Overlapping raw data is hashed once per section, as the firmware and the signers hash it. */
  Layout->RawEnd = Layout->SizeOfHeaders;
  for (Index = 0; Index < Layout->RawCount; Index++) {
    if ((UINT64)Layout->RawStart[Index] + Layout->RawSize[Index] > Layout->RawEnd) {
      Layout->RawEnd = (UINT64)Layout->RawStart[Index] + Layout->RawSize[Index];
    }
  }

  Entry = Image + Layout->CertificateEntry;
  Layout->TableStart = Read32(Entry);
  Layout->TableSize = Read32(Entry + 4);
  if (Layout->TableSize == 0) {
    return TRUE;
  }
  return Layout->TableStart >= Layout->RawEnd && Layout->TableStart + Layout->TableSize <= ImageSize &&
         TableWellFormed(Image, Layout);
}

static VOID AddRange(const UINT8 *Image, UINT64 From, UINT64 To, UINT8 **Fragments, UINTN *Sizes, UINTN *Count) {
  if (To > From) {
    Fragments[*Count] = (UINT8 *)Image + From; /* Hash only reads its fragments */
    Sizes[*Count] = (UINTN)(To - From);
    (*Count)++;
  }
}

/*
 * The Authenticode image digest: the headers without CheckSum and the certificate-table entry,
 * each section's raw data by ascending PointerToRawData, then FileSize - CertSize - SUM octets from
 * SUM, where SUM counts the headers and every section's raw data. That last range is the one the
 * firmware and the format's signers hash whatever gaps lie between the sections. A file too short
 * for it (overlapping sections count twice) is refused, as the firmware refuses it.
 */
static EFI_STATUS ImageDigest(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *Image, UINTN ImageSize,
                              const IMAGE_LAYOUT *Layout, UINTN HashId, UINT8 *Digest) {
  UINT8 *Fragments[MAX_FRAGMENTS];
  UINTN Sizes[MAX_FRAGMENTS];
  UINTN Count = 0;
  UINTN Index;
  UINT64 Hashed = Layout->SizeOfHeaders;
  AddRange(Image, 0, Layout->CheckSum, Fragments, Sizes, &Count);
  AddRange(Image, Layout->CheckSum + 4, Layout->CertificateEntry, Fragments, Sizes, &Count);
  AddRange(Image, Layout->CertificateEntry + DIRECTORY_ENTRY_SIZE, Layout->SizeOfHeaders, Fragments, Sizes, &Count);
  for (Index = 0; Index < Layout->RawCount; Index++) {
    AddRange(Image, Layout->RawStart[Index], (UINT64)Layout->RawStart[Index] + Layout->RawSize[Index], Fragments, Sizes,
             &Count);
    Hashed += Layout->RawSize[Index];
  }
  if (ImageSize > Hashed) {
    if (ImageSize - Hashed < Layout->TableSize) {
      return EFI_SECURITY_VIOLATION;
    }
    AddRange(Image, Hashed, ImageSize - Layout->TableSize, Fragments, Sizes, &Count);
  }
  return Crypto->Hash(Crypto, &HashGuids[HashId], Count, Fragments, Sizes, Digest);
}

/* The DER SignedData of an entry's content, without what follows it inside dwLength (the firmware
 * reads the first element and lets any padding be); FALSE when the content does not begin with one
 * DER SEQUENCE inside it. */
static BOOLEAN WithoutPadding(const UINT8 *Content, UINTN ContentSize, UINTN *DerSize) {
  UINTN Header = 2, Length, Octets, Index;
  if (ContentSize < 2 || Content[0] != 0x30) {
    return FALSE;
  }
  Length = Content[1];
  if (Length & 0x80) {
    Octets = Length & 0x7F;
    if (Octets == 0 || Octets > 4 || ContentSize < 2 + Octets) {
      return FALSE;
    }
    Length = 0;
    for (Index = 0; Index < Octets; Index++) {
      Length = (Length << 8) | Content[2 + Index];
    }
    Header += Octets;
  }
  if (Length > ContentSize - Header) {
    return FALSE;
  }
  *DerSize = Header + Length;
  return TRUE;
}

/* CERT_OP_GET_DIGEST_ALGORITHM: the SignedData's HASH_ID, or HASH_ID_COUNT for none we can use. */
static UINTN DigestAlgorithm(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize) {
  UINT8 Id = 0xFF;
  UINT8 *Output = &Id;
  UINTN OutputSize = 1;
  if (EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, NULL, 0, &Output, &OutputSize,
                                             CERT_OP_GET_DIGEST_ALGORITHM)) ||
      Id >= HASH_ID_COUNT) {
    return HASH_ID_COUNT;
  }
  return Id;
}

/* CERT_OP_VERIFY with the caller's digest in *Output: a fresh copy each call, since the slot may
 * write through its outputs. */
static BOOLEAN VerifiesUnder(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize,
                             const UINT8 *Certificate, UINTN CertificateSize, const UINT8 *Digest, UINTN DigestSize) {
  UINT8 Copy[MAX_DIGEST_SIZE];
  UINT8 *Output = Copy;
  UINTN OutputSize = DigestSize;
  UINTN Index;
  for (Index = 0; Index < DigestSize; Index++) {
    Copy[Index] = Digest[Index];
  }
  return !EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, Certificate, CertificateSize,
                                                 &Output, &OutputSize, CERT_OP_VERIFY));
}

/* ---- Revocation: dbx's certificates and certificate hashes, dbt's time-stamp authorities ---- */

/* A SEQUENCE's header length and content length, the content inside Size. */
static BOOLEAN DerElement(const UINT8 *Bytes, UINTN Size, UINTN *Header, UINTN *Length) {
  UINTN Octets, Index, Value;
  if (Size < 2 || Bytes[0] != 0x30) {
    return FALSE;
  }
  Value = Bytes[1];
  *Header = 2;
  if (Value & 0x80) {
    Octets = Value & 0x7F;
    if (Octets == 0 || Octets > 4 || Size - 2 < Octets) {
      return FALSE;
    }
    Value = 0;
    for (Index = 0; Index < Octets; Index++) {
      Value = (Value << 8) | Bytes[2 + Index];
    }
    *Header += Octets;
  }
  if (Value > Size - *Header) {
    return FALSE;
  }
  *Length = Value;
  return TRUE;
}

/* The TBSCertificate of a DER certificate: the first element inside its outer SEQUENCE, both lengths
 * inside Size. Certificates the driver took are DER, so this is the span their signature covers. */
static BOOLEAN TbsCertificate(const UINT8 *Certificate, UINTN Size, const UINT8 **Tbs, UINTN *TbsSize) {
  UINTN Header, Length, InnerHeader, InnerLength;
  if (!DerElement(Certificate, Size, &Header, &Length) ||
      !DerElement(Certificate + Header, Length, &InnerHeader, &InnerLength)) {
    return FALSE;
  }
  *Tbs = Certificate + Header;
  *TbsSize = InnerHeader + InnerLength;
  return TRUE;
}

/* Is Record (a certificate-hash entry of HashId) the digest of this certificate's TBSCertificate?
 * A certificate whose TBSCertificate cannot be found or hashed matches, so that it is never let by. */
static BOOLEAN TbsHashIs(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *Certificate, UINTN CertificateSize,
                         UINTN HashId, const UINT8 *Record) {
  UINT8 Digest[MAX_DIGEST_SIZE];
  const UINT8 *Tbs;
  UINTN TbsSize;
  UINT8 *Fragment;
  if (!TbsCertificate(Certificate, CertificateSize, &Tbs, &TbsSize)) {
    return TRUE;
  }
  Fragment = (UINT8 *)Tbs; /* Hash only reads its fragments */
  if (EFI_ERROR(Crypto->Hash(Crypto, &HashGuids[HashId], 1, &Fragment, &TbsSize, Digest))) {
    return TRUE;
  }
  return SameBytes(Digest, Record, DigestSizes[HashId]);
}

/* Days before each month of a common year. */
static const UINT16 DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

static BOOLEAN IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

/*
 * An EFI_TIME (Year, Month, Day, Hour, Minute, Second, read as UTC; Nanosecond, TimeZone and Daylight
 * not read, as the firmware reads none of them) in seconds since 1970. FALSE for a time before 1970 or
 * with a field outside its range (Month 1-12, Day within its month, Hour 0-23, Minute and Second 0-59).
 */
static BOOLEAN SecondsSince1970(const UINT8 *Time, UINT64 *Seconds) {
  const UINT32 Year = Read16(Time);
  const UINT32 Month = Time[2], Day = Time[3], Hour = Time[4], Minute = Time[5], Second = Time[6];
  UINT32 MonthDays, Y;
  UINT64 Days;
  if (Year < 1970 || Month < 1 || Month > 12 || Hour > 23 || Minute > 59 || Second > 59) {
    return FALSE;
  }
  MonthDays = (Month == 12 ? 365u : DaysBeforeMonth[Month]) - DaysBeforeMonth[Month - 1];
  if (Month == 2 && IsLeapYear(Year)) {
    MonthDays++;
  }
  if (Day < 1 || Day > MonthDays) {
    return FALSE;
  }
  Days = 0;
  for (Y = 1970; Y < Year; Y++) {
    Days += IsLeapYear(Y) ? 366u : 365u;
  }
  Days += DaysBeforeMonth[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1u : 0u) + (Day - 1);
  *Seconds = ((Days * 24 + Hour) * 60 + Minute) * 60 + Second;
  return TRUE;
}

static BOOLEAN IsTimeZero(const UINT8 *Time) {
  UINTN Index;
  for (Index = 0; Index < 7; Index++) {
    if (Time[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

/* The databases an image is judged under, read once. */
typedef struct {
  const UINT8 *Db;
  UINTN DbSize;
  const UINT8 *Dbx;
  UINTN DbxSize;
  const UINT8 *Dbt;
  UINTN DbtSize;
} DATABASES;

/*
 * Does the entry's RFC 3161 time-stamp verify (CERT_OP_VERIFY_TIMESTAMP) under some EFI_CERT_X509_GUID
 * certificate of dbt with a genTime not later than RevocationTime? That is the firmware's comparison
 * (signing time <= revocation time, whole seconds). A revocation time of zero, or one that is no time
 * (SecondsSince1970), revokes always.
 */
static BOOLEAN TimeStampedBefore(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize,
                                 const UINT8 *Digest, UINTN DigestSize, const UINT8 *RevocationTime,
                                 const DATABASES *Databases) {
  DATABASE_CURSOR Cursor = {0, 0};
  const UINT8 *Tsa;
  UINTN TsaSize, Index;
  UINT64 Revoked;
  if (IsTimeZero(RevocationTime) || !SecondsSince1970(RevocationTime, &Revoked)) {
    return FALSE;
  }
  while (NextSignature(Databases->Dbt, Databases->DbtSize, &CertX509Guid, &Cursor, &Tsa, &TsaSize)) {
    UINT8 Copy[MAX_DIGEST_SIZE];
    UINT8 *Output = Copy;
    UINTN OutputSize = DigestSize;
    for (Index = 0; Index < DigestSize; Index++) {
      Copy[Index] = Digest[Index];
    }
    if (!EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, Tsa, TsaSize, &Output, &OutputSize,
                                                CERT_OP_VERIFY_TIMESTAMP)) &&
        (UINT64)(UINT32)OutputSize <= Revoked) {
      return TRUE;
    }
  }
  return FALSE;
}

static BOOLEAN DbxHasCertificateHashes(const DATABASES *Databases) {
  UINTN HashId;
  for (HashId = HASH_ID_FIRST_TBS; HashId < HASH_ID_COUNT; HashId++) {
    if (DatabaseHasType(Databases->Dbx, Databases->DbxSize, &TbsCertGuids[HashId])) {
      return TRUE;
    }
  }
  return FALSE;
}

/*
 * Is the entry forbidden by a certificate hash of dbx? Each EFI_CERT_X509_SHA256/384/512 record is
 * given to the driver as the anchor of CERT_OP_CHECK_TRUST, which compares it with the TBSCertificate
 * of the signer and of the certificates that issued the signer; the chain's top certificate
 * (CERT_OP_GET_CHAIN_TOP_CERT) is compared here. A hit forbids unless the time-stamp exception holds.
 */
static BOOLEAN ChainHashForbidden(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize,
                                  const UINT8 *Digest, UINTN DigestSize, const DATABASES *Databases,
                                  EXAMPLE_IMAGE_DECISION *Decision) {
  UINT8 *Top = NULL;
  UINTN TopSize = 0, HashId;
  if (!DbxHasCertificateHashes(Databases)) {
    return FALSE;
  }
  if (EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, NULL, 0, &Top, &TopSize,
                                             CERT_OP_GET_CHAIN_TOP_CERT))) {
    Top = NULL;
  }
  for (HashId = HASH_ID_FIRST_TBS; HashId < HASH_ID_COUNT; HashId++) {
    DATABASE_CURSOR Cursor = {0, 0};
    const UINT8 *Record;
    UINTN RecordSize;
    while (NextSignature(Databases->Dbx, Databases->DbxSize, &TbsCertGuids[HashId], &Cursor, &Record, &RecordSize)) {
      const BOOLEAN Hit = !EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, Record,
                                                                  RecordSize, NULL, NULL, CERT_OP_CHECK_TRUST)) ||
                          (Top != NULL && TbsHashIs(Crypto, Top, TopSize, HashId, Record));
      if (Hit && !TimeStampedBefore(Crypto, SignedData, SignedDataSize, Digest, DigestSize,
                                    Record + DigestSizes[HashId], Databases)) {
        Decide(Decision, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH, &TbsCertGuids[HashId], Record, RecordSize);
        return TRUE;
      }
    }
  }
  return FALSE;
}

/*
 * Is this signature entry forbidden by dbx? When it verifies (CERT_OP_VERIFY over its image digest)
 * under an EFI_CERT_X509_GUID certificate of dbx, its signer being that certificate or chaining to it,
 * the driver matching certificates by their TBSCertificate; or by a certificate hash
 * (ChainHashForbidden). An entry whose signer cannot be found is forbidden once dbx holds anything,
 * as the firmware does.
 */
static BOOLEAN EntryForbidden(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize,
                              const UINT8 *Digest, UINTN DigestSize, const DATABASES *Databases,
                              EXAMPLE_IMAGE_DECISION *Decision) {
  DATABASE_CURSOR Cursor = {0, 0};
  const UINT8 *Certificate;
  UINTN CertificateSize;
  UINT8 *Signer = NULL;
  UINTN SignerSize = 0;
  if (Databases->DbxSize == 0) {
    return FALSE;
  }
  if (EFI_ERROR(Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, NULL, 0, &Signer, &SignerSize,
                                             CERT_OP_GET_SIGNER_CERT)) ||
      Signer == NULL) {
    Decide(Decision, EXAMPLE_DECIDED_BY_UNKNOWN_SIGNER, &CertX509Guid, NULL, 0);
    return TRUE;
  }
  while (NextSignature(Databases->Dbx, Databases->DbxSize, &CertX509Guid, &Cursor, &Certificate, &CertificateSize)) {
    if (VerifiesUnder(Crypto, SignedData, SignedDataSize, Certificate, CertificateSize, Digest, DigestSize)) {
      Decide(Decision, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE, &CertX509Guid, Certificate, CertificateSize);
      return TRUE;
    }
  }
  return ChainHashForbidden(Crypto, SignedData, SignedDataSize, Digest, DigestSize, Databases, Decision);
}

/* Is the certificate's TBSCertificate hash a record of dbx that the entry's time-stamp does not pass? */
static BOOLEAN CertificateHashRevoked(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *Certificate,
                                      UINTN CertificateSize, const UINT8 *SignedData, UINTN SignedDataSize,
                                      const UINT8 *Digest, UINTN DigestSize, const DATABASES *Databases,
                                      EXAMPLE_IMAGE_DECISION *Decision) {
  UINTN HashId;
  for (HashId = HASH_ID_FIRST_TBS; HashId < HASH_ID_COUNT; HashId++) {
    DATABASE_CURSOR Cursor = {0, 0};
    const UINT8 *Record;
    UINTN RecordSize;
    while (NextSignature(Databases->Dbx, Databases->DbxSize, &TbsCertGuids[HashId], &Cursor, &Record, &RecordSize)) {
      if (TbsHashIs(Crypto, Certificate, CertificateSize, HashId, Record) &&
          !TimeStampedBefore(Crypto, SignedData, SignedDataSize, Digest, DigestSize, Record + DigestSizes[HashId],
                             Databases)) {
        Decide(Decision, EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH, &TbsCertGuids[HashId], Record, RecordSize);
        Decision->Certificate = Certificate;
        Decision->CertificateSize = CertificateSize;
        return TRUE;
      }
    }
  }
  return FALSE;
}

/*
 * Is this entry allowed by db: does it verify under an EFI_CERT_X509_GUID certificate of db? The first
 * db certificate it verifies under decides, as in the firmware: revoked by its certificate hash (and
 * not time-stamped before the revocation), it allows nothing, and Revoked says by which dbx entry.
 */
static BOOLEAN EntryAllowed(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *SignedData, UINTN SignedDataSize,
                            const UINT8 *Digest, UINTN DigestSize, const DATABASES *Databases,
                            EXAMPLE_IMAGE_DECISION *Decision, EXAMPLE_IMAGE_DECISION *Revoked) {
  DATABASE_CURSOR Cursor = {0, 0};
  const UINT8 *Certificate;
  UINTN CertificateSize;
  while (NextSignature(Databases->Db, Databases->DbSize, &CertX509Guid, &Cursor, &Certificate, &CertificateSize)) {
    if (VerifiesUnder(Crypto, SignedData, SignedDataSize, Certificate, CertificateSize, Digest, DigestSize)) {
      if (CertificateHashRevoked(Crypto, Certificate, CertificateSize, SignedData, SignedDataSize, Digest, DigestSize,
                                 Databases, Revoked)) {
        return FALSE;
      }
      Decide(Decision, EXAMPLE_DECIDED_BY_DB_CERTIFICATE, &CertX509Guid, Certificate, CertificateSize);
      return TRUE;
    }
  }
  return FALSE;
}

/* The image digest under HashId, computed once. */
static BOOLEAN DigestOf(CRYPTO_SERVICE_PROTOCOL *Crypto, const UINT8 *Image, UINTN ImageSize,
                        const IMAGE_LAYOUT *Layout, UINTN HashId, UINT8 (*Digests)[MAX_DIGEST_SIZE],
                        BOOLEAN *Computed) {
  if (!Computed[HashId]) {
    if (EFI_ERROR(ImageDigest(Crypto, Image, ImageSize, Layout, HashId, Digests[HashId]))) {
      return FALSE;
    }
    Computed[HashId] = TRUE;
  }
  return TRUE;
}

EFI_STATUS ExampleVerifySecureBootImage(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                        const UINT8 *Image, UINTN ImageSize, UINT8 *Scratch, UINTN ScratchSize) {
  return ExampleVerifySecureBootImageDecision(Crypto, GetVariable, Image, ImageSize, Scratch, ScratchSize, NULL);
}

/* The verdict, and in Found what decided it. */
static EFI_STATUS VerifyImage(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable, const UINT8 *Image,
                              UINTN ImageSize, UINT8 *Scratch, UINTN ScratchSize, EXAMPLE_IMAGE_DECISION *Found) {
  EXAMPLE_IMAGE_DECISION Revoked;
  UINT32 Signature = 0;
  const UINT8 *Entry;
  IMAGE_LAYOUT Layout;
  UINT8 Digests[HASH_ID_COUNT][MAX_DIGEST_SIZE];
  BOOLEAN Computed[HASH_ID_COUNT] = {FALSE, FALSE, FALSE, FALSE};
  DATABASES Databases = {NULL, 0, NULL, 0, NULL, 0};
  BOOLEAN Allowed;
  UINTN HashId, Used;
  UINT64 At, End;
  EFI_STATUS Status;

  Revoked.DecidedBy = EXAMPLE_DECIDED_BY_NOTHING;
  if (!ReadImageLayout(Image, ImageSize, &Layout)) {
    return EFI_SECURITY_VIOLATION;
  }
  Status = ReadDatabase(GetVariable, DbName, &ImageSecurityDatabaseGuid, Scratch, ScratchSize, &Databases.DbSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Databases.Db = Scratch;
  Used = Databases.DbSize;
  Status = ReadDatabase(GetVariable, DbxName, &ImageSecurityDatabaseGuid, Scratch + Used, ScratchSize - Used,
                        &Databases.DbxSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Databases.Dbx = Scratch + Used;
  Used += Databases.DbxSize;
  /* dbt only vouches for time-stamps against certificate hashes: read only when dbx holds some. */
  Databases.Dbt = Scratch + Used;
  if (DbxHasCertificateHashes(&Databases)) {
    Status = ReadDatabase(GetVariable, DbtName, &ImageSecurityDatabaseGuid, Scratch + Used, ScratchSize - Used,
                          &Databases.DbtSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  /* An image digest in dbx refuses the image whatever signs it, under each algorithm dbx names. */
  for (HashId = 0; HashId < HASH_ID_COUNT; HashId++) {
    if (HashId != HASH_ID_SHA256 && !DatabaseHasType(Databases.Dbx, Databases.DbxSize, &DigestCertGuids[HashId])) {
      continue;
    }
    if (!DigestOf(Crypto, Image, ImageSize, &Layout, HashId, Digests, Computed)) {
      return EFI_SECURITY_VIOLATION;
    }
    Entry = DatabaseFind(Databases.Dbx, Databases.DbxSize, &DigestCertGuids[HashId], Digests[HashId],
                         DigestSizes[HashId]);
    if (Entry != NULL) {
      Decide(Found, EXAMPLE_DECIDED_BY_DBX_DIGEST, &DigestCertGuids[HashId], Entry, DigestSizes[HashId]);
      return EFI_SECURITY_VIOLATION;
    }
  }
  /* db may allow an image by its SHA-256 digest; a signed one must still have no forbidden entry. */
  Entry = DatabaseFind(Databases.Db, Databases.DbSize, &DigestCertGuids[HASH_ID_SHA256], Digests[HASH_ID_SHA256],
                       SHA256_SIZE);
  Allowed = Entry != NULL;
  if (Allowed) {
    Decide(Found, EXAMPLE_DECIDED_BY_DB_DIGEST, &DigestCertGuids[HASH_ID_SHA256], Entry, SHA256_SIZE);
  }

  /* The table was checked whole by ReadImageLayout. Every entry is looked at: one forbidden entry
   * refuses the image, whatever another allows. */
  At = Layout.TableStart;
  End = Layout.TableStart + Layout.TableSize;
  while (Layout.TableSize != 0 && At < End) {
    const UINT8 *Header = Image + At;
    const UINT32 Length = Read32(Header);
    const UINT16 Type = Read16(Header + 6);
    const UINT8 *Content = NULL;
    UINTN ContentSize = 0, SignedDataSize;
    /* As the firmware takes entries: any wRevision, PKCS signed data or the GUID type naming PKCS#7. */
    if (Type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      Content = Header + sizeof(WIN_CERTIFICATE);
      ContentSize = Length - sizeof(WIN_CERTIFICATE);
    } else if (Type == WIN_CERT_TYPE_EFI_GUID && GuidAt(&CertTypePkcs7Guid, Header + sizeof(WIN_CERTIFICATE))) {
      Content = Header + sizeof(WIN_CERTIFICATE_UEFI_GUID);
      ContentSize = Length - sizeof(WIN_CERTIFICATE_UEFI_GUID);
    }
    if (Content != NULL && WithoutPadding(Content, ContentSize, &SignedDataSize) &&
        (HashId = DigestAlgorithm(Crypto, Content, SignedDataSize)) < HASH_ID_COUNT) {
      if (!DigestOf(Crypto, Image, ImageSize, &Layout, HashId, Digests, Computed)) {
        return EFI_SECURITY_VIOLATION;
      }
      if (EntryForbidden(Crypto, Content, SignedDataSize, Digests[HashId], DigestSizes[HashId], &Databases, Found)) {
        Found->Signature = Signature;
        return EFI_SECURITY_VIOLATION;
      }
      /* As the firmware: the digest under the entry's own algorithm in db allows the image too. */
      if (!Allowed) {
        EXAMPLE_IMAGE_DECISION Here;
        Here.DecidedBy = EXAMPLE_DECIDED_BY_NOTHING;
        Entry = DatabaseFind(Databases.Db, Databases.DbSize, &DigestCertGuids[HashId], Digests[HashId],
                             DigestSizes[HashId]);
        if (Entry != NULL) {
          Decide(Found, EXAMPLE_DECIDED_BY_DB_DIGEST, &DigestCertGuids[HashId], Entry, DigestSizes[HashId]);
          Allowed = TRUE;
        } else {
          Allowed = EntryAllowed(Crypto, Content, SignedDataSize, Digests[HashId], DigestSizes[HashId], &Databases,
                                 Found, &Here);
        }
        if (Allowed) {
          Found->Signature = Signature;
        }
        /* A refusal with nothing forbidden names the first db certificate a certificate hash revoked. */
        if (Here.DecidedBy != EXAMPLE_DECIDED_BY_NOTHING && Revoked.DecidedBy == EXAMPLE_DECIDED_BY_NOTHING) {
          Revoked = Here;
          Revoked.Signature = Signature;
        }
      }
    }
    At += Length + EntryPadding(Length);
    Signature++;
  }
  if (!Allowed && Revoked.DecidedBy != EXAMPLE_DECIDED_BY_NOTHING) {
    *Found = Revoked;
  }
  return Allowed ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS ExampleVerifySecureBootImageDecision(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                                const UINT8 *Image, UINTN ImageSize, UINT8 *Scratch,
                                                UINTN ScratchSize, EXAMPLE_IMAGE_DECISION *Decision) {
  static const EFI_GUID NoType = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXAMPLE_IMAGE_DECISION Found;
  EFI_STATUS Status;
  if (Crypto == NULL || GetVariable == NULL || Image == NULL || Scratch == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Decide(&Found, EXAMPLE_DECIDED_BY_NOTHING, &NoType, NULL, 0);
  Found.Signature = 0;
  Status = VerifyImage(Crypto, GetVariable, Image, ImageSize, Scratch, ScratchSize, &Found);
  if (Decision != NULL) {
    *Decision = Found;
  }
  return Status;
}

/* ---- Authenticated variable writes ---- */

#define AUTHENTICATION_2_CERT_DATA 40u /* EFI_TIME, then WIN_CERTIFICATE_UEFI_GUID up to CertData */

/* The variable whose certificates authorise a write to Name / Vendor, or FALSE for none. */
static BOOLEAN Authoriser(const CHAR16 *Name, const EFI_GUID *Vendor, CHAR16 **AuthoriserName) {
  if (SameGuid(Vendor, &ImageSecurityDatabaseGuid) &&
      (SameName(Name, DbName) || SameName(Name, DbxName) || SameName(Name, DbtName))) {
    *AuthoriserName = KekName;
    return TRUE;
  }
  if (SameGuid(Vendor, &GlobalVariableGuid) && (SameName(Name, KekName) || SameName(Name, PkName))) {
    *AuthoriserName = PkName;
    return TRUE;
  }
  return FALSE;
}

/* Pad1, Nanosecond, TimeZone, Daylight and Pad2: zero in a time-based authentication. */
static BOOLEAN TimeStampWellFormed(const UINT8 *TimeStamp) {
  UINTN Index;
  for (Index = 7; Index < sizeof(EFI_TIME); Index++) {
    if (TimeStamp[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS ExampleVerifyAuthenticatedWrite(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                           const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                           const UINT8 *Payload, UINTN PayloadSize, UINT8 *Scratch, UINTN ScratchSize) {
  CHAR16 *AuthoriserName;
  UINTN NameLength, CertLength, DataSize, Count, AuthoriserSize;
  const UINT8 *SignedData;
  UINT8 Guid[16];
  UINT8 AttributeOctets[4];
  UINT8 *Fragments[5];
  UINTN Sizes[5];
  UINT8 Digest[SHA256_SIZE];
  DATABASE_CURSOR Cursor = {0, 0};
  const UINT8 *Certificate;
  UINTN CertificateSize;
  EFI_STATUS Status;

  if (Crypto == NULL || GetVariable == NULL || VariableName == NULL || VendorGuid == NULL || Payload == NULL ||
      Scratch == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Authoriser(VariableName, VendorGuid, &AuthoriserName) ||
      (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  /* Bounded: the name is one of the five Authoriser knows. */
  for (NameLength = 0; VariableName[NameLength] != 0; NameLength++) {
  }

  /* TimeStamp, WIN_CERTIFICATE_UEFI_GUID { dwLength, 0x0200, WIN_CERT_TYPE_EFI_GUID, PKCS7 }, CertData, data. */
  if (PayloadSize < AUTHENTICATION_2_CERT_DATA || !TimeStampWellFormed(Payload)) {
    return EFI_SECURITY_VIOLATION;
  }
  CertLength = Read32(Payload + 16);
  if (Read16(Payload + 20) != WIN_CERT_REVISION_2_0 || Read16(Payload + 22) != WIN_CERT_TYPE_EFI_GUID ||
      !GuidAt(&CertTypePkcs7Guid, Payload + 24) || CertLength <= sizeof(WIN_CERTIFICATE_UEFI_GUID) ||
      CertLength > PayloadSize - sizeof(EFI_TIME)) {
    return EFI_SECURITY_VIOLATION;
  }
  SignedData = Payload + AUTHENTICATION_2_CERT_DATA;
  DataSize = PayloadSize - sizeof(EFI_TIME) - CertLength;
  if (DataSize > MAX_IMAGE_SIZE ||
      DigestAlgorithm(Crypto, SignedData, CertLength - sizeof(WIN_CERTIFICATE_UEFI_GUID)) != HASH_ID_SHA256) {
    return EFI_SECURITY_VIOLATION;
  }

  /* What the signer signed, hashed in place; the GUID and Attributes in their wire octets. */
  for (Count = 0; Count < 16; Count++) {
    Guid[Count] = ((const UINT8 *)VendorGuid)[Count];
  }
  for (Count = 0; Count < 4; Count++) {
    AttributeOctets[Count] = (UINT8)(Attributes >> (8 * Count));
  }
  Fragments[0] = (UINT8 *)VariableName;
  Sizes[0] = NameLength * sizeof(CHAR16);
  Fragments[1] = Guid;
  Sizes[1] = sizeof(Guid);
  Fragments[2] = AttributeOctets;
  Sizes[2] = sizeof(AttributeOctets);
  Fragments[3] = (UINT8 *)Payload;
  Sizes[3] = sizeof(EFI_TIME);
  Fragments[4] = (UINT8 *)Payload + sizeof(EFI_TIME) + CertLength;
  Sizes[4] = DataSize;
  if (EFI_ERROR(Crypto->Hash(Crypto, &HashGuids[HASH_ID_SHA256], 5, Fragments, Sizes, Digest))) {
    return EFI_SECURITY_VIOLATION;
  }

  /* KEK and PK both live under the global variable GUID. */
  Status = ReadDatabase(GetVariable, AuthoriserName, &GlobalVariableGuid, Scratch, ScratchSize, &AuthoriserSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  while (NextSignature(Scratch, AuthoriserSize, &CertX509Guid, &Cursor, &Certificate, &CertificateSize)) {
    if (VerifiesUnder(Crypto, SignedData, CertLength - sizeof(WIN_CERTIFICATE_UEFI_GUID), Certificate, CertificateSize,
                      Digest, SHA256_SIZE)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_SECURITY_VIOLATION;
}
