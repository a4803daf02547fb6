// What the fuzz targets share: a property check that stops the run where it fails, so that
// libFuzzer keeps the input that broke it, and small helpers over the raw input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace velquorra::fuzz {

[[noreturn]] inline void property_failed(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, property);
  std::fflush(stderr);
  __builtin_trap();
}

// The input as text, byte for byte.
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Lowercase hex, two digits per byte: written here so that the targets do not check the
// library's encoder against itself.
[[nodiscard]] inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += "0123456789abcdef"[byte / 16];
    text += "0123456789abcdef"[byte % 16];
  }
  return text;
}

// The ASCII whitespace that the library allows around numbers and between hex digit pairs.
[[nodiscard]] inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

[[nodiscard]] inline std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace velquorra::fuzz

// Stops the run, naming the property, when `condition` does not hold.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::velquorra::fuzz::property_failed(#condition, __FILE__, __LINE__))
