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

#include "velquorra/export.hpp"

/// The swicharoo policy: whether to store a peer's file in exchange for one of this node's own.
namespace velquorra::accept_swicharoo {

/// True when the shared data ("./data/" outside "./data/local"), with their file added, stays
/// within `max_storage_space_other_mb` MiB; exactly at the limit is within.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool storage_space_enough_for_swicharoo(std::int64_t their_file_size);

/// True when their file is at most `swicharoo_minsize_accept_all` bytes, or else when the setting
/// `swicharoo_policy` is exactly "GRANT_ALL".
[[nodiscard]] VELQUORRA_NODE_EXPORT bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size);

/// True when the exchange of our file of `my_file_size` bytes for theirs is accepted.
///
/// That is when there is space (storage_space_enough_for_swicharoo()), theirs is at most
/// `swicharoo_file_maxsize_kb` KiB, and auto_accept_small_file_for_swicharoo() accepts it, or the
/// policy is not "MAX_DOUBLE", or it is at most twice ours. A refusal logs its "Listener:" line at
/// info level on spdlog's default logger when `logging` is true.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size,
                                                             bool logging = true);

}  // namespace velquorra::accept_swicharoo
