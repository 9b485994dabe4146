// Input for longest-functions-test.py. Every definition the measure must find carries a "from" mark
// with its name on its first line and a "to" mark on its last; nothing else here counts.
#include <stdint.h>
#define BRACED(x) { return x; }
#define OPEN_BLOCK {

struct Pair {
  int a;
  int b;
};

static const Pair kTable[] = {
    {1, 2},
    {3, 4},
};

enum class Colour : uint8_t { Red, Green };

int Declared(int x);
int Defaulted() = delete;

static int FileScope(int x) {  // from: FileScope
  return x + 1;
}  // to: FileScope

namespace {

int InAnonymous(int x) {  // from: InAnonymous
  const char *text = "}}} not a brace { \" still a string }";
  const char brace = '{';
  return x + text[0] + brace;  /* } */
}  // to: InAnonymous

uint32_t  // from: ReturnTypeOnItsOwnLine
ReturnTypeOnItsOwnLine(uint32_t value,
                       uint32_t mask) {
  return value & mask & 0xFF'FF;  // the ' is a digit separator, not a character literal
}  // to: ReturnTypeOnItsOwnLine

}  // namespace

namespace outer::inner {

template <typename T>  // from: Templated
T Templated(T value) {
  return value;
}  // to: Templated

int WithLambda(int x) {  // from: WithLambda
  auto twice = [](int y) {
    return 2 * y;
  };
  struct Local {
    int Get() { return 3; }
  };
  return twice(x) + Local{}.Get();
}  // to: WithLambda

}  // namespace outer::inner

extern "C" {

int CBlock(void) { return 0; }  // from: CBlock to: CBlock

}

extern "C" __attribute__((naked)) int Naked(int x) {  // from: Naked
  __asm__ volatile("retq\n\t");
}  // to: Naked

class Counter {
 public:
  Counter(int start, int step)  // from: Counter::Counter
      : start_(start), step_{step}, values_{1, 2} {
    Reset();
  }  // to: Counter::Counter
  ~Counter() { Reset(); }  // from: Counter::~Counter to: Counter::~Counter
  bool operator==(const Counter &o) const {  // from: Counter::operator==
    return start_ == o.start_;
  }  // to: Counter::operator==
  int operator()(int x) const noexcept { return x + step_; }  // from: Counter::operator() to: Counter::operator()
  const Counter *operator->() const { return this; }  // from: Counter::operator-> to: Counter::operator->
  void Reset();
  Counter(const Counter &) = default;

 private:
  struct Nested {
    int Value() const { return 1; }  // from: Counter::Nested::Value to: Counter::Nested::Value
  };
  int start_;
  int step_;
  int values_[2];
};

void Counter::Reset() {  // from: Counter::Reset
  start_ = 0;
}  // to: Counter::Reset

auto Trailing(int x) -> decltype(x + 1) {  // from: Trailing
  return x + 1;
}  // to: Trailing

struct Pair *MakePair(void) {  // from: MakePair
  static struct Pair pair = {0, 0};
  return &pair;
}  // to: MakePair

int Branches(int x) {  // from: Branches
#if defined(SOMETHING)
  if (x) {
#else
  if (!x) {
#endif
    return 1;
  }
  return 0;
}  // to: Branches

const char *RawText() {  // from: RawText
  return R"raw(a } brace and a " quote)raw";
}  // to: RawText

TEST(FixtureSuite, CaseName) {  // from: TEST(FixtureSuite, CaseName)
  int unused = 0;
}  // to: TEST(FixtureSuite, CaseName)

const bool kBound = [] {  // from: kBound
  return true;
}();  // to: kBound

int Register(int (*f)(int), int x);
static int gRegistered = Register([](int x) { return x; }, 1);
