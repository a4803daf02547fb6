// The setup tool: run once in a node's folder before the node program is started.
#include <sys/prctl.h>

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "setup.hpp"
#include "velquorra/console.hpp"
#include "velquorra/error.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/ownership.hpp"
#include "velquorra/version.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: setup [--generate]\n"
    "\n"
    "Prepares this folder for a Velquorra node. Run it once in the folder of the node, before\n"
    "the node program is started; running it again is harmless.\n"
    "\n"
    "It is normally started by velquorra-setup, which places a copy of this program in the node's\n"
    "folder and runs it there (see velquorra-setup --help). The node database goes beside this\n"
    "program, the other files into the folder it is started from; run from its own folder, as\n"
    "./setup, it puts them all in that one folder.\n"
    "\n"
    "It creates the folder \"trans\", the node database \"ostrelle.db\" (beside this program) with\n"
    "its default settings when it is missing, and the node's RSA key pair: loaded from the\n"
    "database, else taken from the files \"secret_key\" and \"public_key\", else newly generated\n"
    "(4096 bits) and written to those two files. It then asks the IP responder for this node's\n"
    "public address, records it as the setting \"ip\" and shows how to reach the node.\n"
    "\n"
    "It refuses, before it touches anything, a folder or a node database that belongs to another\n"
    "user or that others may write: the node keeps its private key there.\n"
    "\n"
    "  --generate   create the node database first, if it is missing\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n";

}  // namespace

// The tool's own texts (usage, version) go to standard output; the library's lines go through its
// console sink, which this program leaves on standard output, and are flushed before it returns.
int main(int argc, char** argv) {
  // The process holds the private key: no core dump of it, and no other process of the same user
  // may attach to it or read its memory.
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty() && (arguments.front() == "-h" || arguments.front() == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.empty() && arguments.front() == "--version") {
    std::cout << "setup (Velquorra) " << velquorra::kVersionText << '\n';
    return 0;
  }
  try {
    // Before "--generate" can create the database in a folder that is not the user's own.
    velquorra::ownership::require_own_node_state();
    velquorra::generate_database::apply_startup_switch(arguments);
    velquorra::setup::setup();
    return 0;
  } catch (const velquorra::ProcessExit& exit) {
    velquorra::console::out() << std::flush;
    return exit.status & 0xff;
  } catch (const std::exception& error) {
    velquorra::console::out() << std::flush;
    std::cerr << "setup: " << velquorra::console::escaped(error.what()) << '\n';
    return 1;
  }
}
