/*
 * Checks that a node's RSA key pair is stored as plain text and read back correctly with no pair,
 * one pair or several in the table. The tests write with set_rsa_hex_keys, read with
 * get_rsa_hex_keys and compare the printed text too, so the exact messages are fixed here. All but
 * the last test create the node database first; the last relies on its absence.
 */
#include "velquorra/database_query.hpp"

#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"

namespace velquorra::database_query {
namespace {

using testing::CapturedOutput;
using Lines = std::vector<std::string>;
using HexPair = std::pair<std::optional<SecretText>, std::optional<std::string>>;

constexpr const char* kMultipleKeys =
    "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...";

class RsaHexKeysTest : public testing::NodeFolderTest {};

TEST_F(RsaHexKeysTest, AnEmptyTableGivesTwoNothingsSilently) {
  create_node_database();
  CapturedOutput output;
  EXPECT_EQ(get_rsa_hex_keys(), (HexPair{std::nullopt, std::nullopt}));
  EXPECT_EQ(output.text(), "");
}

TEST_F(RsaHexKeysTest, StoresTextsExactlyAsGivenAndPrintsThePublicOne) {
  create_node_database();
  CapturedOutput output;
  // The stored key ends in a newline and printing adds another, hence the two at the end of the
  // expected output.
  set_rsa_hex_keys("not hex at all\n", "AB cd\n");
  EXPECT_EQ(output.text(), "Pubkey= AB cd\n\n");
  EXPECT_EQ(get_rsa_hex_keys(), (HexPair{"not hex at all\n", "AB cd\n"}));
}

TEST_F(RsaHexKeysTest, TheNewestPairWinsWithAWarningOnEveryRead) {
  create_node_database();
  {
    // Swallows the public key line that each store prints, so the loop below captures the warning
    // alone.
    const CapturedOutput quiet;
    set_rsa_hex_keys("p1", "q1");
    set_rsa_hex_keys("p2", "q2");
  }
  for (int read = 0; read < 2; ++read) {
    CapturedOutput output;
    EXPECT_EQ(get_rsa_hex_keys(), (HexPair{"p2", "q2"}));
    EXPECT_EQ(output.lines(), Lines{kMultipleKeys});
  }
  EXPECT_EQ(database_connection::query_all("SELECT privkey FROM rsa").size(), 2u) << "rows are only ever added";
}

TEST_F(RsaHexKeysTest, BothNeedTheNodeDatabase) {
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "set" : "get");
    CapturedOutput output;
    // The cast makes both branches void, as the conditional operator needs here.
    EXPECT_THROW(store ? set_rsa_hex_keys("p", "q") : static_cast<void>(get_rsa_hex_keys()), ProcessExit);
    EXPECT_EQ(output.lines(), Lines{"The database does not exist. Try using generate_database"});
  }
}

}  // namespace
}  // namespace velquorra::database_query
