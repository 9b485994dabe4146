// The JSON that cryptosvc prints: a small value tree whose objects keep their members in insertion
// order, written compactly on one line.
#ifndef TOOLS_JSON_WRITER_H_
#define TOOLS_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Value {
 public:
  // Named constructors, because bool, integer and string overloads would make literals ambiguous.
  static Value Null() { return Value(Type::kNull); }
  static Value Bool(bool value);
  static Value Unsigned(uint64_t value);
  static Value Signed(int64_t value);
  static Value String(std::string_view value);
  static Value Object() { return Value(Type::kObject); }
  static Value Array() { return Value(Type::kArray); }

  // On an object: sets a member, replacing one of the same key in its place.
  Value &Set(std::string_view key, Value value);
  Value &SetString(std::string_view key, std::string_view value) { return Set(key, String(value)); }
  Value &SetUnsigned(std::string_view key, uint64_t value) { return Set(key, Unsigned(value)); }
  Value &SetBool(std::string_view key, bool value) { return Set(key, Bool(value)); }
  // On an array: appends an element.
  Value &Append(Value value);

  std::string Serialize() const;

 private:
  enum class Type { kNull, kBool, kNumber, kString, kObject, kArray };
  explicit Value(Type type) : type_(type) {}
  void SerializeTo(std::string *out) const;

  Type type_;
  std::string text_;               // a number's digits, a string's contents, "true" or "false"
  std::vector<std::string> keys_;  // an object's keys, parallel to items_
  std::vector<Value> items_;       // an object's values or an array's elements
};

// text as a JSON string literal, quotes included.
std::string Quote(std::string_view text);

}  // namespace json

#endif
