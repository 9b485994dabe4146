// X.500 Names as certificates and signer identifiers carry them: decoded into a fixed record of the
// attribute types chain building compares, compared the way issuer/subject matching needs, and
// rendered as one line of text. Every other attribute type is dropped while parsing.
#ifndef ASN1_X509_NAME_H_
#define ASN1_X509_NAME_H_

#include "asn1/der_reader.h"
#include "uefi/uefi_base.h"

constexpr UINTN X509_NAME_MAX_ATTRIBUTES = 20;

// Strings this long or longer get no arena copy; comparisons then skip blank normalisation.
constexpr UINTN NAME_STRING_COPY_LIMIT = 4096;

// Attribute kinds, in the order of their labels DC, CN, C, L, ST, O, OU.
constexpr UINT32 X509_NAME_KIND_DOMAIN_COMPONENT = 1;
constexpr UINT32 X509_NAME_KIND_COMMON_NAME = 2;
constexpr UINT32 X509_NAME_KIND_COUNTRY = 3;
constexpr UINT32 X509_NAME_KIND_LOCALITY = 4;
constexpr UINT32 X509_NAME_KIND_STATE_OR_PROVINCE = 5;
constexpr UINT32 X509_NAME_KIND_ORGANIZATION = 6;
constexpr UINT32 X509_NAME_KIND_ORGANIZATIONAL_UNIT = 7;

struct X509_NAME_ATTRIBUTE {
  UINT32 Kind;
  CHAR8 *Value;  // NUL-terminated, in the call arena
};

struct X509_NAME {
  X509_NAME_ATTRIBUTE Attributes[X509_NAME_MAX_ATTRIBUTES];  // recognised attributes in Name order
  UINTN Count;
  CHAR8 *EmailAddress;  // the last emailAddress value, or null
};

// Decodes the Name element at Data (Size octets in the window) into a zero-filled record the caller
// provides. *Next is set after the Name. Only the first AttributeTypeAndValue of each RDN is
// examined; the others must be SEQUENCEs. Values are arena strings with every 0x00 octet left
// out (a BMPString of ASCII becomes ASCII); the address is copied unchanged. On failure the strings
// already copied are released and the record is zero-filled again. 0 / -1.
INT32 X509ParseName(const UINT8 *Data, UINTN Size, X509_NAME *Name, const UINT8 **Next);

// The same for the next element of Cursor, which moves past it. A malformed Name refuses with Why (the
// field that holds it), a DER rule with its own reason, a Name of too many attributes with
// X509_FAILURE_NAME_TOO_LONG. 0 / -1.
INT32 X509ReadName(DER_CURSOR *Cursor, X509_NAME *Name, REFUSAL Why);

// Gives the name's strings back to the arena and zero-fills the record.
VOID X509ReleaseName(X509_NAME *Name);

// 0 when both are null, or both hold the same kinds in the same order with values and addresses
// equal under CompareNameStrings; non-zero otherwise.
INTN X509CompareNames(const X509_NAME *First, const X509_NAME *Second);

// "CN=Test, O=Org, C=US" followed directly by "/emailAddress=..." when there is an address. Writes
// at most Size - 1 characters and a NUL; nothing for a null Buffer or a Size of 0.
VOID X509NameToText(const X509_NAME *Name, CHAR8 *Buffer, UINTN Size);

// 0 when equal ignoring ASCII case and after CollapseBlanks on arena copies; without copies (too long,
// or no room) the strings are compared ignoring case only. Null equals only null.
INTN CompareNameStrings(const CHAR8 *First, const CHAR8 *Second);

// In place: leading blanks (space, tab) removed, each inner run kept as its first character, a
// trailing blank removed.
VOID CollapseBlanks(CHAR8 *String);

// An arena copy of a string shorter than NAME_STRING_COPY_LIMIT, or null.
CHAR8 *DuplicateString(const CHAR8 *String);

#endif
