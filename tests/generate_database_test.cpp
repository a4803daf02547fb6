/*
 * Exercises the creation, default settings, completion and startup switch of the node database,
 * each test working in the folders that its fixture provides. Printed lines are captured and
 * compared, and the resulting file is read back through SQL or as raw bytes. Two C library calls,
 * fsync and renameat2, are replaced for the whole test program by wrappers that forward to the
 * real ones unless a global is set. A test sets that global just before the creation it wants to
 * disturb and must leave it cleared, since later creations in the same process go through the same
 * wrappers.
 */
#include "velquorra/generate_database.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace {

// What happens, in a test that asks for it, at the instant a new node database would take its
// name: another process's database appears just before, and the file system may lack
// RENAME_NOREPLACE. Only the test that sets it sees any of this.
struct RenameInterference {
  std::string other_database;      // written at the node database path first, when not empty
  bool without_noreplace = false;  // renameat2 fails as on a file system without it
};
// Null means no interference. It points at a local of the running test, so the test resets it to
// null before that local goes out of scope.
RenameInterference* rename_interference = nullptr;

// The path of the one file or folder whose next flush fails with EIO, in a test that sets it;
// absolute, as /proc names open files.
std::string failing_flush;

// Finds out which file the descriptor refers to by reading its link under /proc, then compares
// that path with failing_flush. On a match it disarms itself and sets errno for the caller, so
// exactly one flush fails.
bool flush_fails(int fd) {
  if (failing_flush.empty()) return false;
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminating zero, so the view below is built from the returned length. A
  // failed call gives -1 and is treated as an empty path, which matches no armed prefix.
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  const std::string_view path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  // The rest after the prefix may hold no '/'. With "/p" armed, the folder "/p" itself matches but
  // "/p/ostrelle.db" does not; with "/p/.ostrelle.db.tmp-" armed, a temporary file matches
  // whatever its random ending.
  if (!path.starts_with(failing_flush) || path.substr(failing_flush.size()).find('/') != std::string_view::npos) {
    return false;
  }
  // Cleared before returning, so the next flush reaches the real fsync. An empty string afterwards
  // is also the test's proof that the failure took place.
  failing_flush.clear();
  errno = EIO;
  return true;
}

}  // namespace

// Stands in for the C library's fsync: a flush may fail, once, where a test wants it.
extern "C" int fsync(int fd) {
  // RTLD_NEXT finds the definition that comes after this one in the lookup order, the C library's
  // own. Calling fsync by name here would call this wrapper again without end.
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return flush_fails(fd) ? -1 : real(fd);
}

// Stands in for the C library's renameat2 in this test program, so that the race between the
// creation's check and its rename happens exactly when a test wants it.
extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) noexcept {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
  // The file name is compared so that renames to other names pass through untouched even while a
  // test has interference set.
  if (rename_interference != nullptr && std::filesystem::path(new_path).filename() == "ostrelle.db") {
    if (!rename_interference->other_database.empty()) {
      // Written before the real rename runs, so a rename that may not replace finds the name
      // taken, just as if another process had won the race.
      std::ofstream(new_path, std::ios::binary) << rename_interference->other_database;
    }
    if (rename_interference->without_noreplace) {
      // EINVAL is what renameat2 reports when the file system does not support a flag. Returning
      // here leaves the temporary file under its old name, so the creation has to take its other
      // way.
      errno = EINVAL;
      return -1;
    }
  }
  return real(old_folder, old_path, new_folder, new_path, flags);
}

namespace velquorra::generate_database {
namespace {

namespace db = database_connection;
using testing::CapturedOutput;
using Lines = std::vector<std::string>;

// The full output of a creation that succeeds. Tests of a creation that stops midway expect the
// first one or two of these lines followed by the message of what stopped it, if one is printed.
const Lines kCreationLines = {"Creating database:", "Creating tables:", "Database created.",
                              "Default configuration values inserted, edit with -s."};

std::string text(const Value& value) { return to_text(value); }

class GenerateDatabaseTest : public testing::NodeFolderTest {
 protected:
  // Lists the folder's direct entries, hidden ones included, so a leftover temporary file or
  // journal shows up. A set makes the comparison independent of the order in which the directory
  // is read.
  std::set<std::string> program_folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_folder())) {
      names.insert(entry.path().filename());
    }
    return names;
  }
  static std::string content_of(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  // Every table's name and declaration, which tells two schemas apart.
  static std::vector<Row> schema() {
    // Sorted by name and not by rowid, because a table that is created again later gets a later
    // place in sqlite_master. A completed database can then compare equal to one made in a single
    // pass.
    return db::query_all("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  }
  static std::vector<Row> settings() {
    // Both tables are merged into rows of kind, name and value, so row[1] is the name and row[2]
    // the value. The sort is by kind and then name, which puts the 'int' rows before the 'string'
    // rows and hides the insertion order.
    return db::query_all(
        "SELECT 'string', name, value FROM configuration_string UNION ALL "
        "SELECT 'int', name, value FROM configuration_int ORDER BY 1, 2");
  }
  // "name type default pk" for each column of `table`, as SQLite reports its declaration.
  static Lines columns_of(const std::string& table) {
    Lines columns;
    for (const Row& row : db::query_all("SELECT name, type, dflt_value, pk FROM pragma_table_info(?)", {table})) {
      columns.push_back(text(row[0]) + " " + text(row[1]) + " " + text(row[2]) + " " + text(row[3]));
    }
    return columns;
  }
};

TEST_F(GenerateDatabaseTest, CreatesTheNodeDatabaseWithItsProgressLines) {
  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), kCreationLines);
  EXPECT_TRUE(db::database_exists());
}

TEST_F(GenerateDatabaseTest, NineTablesInOrderWithTheirExactColumns) {
  create_node_database();
  Lines tables;
  for (const Row& row : db::query_all(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
    // The rows come in rowid order, which is creation order here, so the comparison below checks
    // the order of the tables as well as their names. Names beginning with sqlite_ are left out
    // because SQLite adds internal tables of its own, such as the one that keeps AUTOINCREMENT
    // counters.
    tables.push_back(text(row[0]));
  }
  EXPECT_EQ(tables, (Lines{"node", "data_owned", "data_shared", "finger", "address", "folder", "rsa",
                           "configuration_string", "configuration_int"}));

  const std::vector<std::pair<std::string, Lines>> expected = {
      {"node",
       {"id INTEGER None 1", "ip CHAR None 0", "port CHAR None 0", "pubkey CHAR None 0", "connection_tries INTEGER 0 0",
        "connection_fails INTEGER 0 0", "last_connection_unixtime INTEGER 0 0", "our_ip CHAR 'unknown' 0",
        "our_port CHAR 'unknown' 0", "rem CHAR None 0"}},
      {"data_owned",
       {"id INTEGER None 1", "name CHAR None 0", "address_translation_file CHAR 0 0", "originalfilename CHAR None 0",
        "key CHAR None 0", "iv INTEGER 0 0", "next_safe_iv INTEGER 0 0", "pubkey CHAR None 0",
        "data_version INTEGER 1 0", "wanted_fingers INTEGER 10 0", "address_list CHAR None 0",
        "address_list_epoc_time INTEGER 0 0"}},
      {"data_shared",
       {"id INTEGER None 1", "name CHAR None 0", "pubkey CHAR None 0", "data_version INTEGER 1 0", "iv INTEGER 0 0"}},
      {"finger",
       {"id INTEGER None 1", "nodeid INTEGER None 0", "dataid INTEGER None 0", "data_version INTEGER 1 0",
        "connection_tries INTEGER 0 0", "connection_fails INTEGER 0 0", "data_integrity_tries INTEGER 0 0",
        "data_integrity_fails INTEGER 0 0", "last_connection_unixtime INTEGER 0 0"}},
      {"address",
       {"id INTEGER None 1", "pubkey CHAR None 0", "ip CHAR None 0", "port CHAR None 0", "dataid INTEGER None 0",
        "digest CHAR None 0", "encrypted_address CHAR None 0"}},
      {"folder", {"folderid INTEGER None 1", "pubkey CHAR None 0"}},
      {"rsa", {"id INTEGER None 1", "privkey CHAR None 0", "pubkey CHAR None 0"}},
      {"configuration_string", {"name CHAR None 0", "value CHAR None 0"}},
      {"configuration_int", {"name CHAR None 0", "value INTEGER None 0"}},
  };
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    EXPECT_EQ(columns_of(table), columns);
  }
  // Unique constraints are the only indexes.
  Lines indexes;
  // An INTEGER PRIMARY KEY is the rowid itself and needs no index, so the id columns add nothing
  // here. Each UNIQUE constraint gives one index, even when it spans two columns, hence one row
  // per table.
  for (const Row& row : db::query_all("SELECT tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name")) {
    indexes.push_back(text(row[0]));
  }
  EXPECT_EQ(indexes, (Lines{"data_owned", "data_shared"}));
}

// Emptying the table is what makes the difference: a plain INTEGER PRIMARY KEY would start again
// at 1, as SQLite takes the largest present rowid plus one. In folder, 'p' gets 1 and is deleted,
// and 'q' must still get 2.
TEST_F(GenerateDatabaseTest, IdsAreNeverHandedOutAgain) {
  create_node_database();
  db::insert("INSERT INTO rsa (privkey, pubkey) VALUES ('a', 'b')");
  const Value first = db::query_one("SELECT max(id) FROM rsa").value();
  db::update("DELETE FROM rsa");
  db::insert("INSERT INTO rsa (privkey, pubkey) VALUES ('c', 'd')");
  EXPECT_GT(std::get<std::int64_t>(db::query_one("SELECT id FROM rsa").value()), std::get<std::int64_t>(first));

  db::insert("INSERT INTO folder (pubkey) VALUES ('p')");
  db::update("DELETE FROM folder");
  db::insert("INSERT INTO folder (pubkey) VALUES ('q')");
  EXPECT_EQ(db::query_one("SELECT folderid FROM folder"), Value{std::int64_t{2}});
}

// A CHAR column has text affinity, so the default 0 reads back as "0" and the integer 46000 as
// "46000". An INTEGER column turns the text '7' into 7 but keeps text that is no number, such as a
// date and time, unchanged. Code that reads these columns meets exactly these types.
TEST_F(GenerateDatabaseTest, ColumnAffinitiesDecideWhatReadsBack) {
  create_node_database();
  db::insert("INSERT INTO data_owned (name) VALUES ('item')");
  EXPECT_EQ(db::query_one("SELECT address_translation_file FROM data_owned"), Value{std::string("0")});
  db::insert("INSERT INTO node (ip, port) VALUES (?, ?)", {std::string("10.0.0.1"), std::int64_t{46000}});
  EXPECT_EQ(db::query_one("SELECT port FROM node"), Value{std::string("46000")});
  db::update("UPDATE node SET last_connection_unixtime = ?", {std::string("2026-12-15 10:00:00")});
  EXPECT_EQ(db::query_one("SELECT last_connection_unixtime FROM node"), Value{std::string("2026-12-15 10:00:00")});
  db::update("UPDATE node SET connection_tries = '7'");
  EXPECT_EQ(db::query_one("SELECT connection_tries FROM node"), Value{std::int64_t{7}});
  EXPECT_EQ(db::query_one("SELECT our_ip FROM node"), Value{std::string("unknown")});
}

// An owned item is unique by its name alone, a shared one by name and pubkey together: 'item' may
// be stored under both k1 and k2, but not under k1 twice.
TEST_F(GenerateDatabaseTest, UniqueConstraints) {
  create_node_database();
  db::insert("INSERT INTO data_owned (name) VALUES ('item')");
  EXPECT_THROW(db::insert("INSERT INTO data_owned (name) VALUES ('item')"), DatabaseError);
  db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k1')");
  db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k2')");
  EXPECT_THROW(db::insert("INSERT INTO data_shared (name, pubkey) VALUES ('item', 'k1')"), DatabaseError);
}

// Listed in insertion order, since the tests read the table back by rowid and compare the whole
// list.
const std::vector<Row> kDefaultTextSettings = {
    {std::string("ip"), std::string("127.0.0.1")},
    {std::string("unsecure_nick_name"), std::string("Alice")},
    {std::string("swicharoo_policy"), std::string("GRANT_ALL")},
    {std::string("exclude_ip_list"), std::string("nothing")},
};

// Builds rows with the same value types that a query returns, std::string and std::int64_t. A row
// holding a different alternative would not compare equal, even for the same number.
std::vector<Row> integer_settings(std::initializer_list<std::pair<const char*, std::int64_t>> settings) {
  std::vector<Row> rows;
  for (const auto& [name, value] : settings) rows.push_back({std::string(name), value});
  return rows;
}

const std::vector<Row> kDefaultIntegerSettings = integer_settings({
    {"port", 46000},
    {"listen_read_bytes", 10000},
    {"max_simultaneous_connections", 5},
    {"listen_timeout_seconds", 5},
    {"server_send_package_size", 32768},
    {"max_storage_space_other_mb", 16384},
    {"swicharoo_minsize_accept_all", 65536},
    {"swicharoo_file_maxsize_kb", 65536},
    {"scheduler_wait_msec", 1000},
});

TEST_F(GenerateDatabaseTest, ThirteenDefaultSettingsInOrder) {
  create_node_database();
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_string ORDER BY rowid"), kDefaultTextSettings);
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_int ORDER BY rowid"), kDefaultIntegerSettings);
}

// The settings tables have no unique constraint, so the second 'exclude_ip_list' is accepted and
// must be gone afterwards, like the unknown 'extra' and the changed port. Writing defaults over
// matching names alone would leave extra rows and fail the comparison.
TEST_F(GenerateDatabaseTest, DefaultValuesReplaceEverySetting) {
  create_node_database();
  db::update("UPDATE configuration_int SET value = 1 WHERE name = 'port'");
  db::insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '10\\..*')");
  db::insert("INSERT INTO configuration_int (name, value) VALUES ('extra', 3)");
  CapturedOutput output;
  set_database_default_values();
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_string ORDER BY rowid"), kDefaultTextSettings);
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_int ORDER BY rowid"), kDefaultIntegerSettings);
}

// Setting the defaults reports the absence and returns. Opening a connection can itself create an
// SQLite file, so the test also checks that none has appeared.
TEST_F(GenerateDatabaseTest, DefaultValuesNeedADatabase) {
  CapturedOutput output;
  set_database_default_values();
  EXPECT_EQ(output.lines(), Lines{"The database does not yet exists."});
  EXPECT_FALSE(db::database_exists());
}

// The file is compared byte by byte instead of through queries, so a change that leaves the rows
// alike would still be seen. The refusal is a ProcessExit with status -1, not a normal return.
TEST_F(GenerateDatabaseTest, AnExistingDatabaseIsNeverTouched) {
  create_node_database();
  std::ifstream before_file(database_path(), std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(before_file), {}};
  CapturedOutput output;
  try {
    create_software_database();
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.status, -1);
  }
  EXPECT_EQ(output.lines(), Lines{"The database already exists."});
  std::ifstream after_file(database_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after_file), {}), before);
}

// "unable to open database file" is SQLite's own message text. Unlike an existing database, this
// failure makes the call return normally after its closing line, with no ProcessExit.
TEST_F(GenerateDatabaseTest, AProgramFolderThatCannotHoldTheDatabaseIsReported) {
  locator::set_module_path(program_folder() / "missing");
  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), (Lines{"Creating database:", "unable to open database file", "There were errors."}));
  EXPECT_FALSE(db::database_exists());
}

TEST_F(GenerateDatabaseTest, TheDatabaseIsOwnerOnlyWhateverTheUmaskAndNothingElseIsLeft) {
  // With a umask of 0 nothing is masked out, so the permissions checked below are those the
  // creation asked for. The umask belongs to the whole process and is put back before the checks.
  const mode_t previous = ::umask(0);
  {
    CapturedOutput output;
    create_software_database();
    EXPECT_EQ(output.lines(), kCreationLines);
  }
  ::umask(previous);
  EXPECT_EQ(std::filesystem::status(database_path()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(program_folder_entries(), std::set<std::string>{"ostrelle.db"}) << "no temporary file, no journal";
}

TEST_F(GenerateDatabaseTest, AProgramFolderReachedThroughALinkHoldsTheDatabase) {
  const std::filesystem::path linked = working_directory() / "linked";
  std::filesystem::create_directory_symlink(program_folder(), linked);
  locator::set_module_path(linked);
  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), kCreationLines);
  EXPECT_EQ(db::query_one("SELECT value FROM configuration_int WHERE name = 'port'"), Value{std::int64_t{46000}});
  // symlink_status does not follow a link in the last path component, so this checks that the
  // database name itself is a regular file, although the folder before it is reached through a
  // link.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(database_path())));
}

// Each case puts something other than a regular file at the database path. The target folder is
// handed to every case so that one check afterwards shows whether a link was followed.
TEST_F(GenerateDatabaseTest, NothingIsCreatedWhereTheDatabasePathHoldsNoFile) {
  const std::filesystem::path target_folder = working_directory() / "elsewhere";
  std::filesystem::create_directory(target_folder);
  const struct {
    const char* name;
    void (*place)(const std::filesystem::path& at, const std::filesystem::path& target_folder);
    const char* what;
  } cases[] = {
      {"dangling link",
       [](const auto& at, const auto& folder) { std::filesystem::create_symlink(folder / "target.db", at); },
       "is a symbolic link"},
      {"link to a folder",
       [](const auto& at, const auto& folder) { std::filesystem::create_directory_symlink(folder, at); },
       "is a symbolic link"},
      {"folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place(database_path(), target_folder);
    const mode_t previous = ::umask(0);
    CapturedOutput output;
    create_software_database();
    ::umask(previous);
    // The refusal comes before "Creating tables:", so no temporary database has been started when
    // the path is found unusable.
    EXPECT_EQ(output.lines(), (Lines{"Creating database:",
                                     "#Error: the node database path " + database_path().string() + " " + c.what +
                                         "; nothing was created",
                                     "There were errors."}));
    EXPECT_TRUE(std::filesystem::is_empty(target_folder)) << "nothing created at a link's target";
    // The one name left is the link or folder that the case placed, which the refused creation
    // must not remove.
    EXPECT_EQ(program_folder_entries(), std::set<std::string>{"ostrelle.db"}) << "no temporary file left";
    // Removes the link itself and not its target, which frees the name for the next case.
    std::filesystem::remove(database_path());
  }
}

// The other database appears after the creation has found the name free, so only the final step
// can notice it. The first case meets it in the rename; in the second the rename fails with EINVAL
// first, so the fallback has to notice it. Both must end as for a database that existed from the
// start.
TEST_F(GenerateDatabaseTest, ADatabaseThatAppearsBeforeTheRenameIsKept) {
  const std::string other = "the database another process created meanwhile";
  const struct {
    const char* name;
    RenameInterference interference;
  } cases[] = {
      {"rename without replacing", {other, false}},
      {"hard link where the file system cannot rename so", {other, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the other process's file in place, and with it the second creation
    // would be refused before it reached the rename.
    std::filesystem::remove(database_path());
    RenameInterference interference = c.interference;
    rename_interference = &interference;
    CapturedOutput output;
    try {
      create_software_database();
      ADD_FAILURE() << "no exit";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, -1);
    }
    rename_interference = nullptr;
    // "Creating tables:" is printed because the tables are built under a temporary name first; the
    // conflict shows only when that file is to take the final name.
    EXPECT_EQ(output.lines(), (Lines{"Creating database:", "Creating tables:", "The database already exists."}));
    EXPECT_EQ(content_of(database_path()), other);
    EXPECT_EQ(program_folder_entries(), std::set<std::string>{"ostrelle.db"}) << "our temporary file is removed";
  }
}

TEST_F(GenerateDatabaseTest, WithoutRenameNoReplaceTheDatabaseIsCreatedAllTheSame) {
  // No other database is planted, so the failed rename is the one thing that differs from a normal
  // creation, and neither the output nor the folder may show it.
  RenameInterference interference{"", true};
  rename_interference = &interference;
  CapturedOutput output;
  create_software_database();
  rename_interference = nullptr;
  EXPECT_EQ(output.lines(), kCreationLines);
  EXPECT_EQ(program_folder_entries(), std::set<std::string>{"ostrelle.db"});
  EXPECT_EQ(db::query_all("SELECT name, value FROM configuration_string ORDER BY rowid").size(), 4U);
}

// A failed flush ends the creation with the file-system error, before "Database created.": of the
// temporary database, and nothing is left; of the program folder after the rename, and the
// database is in place. A later creation succeeds.
TEST_F(GenerateDatabaseTest, AFailedFlushIsAnErrorAndNoSuccessIsPrinted) {
  // The names under /proc have their links resolved, so the prefix to match must be canonical too.
  // The expected messages use database_path() as it is, because the creation reports the path it
  // was given.
  const std::string folder = std::filesystem::canonical(program_folder()).string();
  const struct {
    const char* name;
    std::string failing;  // a prefix of the path of what is flushed, with no '/' after it
    std::string error;
    bool database_in_place;
  } cases[] = {
      {"the temporary database", folder + "/.ostrelle.db.tmp-",
       "cannot flush " + database_path().string() + ": Input/output error", false},
      {"the program folder after the rename", folder,
       "cannot flush the folder of " + database_path().string() +
           ", which has its new content already: Input/output error",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(database_path());
    failing_flush = c.failing;
    {
      // The inner block ends this capture before the second creation below starts its own, so the
      // lines of the two creations stay apart.
      CapturedOutput output;
      try {
        create_software_database();
        ADD_FAILURE() << "no error";
      } catch (const FileError& error) {
        EXPECT_EQ(error.what(), c.error);
      }
      EXPECT_EQ(output.lines(), (Lines{"Creating database:", "Creating tables:"}));
    }
    // Only a matching flush empties the string, so this fails if the creation stops flushing that
    // file or folder. Clearing it afterwards keeps an unused failure from striking the second
    // creation.
    EXPECT_TRUE(failing_flush.empty()) << "the flush was never made";
    failing_flush.clear();
    if (c.database_in_place) {
      // The rename had already taken place when the folder's flush failed, so a complete database
      // with its 4 text and 9 integer settings is there. It is removed because the second creation
      // would refuse an existing one.
      EXPECT_EQ(program_folder_entries(), std::set<std::string>{"ostrelle.db"});
      EXPECT_EQ(settings().size(), 13U);
      std::filesystem::remove(database_path());
    } else {
      EXPECT_TRUE(program_folder_entries().empty()) << "no temporary file left";
    }
    CapturedOutput output;
    create_software_database();
    EXPECT_EQ(output.lines(), kCreationLines);
  }
}

// A temporary database as a creation leaves it: locked while its builder lives.
class TemporaryDatabase {
 public:
  // O_EXCL makes sure the file is new. The flock belongs to this open file description, so it
  // lasts until the descriptor is closed and also blocks another open of the same file within this
  // process; the test therefore needs no second process to play the builder.
  TemporaryDatabase(const std::filesystem::path& path, bool builder_alive)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || (builder_alive && ::flock(fd_, LOCK_EX) != 0)) {
      throw std::runtime_error("cannot place " + path.string());
    }
    // Closing at once leaves a file that nobody has locked, as a builder that died would. The
    // exchange sets fd_ to -1 so the destructor does not close the same number again, which might
    // by then belong to another file.
    if (!builder_alive) static_cast<void>(::close(std::exchange(fd_, -1)));
  }
  TemporaryDatabase(const TemporaryDatabase&) = delete;
  TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;
  ~TemporaryDatabase() {
    if (fd_ >= 0) static_cast<void>(::close(fd_));
  }

 private:
  int fd_;
};

// Of the entries placed here, just the unlocked regular file with the creation's prefix and twelve
// hex digits may go. A held lock, a different ending, a different prefix, or a symbolic link under
// a fitting name each keeps its entry. Both objects live to the end of the test, so the lock is
// held throughout the creation.
TEST_F(GenerateDatabaseTest, AbandonedTemporaryDatabasesAreRemovedButNotOneStillBeingBuilt) {
  const TemporaryDatabase abandoned(program_folder() / ".ostrelle.db.tmp-0123456789ab", false);
  const TemporaryDatabase being_built(program_folder() / ".ostrelle.db.tmp-ba9876543210", true);
  // Files that only look alike are not the creation's to remove.
  std::ofstream(program_folder() / ".ostrelle.db.tmp-notours") << "x";
  std::ofstream(program_folder() / ".secret_key.tmp-0123456789ab") << "x";
  std::filesystem::create_symlink("nowhere", program_folder() / ".ostrelle.db.tmp-00000000000a");

  CapturedOutput output;
  create_software_database();
  EXPECT_EQ(output.lines(), kCreationLines);
  EXPECT_EQ(program_folder_entries(),
            (std::set<std::string>{"ostrelle.db", ".ostrelle.db.tmp-ba9876543210", ".ostrelle.db.tmp-notours",
                                   ".secret_key.tmp-0123456789ab", ".ostrelle.db.tmp-00000000000a"}));
}

// Completion is no creation: without a database it stays silent and leaves no file. The port is
// changed to 47000 first because untouched defaults could not show whether the settings had been
// written again.
TEST_F(GenerateDatabaseTest, CompletingAFullDatabaseOrNoneDoesNothing) {
  {
    CapturedOutput output;
    complete_node_database();
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(database_path())));
  }
  create_node_database();
  db::update("UPDATE configuration_int SET value = 47000 WHERE name = 'port'");
  const std::vector<Row> schema_before = schema();
  const std::vector<Row> settings_before = settings();
  CapturedOutput output;
  complete_node_database();
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(schema(), schema_before);
  EXPECT_EQ(settings(), settings_before);
}

// Each case damages a fresh database, completes it, and compares it with the schema and settings
// taken from an undamaged one. Defaults belong only in settings tables that were missing; a table
// that was kept must hold on to what the user changed.
TEST_F(GenerateDatabaseTest, APartialDatabaseGetsItsMissingTablesAndOnlyTheirDefaults) {
  create_node_database();
  const std::vector<Row> full_schema = schema();
  const std::vector<Row> default_settings = settings();
  const Lines all_tables = {"node",   "data_owned", "data_shared",          "finger",           "address",
                            "folder", "rsa",        "configuration_string", "configuration_int"};
  // The expected warnings name tables in creation order, not in the order they were dropped:
  // configuration_int and then folder are dropped, yet folder is named first. The second warning
  // appears only when a settings table was missing.
  const struct {
    const char* name;
    Lines dropped;  // every table when the file is emptied instead
    bool empty_file;
    Lines expected;
  } cases[] = {
      {"only rsa", {"rsa"}, false, {"#Warning: the node database lacked the table rsa; it was created"}},
      {"integer settings and folder",
       {"configuration_int", "folder"},
       false,
       {"#Warning: the node database lacked the tables folder, configuration_int; they were created",
        "#Warning: the default settings were written into configuration_int"}},
      {"only node and data_owned are left",
       {"data_shared", "finger", "address", "folder", "rsa", "configuration_string", "configuration_int"},
       false,
       {"#Warning: the node database lacked the tables data_shared, finger, address, folder, rsa, "
        "configuration_string, configuration_int; they were created",
        "#Warning: the default settings were written into configuration_string, configuration_int"}},
      {"empty file",
       all_tables,
       true,
       {"#Warning: the node database lacked the tables node, data_owned, data_shared, finger, address, folder, "
        "rsa, configuration_string, configuration_int; they were created",
        "#Warning: the default settings were written into configuration_string, configuration_int"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(database_path());
    if (c.empty_file) {
      // SQLite accepts a file of zero bytes as a database without tables, so this counts as an
      // existing database that lacks all nine.
      std::ofstream(database_path()).flush();
    } else {
      create_node_database();
      // Rows of the tables that are kept, and settings that the user changed, must survive.
      db::insert("INSERT INTO data_owned (name) VALUES ('kept')");
      db::update("UPDATE configuration_string SET value = 'Bob' WHERE name = 'unsecure_nick_name'");
      for (const std::string& table : c.dropped) db::update("DROP TABLE " + table);
    }
    CapturedOutput output;
    complete_node_database();
    EXPECT_EQ(output.lines(), c.expected);
    EXPECT_EQ(schema(), full_schema);

    std::vector<Row> expected_settings = default_settings;
    // Tells which text settings to expect. When configuration_string was kept, the nickname must
    // still be 'Bob'; when it was dropped or the file was empty, it is back at its default. The
    // integer settings were not changed, so they equal the defaults in every case.
    const bool strings_kept = std::find(c.dropped.begin(), c.dropped.end(), "configuration_string") == c.dropped.end();
    for (Row& row : expected_settings) {
      if (strings_kept && row[1] == Value{std::string("unsecure_nick_name")}) row[2] = std::string("Bob");
    }
    EXPECT_EQ(settings(), expected_settings);
    if (!c.empty_file) {
      EXPECT_EQ(db::query_one("SELECT name FROM data_owned"), Value{std::string("kept")});
    }
  }
}

// The switch counts only as the first argument and only when it matches in full: "--generate more"
// creates, while "other --generate" and "--generate=yes" do nothing and print nothing.
TEST_F(GenerateDatabaseTest, StartupSwitchCreatesTheDatabaseOnlyForAFirstGenerateArgument) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool creates;
  };
  const Case cases[] = {
      {{"--generate"}, true},           {{"--generate", "more"}, true}, {{}, false},
      {{"other", "--generate"}, false}, {{"--generate=yes"}, false},    {{"-generate"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    // Each case starts without a database, since one left by an earlier case would make the
    // existence check below meaningless.
    std::filesystem::remove(database_path());
    CapturedOutput output;
    apply_startup_switch(c.arguments);
    EXPECT_EQ(db::database_exists(), c.creates);
    EXPECT_EQ(output.lines(), c.creates ? kCreationLines : Lines{});
  }
}

// Here an existing database is no error: the switch returns without a word, while
// create_software_database called directly prints a message and exits with -1. A node can thus be
// started with the same arguments again.
TEST_F(GenerateDatabaseTest, StartupSwitchIsSilentWhenTheDatabaseExists) {
  create_node_database();
  CapturedOutput output;
  const std::string_view arguments[] = {"--generate"};
  apply_startup_switch(arguments);
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace velquorra::generate_database
