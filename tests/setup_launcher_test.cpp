// The installed launcher velquorra-setup, run as a user runs it. Here the installed tool beneath
// libexec is replaced by a stand-in that only tells where and how it was started, so these tests
// need no sandbox: they check the layout, the command line, where the copy goes, when it is
// replaced and that the exit status is the tool's. setup_launcher_e2e_test runs the real tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/installed_tree.hpp"
#include "support/node_folder.hpp"
#include "support/process.hpp"
#include "support/setup_program.hpp"

namespace {

namespace fs = std::filesystem;
using velquorra::testing::FileState;
using velquorra::testing::folder_entries;
using velquorra::testing::InstalledTree;
using velquorra::testing::Lines;
using velquorra::testing::ProcessResult;
using velquorra::testing::read_bytes;
using velquorra::testing::run_process;
using velquorra::testing::split_lines;
using velquorra::testing::TemporaryFolder;
using velquorra::testing::write_bytes;
using velquorra::testing::operator+;

// Equals 0755, the mode that expect_copy_of demands of a placed copy, so files written with it
// differ from a valid copy only in what a test changes on purpose.
const fs::perms kRwxRxRx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;

// Spelled as single characters because in a literal "\x7fELF" the hex escape would also take in
// the E, which is a hexadecimal digit.
const std::string kElfMagic = {'\x7f', 'E', 'L', 'F'};

// Stands in for the setup tool: prints how it was called, from which folder and with which
// arguments, and exits with the status it is told.
const std::string kStandIn =
    "#!/bin/sh\n"
    "echo \"program $0\"\n"
    "echo \"folder $(pwd -P)\"\n"
    "for argument in \"$@\"; do echo \"argument $argument\"; done\n"
    "status=${STAND_IN_STATUS:-0}\n"
    "[ \"$status\" = 0 ] || echo \"setup: ending with $status\" >&2\n"
    "exit \"$status\"\n";

// What the stand-in prints when it runs from `folder` with `arguments`.
Lines stand_in_run(const fs::path& folder, const Lines& arguments = {}) {
  // The script prints `pwd -P`, a path without symbolic links, so the expected folder goes through
  // fs::canonical. That call throws for a missing path, so `folder` must exist by the time this is
  // called, which for a new node folder means after the launch.
  Lines lines = {"program ./setup", "folder " + fs::canonical(folder).string()};
  for (const std::string& argument : arguments) lines.push_back("argument " + argument);
  return lines;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// sticky, setuid and setgid bits, which lets callers compare with 01777. If lstat fails, the test
// is marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

// A regular file (no link) with the stand-in's content, executable as a program file created under
// the umask 022.
void expect_copy_of(const fs::path& copy, const fs::path& tool) {
  // symlink_status does not follow links. With fs::status, a link to the installed tool would pass
  // here and the content comparison below would pass as well.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
  EXPECT_EQ(read_bytes(copy), read_bytes(tool));
  EXPECT_EQ(mode_of(copy), 0755U);
}

// ===========================================================================================

TEST(LauncherLayoutTest, TheToolComponentIsTheLauncherTheToolOffThePathAndTheManualPage) {
  // Keeps the tool that was really installed: this test stands outside the LauncherTest fixture,
  // which would overwrite it with the shell script and defeat the ELF check below.
  const InstalledTree tree;
  // Beside setup's files, the operator's command on the PATH and its manual page.
  const std::string operator_command = (std::filesystem::path(INSTALL_BINDIR) / "velquorra").string();
  const std::string operator_page = (std::filesystem::path(INSTALL_MANDIR) / "man1" / "velquorra.1").string();
  // Comparing whole sets makes an unexpected extra file fail the test just as a missing one does,
  // so a newly installed file of this component has to be added here.
  EXPECT_EQ(tree.files(), (std::set<std::string>{InstalledTree::launcher_path(), InstalledTree::tool_path(),
                                                 InstalledTree::manual_page_path(), operator_command, operator_page}));
  EXPECT_EQ(mode_of(tree.launcher().parent_path() / "velquorra"), 0755U);
  EXPECT_EQ(mode_of(tree.launcher()), 0755U);
  EXPECT_EQ(mode_of(tree.tool()), 0755U);
  EXPECT_EQ(mode_of(tree.manual_page()), 0644U);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same idiom is used for the prefix checks further down.
  EXPECT_EQ(read_bytes(tree.launcher()).rfind("#!/bin/sh\n", 0), 0U);
  EXPECT_EQ(read_bytes(tree.tool()).rfind(kElfMagic, 0), 0U);
  const Lines page = split_lines(read_bytes(tree.manual_page()));
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.front(),
            std::string(R"(.TH VELQUORRA-SETUP 1 "" "Velquorra )") + PROJECT_VERSION + R"(" "User Commands")");
}

// A tree installed from this build with the stand-in in place of the tool, a working folder to
// start the launcher from and another folder for node folders given by absolute path.
class LauncherTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // installed tree. The members are initialized before this body runs, so the tool is already
  // installed when it is overwritten.
  LauncherTest() { place_stand_in(tree_); }

  // Static and given the tree as a parameter, so that tests which install a tree of their own can
  // prepare it in the same way.
  static void place_stand_in(const InstalledTree& tree) { write_bytes(tree.tool(), kStandIn, kRwxRxRx); }

  // The umask belongs to the whole process and is inherited by the launcher it starts. Fixing it
  // at 022 makes the expected modes independent of the caller's shell, and TearDown puts the
  // earlier value back for other tests.
  void SetUp() override { previous_umask_ = ::umask(022); }
  void TearDown() override { ::umask(previous_umask_); }

  // Relative node folders among the arguments resolve against working_, so anything the launcher
  // creates by a relative name shows up there. Environment entries have the form NAME=value.
  ProcessResult launch(const Lines& arguments, const std::vector<std::string>& environment = {}) const {
    return run_process(tree_.launcher(), arguments, working_.path(), environment);
  }

  InstalledTree tree_;
  TemporaryFolder working_;
  TemporaryFolder elsewhere_;

 private:
  mode_t previous_umask_ = 022;
};

// Each row is one command line with the folder it must select and the arguments that must reach
// the tool. The folder argument and "--" are used up by the launcher; only --generate is passed
// on.
TEST_F(LauncherTest, RunsTheToolFromTheNodeFolderWithTheSwitchPassedOn) {
  // Taken before the first run and compared after each case, to show that launching adds nothing
  // to and removes nothing from the installed tree.
  const std::set<std::string> installed = tree_.files();
  const struct {
    const char* name;
    Lines arguments;  // "@/" stands for the folder elsewhere
    std::string node;
    bool node_exists;
    Lines passed;
    std::set<std::string> in_working;  // what the launcher's working folder holds afterwards
  } cases[] = {
      {"no argument: the current folder", {}, ".", true, {}, {"setup"}},
      {"--generate alone: the current folder", {"--generate"}, ".", true, {"--generate"}, {"setup"}},
      {"an existing folder", {"node"}, "node", true, {}, {"node"}},
      {"a missing folder in a missing folder", {"new/node"}, "new/node", false, {}, {"new"}},
      {"an absolute missing folder, then --generate", {"@/node", "--generate"}, "@/node", false, {"--generate"}, {}},
      {"--generate, then an existing folder", {"--generate", "@/node"}, "@/node", true, {"--generate"}, {}},
      {"a folder named like an option, after --", {"--", "--node"}, "--node", false, {}, {"--node"}},
      {"a folder with blanks and quotes",
       {"node 'one' \"two\""},
       "node 'one' \"two\"",
       false,
       {},
       {"node 'one' \"two\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case hide the fixture's notion of a working folder, so in_working lists
    // only what this one run leaves behind. That is also why run_process is called directly below
    // instead of launch().
    const TemporaryFolder working;
    const TemporaryFolder elsewhere;
    const auto resolve = [&](const std::string& text) {
      // For example "@/node" becomes the path of elsewhere followed by "node", while "new/node"
      // and "--generate" are returned unchanged.
      return text.rfind("@/", 0) == 0 ? (elsewhere.path() / text.substr(2)).string() : text;
    };
    const fs::path node = working.path() / resolve(c.node);  // an absolute path replaces the first
    // In the other cases the folder stays missing, and the launcher itself has to create it along
    // with any missing parent, as for "new/node".
    if (c.node_exists) fs::create_directories(node);
    Lines arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(resolve(argument));

    const ProcessResult result = run_process(tree_.launcher(), arguments, working.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Must stop the test on failure, because stand_in_run resolves this folder with fs::canonical
    // and would throw if it were missing.
    ASSERT_TRUE(fs::is_directory(node));
    EXPECT_EQ(split_lines(result.out), stand_in_run(node, c.passed));
    // The node folder holds the copy alone, so a temporary file left over from placing it would be
    // noticed here.
    EXPECT_EQ(folder_entries(node), std::set<std::string>{"setup"});
    expect_copy_of(node / "setup", tree_.tool());
    EXPECT_EQ(folder_entries(working.path()), c.in_working);
    EXPECT_EQ(tree_.files(), installed);
  }
}

TEST_F(LauncherTest, ExitStatusOutputAndDiagnosticsAreTheTools) {
  // Includes 1, which the launcher also uses for its own refusals, and the upper end of the 8-bit
  // range of exit statuses. The checks of both output streams tell a status of 1 from the tool
  // apart from a refusal by the launcher.
  for (const int status : {0, 1, 254, 255}) {
    SCOPED_TRACE(status);
    const fs::path node = elsewhere_.path() / ("node-" + std::to_string(status));
    const ProcessResult result = launch({node.string()}, {"STAND_IN_STATUS=" + std::to_string(status)});
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(split_lines(result.out), stand_in_run(node));
    EXPECT_EQ(result.err, status == 0 ? "" : "setup: ending with " + std::to_string(status) + "\n");
  }
}

TEST_F(LauncherTest, ACopyOfTheInstalledToolIsLeftAsItIs) {
  const fs::path node = elsewhere_.path() / "node";
  // This first run places the copy. It has to succeed, or there would be no file whose state could
  // be compared after the second run.
  ASSERT_EQ(launch({node.string()}).status, 0);
  const FileState first = FileState::of(node / "setup");

  // The second run differs by --generate, so the test also shows that the new argument reaches the
  // tool when the existing copy is reused.
  const ProcessResult again = launch({node.string(), "--generate"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(split_lines(again.out), stand_in_run(node, {"--generate"}));
  EXPECT_EQ(FileState::of(node / "setup"), first);
  EXPECT_EQ(folder_entries(node), std::set<std::string>{"setup"});
}

TEST_F(LauncherTest, AnyOtherFileAtSetupIsReplacedByACopyInOneStep) {
  const struct {
    const char* name;
    // Puts the case's file or link at `setup` before the launch. It also receives the installed
    // tool's path, for cases that copy its content or link to it.
    std::function<void(const fs::path& setup, const fs::path& tool)> place;
  } cases[] = {
      {"an older tool", [](const fs::path& setup, const fs::path&) { write_bytes(setup, "#!/bin/sh\n", kRwxRxRx); }},
      {"the tool's content, not executable",
       [](const fs::path& setup, const fs::path& tool) {
         // Mode 0600 with identical bytes: comparing the content alone would accept this file,
         // although it could not be executed.
         write_bytes(setup, read_bytes(tool), fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a symbolic link to the installed tool",
       [](const fs::path& setup, const fs::path& tool) { fs::create_symlink(tool, setup); }},
      {"a dangling symbolic link",
       [](const fs::path& setup, const fs::path&) { fs::create_symlink(setup.parent_path() / "gone", setup); }},
      // Anyone could have rewritten it in place since: its content proves nothing about the next run.
      {"the tool's content, writable by all",
       [](const fs::path& setup, const fs::path& tool) { write_bytes(setup, read_bytes(tool), fs::perms::all); }},
      {"the tool's content, writable by its group",
       [](const fs::path& setup, const fs::path& tool) {
         // Mode 0775, which differs from an acceptable copy in the group's write bit alone.
         write_bytes(setup, read_bytes(tool), kRwxRxRx | fs::perms::group_write);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryFolder node;
    c.place(node.path() / "setup", tree_.tool());
    // lstat records the inode of the link itself in the two link cases; stat would fail on the
    // dangling one.
    struct stat before {};
    ASSERT_EQ(::lstat((node.path() / "setup").c_str(), &before), 0);
    // Matters most for the link to the installed tool: writing through that link instead of
    // replacing it would alter the tool itself, which the last check of the loop would reveal.
    const FileState tool_before = FileState::of(tree_.tool());

    const ProcessResult result = launch({node.path().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.out), stand_in_run(node.path()));
    expect_copy_of(node.path() / "setup", tree_.tool());
    // Renamed into place: a new file, not the old one written over; no temporary copy is left.
    struct stat after {};
    ASSERT_EQ(::lstat((node.path() / "setup").c_str(), &after), 0);
    // The old entry still exists while its replacement is being written beside it, so the two
    // cannot share an inode number. An equal number would mean that the old file had been
    // overwritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(folder_entries(node.path()), std::set<std::string>{"setup"});
    EXPECT_EQ(FileState::of(tree_.tool()), tool_before);
  }
}

TEST_F(LauncherTest, AFolderAtSetupIsLeftAloneAndNothingRuns) {
  const fs::path node = elsewhere_.path() / "node";
  // A plain mv onto an existing folder would move the file into it and report success. The entry
  // "inside" lets the final check show that nothing was added there or removed.
  fs::create_directories(node / "setup" / "inside");

  const ProcessResult result = launch({node.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(split_lines(result.err), Lines{"velquorra-setup: " + fs::canonical(node).string() +
                                           "/setup is a folder; move it away so the tool can be placed there"});
  EXPECT_EQ(folder_entries(node), std::set<std::string>{"setup"});
  EXPECT_EQ(folder_entries(node / "setup"), std::set<std::string>{"inside"});
}

TEST_F(LauncherTest, AWrongCommandLineIsRefusedWithNothingTouched) {
  // Follows each refusal of the command line as a second line. These end with status 2, while
  // refusals over folders or a missing tool end with 1.
  const Lines hint = {"Try 'velquorra-setup --help' for more information."};
  const struct {
    // The row with "--" shows that the word after it counts as a second folder. The last row
    // passes one empty argument, which is an error, unlike passing none, which selects the current
    // folder.
    Lines arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"node", "-g"}, "unknown option '-g'"},
      {{"--generate=yes"}, "unknown option '--generate=yes'"},
      {{"one", "two"}, "more than one node folder: 'one' and 'two'"},
      {{"one", "--generate", "--", "two"}, "more than one node folder: 'one' and 'two'"},
      {{""}, "the node folder is an empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult result = launch(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(split_lines(result.err), Lines{"velquorra-setup: " + c.message} + hint);
    // The relative names in the table, such as "node" and "one", would appear here if a folder
    // were created before the whole command line had been checked.
    EXPECT_TRUE(fs::is_empty(working_.path()));
  }
}

TEST_F(LauncherTest, HelpAndVersionPrintAndTouchNothing) {
  const struct {
    // --help and --version win wherever they stand: a node folder before them is not created, and
    // the unknown option after --help raises no error.
    Lines arguments;
    bool shows_version;
  } cases[] = {
      {{"--help"}, false},         {{"-h"}, false},
      {{"node", "--help"}, false}, {{"--help", "--bogus"}, false},
      {{"--version"}, true},       {{"--generate", "--version", "node"}, true},
  };
  for (const auto& c : cases) {
    // Gives for example "--generate and 2 more" for the last row. front() requires each row to
    // have at least one argument.
    SCOPED_TRACE(c.arguments.front() + " and " + std::to_string(c.arguments.size() - 1) + " more");
    const ProcessResult result = launch(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (c.shows_version) {
      EXPECT_EQ(result.out, std::string("velquorra-setup (Velquorra) ") + PROJECT_VERSION + "\n");
    } else {
      const Lines lines = split_lines(result.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "Usage: velquorra-setup [NODE_FOLDER] [--generate]");
      // What it does with the folder, what ends up there, its switches and where to read more.
      for (const char* word : {"NODE_FOLDER/setup", "ostrelle.db", "secret_key", "public_key", "\"trans\"",
                               "--generate", "--version", "velquorra-setup(1)"}) {
        // Looks for key words and not the full text, so the help can be reworded freely as long as
        // these topics stay in it.
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
      }
    }
    EXPECT_TRUE(fs::is_empty(working_.path()));
  }
}

TEST_F(LauncherTest, FindsTheToolFromItsOwnRealLocation) {
  const struct {
    const char* name;
    // Prepares the tree and gives the launcher path to run, absolute or relative to the working
    // folder.
    std::function<fs::path(InstalledTree& tree, const fs::path& working)> prepare;
    InstalledTree::Placement placement;
  } cases[] = {
      {"the installed tree", [](InstalledTree& tree, const fs::path&) { return tree.launcher(); },
       InstalledTree::Placement::kPrefix},
      {"a tree staged under DESTDIR, as a package unpacks",
       [](InstalledTree& tree, const fs::path&) { return tree.launcher(); }, InstalledTree::Placement::kStaged},
      {"the tree moved to another folder",
       [](InstalledTree& tree, const fs::path&) {
         // Moves the tree after installation, so a launcher that relied on the absolute prefix it
         // was installed under would no longer find the tool.
         tree.move_to("moved");
         return tree.launcher();
       },
       InstalledTree::Placement::kPrefix},
      {"a symbolic link in a folder on the PATH",
       [](InstalledTree& tree, const fs::path& working) {
         fs::create_directory(working / "bin");
         // The folder of this link has no installed tool near it, so the launcher has to follow
         // the link to its real file before it looks for the tool.
         fs::create_symlink(tree.launcher(), working / "bin" / "velquorra-setup");
         return working / "bin" / "velquorra-setup";
       },
       InstalledTree::Placement::kPrefix},
      {"a relative path",
       [](InstalledTree& tree, const fs::path& working) {
         // The path is relative to the folder the launcher is started in, so it must be resolved
         // before any change into the node folder; afterwards it would lead elsewhere.
         return fs::relative(tree.launcher(), fs::canonical(working));
       },
       InstalledTree::Placement::kPrefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own tree because the placement differs and one of them moves it. The
    // fixture's tree_ is not used here.
    InstalledTree tree({"tool"}, c.placement);
    place_stand_in(tree);
    const TemporaryFolder working;
    const fs::path launcher = c.prepare(tree, working.path());
    // The case's name serves as a new, missing node folder, so no case finds a copy left by an
    // earlier one. The names contain blanks, which tests quoting as well.
    const fs::path node = elsewhere_.path() / c.name;

    const ProcessResult result = run_process(launcher, {node.string(), "--generate"}, working.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.out), stand_in_run(node, {"--generate"}));
    expect_copy_of(node / "setup", tree.tool());
  }
}

TEST_F(LauncherTest, RefusesAMissingToolAndTheToolsOwnFolder) {
  for (const bool tool_missing : {true, false}) {
    SCOPED_TRACE(tool_missing ? "the tool is missing" : "the node folder is the installed tool's folder");
    // A separate tree for each round, since the first one deletes the tool that the second one
    // needs.
    InstalledTree tree;
    place_stand_in(tree);
    const fs::path tool_folder = fs::canonical(tree.tool().parent_path());
    const fs::path node = tool_missing ? elsewhere_.path() / "node" : tool_folder;
    // Removed before the file list is taken, so the later comparison also shows that the launcher
    // did not put anything in the tool's place.
    if (tool_missing) fs::remove(tree.tool());
    const auto tree_before = tree.files();

    const ProcessResult result = run_process(tree.launcher(), {node.string()}, working_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const Lines lines = split_lines(result.err);
    ASSERT_EQ(lines.size(), 1U) << result.err;
    if (tool_missing) {
      // The message names the place where the tool belongs.
      const std::string start = "velquorra-setup: the setup tool is missing at ";
      const std::string end = "; is Velquorra installed completely?";
      ASSERT_EQ(lines[0].rfind(start, 0), 0U) << lines[0];
      // Demands at least one character between the two fixed parts. It also keeps the unsigned
      // subtraction for the path's length from wrapping around.
      ASSERT_GT(lines[0].size(), start.size() + end.size());
      EXPECT_EQ(lines[0].substr(lines[0].size() - end.size()), end);
      // Cuts out the path between the fixed parts: `start` has 46 characters and `end` 36, so a
      // line of 100 characters would hold a path of 18, beginning at index 46.
      const fs::path named = lines[0].substr(start.size(), lines[0].size() - start.size() - end.size());
      // The file no longer exists, so fs::canonical would throw. weakly_canonical resolves the
      // part that exists and lets two spellings of the same place compare equal.
      EXPECT_EQ(fs::weakly_canonical(named), fs::weakly_canonical(tree.tool()));
    } else {
      EXPECT_EQ(lines[0],
                "velquorra-setup: " + node.string() + " is the folder of the installed tool, not a node folder");
    }
    EXPECT_EQ(tree.files(), tree_before);
    // In the round with the missing tool this shows that the launcher looks for the tool before it
    // creates the node folder.
    EXPECT_FALSE(fs::exists(elsewhere_.path() / "node"));
  }
}

TEST_F(LauncherTest, UnderAnOpenUmaskTheNodeFolderAndTheCopyAreWritableByTheirOwnerOnly) {
  const fs::path node = elsewhere_.path() / "parent" / "node";
  ::umask(0);
  // With a umask of 0 nothing is masked from the modes the launcher asks for, so a plain mkdir
  // would give 0777. The umask goes back to 022 right after the run, before the checks.
  const ProcessResult result = launch({node.string()});
  ::umask(022);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(split_lines(result.out), stand_in_run(node));
  EXPECT_EQ(mode_of(node), 0700U);
  // The parent was missing too, so the restriction has to cover each folder the launcher creates
  // on the way and not just the last.
  EXPECT_EQ(mode_of(node.parent_path()), 0700U);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(node / "setup")));
  EXPECT_EQ(mode_of(node / "setup"), 0755U);
}

TEST_F(LauncherTest, ANodeFolderOthersMayWriteIsRefusedWithNothingPlaced) {
  // 0775 opens the folder to the group alone and 0757 to others alone, so each bit is tested by
  // itself. With 01777 the sticky bit does not help: it is accepted on a folder above, but not on
  // the node folder, where others could still add files.
  for (const mode_t mode : {0777, 0775, 0757, 01777}) {
    SCOPED_TRACE(mode);
    const TemporaryFolder node;
    // Set with chmod because the umask of 022 would strip the write bits from a mode given at
    // creation.
    ASSERT_EQ(::chmod(node.path().c_str(), mode), 0);
    char mode_text[8];
    // Four octal digits with leading zeros, as in the launcher's message: 0775 gives "0775" and
    // 01777 gives "1777".
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));

    const ProcessResult result = launch({node.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(split_lines(result.err),
              Lines{"velquorra-setup: the node folder " + fs::canonical(node.path()).string() +
                    " can be written by other users (mode " + mode_text +
                    "); the node keeps its state only in a folder of its own until only its owner may write it "
                    "(chmod go-w)"});
    EXPECT_EQ(folder_entries(node.path()), std::set<std::string>{});
    EXPECT_EQ(mode_of(node.path()), static_cast<unsigned>(mode)) << "never chmod-ed";
  }
}

// Whoever may rename the entries of a folder above the node folder could swap the node folder
// under the launcher or the tool: such a folder is refused unless its sticky bit keeps others from
// renaming what is not theirs. A refusal creates nothing, not even a missing node folder.
TEST_F(LauncherTest, AFolderAboveTheNodeFolderOthersMayWriteIsRefusedWithNothingCreated) {
  const std::string refusal = "another user could put a folder of their own in place of the node folder";
  const struct {
    const char* name;
    // With top/above/parent/node, 1 selects "parent" and 2 selects "above".
    int levels_up;  // How far above the node folder the culprit is.
    mode_t mode;
    bool node_exists;
    bool refused;
  } cases[] = {
      {"parent writable by all", 1, 0777, true, true},
      {"parent writable by its group, node folder missing", 1, 0775, false, true},
      {"grandparent writable by others", 2, 0757, true, true},
      {"grandparent writable by all, node folder and parent missing", 2, 0777, false, true},
      {"parent shared with the sticky bit", 1, 01777, true, false},
      {"parent shared with the sticky bit, node folder missing", 1, 01777, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryFolder top;
    const fs::path node = top.path() / "above" / "parent" / "node";
    // When the node folder is to be missing, only "above" is created, so "parent" does not exist
    // yet either.
    fs::create_directories(c.node_exists ? node : top.path() / "above");
    fs::path culprit = node;
    for (int level = 0; level < c.levels_up; ++level) culprit = culprit.parent_path();
    // Needed for a missing node folder with levels_up 1: "parent" must exist to be given its mode.
    // With levels_up 2 the culprit is "above", which already exists, and "parent" stays missing.
    if (!fs::exists(culprit)) fs::create_directories(culprit);
    ASSERT_EQ(::chmod(culprit.c_str(), c.mode), 0);
    const std::set<std::string> entries_before = folder_entries(culprit);

    const ProcessResult result = launch({node.string()});
    // Sticky folders let the run go ahead, even when the node folder has to be created inside one.
    // The checks after this block apply to refusals only.
    if (!c.refused) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(split_lines(result.out), stand_in_run(node));
      continue;
    }
    char mode_text[8];
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        split_lines(result.err),
        Lines{"velquorra-setup: the folder " + fs::canonical(culprit).string() + " above the node folder " +
              (c.node_exists ? fs::canonical(node).string() : node.string()) + " can be written by other users (mode " +
              mode_text + ") and has no sticky bit; " + refusal + " until only its owner may write it (chmod go-w)"});
    // With the node folder missing, this also catches a "parent" or "node" created before the
    // refusal.
    EXPECT_EQ(folder_entries(culprit), entries_before);
    EXPECT_EQ(fs::exists(node), c.node_exists);
    if (c.node_exists) {
      EXPECT_EQ(folder_entries(node), std::set<std::string>{});
    }
    EXPECT_EQ(mode_of(culprit), static_cast<unsigned>(c.mode)) << "never chmod-ed";
  }
}

// The launcher enters the node folder before it checks it and then works only in ".": a node
// folder renamed away and replaced by another one after the check (here by a cmp on the PATH that
// does it while the launcher compares its copy) still gets the copy and the run, and the folder put
// in its place gets nothing.
TEST_F(LauncherTest, ANodeFolderSwappedAfterItsCheckKeepsTheCopyAndTheRun) {
  const fs::path node = elsewhere_.path() / "node";
  const fs::path moved = elsewhere_.path() / "node.moved";
  const fs::path tools = elsewhere_.path() / "tools";
  fs::create_directories(node);
  fs::create_directories(tools);
  // An executable regular file with other content gives the launcher something to compare, so the
  // cmp below is called, and the file then has to be replaced.
  write_bytes(node / "setup", "#!/bin/sh\necho an older tool\n", kRwxRxRx);
  // The script renames the node folder, creates an empty one under the old name and then hands
  // over to the real cmp. The absolute path in the exec keeps it from finding itself through PATH
  // again.
  write_bytes(tools / "cmp",
              "#!/bin/sh\nmv -- '" + node.string() + "' '" + moved.string() + "' && mkdir -- '" + node.string() +
                  "'\nexec /usr/bin/cmp \"$@\"\n",
              kRwxRxRx);
  const char* path = std::getenv("PATH");
  // The folder with the substitute cmp comes first in PATH, and the rest is kept so that other
  // commands are still found. getenv returns null for an unset variable, which must not be
  // appended to a string, hence the default.
  const ProcessResult result =
      launch({node.string()}, {"PATH=" + tools.string() + ":" + (path ? path : "/usr/bin:/bin")});
  EXPECT_EQ(result.status, 0) << result.err;
  // `pwd -P` reports the folder's present name, so "node.moved" proves that the tool ran in the
  // folder that was checked, not in the one now found at the original path.
  EXPECT_EQ(split_lines(result.out), stand_in_run(moved));
  expect_copy_of(moved / "setup", tree_.tool());
  EXPECT_EQ(folder_entries(moved), std::set<std::string>{"setup"});
  EXPECT_EQ(folder_entries(node), std::set<std::string>{});
}

}  // namespace
