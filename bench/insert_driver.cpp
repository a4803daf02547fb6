// One owned-data insertion as a whole process, for bench/insert.sh: makes NODE_FOLDER the program
// folder (creating its node database when missing), inserts a file or a folder with the library's
// own output silenced, and reports the process's peak resident set size on stderr.
#include <iostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "process_driver.hpp"
#include "silenced_output.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: insert_driver NODE_FOLDER file DATA_NAME FOLDER FILE_NAME\n"
    "       insert_driver NODE_FOLDER folder DATA_NAME BASE_FOLDER FOLDER_TO_ADD REGEX\n";

using velquorra::bench::SilencedOutput;

void run(const std::vector<std::string_view>& arguments) {
  velquorra::locator::set_module_path(arguments[0]);
  const SilencedOutput silenced;
  // Creating the database also stores the default settings.
  if (!velquorra::database_connection::database_exists()) velquorra::generate_database::create_software_database();
  if (arguments[1] == "file") {
    velquorra::insert_data::insert_file(arguments[2], arguments[3], arguments[4]);
  } else {
    velquorra::insert_data::insert_folder(arguments[2], arguments[3], arguments[4], arguments[5], /*silent=*/true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool file_form = arguments.size() == 5 && arguments[1] == "file";
  const bool folder_form = arguments.size() == 6 && arguments[1] == "folder";
  if (!file_form && !folder_form) {
    std::cerr << kUsage;
    return 2;
  }
  return velquorra::bench::run_reporting_peak_rss("insert_driver", [&] { run(arguments); });
}
