/// @file
/// The address translation files of the owned items: per item N, "trans/N_tr.atf" (the
/// translation file) and "trans/N_sub.atf" (the substitution file).
///
/// They are small SQLite files that list where N is held (table `address`) and where its partner
/// file is held (`other_tr_sub_address`): the owned item N_sub for the translation file, N_tr for
/// the substitution file.
///
/// Existence tests resolve a path against the working directory; connections open it in the
/// program folder. The two are the same folder when the node runs from its own folder.
///
/// Shared with the rest of the process: the program folder (the files and the node database), the
/// working directory (existence tests and the items' content) and the console sink. The library is
/// meant for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velquorra/address_map.hpp"
#include "velquorra/export.hpp"

/// The address translation files of the owned items.
namespace velquorra::address_registry {

/// @name Names and paths
/// @{

/// "trans", the folder of translation files.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_translation_folder();
/// "trans", the folder of substitution files: the same as that of translation files.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_substitution_folder();
/// `data_name` + "_tr": also the name of the owned item that holds the translation file.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string generate_trans_name(std::string_view data_name);
/// `data_name` + "_sub": also the name of the owned item that holds the substitution file.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string generate_sub_name(std::string_view data_name);
/// `data_name` + "_tr.atf", the translation file's name.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string generate_trans_file_name(std::string_view data_name);
/// `data_name` + "_sub.atf", the substitution file's name.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string generate_sub_file_name(std::string_view data_name);
/// "trans/" + `data_name` + "_tr.atf", the translation file's path.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_trans_file_path(std::string_view data_name);
/// "trans/" + `data_name` + "_sub.atf", the substitution file's path.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_sub_file_path(std::string_view data_name);

/// @}

/// @name Creating, reading and comparing
/// @{

/// Creates the SQLite file `name` (program folder) with the tables `address` and
/// `other_tr_sub_address`, each committed on its own.
///
/// Throws DatabaseError when a table exists.
VELQUORRA_NODE_EXPORT void create_tr_sub_database_file(std::string_view name);
/// Creates the item's translation file, then its substitution file.
VELQUORRA_NODE_EXPORT void create_address_registry_files(std::string_view data_name);

/// The item's holders as an address map, this node first (a name no item has: this node alone).
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap get_all_addresses(std::string_view data_name);

/// Why the address translation file at `path` (program folder) would not be read: the line the
/// node prints about it, "address translation file <path> <why>", escaped; nothing when it opens
/// with its two tables and its pages hold together. SQLite's own error, when it cannot open the
/// file at all, is printed as well. Nothing in the file is changed.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<std::string> check_translation_file(std::string_view path);

/// The holders recorded in the file: of the partner (`other_addresses`) or of the item itself.
///
/// A missing file gives an empty map after "load_adresses() could not find file: <path>".
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap load_adresses(std::string_view file_path_name,
                                                             bool other_addresses = false);
/// The holders recorded in the item's translation file; an empty map, silently, when it is missing.
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap get_addresses_from_translation_file(std::string_view data_name);
/// The partner's holders recorded in the file; an empty map, silently, when it is missing.
[[nodiscard]] VELQUORRA_NODE_EXPORT AddressMap get_other_addresses_from_tr_sub_file(std::string_view file_path_name);

/// True when the item's translation file records exactly its current holders.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool verify_addres_database(std::string_view data_name);
/// True when the partner holders recorded in the translation file (`check_tr`) or in the
/// substitution file are exactly the current holders of the item itself.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool verify_tr_sub_addresses(std::string_view data_name, bool check_tr);

/// @}

/// @name Rewriting
/// @{

/// Rewrites the item's translation file (`use_tr_file`) or substitution file, when it exists, with
/// the current holders of the item and of its partner.
///
/// Every statement is committed on its own.
VELQUORRA_NODE_EXPORT void set_addresses(std::string_view data_name, bool use_tr_file);

/// Rewrites the files that the item's translation file type selects and inserts each as the owned
/// item that holds it (generate_trans_name(), generate_sub_name()).
///
/// The types are 0: both, translation file first; 1: substitution file; 2: translation file.
VELQUORRA_NODE_EXPORT void refresh_data_addresses(std::int64_t data_id);

/// Copies the partner holders recorded in the address translation file `atf_file` into the table
/// `address_list` of the node program's tr/sub file, replacing what it held, with a line per step.
VELQUORRA_NODE_EXPORT void update_tr_sub_qorv_addresses(std::string_view tr_sub_file_name, std::string_view atf_file);

/// @}

}  // namespace velquorra::address_registry
