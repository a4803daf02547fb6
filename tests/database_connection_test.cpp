/*
 * Exercises the SQLite connection layer against real database files in a per-test folder: opening
 * and creating, transactions, row fetching, and the limits put on files from outside. The fixture
 * makes a table t through one connection, and count_rows reads it back through the free function
 * query_one, so a change on a test's own connection counts there only once committed. Inner blocks
 * in the tests matter: leaving one closes the connection, cursor or transaction, and that moment
 * is often what is being checked. Lock tests pair a second thread with timed holds, and their
 * outcome depends on those times staying on either side of the connection's own wait for a lock.
 */
#include "velquorra/database_connection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/error.hpp"

namespace velquorra::database_connection {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;

// Starts without a node database, so a test that needs one calls create_table_t first. Tests about
// a missing or newly created file rely on its absence.
class DatabaseConnectionTest : public testing::NodeFolderTest {
 protected:
  // A node database with one plain table, created without the node's schema.
  void create_table_t() {
    // Passing false skips the check that the node database exists, so the file is created here. A
    // plain get_connection() would end the process instead.
    std::optional<Connection> connection = get_connection(false);
    ASSERT_TRUE(connection);
    // The columns have no declared type, so SQLite converts nothing on insertion and each value
    // keeps its storage class. The storage class tests depend on this. The statement needs no
    // commit because no data change came before it on this connection.
    connection->run("CREATE TABLE t (a, b)");
  }
  // Sees committed rows only, because it does not share the connection under test. count(*) gives
  // one non-null integer even for an empty table, so value() has something to return.
  std::int64_t count_rows() { return std::get<std::int64_t>(query_one("SELECT count(*) FROM t").value()); }
};

TEST_F(DatabaseConnectionTest, NodeDatabasePathIsInTheProgramFolder) {
  EXPECT_EQ(get_database_file_path(), (program_folder() / "ostrelle.db").string());
}

// Only the kind of file counts, not its content: the single byte 'x' is no SQLite database and
// still passes as one. The link is followed, so what it points to decides.
TEST_F(DatabaseConnectionTest, DatabaseExistsOnlyForARegularFileOrALinkToOne) {
  EXPECT_FALSE(database_exists());
  fs::create_directory(database_path());
  EXPECT_FALSE(database_exists()) << "a folder of that name is no database";
  fs::remove(database_path());
  std::ofstream(working_directory() / "elsewhere.db").put('x');
  fs::create_symlink(working_directory() / "elsewhere.db", database_path());
  EXPECT_TRUE(database_exists());
  fs::remove(database_path());
  std::ofstream(database_path()).put('x');
  EXPECT_TRUE(database_exists());
}

TEST_F(DatabaseConnectionTest, EveryStatementOperationEndsTheProcessWhenTheNodeDatabaseIsMissing) {
  // The free functions open the node database themselves, so each one has to make the existence
  // check before it touches the statement. The results are cast to void because only the exit is
  // of interest.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"execute", [] { static_cast<void>(execute("SELECT 1")); }},
      {"update", [] { update("SELECT 1"); }},
      {"insert", [] { insert("SELECT 1"); }},
      {"query_one", [] { static_cast<void>(query_one("SELECT 1")); }},
      {"query_all", [] { static_cast<void>(query_all("SELECT 1")); }},
      {"get_connection", [] { static_cast<void>(get_connection()); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    CapturedOutput output;
    try {
      operation();
      // Reached only if the operation returns. Under test the exit arrives as a ProcessExit
      // exception, which lets the loop go on to the next operation.
      ADD_FAILURE() << "no exit";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, -2);
    }
    EXPECT_EQ(output.lines(), std::vector<std::string>{"The database does not exist. Try using generate_database"});
    EXPECT_FALSE(fs::exists(database_path())) << "a missing database is not created by the check";
  }
}

TEST_F(DatabaseConnectionTest, NewNodeDatabaseIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked away, so the mode found on the file is the one asked for
  // at creation. The old umask is put back before the assertion, since a failing ASSERT returns at
  // once and would leave 0 in force for later tests.
  const mode_t previous = ::umask(0);
  std::optional<Connection> connection = get_connection(false);
  ::umask(previous);
  ASSERT_TRUE(connection);
  EXPECT_EQ(fs::status(database_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DatabaseConnectionTest, TheNodeDatabaseIsOwnerOnlyAlsoWhenOpenedByItsPath) {
  // Neither spelling equals the text of the usual path: one is relative, the other has an extra
  // "." component. Recognising the node database by comparing strings would miss both.
  const std::string spellings[] = {"ostrelle.db", (program_folder() / "." / "ostrelle.db").string()};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Each round must create the file anew, or the second would only see the permissions set by
    // the first. In the first round there is nothing to remove, which is no error.
    fs::remove(database_path());
    const mode_t previous = ::umask(0);
    const bool opened = get_connection(false, spelling).has_value();
    ::umask(previous);
    ASSERT_TRUE(opened);
    EXPECT_EQ(fs::status(database_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The link dangles: its target does not exist. Creating through it would put the database at a
// place chosen by whoever made the link, so opening has to fail for each spelling and leave both
// link and target as they were.
TEST_F(DatabaseConnectionTest, NothingIsCreatedThroughALinkAtTheNodeDatabasePath) {
  const fs::path target = working_directory() / "target.db";
  fs::create_symlink(target, database_path());
  const std::vector<std::pair<const char*, std::optional<std::string>>> spellings = {
      {"no path", std::nullopt},
      {"relative path", "ostrelle.db"},
      {"absolute path", database_path().string()},
  };
  for (const auto& [name, spelling] : spellings) {
    SCOPED_TRACE(name);
    CapturedOutput output;
    EXPECT_FALSE(get_connection(false, spelling));
    EXPECT_EQ(output.lines(), std::vector<std::string>{"unable to open database file"});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(database_path()));
  }
}

// The counterpart of the dangling link: once the target exists, the link is followed. The block
// closes the first connection before the file is used under its second name.
TEST_F(DatabaseConnectionTest, ALinkToAnExistingDatabaseIsOpenedAsTheNodeDatabase) {
  const fs::path target = working_directory() / "target.db";
  {
    std::optional<Connection> connection = get_connection(false, target.string());
    ASSERT_TRUE(connection);
    connection->run("CREATE TABLE t (a, b)");
  }
  fs::create_symlink(target, database_path());
  ASSERT_TRUE(database_exists());
  // Goes through the existence check as well as the opening, so both have to accept the link.
  update("INSERT INTO t VALUES (1, 2)");
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(DatabaseConnectionTest, ARelativePathOpensBelowTheProgramFolderAnAbsoluteOneAsItIs) {
  // The first argument asks for the existence check, yet no node database exists here. The check
  // concerns the node database only and is not made when the path names another file.
  ASSERT_TRUE(get_connection(true, "side.atf"));
  EXPECT_TRUE(fs::exists(program_folder() / "side.atf"));
  EXPECT_FALSE(fs::exists(working_directory() / "side.atf"));

  const fs::path absolute = working_directory() / "absolute.atf";
  ASSERT_TRUE(get_connection(true, absolute.string()));
  EXPECT_TRUE(fs::exists(absolute));
  EXPECT_FALSE(database_exists()) << "opening another file by path needs no node database";
}

TEST_F(DatabaseConnectionTest, AFileThatCannotBeOpenedPrintsTheErrorAndGivesNothing) {
  CapturedOutput output;
  EXPECT_FALSE(get_connection(true, "missing-folder/side.atf"));
  EXPECT_EQ(output.lines(), std::vector<std::string>{"unable to open database file"});
}

// The insert opens a transaction that belongs to the cursor's connection. The count is 0 while the
// cursor lives, because the change is uncommitted, and still 0 after the block, because closing
// discards it. Use update or insert for changes that must last.
TEST_F(DatabaseConnectionTest, ChangesThroughACursorAreNeverCommitted) {
  create_table_t();
  {
    Cursor cursor = execute("INSERT INTO t VALUES (?, ?)", {std::int64_t{1}, std::int64_t{2}});
    EXPECT_EQ(count_rows(), 0) << "another connection does not see the open transaction";
  }
  EXPECT_EQ(count_rows(), 0);
}

TEST_F(DatabaseConnectionTest, UpdateAndInsertCommit) {
  create_table_t();
  update("INSERT INTO t VALUES (?, ?)", {std::int64_t{1}, std::int64_t{2}});
  insert("INSERT INTO t VALUES (?, ?)", {std::int64_t{3}, std::int64_t{4}});
  EXPECT_EQ(count_rows(), 2);
}

TEST_F(DatabaseConnectionTest, AConnectionClosedWithoutCommitDiscardsItsChanges) {
  create_table_t();
  {
    std::optional<Connection> connection = get_connection();
    ASSERT_TRUE(connection);
    connection->run("INSERT INTO t VALUES (1, 2)");
    connection->run("UPDATE t SET a = 5");
  }
  EXPECT_EQ(count_rows(), 0);
}

TEST_F(DatabaseConnectionTest, ATransactionKeepsWhatItCommitsAndRollsBackWhatItLeavesUncommitted) {
  create_table_t();
  Connection connection = connect_node_database();
  {
    Transaction transaction(connection, Transaction::Kind::immediate);
    connection.run("INSERT INTO t VALUES (1, 2)");
    transaction.commit();
  }
  // Leaves by an exception, so the rollback has to come from the Transaction's destructor during
  // unwinding. This is the path taken when work inside a transaction fails.
  const auto leave_without_commit = [&connection](Transaction::Kind kind) {
    Transaction transaction(connection, kind);
    connection.run("INSERT INTO t VALUES (3, 4)");
    connection.run("UPDATE t SET b = 0");
    throw Error("left early");
  };
  // The second round also proves the first one cleaned up: if the rollback had left a transaction
  // open, the next one could not begin.
  for (const Transaction::Kind kind : {Transaction::Kind::deferred, Transaction::Kind::immediate}) {
    EXPECT_THROW(leave_without_commit(kind), Error);
    // Reading on the same connection would reveal uncommitted leftovers. A surviving insert would
    // show a row (3, 4), and a surviving update would turn (1, 2) into (1, 0).
    EXPECT_EQ(connection.execute("SELECT a, b FROM t").fetch_all(),
              (std::vector<Row>{{std::int64_t{1}, std::int64_t{2}}}))
        << "rolled back on the connection, which stays open";
    EXPECT_EQ(count_rows(), 1) << "other connections see the committed row only";
  }
  connection.run("INSERT INTO t VALUES (5, 6)");
  connection.commit();
  EXPECT_EQ(count_rows(), 2) << "after the transaction, a change opens a transaction of its own again";
}

TEST_F(DatabaseConnectionTest, ATransactionCannotBeginInsideAnother) {
  create_table_t();
  Connection connection = connect_node_database();
  // A data change opens a transaction on its own, so no Transaction object is needed for the next
  // begin to be refused.
  connection.run("INSERT INTO t VALUES (1, 2)");
  // The constructor throws, so no object exists whose destructor could roll back. The pending
  // insert therefore survives and can be committed afterwards.
  EXPECT_THROW(static_cast<void>(Transaction(connection, Transaction::Kind::deferred)), DatabaseError);
  connection.commit();
  EXPECT_EQ(count_rows(), 1) << "the open transaction is not disturbed by the refused one";
  Transaction outer(connection);
  EXPECT_THROW(static_cast<void>(Transaction(connection, Transaction::Kind::immediate)), DatabaseError);
}

// The second thread reads the count as its first act inside its transaction. It gets 1 if its
// begin waited for the commit, and 0 if it got in earlier.
TEST_F(DatabaseConnectionTest, AnImmediateTransactionHoldsOffOtherWritersUntilItCommits) {
  create_table_t();
  Connection writer = connect_node_database();
  // The lock is taken before the thread starts, so the other writer cannot win the race for it.
  Transaction held(writer, Transaction::Kind::immediate);
  std::optional<Row> seen_by_other;
  std::thread other([&seen_by_other] {
    Connection connection = connect_node_database();
    Transaction transaction(connection, Transaction::Kind::immediate);
    seen_by_other = connection.execute("SELECT count(*) FROM t").fetch_one();
    transaction.commit();
  });
  // Gives the thread time to reach its begin and wait there. A slow thread does not break the
  // test, as it then begins after the commit and still reads 1. The pause must stay shorter than
  // the time a connection waits for a lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  writer.run("INSERT INTO t VALUES (1, 2)");
  held.commit();
  // The join comes before seen_by_other is read, since the thread writes that variable without any
  // other synchronisation.
  other.join();
  EXPECT_EQ(seen_by_other, (Row{std::int64_t{1}})) << "the other writer began only after the commit";
}

TEST_F(DatabaseConnectionTest, SchemaStatementsTakeEffectAtOnce) {
  create_table_t();
  { Cursor cursor = execute("CREATE TABLE u (x)"); }
  EXPECT_EQ(query_all("SELECT x FROM u").size(), 0u) << "the table exists without a commit";
}

// SQLite schema changes are transactional. The insert has already opened a transaction, so CREATE
// TABLE becomes part of it, and closing without a commit drops the table too. The later query then
// fails for want of u.
TEST_F(DatabaseConnectionTest, ASchemaStatementAfterADataChangeJoinsItsTransaction) {
  create_table_t();
  {
    std::optional<Connection> connection = get_connection();
    ASSERT_TRUE(connection);
    connection->run("INSERT INTO t VALUES (1, 2)");
    connection->run("CREATE TABLE u (x)");
  }
  EXPECT_THROW(static_cast<void>(query_all("SELECT x FROM u")), DatabaseError)
      << "discarded with the uncommitted insert";
}

// fetch_one and fetch_all share one position: after row 1 is taken, fetch_all gives only row 2.
// Asking again past the end keeps giving nothing and does not restart the statement.
TEST_F(DatabaseConnectionTest, RowsAreFetchedOneByOneUntilThereAreNone) {
  create_table_t();
  for (std::int64_t i : {1, 2}) update("INSERT INTO t VALUES (?, 0)", {i});
  Cursor cursor = execute("SELECT a FROM t ORDER BY a");
  EXPECT_EQ(cursor.fetch_one(), (Row{std::int64_t{1}}));
  EXPECT_EQ(cursor.fetch_all(), (std::vector<Row>{{std::int64_t{2}}}));
  EXPECT_EQ(cursor.fetch_one(), std::nullopt);
  EXPECT_EQ(cursor.fetch_one(), std::nullopt);
}

// Each column takes every storage class in turn, so that a value is written over one of every
// other kind (a long text over a short one and the reverse among them).
TEST_F(DatabaseConnectionTest, RowsFetchedIntoOneRowAreThoseFetchOneGivesAndTheLastStaysAfterTheEnd) {
  create_table_t();
  // The explicit length 9 keeps the embedded null byte: "tëxt" takes 5 bytes in UTF-8, the null 1
  // and "nul" 3. Without it the string would end at the null.
  const std::vector<Value> values = {
      std::string(40, 'l'),
      std::string("short"),
      std::int64_t{-7},
      std::monostate{},
      2.5,
      Bytes{0x00, 0xff},
      std::string(),
      Bytes{},
      std::string("tëxt\0nul", 9),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The shift by 4 gives the two columns different kinds in the same row. Row 0 pairs the long
    // text with 2.5, and row 5 wraps round, (5 + 4) % 9 = 0, to pair the bytes with the long text.
    update("INSERT INTO t VALUES (?, ?)", {values[i], values[(i + 4) % values.size()]});
  }
  const std::vector<Row> expected = query_all("SELECT a, b FROM t ORDER BY rowid");
  ASSERT_EQ(expected.size(), values.size());
  std::optional<Connection> connection = get_connection(false);
  ASSERT_TRUE(connection);
  Statement statement = connection->execute("SELECT a, b FROM t ORDER BY rowid");
  // One Row is reused for the whole loop, so anything left over from the previous row, such as the
  // tail of a longer text, would show up in the comparison.
  Row row;
  for (const Row& next : expected) {
    ASSERT_TRUE(statement.fetch_into(row));
    EXPECT_EQ(row, next);
  }
  // The end is reported by false alone. The row is not cleared, so callers must test the result
  // and not the row's content.
  EXPECT_FALSE(statement.fetch_into(row));
  EXPECT_FALSE(statement.fetch_into(row));
  EXPECT_EQ(row, expected.back());
}

// An empty result has three causes that the caller cannot tell apart: a NULL value, no row, or
// more than one column. Later rows are ignored, so the ORDER BY decides which value comes back.
TEST_F(DatabaseConnectionTest, QueryOneGivesTheOnlyColumnOfTheFirstRow) {
  create_table_t();
  update("INSERT INTO t VALUES ('first', NULL)");
  update("INSERT INTO t VALUES ('second', 2)");
  struct Case {
    const char* query;
    std::optional<Value> expected;
  };
  const Case cases[] = {
      {"SELECT a FROM t ORDER BY rowid", Value{std::string("first")}},
      {"SELECT b FROM t ORDER BY rowid", std::nullopt},          // NULL
      {"SELECT a, b FROM t ORDER BY rowid DESC", std::nullopt},  // two columns
      {"SELECT a FROM t WHERE a = 'none'", std::nullopt},        // no row
      {"SELECT b FROM t WHERE a = 'second'", Value{std::int64_t{2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_one(c.query), c.expected);
  }
}

TEST_F(DatabaseConnectionTest, ValuesKeepTheirStorageClassThroughBindingAndReading) {
  create_table_t();
  // The integer is -(2^53 + 1), which a double cannot hold exactly: a detour through floating
  // point would return it as -9007199254740992. The empty text and the empty bytes check that
  // neither turns into NULL or into the other.
  const std::vector<Value> values = {
      std::monostate{},
      std::int64_t{-9007199254740993},
      2.5,
      std::string("tëxt\0with nul", 14),
      Bytes{0x00, 0xff, 0x10},
      Bytes{},
      std::string(),
  };
  for (const Value& value : values) update("INSERT INTO t (a) VALUES (?)", {value});
  std::vector<Value> read;
  for (const Row& row : query_all("SELECT a FROM t ORDER BY rowid")) read.push_back(row.at(0));
  EXPECT_EQ(read, values);
}

TEST_F(DatabaseConnectionTest, QueryAllFollowsTheStatementsOrderAndMayBeEmpty) {
  create_table_t();
  EXPECT_TRUE(query_all("SELECT a, b FROM t").empty());
  // Inserted as 3, 1, 2, so that neither insertion order nor its reverse matches the expected 3,
  // 2, 1.
  for (std::int64_t i : {3, 1, 2}) update("INSERT INTO t VALUES (?, ?)", {i, i * 10});
  const std::vector<Row> expected = {
      {std::int64_t{3}, std::int64_t{30}}, {std::int64_t{2}, std::int64_t{20}}, {std::int64_t{1}, std::int64_t{10}}};
  EXPECT_EQ(query_all("SELECT a, b FROM t ORDER BY a DESC"), expected);
}

TEST_F(DatabaseConnectionTest, RejectedStatementsReachTheCallerAndChangeNothing) {
  create_table_t();
  // Makes the repeated a = 1 below fail while the statement runs, whereas a syntax error or a
  // missing column already fails when it is prepared.
  update("CREATE UNIQUE INDEX t_a ON t (a)");
  update("INSERT INTO t VALUES (1, 1)");
  const std::vector<std::pair<const char*, Params>> rejected = {
      {"SELEC a FROM t", {}},                              // syntax
      {"SELECT missing FROM t", {}},                       // no such column
      {"INSERT INTO t VALUES (1, 2)", {}},                 // unique constraint
      {"INSERT INTO t VALUES (?, ?)", {std::int64_t{7}}},  // too few parameters
      {"INSERT INTO t VALUES (5, 5); DELETE FROM t", {}},  // two statements
  };
  for (const auto& [query, params] : rejected) {
    SCOPED_TRACE(query);
    EXPECT_THROW(update(query, params), DatabaseError);
  }
  // The two-statement case must be refused as a whole. Running its first half would leave 2 rows,
  // and running both halves would leave none.
  EXPECT_EQ(count_rows(), 1);
}

// --- Defensive connections -------------------------------------------------------------------

// Each way of opening an SQLite file, on a file holding the table t.
struct Opener {
  const char* name;
  // The node database opener ignores its argument; the others open the given file. An empty result
  // means the file could not be opened.
  std::function<std::optional<Connection>(const fs::path& other_file)> open;
};

// A new way of opening a file belongs in this list, so that the defensive and link tests cover it
// too.
std::vector<Opener> every_opener() {
  return {
      {"the node database", [](const fs::path&) { return get_connection(); }},
      {"another file by path", [](const fs::path& file) { return get_connection(true, file.string()); }},
      {"an existing file", [](const fs::path& file) { return open_existing_file(file); }},
      {"an existing file from outside",
       [](const fs::path& file) { return open_existing_file(file, FileOrigin::outside); }},
  };
}

TEST_F(DatabaseConnectionTest, EveryConnectionIsDefensive) {
  create_table_t();
  const fs::path other_file = working_directory() / "other.db";
  // The temporary connection closes at the end of this statement. The table stays, as a schema
  // statement with no transaction open takes effect at once.
  get_connection(true, other_file.string())->run("CREATE TABLE t (a, b)");
  for (const Opener& opener : every_opener()) {
    SCOPED_TRACE(opener.name);
    std::optional<Connection> connection = opener.open(other_file);
    ASSERT_TRUE(connection);
    EXPECT_EQ(query_one(*connection, "PRAGMA trusted_schema"), Value{std::int64_t{0}});
    connection->run("PRAGMA writable_schema = ON");
    EXPECT_THROW(connection->run("UPDATE sqlite_master SET sql = 'CREATE TABLE t (a)' WHERE name = 't'"),
                 DatabaseError);
    // Writing schema_version is ignored without an error on a defensive connection, so the value
    // is read before and after instead of expecting an exception.
    const std::optional<Value> schema_version = query_one(*connection, "PRAGMA schema_version");
    connection->run("PRAGMA schema_version = 99");
    EXPECT_EQ(query_one(*connection, "PRAGMA schema_version"), schema_version);
    EXPECT_THROW(connection->run("SELECT load_extension('libnothing')"), DatabaseError);
  }
}

// Statements that a connection to a file from outside refuses, each for one of its bounds, and
// that a connection to the node's own file runs.
std::vector<std::pair<const char*, std::string>> statements_beyond_the_bounds() {
  // Builds 101 result columns, 0 to 100.
  std::string columns = "SELECT 0";
  for (int i = 1; i <= 100; ++i) columns += ", " + std::to_string(i);
  std::string deep = "1";
  // Each pass wraps the expression once more: "1 + (1)", then "1 + (1 + (1))", up to 12 levels.
  // SQLite limits the depth of the parsed expression, not its length.
  for (int i = 0; i < 12; ++i) deep = "1 + (" + deep + ")";
  // A list of 12,000 values compiles to a long program. The modulo keeps the numbers short, so the
  // statement text stays far below the 100,000 characters of the statement length case and a
  // different bound is met.
  std::string in_list = "SELECT 1 IN (0";
  for (int i = 1; i < 12'000; ++i) in_list += "," + std::to_string(i % 100);
  return {
      {"steps",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
       "SELECT count(*) FROM n"},
      {"length of a value", "SELECT length(zeroblob(1000001))"},
      {"length of a text", "SELECT length(replace(hex(zeroblob(400000)), '0', 'xx'))"},
      {"length of the statement", "SELECT 1 /*" + std::string(100'000, ' ') + "*/"},
      {"columns", columns},
      {"expression depth", "SELECT " + deep},
      {"compound select", "SELECT 1 UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5"},
      {"program size", in_list + ")"},
      {"function arguments", "SELECT char(65, 66, 67, 68, 69, 70, 71, 72, 73)"},
      {"attached databases", "ATTACH DATABASE ':memory:' AS other"},
      {"like pattern", "SELECT 'a' LIKE '" + std::string(51, '%') + "'"},
      {"variables", "SELECT ?11"},
      {"views", "SELECT count(*) FROM v"},
  };
}

TEST_F(DatabaseConnectionTest, AFileFromOutsideIsBoundedInTimeAndMemory) {
  const fs::path file = working_directory() / "outside.db";
  // Needed by the "views" case, which counts the rows of v.
  get_connection(true, file.string())->run("CREATE VIEW v AS SELECT 1 AS x");
  // Each statement is run on both kinds of connection. Success on the node's own file shows that
  // the statement is valid, so the refusal on the other comes from a bound and not from a mistake
  // in the SQL.
  for (const auto& [bound, statement] : statements_beyond_the_bounds()) {
    SCOPED_TRACE(bound);
    // SQLite numbers ?11 as the eleventh parameter, so eleven values must be bound. With fewer,
    // the node's own connection would refuse the statement too.
    const Params params = statement == "SELECT ?11" ? Params(11, std::int64_t{1}) : Params{};
    // Both connections are opened afresh in each round, so a database attached in one case is gone
    // in the next.
    std::optional<Connection> own = open_existing_file(file);
    ASSERT_TRUE(own);
    EXPECT_NO_THROW(own->run(statement, params)) << "the node's own file knows no such bound";
    std::optional<Connection> outside = open_existing_file(file, FileOrigin::outside);
    ASSERT_TRUE(outside);
    EXPECT_THROW(outside->run(statement, params), DatabaseError);
  }
}

// The insert itself succeeds and only the trigger's effect is missing, so skipped triggers are not
// reported to the caller.
TEST_F(DatabaseConnectionTest, AFileFromOutsideRunsNoTrigger) {
  const fs::path file = working_directory() / "outside.db";
  {
    std::optional<Connection> connection = get_connection(true, file.string());
    connection->run("CREATE TABLE t (a)");
    connection->run("CREATE TABLE log (a)");
    connection->run("CREATE TRIGGER copy AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); END");
  }
  std::optional<Connection> outside = open_existing_file(file, FileOrigin::outside);
  ASSERT_TRUE(outside);
  outside->run("INSERT INTO t VALUES (1)");
  // Asked on the same connection because the insert is not committed. From another connection the
  // log would look empty even if the trigger had run.
  EXPECT_EQ(query_one(*outside, "SELECT count(*) FROM log"), Value{std::int64_t{0}});
}

// Stricter than the rule for the node database, where a link to an existing file is followed. Here
// both a dangling link and one to a real database are refused.
TEST_F(DatabaseConnectionTest, OtherFilesAreNeverOpenedNorCreatedThroughALink) {
  const fs::path existing = working_directory() / "existing.db";
  get_connection(true, existing.string())->run("CREATE TABLE t (a, b)");
  const struct {
    const char* kind;
    fs::path target;
  } links[] = {{"dangling", working_directory() / "created.db"}, {"to a database", existing}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.kind);
    // Removes the link itself and not its target, so existing.db survives. In the first round
    // there is nothing to remove.
    fs::remove(program_folder() / "side.atf");
    fs::create_symlink(link.target, program_folder() / "side.atf");
    for (const Opener& opener : every_opener()) {
      // This opener ignores the path, and with no node database in this test it would end the
      // process.
      if (std::string_view(opener.name) == "the node database") continue;
      SCOPED_TRACE(opener.name);
      CapturedOutput output;
      EXPECT_FALSE(opener.open(program_folder() / "side.atf"));
      EXPECT_EQ(output.lines(), std::vector<std::string>{"unable to open database file"});
    }
    EXPECT_FALSE(fs::exists(working_directory() / "created.db"));
  }
}

TEST_F(DatabaseConnectionTest, AnotherFileCreatedByPathIsOwnerOnlyWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  const bool opened = get_connection(true, "side.atf").has_value();
  ::umask(previous);
  ASSERT_TRUE(opened);
  EXPECT_EQ(fs::status(program_folder() / "side.atf").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Holds a write transaction on the node database from another connection for `hold`.
class WriteLockHolder {
 public:
  // The lock is already held when the constructor returns, so the caller's next write is certain
  // to meet it. The insert needs the table t to exist.
  explicit WriteLockHolder(std::chrono::milliseconds hold) {
    std::optional<Connection> connection = get_connection();
    if (!connection) throw std::runtime_error("no connection");
    connection->run("INSERT INTO t VALUES ('held', 0)");
    // The connection moves into the thread, which becomes its only user and closes it when it
    // ends. The lambda is mutable because commit changes the captured connection.
    thread_ = std::thread([connection = std::move(*connection), hold]() mutable {
      std::this_thread::sleep_for(hold);
      connection.commit();
    });
  }
  // Blocks until the hold is over and the row is committed. Without the join, destroying a running
  // std::thread would terminate the program.
  ~WriteLockHolder() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(DatabaseConnectionTest, AWriterWaitsForAnotherConnectionsLock) {
  create_table_t();
  {
    // The hold is shorter than the wait for a lock, so the update succeeds after about a second.
    // The end of the block joins the holder, so the count below includes both 'held' and 'waited'.
    WriteLockHolder holder(std::chrono::milliseconds(1000));
    update("INSERT INTO t VALUES ('waited', 1)");
  }
  EXPECT_EQ(count_rows(), 2);
}

TEST_F(DatabaseConnectionTest, AWriterGivesUpWhenTheLockOutlastsTheWait) {
  create_table_t();
  // The hold must outlast the wait for a lock. If that wait is raised to 6.5 seconds or more, the
  // update succeeds and this test fails until the hold is raised as well. The holder's destructor
  // makes the test last the whole hold.
  WriteLockHolder holder(std::chrono::milliseconds(6500));
  EXPECT_THROW(update("INSERT INTO t VALUES ('late', 1)"), DatabaseError);
}

}  // namespace
}  // namespace velquorra::database_connection
