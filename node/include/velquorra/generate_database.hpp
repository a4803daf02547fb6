// Creation of the node database: its nine tables, its default settings and the "--generate"
// start-up switch.
//
// Shared with the rest of the process: the program folder (the node database) and the console sink.
// The library is meant for one thread.
#pragma once

#include <span>
#include <string_view>

namespace velquorra::generate_database {

// Creates the node database with its schema and default settings, printing its progress.
// Throws ProcessExit{-1} when the database already exists. When the file cannot be opened it
// prints the error and "There were errors." and returns.
void create_software_database();

// Replaces every setting of the node database by exactly the thirteen defaults.
void set_database_default_values();

// The start-up switch: when the first argument is exactly "--generate" and the node database is
// missing, creates it now. Every other argument, and every other case, does nothing.
void apply_startup_switch(std::span<const std::string_view> arguments);

}  // namespace velquorra::generate_database
