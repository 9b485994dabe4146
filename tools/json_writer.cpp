/*
 * Builds a JSON value tree in memory and prints it depth first into one string. Numbers and
 * booleans become text when they are created, so printing copies them as they are and escapes only
 * strings and keys, through Quote. Set and Append return the value they changed, so calls can be
 * chained, and throw std::logic_error on a value of the wrong type.
 */
#include "tools/json_writer.h"

#include <cstdio>
#include <stdexcept>

namespace json {

Value Value::Bool(bool value) {
  Value v(Type::kBool);
  v.text_ = value ? "true" : "false";
  return v;
}

Value Value::Unsigned(uint64_t value) {
  Value v(Type::kNumber);
  v.text_ = std::to_string(value);
  return v;
}

Value Value::Signed(int64_t value) {
  Value v(Type::kNumber);
  v.text_ = std::to_string(value);
  return v;
}

Value Value::String(std::string_view value) {
  Value v(Type::kString);
  v.text_ = value;
  return v;
}

Value &Value::Set(std::string_view key, Value value) {
  if (type_ != Type::kObject) throw std::logic_error("json: Set on a value that is not an object");
  for (size_t i = 0; i < keys_.size(); i++) {
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return *this;
    }
  }
  // Both vectors grow together, since SerializeTo pairs a key with its value by index.
  keys_.emplace_back(key);
  items_.push_back(std::move(value));
  return *this;
}

Value &Value::Append(Value value) {
  if (type_ != Type::kArray) throw std::logic_error("json: Append on a value that is not an array");
  items_.push_back(std::move(value));
  return *this;
}

std::string Value::Serialize() const {
  std::string out;
  SerializeTo(&out);
  return out;
}

// Appends to the caller's string, so a whole tree shares one buffer; the recursion goes as deep as
// the tree is nested.
void Value::SerializeTo(std::string *out) const {
  switch (type_) {
    case Type::kNull:
      *out += "null";
      return;
    case Type::kBool:
    case Type::kNumber:
      *out += text_;
      return;
    case Type::kString:
      *out += Quote(text_);
      return;
    case Type::kObject:
    case Type::kArray:
      break;
  }
  const bool object = type_ == Type::kObject;
  *out += object ? '{' : '[';
  for (size_t i = 0; i < items_.size(); i++) {
    if (i != 0) *out += ',';
    if (object) *out += Quote(keys_[i]) + ':';
    items_[i].SerializeTo(out);
  }
  *out += object ? '}' : ']';
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          // Bytes from 0x80 up pass through: the tool's strings are ASCII or already UTF-8.
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace json
