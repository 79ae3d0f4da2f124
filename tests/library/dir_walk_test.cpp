#include "library/dir_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library_paths.hpp"
#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::TempDir;

// One line per callback: what the scan sees of a walk, in order.
struct Trace {
  std::vector<std::string> lines;
  void entry(const WalkEntry& e) {
    lines.push_back(std::to_string(static_cast<int>(e.type)) + " " + std::to_string(e.depth) + " " +
                    e.path.string() +
                    (e.stat ? " size " + std::to_string(e.stat->size) : std::string()));
  }
  void error(const WalkError& e) { lines.push_back("error " + e.message); }
  void named(const fs::path& folder, std::string_view name) {
    lines.push_back("named " + folder.string() + " " + std::string(name));
  }
};

// Media files with their metadata, CD+G files by name only, as the scan asks.
FileWanted wanted(std::string_view name) {
  if (!media_extension_of(name).empty()) return FileWanted::NameAndStat;
  return name.ends_with(".cdg") ? FileWanted::Name : FileWanted::No;
}

Trace serial(const fs::path& root) {
  Trace t;
  walk_tree(
      root,
      [&](const WalkEntry& e) {
        // The parallel walk leaves out the regular files it is not asked for, and hands those
        // it wants by name alone over by their folder and name.
        if (e.type != EntryType::File) return t.entry(e);
        const FileWanted w = wanted(e.path.filename().native());
        if (w == FileWanted::Name) return t.named(e.path.parent_path(), e.path.filename().native());
        if (w == FileWanted::NameAndStat) t.entry(e);
      },
      [&](const WalkError& e) { t.error(e); }, true);
  return t;
}

Trace parallel(const fs::path& root) {
  Trace t;
  walk_tree_parallel(
      root, [&](const WalkEntry& e) { t.entry(e); }, [&](const WalkError& e) { t.error(e); },
      wanted, [&](const fs::path& folder, std::string_view name) { t.named(folder, name); });
  return t;
}

TEST(ParallelWalk, ReportsWhatTheSerialWalkReportsInTheSameOrder) {
  TempDir dir;
  const fs::path root = dir.path() / "Karaoke";
  for (int f = 0; f < 12; ++f) {
    const fs::path folder = root / ("Disc " + std::to_string(f)) / (f % 3 == 0 ? "Inner" : "");
    for (int i = 0; i < 20; ++i) {
      put_file(folder / ("Song " + std::to_string(i) + ".mp3"), std::string(i, 'x'));
      put_file(folder / ("Song " + std::to_string(i) + ".cdg"));
    }
    put_file(folder / "Clip.MKV", "abc");
    put_file(folder / "notes.txt");
  }
  // A folder with enough songs that their metadata is read on the worker pool.
  for (int i = 0; i < 600; ++i) {
    put_file(root / "Flat" / ("Flat " + std::to_string(i) + ".mp3"), std::string(i % 7, 'x'));
    put_file(root / "Flat" / ("Flat " + std::to_string(i) + ".cdg"));
  }
  fs::create_directories(root / "Empty");
  fs::create_symlink(root / "Disc 1", root / "Linked folder");
  fs::create_symlink(root / "Disc 1" / "Song 3.mp3", root / "Linked.mp3");

  const Trace expected = serial(root);
  ASSERT_GT(expected.lines.size(), 12u * 21u + 1200u);
  EXPECT_EQ(parallel(root).lines, expected.lines);
  // A root that cannot be read is one error, as in the serial walk.
  EXPECT_EQ(parallel(dir.path() / "missing").lines, serial(dir.path() / "missing").lines);
  ASSERT_EQ(parallel(dir.path() / "missing").lines.size(), 1u);
}

// The program's end cuts the walk short: no folder is read after the stop, and the unfinished
// walk reports nothing.
TEST(ParallelWalk, ReadsNoFurtherFolderOnceStopped) {
  TempDir dir;
  const fs::path root = dir.path() / "Karaoke";
  put_file(root / "Top.mp3");
  put_file(root / "Disc 1" / "Song.mp3");
  put_file(root / "Disc 1" / "Inner" / "Deep.mp3");
  StopFlag stop{false};
  std::vector<std::string> asked;  // the names of the folders read, as the walk asks about them
  Trace t;
  walk_tree_parallel(
      root, [&](const WalkEntry& e) { t.entry(e); }, [&](const WalkError& e) { t.error(e); },
      [&](std::string_view name) {
        asked.emplace_back(name);
        stop = true;  // the root's own listing is read to its end; nothing below it is
        return wanted(name);
      },
      {}, &stop);
  EXPECT_EQ(asked, std::vector<std::string>{"Top.mp3"});
  EXPECT_EQ(t.lines, std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::library
