/*
 * Tests the file helpers on a real folder: atomic writes, whole-file reads, renames that refuse to
 * replace, replacement through a temp file with an exclusive name, and the choice of the data
 * folder. Most tests cause a failure on purpose and then check that the old content survives and
 * no temp file remains. The data folder is settled in two steps, name_data_folder choosing the
 * path from the environment and settle_data_folder creating it, so each step's failure is tested
 * separately.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so names can be reused between tests and leftovers
// can be found by listing it.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orv-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer and not
    // a literal.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup cannot disturb the test's result.
    fs::remove_all(dir_, ec);
  }

  static void put(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file when
    // put returns.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& p) { return read_file(p).value(); }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWithoutLeavingTheTempFile) {
  fs::path target = dir_ / "session_state.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":1}").has_value());
  EXPECT_EQ(get(target), "{\"a\":1}");
  // The length is given because a string built from the bare literal would end at the zero byte.
  // The three bytes must come back whole.
  ASSERT_TRUE(write_file_atomic(target, std::string("x\0y", 3)).has_value());
  EXPECT_EQ(get(target), std::string("x\0y", 3));
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(get(target), "");
  EXPECT_FALSE(fs::exists(dir_ / "session_state.json.tmp"));
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndRemovesItsTempFile) {
  // Parent is a regular file: nothing can be created under it.
  put(dir_ / "plain", "old");
  auto under_file = write_file_atomic(dir_ / "plain" / "x.json", "new");
  ASSERT_FALSE(under_file.has_value());
  // The error names the temp file, the path that could not be created, and not the target.
  EXPECT_EQ(under_file.error(),
            "cannot create " + (dir_ / "plain" / "x.json.tmp").string() + ": Not a directory");
  EXPECT_EQ(get(dir_ / "plain"), "old");

  // Target is a directory: the temp file is written, the rename refused, the temp removed.
  fs::create_directory(dir_ / "folder.json");
  put(dir_ / "folder.json" / "inside", "kept");
  auto over_dir = write_file_atomic(dir_ / "folder.json", "new");
  ASSERT_FALSE(over_dir.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "folder.json.tmp"));
  EXPECT_EQ(get(dir_ / "folder.json" / "inside"), "kept");

  // Temp name taken by a folder: the existing file stays as it was.
  put(dir_ / "busy.json", "old content");
  // A folder with the temp file's name cannot be opened for writing, so the write fails before it
  // reaches the target.
  fs::create_directory(dir_ / "busy.json.tmp");
  ASSERT_FALSE(write_file_atomic(dir_ / "busy.json", "new").has_value());
  EXPECT_EQ(get(dir_ / "busy.json"), "old content");
}

TEST_F(FilesTest, ReadFileReportsWhatItCouldNotRead) {
  std::string big(200000, 'z');
  put(dir_ / "big", big);
  EXPECT_EQ(get(dir_ / "big"), big);
  auto missing = read_file(dir_ / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "cannot open " + (dir_ / "missing.json").string() + ": No such file or directory");
  EXPECT_FALSE(read_file(dir_).has_value());  // a directory is not a file
}

TEST_F(FilesTest, RenameNeverReplacesATarget) {
  put(dir_ / "a", "A");
  put(dir_ / "b", "B");
  // A plain POSIX rename would silently replace b; here both files must keep their content.
  auto refused = rename_no_replace(dir_ / "a", dir_ / "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot move " + (dir_ / "a").string() + " to " +
                                 (dir_ / "b").string() + ": the target already exists");
  EXPECT_EQ(get(dir_ / "a"), "A");
  EXPECT_EQ(get(dir_ / "b"), "B");

  ASSERT_TRUE(rename_no_replace(dir_ / "a", dir_ / "c").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(get(dir_ / "c"), "A");

  EXPECT_FALSE(rename_no_replace(dir_ / "gone", dir_ / "d").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "d"));

  // The system's own error for callers that show it.
  EXPECT_EQ(rename_no_replace_code(dir_ / "c", dir_ / "b"), std::errc::file_exists);
  // A missing source is told apart from a taken target by its error code.
  EXPECT_EQ(rename_no_replace_code(dir_ / "gone", dir_ / "d"),
            std::errc::no_such_file_or_directory);
  // An empty error_code converts to false, so this line expects the move to succeed.
  EXPECT_FALSE(rename_no_replace_code(dir_ / "c", dir_ / "e"));
  EXPECT_EQ(get(dir_ / "e"), "A");
}

// Only the names of this folder apart from those listed.
std::vector<std::string> other_names(const fs::path& dir, std::vector<std::string> known) {
  // The exclusive temp file's name is not known to the test, so leftovers are found as entries
  // that nobody expected.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

TEST_F(FilesTest, ExclusiveTempReplaceKeepsTheOldFileOnFailure) {
  const fs::path target = dir_ / "songbook.csv";
  ASSERT_TRUE(replace_file_from_exclusive_temp(target, "first\n"));
  // Unlike rename_no_replace, this call must overwrite the file written just before.
  ASSERT_TRUE(replace_file_from_exclusive_temp(target, "second\n"));
  EXPECT_EQ(get(target), "second\n");
  EXPECT_TRUE(other_names(dir_, {"songbook.csv"}).empty());

  // The target is a folder: the rename is refused, the temp file goes, the folder stays.
  fs::create_directory(dir_ / "taken.csv");
  auto refused = replace_file_from_exclusive_temp(dir_ / "taken.csv", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::is_a_directory);
  EXPECT_TRUE(other_names(dir_, {"songbook.csv", "taken.csv"}).empty());

  // The parent folder is missing, so the temp file itself cannot be created.
  auto missing = replace_file_from_exclusive_temp(dir_ / "no" / "x.csv", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(get(target), "second\n");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable. The old value is copied first, because a later setenv may
  // invalidate the pointer from getenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Locals are destroyed in reverse order, so nested changes to one variable are undone step by
  // step.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty means the variable was not set before, which differs from one set to an empty string.
  std::optional<std::string> old_;
};

TEST_F(FilesTest, DataFolderIsCreatedPrivateUnderXdgDataHome) {
  // Neither "share" nor "deeper" exists yet, so the parent folders have to be created as well.
  ScopedEnv xdg("XDG_DATA_HOME", (dir_ / "share" / "deeper").c_str());
  fs::path expected = dir_ / "share" / "deeper" / "com.orvella.host";
  EXPECT_EQ(name_data_folder(), expected);
  EXPECT_EQ(settle_data_folder(name_data_folder()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masks out the file type and compares the permission bits: access for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(settle_data_folder(name_data_folder()), expected);  // existing folder is simply used
}

TEST_F(FilesTest, DataFolderFallsBackToHomeThenToNone) {
  // Lasts for the whole test, while the changes in the blocks below end with them.
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  {
    ScopedEnv home("HOME", dir_.c_str());
    EXPECT_EQ(name_data_folder(), dir_ / ".local" / "share" / "com.orvella.host");
  }
  {
    // Relative values are refused for both variables, as they would depend on the working
    // directory.
    ScopedEnv relative_xdg("XDG_DATA_HOME", "relative/share");
    ScopedEnv relative_home("HOME", "relative-home");
    const auto named = name_data_folder();
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error(), "neither XDG_DATA_HOME nor HOME names an absolute folder");
    testing::internal::CaptureStderr();
    // Settling a failed name passes on no path, and prints the reason once to stderr.
    EXPECT_EQ(settle_data_folder(named), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setup: app_data_dir unavailable (neither XDG_DATA_HOME nor HOME names an absolute "
              "folder); falling back to working-directory state files\n");
  }

  put(dir_ / "not-a-folder", "");
  // The name is valid this time, but its parent is a regular file, so the failure comes from
  // creating the folder.
  ScopedEnv xdg("XDG_DATA_HOME", (dir_ / "not-a-folder").c_str());
  testing::internal::CaptureStderr();
  const auto got = settle_data_folder(name_data_folder());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, std::nullopt);
  // rfind with position 0 matches only at the start, so this tests the message's beginning; the
  // system's own error text is left open.
  EXPECT_EQ(err.rfind("setup: Could not create ", 0), 0u) << err;
  EXPECT_NE(err.find("not-a-folder"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace orv
