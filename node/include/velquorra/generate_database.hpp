/// @file
/// Creation of the node database: its nine tables, its default settings and the "--generate"
/// start-up switch.
///
/// Shared with the rest of the process: the program folder (the node database) and the console sink.
/// The library is meant for one thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/database_connection.hpp"
#include "velquorra/export.hpp"

/// Creation and completion of the node database.
namespace velquorra::generate_database {

/// Creates the node database with its schema and default settings, printing its progress.
///
/// It is built owner-only under a temporary name and appears whole or not at all, never replacing
/// one that another process created meanwhile. Throws ProcessExit{-1} when the database already
/// exists. When the file cannot be created, or a symbolic link stands at its path, it prints the
/// error and "There were errors." and returns.
VELQUORRA_NODE_EXPORT void create_software_database();

/// Replaces every setting of the node database by exactly the thirteen defaults.
VELQUORRA_NODE_EXPORT void set_database_default_values();

/// Creates the tables that the node database lacks (left out by an interrupted creation) and, when
/// a settings table was among them, its default settings.
///
/// A "#Warning" line names the tables it created, and another the settings tables it filled.
/// Prints nothing when nothing is missing, does nothing without a node database; existing tables
/// stay as they are.
VELQUORRA_NODE_EXPORT void complete_node_database();

/// The tables of the schema that the database of `connection` lacks, in the order they are created.
///
/// Only reads. Throws DatabaseError when the schema cannot be read.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::string> missing_tables(
    database_connection::Connection& connection);

/// The default settings that have no row of their name in their table, as "<table> <name>", in the
/// order the defaults are written; a table that is missing altogether lacks all of its settings.
/// The values of present settings are not compared: the user may change them.
///
/// Only reads. Throws DatabaseError when a table cannot be read.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<std::string> missing_default_settings(
    database_connection::Connection& connection);

/// The start-up switch: when the first argument is exactly "--generate" and the node database is
/// missing, creates it now.
///
/// Every other argument, and every other case, does nothing.
VELQUORRA_NODE_EXPORT void apply_startup_switch(std::span<const std::string_view> arguments);

}  // namespace velquorra::generate_database
