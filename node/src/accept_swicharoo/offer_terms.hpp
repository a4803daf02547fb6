// What the decision on a peer's offer reads: the node's swicharoo settings and the size of the
// shared data under "./data/".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velquorra/database_connection.hpp"
#include "velquorra/value.hpp"

namespace velquorra::accept_swicharoo {

class OfferTerms {
 public:
  enum class Reading {
    kEveryUse,  // afresh at every use, as a single decision does
    kOnce,      // at the first use, then kept: for weighing many of our items against one offer
  };

  // Settings are read on `connection` when one is given (it must outlive the terms), else on a
  // connection of their own at each read.
  explicit OfferTerms(Reading reading, database_connection::Connection* connection = nullptr)
      : reading_(reading), connection_(connection) {}

  // A numeric setting; 0 when it has no value. Throws Error for text that is no decimal integer.
  [[nodiscard]] std::int64_t numeric_setting(std::string_view name);
  // True when the setting `swicharoo_policy` is exactly `policy`; a missing one is no policy.
  [[nodiscard]] bool policy_is(std::string_view policy);
  // The total size of the shared data files, from a walk of "./data/".
  [[nodiscard]] std::int64_t shared_files_size();

 private:
  [[nodiscard]] Value setting(std::string_view name);
  template <typename T, typename Read>
  T kept_or_read(std::optional<T>& kept, Read read);

  Reading reading_;
  database_connection::Connection* connection_;
  std::map<std::string, std::int64_t, std::less<>> numeric_settings_;
  std::optional<std::optional<std::string>> policy_;  // the policy text; nothing when it is no text
  std::optional<std::int64_t> shared_files_size_;
};

// The decisions on `terms`; each public operation of the same name runs it on terms read afresh.
[[nodiscard]] bool storage_space_enough_for_swicharoo(OfferTerms& terms, std::int64_t their_file_size);
[[nodiscard]] bool auto_accept_small_file_for_swicharoo(OfferTerms& terms, std::int64_t their_file_size);
[[nodiscard]] bool do_accept_swicharoo(OfferTerms& terms, std::int64_t my_file_size, std::int64_t their_file_size,
                                       bool logging);

}  // namespace velquorra::accept_swicharoo
