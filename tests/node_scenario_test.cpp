// One node's life, driven through the library's public headers only: a new node database and key
// pair, three peers, a file and a folder inserted, fingers on two peers, the file's address
// translation files created and refreshed, a second version of the file and its stale fingers,
// swicharoos accepted and refused under both policies, and the four status reports.
//
// The node runs from its own folder here, as the node program does: the working directory is the
// program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/log_capture.hpp"
#include "support/node_folder.hpp"
#include "support/settings.hpp"
#include "velquorra/accept_swicharoo.hpp"
#include "velquorra/address_registry.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/helpers.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/rsa_helper.hpp"

namespace velquorra {
namespace {

namespace fs = std::filesystem;
namespace db = database_connection;
namespace dq = database_query;
namespace ar = address_registry;
using testing::CapturedLog;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

constexpr const char* kPeerA = "aa01";
constexpr const char* kPeerB = "bb02";
constexpr const char* kPeerC = "cc03";

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::int64_t id_of(std::string_view name) { return dq::get_link_dataid_by_name(name).value(); }

class NodeScenarioTest : public testing::NodeFolderTest {
 protected:
  NodeScenarioTest() { fs::current_path(program_folder()); }
};

TEST_F(NodeScenarioTest, AnOwnedFileFromInsertionToReports) {
  CapturedOutput output;  // every step prints; the steps below check what matters of it

  // A new node: its database and its key pair.
  generate_database::create_software_database();
  ASSERT_TRUE(db::database_exists());
  const auto [private_key, public_key] = rsa_helper::generate_rsa_keypair(2048);
  dq::set_rsa_hex_keys(private_key.hex(), public_key.hex());
  const std::string own_key = public_key.hex();
  ASSERT_EQ(rsa_helper::get_rsa_keypair()->second.hex(), own_key);

  // Three peers; this node's own address and a known key are not registered.
  dq::insert_node("10.0.0.1", 46001, kPeerA);
  dq::insert_node("10.0.0.2", "46002", kPeerB);
  dq::insert_node("10.0.0.3", 46003, kPeerC);
  dq::insert_node("127.0.0.1", 46000, "dd04");
  dq::insert_node("10.0.0.9", 46009, kPeerA);
  EXPECT_EQ(db::query_one("SELECT COUNT(*) FROM node"), Value(std::int64_t{3}));
  const std::int64_t peer_a = dq::get_nodeid(kPeerA);
  const std::int64_t peer_b = dq::get_nodeid(kPeerB);
  const std::int64_t peer_c = dq::get_nodeid(kPeerC);
  ASSERT_NE(peer_a * peer_b * peer_c, 0);

  // A file and a folder become owned items with their encrypted data files.
  const std::string first_version = "the first version of the notes\n";
  write_file("notes.txt", first_version);
  insert_data::insert_file("notes", ".", "notes.txt");
  write_file("album/a.jpg", std::string(3000, 'a'));
  write_file("album/b.jpg", std::string(5000, 'b'));
  insert_data::insert_folder("album", ".", "album", ".*", true);
  const std::int64_t notes = id_of("notes");
  const std::int64_t album = id_of("album");
  EXPECT_EQ(dq::get_owned_file_size(notes), static_cast<std::int64_t>(first_version.size() + 8));
  EXPECT_GT(dq::get_owned_file_size(album), 8);
  EXPECT_FALSE(fs::exists("album.tar.gz"));
  EXPECT_EQ(dq::get_owned_files_size(), dq::get_owned_file_size(notes) + dq::get_owned_file_size(album));

  // Fingers: the notes on peers A and B, the album on A.
  dq::insert_finger(peer_a, notes);
  dq::insert_finger(peer_b, notes);
  dq::insert_finger(peer_a, album);
  EXPECT_EQ(dq::get_address_list(notes),
            "127.0.0.1:46000:" + own_key + ",10.0.0.1:46001:" + kPeerA + ",10.0.0.2:46002:" + kPeerB);

  // The notes' address translation files: created empty, then refreshed and inserted as items.
  fs::create_directory("trans");
  ar::create_address_registry_files("notes");
  EXPECT_FALSE(ar::verify_addres_database("notes"));
  ar::refresh_data_addresses(notes);
  EXPECT_TRUE(ar::verify_addres_database("notes"));
  EXPECT_EQ(ar::get_addresses_from_translation_file("notes"), ar::get_all_addresses("notes"));
  EXPECT_TRUE(insert_data::data_exists("notes_tr"));
  EXPECT_TRUE(insert_data::data_exists("notes_sub"));
  // The partner item notes_sub has no fingers yet: the notes have other holders than it.
  EXPECT_FALSE(ar::verify_tr_sub_addresses("notes", true));

  // A new holder makes the recorded holders stale until the next refresh.
  dq::insert_finger(peer_c, notes);
  EXPECT_FALSE(ar::verify_addres_database("notes"));
  ar::refresh_data_addresses(notes);
  EXPECT_TRUE(ar::verify_addres_database("notes"));
  EXPECT_EQ(ar::load_adresses(ar::get_trans_file_path("notes")).size(), 4u);
  EXPECT_EQ(dq::get_owned_data_version(id_of("notes_tr")), std::optional<std::int64_t>(2));
  EXPECT_EQ(dq::get_owned_data_version(id_of("notes_sub")), std::optional<std::int64_t>(2));

  // Version 2 of the notes leaves the three fingers holding version 1 stale.
  write_file("notes.txt", "the second version of the notes, a little longer\n");
  insert_data::insert_file("notes", ".", "notes.txt");
  EXPECT_EQ(dq::get_owned_data_version(notes), std::optional<std::int64_t>(2));
  std::set<std::int64_t> stale_nodes;
  for (const dq::StaleFinger& stale : dq::get_stale_data_fingers()) {
    EXPECT_EQ(stale.data_id, notes);
    EXPECT_EQ(stale.finger_version, 1);
    EXPECT_EQ(stale.owned_version, 2);
    stale_nodes.insert(stale.node_id);
  }
  EXPECT_EQ(stale_nodes, (std::set<std::int64_t>{peer_a, peer_b, peer_c}));

  // Swicharoos under the default policy: anything within space and size.
  const std::int64_t notes_size = dq::get_owned_file_size(notes);
  {
    CapturedLog log;
    EXPECT_TRUE(accept_swicharoo::do_accept_swicharoo(notes_size, 10 * notes_size + 100000));
    EXPECT_FALSE(accept_swicharoo::do_accept_swicharoo(notes_size, 64 * 1024 * 1024 + 1));
    EXPECT_EQ(log.lines(), Lines{"Listener: Swicharoo denied because their file is too big"});
  }
  // Peer A holds the notes and the album: only the translation files' items are left to give.
  const std::int64_t given = dq::get_valid_dataid_needing_finger_for_swicharoo(1000, kPeerA, "theirs");
  EXPECT_TRUE(given == id_of("notes_tr") || given == id_of("notes_sub")) << given;

  // Under MAX_DOUBLE, a file above the small-file size may be at most twice ours.
  testing::set_text_setting("swicharoo_policy", "MAX_DOUBLE");
  {
    CapturedLog log;
    EXPECT_TRUE(accept_swicharoo::do_accept_swicharoo(100000, 200000));
    EXPECT_FALSE(accept_swicharoo::do_accept_swicharoo(100000, 200001));
    EXPECT_TRUE(accept_swicharoo::do_accept_swicharoo(10, 65536));
    EXPECT_EQ(log.lines(), Lines{"Listener: Swicharoo denied because their file is more than twice ours"});
    // Every data file of this node is far smaller than half of 1 MiB.
    EXPECT_EQ(dq::get_valid_dataid_needing_finger_for_swicharoo(1024 * 1024, kPeerC, "theirs"), 0);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  testing::set_text_setting("swicharoo_policy", "GRANT_ALL");

  // Contacts with the peers, and a file this node stores for one of them.
  dq::update_node_quality(peer_a, true);
  dq::update_node_quality(peer_a, true);
  dq::update_node_quality(peer_b, false);
  const std::int64_t first_finger = dq::get_all_fingers(notes).front();
  dq::update_finger_quality(peer_a, first_finger, false);
  dq::update_finger_quality(peer_a, first_finger, true);
  write_file("data/" + dq::get_folder(kPeerB) + "/their-file", std::string(5000, 'x'));
  dq::insert_data_shared("their-file", kPeerB);

  // The four reports.
  CapturedOutput reports;
  dq::flush_owned_data();
  const Lines owned = reports.lines();
  ASSERT_EQ(owned.size(), 6u);
  EXPECT_EQ(owned[0], "Owned data: 4");
  EXPECT_EQ(owned[1], "<fingers> <Name>    <version>   <Original file/folder name>   <size> ");
  EXPECT_EQ(owned[2], "3/10 \t  [notes]  \t2 \t notes.txt  \t " + helpers::human_readable_file_size(notes_size));
  EXPECT_EQ(owned[3], "1/10 \t  [album]  \t1 \t album.tar.gz  \t " +
                          helpers::human_readable_file_size(dq::get_owned_file_size(album)));
  EXPECT_EQ(owned[4].substr(0, 20), "0/10 \t  [notes_tr]  ");
  EXPECT_EQ(owned[5].substr(0, 21), "0/10 \t  [notes_sub]  ");

  CapturedOutput shared;
  dq::flush_shared_data();
  EXPECT_EQ(shared.lines(), Lines{"Number of shared data: 1   Total size: 4.88 KiloBytes"});

  CapturedOutput nodes;
  dq::flush_known_nodes();
  EXPECT_EQ(nodes.lines(), (Lines{"Good nodes: 1  (If any, they will be listed below)",
                                  "New or bad nodes: 1  (We have tried but never achieved a connection to these nodes)",
                                  "Never connected to nodes: 1  (Debug nodes, not yet checked out nodes...)", "",
                                  "Good nodes:", "Node: address=10.0.0.1:46001 tries/fails: 2/0 [100.0% success]"}));

  CapturedOutput fingers;
  dq::flush_fingers("notes");
  const Lines finger_lines = fingers.lines();
  ASSERT_EQ(finger_lines.size(), 4u);
  EXPECT_EQ(finger_lines[0], "name id  nodeid  version   tries/fails [%]   <last successful finger connection>");
  const std::string first = "notes : " + std::to_string(first_finger) + " " + std::to_string(peer_a) + " 1 2/1 50% ";
  EXPECT_EQ(finger_lines[1].substr(0, first.size()), first);
  EXPECT_NE(finger_lines[1].substr(first.size()), "0");  // stamped by the success
  EXPECT_EQ(finger_lines[2],
            "notes : " + std::to_string(first_finger + 1) + " " + std::to_string(peer_b) + " 1 0/0 --- 0");
}

}  // namespace
}  // namespace velquorra
