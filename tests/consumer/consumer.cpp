// A program that uses the installed node library as any other project would: built by
// tests/consumer/CMakeLists.txt through find_package, and by scripts/check-package with
// pkg-config alone. It touches each library beneath the node library (SQLite, OpenSSL, zlib,
// spdlog through the console lines) and exits 0 only when every step gives what it must.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/error.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/helpers.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/rsa_helper.hpp"
#include "velquorra/version.hpp"

namespace {

// The macro and the constant come from the installed headers, and a mismatch between them stops
// the build.
static_assert(VELQUORRA_VERSION_MAJOR == velquorra::kVersionMajor);

// Hands its first argument back so that main can print a result and fold it into the overall
// verdict in one expression.
bool check(bool passed, std::string_view what) {
  std::cout << (passed ? "ok: " : "FAILED: ") << what << '\n';
  return passed;
}

// The module path must be set first, because it decides where the database is created and later
// looked up.
bool node_database_has_its_default_port(const std::filesystem::path& folder) {
  velquorra::locator::set_module_path(folder);
  std::ostringstream lines;
  std::ostream& earlier = velquorra::console::set_output(lines);
  velquorra::generate_database::create_software_database();
  // The earlier stream goes back before this function returns, otherwise the console would keep a
  // reference to the destroyed local stream.
  velquorra::console::set_output(earlier);
  const velquorra::Value port = velquorra::configuration::get_configuration_value("port");
  // A missing port would give the empty default Value, which holds no integer, so testing the type
  // is enough.
  return std::holds_alternative<std::int64_t>(port) && lines.str().find("Database created.") != std::string::npos;
}

bool signature_verifies() {
  const auto [private_key, public_key] = velquorra::rsa_helper::generate_rsa_keypair(2048);
  const velquorra::BytesOrText message("a message from the consumer");
  const velquorra::Bytes signature = velquorra::rsa_helper::create_digest(message.bytes(), private_key);
  return velquorra::rsa_helper::verify_digest(message.bytes(), public_key, signature);
}

bool gzip_round_trips() {
  const std::string_view text = "a line the node keeps, a line the node keeps";
  const velquorra::BytesOrText bytes(text);
  const velquorra::Bytes packed = velquorra::helpers::gzip(bytes.bytes());
  const velquorra::Bytes unpacked = velquorra::helpers::gunzip(packed);
  return std::string(unpacked.begin(), unpacked.end()) == text;
}

}  // namespace

int main() {
  std::cout << "velquorra " << velquorra::kVersionText << '\n';
  // The process id in the name keeps runs at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velquorra-consumer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  bool passed = true;
  try {
    // check(...) stands left of && so that it runs even after an earlier failure. With passed on
    // the left, a false value would skip the step.
    passed = check(node_database_has_its_default_port(folder), "node database created with its settings") && passed;
    passed = check(signature_verifies(), "signature made and verified") && passed;
    passed = check(gzip_round_trips(), "gzip round trip") && passed;
  } catch (const std::exception& error) {
    std::cout << "FAILED: " << error.what() << '\n';
    // An exception skips the remaining steps, but control still reaches the folder's removal and
    // the failing exit status below.
    passed = false;
  }
  std::filesystem::remove_all(folder);
  return passed ? EXIT_SUCCESS : EXIT_FAILURE;
}
