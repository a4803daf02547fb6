// The fingers of the node's owned items: which peer holds which version of which item.
#include "velquorra/database_query/fingers.hpp"

#include <algorithm>
#include <map>
#include <ostream>

#include "internal/columns.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/records.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;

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
  return FingerData{internal::columns::node_id_or_zero((*row)[0]), internal::columns::id_or_zero((*row)[1], "data id")};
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
  const std::int64_t version = internal::columns::integer((*top)[0], "data_version");
  // Below 0 the highest version is 0, which no finger holds.
  if (version < 0) return {};
  return {version, internal::columns::integer((*top)[1], "finger count")};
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
  return count ? internal::columns::integer(count->front(), "finger count") : 0;
}

std::vector<StaleFinger> get_stale_data_fingers() {
  db::Connection connection = db::connect_node_database();
  const std::vector<Row> items =
      connection.execute("SELECT id, data_version FROM data_owned ORDER BY RANDOM() LIMIT 10").fetch_all();
  // The drawn items with an integer version, by id: their version and place in the draw. An item
  // without an integer version cannot be behind or ahead of anything.
  struct Drawn {
    std::int64_t version;
    std::size_t position;
  };
  std::map<std::int64_t, Drawn> drawn;
  std::string ids;
  std::string versions;
  Params id_params;
  Params version_params;
  for (const Row& item : items) {
    const auto* version = std::get_if<std::int64_t>(&item[1]);
    if (version == nullptr) continue;
    drawn.emplace(internal::columns::integer(item[0], "data id"), Drawn{*version, drawn.size()});
    ids += ids.empty() ? "?" : ", ?";
    versions += " WHEN ? THEN ?";
    id_params.push_back(item[0]);
    version_params.insert(version_params.end(), {item[0], item[1]});
  }
  if (drawn.empty()) return {};
  // One scan of `finger` for all drawn items; each finger compared with its own item's version,
  // as a statement per item would compare it.
  Params params = std::move(id_params);
  params.insert(params.end(), version_params.begin(), version_params.end());
  const std::string query = "SELECT id, nodeid, dataid, data_version FROM finger WHERE dataid IN (" + ids +
                            ") AND data_version < CASE dataid" + versions + " END ORDER BY id";
  std::vector<StaleFinger> stale;
  for (const Row& finger : connection.execute(query, params).fetch_all()) {
    const std::int64_t data_id = internal::columns::integer(finger[2], "data id");
    stale.push_back(StaleFinger{internal::columns::integer(finger[0], "finger id"),
                                internal::columns::node_id_or_zero(finger[1]), data_id,
                                internal::columns::integer(finger[3], "data_version"), drawn.at(data_id).version});
  }
  // The items in the order drawn, each item's fingers in the order of the table.
  std::stable_sort(stale.begin(), stale.end(), [&drawn](const StaleFinger& a, const StaleFinger& b) {
    return drawn.at(a.data_id).position < drawn.at(b.data_id).position;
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
