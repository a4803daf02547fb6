// Owned-data insertions of many items from one process, for bench/insert-throughput.sh: makes
// NODE_FOLDER the program folder (creating its node database when missing) and inserts the file
// SOURCE_FOLDER/SOURCE_FILE as the items PREFIX-0 .. PREFIX-<COUNT-1>, one insert_file call each,
// with the library's own output silenced. COUNT 0 only creates the node database.
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "count_argument.hpp"
#include "silenced_output.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: insert_throughput_driver NODE_FOLDER SOURCE_FOLDER SOURCE_FILE PREFIX COUNT\n";

using velquorra::bench::SilencedOutput;

void run(const std::vector<std::string_view>& arguments) {
  const std::int64_t count = velquorra::bench::parse_count(arguments[4]);
  velquorra::locator::set_module_path(arguments[0]);
  const SilencedOutput silenced;
  // Creating the database also stores the default settings.
  if (!velquorra::database_connection::database_exists()) velquorra::generate_database::create_software_database();
  const std::string prefix(arguments[3]);
  for (std::int64_t item = 0; item < count; ++item) {
    velquorra::insert_data::insert_file(prefix + "-" + std::to_string(item), arguments[1], arguments[2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.size() != 5) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    run(arguments);
  } catch (const velquorra::ProcessExit& exit) {
    std::cerr << "insert_throughput_driver: the node library ended the process with status " << exit.status << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "insert_throughput_driver: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
