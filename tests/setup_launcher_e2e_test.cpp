// The installed launcher with the real tool: installed from this build into a private tree and run
// inside private network and mount namespaces, where the IP responder's name does not resolve. A
// node is made in the node folder the launcher is given, and nothing beside the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/installed_tree.hpp"
#include "support/node_folder.hpp"
#include "support/sandbox.hpp"
#include "support/setup_program.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/value.hpp"

namespace {

namespace fs = std::filesystem;
using velquorra::testing::FileState;
using velquorra::testing::fixture_keys;
using velquorra::testing::folder_entries;
using velquorra::testing::generating_run;
using velquorra::testing::InstalledTree;
using velquorra::testing::kDatabaseCreated;
using velquorra::testing::KeyTexts;
using velquorra::testing::kNoResponder;
using velquorra::testing::kWelcome;
using velquorra::testing::Lines;
using velquorra::testing::notice;
using velquorra::testing::place_key_files;
using velquorra::testing::printed_pubkey;
using velquorra::testing::read_bytes;
using velquorra::testing::repeated_run;
using velquorra::testing::reusing_run;
using velquorra::testing::SandboxOptions;
using velquorra::testing::SandboxResult;
using velquorra::testing::split_lines;
using velquorra::testing::TemporaryFolder;
using velquorra::testing::write_bytes;
using velquorra::testing::operator+;

// The full content of a node folder after a successful run. It is compared for equality with the
// folder's entries, so a leftover temporary file fails a test just as a missing entry does.
const std::set<std::string> kNode = {"setup", "trans", "ostrelle.db", "secret_key", "public_key"};

// The public keys stored in the node database of `node`.
Lines stored_public_keys(const fs::path& node) {
  auto connection = velquorra::database_connection::get_connection(false, (node / "ostrelle.db").string());
  // The function returns a value, so a fatal gtest assertion cannot be used here; the exception is
  // reported by gtest as a failure of the running test.
  if (!connection) throw std::runtime_error("cannot open the node database in " + node.string());
  Lines keys;
  // The query sets no row order. Callers compare the result with a list of exactly one key, which
  // also proves that no second row was inserted.
  for (const auto& row : connection->execute("SELECT pubkey FROM rsa").fetch_all()) {
    keys.push_back(velquorra::to_text(row.at(0)));
  }
  return keys;
}

// The tool and the node library (when it is shared) installed from this build, a working folder to
// start the launcher from and a folder for node folders.
class LauncherRunTest : public velquorra::testing::SandboxTest {
 protected:
  LauncherRunTest() : tree_({"runtime", "tool"}), installed_(tree_.files()) {}

  // Runs the installed launcher in the sandbox and waits for its result. The working directory is
  // a parameter because it becomes the node folder when the arguments name none.
  [[nodiscard]] SandboxResult launch(const Lines& arguments, const fs::path& working_directory) const {
    SandboxOptions options;
    options.working_directory = working_directory;
    return velquorra::testing::run_in_sandbox(tree_.launcher(), arguments, options);
  }

  // Must stay declared before installed_: members are initialised in declaration order, and
  // installed_ is read from this tree.
  InstalledTree tree_;
  // The file list of the tree before any launch; comparing it with a new tree_.files() shows
  // whether a run added or removed something there.
  const std::set<std::string> installed_;
  // Start folder for launches that name their node folder; it must still be empty afterwards, or
  // something was written relative to the current directory.
  TemporaryFolder working_;
  TemporaryFolder elsewhere_;
};

TEST_F(LauncherRunTest, AFreshNodeFolderGetsTheNodeAndTheInstalledTreeNothing) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an existing empty folder" : "a missing folder");
    // "missing/node" lacks its parent as well, so two levels have to be created. The two names
    // differ, so the first pass leaves nothing in the folder of the second.
    const fs::path node = elsewhere_.path() / (exists ? "existing" : "missing/node");
    if (exists) fs::create_directory(node);

    const SandboxResult result = launch({node.string()}, working_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const Lines lines = split_lines(result.out);
    // The key is generated during the run and cannot be known beforehand. It is taken from the
    // output, used to build the whole expected output, and then checked against the key file and
    // the database.
    const std::string pubkey = printed_pubkey(lines);
    EXPECT_EQ(pubkey.size(), 1100U);
    EXPECT_EQ(lines, generating_run(pubkey));

    EXPECT_EQ(folder_entries(node), kNode);
    EXPECT_TRUE(fs::is_directory(node / "trans"));
    // symlink_status does not follow links, so a link to the installed tool fails here, although
    // its bytes would pass the next check.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(node / "setup")));
    EXPECT_EQ(read_bytes(node / "setup"), read_bytes(tree_.tool()));
    EXPECT_EQ(read_bytes(node / "public_key"), pubkey);
    EXPECT_EQ(stored_public_keys(node), Lines{pubkey});
    EXPECT_TRUE(fs::is_empty(working_.path()));
    EXPECT_EQ(tree_.files(), installed_);
  }
}

TEST_F(LauncherRunTest, GenerateIsPassedOnAndNoFolderMeansTheCurrentOne) {
  const KeyTexts& keys = fixture_keys();
  // With the key files already in place, the expected output reports reuse even under --generate,
  // and the public key in it is known in advance.
  const Lines early =
      kDatabaseCreated +
      Lines{"[setup]", kWelcome, "setup: reuse existing RSA keys", "Pubkey= " + keys.pub, kNoResponder} +
      notice("127.0.0.1");
  const Lines normal = reusing_run(keys.pub, kNoResponder, "127.0.0.1");
  const struct {
    const char* name;
    Lines arguments;  // "@" stands for the node folder
    bool from_node_folder;
    const Lines& expected;
  } cases[] = {
      {"folder, then --generate", {"@", "--generate"}, false, early},
      {"--generate, then folder", {"--generate", "@"}, false, early},
      {"--generate alone, in the node folder", {"--generate"}, true, early},
      {"no argument, in the node folder", {}, true, normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case, so that no case finds the database made by the one before it.
    const TemporaryFolder node;
    const TemporaryFolder working;
    place_key_files(node.path(), keys);
    Lines arguments;
    // The node path exists only inside this loop, so it is filled in here: {"@", "--generate"}
    // becomes the node path followed by "--generate".
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "@" ? node.path().string() : argument);

    const SandboxResult result = launch(arguments, c.from_node_folder ? node.path() : working.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.out), c.expected);
    EXPECT_EQ(folder_entries(node.path()), kNode);
    EXPECT_EQ(stored_public_keys(node.path()), Lines{keys.pub});
    EXPECT_TRUE(fs::is_empty(working.path()));
  }
}

TEST_F(LauncherRunTest, TheExitStatusAndDiagnosticsAreTheTools) {
  const TemporaryFolder link_node;
  // The link dangles, since target.db is never made; a check that follows links would report no
  // database at all. The expected message canonicalises only the folder, because canonicalising
  // the whole path would follow the link and throw on the missing target.
  fs::create_symlink(link_node.path() / "target.db", link_node.path() / "ostrelle.db");
  const TemporaryFolder trans_node;
  write_bytes(trans_node.path() / "trans", "not a folder", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* name;
    const TemporaryFolder& node;
    int status;
    Lines lines;
    // Text that stderr must begin with; empty means that stderr must be empty too.
    std::string in_stderr;
  } cases[] = {
      {"a link at the database path",
       link_node,
       254,
       {"[setup]", kWelcome, "setup: generate database", "Creating database:",
        "#Error: the node database path " + (fs::canonical(link_node.path()) / "ostrelle.db").string() +
            " is a symbolic link; nothing was created",
        "There were errors.", "The database does not exist. Try using generate_database"},
       ""},
      {"a file named trans", trans_node, 1, {"[setup]", kWelcome}, "setup: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SandboxResult result = launch({c.node.path().string()}, working_.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(split_lines(result.out), c.lines);
    if (c.in_stderr.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      // Searching backwards from position 0 can match only at 0, so this tests for a prefix.
      EXPECT_EQ(result.err.rfind(c.in_stderr, 0), 0U) << result.err;
      EXPECT_NE(result.err.find("trans"), std::string::npos) << result.err;
    }
  }
}

TEST_F(LauncherRunTest, ASecondRunReplacesNothing) {
  const fs::path node = elsewhere_.path() / "node";
  fs::create_directory(node);
  place_key_files(node, fixture_keys());
  // Fatal on failure, because the states recorded next are meaningful only if the first run
  // completed. They are taken between the two runs and so include the setup file that the first
  // run placed.
  ASSERT_EQ(launch({node.string()}, working_.path()).status, 0);
  const FileState setup_before = FileState::of(node / "setup");
  const FileState secret_before = FileState::of(node / "secret_key");
  const FileState public_before = FileState::of(node / "public_key");

  const SandboxResult again = launch({node.string()}, working_.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(split_lines(again.out), repeated_run(kNoResponder, "127.0.0.1"));
  EXPECT_EQ(FileState::of(node / "setup"), setup_before);
  EXPECT_EQ(FileState::of(node / "secret_key"), secret_before);
  EXPECT_EQ(FileState::of(node / "public_key"), public_before);
  // Still one row: the second run did not store the same key again.
  EXPECT_EQ(stored_public_keys(node), Lines{fixture_keys().pub});
  EXPECT_EQ(folder_entries(node), kNode);
}

// A link would make the tool's program folder the installed tool's folder: the node database would
// be made beside the installed tool.
TEST_F(LauncherRunTest, ALinkToTheInstalledToolBecomesACopyAndTheNodeStaysInItsFolder) {
  const fs::path node = elsewhere_.path() / "node";
  fs::create_directory(node);
  place_key_files(node, fixture_keys());
  fs::create_symlink(tree_.tool(), node / "setup");

  const SandboxResult result = launch({node.string()}, working_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(split_lines(result.out), reusing_run(fixture_keys().pub, kNoResponder, "127.0.0.1"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(node / "setup")));
  EXPECT_EQ(folder_entries(node), kNode);
  // An unchanged file list shows that no database was made beside the installed tool.
  EXPECT_EQ(tree_.files(), installed_);
}

// The launcher plays the owner of the node folder against a folder of another user, and another
// user against the owner's node folder: each refuses before anything is placed or run.
TEST_F(LauncherRunTest, ANodeFolderOfAnotherUserIsRefusedWithNothingPlaced) {
  // The expected message spells this uid out as text, so the two must change together.
  constexpr uid_t kOtherUser = 65534;
  const fs::path node = elsewhere_.path() / "node";
  fs::create_directory(node);
  // Giving a folder to another uid needs privilege. If that is refused the test ends here, since
  // the launch would otherwise meet a folder with the wrong owner.
  ASSERT_EQ(::chown(node.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(elsewhere_.path().c_str(), 0755), 0);

  const SandboxResult result = launch({node.string()}, working_.path());
  EXPECT_EQ(result.status, 1);
  // The tool's output begins with "[setup]" in the other failing runs, so empty output shows that
  // it was not started.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(split_lines(result.err),
            Lines{"velquorra-setup: the node folder " + fs::canonical(node).string() +
                  " belongs to another user (uid 65534); the node keeps its state only in a folder of its own"});
  EXPECT_EQ(folder_entries(node), std::set<std::string>{});
  EXPECT_EQ(tree_.files(), installed_);
}

// A folder of another user above the node folder is refused even with the sticky bit: its owner
// may rename any entry in it.
TEST_F(LauncherRunTest, AFolderOfAnotherUserAboveTheNodeFolderIsRefusedWithNothingPlaced) {
  constexpr uid_t kOtherUser = 65534;
  for (const mode_t mode : {0755, 01777}) {
    // The trace prints the mode in decimal: 0755 appears as 493 and 01777 as 1023.
    SCOPED_TRACE(mode);
    const TemporaryFolder top;
    const fs::path parent = top.path() / "parent";
    const fs::path node = parent / "node";
    fs::create_directories(node);
    // Only the parent changes hands. The node folder inside it keeps its owner, so the refusal can
    // come only from the folder above.
    ASSERT_EQ(::chown(parent.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(parent.c_str(), mode), 0);

    const SandboxResult result = launch({node.string()}, working_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(split_lines(result.err),
              Lines{"velquorra-setup: the folder " + fs::canonical(parent).string() + " above the node folder " +
                    fs::canonical(node).string() +
                    " belongs to another user (uid 65534); another user could put a folder of their own in place "
                    "of the node folder"});
    EXPECT_EQ(folder_entries(node), std::set<std::string>{});
    EXPECT_EQ(tree_.files(), installed_);
  }
}

}  // namespace
