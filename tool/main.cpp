// velquorra: the operator's command for a node folder. It looks at the node (status, items,
// check) and repairs only when asked (check --repair); it never creates a node folder or a
// node database.
#include <sys/prctl.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/ownership.hpp"
#include "velquorra/version.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "Usage: velquorra [--folder DIR] COMMAND [ARGS]\n"
    "\n"
    "Looks at the Velquorra node in DIR (by default the current folder): the folder that holds the\n"
    "node database \"ostrelle.db\". It changes nothing unless asked to repair, and never creates a\n"
    "node folder or a node database.\n"
    "\n"
    "Commands:\n"
    "  status          the node's public key, address and port, then its status reports\n"
    "  items           the owned items, one per line: name, version, size of the data file in\n"
    "                  bytes, fingers at the highest version / fingers wanted (tab-separated)\n"
    "  extract NAME DEST\n"
    "                  writes the content of the owned item NAME to the new file DEST (\"-\":\n"
    "                  standard output); a folder item comes out as its .tar.gz archive\n"
    "  check           verifies the node folder; one line per finding\n"
    "  check --repair  repairs what the library can, then verifies again\n"
    "\n"
    "Options:\n"
    "  --folder DIR    the node folder\n"
    "  --json          (status, items, check) one JSON document on standard output\n"
    "  -h, --help      show this text\n"
    "  --version       show the version\n"
    "\n"
    "extract first finishes or undoes an interrupted insertion of its item, as the node does.\n"
    "\n"
    "It refuses a node folder or a node database that belongs to another user or that others may\n"
    "write.\n"
    "\n"
    "Exit status: 0 when the command succeeded (check: the node is whole); 1 when check found\n"
    "something or the command failed (no node database in DIR, a refused folder); 2 for a wrong\n"
    "command line.\n";

struct CommandLine {
  fs::path folder = ".";
  std::string command;
  // extract: the item and where its content goes, made absolute before the tool enters the
  // folder (empty: standard output).
  std::string item;
  fs::path destination;
  bool json = false;
  bool repair = false;
};

struct UsageError {
  std::string message;
};

// The arguments of `command` after it: --json where it applies, --repair for check.
void read_command_options(CommandLine& line, const std::vector<std::string_view>& rest) {
  for (const std::string_view option : rest) {
    if (option == "--json") {
      line.json = true;
    } else if (option == "--repair" && line.command == "check") {
      line.repair = true;
    } else {
      throw UsageError{"unexpected argument '" + std::string(option) + "' for " + line.command};
    }
  }
}

// extract NAME DEST: exactly two arguments, DEST a path or "-".
void read_extract_arguments(CommandLine& line, const std::vector<std::string_view>& rest) {
  if (rest.size() != 2 || rest[0].empty() || rest[1].empty()) {
    throw UsageError{"extract needs an item name and a destination (- for standard output)"};
  }
  line.item = std::string(rest[0]);
  if (rest[1] != "-") line.destination = fs::absolute(fs::path(rest[1]));
}

CommandLine parse(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  std::size_t next = 0;
  if (next < arguments.size() && arguments[next] == "--folder") {
    if (next + 1 >= arguments.size() || arguments[next + 1].empty()) throw UsageError{"--folder needs a folder"};
    line.folder = fs::path(arguments[next + 1]);
    next += 2;
  }
  if (next >= arguments.size()) throw UsageError{"no command given"};
  line.command = std::string(arguments[next]);
  if (line.command != "status" && line.command != "items" && line.command != "check" && line.command != "extract") {
    throw UsageError{"unknown command '" + line.command + "'"};
  }
  const std::vector<std::string_view> rest(arguments.begin() + static_cast<std::ptrdiff_t>(next + 1), arguments.end());
  if (line.command == "extract") {
    read_extract_arguments(line, rest);
  } else {
    read_command_options(line, rest);
  }
  return line;
}

int usage_error(const UsageError& error) {
  std::cerr << "velquorra: " << velquorra::console::escaped(error.message) << '\n'
            << "Try 'velquorra --help' for more information.\n";
  return kUsageStatus;
}

// Makes `folder` the program folder and the working directory, after the refusals of a folder or
// database of another user; false, with a message, when there is no node database in it. Nothing
// is changed here: a database that others may read is left to check --repair.
bool enter_node_folder(const fs::path& folder) {
  // Entered first and checked where it was entered, so that no link swapped in between the two
  // can lead elsewhere.
  fs::current_path(folder);
  velquorra::ownership::require_own_folder(fs::current_path());
  velquorra::locator::set_module_path(fs::current_path());
  if (!velquorra::database_connection::database_exists()) {
    std::cerr << "velquorra: no node database ostrelle.db in "
              << velquorra::console::escaped(fs::current_path().string()) << '\n';
    return false;
  }
  velquorra::ownership::require_own_node_database();
  return true;
}

int run(const CommandLine& line) {
  if (!enter_node_folder(line.folder)) return 1;
  if (line.command == "status") return velquorra::tool::status(line.json);
  if (line.command == "items") return velquorra::tool::items(line.json);
  if (line.command == "extract") return velquorra::tool::extract(line.item, line.destination);
  return velquorra::tool::check(line.json, line.repair);
}

}  // namespace

int main(int argc, char** argv) {
  // The process may read the private key: no core dump of it, and no other process may attach.
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty() && (arguments.front() == "-h" || arguments.front() == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.empty() && arguments.front() == "--version") {
    std::cout << "velquorra (Velquorra) " << velquorra::kVersionText << '\n';
    return 0;
  }
  std::optional<CommandLine> line;
  try {
    line = parse(arguments);
  } catch (const UsageError& error) {
    return usage_error(error);
  }
  try {
    const int status = run(*line);
    velquorra::console::out() << std::flush;
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "velquorra: cannot write to standard output\n";
      return 1;
    }
    return status;
  } catch (const velquorra::ProcessExit& exit) {
    velquorra::console::out() << std::flush;
    return exit.status & 0xff;
  } catch (const std::exception& error) {
    velquorra::console::out() << std::flush;
    std::cerr << "velquorra: " << velquorra::console::escaped(error.what()) << '\n';
    return 1;
  }
}
