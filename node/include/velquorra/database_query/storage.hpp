/// @file
/// The space the node's data files take under "./data/", and the owned item it offers a peer in
/// exchange for storing the peer's file (a swicharoo).
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the working directory ("./data/"), the program folder (the
/// node database and the offered item's data file) and the console sink. The library is meant for
/// one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "velquorra/export.hpp"

namespace velquorra::database_query {

/// Total bytes of the files under "./data/" (working directory) whose path, as the walk forms it,
/// does not begin with "./data/local": the data this node stores for peers.
///
/// Symbolic links are neither counted nor entered. A missing "./data/" gives 0; a file gone during
/// the walk is left out after a "#Warning: database contains missing file:" line.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_shared_files_size();
/// Total bytes of the files under "./data/" (working directory) whose path, as the walk forms it,
/// begins with "./data/local": this node's own data.
///
/// Counted as get_shared_files_size() counts.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_owned_files_size();

/// Bytes of the owned item's encrypted data file "data/local/<name>.aes" in the working directory.
///
/// 0 for an unknown id, and 0 after the missing-file warning when the file is not there. A stored
/// name that is not one plain file name gives 0 after its "#Error" line, and no path is read.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_owned_file_size(std::int64_t dataid);

/// The id of an owned item to give a peer for its file of `other_file_size` bytes, or 0.
///
/// It is drawn at random in at most 49 attempts: one the peer holds no finger of, that wants more
/// fingers than it has, whose data file (program folder) exists, and whose exchange
/// accept_swicharoo::do_accept_swicharoo() accepts without logging. 0 when no attempt succeeds or there is no owned
/// item. `other_name` is unused.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_valid_dataid_needing_finger_for_swicharoo(
    std::int64_t other_file_size, std::string_view other_rsa_pub_key, std::string_view other_name);

}  // namespace velquorra::database_query
