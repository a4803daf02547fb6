/// @file
/// Connections to the node database (and to other SQLite files by path) and statement execution.
///
/// Transaction rules, the same on every connection: a statement that changes data (INSERT,
/// UPDATE, DELETE, REPLACE, and a WITH statement that does) opens a transaction that lasts until
/// the connection commits, and a connection closed without a commit discards it. Any other
/// statement (CREATE TABLE, SELECT) opens none: on a connection without an open transaction it
/// takes effect at once, otherwise it joins that transaction. An operation of several statements
/// that must see or change the database as one holds a Transaction for them instead. Every
/// connection waits up to 5 seconds for another connection's lock.
///
/// Every connection is defensive: the schema is not trusted (views and triggers may call only
/// harmless functions), the schema cannot be written to by hand and no extension can be loaded. A
/// connection to a file that comes from outside (FileOrigin::outside) is also bounded in time and
/// memory.
///
/// Shared with the rest of the process: the program folder (the node database, and relative paths of
/// other files) and the console sink. The library is meant for one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/detail/handle.hpp"
#include "velquorra/export.hpp"
#include "velquorra/secret.hpp"
#include "velquorra/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velquorra::detail {
template <>
VELQUORRA_NODE_EXPORT void Free<sqlite3>::operator()(sqlite3* db) const noexcept;
template <>
VELQUORRA_NODE_EXPORT void Free<sqlite3_stmt>::operator()(sqlite3_stmt* statement) const noexcept;
}  // namespace velquorra::detail

/// Connections to the node database and to other SQLite files, and statement execution.
namespace velquorra::database_connection {

/// Where the content of an SQLite file comes from, which decides how far it is trusted.
enum class FileOrigin {
  /// Written by this node: the node database, or a file it has just created.
  node,
  /// Planted beside the node's files or handed over by a peer, with any content (address
  /// translation files, the node program's tr/sub file). Besides being defensive, its connection
  /// interrupts every statement after a generous budget of steps, keeps values, statements and
  /// expressions small, runs no view or trigger, attaches nothing and maps nothing into memory.
  outside,
};

// GCC takes no standard attribute beside the export mark in a class head, so [[nodiscard]]
// stands on this declaration.
class [[nodiscard]] Statement;

/// An executed statement whose result rows are fetched one by one.
///
/// It borrows its connection, which must outlive it. A statement whose rows nobody reads goes
/// through Connection::run.
class VELQUORRA_NODE_EXPORT Statement {
 public:
  /// Next result row, or nothing once every row has been fetched.
  ///
  /// Throws DatabaseError when SQLite fails to step to the row.
  [[nodiscard]] std::optional<Row> fetch_one();
  /// Every remaining result row, in the order SQLite delivers them.
  ///
  /// Throws DatabaseError as fetch_one() does.
  [[nodiscard]] std::vector<Row> fetch_all();
  /// Next result row as fetch_one() gives it, except that the text of column `secret_column` goes
  /// straight into `secret` (nothing for NULL) and the row holds nothing in its place: for a
  /// column that holds a secret, which then never passes through memory that is not wiped.
  ///
  /// Throws DatabaseError as fetch_one() does.
  [[nodiscard]] std::optional<Row> fetch_one(int secret_column, std::optional<SecretText>& secret);
  /// Next result row as fetch_one() gives it, written into `row`: for a caller that reads many
  /// rows one after another, whose values then reuse the storage of the row before. False, and
  /// `row` left as it was, once every row has been fetched.
  ///
  /// Throws DatabaseError as fetch_one() does; `row` is then left as it was.
  [[nodiscard]] bool fetch_into(Row& row);

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement);
  // Steps to the next row; false when there is none.
  bool step();

  detail::Handle<sqlite3_stmt> statement_;
  // The row the last step reached and nobody fetched yet; stepping on happens only when the next
  // row is asked for, so a failing step never loses a row already read.
  bool row_pending_ = false;
  bool done_ = false;
};

/// An open SQLite connection; closing it (destruction) discards what was not committed.
class VELQUORRA_NODE_EXPORT Connection {
 public:
  /// Runs one SQL statement with `params` bound to its placeholders, under the transaction
  /// rules of database_connection.hpp, for its result rows.
  ///
  /// Throws DatabaseError when SQLite rejects it, and when `query` holds more than one statement.
  [[nodiscard]] Statement execute(std::string_view query, const Params& params = {});
  /// The same for a statement whose result rows nobody reads: a change or a schema statement.
  void run(std::string_view query, const Params& params = {});
  /// Commits the open transaction, if any.
  ///
  /// Throws DatabaseError on failure.
  void commit();

 private:
  friend std::optional<Connection> get_connection(bool checkifexisting,
                                                  const std::optional<std::string>& database_file_path);
  friend std::optional<Connection> open_existing_file(const std::filesystem::path& path, FileOrigin origin);
  friend std::optional<Connection> open_read_only(const std::filesystem::path& path, FileOrigin origin);
  explicit Connection(sqlite3* db);
  void begin_if_needed(sqlite3_stmt* statement);
  friend class Transaction;
  // Runs a statement that takes no parameters and yields no rows (transaction control).
  void run_control(const char* sql);
  // True while a transaction is open.
  [[nodiscard]] bool in_transaction() const;

  detail::Handle<sqlite3> db_;
};

class [[nodiscard]] Transaction;

/// A transaction on a connection, from its construction to commit(); destroyed without a commit
/// (an early return, an exception), it rolls back what was done in it.
///
/// It borrows its connection, which must outlive it, and must be the connection's only open
/// transaction: the statements it groups are run on the connection as usual.
class VELQUORRA_NODE_EXPORT Transaction {
 public:
  /// When the transaction takes its locks.
  enum class Kind {
    /// At its first statement: a read lock at the first read, the write lock at the first change.
    deferred,
    /// The write lock at once, so that what it reads cannot change before it writes (another
    /// writer waits, or this one does, up to the busy timeout).
    immediate,
  };

  /// Begins the transaction. Throws DatabaseError when SQLite cannot (a transaction is already
  /// open, or the write lock stays taken by another connection).
  [[nodiscard]] explicit Transaction(Connection& connection, Kind kind = Kind::deferred);
  /// Rolls back, unless committed.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  /// Commits what was done in the transaction; after it, destruction does nothing.
  ///
  /// Throws DatabaseError when the commit fails; the transaction then still rolls back on
  /// destruction.
  void commit();

 private:
  Connection& connection_;
  bool committed_ = false;
};

/// A statement executed on a connection of its own.
///
/// The connection lives as long as the cursor; nothing done through a cursor is ever committed.
class Cursor {
 public:
  /// Next result row, or nothing once every row has been fetched (Statement::fetch_one).
  [[nodiscard]] std::optional<Row> fetch_one() { return statement_.fetch_one(); }
  /// Every remaining result row, in the order SQLite delivers them (Statement::fetch_all).
  [[nodiscard]] std::vector<Row> fetch_all() { return statement_.fetch_all(); }

 private:
  friend Cursor execute(std::string_view query, const Params& extra_data);
  Cursor(Connection connection, Statement statement)
      : connection_(std::move(connection)), statement_(std::move(statement)) {}

  Connection connection_;  // declared first: the statement is finalized before the connection closes
  Statement statement_;
};

/// The node database path: the program folder joined with "ostrelle.db".
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_database_file_path();

/// True when a regular file (or a symbolic link to one) stands at the node database path.
[[nodiscard]] VELQUORRA_NODE_EXPORT bool database_exists();

/// Opens a connection: to the node database, or to the SQLite file `database_file_path`.
///
/// With no `database_file_path` it opens the node database: when `checkifexisting` is true and
/// the database is missing, it prints the missing-database line and throws ProcessExit{-2}. A
/// `database_file_path` is joined to the program folder (an absolute path stays as it is) and
/// opened without any check. The file is created when absent, readable and writable by its owner
/// only, and never through a symbolic link. A symbolic link at the path is opened only when the
/// path is the node database and the link leads to a file; any other file is never opened through
/// one. When SQLite cannot open the file, the error's text is printed and nothing is returned.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Connection> get_connection(
    bool checkifexisting = true, const std::optional<std::string>& database_file_path = std::nullopt);

/// Opens the existing SQLite file at `path`, used as it is, never creating it and never through a
/// symbolic link at `path`, trusted as far as its `origin` allows.
///
/// When it cannot be opened, SQLite's error is printed and nothing returned.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Connection> open_existing_file(const std::filesystem::path& path,
                                                                                 FileOrigin origin = FileOrigin::node);

/// Opens the existing SQLite file at `path` for reading only, as open_existing_file() does
/// otherwise: never creating it, never through a symbolic link at `path`, defensive and trusted as
/// far as its `origin` allows. Nothing on the connection can change the file.
///
/// When it cannot be opened, SQLite's error is printed and nothing returned.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Connection> open_read_only(const std::filesystem::path& path,
                                                                             FileOrigin origin = FileOrigin::node);

/// Opens the node database as get_connection() does, and throws DatabaseError where that returns
/// nothing: for operations that cannot go on without it.
[[nodiscard]] VELQUORRA_NODE_EXPORT Connection connect_node_database();

/// @name One statement on a connection of its own
/// Each of these runs one statement on a new connection to the node database (a missing database
/// ends the process with -2; one that cannot be opened throws DatabaseError).
/// @{

/// Returns the cursor without fetching or committing anything.
[[nodiscard]] VELQUORRA_NODE_EXPORT Cursor execute(std::string_view query, const Params& extra_data = {});
/// Runs the statement and commits it.
VELQUORRA_NODE_EXPORT void update(std::string_view query, const Params& extra_data = {});
/// Runs the statement and commits it (the same as update).
VELQUORRA_NODE_EXPORT void insert(std::string_view query, const Params& extra_data = {});
/// The value of the first row's only column; nothing when there is no row, when that value is
/// NULL, or when the row has two or more columns.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Value> query_one(std::string_view query,
                                                                   const Params& extra_data = {});
/// Every result row, possibly none.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::vector<Row> query_all(std::string_view query, const Params& extra_data = {});

/// @}

/// query_one() on a connection the caller holds, for operations that run all their statements on
/// one connection.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Value> query_one(Connection& connection, std::string_view query,
                                                                   const Params& params = {});

}  // namespace velquorra::database_connection
