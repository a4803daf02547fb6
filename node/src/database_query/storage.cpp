// The space the node's data files take, and the owned item it offers a peer in exchange for
// storing the peer's file.
#include "velquorra/database_query/storage.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

using Generator = std::mt19937_64;

Generator seeded_generator() {
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  return Generator(seed);
}

// The lowest and the highest owned item id, each found with one seek; none when the node owns no
// item.
std::optional<std::pair<std::int64_t, std::int64_t>> owned_id_range(db::Connection& connection) {
  std::optional<Row> row =
      connection.execute("SELECT (SELECT MIN(id) FROM data_owned), (SELECT MAX(id) FROM data_owned)").fetch_one();
  if (!row) return std::nullopt;
  const auto [lowest, highest] =
      read_row<std::optional<std::int64_t>, std::optional<std::int64_t>>(std::move(*row), {"data id", "data id"});
  if (!lowest || !highest) return std::nullopt;
  return std::pair{*lowest, *highest};
}

// "?, ?, ..." with one placeholder per id, and the ids as parameters.
std::string placeholders_for(const std::vector<std::int64_t>& ids, Params& params) {
  std::string list;
  for (const std::int64_t id : ids) {
    list += list.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  return list;
}

// Which of `ids` owned items have, in one statement of seeks.
std::unordered_set<std::int64_t> owned_among(db::Connection& connection, const std::vector<std::int64_t>& ids) {
  Params params;
  const std::string in_list = placeholders_for(ids, params);
  db::Statement found = connection.execute("SELECT id FROM data_owned WHERE id IN (" + in_list + ")", params);
  std::unordered_set<std::int64_t> owned;
  while (const std::optional<Row> row = found.fetch_one()) {
    const auto [id] = read_row<std::int64_t>(*row, {"data id"});
    owned.insert(id);
  }
  return owned;
}

// The draws not yet made: nothing in their place.
using Draws = std::vector<std::optional<std::int64_t>>;

// Rounds of proposals for the open draws: each proposes an id uniformly between the lowest and the
// highest owned id and is made when an item has it. A draw so made is uniform over the items
// whatever gaps deletions left in the ids, and while the ids are dense one round makes nearly
// every draw, at a seek each. Returns false when some draw is still open after the last round.
bool draw_by_proposals(db::Connection& connection, Generator& generator, std::pair<std::int64_t, std::int64_t> range,
                       Draws& draws) {
  constexpr int kRounds = 8;
  std::uniform_int_distribution<std::int64_t> proposal(range.first, range.second);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::int64_t> proposed;
    for (std::optional<std::int64_t>& draw : draws) {
      if (!draw) proposed.push_back(proposal(generator));
    }
    if (proposed.empty()) return true;
    const std::unordered_set<std::int64_t> owned = owned_among(connection, proposed);
    auto next = proposed.begin();
    for (std::optional<std::int64_t>& draw : draws) {
      if (draw) continue;
      if (owned.contains(*next)) draw = *next;
      ++next;
    }
  }
  return std::all_of(draws.begin(), draws.end(), [](const auto& draw) { return draw.has_value(); });
}

// Makes the open draws by position in the table: one count and one scan of the ids, which stops
// at the last position drawn. For a table whose ids are mostly gaps.
void draw_by_position(db::Connection& connection, Generator& generator, Draws& draws) {
  const std::int64_t items =
      internal::columns::integer(db::query_one(connection, "SELECT COUNT(*) FROM data_owned").value_or(0), "count");
  if (items == 0) return;
  std::uniform_int_distribution<std::int64_t> position(0, items - 1);
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>*>> positions;  // sorted by position
  for (std::optional<std::int64_t>& draw : draws) {
    if (!draw) positions.emplace_back(position(generator), &draw);
  }
  std::sort(positions.begin(), positions.end());
  db::Statement ids = connection.execute("SELECT id FROM data_owned ORDER BY id");
  std::optional<std::int64_t> id;
  std::int64_t next = 0;  // the position of the row the next fetch gives
  for (const auto& [wanted, draw] : positions) {
    for (; next <= wanted; ++next) {
      const std::optional<Row> row = ids.fetch_one();
      if (!row) return;
      std::tie(id) = read_row<std::int64_t>(*row, {"data id"});
    }
    *draw = id;
  }
}

// `count` owned items drawn independently and uniformly, with replacement, as that many
// "ORDER BY RANDOM() LIMIT 1" draws would give them: an item may come up twice. None when the
// node owns no item.
std::vector<std::int64_t> draw_owned_items(db::Connection& connection, int count) {
  const auto range = owned_id_range(connection);
  if (!range) return {};
  Generator generator = seeded_generator();
  Draws draws(static_cast<std::size_t>(count));
  if (!draw_by_proposals(connection, generator, *range, draws)) draw_by_position(connection, generator, draws);
  std::vector<std::int64_t> items;
  for (const std::optional<std::int64_t>& draw : draws) {
    if (draw) items.push_back(*draw);
  }
  return items;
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
