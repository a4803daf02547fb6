/// @file
/// The node keeps its state (its folder and the node database, which holds the private key) only
/// where no other user can read the secret or change what the node will run or trust.
///
/// As ssh does with its StrictModes, state that another user owns, or that group or others may
/// write, is refused: a "#Error" line names it and the operation ends (ProcessExit{1}); it is
/// never adopted and never chmod-ed. The one repair made is to a node database of the user's own
/// that others may read: it is made owner-only, with a "#Warning" line.
///
/// Shared with the rest of the process: the program folder (the node database), the working
/// directory and the console sink. The library is meant for one thread.
#pragma once

#include <filesystem>

#include "velquorra/export.hpp"

/// Refusal of node state that another user owns or may change.
namespace velquorra::ownership {

/// Refuses the folder `folder` of the node's state when another user owns it or group or others
/// may write into it: prints "#Error: the node folder <path> ..." and throws ProcessExit{1}.
/// Every folder above it, up to /, must belong to the user or to root and be writable by no one
/// else unless it has the sticky bit (as /tmp): whoever may rename entries there could put a
/// folder of their own in place of the node folder. One that is not is refused the same way:
/// "#Error: the folder <ancestor> above the node folder <path> ...".
///
/// Throws FileError when it cannot be examined (a missing folder among them).
VELQUORRA_NODE_EXPORT void require_own_folder(const std::filesystem::path& folder);

/// Refuses the node database (in the program folder) when another user owns it or group or others
/// may write it, as require_own_folder() does; one of the user's own that group or others may read
/// is made readable and writable by its owner only (0600), with a "#Warning" line.
///
/// Does nothing when there is no node database. Throws FileError when it cannot be examined or
/// its mode cannot be changed.
VELQUORRA_NODE_EXPORT void secure_node_database();

/// Refuses the node database as secure_node_database() does, but changes nothing: one of the user's
/// own that group or others may read is left as it is. For programs that only look at the node.
///
/// Does nothing when there is no node database. Throws FileError when it cannot be examined.
VELQUORRA_NODE_EXPORT void require_own_node_database();

/// The checks a program runs before it touches the node's state: require_own_folder() on the
/// program folder and on the working directory, then secure_node_database().
VELQUORRA_NODE_EXPORT void require_own_node_state();

/// Creates the folder `folder` readable, writable and searchable by its owner only (0700), whatever
/// the umask; false when a folder of the user's own that no one else may write stands there
/// already, which is left as it is. One that another user owns or group or others may write is
/// refused, never chmod-ed: "#Error: the folder <absolute path> ..." and ProcessExit{1}.
///
/// Throws FileError when it cannot be created or something other than a folder has its name.
VELQUORRA_NODE_EXPORT bool create_private_folder(const std::filesystem::path& folder);

}  // namespace velquorra::ownership
