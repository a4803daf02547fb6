// The fingers of the node's owned items: which peer holds which version of which item.
#include "velquorra/database_query/fingers.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "internal/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/records.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using internal::columns::IdOrZero;
using internal::columns::NodeIdOrZero;
using internal::columns::read_row;

constexpr std::string_view kFingersOfItem = "SELECT id FROM finger WHERE dataid = ? ORDER BY id";
constexpr std::string_view kVersionOfFinger = "SELECT data_version FROM finger WHERE id = ?";

bool is_missing_or_zero(const std::optional<std::int64_t>& id) { return !id || *id == 0; }

// A finger's node id as query_one() gives it; nothing when it is missing or empty.
std::optional<std::int64_t> node_id_of(const std::optional<Value>& value) {
  if (value) {
    if (const auto* text = std::get_if<std::string>(&*value); text != nullptr && text->empty()) return std::nullopt;
  }
  return internal::columns::optional_integer(value, "node id");
}

}  // namespace

std::int64_t get_node_from_finger(std::int64_t fingerid) { return get_fingers_node_id(fingerid).value_or(0); }

std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid) {
  return node_id_of(db::query_one("SELECT nodeid FROM finger WHERE id = ?", {fingerid}));
}

std::optional<std::int64_t> get_finger_version(std::int64_t finger_id) {
  return internal::columns::optional_integer(db::query_one(kVersionOfFinger, {finger_id}), "data_version");
}

std::optional<FingerData> get_finger_data(std::int64_t fingerid) {
  auto cursor = db::execute("SELECT nodeid, dataid FROM finger WHERE id = ?", {fingerid});
  const auto row = cursor.fetch_one();
  if (!row) return std::nullopt;
  const auto [node_id, data_id] = read_row<NodeIdOrZero, IdOrZero>(*row, {"node id", "data id"});
  return FingerData{node_id, data_id};
}

std::optional<Row> get_finger_id(std::int64_t nodeid, std::int64_t dataid) {
  return db::execute("SELECT id FROM finger WHERE nodeid = ? AND dataid = ? ORDER BY id LIMIT 1", {nodeid, dataid})
      .fetch_one();
}

std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id) {
  return internal::columns::optional_integer(
             db::query_one("SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid = ? "
                           "AND node.id = ? LIMIT 1",
                           {my_data_id, other_node_id}),
             "finger id")
      .value_or(0);
}

std::optional<std::int64_t> get_random_finger_id() {
  return internal::columns::optional_integer(db::query_one("SELECT id FROM finger ORDER BY RANDOM() LIMIT 1;"),
                                             "finger id");
}

std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id) {
  if (is_missing_or_zero(data_id)) return {};
  return internal::columns::first_column_ids(db::query_all(kFingersOfItem, {*data_id}), "finger id");
}

std::vector<std::int64_t> get_all_data_node_shares(std::optional<std::int64_t> node_id) {
  if (is_missing_or_zero(node_id)) return {};
  return internal::columns::first_column_ids(
      db::query_all("SELECT dataid FROM finger WHERE nodeid = ? ORDER BY id", {*node_id}), "data id");
}

std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version) {
  return internal::columns::first_column_ids(
      db::query_all("SELECT id FROM finger WHERE dataid = ? AND data_version = ? ORDER BY id", {data_id, version}),
      "finger id");
}

namespace {

// The item's highest finger version (never below 0; fingers without an integer version are
// passed over) and the number of its fingers at that version, from one scan of `finger`: its
// integer versions grouped, the highest group first.
struct HighestVersion {
  std::int64_t version = 0;
  std::int64_t fingers = 0;
};

HighestVersion highest_version_of(db::Connection& connection, std::int64_t data_id) {
  const std::optional<Row> top =
      connection
          .execute(
              "SELECT data_version, COUNT(*) FROM finger WHERE dataid = ? AND typeof(data_version) = 'integer' "
              "GROUP BY data_version ORDER BY data_version DESC LIMIT 1",
              {data_id})
          .fetch_one();
  if (!top) return {};
  const auto [version, fingers] = read_row<std::int64_t, std::int64_t>(*top, {"data_version", "finger count"});
  // Below 0 the highest version is 0, which no finger holds.
  if (version < 0) return {};
  return {version, fingers};
}

}  // namespace

std::int64_t get_highest_version(std::int64_t data_id) {
  if (data_id == 0) return 0;
  db::Connection connection = db::connect_node_database();
  return highest_version_of(connection, data_id).version;
}

std::int64_t get_number_of_fingers(std::int64_t data_id) {
  db::Connection connection = db::connect_node_database();
  if (data_id != 0) return highest_version_of(connection, data_id).fingers;
  // Id 0 has version 0 without a look at its fingers; those at version 0 are still counted.
  const std::optional<Row> count =
      connection.execute("SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?", {data_id, 0}).fetch_one();
  if (!count) return 0;
  const auto [fingers] = read_row<std::int64_t>(*count, {"finger count"});
  return fingers;
}

namespace {

// The drawn items with an integer version, by id: their version and place in the draw, and the
// parameters that compare each finger with its own item's version. An item without an integer
// version cannot be behind or ahead of anything.
class Draw {
 public:
  void add(std::int64_t data_id, std::int64_t version) {
    items_.emplace(data_id, Item{version, items_.size()});
    sieve_ |= std::uint64_t{1} << (static_cast<std::uint64_t>(data_id) & kSieveBits);
    ids_ += ids_.empty() ? "?" : ", ?";
    versions_ += " WHEN ? THEN ?";
    id_params_.emplace_back(data_id);
    version_params_.insert(version_params_.end(), {data_id, version});
  }

  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] std::int64_t version_of(std::int64_t data_id) const { return items_.at(data_id).version; }
  [[nodiscard]] std::size_t position_of(std::int64_t data_id) const { return items_.at(data_id).position; }

  // The statement for the fingers behind their item's version, in the order of the table.
  //
  // Its first test is a sieve, a few arithmetic steps where the IN test is a search, that every
  // finger of a drawn item passes and few others do: the mask has the bit that a drawn id's six
  // lowest bits number set, for each drawn id. A value that the IN test finds equal to a drawn id
  // is that integer, so it finds its bit; the shift keeps the sign, so bit 63 reads as 1 as well.
  [[nodiscard]] std::string stale_fingers_query() const {
    return "SELECT dataid, id, nodeid, data_version FROM finger WHERE (? >> (dataid & 63)) & 1 AND dataid IN (" + ids_ +
           ") AND data_version < CASE dataid" + versions_ + " END ORDER BY id";
  }

  // Its parameters: the sieve's mask, the ids, then each id with its version.
  [[nodiscard]] Params stale_fingers_params() const {
    Params params{std::bit_cast<std::int64_t>(sieve_)};
    params.insert(params.end(), id_params_.begin(), id_params_.end());
    params.insert(params.end(), version_params_.begin(), version_params_.end());
    return params;
  }

 private:
  struct Item {
    std::int64_t version;
    std::size_t position;
  };
  // An id's six lowest bits number its bit of the sieve.
  static constexpr std::uint64_t kSieveBits = 63;

  std::map<std::int64_t, Item> items_;
  std::uint64_t sieve_ = 0;
  std::string ids_;
  std::string versions_;
  Params id_params_;
  Params version_params_;
};

Draw draw_items(db::Connection& connection) {
  Draw draw;
  for (const Row& item :
       connection.execute("SELECT id, data_version FROM data_owned ORDER BY RANDOM() LIMIT 10").fetch_all()) {
    const auto [data_id, version] = read_row<Value, Value>(item, {"data id", "data_version"});
    const auto* integer = std::get_if<std::int64_t>(&version);
    if (integer != nullptr) draw.add(internal::columns::integer(data_id, "data id"), *integer);
  }
  return draw;
}

// One scan of `finger` for all drawn items; each finger compared with its own item's version, as
// a statement per item would compare it.
std::vector<StaleFinger> fingers_behind(db::Connection& connection, const Draw& draw) {
  std::vector<StaleFinger> stale;
  for (const Row& finger : connection.execute(draw.stale_fingers_query(), draw.stale_fingers_params()).fetch_all()) {
    const auto [data_id, finger_id, node_id, version] =
        read_row<std::int64_t, std::int64_t, NodeIdOrZero, std::int64_t>(
            finger, {"data id", "finger id", "node id", "data_version"});
    stale.push_back(StaleFinger{finger_id, node_id, data_id, version, draw.version_of(data_id)});
  }
  return stale;
}

}  // namespace

std::vector<StaleFinger> get_stale_data_fingers() {
  db::Connection connection = db::connect_node_database();
  const Draw draw = draw_items(connection);
  if (draw.empty()) return {};
  std::vector<StaleFinger> stale = fingers_behind(connection, draw);
  // The items in the order drawn, each item's fingers in the order of the table.
  std::stable_sort(stale.begin(), stale.end(), [&draw](const StaleFinger& a, const StaleFinger& b) {
    return draw.position_of(a.data_id) < draw.position_of(b.data_id);
  });
  return stale;
}

void insert_finger(std::int64_t nodeid, std::int64_t dataid) {
  db::insert("INSERT INTO finger (nodeid, dataid) VALUES (?, ?)", {nodeid, dataid});
}

void update_finger_quality(std::int64_t /*node_id*/, std::int64_t finger_id, bool success) {
  db::update(success
                 ? "UPDATE finger SET connection_tries=connection_tries+1, last_connection_unixtime=DateTime('now')  "
                   "WHERE id = ? "
                 : "UPDATE finger SET connection_tries=connection_tries+1, connection_fails=connection_fails+1  "
                   "WHERE id = ? ",
             {finger_id});
}

void update_finger_data_integrity_quality(std::int64_t finger_id, bool success) {
  db::update(success ? "UPDATE finger SET data_integrity_tries=data_integrity_tries+1, "
                       "last_connection_unixtime=DateTime('now')  WHERE id = ? "
                     : "UPDATE finger SET data_integrity_tries=data_integrity_tries+1, "
                       "data_integrity_fails=data_integrity_fails+1  WHERE id = ? ",
             {finger_id});
}

bool delete_fingers(std::string_view owned_data_name) {
  db::Connection connection = db::connect_node_database();
  const std::optional<std::int64_t> data_id = get_link_dataid_by_name(connection, owned_data_name);
  if (is_missing_or_zero(data_id)) return false;
  console::out() << "Delete fingers pointing on owned data id " << *data_id << '\n';
  connection.run("DELETE FROM finger WHERE dataid = ?", {*data_id});
  connection.commit();
  return true;
}

void delete_finger(std::int64_t finger_id) { db::update("DELETE FROM finger WHERE id = ?", {finger_id}); }

}  // namespace velquorra::database_query
