// The space the node's data files take, and the owned item it offers a peer in exchange for
// storing the peer's file.
#include "velquorra/database_query/storage.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database_query/finger_tally.hpp"
#include "internal/columns.hpp"
#include "internal/data_files.hpp"
#include "internal/item_name.hpp"
#include "velquorra/accept_swicharoo.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/records.hpp"
#include "velquorra/database_query/registry.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;
using internal::columns::read_row;

constexpr int kSwicharooAttempts = 49;

// The size of the item's data file in the program folder; nothing, silently, when the file is
// missing or the item has no usable name.
std::optional<std::int64_t> program_data_file_size(const Value& name) {
  const std::optional<std::string> text = internal::columns::optional_text(name);
  if (!text || internal::item_name_error(*text)) return std::nullopt;
  return internal::existing_file_size(locator::create_path(internal::data_file_path(*text)));
}

// --- The candidate search ----------------------------------------------------------------------

// `count` owned items drawn independently and uniformly, with replacement, as that many
// "ORDER BY RANDOM() LIMIT 1" draws would give them: an item may come up twice. None when the
// node owns no item. One count and one scan of the ids, however many draws.
std::vector<std::int64_t> draw_owned_items(db::Connection& connection, int count) {
  const std::int64_t items =
      internal::columns::integer(db::query_one(connection, "SELECT COUNT(*) FROM data_owned").value_or(0), "count");
  if (items == 0) return {};
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  std::mt19937_64 generator(seed);
  std::uniform_int_distribution<std::int64_t> position(0, items - 1);
  std::vector<std::int64_t> positions(static_cast<std::size_t>(count));
  for (std::int64_t& drawn : positions) drawn = position(generator);

  // The ids at the drawn positions of the table, read in one pass that stops at the last one.
  std::vector<std::int64_t> wanted_positions = positions;
  std::sort(wanted_positions.begin(), wanted_positions.end());
  wanted_positions.erase(std::unique(wanted_positions.begin(), wanted_positions.end()), wanted_positions.end());
  std::unordered_map<std::int64_t, std::int64_t> id_at;
  db::Statement ids = connection.execute("SELECT id FROM data_owned ORDER BY id");
  std::int64_t next = 0;  // the position of the row the next fetch gives
  for (const std::int64_t wanted : wanted_positions) {
    std::optional<Row> row;
    for (; next <= wanted; ++next) {
      if (!(row = ids.fetch_one())) break;
    }
    if (!row) break;
    const auto [id] = read_row<std::int64_t>(*row, {"data id"});
    id_at.emplace(wanted, id);
  }
  std::vector<std::int64_t> draws;
  for (const std::int64_t drawn : positions) {
    if (const auto id = id_at.find(drawn); id != id_at.end()) draws.push_back(id->second);
  }
  return draws;
}

// What the search weighs of a drawn owned item.
struct Candidate {
  Value name;
  Value wanted_fingers;
  bool held_by_other = false;  // the other node, registered, holds a finger of it
  std::int64_t fingers = 0;    // its fingers at its highest finger version

  // True when the other node holds no finger of it and it wants more fingers than it has. Throws
  // DatabaseError when its wanted_fingers is no integer.
  [[nodiscard]] bool needs_finger() const {
    if (held_by_other) return false;
    const std::optional<std::int64_t> wanted = internal::columns::optional_integer(wanted_fingers, "wanted_fingers");
    return wanted && *wanted > fingers;
  }
};

using Candidates = std::unordered_map<std::int64_t, Candidate>;

// "?, ?, ..." with one placeholder per id, and the ids as parameters.
std::string placeholders_for(const std::vector<std::int64_t>& ids, Params& params) {
  std::string list;
  for (const std::int64_t id : ids) {
    list += list.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  return list;
}

// The drawn items' rows, and from one scan of the finger table the fingers of each at each
// version and whether the node `other_node_id` holds one (a finger counts as held only while its
// node row exists).
Candidates read_candidates(db::Connection& connection, std::vector<std::int64_t> draws, std::int64_t other_node_id) {
  std::sort(draws.begin(), draws.end());
  draws.erase(std::unique(draws.begin(), draws.end()), draws.end());
  Candidates candidates;
  if (draws.empty()) return candidates;
  Params item_ids;
  const std::string in_list = placeholders_for(draws, item_ids);

  db::Statement items =
      connection.execute("SELECT id, name, wanted_fingers FROM data_owned WHERE id IN (" + in_list + ")", item_ids);
  while (std::optional<Row> item = items.fetch_one()) {
    auto [id, name, wanted_fingers] =
        read_row<std::int64_t, Value, Value>(std::move(*item), {"data id", "name", "wanted_fingers"});
    candidates.emplace(id, Candidate{std::move(name), std::move(wanted_fingers)});
  }

  // Per item and integer version (the other versions grouped under NULL): the fingers, and
  // whether one of them is on the other node.
  Params params{other_node_id};
  params.insert(params.end(), item_ids.begin(), item_ids.end());
  const std::string query =
      "SELECT finger.dataid, CASE WHEN typeof(finger.data_version) = 'integer' THEN finger.data_version END AS "
      "version, COUNT(*), MAX(node.id IS NOT NULL) FROM finger LEFT JOIN node ON node.id = finger.nodeid AND "
      "node.id = ? WHERE finger.dataid IN (" +
      in_list + ") GROUP BY finger.dataid, version";
  db::Statement groups = connection.execute(query, params);
  FingerTally tally;
  while (const std::optional<Row> group = groups.fetch_one()) {
    // The last three columns are computed here, so they are integers (the version or NULL) whatever
    // the table holds.
    const auto [data_id, version, fingers, held] =
        read_row<std::int64_t, std::optional<std::int64_t>, std::int64_t, std::int64_t>(
            *group, {"data id", "data_version", "finger count", "held"});
    const auto candidate = candidates.find(data_id);
    if (candidate == candidates.end()) continue;
    if (held != 0) candidate->second.held_by_other = true;
    if (version) tally.add(data_id, *version, fingers);
  }
  for (auto& [data_id, candidate] : candidates) candidate.fingers = tally.fingers_at_highest_version(data_id);
  return candidates;
}

// The drawn items in the order of their draws, and what the drawn items hold.
struct DrawnCandidates {
  std::vector<std::int64_t> draws;
  Candidates candidates;
};

// The draws and what the drawn items hold, read in one read transaction: of one moment.
DrawnCandidates draw_candidates(db::Connection& connection, std::int64_t other_node_id) {
  db::Transaction reading(connection);
  DrawnCandidates drawn;
  drawn.draws = draw_owned_items(connection, kSwicharooAttempts);
  drawn.candidates = read_candidates(connection, drawn.draws, other_node_id);
  reading.commit();
  return drawn;
}

}  // namespace

std::int64_t get_shared_files_size() { return internal::shared_files_size(); }

std::int64_t get_owned_files_size() { return internal::owned_files_size(); }

std::int64_t get_owned_file_size(std::int64_t dataid) {
  return internal::owned_file_size(get_link_data_by_dataid(dataid).first);
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view /*other_name*/) {
  db::Connection connection = db::connect_node_database();
  const std::int64_t other_node_id = get_nodeid(connection, other_rsa_pub_key);
  const DrawnCandidates drawn = draw_candidates(connection, other_node_id);
  // The settings and the walk of "./data/" are read at the first attempt that needs them, once.
  accept_swicharoo::OfferTerms terms(accept_swicharoo::OfferTerms::Reading::once, connection);
  for (const std::int64_t dataid : drawn.draws) {
    const auto candidate = drawn.candidates.find(dataid);
    if (candidate == drawn.candidates.end() || !candidate->second.needs_finger()) continue;
    const std::optional<std::int64_t> my_file_size = program_data_file_size(candidate->second.name);
    if (!my_file_size) continue;
    if (accept_swicharoo::do_accept_swicharoo(terms, *my_file_size, other_file_size, false)) return dataid;
  }
  return 0;
}

}  // namespace velquorra::database_query
