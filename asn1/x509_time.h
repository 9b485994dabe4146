// Validity periods and the two ASN.1 time types (UTCTime, GeneralizedTime) as 32-bit counts of
// seconds since 1970-01-01 00:00:00 UTC. Counts wrap modulo 2^32 (exact until 2106-02-07 06:28:15);
// any time before 1970 is 0. Only the 'Z' (UTC) forms are accepted.
#ifndef ASN1_X509_TIME_H_
#define ASN1_X509_TIME_H_

#include "asn1/der_reader.h"
#include "uefi/uefi_base.h"

// The Validity SEQUENCE at Data (Size octets in the window): notBefore and notAfter, each a UTCTime
// or GeneralizedTime. *Next is set after the SEQUENCE as soon as its header is read; the outputs are
// written only on success. Elements after the second time are ignored. 0 / -1.
INT32 X509ParseValidity(const UINT8 *Data, UINTN Size, UINT32 *NotBefore, UINT32 *NotAfter, const UINT8 **Next);

// The same for the next element of Cursor, which moves past it; a refusal names Why. 0 / -1.
INT32 X509ReadValidity(DER_CURSOR *Cursor, UINT32 *NotBefore, UINT32 *NotAfter, REFUSAL Why);

// Text/Length is the content of a time element with universal tag Tag: 23 (UTCTime, exactly
// YYMMDDHHMMSSZ, YY below 50 meaning 20YY) or 24 (GeneralizedTime, exactly YYYYMMDDHHMMSSZ: RFC 5280
// 4.1.2.5.2 allows no fraction in a certificate). *Seconds is 0 for a year before 1970. 0 / -1.
INT32 X509DecodeTime(const UINT8 *Text, UINTN Length, UINT32 Tag, UINT32 *Seconds);

// The content of a time-stamp token's genTime (RFC 3161 2.4.2): a GeneralizedTime of fourteen digits,
// then optionally '.' and one or more digits of a fraction, which is dropped, then Z. Trailing zeros
// in the fraction are tolerated, as other verifiers do. *Seconds as for X509DecodeTime, but a year
// from 2106, where the 32-bit count ends, fails rather than wraps. 0 / -1.
INT32 X509DecodeGenTime(const UINT8 *Text, UINTN Length, UINT32 *Seconds);

// Seconds since 1970 of a calendar time, wrapping modulo 2^32. The day is not compared with the
// month's length (31 February is 3 March, 2 March in a leap year); second 60 is accepted. Fails,
// leaving *Seconds untouched, for a field out of range or a year outside 1970..9999. 0 / -1.
INT32 TimeToEpochSeconds(UINT32 Year, UINT32 Month, UINT32 Day, UINT32 Hour, UINT32 Minute, UINT32 Second,
                         UINT32 *Seconds);

// The decimal value of exactly Count (2 or 4) characters: leading blanks and zeros skipped, then
// digits up to the first non-digit. A field starting with a non-digit reads as 0; the range checks of
// TimeToEpochSeconds are what refuse such fields.
UINT32 DecodeDecimalField(const UINT8 *Text, UINTN Count);

#endif
