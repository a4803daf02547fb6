// The operator's command `velquorra` as a user runs it: a node folder made with the library in a
// fresh temporary folder, then the binary run on it as a process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "insert_data/pending_version.hpp"
#include "support/capture.hpp"
#include "support/fixture_key.hpp"
#include "support/node_folder.hpp"
#include "support/process.hpp"
#include "support/setup_program.hpp"
#include "velquorra/address_registry.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/fingers.hpp"
#include "velquorra/database_query/reports.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/files.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/hex.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/ownership.hpp"
#include "velquorra/version.hpp"

namespace {

namespace fs = std::filesystem;
using velquorra::testing::CapturedOutput;
using velquorra::testing::file_mode;
using velquorra::testing::ProcessResult;
using velquorra::testing::read_bytes;
using velquorra::testing::run_process;
using velquorra::testing::split_lines;
using velquorra::testing::TemporaryFolder;
using velquorra::testing::write_bytes;
using Lines = std::vector<std::string>;

// Tests start the tool from several working directories, one of them through a shell's exec, so
// the macro has to expand to an absolute path.
const fs::path kTool = VELQUORRA_BINARY;
const std::string kAlphaContent = "the content of alpha\n";  // 21 bytes: a data file of 29
const std::string kRepair = "run velquorra check --repair";

// A healthy node: the database with its defaults and the fixture key pair, both key files, the
// folder trans with the translation files of alpha, and the owned items alpha (one finger, on a
// node tried 3 times and failed once) and beta (none).
class NodeFolder {
 public:
  // The relative names used below, such as secret_key, trans and alpha.txt, resolve against the
  // working directory, so the guard on the node folder has to be in place before any of them. The
  // locator is then pointed at the same folder before the database is created. Both settings
  // belong to the process rather than to this object, so a second NodeFolder alive at the same
  // time would redirect library calls meant for the first.
  NodeFolder() {
    const velquorra::insert_data::cwd inside(path());
    velquorra::locator::set_module_path(path());
    CapturedOutput quiet;
    velquorra::generate_database::create_software_database();
    const auto& [private_key, public_key] = velquorra::testing::fixture_keypair();
    // The database and the key files receive the same hex. A public_key file that differed from
    // the database would be a finding of check, and the node would not count as healthy.
    velquorra::database_query::set_rsa_hex_keys(private_key.hex(), public_key.hex());
    velquorra::files::write_atomically("secret_key", private_key.hex(), velquorra::files::kOwnerOnlyMode);
    velquorra::files::write_atomically("public_key", public_key.hex(), velquorra::files::kReadableByAllMode);
    static_cast<void>(velquorra::ownership::create_private_folder("trans"));
    write_bytes(path() / "alpha.txt", kAlphaContent, fs::perms::owner_read | fs::perms::owner_write);
    write_bytes(path() / "beta.txt", "b", fs::perms::owner_read | fs::perms::owner_write);
    velquorra::insert_data::insert_file("alpha", ".", "alpha.txt");
    velquorra::insert_data::insert_file("beta", ".", "beta.txt");
    // The counters feed the success rate that the status test expects: (3 - 1) / 3 is 66.666...
    // percent, printed as 66.66, so cut off rather than rounded.
    velquorra::database_connection::update(
        "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES ('10.0.0.2', '46001', 'ab', 3, "
        "1)");
    // alpha was inserted before beta and the node above is the first in its table, so both have
    // row id 1. Reordering the insertions would move the finger to another item.
    velquorra::database_query::insert_finger(1, 1);
    velquorra::address_registry::create_address_registry_files("alpha");
  }
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;
  // The body runs before folder_ is destroyed, so the locator stops naming the folder before it is
  // removed.
  ~NodeFolder() { velquorra::locator::set_module_path({}); }

  [[nodiscard]] const fs::path& path() const { return folder_.path(); }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path() / name; }

  // The tool on this folder by --folder, from another working directory.
  [[nodiscard]] ProcessResult run(const Lines& arguments) const {
    // --folder has to come ahead of the command: the first argument after it is read as the
    // command. The process starts in the system's temporary folder, so a tool that ignored
    // --folder and used its current folder would not reach this node.
    Lines full = {"--folder", path().string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return run_process(kTool, full, fs::temp_directory_path());
  }

  // SQL on the node database, committed.
  void change(const std::string& statement) const {
    // The commit makes the change visible to the tool, which opens the database from another
    // process. A failed ASSERT here returns from change() only; the calling test continues with an
    // unchanged node.
    auto connection = velquorra::database_connection::open_existing_file(*this / "ostrelle.db");
    ASSERT_TRUE(connection);
    connection->run(statement);
    connection->commit();
  }

  // What a library call prints about this node, run in-process as the tool would.
  [[nodiscard]] std::string library_output(const std::function<void()>& call) const {
    // Relative paths in `call` resolve inside the node folder, and library functions that ask the
    // locator get this node. The capture starts after this set-up, so the returned text holds what
    // `call` printed.
    const velquorra::insert_data::cwd inside(path());
    velquorra::locator::set_module_path(path());
    CapturedOutput captured;
    call();
    return captured.text();
  }

 private:
  TemporaryFolder folder_;
};

// Every file below `folder` with its mode and content: what a command that changes nothing leaves.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to `folder`, so the order of the directory walk does not matter, and
  // an added or removed file makes the maps differ. The mode is written in decimal: beta.txt with
  // mode 0600 and content b becomes "384:b". A directory has its mode and an empty content. The
  // mode of `folder` itself is not recorded, nor are times, so rewriting a file with the same
  // bytes goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    files[name] =
        std::to_string(file_mode(entry.path())) + ':' + (entry.is_regular_file() ? read_bytes(entry.path()) : "");
  }
  return files;
}

std::string finding(const std::string& what, const std::string& problem, const std::string& remedy) {
  // Must match the tool's line byte for byte, including the long dash with a space on each side.
  return what + ": " + problem + " \u2014 " + remedy;
}

// True when python3 reads `text` as one JSON document.
bool parses_as_json(const std::string& text) {
  const TemporaryFolder folder;
  const fs::path file = folder.path() / "document.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before python3 opens it. json.load raises an error on malformed text and on anything but
  // white space after the first document, and the process then exits with a nonzero status.
  std::ofstream(file) << text;
  const ProcessResult result =
      run_process("python3", {"-c", "import json, sys; json.load(open(sys.argv[1], encoding='utf-8'))", file.string()},
                  folder.path());
  return result.status == 0;
}

// --- A healthy node ------------------------------------------------------------------------

TEST(VelquorraTool, StatusPrintsTheIdentityAndTheLibrarysReports) {
  const NodeFolder node;
  const std::string reports = node.library_output([] {
    velquorra::database_query::flush_owned_data();
    velquorra::database_query::flush_shared_data();
    velquorra::database_query::flush_known_nodes();
    velquorra::database_query::flush_fingers("alpha");
    velquorra::database_query::flush_fingers("beta");
  });
  const ProcessResult result = node.run({"status"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Public key: " + velquorra::testing::fixture_keypair().second.hex() +
                            "\nAddress: 127.0.0.1\nPort: 46000\n" + reports);
  EXPECT_NE(reports.find("Node: address=10.0.0.2:46001 tries/fails: 3/1 [66.66% success]"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST(VelquorraTool, ItemsListsEachOwnedItemOnALine) {
  const NodeFolder node;
  const ProcessResult result = node.run({"items"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The columns are name, version, data file size and fingers held out of those wanted. A data
  // file is 8 bytes longer than its content: 21 + 8 = 29 for alpha and 1 + 8 = 9 for beta.
  EXPECT_EQ(split_lines(result.out), Lines({"alpha\t1\t29\t1/10", "beta\t1\t9\t0/10"}));
}

TEST(VelquorraTool, ExtractWritesAnItemsContent) {
  const NodeFolder node;
  const ProcessResult to_output = node.run({"extract", "alpha", "-"});
  EXPECT_EQ(to_output.status, 0) << to_output.err;
  EXPECT_EQ(to_output.out, kAlphaContent);

  // A relative destination is the caller's, not the node folder's.
  const TemporaryFolder caller;
  const ProcessResult to_file =
      run_process(kTool, {"--folder", node.path().string(), "extract", "alpha", "copy.txt"}, caller.path());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(read_bytes(caller.path() / "copy.txt"), kAlphaContent);
  EXPECT_FALSE(fs::exists(node / "copy.txt"));
  EXPECT_EQ(file_mode(caller.path() / "copy.txt"), 0600U);

  // An existing destination is left as it was.
  const ProcessResult again =
      run_process(kTool, {"--folder", node.path().string(), "extract", "beta", "copy.txt"}, caller.path());
  EXPECT_EQ(again.status, 1);
  // The second run extracted beta, whose content is the single byte b, so an overwrite would show
  // here.
  EXPECT_EQ(read_bytes(caller.path() / "copy.txt"), kAlphaContent);

  const ProcessResult unknown = node.run({"extract", "gamma", "-"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "velquorra: no owned item named gamma\n");
}

// As an insertion that died between its commit and its rename leaves an item: its row describes
// `content`, a version waiting in the pending folder, while the previous file is still in place.
void leave_a_committed_version(const NodeFolder& node, const std::string& name, const std::string& content) {
  // The connection goes to the database the locator names, while the pending file is written below
  // `node`. The two agree only while `node` is the NodeFolder that set the locator last.
  velquorra::database_connection::Connection connection = velquorra::database_connection::connect_node_database();
  // Column 0 is the key as hex text and column 1 an integer. value() throws when no owned item has
  // this name.
  const velquorra::Row row =
      connection.execute("SELECT key, next_safe_iv FROM data_owned WHERE name = ?", {name}).fetch_one().value();
  connection.commit();
  const velquorra::Bytes key = velquorra::hex::decode(std::get<std::string>(row[0]));
  // The new version is encrypted under the item's existing key, starting at the first counter the
  // row calls unused. The UPDATE below stores this start as iv and the point where the cipher
  // stopped as next_safe_iv, so that the next version does not overlap this one.
  const auto iv = static_cast<velquorra::encryption::Nonce>(std::get<std::int64_t>(row[1]));
  velquorra::encryption::CipherHelper cipher(key, iv);
  const velquorra::Bytes encrypted = cipher.encrypt(velquorra::Bytes(content.begin(), content.end()), true);
  // The pending file's name carries tags made from the item, key and counter, then the counter in
  // decimal and twelve hex digits. Key and counter have to be those the row ends up with: a file
  // named for other values is an abandoned version, as abandon_a_pending_version() makes.
  const auto tag = velquorra::insert_data::pending_tag(name, key, iv);
  write_bytes(node / ("data/local/.pending/" + tag.item + "." + tag.key + "." + velquorra::encryption::to_decimal(iv) +
                      ".0123456789ab"),
              std::string(encrypted.begin(), encrypted.end()), fs::perms::owner_read | fs::perms::owner_write);
  connection.run("UPDATE data_owned SET iv = ?, next_safe_iv = ? WHERE name = ?",
                 {static_cast<std::int64_t>(iv), static_cast<std::int64_t>(cipher.get_nonce()), name});
  connection.commit();
}

// Standard output carries the content alone: the line of the recovery that extract runs first
// goes to standard error.
TEST(VelquorraTool, ExtractToStandardOutputCarriesTheContentAlone) {
  const NodeFolder node;
  leave_a_committed_version(node, "alpha", "the second version");
  const ProcessResult result = node.run({"extract", "alpha", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The previous file is still in place when the tool starts, and the row no longer describes it.
  // This text can therefore come out only if the pending version was used.
  EXPECT_EQ(result.out, "the second version");
  EXPECT_EQ(result.err,
            "#Warning: the interrupted insertion of alpha was completed: its recorded version is in place\n");
}

// Output that cannot be written is a failure, whichever command wrote it.
TEST(VelquorraTool, AnUnwritableStandardOutputIsAFailure) {
  const NodeFolder node;
  for (const char* command : {"status", "items", "check"}) {
    SCOPED_TRACE(command);
    // Writes to /dev/full fail with "no space left". Since short output may sit in a buffer until
    // the end, the tool has to notice a failed flush too. --json is needed for check, which prints
    // nothing in plain form on a healthy node and so would have nothing to fail on. Paths are
    // passed as positional parameters and need no shell quoting, and exec makes the shell's status
    // the tool's own.
    const ProcessResult result = run_process(
        "/bin/sh",
        {"-c", "exec \"$0\" --folder \"$1\" \"$2\" --json > /dev/full", kTool.string(), node.path().string(), command},
        fs::temp_directory_path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velquorra: cannot write to standard output\n");
  }
}

TEST(VelquorraTool, ExtractGivesAFolderItemAsItsArchive) {
  const NodeFolder node;
  fs::create_directories(node / "album");
  write_bytes(node / "album/song", "la la la", fs::perms::owner_read | fs::perms::owner_write);
  // library_output() serves here to run the insertion inside the node folder, where the relative
  // path album resolves, and to keep its messages out of the test's output.
  static_cast<void>(node.library_output([] { velquorra::insert_data::insert_folder("album", ".", "album", "."); }));
  const ProcessResult result = node.run({"extract", "album", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  // gzip's magic bytes: the stored .tar.gz, not its unpacked files.
  ASSERT_GE(result.out.size(), 2U);
  EXPECT_EQ(result.out.substr(0, 2), "\x1f\x8b");
}

TEST(VelquorraTool, CheckFindsNothingOnAHealthyNodeAndChangesNothing) {
  const NodeFolder node;
  // Taken before the first run and compared after the last, so a journal or temporary file left
  // behind by any of the commands would show as well as a changed one.
  const auto before = snapshot(node.path());
  for (const Lines& arguments : {Lines{"check"}, Lines{"status"}, Lines{"items"}}) {
    const ProcessResult result = node.run(arguments);
    EXPECT_EQ(result.status, 0) << arguments.front() << ": " << result.out << result.err;
  }
  EXPECT_EQ(node.run({"check"}).out, "");
  EXPECT_EQ(snapshot(node.path()), before);
}

TEST(VelquorraTool, TheCurrentFolderIsTheDefault) {
  const NodeFolder node;
  const ProcessResult result = run_process(kTool, {"items"}, node.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(split_lines(result.out).size(), 2U);
}

TEST(VelquorraTool, JsonIsOneDocument) {
  if (run_process("python3", {"-c", "pass"}, fs::temp_directory_path()).status != 0) GTEST_SKIP() << "no python3";
  const NodeFolder node;
  // A name with a quote, a backslash and a tab, which the document must escape.
  node.change("UPDATE data_owned SET name = 'be\"t\\a\tx' WHERE name = 'beta'");
  for (const Lines& arguments : {Lines{"status", "--json"}, Lines{"items", "--json"}, Lines{"check", "--json"},
                                 Lines{"check", "--repair", "--json"}}) {
    // The status is not compared in this loop because the renamed item makes the node unhealthy:
    // its name holds a backslash, which insertion refuses. --repair does not mend that, so the
    // plain check at the end still reports a node that is not whole and exits with 1.
    const ProcessResult result = node.run(arguments);
    EXPECT_TRUE(parses_as_json(result.out)) << result.out;
    EXPECT_EQ(split_lines(result.out).size(), 1U) << result.out;
  }
  const ProcessResult items = node.run({"items", "--json"});
  EXPECT_NE(items.out.find(R"({"name": "alpha", "version": 1, "size": 29, "fingers": 1, "wanted": 10})"),
            std::string::npos)
      << items.out;
  EXPECT_NE(items.out.find(R"("name": "be\"t\\a\\tx")"), std::string::npos) << items.out;
  const ProcessResult check = node.run({"check", "--json"});
  EXPECT_NE(check.out.find(R"("whole": false)"), std::string::npos) << check.out;
  EXPECT_EQ(check.status, 1);
}

// --- Damaged nodes -------------------------------------------------------------------------

struct Damage {
  std::string name;
  // Runs on a newly built node before the tool starts. An ASSERT that fails in it leaves only this
  // function, and the test goes on with the node as it is.
  std::function<void(const NodeFolder&)> apply;
  // The complete output of check, in order. It is compared for equality, so a damage that sets off
  // a second finding has to list that one too.
  Lines findings;
  // What check --repair leaves: the findings of the second check.
  Lines after_repair;
};

void corrupt_a_page(const NodeFolder& node) {
  // The node database's pages are 4096 bytes; the second holds the schema's first table.
  std::fstream file(node / "ostrelle.db", std::ios::in | std::ios::out | std::ios::binary);
  // Page 2 starts at offset 4096, and the 8 bytes skipped are its b-tree header. The header stays
  // readable while the cell pointers behind it are overwritten. Each pointer is two bytes, so the
  // first becomes 0xA5A5, or 42405, the offset quoted in kDamaged. Another fill byte or start
  // position would change that message.
  file.seekp(4096 + 8);
  const std::string garbage(200, '\xA5');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

void abandon_a_pending_version(const NodeFolder& node) {
  const fs::path pending = node / "data/local/.pending";
  fs::create_directories(pending);
  // Thirty-two bytes of 7 and the counter 99 stand for a key and counter that alpha's row does not
  // have, so no recorded version claims this file and repair may delete it.
  const auto tag = velquorra::insert_data::pending_tag("alpha", std::vector<std::uint8_t>(32, 7), 99);
  write_bytes(pending / (tag.item + "." + tag.key + ".99.0123456789ab"), "version",
              fs::perms::owner_read | fs::perms::owner_write);
}

std::string pending_name() {
  // Has to use the same item, key, counter and suffix as abandon_a_pending_version(), or the
  // expected finding names a file that is not there.
  const auto tag = velquorra::insert_data::pending_tag("alpha", std::vector<std::uint8_t>(32, 7), 99);
  return "data/local/.pending/" + tag.item + "." + tag.key + ".99.0123456789ab";
}

// The same line is expected before and after a repair, because the lost content cannot be made
// again from the database.
const std::string kDataFileMissing = finding("data/local/alpha.aes", "missing for the owned item alpha",
                                             "insert the item again, or remove its row from data_owned");

// What SQLite's integrity check says of the page corrupt_a_page() overwrites.
const std::string kDamaged = finding("ostrelle.db",
                                     "is damaged: *** in database main *** On tree page 2 cell 0: Offset 42405 out of "
                                     "range 4053..4092",
                                     "restore it from a backup");

// Each entry gives a name for the failure trace, the damage, the findings of a first check and
// those left after a repair. An empty last list means that the repair mends it: this holds for the
// pending version, the temporary file, the readable database and the missing table. The other
// entries repeat their findings. Note the difference between two similar cases: the database's
// mode is put right, while that of secret_key is only reported.
std::vector<Damage> damages() {
  return {
      {"a missing data file",
       [](const NodeFolder& node) { fs::remove(node / "data/local/alpha.aes"); },
       {kDataFileMissing},
       {kDataFileMissing}},
      {"a data file shorter than its random prefix",
       [](const NodeFolder& node) { fs::resize_file(node / "data/local/beta.aes", 5); },
       {finding("data/local/beta.aes", "holds 5 bytes, fewer than the 8 of any data file", "insert the item again")},
       {finding("data/local/beta.aes", "holds 5 bytes, fewer than the 8 of any data file", "insert the item again")}},
      {"an abandoned pending version",
       abandon_a_pending_version,
       {finding(pending_name(), "abandoned pending version of an owned item", kRepair)},
       {}},
      {"an abandoned temporary file of the database",
       [](const NodeFolder& node) {
         write_bytes(node / ".ostrelle.db.tmp-0123456789ab", "x", fs::perms::owner_read | fs::perms::owner_write);
       },
       {finding(".ostrelle.db.tmp-0123456789ab", "abandoned temporary file", kRepair)},
       {}},
      {"a database others may read",
       [](const NodeFolder& node) { fs::permissions(node / "ostrelle.db", fs::perms(0644)); },
       {finding("ostrelle.db", "can be read by other users (mode 0644)",
                "run chmod 600 ostrelle.db, or velquorra check --repair")},
       {}},
      {"a secret key file others may read",
       [](const NodeFolder& node) { fs::permissions(node / "secret_key", fs::perms(0640)); },
       {finding("secret_key", "can be read by other users (mode 0640)", "run chmod 600 secret_key")},
       {finding("secret_key", "can be read by other users (mode 0640)", "run chmod 600 secret_key")}},
      {"a corrupted page", corrupt_a_page, {kDamaged}, {kDamaged}},
      {"a public key file that differs from the database",
       [](const NodeFolder& node) {
         write_bytes(node / "public_key", "30820122", fs::perms::owner_read | fs::perms::owner_write);
       },
       {finding("public_key", "differs from the public key in ostrelle.db",
                "move it aside; velquorra-setup writes it again from the database")},
       {finding("public_key", "differs from the public key in ostrelle.db",
                "move it aside; velquorra-setup writes it again from the database")}},
      {"an owned item whose name insertion refuses",
       [](const NodeFolder& node) {
         // SQLite does not treat a backslash in a text literal as an escape, so the stored name is
         // a, one backslash, b. The row has no data file either, yet one finding is expected: an
         // item with a refused name is not also reported for its missing file.
         node.change("INSERT INTO data_owned (name, originalfilename, key, pubkey) VALUES ('a\\b', 'f', 'aa', 'k')");
       },
       {finding("owned item a\\b", "its name is not a plain file name", "remove its row from data_owned")},
       {finding("owned item a\\b", "its name is not a plain file name", "remove its row from data_owned")}},
      {"a missing table",
       [](const NodeFolder& node) { node.change("DROP TABLE folder"); },
       {finding("ostrelle.db", "lacks the table folder", kRepair)},
       {}},
      {"a missing default setting",
       [](const NodeFolder& node) { node.change("DELETE FROM configuration_int WHERE name = 'port'"); },
       {finding("ostrelle.db", "lacks the default setting port in configuration_int",
                "set it again with ./qorv -p port VALUE")},
       {finding("ostrelle.db", "lacks the default setting port in configuration_int",
                "set it again with ./qorv -p port VALUE")}},
      {"a second key pair",
       [](const NodeFolder& node) { node.change("INSERT INTO rsa (privkey, pubkey) SELECT privkey, pubkey FROM rsa"); },
       {finding("ostrelle.db", "holds 2 key pairs", "keep only the newest, which the node uses, in the table rsa")},
       {finding("ostrelle.db", "holds 2 key pairs", "keep only the newest, which the node uses, in the table rsa")}},
      {"a private key that does not match the public key",
       [](const NodeFolder& node) {
         // The capture swallows what key generation prints. A 1024-bit pair is enough here, since
         // it only has to differ from the fixture pair, and it is much quicker to make than a
         // 4096-bit one.
         const CapturedOutput quiet;
         const velquorra::PrivateKey other = velquorra::rsa_helper::generate_rsa_keypair(1024).first;
         node.change("UPDATE rsa SET privkey = '" + std::string(other.hex()) + "'");
         // The file still holds the fixture's private key, which no longer equals the one in the
         // database. Without it, the mismatch inside the database is the only damage left to
         // report.
         fs::remove(node / "secret_key");
       },
       {finding("ostrelle.db", "its private key does not match its public key",
                "restore the key pair from the key files with velquorra-setup")},
       {finding("ostrelle.db", "its private key does not match its public key",
                "restore the key pair from the key files with velquorra-setup")}},
      {"a translation file without its tables",
       [](const NodeFolder& node) {
         // Deleting the file first means that the connection below starts a new database under the
         // same name, instead of adding a table to the one that alpha's translation already has.
         fs::remove(node / "trans/alpha_sub.atf");
         auto file = velquorra::database_connection::get_connection(false, (node / "trans/alpha_sub.atf").string());
         ASSERT_TRUE(file);
         file->run("CREATE TABLE other (x)");
       },
       {finding("trans/alpha_sub.atf", "holds an unexpected table other",
                "move it aside; the node writes it again when the item's holders change")},
       {finding("trans/alpha_sub.atf", "holds an unexpected table other",
                "move it aside; the node writes it again when the item's holders change")}},
  };
}

TEST(VelquorraTool, CheckNamesEachDamageAndChangesNothing) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.name);
    // A new node for each damage keeps them from adding up. The snapshot is taken after the
    // damage, so it measures only what the tool does, and check has to leave even the repairable
    // damages alone.
    const NodeFolder node;
    damage.apply(node);
    const auto before = snapshot(node.path());
    const ProcessResult result = node.run({"check"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(split_lines(result.out), damage.findings);
    EXPECT_EQ(snapshot(node.path()), before);
  }
}

TEST(VelquorraTool, CheckRepairMendsWhatTheLibraryCanAndExitsByTheSecondCheck) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.name);
    const NodeFolder node;
    damage.apply(node);
    const ProcessResult repaired = node.run({"check", "--repair"});
    // The exit status follows what is left, not what was found: a repair that mends everything
    // exits with 0 although the node was damaged at the start.
    EXPECT_EQ(repaired.status, damage.after_repair.empty() ? 0 : 1) << repaired.out << repaired.err;
    const Lines lines = split_lines(repaired.out);
    // The library's own lines about its repairs come first.
    ASSERT_GE(lines.size(), damage.after_repair.size());
    // Compares only the last lines, as many as there are remaining findings. For the missing table
    // that number is 0, so the library's warning is ignored and two empty lists are compared; for
    // the missing data file it is the last line. The size assertion above keeps the iterator from
    // going before the start of the list.
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(damage.after_repair.size()), lines.end()),
              damage.after_repair);
    // A separate process checks again, which shows that the repairs were stored and that the first
    // run reported the remaining findings correctly.
    const ProcessResult again = node.run({"check"});
    EXPECT_EQ(split_lines(again.out), damage.after_repair);
  }
}

TEST(VelquorraTool, RepairReportsWhatItRepaired) {
  const NodeFolder node;
  node.change("DROP TABLE folder");
  fs::permissions(node / "ostrelle.db", fs::perms(0644));
  const ProcessResult result = node.run({"check", "--repair"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The order is the tool's own: the mode comes first although the test dropped the table first.
  // Both lines go to standard output, and neither is followed by a finding.
  EXPECT_EQ(split_lines(result.out),
            Lines({"#Warning: the node database " + (node / "ostrelle.db").string() +
                       " could be read by other users (mode 0644); it holds the node's private key and is now "
                       "readable by its owner only",
                   "#Warning: the node database lacked the table folder; it was created"}));
  EXPECT_EQ(file_mode(node / "ostrelle.db"), 0600U);
}

// --- Command line and refusals -------------------------------------------------------------

TEST(VelquorraTool, AWrongCommandLineExitsWith2) {
  const NodeFolder node;
  const auto before = snapshot(node.path());
  const struct {
    Lines arguments;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"--folder", node.path().string()}, "no command given"},
      {{"--folder"}, "--folder needs a folder"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"--json", "status"}, "unknown command '--json'"},
      {{"--folder", node.path().string(), "status", "--repair"}, "unexpected argument '--repair' for status"},
      {{"--folder", node.path().string(), "items", "alpha"}, "unexpected argument 'alpha' for items"},
      {{"--folder", node.path().string(), "check", "--fix"}, "unexpected argument '--fix' for check"},
      {{"extract", "alpha"}, "extract needs an item name and a destination (- for standard output)"},
      {{"extract", "alpha", "-", "more"}, "extract needs an item name and a destination (- for standard output)"},
      {{"extract", "alpha", ""}, "extract needs an item name and a destination (- for standard output)"},
  };
  for (const auto& c : cases) {
    // The working directory is a healthy node, so the cases without --folder would find a database
    // there. The refusal can then come only from the command line, with status 2 rather than the 1
    // of a failed command. An empty destination for extract counts as a missing one.
    const ProcessResult result = run_process(kTool, c.arguments, node.path());
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(split_lines(result.err),
              Lines({"velquorra: " + c.message, "Try 'velquorra --help' for more information."}));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(snapshot(node.path()), before);
}

TEST(VelquorraTool, HelpAndVersion) {
  const ProcessResult help = run_process(kTool, {"--help"}, fs::temp_directory_path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: velquorra [--folder DIR] COMMAND [ARGS]\n"));
  // The searched text spans a line break, so wrapping the help differently fails this test even
  // when the words stay the same.
  EXPECT_NE(help.out.find("2 for a wrong\ncommand line"), std::string::npos);
  const ProcessResult version = run_process(kTool, {"--version"}, fs::temp_directory_path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velquorra (Velquorra) " + std::string(velquorra::kVersionText) + "\n");
}

TEST(VelquorraTool, AFolderWithoutADatabaseIsAnErrorAndStaysEmpty) {
  const TemporaryFolder folder;
  for (const std::string command : {"status", "items", "check"}) {
    for (const Lines& extra : {Lines{}, Lines{"--repair"}}) {
      // The other commands reject --repair as a wrong command line with status 2, which is not the
      // error tested here. That leaves four runs: three plain ones and check --repair.
      if (!extra.empty() && command != "check") continue;
      Lines arguments = {"--folder", folder.path().string(), command};
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      const ProcessResult result = run_process(kTool, arguments, fs::temp_directory_path());
      EXPECT_EQ(result.status, 1) << command;
      EXPECT_EQ(result.err, "velquorra: no node database ostrelle.db in " + folder.path().string() + "\n");
      // SQLite can create a database that it is asked to open, so an empty folder shows that the
      // tool did not bring one into being, not even while repairing.
      EXPECT_TRUE(fs::is_empty(folder.path())) << command;
    }
  }
  const ProcessResult missing =
      run_process(kTool, {"--folder", (folder.path() / "nothing").string(), "check"}, fs::temp_directory_path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(folder.path() / "nothing"));
}

TEST(VelquorraTool, AFolderOthersMayWriteIsRefused) {
  const NodeFolder node;
  fs::permissions(node.path(), fs::perms(0770));
  const auto before = snapshot(node.path());
  const ProcessResult result = node.run({"check", "--repair"});
  // The mode goes back before the comparisons. This cannot disturb the snapshot, which leaves out
  // the mode of the folder itself.
  fs::permissions(node.path(), fs::perms(0700));
  EXPECT_EQ(result.status, 1);
  // This refusal is the library's own message and arrives on standard output, unlike the tool's
  // errors, which start with "velquorra: " and go to standard error. --repair does not lift it:
  // the folder's mode is left to the operator.
  EXPECT_EQ(split_lines(result.out),
            Lines({"#Error: the node folder " + node.path().string() +
                   " can be written by other users (mode 0770); the node keeps its state only in a folder of its "
                   "own until only its owner may write it (chmod go-w)"}));
  EXPECT_EQ(snapshot(node.path()), before);
}

TEST(VelquorraTool, ADatabaseOthersMayWriteIsRefused) {
  const NodeFolder node;
  // Write access for others is treated more strictly than read access. A database of mode 0644 is
  // a finding that repair mends, while 0660 stops even status: the single line of output means
  // that no report followed, and the mode is left as it was.
  fs::permissions(node / "ostrelle.db", fs::perms(0660));
  const ProcessResult result = node.run({"status"});
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(split_lines(result.out).size(), 1U) << result.out;
  EXPECT_TRUE(result.out.starts_with("#Error: the node database " + (node / "ostrelle.db").string() +
                                     " can be written by other users (mode 0660)"))
      << result.out;
  EXPECT_EQ(file_mode(node / "ostrelle.db"), 0660U);
}

}  // namespace
