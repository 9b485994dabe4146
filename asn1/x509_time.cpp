#include "asn1/x509_time.h"

#include "asn1/der_reader.h"

namespace {

// Days before each month (entries 1..12) and in the whole year (entry 13); row 1 is a leap year.
constexpr UINT32 CumulativeDays[2][14] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr UINT32 SECONDS_PER_DAY = 86400;
constexpr UINTN UTC_TIME_LENGTH = 13;             // YYMMDDHHMMSSZ
constexpr UINTN GENERALIZED_TIME_LENGTH = 15;  // YYYYMMDDHHMMSSZ
constexpr UINTN GENERALIZED_TIME_DIGITS = 14;

UINTN LeapRow(UINT32 Year) { return (Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0)) ? 1 : 0; }

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }: the next element, universal,
// decoded.
INT32 ReadTime(DER_CURSOR *Validity, UINT32 *Seconds, REFUSAL Why) {
  DER_ITEM Item;
  if (DerNext(Validity, DER_ANY, &Item, Why) != 0 || Item.Class != DER_CLASS_UNIVERSAL ||
      X509DecodeTime(Item.Content, Item.Length, Item.Tag, Seconds) != 0) {
    return DerRefuse(*Validity, Why);
  }
  return 0;
}

}  // namespace

INT32 X509ParseValidity(const UINT8 *Data, UINTN Size, UINT32 *NotBefore, UINT32 *NotAfter, const UINT8 **Next) {
  if (Next == nullptr) {
    return -1;
  }
  DER_CURSOR Cursor = DerCursor(Data, Size, nullptr);
  const INT32 Result = X509ReadValidity(&Cursor, NotBefore, NotAfter, REFUSAL_UNEXPLAINED);
  if (Cursor.Offset != 0) {
    *Next = Data + Cursor.Offset;
  }
  return Result;
}

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
// Elements after notAfter are not read: the TBSCertificate's signature covers them, and no verdict
// depends on them.
INT32 X509ReadValidity(DER_CURSOR *Cursor, UINT32 *NotBefore, UINT32 *NotAfter, REFUSAL Why) {
  if (Cursor == nullptr || NotBefore == nullptr || NotAfter == nullptr) {
    return -1;
  }
  DER_CURSOR Validity;
  UINT32 Start = 0;
  UINT32 End = 0;
  if (DerEnter(Cursor, DER_SEQUENCE, &Validity, Why) != 0 || ReadTime(&Validity, &Start, Why) != 0 ||
      ReadTime(&Validity, &End, Why) != 0) {
    return -1;
  }
  *NotBefore = Start;
  *NotAfter = End;
  return 0;
}

INT32 X509DecodeTime(const UINT8 *Text, UINTN Length, UINT32 Tag, UINT32 *Seconds) {
  if (Text == nullptr || Seconds == nullptr) {
    return -1;
  }
  UINT32 Year;
  const UINT8 *Fields;
  if (Tag == DER_TAG_UTC_TIME) {
    if (Length != UTC_TIME_LENGTH || Text[UTC_TIME_LENGTH - 1] != 'Z') {
      return -1;
    }
    Year = DecodeDecimalField(Text, 2);
    Year += Year < 50 ? 2000 : 1900;
    Fields = Text + 2;
  } else if (Tag == DER_TAG_GENERALIZED_TIME) {
    if (Length != GENERALIZED_TIME_LENGTH || Text[Length - 1] != 'Z') {
      return -1;
    }
    Year = DecodeDecimalField(Text, 4);
    Fields = Text + 4;
  } else {
    return -1;
  }
  const UINT32 Month = DecodeDecimalField(Fields, 2);
  const UINT32 Day = DecodeDecimalField(Fields + 2, 2);
  const UINT32 Hour = DecodeDecimalField(Fields + 4, 2);
  const UINT32 Minute = DecodeDecimalField(Fields + 6, 2);
  const UINT32 Second = DecodeDecimalField(Fields + 8, 2);

  *Seconds = 0;
  if (Year < 1970) {
    return 0;
  }
  return TimeToEpochSeconds(Year, Month, Day, Hour, Minute, Second, Seconds);
}

constexpr UINT32 GEN_TIME_FIRST_YEAR_PAST_COUNT = 2106;

INT32 X509DecodeGenTime(const UINT8 *Text, UINTN Length, UINT32 *Seconds) {
  if (Text == nullptr || Seconds == nullptr || Length < GENERALIZED_TIME_LENGTH || Text[Length - 1] != 'Z') {
    return -1;
  }
  for (UINTN At = 0; At < GENERALIZED_TIME_DIGITS; At++) {
    if (Text[At] < '0' || Text[At] > '9') {
      return -1;
    }
  }
  if (Length > GENERALIZED_TIME_LENGTH) {
    // '.', at least one digit, then the Z already checked.
    if (Text[GENERALIZED_TIME_DIGITS] != '.' || Length == GENERALIZED_TIME_LENGTH + 1) {
      return -1;
    }
    for (UINTN At = GENERALIZED_TIME_DIGITS + 1; At < Length - 1; At++) {
      if (Text[At] < '0' || Text[At] > '9') {
        return -1;
      }
    }
  }
  // genTime is handed out as a 32-bit count: a time past the count's end would wrap to one near 1970
  // and read as earlier than any revocation, so years from 2106 (where the count ends) are refused.
  const UINT32 Year = (Text[0] - '0') * 1000u + (Text[1] - '0') * 100u + (Text[2] - '0') * 10u + (Text[3] - '0');
  if (Year >= GEN_TIME_FIRST_YEAR_PAST_COUNT) {
    return -1;
  }
  // A certificate's time before 1970 reads as 0 and a 31 February as 3 March, which suits validity
  // periods nobody checks here; a genTime is the one time a verdict rests on, so it must be a second
  // the count can name: from 1970, a day of its month, seconds 00 to 59.
  const UINT32 Month = (Text[4] - '0') * 10u + (Text[5] - '0');
  const UINT32 Day = (Text[6] - '0') * 10u + (Text[7] - '0');
  const UINT32 Second = (Text[12] - '0') * 10u + (Text[13] - '0');
  if (Year < 1970 || Month < 1 || Month > 12 || Day < 1 ||
      Day > CumulativeDays[LeapRow(Year)][Month + 1] - CumulativeDays[LeapRow(Year)][Month] || Second > 59) {
    return -1;
  }
  // The whole seconds as a certificate's GeneralizedTime would state them.
  UINT8 Whole[GENERALIZED_TIME_LENGTH];
  for (UINTN At = 0; At < GENERALIZED_TIME_DIGITS; At++) {
    Whole[At] = Text[At];
  }
  Whole[GENERALIZED_TIME_DIGITS] = 'Z';
  return X509DecodeTime(Whole, GENERALIZED_TIME_LENGTH, DER_TAG_GENERALIZED_TIME, Seconds);
}

INT32 TimeToEpochSeconds(UINT32 Year, UINT32 Month, UINT32 Day, UINT32 Hour, UINT32 Minute, UINT32 Second,
                         UINT32 *Seconds) {
  // The year bounds keep the day loop short and the first year's count meaningful; no decoded time
  // falls outside them.
  if (Seconds == nullptr || Year < 1970 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > 31 ||
      Hour > 23 || Minute > 59 || Second > 60) {
    return -1;
  }
  UINT32 Total = 0;  // unsigned 32-bit: wraps modulo 2^32 by definition
  for (UINT32 Each = 1970; Each < Year; Each++) {
    Total += CumulativeDays[LeapRow(Each)][13] * SECONDS_PER_DAY;
  }
  Total += (CumulativeDays[LeapRow(Year)][Month] + Day - 1) * SECONDS_PER_DAY + Hour * 3600 + Minute * 60 + Second;
  *Seconds = Total;
  return 0;
}

UINT32 DecodeDecimalField(const UINT8 *Text, UINTN Count) {
  UINTN At = 0;
  while (At < Count && (Text[At] == ' ' || Text[At] == '\t')) {
    At++;
  }
  while (At < Count && Text[At] == '0') {
    At++;
  }
  UINT32 Value = 0;
  while (At < Count && Text[At] >= '0' && Text[At] <= '9') {
    Value = Value * 10 + static_cast<UINT32>(Text[At] - '0');
    At++;
  }
  return Value;
}
