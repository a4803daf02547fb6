/// @file
/// The node's data items: those it owns (table `data_owned`), those it stores for peers
/// (`data_shared`), and the storage folders of its peers (`folder`).
///
/// Every operation opens its own connection to the node database and commits its writes before
/// it returns. A missing node database ends the process (ProcessExit{-2}); other database errors
/// throw DatabaseError.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"

namespace velquorra::database_query {

/// (name, data_version, iv) of a shared or owned item.
struct LinkData {
  std::string name;               ///< The item's name.
  std::int64_t data_version = 0;  ///< Its version.
  std::int64_t iv = 0;            ///< Its nonce (column `iv`).
  /// True when every field is equal.
  bool operator==(const LinkData&) const = default;
};

/// (name, originalfilename, key, iv) of an owned item; a text column may hold nothing.
struct OwnedLinkData {
  std::string name;                             ///< The item's name.
  std::optional<std::string> originalfilename;  ///< Its original file name.
  std::optional<std::string> key;               ///< Its AES key as hex text.
  std::int64_t iv = 0;                          ///< Its nonce (column `iv`).
  /// True when every field is equal.
  bool operator==(const OwnedLinkData&) const = default;
};

/// Adds a shared item at version 1, nonce 0.
///
/// Throws DatabaseError when (name, pubkey) exists.
VELQUORRA_NODE_EXPORT void insert_data_shared(std::string_view name, std::string_view pubkey);
/// The shared item's id, or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name,
                                                                                       std::string_view rsa_pub);
/// The shared item's version, or 0.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::int64_t get_shared_data_version(std::int64_t shared_data_id);
/// The shared item's name, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id);
/// Stores the shared item's new version and its nonce; an unknown id changes nothing.
VELQUORRA_NODE_EXPORT void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version,
                                                   std::int64_t new_nonce);

/// The shared item of that name and owner, else the owned one, else nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name,
                                                                                             std::string_view rsa_pub);
/// The owned item of that name, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name);
/// The owned item's id, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_link_dataid_by_name(
    database_connection::Connection& connection, std::string_view name);
/// (name, originalfilename) of the owned item, or (nothing, nothing).
[[nodiscard]] VELQUORRA_NODE_EXPORT std::pair<std::optional<std::string>, std::optional<std::string>>
get_link_data_by_dataid(std::int64_t dataid);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::pair<std::optional<std::string>, std::optional<std::string>>
get_link_data_by_dataid(database_connection::Connection& connection, std::int64_t dataid);
/// The original file name of the owned item of that name and owner, or nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> get_originalfilename_from_data(
    std::string_view name, std::string_view rsa_pub_key);
/// The owned item's `iv`; nothing when no row has the id or the column holds nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id);
/// The owned item's `data_version`; nothing when no row has the id or the column holds nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid);
/// The owned item's `wanted_fingers`; nothing when no row has the id or the column holds nothing.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);
/// The owned item's translation file type (0, 1 or 2).
///
/// Nothing, after an "#ERROR" line, when no row has the id or the row holds no type.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id);
/// The same on `connection`, an open node database: for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_translation_file_type(
    database_connection::Connection& connection, std::int64_t data_id);

/// Sets the owned item's version; an unknown id changes nothing.
VELQUORRA_NODE_EXPORT void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);
/// Sets the owned item's wanted number of fingers; an unknown id changes nothing.
VELQUORRA_NODE_EXPORT void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers);
/// Removes the owned item's row (only that: its fingers and files stay); false when there is none.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool delete_owned_data(std::string_view owned_data_name);

/// An owned item with a key, drawn uniformly; nothing when there is none.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_random_local_data_id();
/// An owned item with a key and at least one finger, drawn uniformly over fingers; nothing when
/// there is none.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::int64_t> get_random_not_shared_data();

/// The storage folder for the data of the node with key `pub_key`.
///
/// That is "local" for this node's own key, else the peer's folder id as decimal text (a new one,
/// never reused, on the first call for that key), or "error" when the new folder cannot be read
/// back.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_folder(std::string_view pub_key);

}  // namespace velquorra::database_query
