// The read-only verification behind `velquorra check`: every finding one line,
// "<what>: <problem> — <what to do>".
//
// Shared with the rest of the process: the program folder (the node database, data files and
// translation files) and the console sink, where SQLite's own errors go. Meant for one thread.
#pragma once

#include <string>
#include <vector>

namespace velquorra::tool {

// What is wrong with the node folder, in a fixed order: the node database (damage, tables,
// settings, key pair), the key files, the modes, the data files, pending versions and temporary
// files, the translation files. Empty when the node is whole. Changes nothing.
[[nodiscard]] std::vector<std::string> find_problems();

}  // namespace velquorra::tool
