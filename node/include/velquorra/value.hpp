// Values and rows as the node database stores them.
//
// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velquorra/export.hpp"

namespace velquorra {

using Bytes = std::vector<std::uint8_t>;

// A parameter that takes bytes, or text as its UTF-8 bytes, alike: for operations that treat the
// two the same (where text must be told apart, they have an overload of their own). It views the
// caller's data, so it lives no longer than the call.
class BytesOrText {
 public:
  BytesOrText(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  BytesOrText(const Bytes& bytes) : bytes_(bytes) {}
  BytesOrText(std::string_view text) : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  BytesOrText(const std::string& text) : BytesOrText(std::string_view(text)) {}
  BytesOrText(const char* text) : BytesOrText(std::string_view(text)) {}

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// One database value: nothing (NULL), an integer, a real, a text or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

// One result row, its values in the order of the statement's columns.
using Row = std::vector<Value>;

// The parameters bound one by one to a statement's "?" placeholders.
using Params = std::vector<Value>;

// The value as the node prints it: an integer in decimal, a real in its shortest form with at
// least one decimal ("46000.0"), a text or bytes unchanged, and "None" for nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string to_text(const Value& value);

[[nodiscard]] inline bool is_null(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace velquorra
