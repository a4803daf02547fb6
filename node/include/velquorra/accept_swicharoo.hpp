/// @file
/// The swicharoo policy: whether this node accepts to store a peer's file in exchange for the
/// peer storing one of this node's own, under the node's settings.
///
/// Sizes are byte counts; a negative size of theirs is no file a peer can have, and every test
/// here refuses it (silently). A numeric setting without a value counts as 0; one that is text
/// other than a decimal integer throws Error naming it.
///
/// Shared with the rest of the process: the program folder (the settings in the node database), the
/// working directory (the shared data under "./data/"), the console sink and spdlog's default
/// logger. The library is meant for one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

/// The swicharoo policy: whether to store a peer's file in exchange for one of this node's own.
namespace velquorra::accept_swicharoo {

/// What a decision on a peer's offer reads: the node's swicharoo settings and the size of the
/// shared data under "./data/".
///
/// The decisions of this header without terms read them afresh, so that a change the node program
/// makes takes effect at its next offer. Terms read once serve many decisions on one offer, such
/// as weighing several of this node's items against it, at the cost of one read.
class VELQUORRA_NODE_EXPORT OfferTerms {
 public:
  /// When the terms are read.
  enum class Reading {
    every_use,  ///< Afresh at every use, as a single decision does.
    once,       ///< At their first use, then kept.
  };

  /// Terms whose settings are read on a connection of their own at each read.
  explicit OfferTerms(Reading reading) : reading_(reading) {}
  /// Terms whose settings are read on `connection`, an open node database, which must outlive
  /// them.
  OfferTerms(Reading reading, database_connection::Connection& connection)
      : reading_(reading), connection_(&connection) {}

  /// The numeric setting `name`; 0 when it has no value. Throws Error for text that is no decimal
  /// integer.
  [[nodiscard]] std::int64_t numeric_setting(std::string_view name);
  /// The numeric setting `name` when numeric_setting() would give it without a warning and without
  /// throwing; nothing otherwise. Prints nothing.
  [[nodiscard]] std::optional<std::int64_t> quiet_numeric_setting(std::string_view name);
  /// True when the setting `swicharoo_policy` is exactly `policy`; a missing one is no policy.
  [[nodiscard]] bool policy_is(std::string_view policy);
  /// The total size of the shared data files, from a walk of "./data/"
  /// (database_query::get_shared_files_size() counts the same).
  [[nodiscard]] std::int64_t shared_files_size();

 private:
  [[nodiscard]] Value setting(std::string_view name);
  template <typename T, typename Read>
  T kept_or_read(std::optional<T>& kept, Read read);

  Reading reading_;
  database_connection::Connection* connection_ = nullptr;
  std::map<std::string, std::int64_t, std::less<>> numeric_settings_;
  std::optional<std::optional<std::string>> policy_;  // the policy text; nothing when it is no text
  std::optional<std::int64_t> shared_files_size_;
};

/// True when the shared data ("./data/" outside "./data/local"), with their file added, stays
/// within `max_storage_space_other_mb` MiB; exactly at the limit is within.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool storage_space_enough_for_swicharoo(std::int64_t their_file_size);
/// The same on `terms`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool storage_space_enough_for_swicharoo(OfferTerms& terms,
                                                                            std::int64_t their_file_size);

/// True when their file is at most `swicharoo_minsize_accept_all` bytes, or else when the setting
/// `swicharoo_policy` is exactly "GRANT_ALL".
[[nodiscard]] VELQUORRA_NODE_EXPORT bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size);
/// The same on `terms`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool auto_accept_small_file_for_swicharoo(OfferTerms& terms,
                                                                              std::int64_t their_file_size);

/// True when the exchange of our file of `my_file_size` bytes for theirs is accepted.
///
/// That is when there is space (storage_space_enough_for_swicharoo()), theirs is at most
/// `swicharoo_file_maxsize_kb` KiB, and auto_accept_small_file_for_swicharoo() accepts it, or the
/// policy is not "MAX_DOUBLE", or it is at most twice ours. A refusal logs its "Listener:" line at
/// info level on spdlog's default logger when `logging` is true.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size,
                                                             bool logging = true);
/// The same on `terms`.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool do_accept_swicharoo(OfferTerms& terms, std::int64_t my_file_size,
                                                             std::int64_t their_file_size, bool logging = true);

}  // namespace velquorra::accept_swicharoo
