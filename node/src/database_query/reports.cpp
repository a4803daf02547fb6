// Console reports on the node's state: owned items, shared data, known nodes and fingers. They
// only read the node database and the data folder.
#include "velquorra/database_query/reports.hpp"

#include <ostream>
#include <string>

#include "database_query/finger_tally.hpp"
#include "internal/columns.hpp"
#include "internal/data_files.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;

// Counters are 64-bit, so their differences and products are worked out in 128 bits where no
// counter, however large or odd, can overflow them.
using internal::decimal_text;
using internal::Int128;
using internal::columns::read_row;

// A stored value as the reports show it. Names, addresses and times come from outside (a peer, a
// file name, a row written past the library), so their control characters are escaped.
std::string shown(const Value& value) { return internal::escape_for_console(to_text(value)); }

// floor(numerator / denominator).
// REQUIRES: denominator > 0.
Int128 floor_divide(Int128 numerator, Int128 denominator) {
  const Int128 quotient = numerator / denominator;
  return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

// The success rate of a good node in percent, cut (not rounded) after two decimals and shown
// with as few of them as it needs, at least one: 100.0, 87.5, 66.66, 0.05.
// REQUIRES: tries > fails and tries > 0, as the good-node query guarantees.
std::string node_rate(std::int64_t tries, std::int64_t fails) {
  const Int128 hundredths = floor_divide(Int128{10000} * (Int128{tries} - fails), tries);
  const auto fraction = static_cast<int>(hundredths % 100);
  std::string rate = decimal_text(hundredths / 100) + '.';
  if (fraction % 10 == 0) return rate + std::to_string(fraction / 10);
  return rate + static_cast<char>('0' + fraction / 10) + static_cast<char>('0' + fraction % 10);
}

// A finger's success rate in whole percent ("66%"), or "---" before its first try.
std::string finger_percent(std::int64_t tries, std::int64_t fails) {
  if (tries <= 0) return "---";
  return decimal_text(floor_divide(Int128{100} * (Int128{tries} - fails), tries)) + '%';
}

// The single count a COUNT query gives.
std::int64_t count_of(db::Connection& connection, std::string_view query) {
  return internal::columns::optional_integer(db::query_one(connection, query), "count").value_or(0);
}

// The finger counts of the owned items, asked for in ascending item id, from one grouped scan of
// the finger table whose groups come in the same order: the two are merged as they stream, so no
// count is held beyond the item it belongs to.
class FingerCounts {
 public:
  // Groups whose item id or version is no integer are passed over here rather than filtered in
  // the statement, which would cost a third of the scan.
  explicit FingerCounts(db::Connection& connection)
      : groups_(connection.execute(
            "SELECT dataid, data_version, COUNT(*) FROM finger GROUP BY dataid, data_version ORDER BY dataid, "
            "data_version")) {
    advance();
  }

  // The item's fingers at its highest finger version.
  // REQUIRES: every id asked for is greater than the one before.
  std::int64_t fingers_of(std::int64_t data_id) {
    while (next_ && next_->data_id < data_id) advance();
    HighestVersionCount count(data_id);
    for (; next_ && next_->data_id == data_id; advance()) count.add(next_->version, next_->fingers);
    return count.fingers();
  }

 private:
  struct Group {
    std::int64_t data_id;
    std::int64_t version;
    std::int64_t fingers;
  };

  // Moves to the next group whose item id and version are integers; nothing after the last.
  void advance() {
    next_.reset();
    while (std::optional<Row> row = groups_.fetch_one()) {
      const auto [data_id, version, fingers] =
          read_row<Value, Value, std::int64_t>(std::move(*row), {"data id", "data_version", "finger count"});
      const auto* data_id_number = std::get_if<std::int64_t>(&data_id);
      const auto* version_number = std::get_if<std::int64_t>(&version);
      if (data_id_number == nullptr || version_number == nullptr) continue;
      next_ = Group{*data_id_number, *version_number, fingers};
      return;
    }
  }

  db::Statement groups_;
  std::optional<Group> next_;
};

// The owned items' columns that their report lines show, in the order print_owned_item reads them.
constexpr std::string_view kOwnedItemsQuery =
    "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned ORDER BY id";

// One owned item's line: fingers actual/wanted, name, version, original name, data file size.
// The size lookup may print its missing-file warning, which then precedes the line.
void print_owned_item(Row&& item, FingerCounts& counts) {
  const auto [data_id, name, original_name, version, wanted] =
      read_row<std::int64_t, Value, Value, Value, std::optional<std::int64_t>>(
          std::move(item), {"data id", "name", "originalfilename", "data_version", "wanted_fingers"});
  const std::int64_t actual = counts.fingers_of(data_id);
  const std::int64_t size = internal::owned_file_size(internal::columns::optional_text(name));
  console::out() << actual << '/' << (wanted ? std::to_string(*wanted) : "None") << " \t  [" << shown(name) << "]  \t"
                 << shown(version) << " \t " << shown(original_name) << "  \t "
                 << helpers::human_readable_file_size(size) << '\n';
}

// The good nodes, with the columns print_good_node reads.
constexpr std::string_view kGoodNodesQuery =
    "SELECT ip, port, connection_tries, connection_fails FROM node WHERE connection_tries > connection_fails AND "
    "connection_tries > 0";

// One good node's line with its address, counters and success rate.
void print_good_node(const Row& node) {
  const auto [ip, port, tries, fails] =
      read_row<Value, Value, std::int64_t, std::int64_t>(node, {"ip", "port", "connection_tries", "connection_fails"});
  console::out() << "Node: address=" << shown(ip) << ':' << shown(port) << " tries/fails: " << tries << '/' << fails
                 << " [" << node_rate(tries, fails) << "% success]\n";
}

// An item's fingers, with the columns print_finger reads.
constexpr std::string_view kFingersQuery =
    "SELECT id, nodeid, data_version, connection_tries, connection_fails, last_connection_unixtime FROM finger WHERE "
    "dataid = ? ORDER BY id";

// One finger's line, led by the item's name as the caller gave it. The counters are checked before
// anything is written, the finger id only where it is written: a line whose id is no integer stops
// after the name.
void print_finger(std::string_view name, const Row& finger) {
  const auto [id, node_id, version, tries, fails, last_connection] =
      read_row<Value, Value, Value, std::int64_t, std::int64_t, Value>(
          finger,
          {"finger id", "nodeid", "data_version", "connection_tries", "connection_fails", "last_connection_unixtime"});
  console::out() << internal::escape_for_console(name) << " : " << internal::columns::integer(id, "finger id") << ' '
                 << shown(node_id) << ' ' << shown(version) << ' ' << tries << '/' << fails << ' '
                 << finger_percent(tries, fails) << ' ' << shown(last_connection) << '\n';
}

}  // namespace

void flush_owned_data() {
  db::Connection connection = db::connect_node_database();
  // One read transaction: the count, the finger counts and the items are of one moment.
  db::Transaction reading(connection);
  console::out() << "Owned data: " << count_of(connection, "SELECT COUNT(*) FROM data_owned") << '\n';
  console::out() << "<fingers> <Name>    <version>   <Original file/folder name>   <size> \n";
  // The items stream past one at a time, in the order of the table, and their finger counts beside.
  db::Statement items = connection.execute(kOwnedItemsQuery);
  FingerCounts counts(connection);
  while (std::optional<Row> item = items.fetch_one()) print_owned_item(std::move(*item), counts);
  reading.commit();
}

void flush_shared_data() {
  db::Connection connection = db::connect_node_database();
  const std::int64_t count = count_of(connection, "SELECT COUNT(*) FROM data_shared");
  const std::int64_t total = internal::shared_files_size();
  console::out() << "Number of shared data: " << count << "   Total size: " << helpers::human_readable_file_size(total)
                 << '\n';
}

void flush_known_nodes() {
  db::Connection connection = db::connect_node_database();
  const std::int64_t new_or_bad = count_of(
      connection, "SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND connection_tries > 0");
  const std::int64_t never_connected = count_of(connection, "SELECT COUNT (*) FROM node WHERE connection_tries = 0");
  const std::vector<Row> good = connection.execute(kGoodNodesQuery).fetch_all();
  console::out() << "Good nodes: " << good.size() << "  (If any, they will be listed below)\n";
  console::out() << "New or bad nodes: " << new_or_bad
                 << "  (We have tried but never achieved a connection to these nodes)\n";
  console::out() << "Never connected to nodes: " << never_connected
                 << "  (Debug nodes, not yet checked out nodes...)\n";
  console::out() << '\n';
  console::out() << "Good nodes:\n";
  for (const Row& node : good) print_good_node(node);
}

void flush_fingers(std::string_view name) {
  db::Connection connection = db::connect_node_database();
  const std::optional<std::int64_t> data_id = get_link_dataid_by_name(connection, name);
  if (!data_id) {
    console::out() << "Unknown data: " << internal::escape_for_console(name) << '\n';
    return;
  }
  const std::vector<Row> fingers = connection.execute(kFingersQuery, {*data_id}).fetch_all();
  console::out() << "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n";
  for (const Row& finger : fingers) print_finger(name, finger);
}

}  // namespace velquorra::database_query
