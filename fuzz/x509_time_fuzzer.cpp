// X509DecodeTime on the input's text under the tag its first octet picks (UTCTime, GeneralizedTime
// or another), X509DecodeGenTime on the same text, and the Validity SEQUENCE reader on the whole
// input.
#include "asn1/x509_time.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const uint8_t pick = in.Byte();
  const UINT32 tag = pick % 3 == 0 ? 23 : pick % 3 == 1 ? 24 : pick;
  const fuzz::Exact text(in.Rest());
  UINT32 seconds = 0;
  (void)X509DecodeTime(text.data(), text.size(), tag, &seconds);
  (void)X509DecodeGenTime(text.data(), text.size(), &seconds);
  const fuzz::Exact whole(std::vector<uint8_t>(bytes, bytes + size));
  UINT32 not_before = 0;
  UINT32 not_after = 0;
  const UINT8 *next = nullptr;
  if (X509ParseValidity(whole.data(), whole.size(), &not_before, &not_after, &next) == 0) {
    fuzz::CheckWithin(whole.data(), static_cast<size_t>(next - whole.data()), whole.data(), whole.size(), "validity");
  }
  return 0;
}
