// Regular-expression search over PCRE2.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velquorra/detail/handle.hpp"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace velquorra::detail {
template <>
void Free<pcre2_real_code_8>::operator()(pcre2_real_code_8* code) const noexcept;
template <>
void Free<pcre2_real_match_context_8>::operator()(pcre2_real_match_context_8* context) const noexcept;
template <>
void Free<pcre2_real_match_data_8>::operator()(pcre2_real_match_data_8* data) const noexcept;
}  // namespace velquorra::detail

namespace velquorra::internal {

// A compiled pattern. Patterns and subjects are UTF-8; a subject that is not valid UTF-8 is
// still searched (its invalid bytes match nothing). \d, \w and \s know Unicode.
//
// A search stops after kMatchLimit steps of PCRE2's matcher (PCRE2's usual default, fixed here
// whatever limit the installed PCRE2 was built with): a pattern that backtracks without end on
// some subject fails on it in a fraction of a second rather than hanging the node, and sound
// patterns over addresses and paths stay far below it.
class Regex {
 public:
  static constexpr std::uint32_t kMatchLimit = 10'000'000;

  // The compiled pattern; nothing when it does not compile, for a caller that reports that in its
  // own words. Throws Error only when PCRE2 cannot allocate what a search needs.
  [[nodiscard]] static std::optional<Regex> parse(std::string_view pattern);

  // The compiled pattern. Throws Error naming the pattern, the offset and PCRE2's reason when it
  // does not compile, and as parse() does.
  explicit Regex(std::string_view pattern);

  // True when the pattern matches anywhere in `subject`.
  [[nodiscard]] bool search(std::string_view subject) const;

 private:
  // Sets up the search of a compiled pattern.
  explicit Regex(detail::Handle<pcre2_real_code_8> code);

  detail::Handle<pcre2_real_code_8> code_;
  detail::Handle<pcre2_real_match_context_8> match_context_;
  detail::Handle<pcre2_real_match_data_8> match_data_;
};

}  // namespace velquorra::internal
