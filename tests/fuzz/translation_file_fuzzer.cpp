// An address translation file of any content, read through the library as the node reads a file
// that was planted in "trans" or decrypted from a copy a peer altered. Whatever the bytes:
//  - every read gives an address map or DatabaseError, and ends (libFuzzer's timeout is the hang
//    check);
//  - the two reads of the table address (by path and by item name) agree, and so do the two reads
//    of other_tr_sub_address: the same entries in the same order, or both an error;
//  - reading changes nothing: the file keeps its bytes, and nothing else appears in the program
//    folder (no journal, no file created beside it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "velquorra/address_registry.hpp"
#include "velquorra/console.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace {

namespace fs = std::filesystem;
namespace registry = velquorra::address_registry;
using Entries = std::vector<velquorra::AddressMap::value_type>;

constexpr std::string_view kItem = "fuzz";

// A program folder of its own, which is also the working directory, with the folder "trans" and
// the console sent nowhere. Made once: the library keeps nothing between calls.
class ProgramFolder {
 public:
  ProgramFolder() {
    std::string pattern = (fs::temp_directory_path() / "translation-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    fs::create_directory(folder_ / "trans");
    fs::current_path(folder_);
    velquorra::locator::set_module_path(folder_);
    velquorra::console::set_output(silence_);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  ~ProgramFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  [[nodiscard]] const fs::path& path() const { return folder_; }

 private:
  fs::path folder_;
  std::ostream silence_{nullptr};  // a stream without a buffer swallows what is written to it
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything in the program folder, as paths relative to it.
std::vector<fs::path> folder_contents(const fs::path& folder) {
  std::vector<fs::path> contents;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    contents.push_back(fs::relative(entry.path(), folder));
  }
  return contents;
}

// The entries a read gives, or nothing when it throws DatabaseError; any other exception escapes
// and ends the run.
std::optional<Entries> entries_of(const std::function<velquorra::AddressMap()>& read) {
  try {
    const velquorra::AddressMap map = read();
    return Entries(map.begin(), map.end());
  } catch (const velquorra::DatabaseError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ProgramFolder program_folder;
  const std::string path = registry::get_trans_file_path(kItem);
  const fs::path file = program_folder.path() / path;
  fs::remove_all(program_folder.path() / "trans");
  fs::create_directory(program_folder.path() / "trans");
  const std::string content(velquorra::fuzz::as_text(data, size));
  std::ofstream(file, std::ios::binary) << content;
  const std::vector<fs::path> contents = folder_contents(program_folder.path());

  const std::optional<Entries> own = entries_of([&] { return registry::load_adresses(path); });
  const std::optional<Entries> own_by_name =
      entries_of([] { return registry::get_addresses_from_translation_file(kItem); });
  const std::optional<Entries> partner = entries_of([&] { return registry::load_adresses(path, true); });
  const std::optional<Entries> partner_by_path =
      entries_of([&] { return registry::get_other_addresses_from_tr_sub_file(path); });

  FUZZ_CHECK(own == own_by_name);
  FUZZ_CHECK(partner == partner_by_path);
  FUZZ_CHECK(read_bytes(file) == content);
  FUZZ_CHECK(folder_contents(program_folder.path()) == contents);
  return 0;
}
