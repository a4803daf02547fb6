// Regular-expression search over PCRE2.
#pragma once

#include <string_view>

#include "velquorra/detail/handle.hpp"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace velquorra::detail {
template <>
void Free<pcre2_real_code_8>::operator()(pcre2_real_code_8* code) const noexcept;
template <>
void Free<pcre2_real_match_data_8>::operator()(pcre2_real_match_data_8* data) const noexcept;
}  // namespace velquorra::detail

namespace velquorra::internal {

// A compiled pattern. Patterns and subjects are UTF-8; a subject that is not valid UTF-8 is
// still searched (its invalid bytes match nothing). \d, \w and \s know Unicode.
class Regex {
 public:
  // Throws Error naming the pattern, the offset and PCRE2's reason when it does not compile.
  explicit Regex(std::string_view pattern);

  // True when the pattern matches anywhere in `subject`.
  [[nodiscard]] bool search(std::string_view subject) const;

 private:
  detail::Handle<pcre2_real_code_8> code_;
  detail::Handle<pcre2_real_match_data_8> match_data_;
};

}  // namespace velquorra::internal
