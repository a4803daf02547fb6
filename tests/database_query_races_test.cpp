// Two processes registering the same new peer, or giving the same new peer its storage folder, at
// the same moment: the look for an existing row and the insertion must not interleave, or both
// find nothing and the peer ends up with two rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/capture.hpp"
#include "support/node_folder.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"

namespace velquorra::database_query {
namespace {

namespace db = velquorra::database_connection;

constexpr std::string_view kPeerKey = "30820222300d06092a864886f70d01010105000382020f00-racing-peer";

// A child process that runs `work` once the parent says go; its console is silenced. It exits 0
// when `work` returns, 3 when it throws. It is forked while the parent holds no connection: SQLite
// connections must not cross a fork.
class Child {
 public:
  explicit Child(const std::function<void()>& work) {
    if (::pipe(go_) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) run(work);
    ::close(go_[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (go_[1] >= 0) ::close(go_[1]);
  }

  void go() {
    ::close(go_[1]);
    go_[1] = -1;
  }

  int exit_status() const {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  [[noreturn]] void run(const std::function<void()>& work) {
    ::close(go_[1]);
    char byte = 0;
    while (::read(go_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::ostringstream ignored;
    console::set_output(ignored);
    try {
      work();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }

  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

struct RaceCase {
  const char* operation;
  const char* first_process_insert;  // what the other process has written but not yet committed
  const char* rows_of_the_peer;      // how many rows the peer has at the end
  std::function<void()> second_process;
};

class RaceTest : public testing::NodeFolderTest {
 protected:
  RaceTest() { create_node_database(); }
};

// The first process has looked, found nothing and inserted the peer's row, and is about to commit
// when the second process runs the same operation. The second must wait for that commit and then
// find the row, instead of reading past the uncommitted row and inserting a second one.
TEST_F(RaceTest, SecondProcessFindsThePeerTheFirstIsRegistering) {
  const std::string key(kPeerKey);
  const RaceCase cases[] = {
      {"insert_node", "INSERT INTO node (ip, port, pubkey, rem) VALUES ('10.2.3.4', '46000', ?, 'first')",
       "SELECT COUNT(*) FROM node WHERE pubkey = ?", [&key] { insert_node("10.2.3.4", 46000, key); }},
      {"get_folder", "INSERT INTO folder (pubkey) VALUES (?)", "SELECT COUNT(*) FROM folder WHERE pubkey = ?",
       [&key] {
         if (get_folder(key) != "1") ::_exit(4);
       }},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.operation);
    db::update("DELETE FROM node");
    db::update("DELETE FROM folder");
    db::update("DELETE FROM sqlite_sequence");
    Child second(c.second_process);
    std::optional<db::Connection> first = db::get_connection();
    ASSERT_TRUE(first);
    first->run("BEGIN IMMEDIATE");
    first->run(c.first_process_insert, {key});
    second.go();
    // Long enough for the second process to reach its look while the row is uncommitted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->commit();
    EXPECT_EQ(second.exit_status(), 0);
    EXPECT_EQ(db::query_one(c.rows_of_the_peer, {key}), Value{std::int64_t{1}});
  }
}

}  // namespace
}  // namespace velquorra::database_query
