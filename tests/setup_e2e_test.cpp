// The setup binary as a user runs it: each test copies it into a fresh node folder and runs it
// there inside private network and mount namespaces, so it never reaches the real IP responder.
// Where a test needs a responder, a local one listens on port 80 inside the namespace and the
// responder's host name is mapped to the namespace's loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "insert_data/pending_version.hpp"
#include "support/capture.hpp"
#include "support/fixture_key.hpp"
#include "support/node_folder.hpp"
#include "support/sandbox.hpp"
#include "support/setup_program.hpp"
#include "support/special_files.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/keys.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/rsa_helper.hpp"
#include "velquorra/value.hpp"

namespace {

namespace fs = std::filesystem;
using velquorra::testing::file_mode;
using velquorra::testing::FileState;
using velquorra::testing::fixture_keys;
using velquorra::testing::folder_entries;
using velquorra::testing::generating_run;
using velquorra::testing::kDatabaseCreated;
using velquorra::testing::KeyTexts;
using velquorra::testing::kNoAddress;
using velquorra::testing::kNoResponder;
using velquorra::testing::kWelcome;
using velquorra::testing::Lines;
using velquorra::testing::notice;
using velquorra::testing::printed_pubkey;
using velquorra::testing::read_bytes;
using velquorra::testing::repeated_run;
using velquorra::testing::ResponderMode;
using velquorra::testing::reusing_run;
using velquorra::testing::SandboxOptions;
using velquorra::testing::SandboxResponder;
using velquorra::testing::SandboxResult;
using velquorra::testing::split_lines;
using velquorra::testing::TemporaryFolder;
using velquorra::testing::write_bytes;
using velquorra::testing::operator+;

// The host name comes in as a build-time macro. The strings below are built from it, and the order
// of definitions matters: namespace-scope constants in one source file are initialized top to
// bottom, so this one has to stand before kExpectedRequest.
const std::string kResponderHost = IP_RESPONDER_HOST;
// The complete request byte for byte, including the empty line that ends the headers. The
// responder tests compare it for equality, so an added header, another path or a second request on
// the wire fails them.
const std::string kExpectedRequest =
    "GET /ip_responder.php HTTP/1.1\r\nHost: " + kResponderHost + "\r\nAccept: text/html\r\n\r\n";
// The reply states no Content-Length. With "Connection: close" the end of the body is the end of
// the connection, so http_reply can append a body of any length without counting it.
const std::string kHttpHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nConnection: close\r\n\r\n";

std::string http_reply(const std::string& body) { return kHttpHeader + body; }

// --- The node folder -----------------------------------------------------------------------

// A fresh folder holding a copy of the setup binary: its program folder and, unless a test
// says otherwise, its working directory.
class NodeFolder {
 public:
  // The member folder_ is built before this body runs, so binary() already points into an existing
  // folder. copy_file throws when the target exists, which a fresh folder rules out.
  NodeFolder() { fs::copy_file(SETUP_BINARY, binary()); }
  // A copy of everything in `original`, the binary included.
  explicit NodeFolder(const NodeFolder& original) { fs::copy(original.path(), path(), fs::copy_options::recursive); }
  NodeFolder& operator=(const NodeFolder&) = delete;

  [[nodiscard]] const fs::path& path() const { return folder_.path(); }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path() / name; }
  [[nodiscard]] fs::path binary() const { return path() / "setup"; }

  // The options are taken by value, so the default working directory can be filled in without
  // touching the caller's object. A caller that sets only read_only_folder still runs in the node
  // folder; one that sets its own working directory keeps it.
  SandboxResult run(const std::vector<std::string>& arguments = {}, SandboxOptions options = {}) const {
    if (options.working_directory.empty()) options.working_directory = path();
    return velquorra::testing::run_in_sandbox(binary(), arguments, options);
  }

 private:
  TemporaryFolder folder_;
};

// Both settings are needed for an answer: the mapping leads the responder's host name to the
// namespace's loopback, and the responder listens there. The mapping alone is the "nothing
// listening" case of SetupIpResponderTest. The mode `silent` keeps the reply but never sends it.
SandboxOptions with_responder(const std::string& reply, ResponderMode mode = ResponderMode::answer) {
  SandboxOptions options;
  options.host_mapped_to_loopback = kResponderHost;
  options.responder = SandboxResponder{TEST_IP_RESPONDER_BINARY, reply, mode};
  return options;
}

// --- The node database ---------------------------------------------------------------------

velquorra::database_connection::Connection open_database(const NodeFolder& node) {
  auto connection = velquorra::database_connection::get_connection(false, (node / "ostrelle.db").string());
  // A missing connection is thrown as an exception, because this helper returns a value and so
  // cannot use the ASSERT macros. GoogleTest reports the exception as a failure of the running
  // test.
  if (!connection) throw std::runtime_error("cannot open the node database");
  // The dereferenced result is an lvalue, so without the move this return would ask for a copy of
  // the connection instead of handing it over.
  return std::move(*connection);
}

// Every row of `query`, each value as the node prints it.
std::vector<Lines> rows(const NodeFolder& node, const std::string& query, const velquorra::Params& params = {}) {
  // The connection belongs to this one call. Tests read through here before and after runs of
  // setup, so none of these reads leaves a connection standing while setup wants to write.
  auto connection = open_database(node);
  std::vector<Lines> result;
  for (const auto& row : connection.execute(query, params).fetch_all()) {
    Lines texts;
    // All values are compared as text, so expected rows can be written as plain strings: an
    // integer setting of 47000 comes back as "47000".
    for (const auto& value : row) texts.push_back(velquorra::to_text(value));
    result.push_back(texts);
  }
  return result;
}

// Runs one statement in a transaction of its own. The parameters fill the question marks in order,
// so values such as whole keys need no quoting in the SQL text.
void change(const NodeFolder& node, const std::string& statement, const velquorra::Params& params = {}) {
  auto connection = open_database(node);
  connection.run(statement, params);
  // Without the commit the statement would be rolled back when the connection goes, which is the
  // very effect the waiting test uses to let go of its lock.
  connection.commit();
}

// Each row is {private key, public key}, so callers use index 0 for the private and index 1 for
// the public half. The query has no ORDER BY, so the order of several rows is not fixed; the
// callers here compare tables of at most one pair.
std::vector<Lines> stored_keys(const NodeFolder& node) { return rows(node, "SELECT privkey, pubkey FROM rsa"); }

// The result is empty when the setting has no row, which differs from one row holding an empty
// text. MissingIpSettingIsNotRecordedButShown relies on that difference.
std::vector<Lines> stored_ip(const NodeFolder& node) {
  return rows(node, "SELECT value FROM configuration_string WHERE name = 'ip'");
}

// Joins both configuration tables into one list that can be compared as a whole. The literal first
// column tells which table a row came from, as in {"int", "port", "47000"}, and the ordering by
// all three columns makes two equal states give equal vectors.
std::vector<Lines> settings(const NodeFolder& node) {
  return rows(node,
              "SELECT 'string', name, value FROM configuration_string UNION ALL "
              "SELECT 'int', name, value FROM configuration_int ORDER BY 1, 2, 3");
}

// --- Keys ----------------------------------------------------------------------------------

bool is_lowercase_hex(const std::string& text) {
  // The check for emptiness is needed because all_of is true for an empty range, so a key that was
  // never printed would otherwise pass as valid hex.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string uppercase(std::string text) {
  // The lambda takes an unsigned char since std::toupper is undefined for negative values other
  // than EOF. Digits come through unchanged: "0a1f" becomes "0A1F".
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

void place_key_files(const NodeFolder& node, const KeyTexts& keys) {
  velquorra::testing::place_key_files(node.path(), keys);
}

// Makes `node` a node folder after a completed first run: database, fixture key pair, key files.
void set_up(const NodeFolder& node) {
  // The key files have to be there before the run. Setup then reuses them instead of generating a
  // pair, so the stored pair is the known fixture pair and the slow key generation is skipped.
  place_key_files(node, fixture_keys());
  const SandboxResult result = node.run();
  // A failure here is an exception and not an expectation, so a test never goes on with a
  // half-prepared node and reports misleading follow-up failures.
  if (result.status != 0) throw std::runtime_error("setting up the node failed: " + result.out + result.err);
}

// ===========================================================================================

// Every test runs the binary in the sandbox, so it needs root; for anyone else it skips.
using SetupDatabasePathTest = velquorra::testing::SandboxTest;
using SetupFirstRunTest = velquorra::testing::SandboxTest;
using SetupInformationTest = velquorra::testing::SandboxTest;
using SetupIpResponderTest = velquorra::testing::SandboxTest;
using SetupKeyFilesTest = velquorra::testing::SandboxTest;
using SetupKeyReuseTest = velquorra::testing::SandboxTest;
using SetupReRunTest = velquorra::testing::SandboxTest;
using SetupRecoveryTest = velquorra::testing::SandboxTest;
using SetupUnwritableFolderTest = velquorra::testing::SandboxTest;
using SetupOwnershipTest = velquorra::testing::SandboxTest;
using SetupConcurrentRunTest = velquorra::testing::SandboxTest;
using SetupKilledRunTest = velquorra::testing::SandboxTest;
using SetupProcessTest = velquorra::testing::SandboxTest;

TEST_F(SetupInformationTest, HelpAndVersionPrintAndTouchNothing) {
  const std::regex version(R"(\b[0-9]+\.[0-9]+\.[0-9]+\b)");
  // Each argument list must hold at least one entry, because the trace below calls front() on it.
  // The pairs with --generate show that help and version win when they come first: no database
  // appears in the folder.
  const struct {
    std::vector<std::string> arguments;
    bool shows_version;
  } cases[] = {
      {{"-h"}, false},
      {{"--help"}, false},
      {{"--help", "--generate"}, false},
      {{"--version"}, true},
      {{"--version", "--generate"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " with " + std::to_string(c.arguments.size() - 1) + " more arguments");
    const NodeFolder node;
    const SandboxResult result = node.run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const Lines lines = split_lines(result.out);
    ASSERT_FALSE(lines.empty());
    // A real run starts with the line "[setup]". Its absence shows that the tool ended before any
    // setup step began.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[setup]"), 0);
    if (c.shows_version) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_search(line, version);
      })) << result.out;
    } else {
      // The usage tells what the tool does, the files it creates, the switch it knows and the
      // launcher that normally starts it.
      for (const char* word : {"--generate", "ostrelle.db", "secret_key", "public_key", "trans", "velquorra-setup"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
      }
    }
    // Comparing the whole set of entries, not single names, also catches files no one thought to
    // list, such as a stray temporary file.
    EXPECT_EQ(folder_entries(node.path()), std::set<std::string>{"setup"});
  }
}

TEST_F(SetupFirstRunTest, EmptyFolderGetsDatabaseKeysAndNotice) {
  const NodeFolder node;
  const SandboxResult result = node.run();
  const Lines lines = split_lines(result.out);
  // The generated key differs from run to run, so the expected output is built from the key the
  // run itself printed. That alone would prove little; the checks of its form, and the later
  // comparison with the database, the file and the private key, give it weight.
  const std::string pubkey = printed_pubkey(lines);
  // 1100 hex digits are 550 bytes, the DER length of a 4096-bit RSA public key with its algorithm
  // identifier and the exponent 65537.
  EXPECT_EQ(pubkey.size(), 1100U);
  EXPECT_TRUE(is_lowercase_hex(pubkey)) << pubkey;
  EXPECT_EQ(lines, generating_run(pubkey));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  EXPECT_EQ(folder_entries(node.path()),
            (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
  EXPECT_TRUE(fs::is_directory(node / "trans"));
  // The database holds the private key as well as the secret_key file does, so both must be closed
  // to group and others.
  EXPECT_EQ(file_mode(node / "ostrelle.db"), 0600U);
  EXPECT_EQ(file_mode(node / "secret_key"), 0600U);

  // The filter leaves out SQLite's internal tables, such as sqlite_sequence, which SQLite adds by
  // itself when a table uses AUTOINCREMENT. They are no part of the schema this list pins down.
  const auto tables = rows(node,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                           "LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<Lines>{{"address"},
                                        {"configuration_int"},
                                        {"configuration_string"},
                                        {"data_owned"},
                                        {"data_shared"},
                                        {"finger"},
                                        {"folder"},
                                        {"node"},
                                        {"rsa"}}));

  const auto keys = stored_keys(node);
  // This has to be an ASSERT: the lines below index keys[0], which would read past the end of an
  // empty vector if the test went on.
  ASSERT_EQ(keys.size(), 1U);
  const std::string& privkey = keys[0][0];
  EXPECT_EQ(keys[0][1], pubkey);
  EXPECT_TRUE(is_lowercase_hex(privkey));
  // The files are compared byte for byte, so setup must write the bare hex digits with no line end
  // after them.
  EXPECT_EQ(read_bytes(node / "secret_key"), privkey);
  EXPECT_EQ(read_bytes(node / "public_key"), pubkey);

  // The stored halves belong together and make a 4096-bit key.
  const auto private_key = velquorra::PrivateKey::from_hex(privkey);
  EXPECT_EQ(private_key.bits(), 4096);
  // Deriving the public half from the private one proves that the two belong together; comparing
  // the file with the database would pass for two halves of different pairs as well.
  EXPECT_EQ(private_key.public_key().hex(), pubkey);

  // The sandbox of this test has no responder, so the address falls back to the loopback address,
  // and that fallback is stored too.
  EXPECT_EQ(stored_ip(node), (std::vector<Lines>{{"127.0.0.1"}}));
}

TEST_F(SetupFirstRunTest, GenerateSwitchOnlyAsFirstArgumentCreatesDatabaseBeforeSetup) {
  const KeyTexts& keys = fixture_keys();
  // With the switch in first place the database is made before setup proper starts, so its
  // creation lines stand before "[setup]". When setup then looks, the database exists, and the
  // line "setup: generate database" does not appear.
  const Lines early =
      kDatabaseCreated +
      Lines{"[setup]", kWelcome, "setup: reuse existing RSA keys", "Pubkey= " + keys.pub, kNoResponder} +
      notice("127.0.0.1");
  const Lines normal = reusing_run(keys.pub, kNoResponder, "127.0.0.1");
  // The switch counts only when the first argument is exactly "--generate". Another spelling, a
  // value attached with "=", or a place behind another argument gives the normal run, and so does
  // --help in second place. Unknown arguments such as --verbose bring no error.
  const struct {
    std::vector<std::string> arguments;
    const Lines& expected;
  } cases[] = {
      {{"--generate"}, early},  {{"--generate", "--help"}, early},     {{"--generate=yes"}, normal},
      {{"--GENERATE"}, normal}, {{"--verbose", "--generate"}, normal}, {{"--verbose", "--help"}, normal},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    const NodeFolder node;
    place_key_files(node, keys);
    const SandboxResult result = node.run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(split_lines(result.out), c.expected);
    // Whichever order the steps ran in, the node must end up with the same single stored pair.
    EXPECT_EQ(stored_keys(node), (std::vector<Lines>{{keys.secret, keys.pub}}));
  }
}

// Root ignores permission bits, so these folders are made read-only by a read-only mount.
TEST_F(SetupUnwritableFolderTest, ReadOnlyProgramFolderEndsWithMissingDatabase) {
  // Program folder and working directory are two different folders here, so the results show which
  // one setup uses for what: the database goes beside the binary, trans into the working
  // directory.
  const NodeFolder program;
  const TemporaryFolder working;
  SandboxOptions options;
  options.working_directory = working.path();
  options.read_only_folder = program.path();
  const SandboxResult result = velquorra::testing::run_in_sandbox(program.binary(), {}, options);

  EXPECT_EQ(result.status, 254);
  Lines lines = split_lines(result.out);
  ASSERT_EQ(lines.size(), 7U) << result.out;
  EXPECT_NE(lines[4].find("unable to open database file"), std::string::npos) << lines[4];
  // The library's message may carry more than the phrase looked for above, so it is swapped for a
  // fixed text. The comparison then still pins down the other six lines and their order.
  lines[4] = "<SQLite error>";
  EXPECT_EQ(lines, (Lines{"[setup]", kWelcome, "setup: generate database", "Creating database:", "<SQLite error>",
                          "There were errors.", "The database does not exist. Try using generate_database"}));
  EXPECT_TRUE(fs::is_directory(working.path() / "trans"));
  // The working directory is writable, yet the database must not be created there as a substitute
  // for the unwritable program folder.
  EXPECT_EQ(folder_entries(working.path()), std::set<std::string>{"trans"});
}

TEST_F(SetupUnwritableFolderTest, ReadOnlyWorkingDirectoryStopsBeforeTheDatabase) {
  const NodeFolder node;
  SandboxOptions options;
  // The node folder is both program folder and working directory here, so the first step to fail
  // is making trans. The status is therefore 1, and not the 254 of a run that got as far as a
  // missing database.
  options.read_only_folder = node.path();
  const SandboxResult result = node.run({}, options);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(split_lines(result.out), (Lines{"[setup]", kWelcome}));
  EXPECT_NE(result.err.find("trans"), std::string::npos) << result.err;
}

TEST_F(SetupUnwritableFolderTest, AFileNamedTransEndsWithADiagnostic) {
  const NodeFolder node;
  write_bytes(node / "trans", "not a folder", fs::perms::owner_read | fs::perms::owner_write);
  const SandboxResult result = node.run();

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(split_lines(result.out), (Lines{"[setup]", kWelcome}));
  EXPECT_NE(result.err.find("trans"), std::string::npos) << result.err;
  // The file in the way must keep its content, so setup may neither replace it with a folder nor
  // write into it.
  EXPECT_EQ(read_bytes(node / "trans"), "not a folder");
  EXPECT_FALSE(fs::exists(node / "ostrelle.db"));
}

// Adds to the schema of the node database an entry named `name` whose statement SQLite cannot
// read, as only a hand at the file can: the library's own connections never write the schema.
void plant_malformed_schema_entry(const NodeFolder& node, const std::string& name) {
  // The raw SQLite interface is used since the entry must bypass what the node's own connections
  // allow. The ASSERT macros require a function that returns void, and a failing one leaves only
  // this helper, not the calling test.
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open((node / "ostrelle.db").c_str(), &raw);
  // sqlite3_open usually hands back a handle even when it fails, and that handle has to be closed
  // too. It is therefore put under the unique_ptr before the result is asserted.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, &sqlite3_close);
  ASSERT_EQ(opened, SQLITE_OK);
  // SQLite refuses a plain INSERT into sqlite_master. This setting lifts the refusal for this
  // connection only.
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* raw_statement = nullptr;
  // The columns are type, name, table name, root page and SQL text, with ?1 serving for both
  // names. The text 'garbage' is no CREATE statement, so the next connection that reads the schema
  // stops with an error that quotes the name.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO sqlite_master VALUES ('table', ?1, ?1, 0, 'garbage')", -1,
                               &raw_statement, nullptr),
            SQLITE_OK);
  // Declared after the database owner, so it is destroyed first. The order matters: sqlite3_close
  // refuses to close a connection that still has an unfinalized statement.
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement, &sqlite3_finalize);
  // The length is passed explicitly, and SQLITE_TRANSIENT makes SQLite take its own copy, so the
  // binding does not depend on how long `name` lives.
  sqlite3_bind_text(raw_statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(raw_statement), SQLITE_DONE);
}

// SQLite's own messages quote names out of the file, and the tool prints them as its last line.
TEST_F(SetupDatabasePathTest, AnErrorOutOfAHostileDatabaseIsPrintedEscaped) {
  const NodeFolder node;
  set_up(node);
  // The name carries a terminal sequence that clears the screen and a line break followed by text
  // that looks like a message of the tool. Printed raw, it would wipe the output and put a forged
  // error on a line of its own.
  plant_malformed_schema_entry(node, "z\x1b[2J\n#Error: forged");
  const SandboxResult result = node.run();

  EXPECT_EQ(result.status, 1);
  // The doubled backslashes mean that the escape byte must come out as the four characters \x1b
  // and the line break as the two characters \n. The whole message thus stays on one line, and
  // "#Error: forged" never begins one.
  EXPECT_EQ(result.err, "setup: malformed database schema (z\\x1b[2J\\n#Error: forged)\n");
}

TEST_F(SetupDatabasePathTest, ALinkAtTheDatabasePathCreatesNothingAndEndsWithMissingDatabase) {
  // The two kinds of link differ in what a following open would do: through the dangling link
  // SQLite would create a new file at the target, while the link to a folder can never be opened
  // as a database.
  const struct {
    const char* name;
    std::string target;  // below the folder "elsewhere" of the node folder
    bool directory;
  } cases[] = {
      {"dangling link", "target.db", false},
      {"link to a folder", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, fixture_keys());
    fs::create_directory(node / "elsewhere");
    if (c.directory) {
      fs::create_directory_symlink(node / "elsewhere", node / "ostrelle.db");
    } else {
      fs::create_symlink(node / "elsewhere" / c.target, node / "ostrelle.db");
    }
    // Only the folder is made canonical, to match the resolved path in the message. Resolving the
    // full path would follow the link itself, and canonical() throws for a dangling one.
    const std::string database = (fs::canonical(node.path()) / "ostrelle.db").string();

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 254);
    EXPECT_EQ(split_lines(result.out),
              (Lines{"[setup]", kWelcome, "setup: generate database", "Creating database:",
                     "#Error: the node database path " + database + " is a symbolic link; nothing was created",
                     "There were errors.", "The database does not exist. Try using generate_database"}));
    EXPECT_TRUE(fs::is_empty(node / "elsewhere")) << "nothing created at the link's target";
    EXPECT_TRUE(fs::is_symlink(node / "ostrelle.db"));
    // The key files survive and trans exists, because trans is made before the database step and
    // the keys are looked at only after it.
    EXPECT_EQ(folder_entries(node.path()),
              (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key", "elsewhere"}));

    // Once the link is gone, the database is created owner-only as usual.
    fs::remove(node / "ostrelle.db");
    // fs::remove above deleted the link, not its target. This second run shows that the refused
    // first run left nothing that hinders a normal start, even though trans and the key files are
    // there already.
    const SandboxResult after = node.run();
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(split_lines(after.out), reusing_run(fixture_keys().pub, kNoResponder, "127.0.0.1"));
    EXPECT_EQ(file_mode(node / "ostrelle.db"), 0600U);
  }
}

TEST_F(SetupDatabasePathTest, APartialDatabaseIsCompletedAndThenWorksAsUsual) {
  const KeyTexts& keys = fixture_keys();
  // The names are listed in the order in which the warning prints them, which is not alphabetical.
  // Both texts must keep that order, since the output is compared as exact lines.
  const std::string lacking_seven =
      "#Warning: the node database lacked the tables data_shared, finger, address, folder, rsa, "
      "configuration_string, configuration_int; they were created";
  const std::string lacking_all =
      "#Warning: the node database lacked the tables node, data_owned, data_shared, finger, "
      "address, folder, rsa, configuration_string, configuration_int; they were created";
  const std::string defaults_written =
      "#Warning: the default settings were written into configuration_string, configuration_int";
  // Both starting states have a database file that exists, so setup must complete it instead of
  // generating one, and "setup: generate database" is missing from the expected output.
  const struct {
    const char* name;
    bool empty_file;  // else: only the tables node and data_owned, with a row in data_owned
    std::string lacking;
  } cases[] = {
      {"only node and data_owned", false, lacking_seven},
      {"empty file", true, lacking_all},
  };
  // A node from an ordinary first run of the same binary serves as the yardstick. Schema and
  // default settings are compared with it, so this test need not be edited when a table definition
  // changes.
  const NodeFolder reference;
  set_up(reference);
  const std::string schema_query = "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    if (c.empty_file) {
      // To SQLite a file of zero bytes is a valid database without tables, so it opens without an
      // error and lacks all nine tables.
      write_bytes(node / "ostrelle.db", "", fs::perms::owner_read | fs::perms::owner_write);
    } else {
      // Starting from a complete node and dropping seven of the nine tables leaves `node` and
      // `data_owned` exactly as setup makes them, so the later schema comparison covers the kept
      // tables as well.
      set_up(node);
      change(node, "INSERT INTO data_owned (name) VALUES ('kept')");
      for (const char* table :
           {"data_shared", "finger", "address", "folder", "rsa", "configuration_string", "configuration_int"}) {
        change(node, std::string("DROP TABLE ") + table);
      }
    }
    // Neither case has a stored pair at this point: the rsa table was dropped or never existed.
    // The files supply the pair, so the output contains the reuse lines and no generated key.
    place_key_files(node, keys);

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0) << result.err;
    const Lines expected =
        Lines{
            "[setup]",   kWelcome, c.lacking, defaults_written, "setup: reuse existing RSA keys", "Pubkey= " + keys.pub,
            kNoResponder} +
        notice("127.0.0.1");
    EXPECT_EQ(split_lines(result.out), expected);
    EXPECT_EQ(rows(node, schema_query), rows(reference, schema_query));
    EXPECT_EQ(settings(node), settings(reference));
    EXPECT_EQ(stored_keys(node), (std::vector<Lines>{{keys.secret, keys.pub}}));
    if (!c.empty_file) {
      // The row proves that a table which was already there is left alone. Dropping and recreating
      // it would give the same schema but lose the data.
      EXPECT_EQ(rows(node, "SELECT name FROM data_owned"), (std::vector<Lines>{{"kept"}}));
    }

    // The second run must print neither warning again, which shows that the repair was written to
    // the file and not just made for the first run.
    const SandboxResult again = node.run();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(split_lines(again.out), repeated_run(kNoResponder, "127.0.0.1"));
  }
}

// Every run finishes or undoes the insertions that a crash interrupted, right after its database
// step: a pending version whose key and nonce are its row's takes the data file's place, any other
// goes; and a run with nothing to repair says nothing of it.
TEST_F(SetupRecoveryTest, InterruptedInsertionsAreRecoveredOnEveryRun) {
  // These 32 bytes of 0xaa are the same key that the row stores as 64 hex digits "a", since each
  // byte prints as "aa". The two must agree, or even the committed case would count as a foreign
  // version.
  const velquorra::Bytes key(32, 0xaa);
  const struct {
    const char* name;
    velquorra::encryption::Nonce pending_iv;  // the row's iv is 4
    std::string line;
    bool in_place;
  } cases[] = {
      {"committed", 4, "#Warning: the interrupted insertion of item was completed: its recorded version is in place",
       true},
      {"not committed", 9,
       "#Warning: the interrupted insertion of item was undone: the item keeps its previous version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    set_up(node);
    // The row records nonce 4. A pending file tagged with 4 is thus the version the database
    // already knows, and one tagged with 9 belongs to an insertion whose row was never updated.
    change(node, "INSERT INTO data_owned (name, key, iv, next_safe_iv) VALUES ('item', ?, 4, 10)",
           {std::string(64, 'a')});
    const fs::path pending = node / "data/local/.pending";
    fs::create_directories(pending);
    const auto tag = velquorra::insert_data::pending_tag("item", key, c.pending_iv);
    // The file name carries the whole decision: item tag, key tag, nonce and a suffix, joined by
    // dots, so the committed case ends in ".4.0123456789ab". The content "version" plays no part
    // in the choice.
    write_bytes(
        pending / (tag.item + "." + tag.key + "." + std::to_string(static_cast<int>(c.pending_iv)) + ".0123456789ab"),
        "version", fs::perms::owner_read | fs::perms::owner_write);

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.out),
              Lines({"[setup]", kWelcome, c.line, "setup: load RSA keys", kNoResponder}) + notice("127.0.0.1"));
    EXPECT_TRUE(fs::is_empty(pending));
    // No data file existed before the run, so its presence shows exactly whether the pending
    // version was moved into place. When the insertion is undone, none may appear.
    EXPECT_EQ(fs::exists(node / "data/local/item.aes"), c.in_place);

    const SandboxResult again = node.run();
    EXPECT_EQ(split_lines(again.out), repeated_run(kNoResponder, "127.0.0.1"));
  }
}

TEST_F(SetupReRunTest, SeveralStoredPairsAreReportedAndTheNewestIsUsed) {
  const NodeFolder node;
  set_up(node);
  change(node, "INSERT INTO rsa (privkey, pubkey) VALUES (?, ?)", {fixture_keys().secret, fixture_keys().pub});
  const SandboxResult result = node.run();

  EXPECT_EQ(result.status, 0);
  const Lines expected =
      Lines{"[setup]", kWelcome, "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...",
            "setup: load RSA keys", kNoResponder} +
      notice("127.0.0.1");
  EXPECT_EQ(split_lines(result.out), expected);
}

TEST_F(SetupReRunTest, LoadsStoredKeysAndRewritesOnlyTheAddress) {
  // In all three cases the database already holds a pair. The switch then has nothing to create,
  // and the key files are not consulted for keys, so even files without any key in them do no
  // harm.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool junk_key_files;
  } cases[] = {
      {"plain re-run", {}, false},
      {"generate switch with the database present", {"--generate"}, false},
      {"key files no longer hold keys", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    set_up(node);
    if (c.junk_key_files) {
      // The files are spoiled only after set_up, which needs them intact to store the pair.
      place_key_files(node, {"no key here\n", "nor here"});
    }
    // Settings other than the address must survive the run as they are.
    change(node, "UPDATE configuration_string SET value = ? WHERE name = 'ip'", {std::string("198.51.100.23")});
    change(node, "UPDATE configuration_int SET value = 47000 WHERE name = 'port'");
    const auto keys_before = stored_keys(node);
    auto settings_before = settings(node);
    // The states are taken after a possible spoiling of the files, so the comparison below asks
    // whether the run left the files alone, not whether they hold keys.
    const FileState secret_before = FileState::of(node / "secret_key");
    const FileState public_before = FileState::of(node / "public_key");

    const SandboxResult result = node.run(c.arguments);
    EXPECT_EQ(result.status, 0);
    // The changed port has to show up in the notice, which proves that it is read from the
    // database and not taken from a built-in default.
    EXPECT_EQ(split_lines(result.out), repeated_run(kNoResponder, "127.0.0.1", "47000"));

    EXPECT_EQ(FileState::of(node / "secret_key"), secret_before);
    EXPECT_EQ(FileState::of(node / "public_key"), public_before);
    EXPECT_EQ(stored_keys(node), keys_before);
    // Only the address is expected to differ, so the snapshot is adjusted in that one row. Rows
    // are {table kind, name, value}; checking the kind as well keeps an integer setting that might
    // be named "ip" out of it.
    for (auto& setting : settings_before) {
      if (setting[0] == "string" && setting[1] == "ip") setting[2] = "127.0.0.1";
    }
    EXPECT_EQ(settings(node), settings_before);
    EXPECT_EQ(folder_entries(node.path()),
              (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
  }
}

TEST_F(SetupReRunTest, MissingPortSettingShowsNoneAfterAWarning) {
  const NodeFolder node;
  set_up(node);
  change(node, "DELETE FROM configuration_int WHERE name = 'port'");

  const SandboxResult result = node.run();
  EXPECT_EQ(result.status, 0);
  // The missing port must be shown as none. A deleted setting in an otherwise complete table is
  // not filled with its default, unlike the settings of a table that was missing altogether.
  EXPECT_EQ(split_lines(result.out), repeated_run(kNoResponder, "127.0.0.1", std::nullopt));
}

TEST_F(SetupReRunTest, MissingIpSettingIsNotRecordedButShown) {
  const NodeFolder node;
  set_up(node);
  change(node, "DELETE FROM configuration_string WHERE name = 'ip'");

  // The responder gives a real answer here, so the notice can only show that address if it is
  // passed on directly and not read back from the database, where it has no row.
  const SandboxResult result = node.run({}, with_responder(http_reply("PELLORU_IP_RESPONDER:203.0.113.7")));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(split_lines(result.out), repeated_run(std::nullopt, "203.0.113.7"));
  EXPECT_TRUE(stored_ip(node).empty());
  // Looks into the integer table too, so the address cannot have been recorded under the right
  // name in the wrong table.
  EXPECT_TRUE(rows(node, "SELECT value FROM configuration_int WHERE name = 'ip'").empty());
}

TEST_F(SetupReRunTest, WaitsWhileAnotherProcessHoldsTheDatabase) {
  const NodeFolder node;
  set_up(node);
  change(node, "UPDATE configuration_string SET value = ? WHERE name = 'ip'", {std::string("198.51.100.23")});

  // An open write transaction of this process blocks setup's write until it is rolled back.
  auto holder = open_database(node);
  // Setting the column to its own value changes no data, but it is a write all the same and makes
  // SQLite hold its write lock for as long as the transaction stays open.
  holder.run("UPDATE configuration_int SET value = value WHERE name = ?", {std::string("port")});
  // The connection moves into the thread, so the test body keeps nothing that could hold the lock.
  // The lambda is mutable since a captured object is otherwise const and could not be moved on.
  std::thread release([held = std::move(holder)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Moving the connection into a local ends its life at the closing brace, 1.5 seconds after the
    // start. No commit was made, so this rolls the transaction back and frees the database.
    const auto rolled_back = std::move(held);
  });
  const SandboxResult result = node.run();
  // The join comes before the checks, since destroying a std::thread that is still joinable
  // terminates the whole test program.
  release.join();

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(split_lines(result.out), repeated_run(kNoResponder, "127.0.0.1"));
  EXPECT_EQ(stored_ip(node), (std::vector<Lines>{{"127.0.0.1"}}));
}

TEST_F(SetupKeyReuseTest, KeyFilesInAnyTextFormAreStoredCanonically) {
  const KeyTexts& canonical = fixture_keys();
  // substr stops at the end of the text, so the last line may be shorter: 130 digits give lines of
  // 64, 64 and 2, each followed by a line end.
  const auto wrapped = [](const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 64) text += hex.substr(i, 64) + "\n";
    return text;
  };
  // The digits are the same in all cases and only the layout varies. Whatever the files look like,
  // the database and the printed key must hold the one lowercase form without line ends.
  const struct {
    const char* name;
    KeyTexts files;
  } cases[] = {
      {"as setup writes them", canonical},
      {"uppercase hex", {uppercase(canonical.secret), uppercase(canonical.pub)}},
      {"trailing line end", {canonical.secret + "\n", canonical.pub + "\n"}},
      {"uppercase secret with CRLF", {uppercase(canonical.secret) + "\r\n", canonical.pub}},
      {"wrapped in lines of 64 digits", {wrapped(canonical.secret), wrapped(canonical.pub)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, c.files);
    const FileState secret_before = FileState::of(node / "secret_key");
    const FileState public_before = FileState::of(node / "public_key");

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(split_lines(result.out), reusing_run(canonical.pub, kNoResponder, "127.0.0.1"));
    EXPECT_EQ(stored_keys(node), (std::vector<Lines>{{canonical.secret, canonical.pub}}));
    // Setup normalizes only what it stores. The files themselves stay in the form in which they
    // were found, even where that differs from what setup would write.
    EXPECT_EQ(FileState::of(node / "secret_key"), secret_before);
    EXPECT_EQ(FileState::of(node / "public_key"), public_before);
    EXPECT_EQ(folder_entries(node.path()),
              (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
  }
}

TEST_F(SetupKeyReuseTest, InvalidOrMismatchedKeyFilesStopSetupWithNothingStored) {
  const KeyTexts& valid = fixture_keys();
  // The same modulus with another public exponent: a valid key, but not the pair's public half.
  const std::string exponent_65537 = "0203010001";
  // The cut below is right only if the encoded key ends with this exponent. The ASSERT stops the
  // test if the fixture is ever replaced by a key that ends differently.
  ASSERT_EQ(valid.pub.substr(valid.pub.size() - exponent_65537.size()), exponent_65537);
  // Swapping the last five bytes changes the exponent from 65537 to 65539 and keeps every length,
  // so the result still decodes as a public key. Only a comparison with the private half can
  // expose it.
  const std::string other_exponent = valid.pub.substr(0, valid.pub.size() - exponent_65537.size()) + "0203010003";
  // A small key is enough here, as it only has to be a valid public key that does not match, and
  // small keys generate much faster. The capture keeps the generator's output out of the test's
  // own.
  const std::string other_pair = [] {
    const velquorra::testing::CapturedOutput quiet;
    return velquorra::rsa_helper::generate_rsa_keypair(1024).second.hex();
  }();
  // The fixture's private key with one bit of its private exponent changed: it decodes, and its
  // public half still matches, but it would sign and decrypt wrongly.
  const std::string broken_secret = [] {
    velquorra::SecretBytes der = velquorra::testing::fixture_keypair().first.der();
    // In the DER form of an RSA private key the modulus and the public exponent come first and the
    // private exponent follows, so a third of the way in lies within it. Flipping one bit leaves
    // all lengths intact, and the key still decodes.
    der[der.size() / 3] ^= 0x01;
    return std::string(velquorra::PrivateKey::from_der(der).hex());
  }();

  // `blamed` is the file that the error must name. A file is blamed for its own content first;
  // when both decode but do not match, the blame falls on public_key.
  const struct {
    const char* name;
    KeyTexts files;
    const char* blamed;
  } cases[] = {
      {"secret_key is not hex", {"this is not a key", valid.pub}, "secret_key"},
      {"secret_key is cut short", {valid.secret.substr(0, valid.secret.size() - 2), valid.pub}, "secret_key"},
      {"secret_key holds the public key", {valid.pub, valid.pub}, "secret_key"},
      {"secret_key with a broken private exponent", {broken_secret, valid.pub}, "secret_key"},
      {"public_key is not hex", {valid.secret, "this is not a key"}, "public_key"},
      {"public_key is cut short", {valid.secret, valid.pub.substr(0, valid.pub.size() - 2)}, "public_key"},
      {"public_key holds the private key", {valid.secret, valid.secret}, "public_key"},
      {"public_key of another pair", {valid.secret, other_pair}, "public_key"},
      {"public_key with another exponent", {valid.secret, other_exponent}, "public_key"},
  };
  // The database is created and the reuse line printed before the content of the key files is
  // judged, so a refused run leaves a database that has its tables but no pair.
  const Lines expected_start = Lines{"[setup]", kWelcome, "setup: generate database"} + kDatabaseCreated +
                               Lines{"setup: reuse existing RSA keys"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, c.files);
    const FileState secret_before = FileState::of(node / "secret_key");
    const FileState public_before = FileState::of(node / "public_key");

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 1);
    const Lines lines = split_lines(result.out);
    ASSERT_EQ(lines.size(), expected_start.size() + 1) << result.out;
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 1), expected_start);
    // Calling rfind with start position 0 can match only at the very front, so this tests for a
    // prefix. What follows the file name is left open and shown on failure.
    EXPECT_EQ(lines.back().rfind(std::string("#Error: ") + c.blamed, 0), 0U) << lines.back();
    // No secret material in what setup prints.
    EXPECT_EQ(result.out.find(valid.secret.substr(40, 64)), std::string::npos);
    EXPECT_EQ(result.err.find(valid.secret.substr(40, 64)), std::string::npos);

    EXPECT_TRUE(stored_keys(node).empty());
    EXPECT_EQ(FileState::of(node / "secret_key"), secret_before);
    EXPECT_EQ(FileState::of(node / "public_key"), public_before);
    EXPECT_EQ(folder_entries(node.path()),
              (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
  }
}

TEST_F(SetupKeyReuseTest, WhatCannotBeAKeyFileStopsSetupUnreadWithNothingStored) {
  const KeyTexts& valid = fixture_keys();
  // None of the four helpers captures anything, so each converts to the plain function pointer
  // `place` in the table below.
  const auto fifo = [](const fs::path& path) { velquorra::testing::make_fifo(path); };
  const auto folder = [](const fs::path& path) { fs::create_directory(path); };
  // The link points to a character device. The refusal must therefore rest on what the path leads
  // to, not only on the kind of the entry itself.
  const auto device = [](const fs::path& path) { fs::create_symlink("/dev/null", path); };
  // 1 << 30 bytes are 1 GiB. The file is sparse, so it reports that size without taking up the
  // disk space.
  const auto huge = [](const fs::path& path) { velquorra::testing::make_sparse_file(path, std::uintmax_t{1} << 30); };
  const struct {
    const char* name;
    const char* file;  // the other key file holds its valid key
    void (*place)(const fs::path&);
    const char* reason;
  } cases[] = {
      {"FIFO at secret_key", "secret_key", fifo, "is not a regular file"},
      {"FIFO at public_key", "public_key", fifo, "is not a regular file"},
      {"folder at secret_key", "secret_key", folder, "is not a regular file"},
      {"device at public_key", "public_key", device, "is not a regular file"},
      {"1 GiB secret_key", "secret_key", huge, "is larger than any key can be"},
      {"1 GiB public_key", "public_key", huge, "is larger than any key can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, valid);
    // A valid pair is written first and one file then replaced, so just one of the two is bad and
    // the error can come from that file only.
    fs::remove(node / c.file);
    c.place(node / c.file);
    // symlink_status does not follow links, so for the device case this records the link itself.
    // Only types are compared after the run, because reading a FIFO to compare its content could
    // block.
    const auto type_before = fs::symlink_status(node / c.file).type();
    // Should setup ever block on a FIFO, this wakes it with an end of file instead of hanging.
    std::optional<velquorra::testing::FifoUnblocker> unblocker;
    if (fs::is_fifo(node / c.file)) unblocker.emplace(node / c.file);

    const SandboxResult result = node.run();
    unblocker.reset();
    EXPECT_EQ(result.status, 1);
    // Unlike the refusal of bad content, this one comes before "setup: reuse existing RSA keys" is
    // printed: the file is turned down by its kind or size before anything is read from it.
    const Lines expected = Lines{"[setup]", kWelcome, "setup: generate database"} + kDatabaseCreated +
                           Lines{std::string("#Error: ") + c.file + " " + c.reason +
                                 "; nothing was stored and both key files were left as they are"};
    EXPECT_EQ(split_lines(result.out), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(stored_keys(node).empty());
    EXPECT_EQ(fs::symlink_status(node / c.file).type(), type_before);
  }
}

TEST_F(SetupKeyFilesTest, SingleKeyFileIsMovedAsideAndANewPairWritten) {
  const auto rw_r_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const auto rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  // A half pair cannot be used, but it must not be lost either, so the file gets the first free
  // name: ".old", then ".old.1", then ".old.2". The second case occupies the first two and
  // therefore expects the third.
  const struct {
    const char* name;
    std::string present;  // the one key file found
    std::string content;
    fs::perms mode;
    std::vector<std::pair<std::string, std::string>> taken;  // earlier moved-aside files
    std::string moved_to;
  } cases[] = {
      {"only secret_key", "secret_key", "an old secret\n", rw_r_r, {}, "secret_key.old"},
      {"only public_key, two older copies aside",
       "public_key",
       "an old public key",
       rw_r,
       {{"public_key.old", "first"}, {"public_key.old.1", "second"}},
       "public_key.old.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    write_bytes(node / c.present, c.content, c.mode);
    std::set<std::string> expected_entries = {"setup", "trans", "ostrelle.db", "secret_key", "public_key", c.moved_to};
    std::vector<std::pair<fs::path, FileState>> taken_before;
    for (const auto& [name, content] : c.taken) {
      write_bytes(node / name, content, rw_r_r);
      // The state is recorded before the run, so an overwrite of an older copy would show up even
      // if the new file had found its way to the right name.
      taken_before.emplace_back(node / name, FileState::of(node / name));
      expected_entries.insert(name);
    }

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0);
    Lines lines = split_lines(result.out);
    const auto warning = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.rfind("#Warning:", 0) == 0; });
    // The iterator is dereferenced and erased below, neither of which is allowed for end().
    ASSERT_NE(warning, lines.end()) << result.out;
    EXPECT_NE(warning->find(c.moved_to), std::string::npos) << *warning;
    const auto notice_start = std::find(lines.begin(), lines.end(), "IMPORTANT NOTICE!");
    EXPECT_LT(warning, notice_start);
    // The warning is the one line that differs from an ordinary generating run, so the rest can be
    // compared as usual. Erasing invalidates both iterators found above, which is why the order
    // check comes first.
    lines.erase(warning);
    const std::string pubkey = printed_pubkey(lines);
    EXPECT_EQ(lines, generating_run(pubkey));

    EXPECT_EQ(read_bytes(node / c.moved_to), c.content);
    // The old file keeps its own mode, as a rename leaves it. A copy made under setup's own rules
    // for new files would not have to match.
    EXPECT_EQ(file_mode(node / c.moved_to), static_cast<unsigned>(c.mode));
    for (const auto& [path, state] : taken_before) EXPECT_EQ(FileState::of(path), state) << path;
    EXPECT_EQ(folder_entries(node.path()), expected_entries);

    const auto keys = stored_keys(node);
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_EQ(keys[0][1], pubkey);
    EXPECT_EQ(read_bytes(node / "secret_key"), keys[0][0]);
    EXPECT_EQ(read_bytes(node / "public_key"), keys[0][1]);
    EXPECT_EQ(file_mode(node / "secret_key"), 0600U);
    // Shows that the old single half was not mixed into the new pair: the stored private key
    // yields the very public key that was printed.
    EXPECT_EQ(velquorra::PrivateKey::from_hex(keys[0][0]).public_key().hex(), pubkey);
  }
}

TEST_F(SetupIpResponderTest, AnswerDecidesTheAddressShownAndStored) {
  const KeyTexts& keys = fixture_keys();
  // Three outcomes are told apart. One marker followed by a valid address is used; a marker
  // followed by something else falls back to loopback with the kNoAddress message; no marker or
  // two of them fall back without any message. When no reply arrives, the message is kNoResponder.
  const struct {
    const char* name;
    std::optional<SandboxOptions> options;  // nothing: no host mapping, no responder
    std::string ip;
    std::optional<std::string> message;
  } cases[] = {
      {"IPv4 address", with_responder(http_reply("PELLORU_IP_RESPONDER:203.0.113.7")), "203.0.113.7", std::nullopt},
      {"address between blanks and a line end", with_responder(http_reply("PELLORU_IP_RESPONDER: \t203.0.113.7 \r\n")),
       "203.0.113.7", std::nullopt},
      {"address with a line end", with_responder(http_reply("PELLORU_IP_RESPONDER:203.0.113.7\r\n")), "203.0.113.7",
       std::nullopt},
      {"IPv6 address", with_responder(http_reply("PELLORU_IP_RESPONDER:2001:db8::1")), "2001:db8::1", std::nullopt},
      {"marker twice", with_responder(http_reply("PELLORU_IP_RESPONDER:203.0.113.7\nPELLORU_IP_RESPONDER:203.0.113.8")),
       "127.0.0.1", std::nullopt},
      {"no marker", with_responder(http_reply("203.0.113.7")), "127.0.0.1", std::nullopt},
      {"host name after the marker", with_responder(http_reply("PELLORU_IP_RESPONDER:not-an-address")), "127.0.0.1",
       kNoAddress},
      {"address with markup", with_responder(http_reply("PELLORU_IP_RESPONDER:1.2.3.4<script>")), "127.0.0.1",
       kNoAddress},
      {"octet out of range", with_responder(http_reply("PELLORU_IP_RESPONDER:256.1.2.3")), "127.0.0.1", kNoAddress},
      {"responder never answers", with_responder(http_reply("PELLORU_IP_RESPONDER:203.0.113.7"), ResponderMode::silent),
       "127.0.0.1", kNoResponder},
      {"nothing listening",
       [] {
         SandboxOptions options;
         options.host_mapped_to_loopback = kResponderHost;
         return options;
       }(),
       "127.0.0.1", kNoResponder},
      {"host name does not resolve", std::nullopt, "127.0.0.1", kNoResponder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, keys);
    // An empty `options` becomes a default SandboxOptions, and run() then fills in the working
    // directory.
    const SandboxResult result = node.run({}, c.options.value_or(SandboxOptions{}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(split_lines(result.out), reusing_run(keys.pub, c.message, c.ip));
    EXPECT_EQ(stored_ip(node), (std::vector<Lines>{{c.ip}}));
    if (c.options && c.options->responder) {
      // This holds for the silent responder too: the request was received and only the answer is
      // lacking, so the fallback comes from the missing reply and not from a failed connection.
      EXPECT_EQ(result.responder_requests, kExpectedRequest);
    } else {
      EXPECT_EQ(result.responder_requests, "");
    }
  }
}

// --- Other users -----------------------------------------------------------------------------

// The user the tests play as someone else: nobody.
constexpr uid_t kOtherUser = 65534;

// Creates the node database of `node` with its schema, as a first run would, but with no key pair.
void create_database(const NodeFolder& node) {
  // The library prints its progress while it creates the database. The capture lasts until the end
  // of the function and keeps those lines out of the test output.
  const velquorra::testing::CapturedOutput quiet;
  // The module path is state of the whole test process. It points the library at this node for the
  // one call, and is cleared afterwards so that later library calls do not stay tied to this
  // folder.
  velquorra::locator::set_module_path(node.path());
  velquorra::generate_database::create_software_database();
  velquorra::locator::set_module_path({});
}

void give_to(const fs::path& path, uid_t owner, mode_t mode) {
  // The user id doubles as the group id. chmod sets the mode exactly as given, while a mode passed
  // to mkdir or open is cut by the umask, so 0777 or 01777 really ends up on the entry.
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot change the owner or mode of " + path.string());
  }
}

// setup as the sandbox runs it with another umask.
SandboxResult run_with_umask(const NodeFolder& node, const std::string& umask) {
  SandboxOptions options;
  options.working_directory = node.path();
  // `exec` replaces the shell with setup, so the status and output are setup's own. The relative
  // ./setup works because the shell starts in the node folder.
  return velquorra::testing::run_in_sandbox("/bin/sh", {"-c", "umask " + umask + " && exec ./setup"}, options);
}

TEST_F(SetupOwnershipTest, StateOfAnotherUserOrWritableByOthersIsRefused) {
  // How the case prepares the state; its refusal names the folder (or database) and says why.
  enum class Culprit { kProgramFolder, kWorkingDirectory, kDatabase };
  // The tests run as root, so owner 0 stands for the user's own state and kOtherUser for somebody
  // else's. A wrong owner is refused whatever the mode is, and the sticky bit does not excuse a
  // node folder that others may write.
  const struct {
    const char* name;
    Culprit culprit;
    uid_t owner;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"node folder of another user", Culprit::kProgramFolder, kOtherUser, 0755,
       "belongs to another user (uid 65534); the node keeps its state only in a folder of its own"},
      {"node folder writable by all", Culprit::kProgramFolder, 0, 0777,
       "can be written by other users (mode 0777); the node keeps its state only in a folder of its own until only "
       "its owner may write it (chmod go-w)"},
      {"node folder writable by its group", Culprit::kProgramFolder, 0, 0775,
       "can be written by other users (mode 0775); the node keeps its state only in a folder of its own until only "
       "its owner may write it (chmod go-w)"},
      {"shared folder with the sticky bit", Culprit::kProgramFolder, 0, 01777,
       "can be written by other users (mode 1777); the node keeps its state only in a folder of its own until only "
       "its owner may write it (chmod go-w)"},
      {"working directory of another user", Culprit::kWorkingDirectory, kOtherUser, 0700,
       "belongs to another user (uid 65534); the node keeps its state only in a folder of its own"},
      {"database another user created for all", Culprit::kDatabase, kOtherUser, 0666,
       "belongs to another user (uid 65534); it holds the node's private key, so it is not used"},
      {"database of another user only it reads", Culprit::kDatabase, kOtherUser, 0600,
       "belongs to another user (uid 65534); it holds the node's private key, so it is not used"},
      {"own database writable by all", Culprit::kDatabase, 0, 0666,
       "can be written by other users (mode 0666); it holds the node's private key, so it is not used until only "
       "its owner may write it (chmod go-w)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    // Only one case uses this folder as the working directory, but all cases check that it stays
    // empty, so nothing may be dropped there either.
    const TemporaryFolder working;
    SandboxOptions options;
    options.working_directory = node.path();
    fs::path culprit;
    std::string what;
    switch (c.culprit) {
      case Culprit::kProgramFolder:
        culprit = node.path();
        what = "the node folder ";
        break;
      case Culprit::kWorkingDirectory:
        culprit = working.path();
        options.working_directory = working.path();
        what = "the node folder ";
        break;
      case Culprit::kDatabase:
        // The database has to exist before its owner and mode can be changed below. It is created
        // without a pair, so any pair found later must have come from the refused run.
        create_database(node);
        culprit = node / "ostrelle.db";
        what = "the node database ";
        break;
    }
    give_to(culprit, c.owner, c.mode);
    const std::set<std::string> entries_before = folder_entries(node.path());
    // Both ways in are tried since --generate makes the database ahead of the normal run; the
    // refusal has to come before that step as well.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--generate"}}) {
      SCOPED_TRACE(arguments.empty() ? "no argument" : "--generate");
      const SandboxResult result = node.run(arguments, options);
      EXPECT_EQ(result.status, 1);
      // The refusal is the only line. Even "[setup]" is missing, so the check runs before setup
      // announces itself.
      EXPECT_EQ(split_lines(result.out), Lines{"#Error: " + what + fs::canonical(culprit).string() + " " + c.reason});
      EXPECT_EQ(result.err, "");
      // Nothing was created or changed: no database, no key pair, no key files, no trans.
      EXPECT_EQ(folder_entries(node.path()), entries_before);
      EXPECT_EQ(folder_entries(working.path()), std::set<std::string>{});
      EXPECT_EQ(file_mode(culprit), static_cast<unsigned>(c.mode));
      if (c.culprit == Culprit::kDatabase) {
        // Root can read the database whatever its owner and mode, so this look inside works in the
        // 0600 case of another user too.
        EXPECT_EQ(stored_keys(node), std::vector<Lines>{});
      }
    }
  }
}

TEST_F(SetupOwnershipTest, AnOwnDatabaseOthersCanReadIsMadeOwnerOnlyWithAWarning) {
  // The three modes let others read but not write. That is repaired with a warning, while a
  // database others could write is refused, since its content may already have been changed.
  for (const mode_t mode : {0644, 0640, 0604}) {
    SCOPED_TRACE(mode);
    const NodeFolder node;
    set_up(node);
    const fs::path database = node / "ostrelle.db";
    give_to(database, 0, mode);
    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0);
    char mode_text[8];
    // Four octal digits with a leading zero, so 0640 prints as "0640" and matches the text of the
    // warning. The buffer has room for these and the closing zero byte.
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(split_lines(result.out),
              Lines{"#Warning: the node database " + fs::canonical(database).string() +
                    " could be read by other users (mode " + mode_text +
                    "); it holds the node's private key and is now readable by its owner only"} +
                  repeated_run(kNoResponder, "127.0.0.1"));
    EXPECT_EQ(file_mode(database), 0600U);
    // Once owner-only, the next run has nothing to say about it.
    EXPECT_EQ(split_lines(node.run().out), repeated_run(kNoResponder, "127.0.0.1"));
  }
}

TEST_F(SetupOwnershipTest, WhatSetupCreatesIsOwnerOnlyWhateverTheUmask) {
  const NodeFolder node;
  place_key_files(node, fixture_keys());
  // Under umask 000 nothing is taken away from the mode a program asks for, so any file created
  // with the usual open defaults would show up here as readable or writable by all.
  const SandboxResult result = run_with_umask(node, "000");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(split_lines(result.out), reusing_run(fixture_keys().pub, kNoResponder, "127.0.0.1"));
  EXPECT_EQ(file_mode(node / "trans"), 0700U);
  EXPECT_EQ(file_mode(node / "ostrelle.db"), 0600U);

  // A key file written under umask 000 (the public one missing) is no more open than its kind.
  const NodeFolder other;
  create_database(other);
  // The pair is put straight into the database and no key files exist, so the run has to write
  // both from the stored pair. That path creates files of its own and needs its own check of the
  // modes.
  change(other, "INSERT INTO rsa (privkey, pubkey) VALUES (?, ?)", {fixture_keys().secret, fixture_keys().pub});
  ASSERT_EQ(run_with_umask(other, "000").status, 0);
  EXPECT_EQ(file_mode(other / "secret_key"), 0600U);
  EXPECT_EQ(file_mode(other / "public_key"), 0644U);
  EXPECT_EQ(file_mode(other / "trans"), 0700U);
}

// Whoever may rename the entries of a folder above the program folder or the working directory
// could swap the node folder under setup; each such folder is refused unless it is the user's or
// root's and no one else may write it, or its sticky bit keeps others from renaming it (as /tmp).
TEST_F(SetupOwnershipTest, AFolderAboveTheNodeFoldersThatAnotherUserControlsIsRefused) {
  // Each value picks a folder above one of the two folders in use. The middle one is two levels
  // up, which shows that the check climbs beyond the direct parent.
  enum class Culprit { kAboveProgramFolder, kTwoAboveProgramFolder, kAboveWorkingDirectory };
  const std::string refusal = "another user could put a folder of their own in place of the node folder";
  // The two sticky cases mark the border: the bit helps only where the folder belongs to root or
  // the user, because the owner of a sticky folder may still rename the entries in it.
  const struct {
    const char* name;
    Culprit culprit;
    uid_t owner;
    mode_t mode;
    std::string reason;  // Empty when setup runs as usual.
  } cases[] = {
      {"folder of another user above the program folder", Culprit::kAboveProgramFolder, kOtherUser, 0755,
       "belongs to another user (uid 65534); " + refusal},
      {"shared folder of another user, sticky", Culprit::kAboveProgramFolder, kOtherUser, 01777,
       "belongs to another user (uid 65534); " + refusal},
      {"folder above the program folder writable by all", Culprit::kAboveProgramFolder, 0, 0777,
       "can be written by other users (mode 0777) and has no sticky bit; " + refusal +
           " until only its owner may write it (chmod go-w)"},
      {"folder two above the program folder writable by its group", Culprit::kTwoAboveProgramFolder, 0, 0775,
       "can be written by other users (mode 0775) and has no sticky bit; " + refusal +
           " until only its owner may write it (chmod go-w)"},
      {"folder above the working directory writable by others", Culprit::kAboveWorkingDirectory, 0, 0757,
       "can be written by other users (mode 0757) and has no sticky bit; " + refusal +
           " until only its owner may write it (chmod go-w)"},
      {"shared folder of root with the sticky bit", Culprit::kAboveProgramFolder, 0, 01777, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryFolder top;
    // Program folder and working directory lie on separate branches, top/above/node and
    // top/work/here, so a changed parent affects only one of them. The top folder is above both,
    // and there the message is expected to name the program folder, which is therefore looked at
    // first.
    const fs::path program_folder = top.path() / "above" / "node";
    const fs::path working_directory = top.path() / "work" / "here";
    fs::create_directories(program_folder);
    fs::create_directories(working_directory);
    fs::copy_file(SETUP_BINARY, program_folder / "setup");
    velquorra::testing::place_key_files(working_directory, fixture_keys());
    fs::path culprit;
    fs::path refused_folder = program_folder;
    switch (c.culprit) {
      case Culprit::kAboveProgramFolder:
        culprit = program_folder.parent_path();
        break;
      case Culprit::kTwoAboveProgramFolder:
        culprit = top.path();
        break;
      case Culprit::kAboveWorkingDirectory:
        culprit = working_directory.parent_path();
        refused_folder = working_directory;
        break;
    }
    give_to(culprit, c.owner, c.mode);
    const std::set<std::string> working_before = folder_entries(working_directory);
    SandboxOptions options;
    options.working_directory = working_directory;
    const SandboxResult result = velquorra::testing::run_in_sandbox(program_folder / "setup", {}, options);
    // An empty reason marks the case that must run through. It is checked as a normal first run,
    // and `continue` skips the checks that belong to a refusal.
    if (c.reason.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(split_lines(result.out), reusing_run(fixture_keys().pub, kNoResponder, "127.0.0.1"));
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(split_lines(result.out),
              Lines{"#Error: the folder " + fs::canonical(culprit).string() + " above the node folder " +
                    fs::canonical(refused_folder).string() + " " + c.reason});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(program_folder), std::set<std::string>{"setup"});
    EXPECT_EQ(folder_entries(working_directory), working_before);
    EXPECT_EQ(file_mode(culprit), static_cast<unsigned>(c.mode));
  }
}

// A trans folder that is there already, left by an older version under umask 000 or put there by
// another user, is refused before the node database is made, and never chmod-ed.
TEST_F(SetupOwnershipTest, AnExistingTransFolderOfAnotherUserOrWritableByOthersIsRefused) {
  // The owner and mode rules are the same as for the node folder, but this check sits later in the
  // run: the first two lines are already printed when the refusal comes.
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"trans of another user", kOtherUser, 0700,
       "belongs to another user (uid 65534); the node keeps its state only in a folder of its own"},
      {"trans writable by all", 0, 0777,
       "can be written by other users (mode 0777); the node keeps its state only in a folder of its own until only "
       "its owner may write it (chmod go-w)"},
      {"trans writable by its group", 0, 0770,
       "can be written by other users (mode 0770); the node keeps its state only in a folder of its own until only "
       "its owner may write it (chmod go-w)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFolder node;
    place_key_files(node, fixture_keys());
    fs::create_directory(node / "trans");
    give_to(node / "trans", c.owner, c.mode);
    const std::set<std::string> entries_before = folder_entries(node.path());
    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        split_lines(result.out),
        (Lines{"[setup]", kWelcome, "#Error: the folder " + fs::canonical(node / "trans").string() + " " + c.reason}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(node.path()), entries_before);
    // The mode must stay as found. Tightening it would hide that others could have put entries
    // into the folder before.
    EXPECT_EQ(file_mode(node / "trans"), static_cast<unsigned>(c.mode));
  }
  // One of the user's own that no one else may write is used as it is.
  const NodeFolder node;
  place_key_files(node, fixture_keys());
  fs::create_directory(node / "trans");
  // Mode 0750 lets the group read but not write, so it is accepted and kept as it is, although a
  // trans folder made by setup itself gets 0700.
  give_to(node / "trans", 0, 0750);
  const SandboxResult result = node.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(split_lines(result.out), reusing_run(fixture_keys().pub, kNoResponder, "127.0.0.1"));
  EXPECT_EQ(file_mode(node / "trans"), 0750U);
}

// The process of the running program `binary`, or nothing when there is none.
std::optional<pid_t> process_of(const fs::path& binary) {
  // With an error code the iterator's constructor reports a failure to open /proc without
  // throwing; the loop then has no entries and the function returns nothing.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the entries whose names are all digits are processes; /proc also holds names such as
    // "self" and "meminfo", on which stoi would throw or be misled.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A process may end between the listing and this read. read_symlink then returns an empty
    // path, which equals no binary. The link holds the resolved path of the program, so `binary`
    // has to be canonical to match.
    if (fs::read_symlink(entry.path() / "exe", error) == binary) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// The kernel gives the private /proc entries of a process that is not dumpable (its memory, its
// environment) to root instead of to the process's user: that is what keeps other processes of
// the user from reading its memory.
TEST_F(SetupProcessTest, TheRunningToolIsNotDumpable) {
  const NodeFolder node;
  // The tool runs as the other user here, so it needs a folder which that user owns; otherwise its
  // own ownership check would refuse to start.
  give_to(node.path(), kOtherUser, 0700);
  SandboxOptions options;
  options.working_directory = node.path();
  // Declared before the thread that writes it through a reference. It may be read only after the
  // join, as no lock guards it.
  SandboxResult result;
  std::thread run([&] {
    // setpriv drops root and then becomes the tool. Running as another user is what gives the test
    // its meaning: for a process of root the entries would belong to root whether it is dumpable
    // or not.
    result = velquorra::testing::run_in_sandbox(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", node.binary().string()}, options);
  });
  // trans is created after the start, and generating the key pair keeps the process alive well
  // beyond it.
  std::optional<uid_t> entry_owner;
  const fs::path binary = fs::canonical(node.binary());
  // Polls every 10 milliseconds, at most 6000 times, so it gives up after about a minute instead
  // of hanging when the tool never shows up.
  for (int attempt = 0; attempt < 6000 && !entry_owner; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(node / "trans")) continue;
    const std::optional<pid_t> process = process_of(binary);
    struct stat info {};
    // The process can end after it was found, and stat then fails. The owner stays unset, and the
    // loop simply tries again.
    if (process && ::stat(("/proc/" + std::to_string(*process) + "/mem").c_str(), &info) == 0)
      entry_owner = info.st_uid;
  }
  // The thread must be joined before the ASSERT below, which may leave the test and would then
  // destroy a running thread.
  run.join();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_TRUE(entry_owner) << "the running tool was not found";
  EXPECT_EQ(*entry_owner, 0U);
}

// --- Several runs and killed runs ---------------------------------------------------------------

// Two runs started together in one folder both generate a key pair; one pair is stored, both key
// files hold it, and each run shows that pair.
TEST_F(SetupConcurrentRunTest, TwoRunsAtOnceStoreOnePairAndBothShowIt) {
  const NodeFolder node;
  // With the database already there, neither run prints the creation lines, so both can be held to
  // the same expected output and the race is only about the key pair.
  create_database(node);
  SandboxResult results[2];
  {
    // Each run writes its own element of the array, so the two threads share no object that would
    // need a lock.
    std::thread second([&] { results[1] = node.run(); });
    results[0] = node.run();
    second.join();
  }
  const auto keys = stored_keys(node);
  ASSERT_EQ(keys.size(), 1U) << results[0].out << results[1].out;
  const std::string& stored_public = keys[0][1];
  for (const SandboxResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const Lines lines = split_lines(result.out);
    // The run whose pair was not stored has to drop it and show the stored one. Its own key would
    // be lost, and the user would be handing out a public key without a private half.
    EXPECT_EQ(printed_pubkey(lines), stored_public);
    const Lines expected = Lines{"[setup]",
                                 kWelcome,
                                 "setup: generate RSA keys",
                                 "Generating RSA Key pair, please wait...",
                                 "Pubkey= " + stored_public,
                                 kNoResponder} +
                           notice("127.0.0.1");
    EXPECT_EQ(lines, expected);
  }
  EXPECT_EQ(read_bytes(node / "secret_key"), keys[0][0]);
  EXPECT_EQ(read_bytes(node / "public_key"), stored_public);
  EXPECT_EQ(file_mode(node / "secret_key"), 0600U);
  // The exact set of names also shows that neither run left a temporary key file behind.
  EXPECT_EQ(folder_entries(node.path()),
            (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
}

// A first run killed as it renames a key file into place leaves the pair stored and a temporary
// key file behind; the next run removes the temporary file and writes both key files from the
// stored pair.
TEST_F(SetupKilledRunTest, TheNextRunRemovesTheAbandonedKeyFileAndWritesBothFromTheStoredPair) {
  // The two key files are written one after the other, so the loop stops the run at each rename
  // once. In either case the pair is already in the database by then.
  for (const std::string killed_at : {"secret_key", "public_key"}) {
    SCOPED_TRACE("killed as it renames " + killed_at);
    const NodeFolder node;
    SandboxOptions options;
    options.working_directory = node.path();
    // env sets the variables for the tool alone. The preloaded library kills the process at the
    // named rename; the ASAN_OPTIONS entry stops AddressSanitizer from objecting that another
    // library was loaded ahead of its runtime.
    const SandboxResult killed = velquorra::testing::run_in_sandbox(
        "/usr/bin/env",
        {"KILL_AT_RENAME_TO=" + killed_at, std::string("LD_PRELOAD=") + KILL_AT_RENAME_LIBRARY,
         "ASAN_OPTIONS=verify_asan_link_order=0", node.binary().string()},
        options);
    // A process ended by a signal is reported as 128 plus the signal number, so 137 for SIGKILL.
    // Any other status means that the run was not stopped where the test needs it.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    const std::set<std::string> left = folder_entries(node.path());
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& name) {
      return name.starts_with("." + killed_at + ".tmp-");
    })) << "the kill came before the rename";
    // The temporary file is present and the final name is not, which pins the kill to the moment
    // before the rename took effect.
    ASSERT_EQ(left.count(killed_at), 0U);

    const SandboxResult result = node.run();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The output is that of an ordinary repeated run: the pair is loaded and none is generated, so
    // the identity stored before the kill survives it.
    EXPECT_EQ(split_lines(result.out), repeated_run(kNoResponder, "127.0.0.1"));
    const auto keys = stored_keys(node);
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_EQ(folder_entries(node.path()),
              (std::set<std::string>{"setup", "trans", "ostrelle.db", "secret_key", "public_key"}));
    EXPECT_EQ(read_bytes(node / "secret_key"), keys[0][0]);
    EXPECT_EQ(read_bytes(node / "public_key"), keys[0][1]);
    EXPECT_EQ(file_mode(node / "secret_key"), 0600U);
  }
}

}  // namespace
