// The swicharoo policy: the space, size, small-file and double-size tests in their order, the
// refusal lines in the host program's log, and settings that have no value.
#include "velquorra/accept_swicharoo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

#include "support/capture.hpp"
#include "support/log_capture.hpp"
#include "support/node_folder.hpp"
#include "support/settings.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"

namespace velquorra::accept_swicharoo {
namespace {

namespace db = velquorra::database_connection;
namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::CapturedOutput;
using testing::LogEntry;
using testing::set_int_setting;
using testing::set_text_setting;
using Lines = std::vector<std::string>;
using Entries = std::vector<LogEntry>;

// One megabyte of `max_storage_space_other_mb` is exactly this many bytes, 1048576. A limit of 1
// is therefore met by 1000 shared bytes plus a file of kMiB - 1000 and passed by one more byte.
constexpr std::int64_t kMiB = 1024 * 1024;
// 2^63 - 1, the largest size a caller can pass. Adding anything to it or doubling it leaves the
// 64-bit range, which is what the huge cases probe.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// The three refusal lines are compared character for character with the log, so a change of
// wording in the library has to be made here as well.
constexpr const char* kFull = "Listener: Swicharoo denied because we are full";
constexpr const char* kTooBig = "Listener: Swicharoo denied because their file is too big";
constexpr const char* kMoreThanTwice = "Listener: Swicharoo denied because their file is more than twice ours";

// The four settings of the policy. A policy of nullptr is no row at all; a numeric 0 is stored
// as 0, which the configuration reads as no value.
struct Settings {
  const char* policy;
  std::int64_t max_storage_space_other_mb;
  std::int64_t swicharoo_file_maxsize_kb;
  std::int64_t swicharoo_minsize_accept_all;
};

// The node database has to exist before `apply` or the setting helpers can write rows. A test that
// never calls `apply` runs on the settings a new database comes with, as
// DefaultSettingsAcceptUpTo64MiBWhateverOurs does.
class SwicharooPolicyTest : public testing::NodeFolderTest {
 protected:
  SwicharooPolicyTest() { create_node_database(); }

  // The old policy row is deleted first, so a nullptr policy really leaves none behind. The three
  // numbers are written each time; a test that wants one missing calls `remove_setting` after
  // `apply`, not before it.
  static void apply(const Settings& settings) {
    db::update("DELETE FROM configuration_string WHERE name = 'swicharoo_policy'");
    if (settings.policy != nullptr) set_text_setting("swicharoo_policy", settings.policy);
    set_int_setting("max_storage_space_other_mb", settings.max_storage_space_other_mb);
    set_int_setting("swicharoo_file_maxsize_kb", settings.swicharoo_file_maxsize_kb);
    set_int_setting("swicharoo_minsize_accept_all", settings.swicharoo_minsize_accept_all);
  }

  // Deletes from both tables because a numeric setting can also be kept as text. A row left in the
  // other table could still supply a value and hide the case a test means to set up.
  static void remove_setting(std::string_view name) {
    db::update("DELETE FROM configuration_string WHERE name = ?", {std::string(name)});
    db::update("DELETE FROM configuration_int WHERE name = ?", {std::string(name)});
  }

  // Data this node stores for peers: one file of `bytes` in the working directory's ./data/.
  static void set_shared_data(std::int64_t bytes) {
    // Each call replaces the one file, so the shared total becomes `bytes` and does not add up
    // over a table of cases. The temporary stream closes at the end of the statement, so the full
    // size is on disk before the policy measures it. Zero bytes leaves an empty file.
    fs::create_directories("data/7");
    std::ofstream("data/7/theirs", std::ios::binary | std::ios::trunc) << std::string(bytes, 's');
  }

  // The warning line of a setting that has no value.
  static std::string missing_setting_line(std::string_view name) {
    // The double brackets belong to the text, and the setting's name follows it directly. Tests
    // compare the whole printed line.
    return "#WARNING, could not find information in config file, uses default value[ None ], entry missing= " +
           std::string(name);
  }
};

// --- The four tests at their limits --------------------------------------------------------

struct AcceptanceCase {
  const char* what;
  Settings settings;
  std::int64_t shared_bytes;
  std::int64_t my_file_size;
  std::int64_t their_file_size;
  bool accepted;
  const char* refusal;  // the logged line of a refusal, nullptr when accepted
};

// Space is the tight limit here: 1 MiB in all, against 64 MiB for a single file. GRANT_ALL keeps
// the later tests from refusing a file larger than the small-file size of 65536 bytes.
constexpr Settings kOneMiBSpace{"GRANT_ALL", 1, 65536, 65536};
// The size limit counts in KiB, so 2 admits 2048 bytes and refuses 2049. The 16 GiB of space keeps
// the space test out of the way.
constexpr Settings kTwoKiBFiles{"GRANT_ALL", 16384, 2, 65536};
// The small-file size counts in bytes: 100 passes at once, while 101 has to face the comparison
// with twice our file.
constexpr Settings kMaxDoubleAbove100{"MAX_DOUBLE", 16384, 65536, 100};
// With a small-file size of one byte, nearly every file reaches the double-size test, whose limit
// the cases then set through our own size.
constexpr Settings kMaxDoubleAbove1{"MAX_DOUBLE", 16384, 65536, 1};
// Limits whose byte counts do not fit in 64 bits (2^64 and 2^63 bytes).
constexpr Settings kHugeLimits{"MAX_DOUBLE", std::int64_t{1} << 44, std::int64_t{1} << 53, 1};

// Pairs of rows stand on both sides of each limit. With 1000 shared bytes, kMiB - 999 makes
// 1048577 and is one byte too many. Where two tests would refuse, the expected line shows which
// comes first: 4096 bytes against a 2 KiB maximum still gives the space refusal when the space is
// used up. In the last row twice ours is 2^63, one more than fits; wrapped, it would be negative
// and refuse the file.
const AcceptanceCase kAcceptanceCases[] = {
    {"shared data plus theirs exactly at the space limit", kOneMiBSpace, 1000, 0, kMiB - 1000, true, nullptr},
    {"one byte over the space limit", kOneMiBSpace, 1000, 0, kMiB - 999, false, kFull},
    {"no space left refuses even a small file", kOneMiBSpace, kMiB, 1000, 1, false, kFull},
    {"no space left and theirs too big: the space refusal", {"GRANT_ALL", 1, 2, 65536}, kMiB, 0, 4096, false, kFull},
    {"theirs exactly at the maximum size", kTwoKiBFiles, 0, 0, 2048, true, nullptr},
    {"theirs one byte over the maximum size", kTwoKiBFiles, 0, 1 << 20, 2049, false, kTooBig},
    {"theirs exactly at the small-file size, whatever ours", kMaxDoubleAbove100, 0, 10, 100, true, nullptr},
    {"theirs one byte over the small-file size", kMaxDoubleAbove100, 0, 10, 101, false, kMoreThanTwice},
    {"theirs exactly twice ours", kMaxDoubleAbove1, 0, 500, 1000, true, nullptr},
    {"theirs one byte over twice ours", kMaxDoubleAbove1, 0, 500, 1001, false, kMoreThanTwice},
    {"GRANT_ALL accepts theirs whatever ours", {"GRANT_ALL", 16384, 65536, 1}, 0, 0, 1000000, true, nullptr},
    {"another policy accepts theirs whatever ours", {"FRIENDS_ONLY", 16384, 65536, 1}, 0, 0, 1000000, true, nullptr},
    {"huge limits and sizes do not wrap around", kHugeLimits, 1000, kLargest, kLargest, true, nullptr},
    {"twice a huge file of ours does not wrap around", kHugeLimits, 0, kLargest / 2 + 1, kLargest, true, nullptr},
};

// Every case is decided twice, with the default logging and with logging off. The answer has to be
// the same, and only the log may differ.
TEST_F(SwicharooPolicyTest, EachTestDecidesAtItsLimitAndLogsItsRefusalAtInfoLevel) {
  for (const AcceptanceCase& c : kAcceptanceCases) {
    SCOPED_TRACE(c.what);
    apply(c.settings);
    set_shared_data(c.shared_bytes);
    // An accepted file expects an empty log. A refused one expects a single entry, so a second
    // test that also logged its refusal would fail the case.
    const Entries refusal = c.refusal == nullptr ? Entries{} : Entries{LogEntry{spdlog::level::info, c.refusal}};

    CapturedOutput output;
    {
      // Each call has a log capture of its own in its own block, so the entry of the logged call
      // cannot be counted against the silent one.
      const CapturedLog log;
      EXPECT_EQ(do_accept_swicharoo(c.my_file_size, c.their_file_size), c.accepted);
      EXPECT_EQ(log.entries(), refusal);
    }
    {
      const CapturedLog log;
      EXPECT_EQ(do_accept_swicharoo(c.my_file_size, c.their_file_size, false), c.accepted);
      EXPECT_EQ(log.entries(), Entries{});
    }
    // The output capture spans both calls. All four settings have values in these cases, so no
    // missing-setting warning may appear.
    EXPECT_EQ(output.lines(), Lines{});
  }
}

// The first file is accepted against an empty one of ours, so neither the small-file size nor
// doubling stands in its way. In the second call ours is 1 GiB, far more than half of theirs,
// which leaves the 64 MiB maximum as the reason, and the log confirms it.
TEST_F(SwicharooPolicyTest, DefaultSettingsAcceptUpTo64MiBWhateverOurs) {
  const CapturedLog log;
  EXPECT_TRUE(do_accept_swicharoo(0, 64 * kMiB));
  EXPECT_FALSE(do_accept_swicharoo(1024 * kMiB, 64 * kMiB + 1));
  EXPECT_EQ(log.lines(), Lines{kTooBig});
}

// Our own file under data/local fills the whole 1 MiB by itself. Were it counted, both calls would
// be refused; with only the 24 bytes under data/7 counted, kMiB - 24 fits exactly and kMiB - 23 is
// one byte over.
TEST_F(SwicharooPolicyTest, SpaceTestCountsOnlyDataStoredForPeers) {
  apply(kOneMiBSpace);
  fs::create_directories("data/local");
  std::ofstream("data/local/ours.aes", std::ios::binary) << std::string(kMiB, 'o');
  set_shared_data(24);
  EXPECT_TRUE(storage_space_enough_for_swicharoo(kMiB - 24));
  EXPECT_FALSE(storage_space_enough_for_swicharoo(kMiB - 23));
}

// Above the small-file size this helper says yes to the exact text GRANT_ALL alone, and case
// matters. FRIENDS_ONLY gets no here although the full decision accepts such a file, because there
// a no merely passes it on to the double-size test, which binds MAX_DOUBLE.
TEST_F(SwicharooPolicyTest, SmallFileTestFallsBackToThePolicy) {
  struct Case {
    const char* policy;
    bool above_small_size_accepted;
  };
  const Case cases[] = {{"GRANT_ALL", true}, {"MAX_DOUBLE", false}, {"FRIENDS_ONLY", false}, {"grant_all", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    apply({c.policy, 16384, 65536, 100});
    EXPECT_TRUE(auto_accept_small_file_for_swicharoo(100));
    EXPECT_EQ(auto_accept_small_file_for_swicharoo(101), c.above_small_size_accepted);
  }
}

// --- Terms read once or at every use --------------------------------------------------------

TEST_F(SwicharooPolicyTest, TermsReadOnceKeepWhatTheyFirstReadAndTermsReadAtEveryUseSeeEachChange) {
  struct Case {
    const char* what;
    std::function<void()> change;            // made after the terms' first read
    std::function<bool(OfferTerms&)> probe;  // the decision asked before and after the change
    bool before;                             // its answer before the change
  };
  const Case cases[] = {
      {"a limit raised", [] { set_int_setting("max_storage_space_other_mb", 2); },
       [](OfferTerms& terms) { return storage_space_enough_for_swicharoo(terms, kMiB); }, false},
      {"the shared data grown by a byte", [] { set_shared_data(25); },
       [](OfferTerms& terms) { return storage_space_enough_for_swicharoo(terms, kMiB - 24); }, true},
      {"the policy changed", [] { set_text_setting("swicharoo_policy", "MAX_DOUBLE"); },
       [](OfferTerms& terms) { return auto_accept_small_file_for_swicharoo(terms, 1000); }, true},
  };
  // Opened before any of the changes and kept through all the runs. Terms that read at every use
  // on it must therefore see rows written after the connection was made.
  db::Connection connection = db::connect_node_database();
  for (const bool on_connection : {false, true}) {
    for (const OfferTerms::Reading reading : {OfferTerms::Reading::once, OfferTerms::Reading::every_use}) {
      for (const Case& c : cases) {
        const bool once = reading == OfferTerms::Reading::once;
        SCOPED_TRACE(std::string(c.what) + (once ? ", read once" : ", read at every use") +
                     (on_connection ? ", on the caller's connection" : ""));
        // Puts every run back to 1 MiB of space, 24 shared bytes and GRANT_ALL, since the changes
        // of earlier runs (2 MiB, 25 bytes, MAX_DOUBLE) stay in the database and on disk.
        apply({"GRANT_ALL", 1, 65536, 1});
        set_shared_data(24);
        OfferTerms terms = on_connection ? OfferTerms(reading, connection) : OfferTerms(reading);
        // This probe is also the first read, which fixes the values for terms that read once.
        // Without it they would first read after the change and give the new answer.
        EXPECT_EQ(c.probe(terms), c.before);
        c.change();
        // Each change is chosen to flip the answer. With 24 bytes shared, a file of kMiB - 24 fits
        // exactly; at 25 bytes the sum is 1048577 and it does not. Terms read once must go on
        // giving the old answer.
        EXPECT_EQ(c.probe(terms), once ? c.before : !c.before);
      }
    }
  }
}

// --- Sizes and settings that are not what they should be -----------------------------------

TEST_F(SwicharooPolicyTest, ANegativeSizeOfTheirsIsRefusedWithoutALogLine) {
  // One capture spans all four calls, so neither the single tests nor the whole decision may log
  // anything for a negative size. The smallest 64-bit value is included because it has no positive
  // counterpart in the type.
  const CapturedLog log;
  EXPECT_FALSE(storage_space_enough_for_swicharoo(-1));
  EXPECT_FALSE(auto_accept_small_file_for_swicharoo(-1));
  EXPECT_FALSE(do_accept_swicharoo(100, -1));
  EXPECT_FALSE(do_accept_swicharoo(100, std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(SwicharooPolicyTest, NumericSettingsWithoutAValueCountAsZero) {
  struct Case {
    const char* setting;
    bool stored_as_zero;  // else: no row at all
    std::int64_t their_file_size;
    bool accepted;
    Lines logged;
  };
  // Under MAX_DOUBLE with an empty file of ours, only the small-file test can accept a file.
  const Case cases[] = {
      {"max_storage_space_other_mb", false, 1, false, {kFull}},
      {"max_storage_space_other_mb", true, 1, false, {kFull}},
      {"swicharoo_file_maxsize_kb", false, 1, false, {kTooBig}},
      {"swicharoo_file_maxsize_kb", true, 1, false, {kTooBig}},
      {"swicharoo_minsize_accept_all", false, 0, true, {}},
      {"swicharoo_minsize_accept_all", true, 1, false, {kMoreThanTwice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.stored_as_zero ? " stored as 0" : " missing"));
    // Starts from settings that would let the file through and then spoils exactly one, so both
    // the refusal and the warning can be traced to that setting.
    apply({"MAX_DOUBLE", 16384, 65536, 65536});
    if (c.stored_as_zero) {
      set_int_setting(c.setting, 0);
    } else {
      remove_setting(c.setting);
    }
    CapturedOutput output;
    const CapturedLog log;
    // With the small-file size missing, 0 <= 0 accepts an empty file. Stored as 0, a file of 1
    // byte exceeds it, and 1 is also more than twice our 0 bytes, so the double-size refusal is
    // logged.
    EXPECT_EQ(do_accept_swicharoo(0, c.their_file_size), c.accepted);
    EXPECT_EQ(log.lines(), c.logged);
    // A single warning per decision also pins down that the setting without a value is looked up
    // once, not once per use.
    EXPECT_EQ(output.lines(), Lines{missing_setting_line(c.setting)});
  }
}

// Whether a refusal is logged or not, the same settings are read in the same order: the same
// warnings come, or the same error, with the same result. (A size limit that reads quietly may
// refuse a file before the space test when nothing is logged.)
TEST_F(SwicharooPolicyTest, ARefusalThatLogsNothingWarnsAndThrowsAsALoggedOne) {
  struct Case {
    const char* what;
    const char* size_limit_text;  // the size limit as a text setting; nullptr: no size limit at all
    std::int64_t shared_bytes;
    bool remove_space_limit;
    bool accepted;
    bool thrown;
    Lines printed;
  };
  const Case cases[] = {
      {"no size limit and no space: the limit is never read", nullptr, kMiB, false, false, false, {}},
      {"no size limit and space: the limit warns",
       nullptr,
       0,
       false,
       false,
       false,
       {missing_setting_line("swicharoo_file_maxsize_kb")}},
      {"a size limit that is no number and no space", "lots", kMiB, false, false, false, {}},
      {"a size limit that is no number and space", "lots", 0, false, false, true, {}},
      {"a size limit kept as text refuses theirs", "2", 0, false, false, false, {}},
      {"no space limit and theirs too big",
       "2",
       0,
       true,
       false,
       false,
       {missing_setting_line("max_storage_space_other_mb")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: `apply` writes the size limit as a number, the removal clears it from
    // both tables, and only then is the text form written, so the text is the one value left to
    // read.
    apply(kOneMiBSpace);
    remove_setting("swicharoo_file_maxsize_kb");
    if (c.size_limit_text != nullptr) set_text_setting("swicharoo_file_maxsize_kb", c.size_limit_text);
    if (c.remove_space_limit) remove_setting("max_storage_space_other_mb");
    set_shared_data(c.shared_bytes);
    for (const bool logging : {true, false}) {
      SCOPED_TRACE(logging ? "logged" : "not logged");
      const CapturedLog log;
      CapturedOutput output;
      bool thrown = false;
      try {
        // Theirs is 4096 bytes, over the 2048 that the text "2" allows and over what is left when
        // 1 MiB is already shared. When the call throws, this comparison is not reached, so
        // `accepted` carries no meaning in the row that expects an error.
        EXPECT_EQ(do_accept_swicharoo(0, 4096, logging), c.accepted);
      } catch (const Error&) {
        thrown = true;
      }
      EXPECT_EQ(thrown, c.thrown);
      EXPECT_EQ(output.lines(), c.printed);
    }
  }
}

TEST_F(SwicharooPolicyTest, AMissingPolicyIsNeitherGrantAllNorMaxDouble) {
  apply({"MAX_DOUBLE", 16384, 65536, 100});
  remove_setting("swicharoo_policy");
  CapturedOutput output;
  const CapturedLog log;
  // 101 is above the small-file size of 100, so a yes here would mean GRANT_ALL. The next call
  // would refuse 101 against an empty file of ours if the missing policy counted as MAX_DOUBLE.
  EXPECT_FALSE(auto_accept_small_file_for_swicharoo(101));
  EXPECT_TRUE(do_accept_swicharoo(0, 101));
  EXPECT_EQ(log.lines(), Lines{});
  // Three warnings come from two calls, so the policy is looked up more than once within at least
  // one of them. Caching it would change this count.
  EXPECT_EQ(output.lines(), Lines(3, missing_setting_line("swicharoo_policy")));
}

// With the database gone the numeric limits count as 0, so only an empty file passes the
// small-file test. Unlike a missing row, a missing database prints no warning. The single log line
// comes from the full decision; the two helpers log nothing themselves.
TEST_F(SwicharooPolicyTest, WithoutANodeDatabaseNoLimitAdmitsAFile) {
  fs::remove(database_path());
  CapturedOutput output;
  const CapturedLog log;
  EXPECT_TRUE(auto_accept_small_file_for_swicharoo(0));
  EXPECT_FALSE(auto_accept_small_file_for_swicharoo(1));
  EXPECT_FALSE(storage_space_enough_for_swicharoo(1));
  EXPECT_FALSE(do_accept_swicharoo(10, 1));
  EXPECT_EQ(log.lines(), Lines{kFull});
  EXPECT_EQ(output.lines(), Lines{});
}

TEST_F(SwicharooPolicyTest, NumericSettingsKeptAsTextAreReadAsTheirNumber) {
  apply(kOneMiBSpace);
  // The number 1 written by `apply` has to go first; otherwise the setting would exist both as a
  // number and as text. Blanks around the text are ignored, so " 2 " means 2 MiB.
  remove_setting("max_storage_space_other_mb");
  set_text_setting("max_storage_space_other_mb", " 2 ");
  EXPECT_TRUE(storage_space_enough_for_swicharoo(2 * kMiB));
  EXPECT_FALSE(storage_space_enough_for_swicharoo(2 * kMiB + 1));

  set_text_setting("max_storage_space_other_mb", "2 GiB");
  try {
    // The leading 2 of "2 GiB" must not be taken for the value. Reaching the line after this one
    // means nothing was thrown, which is reported as a failure.
    static_cast<void>(storage_space_enough_for_swicharoo(1));
    ADD_FAILURE() << "a setting that is no number was read as one";
  } catch (const Error& error) {
    // Only the setting's name is required in the message, so the rest of its wording may change
    // freely.
    EXPECT_NE(std::string(error.what()).find("max_storage_space_other_mb"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace velquorra::accept_swicharoo
