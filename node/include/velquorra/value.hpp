/// @file
/// Values and rows as the node database stores them.
///
/// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velquorra/export.hpp"

namespace velquorra {

/// A byte string.
using Bytes = std::vector<std::uint8_t>;

/// A parameter that takes bytes, or text as its UTF-8 bytes, alike: for operations that treat the
/// two the same (where text must be told apart, they have an overload of their own).
///
/// It views the caller's data, so it lives no longer than the call. The constructors are implicit,
/// so that either form can be passed where one is asked for.
class BytesOrText {
 public:
  /// Views the bytes.
  BytesOrText(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  /// Views the bytes.
  BytesOrText(const Bytes& bytes) : bytes_(bytes) {}
  /// Views the text's bytes.
  BytesOrText(std::string_view text) : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  /// Views the text's bytes.
  BytesOrText(const std::string& text) : BytesOrText(std::string_view(text)) {}
  /// Views the bytes of the null-terminated text, without the terminator.
  BytesOrText(const char* text) : BytesOrText(std::string_view(text)) {}

  /// The viewed bytes.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

/// One database value: nothing (NULL), an integer, a real, a text or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

/// One result row, its values in the order of the statement's columns.
using Row = std::vector<Value>;

/// The parameters bound one by one to a statement's "?" placeholders.
using Params = std::vector<Value>;

/// The value as the node prints it: an integer in decimal, a real in its shortest form, a text or
/// bytes unchanged, and "None" for nothing.
///
/// A real whose decimal exponent lies from -4 to 15 is written in plain digits with at least one
/// decimal ("46000.0", "0.0001"), any other in scientific notation ("1e+16", "1.5e-05"); the
/// shortest form reads back as the same real.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string to_text(const Value& value);

/// True when the value is nothing (NULL).
[[nodiscard]] inline bool is_null(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace velquorra
