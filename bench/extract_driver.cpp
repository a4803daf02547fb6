// One read-back of an owned item as a whole process, for bench/extract.sh: makes NODE_FOLDER the
// program folder, writes the current version of the item NAME to the new file DEST with the
// library's own output silenced, and reports the process's peak resident set size on stderr.
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "process_driver.hpp"
#include "silenced_output.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"

namespace {

constexpr std::string_view kUsage = "Usage: extract_driver NODE_FOLDER NAME DEST\n";

using velquorra::bench::SilencedOutput;

void run(const std::vector<std::string_view>& arguments) {
  velquorra::locator::set_module_path(arguments[0]);
  const SilencedOutput silenced;
  velquorra::insert_data::extract_owned_data(arguments[1], std::filesystem::path(arguments[2]));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.size() != 3) {
    std::cerr << kUsage;
    return 2;
  }
  return velquorra::bench::run_reporting_peak_rss("extract_driver", [&] { run(arguments); });
}
