// The swicharoo policy. Settings are read at every call, so a change the node program makes
// takes effect at the next offer; the candidate search reads them once per search.
#include "velquorra/accept_swicharoo.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/data_files.hpp"
#include "internal/int128.hpp"
#include "internal/text.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/value.hpp"

namespace velquorra::accept_swicharoo {
namespace {

// Limits and sums are worked out in 128 bits: wide enough for a 64-bit setting times 2^20 and for
// the sum or double of 64-bit sizes, so no huge setting or size can wrap around into an acceptance.
using internal::Int128;

constexpr Int128 kKiB = 1024;
constexpr Int128 kMiB = kKiB * 1024;

constexpr std::string_view kGrantAll = "GRANT_ALL";
constexpr std::string_view kMaxDouble = "MAX_DOUBLE";

// A numeric setting's value. One without a value (missing, stored as 0, or no node database) is
// 0, so a limit nobody set admits nothing. Decimal text counts as its number; other text throws
// Error naming the setting.
std::int64_t numeric_value(std::string_view name, const Value& value) {
  if (is_null(value)) return 0;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  const std::string text = to_text(value);
  if (const auto number = internal::parse_decimal_int64(text)) return *number;
  throw Error("the setting " + std::string(name) + " is not a number: " + text);
}

// The node program's log gets the refusal, when the caller wants it logged.
void log_refusal(bool logging, std::string_view line) {
  if (logging) spdlog::info(line);
}

}  // namespace

// --- What a decision reads ---------------------------------------------------------------------

template <typename T, typename Read>
T OfferTerms::kept_or_read(std::optional<T>& kept, Read read) {
  if (reading_ == Reading::every_use) return read();
  if (!kept) kept = read();
  return *kept;
}

Value OfferTerms::setting(std::string_view name) {
  return connection_ != nullptr ? configuration::get_configuration_value(*connection_, name)
                                : configuration::get_configuration_value(name);
}

std::int64_t OfferTerms::numeric_setting(std::string_view name) {
  const auto read = [&] { return numeric_value(name, setting(name)); };
  if (reading_ == Reading::every_use) return read();
  const auto kept = numeric_settings_.find(name);
  if (kept != numeric_settings_.end()) return kept->second;
  return numeric_settings_.emplace(std::string(name), read()).first->second;
}

std::optional<std::int64_t> OfferTerms::quiet_numeric_setting(std::string_view name) {
  if (reading_ == Reading::once) {
    if (const auto kept = numeric_settings_.find(name); kept != numeric_settings_.end()) return kept->second;
  }
  std::optional<Value> value;
  if (connection_ != nullptr) {
    value = configuration::find_configuration_value(*connection_, name);
  } else if (database_connection::database_exists()) {
    database_connection::Connection connection = database_connection::connect_node_database();
    value = configuration::find_configuration_value(connection, name);
  }
  if (!value) return std::nullopt;
  const auto* number = std::get_if<std::int64_t>(&*value);
  const std::optional<std::int64_t> setting =
      number != nullptr ? *number : internal::parse_decimal_int64(to_text(*value));
  // What numeric_setting() would read, silently: kept as if it had read it.
  if (setting && reading_ == Reading::once) numeric_settings_.emplace(std::string(name), *setting);
  return setting;
}

bool OfferTerms::policy_is(std::string_view policy) {
  const std::optional<std::string> text = kept_or_read(policy_, [&]() -> std::optional<std::string> {
    const Value value = setting("swicharoo_policy");
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
  });
  return text == policy;
}

std::int64_t OfferTerms::shared_files_size() { return kept_or_read(shared_files_size_, internal::shared_files_size); }

// --- Decisions ---------------------------------------------------------------------------------

// A negative size is no file a peer can have; each test below refuses it outright.

namespace {

// The most the shared data may take once a peer's file is added.
Int128 space_limit(OfferTerms& terms) { return terms.numeric_setting("max_storage_space_other_mb") * kMiB; }

// True when the shared data with their file added stays within `limit`. A file larger than the
// limit on its own is refused without the walk of "./data/".
bool space_enough(OfferTerms& terms, Int128 limit, std::int64_t their_file_size) {
  return their_file_size <= limit && Int128{terms.shared_files_size()} + their_file_size <= limit;
}

// True when the size limit refuses their file and reads without a warning: then the exchange is
// refused whatever the space, and when nothing is logged, which test refused it shows nowhere, so
// the walk of "./data/" the space test needs is spared. A size limit that would warn is left to
// be read in its turn, after the space test, as the warning would be printed only then.
bool quietly_too_big(OfferTerms& terms, std::int64_t their_file_size) {
  const std::optional<std::int64_t> limit_kb = terms.quiet_numeric_setting("swicharoo_file_maxsize_kb");
  return limit_kb && their_file_size > *limit_kb * kKiB;
}

}  // namespace

bool storage_space_enough_for_swicharoo(OfferTerms& terms, std::int64_t their_file_size) {
  if (their_file_size < 0) return false;
  return space_enough(terms, space_limit(terms), their_file_size);
}

bool auto_accept_small_file_for_swicharoo(OfferTerms& terms, std::int64_t their_file_size) {
  if (their_file_size < 0) return false;
  if (their_file_size <= terms.numeric_setting("swicharoo_minsize_accept_all")) return true;
  return terms.policy_is(kGrantAll);
}

bool do_accept_swicharoo(OfferTerms& terms, std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  if (their_file_size < 0) return false;
  const Int128 limit = space_limit(terms);
  if (!logging && quietly_too_big(terms, their_file_size)) return false;
  // Space first: even a small file is refused once the space for peers is used up.
  if (!space_enough(terms, limit, their_file_size)) {
    log_refusal(logging, "Listener: Swicharoo denied because we are full");
    return false;
  }
  if (their_file_size > terms.numeric_setting("swicharoo_file_maxsize_kb") * kKiB) {
    log_refusal(logging, "Listener: Swicharoo denied because their file is too big");
    return false;
  }
  if (auto_accept_small_file_for_swicharoo(terms, their_file_size)) return true;
  if (terms.policy_is(kMaxDouble) && their_file_size > 2 * Int128{my_file_size}) {
    log_refusal(logging, "Listener: Swicharoo denied because their file is more than twice ours");
    return false;
  }
  return true;
}

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  OfferTerms terms(OfferTerms::Reading::every_use);
  return storage_space_enough_for_swicharoo(terms, their_file_size);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  OfferTerms terms(OfferTerms::Reading::every_use);
  return auto_accept_small_file_for_swicharoo(terms, their_file_size);
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  OfferTerms terms(OfferTerms::Reading::every_use);
  return do_accept_swicharoo(terms, my_file_size, their_file_size, logging);
}

}  // namespace velquorra::accept_swicharoo
