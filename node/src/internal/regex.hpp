// Regular-expression search over PCRE2.
#pragma once

#include <memory>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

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
  struct FreeCode {
    void operator()(pcre2_real_code_8* code) const noexcept;
  };
  struct FreeMatchData {
    void operator()(pcre2_real_match_data_8* data) const noexcept;
  };
  std::unique_ptr<pcre2_real_code_8, FreeCode> code_;
  std::unique_ptr<pcre2_real_match_data_8, FreeMatchData> match_data_;
};

}  // namespace velquorra::internal
