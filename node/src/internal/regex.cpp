// Compiles patterns with PCRE2 and searches text with them, in 8-bit code units; the width has to
// be defined before pcre2.h is included, since that header maps its generic names by it. Both
// public ways to build a Regex from a pattern go through compile: parse turns a failure into
// nothing, the constructor into an Error. They meet in the private constructor, which allocates
// the match data and context that search uses.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "internal/regex.hpp"

#include <pcre2.h>

#include <string>
#include <utility>

#include "velquorra/error.hpp"

namespace velquorra::detail {
template <>
void Free<pcre2_real_code_8>::operator()(pcre2_real_code_8* code) const noexcept {
  pcre2_code_free(code);
}
template <>
void Free<pcre2_real_match_context_8>::operator()(pcre2_real_match_context_8* context) const noexcept {
  pcre2_match_context_free(context);
}
template <>
void Free<pcre2_real_match_data_8>::operator()(pcre2_real_match_data_8* data) const noexcept {
  pcre2_match_data_free(data);
}
}  // namespace velquorra::detail

namespace velquorra::internal {
namespace {

// A pattern as PCRE2 compiled it: its code, or no code and where and why compiling stopped.
struct Compiled {
  detail::Handle<pcre2_code> code;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
};

Compiled compile(std::string_view pattern) {
  Compiled compiled;
  compiled.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &compiled.error_code,
                                    &compiled.error_offset, nullptr));
  return compiled;
}

std::string compile_error(std::string_view pattern, const Compiled& failed) {
  PCRE2_UCHAR reason[256];
  pcre2_get_error_message(failed.error_code, reason, sizeof reason);
  return "invalid regular expression \"" + std::string(pattern) + "\" at offset " +
         std::to_string(failed.error_offset) + ": " + reinterpret_cast<const char*>(reason);
}

detail::Handle<pcre2_code> compiled_or_throw(std::string_view pattern) {
  Compiled compiled = compile(pattern);
  if (!compiled.code) throw Error(compile_error(pattern, compiled));
  // A return moves a local by itself but not a member of one, so the move is written out.
  return std::move(compiled.code);
}

}  // namespace

std::optional<Regex> Regex::parse(std::string_view pattern) {
  Compiled compiled = compile(pattern);
  if (!compiled.code) return std::nullopt;
  return Regex(std::move(compiled.code));
}

Regex::Regex(std::string_view pattern) : Regex(compiled_or_throw(pattern)) {}

Regex::Regex(detail::Handle<pcre2_code> code) : code_(std::move(code)) {
  // Sized from the pattern, so there is room for every capture group it has.
  match_data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  if (!match_data_) throw Error("cannot allocate PCRE2 match data");
  match_context_.reset(pcre2_match_context_create(nullptr));
  if (!match_context_) throw Error("cannot allocate a PCRE2 match context");
  pcre2_set_match_limit(match_context_.get(), kMatchLimit);
}

// Each call writes into match_data_ although the method is const, so two threads must not search
// one Regex at the same time.
bool Regex::search(std::string_view subject) const {
  const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                 match_data_.get(), match_context_.get());
  if (result >= 0) return true;
  // No match is an ordinary answer; other negative codes, such as the one for reaching the match
  // limit, throw so that they are not taken for it.
  if (result == PCRE2_ERROR_NOMATCH) return false;
  PCRE2_UCHAR reason[256];
  pcre2_get_error_message(result, reason, sizeof reason);
  throw Error(std::string("regular expression search failed: ") + reinterpret_cast<const char*>(reason));
}

}  // namespace velquorra::internal
