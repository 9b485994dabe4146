// Stack depth of a call, measured as the tests of the runtime bound need it: the call runs on a
// fresh stack painted with a pattern, and the deepest byte that changed tells how much it used.
#ifndef HOST_STACK_METER_H_
#define HOST_STACK_METER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace host {

// Bytes of stack that Call used (the paint goes unchanged below that).
size_t MeasureStack(const std::function<void()> &call);

// The same for a region that some code uses as a stack growing down from its end: paint it with
// PaintStackRegion, run the code, then ask StackRegionUsed.
void PaintStackRegion(uint8_t *region, size_t size);
size_t StackRegionUsed(const uint8_t *region, size_t size);

}  // namespace host

#endif
