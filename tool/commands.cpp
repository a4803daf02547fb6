/*
 * Carries out the status, items, extract and check commands, writing results to std::cout while
 * library messages go through the console sink. With JSON asked for, a CollectedLines object takes
 * over that sink for the length of the command, so messages end up as strings inside the one
 * document instead of breaking it. The collected text is emptied at chosen points, which sorts
 * messages into separate arrays by the phase that produced them. Plain output shares the terminal
 * with the library's lines, so the streams are flushed at each switch to keep the order.
 */
#include "commands.hpp"

#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "findings.hpp"
#include "json.hpp"
#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/fingers.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/database_query/reports.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/database_query/storage.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/ownership.hpp"
#include "velquorra/value.hpp"

namespace velquorra::tool {
namespace {

// While it lives, the library's console lines go to `sink`.
class ConsoleTo {
 public:
  // set_output hands back the sink it replaces, and the destructor puts that one back. Nested
  // redirections must therefore end in reverse order, as scopes do, and `sink` must outlive this
  // object.
  explicit ConsoleTo(std::ostream& sink) : previous_(console::set_output(sink)) {}
  // A copy would restore the previous sink a second time, possibly while another redirection is
  // active.
  ConsoleTo(const ConsoleTo&) = delete;
  ConsoleTo& operator=(const ConsoleTo&) = delete;
  ~ConsoleTo() { console::set_output(previous_); }

 private:
  std::ostream& previous_;
};

// While it lives, the library's console lines are collected instead of printed: a JSON document
// carries them as strings.
class CollectedLines {
 public:
  // The lines collected so far, without their line ends, and none of them again.
  [[nodiscard]] std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::istringstream text(buffer_.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Emptying the buffer is what lets one object serve several phases: the next call returns just
    // what was written after this one.
    buffer_.str({});
    return lines;
  }

 private:
  std::ostringstream buffer_;  // declared first: it must exist before it becomes the sink
  // Destroyed before buffer_, so the sink is restored while the buffer still exists.
  ConsoleTo redirect_{buffer_};
};

// An owned item as `items` lists it.
struct OwnedItem {
  std::int64_t id = 0;
  std::string name;
};

std::vector<OwnedItem> owned_items() {
  std::vector<OwnedItem> found;
  for (const Row& row : database_connection::query_all("SELECT id, name FROM data_owned ORDER BY id")) {
    const auto* id = std::get_if<std::int64_t>(&row.at(0));
    // An id that is not stored as an integer, NULL included, becomes 0 rather than an error.
    found.push_back({id != nullptr ? *id : 0, to_text(row.at(1))});
  }
  return found;
}

// The word "none" is also the marker that json_number_or_null turns into null, so the two must
// change together.
std::string number_or_none(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string("none");
}

// The node's identity and address, printed by status.
struct NodeAddress {
  std::string public_key;
  std::string ip;
  std::string port;
};

NodeAddress node_address() {
  // A missing key becomes "none", which status prints as is in plain mode and as null in JSON.
  return {database_query::get_rsa_hex_keys().second.value_or("none"),
          to_text(configuration::get_configuration_value("ip")),
          to_text(configuration::get_configuration_value("port"))};
}

void print_reports() {
  database_query::flush_owned_data();
  database_query::flush_shared_data();
  database_query::flush_known_nodes();
  for (const OwnedItem& item : owned_items()) database_query::flush_fingers(item.name);
  console::out() << std::flush;
}

// The line of one item: name, version, size, fingers/wanted, separated by tabs.
struct ItemLine {
  std::string name;
  std::string version;
  std::int64_t size = 0;
  std::int64_t fingers = 0;
  // Text, because there may be no number: 3 fingers with no wanted count print as "3/none".
  std::string wanted;
};

ItemLine item_line(const OwnedItem& item) {
  return {item.name, number_or_none(database_query::get_owned_data_version(item.id)),
          database_query::get_owned_file_size(item.id), database_query::get_number_of_fingers(item.id),
          number_or_none(database_query::get_wanted_fingers(item.id))};
}

// Returns the digits unquoted, so "7" becomes the JSON number 7. Pass it results of number_or_none
// only, since other text would break the document.
std::string json_number_or_null(const std::string& number) { return number == "none" ? "null" : number; }

// Runs one repair; one that fails (a damaged database, say) is reported, and the others still run.
template <typename Repair>
void attempt(std::string_view what, Repair repair) {
  // Only Error is contained here; another exception type leaves repair_node and ends the command.
  try {
    repair();
  } catch (const Error& error) {
    console::out() << "#Error: cannot " << what << ": " << console::escaped(error.what()) << '\n';
  }
}

// The library's repairs, each printing what it repaired.
void repair_node() {
  attempt("make the node database owner-only", [] { ownership::secure_node_database(); });
  attempt("complete the node database", [] { generate_database::complete_node_database(); });
  attempt("recover interrupted insertions", [] { insert_data::recover_owned_data(); });
  attempt("remove abandoned temporary files", [] {
    // The three targets share one attempt, so an Error on the first skips the other two.
    for (const char* target : {"ostrelle.db", "secret_key", "public_key"}) files::remove_abandoned_temporaries(target);
  });
  console::out() << std::flush;
}

}  // namespace

int status(bool json) {
  if (!json) {
    const NodeAddress address = node_address();
    std::cout << "Public key: " << console::escaped(address.public_key) << '\n'
              << "Address: " << console::escaped(address.ip) << '\n'
              << "Port: " << console::escaped(address.port) << '\n'
              << std::flush;
    print_reports();
    return 0;
  }
  CollectedLines collected;
  const NodeAddress address = node_address();
  // Taken before print_reports, so that lines caused by reading the address become "warnings" and
  // later ones "reports".
  std::vector<std::string> warnings = collected.take();
  print_reports();
  std::cout << "{\"public_key\": " << (address.public_key == "none" ? "null" : json_string(address.public_key))
            << ", \"ip\": " << json_string(address.ip) << ", \"port\": " << json_string(address.port)
            << ", \"warnings\": " << json_array(warnings) << ", \"reports\": " << json_array(collected.take()) << "}\n";
  return 0;
}

int items(bool json) {
  // Stays empty in plain mode, leaving the sink alone. The object is built in place because it
  // cannot be copied.
  std::optional<CollectedLines> collected;
  if (json) collected.emplace();
  std::vector<ItemLine> lines;
  for (const OwnedItem& item : owned_items()) {
    // Plain mode prints each row as soon as it is ready, so a failure on a later item leaves the
    // earlier rows printed. JSON mode writes nothing until all items are gathered, so such a
    // failure leaves no half document.
    lines.push_back(item_line(item));
    if (!json) {
      const ItemLine& line = lines.back();
      console::out() << std::flush;
      std::cout << console::escaped(line.name) << '\t' << line.version << '\t' << line.size << '\t' << line.fingers
                << '/' << line.wanted << '\n'
                << std::flush;
    }
  }
  if (!json) return 0;
  std::cout << "{\"items\": [";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ItemLine& line = lines[i];
    std::cout << (i == 0 ? "" : ", ") << "{\"name\": " << json_string(line.name)
              << ", \"version\": " << json_number_or_null(line.version) << ", \"size\": " << line.size
              << ", \"fingers\": " << line.fingers << ", \"wanted\": " << json_number_or_null(line.wanted) << '}';
  }
  std::cout << "], \"warnings\": " << json_array(collected->take()) << "}\n";
  return 0;
}

int extract(std::string_view name, const std::filesystem::path& destination) {
  if (destination.empty()) {
    // The content alone goes to standard output; a line of the library's (a recovered insertion)
    // goes beside it.
    const ConsoleTo console_lines(std::cerr);
    insert_data::extract_owned_data(name, std::cout);
    std::cout.flush();
    // Buffered output may fail only when flushed, so the stream is tested after the flush. Without
    // the test, truncated content would still return 0.
    if (!std::cout) throw FileError("cannot write the content to standard output");
  } else {
    insert_data::extract_owned_data(name, destination);
  }
  console::out() << std::flush;
  return 0;
}

int check(bool json, bool repair) {
  std::optional<CollectedLines> collected;
  if (json) collected.emplace();
  std::vector<std::string> repairs;
  if (repair) {
    repair_node();
    // Emptied before the verification, so repair lines stay out of "messages".
    if (collected) repairs = collected->take();
  }
  // Runs after the repairs, so a problem they cured is not found. The exit status depends on these
  // findings alone: a failed repair is reported but does not itself make it 1.
  const std::vector<std::string> found = find_problems();
  console::out() << std::flush;
  if (!json) {
    for (const std::string& line : found) std::cout << line << '\n';
    std::cout << std::flush;
    return found.empty() ? 0 : 1;
  }
  std::cout << "{\"whole\": " << (found.empty() ? "true" : "false") << ", \"findings\": " << json_array(found);
  // The key appears only when repairs were requested, which tells "not asked for" from "nothing
  // repaired".
  if (repair) std::cout << ", \"repairs\": " << json_array(repairs);
  std::cout << ", \"messages\": " << json_array(collected->take()) << "}\n";
  return found.empty() ? 0 : 1;
}

}  // namespace velquorra::tool
