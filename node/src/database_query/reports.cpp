// Console reports on the node's state: owned items, shared data, known nodes and fingers. They
// only read the node database and the data folder.
#include "velquorra/database_query/reports.hpp"

#include <array>
#include <charconv>
#include <exception>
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
using internal::columns::InPlace;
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

// A statement's result rows, fetched from SQLite a batch at a time and handed out one by one.
// Fetching a batch in one go, rather than each row just before it is used, keeps SQLite's work
// apart from what is done with the rows (file lookups, another statement's rows), and both run
// faster for it.
//
// The caller sees what fetching each row as it is asked for would give: when a fetch fails, the
// rows before it are still handed out, and its error is thrown where the failed row would have
// been.
class RowBatches {
 public:
  explicit RowBatches(db::Statement statement) : statement_(std::move(statement)) {}

  // The next row, valid until the next call; nothing once every row has been handed out.
  const Row* next() {
    if (position_ == filled_) {
      if (failure_) std::rethrow_exception(failure_);
      read_batch();
      if (position_ == filled_) {
        if (failure_) std::rethrow_exception(failure_);
        return nullptr;
      }
    }
    return &rows_[position_++];
  }

 private:
  // Enough rows for SQLite to work undisturbed for a while, few enough to take little memory.
  static constexpr std::size_t kRowsPerBatch = 256;

  // Fetches up to kRowsPerBatch rows into the rows already allocated; a failure ends the batch and
  // waits in failure_ until the rows before it are used.
  void read_batch() {
    position_ = 0;
    filled_ = 0;
    try {
      for (; filled_ < kRowsPerBatch; ++filled_) {
        if (filled_ == rows_.size()) rows_.emplace_back();
        if (!statement_.fetch_into(rows_[filled_])) break;
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  db::Statement statement_;
  std::vector<Row> rows_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  std::exception_ptr failure_;
};

// The finger counts of the owned items, asked for in ascending item id, from one grouped scan of
// the finger table whose groups come in the same order: the two are merged as they stream, so no
// counts are held but those of the groups read ahead.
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
    while (const Row* row = groups_.next()) {
      const auto [data_id, version, fingers] =
          read_row<InPlace, InPlace, std::int64_t>(*row, {"data id", "data_version", "finger count"});
      const auto* data_id_number = std::get_if<std::int64_t>(&data_id);
      const auto* version_number = std::get_if<std::int64_t>(&version);
      if (data_id_number == nullptr || version_number == nullptr) continue;
      next_ = Group{*data_id_number, *version_number, fingers};
      return;
    }
  }

  RowBatches groups_;
  std::optional<Group> next_;
};

// The owned items' columns that their report lines show, in the order OwnedItemLines reads them.
constexpr std::string_view kOwnedItemsQuery =
    "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned ORDER BY id";

// Appends the number in decimal, as std::to_string writes it.
void append_decimal(std::string& line, std::int64_t number) {
  std::array<char, 20> digits{};  // 19 digits and a sign
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  line.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

// Appends shown(value).
void append_shown(std::string& line, const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return internal::append_escaped_for_console(line, *text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return append_decimal(line, *number);
  internal::append_escaped_for_console(line, to_text(value));
}

// The owned items' report lines, one per item in the order they come. Each line but its leading
// finger count is put together in a buffer that all lines share and written in one piece.
class OwnedItemLines {
 public:
  explicit OwnedItemLines(FingerCounts& counts) : counts_(counts) {}

  // One owned item's line: fingers actual/wanted, name, version, original name, data file size.
  // The size lookup may print its missing-file warning, which then precedes the line.
  void print(const Row& item) {
    const auto [data_id, name, original_name, version, wanted] =
        read_row<std::int64_t, InPlace, InPlace, InPlace, std::optional<std::int64_t>>(
            item, {"data id", "name", "originalfilename", "data_version", "wanted_fingers"});
    const std::int64_t actual = counts_.fingers_of(data_id);
    const std::int64_t size = data_file_size(name);
    line_.assign(1, '/');
    if (wanted) {
      append_decimal(line_, *wanted);
    } else {
      line_ += "None";
    }
    line_ += " \t  [";
    append_shown(line_, name);
    line_ += "]  \t";
    append_shown(line_, version);
    line_ += " \t ";
    append_shown(line_, original_name);
    line_ += "  \t ";
    line_ += helpers::human_readable_file_size(size);
    line_ += '\n';
    console::out() << actual << line_;
  }

 private:
  // owned_file_size of the name as optional_text reads it.
  std::int64_t data_file_size(const Value& name) {
    if (is_null(name)) return 0;
    if (const auto* text = std::get_if<std::string>(&name)) return sizes_.size_of(*text);
    return sizes_.size_of(to_text(name));
  }

  FingerCounts& counts_;
  internal::OwnedFileSizes sizes_;
  std::string line_;
};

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
  // The items stream past a batch at a time, in the order of the table, and their finger counts
  // beside.
  RowBatches items(connection.execute(kOwnedItemsQuery));
  FingerCounts counts(connection);
  OwnedItemLines lines(counts);
  while (const Row* item = items.next()) lines.print(*item);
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
