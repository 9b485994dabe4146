/*
 * Runs a callable on a painted buffer by switching ucontext, then counts the bytes still painted.
 * The callable and the return context travel through file-level globals, so measurements must
 * neither overlap nor nest: an inner one would overwrite the outer one's g_caller.
 */
#include "host/stack_meter.h"

#include <ucontext.h>

#include <cstdlib>
#include <vector>

namespace host {

namespace {

constexpr uint8_t kPaint = 0xC5;
constexpr size_t kMeterStackSize = 512 * 1024;

ucontext_t g_caller;
const std::function<void()> *g_call;

// Returning resumes g_caller through uc_link.
void Trampoline() { (*g_call)(); }

}  // namespace

void PaintStackRegion(uint8_t *region, size_t size) {
  for (size_t i = 0; i < size; i++) region[i] = kPaint;
}

size_t StackRegionUsed(const uint8_t *region, size_t size) {
  // The scan starts at the low address, which a downward-growing stack reaches last: 60 painted
  // bytes at the start of a 100-byte region mean 40 used.
  size_t untouched = 0;
  while (untouched < size && region[untouched] == kPaint) untouched++;
  return size - untouched;
}

size_t MeasureStack(const std::function<void()> &call) {
  std::vector<uint8_t> stack(kMeterStackSize);
  PaintStackRegion(stack.data(), stack.size());
  ucontext_t callee;
  if (getcontext(&callee) != 0) std::abort();
  callee.uc_stack.ss_sp = stack.data();
  callee.uc_stack.ss_size = stack.size();
  callee.uc_link = &g_caller;
  g_call = &call;
  makecontext(&callee, Trampoline, 0);
  if (swapcontext(&g_caller, &callee) != 0) std::abort();
  return StackRegionUsed(stack.data(), stack.size());
}

}  // namespace host
