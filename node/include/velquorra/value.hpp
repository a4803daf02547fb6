// Values and rows as the node database stores them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velquorra {

using Bytes = std::vector<std::uint8_t>;

// One database value: nothing (NULL), an integer, a real, a text or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

// One result row, its values in the order of the statement's columns.
using Row = std::vector<Value>;

// The parameters bound one by one to a statement's "?" placeholders.
using Params = std::vector<Value>;

// The value as the node prints it: an integer in decimal, a real in its shortest form with at
// least one decimal ("46000.0"), a text or bytes unchanged, and "None" for nothing.
std::string to_text(const Value& value);

[[nodiscard]] inline bool is_null(const Value& value) {
  return std::holds_alternative<std::monostate>(value);
}

}  // namespace velquorra
