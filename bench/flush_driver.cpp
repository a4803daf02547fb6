// flush_owned_data as a whole process, so that `/usr/bin/time -v` can report its peak memory on a
// node too large to build for every benchmark run:
//
//   flush_driver --build NODE_FOLDER ITEMS   builds a filled node folder (bench/node_fixture.hpp)
//   flush_driver NODE_FOLDER                 runs flush_owned_data once in it, the report going to
//                                            /dev/null; prints the call's time and peak RSS on stderr
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "node_fixture.hpp"
#include "process_driver.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "Usage: flush_driver --build NODE_FOLDER ITEMS\n"
    "       flush_driver NODE_FOLDER\n";

// A positive decimal count, or 0 when `text` is not one.
std::int64_t parse_count(std::string_view text) {
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc() && end == text.data() + text.size() && count > 0 ? count : 0;
}

int build(const fs::path& folder, std::string_view items_text) {
  const std::int64_t items = parse_count(items_text);
  if (items == 0) {
    std::cerr << kUsage;
    return 2;
  }
  if (fs::exists(folder / "ostrelle.db")) {
    std::cerr << "flush_driver: " << folder.string() << " already holds a node database\n";
    return 1;
  }
  velquorra::bench::build_node_folder(folder, items);
  return 0;
}

int flush(const fs::path& folder) {
  if (!fs::exists(folder / "ostrelle.db")) {
    std::cerr << "flush_driver: no node database in " << folder.string() << '\n';
    return 1;
  }
  velquorra::locator::set_module_path(folder);
  fs::current_path(folder);
  std::ofstream discard("/dev/null");
  std::ostream& previous = velquorra::console::set_output(discard);
  const auto start = std::chrono::steady_clock::now();
  velquorra::database_query::flush_owned_data();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  velquorra::console::set_output(previous);
  std::cerr << "flush_owned_data_seconds=" << elapsed.count() << '\n';
  velquorra::bench::report_peak_rss();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    if (arguments.size() == 3 && arguments[0] == "--build") return build(fs::absolute(arguments[1]), arguments[2]);
    if (arguments.size() == 1 && !arguments[0].starts_with("-")) return flush(fs::absolute(arguments[0]));
  } catch (const velquorra::ProcessExit& exit) {
    std::cerr << "flush_driver: the node library ended the process with status " << exit.status << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "flush_driver: " << error.what() << '\n';
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
