// An ALGORITHM_ID built from arcs as the parsers build one: the identifier's DER content octets, kept
// for the whole test run, decoded in place, so that its arcs and its octets say the same thing.
#ifndef HOST_OID_FROM_ARCS_H_
#define HOST_OID_FROM_ARCS_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "asn1/der_reader.h"
#include "host/der_builder.h"

namespace host {

// Fewer than two arcs is no identifier: the empty ALGORITHM_ID.
inline ALGORITHM_ID OidFromArcs(const std::vector<uint32_t> &arcs) {
  static std::deque<std::vector<uint8_t>> kept;
  ALGORITHM_ID oid = {};
  if (arcs.size() < 2) return oid;
  const std::vector<uint8_t> element = Oid(arcs);
  DER_ITEM item;
  if (DerReadItem(element.data(), element.size(), &item) != 0) return oid;
  kept.emplace_back(item.Content, item.Content + item.Length);
  DerDecodeOid(kept.back().data(), kept.back().size(), &oid);
  return oid;
}

}  // namespace host

#endif
