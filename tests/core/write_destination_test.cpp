// The one destination check of every file a command writes where the operator says: the program's
// own files by any name, what is not a regular file, links and relative paths are refused, each
// with its own text; anything else passes.
#include "core/write_destination.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

// A temporary data folder holding a catalog and one earlier snapshot, with an OwnFiles that covers
// both. Each test gets a new instance, so links made in one are not seen by another.
class WriteDestination : public ::testing::Test {
 protected:
  WriteDestination() {
    fs::create_directories(data / "pre-restore" / "1700000000");
    fs::create_directories(data / "sub");
    std::ofstream(db) << "SQLite format 3";
    std::ofstream(data / "pre-restore" / "1700000000" / "karaoke_catalog.db") << "old";
    // The first list names single files, the second folders whose whole content counts as own. The
    // -wal, -shm, session state and lock paths are never created here, so they can be recognised
    // only by name.
    own = OwnFiles({db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm"),
                    data / "session_state.json", dir / "run" / "orvella.sock.lock"},
                   {data / "pre-restore"});
  }
  std::string own_text(const fs::path& p) {
    return "Refusing to overwrite Orvella's own data file: " + p.string();
  }
  std::string refused(const fs::path& p, const std::string& why) {
    return "Refusing to write to " + p.string() + ": " + why;
  }
  std::string answer(const fs::path& p) {
    auto r = check_write_destination(own, p);
    return r ? std::string("ok") : r.error();
  }

  // Members are initialised in this order: data is built from dir and db from data, so moving one
  // up would read a path not yet constructed.
  testing::TempDir dir{"orv-dest"};
  fs::path data = dir / "data";
  fs::path db = data / "karaoke_catalog.db";
  OwnFiles own;
};

TEST_F(WriteDestination, OwnFilesAreRefusedByAnyName) {
  fs::create_symlink(db, dir / "catalog-link.csv");
  // A hard link has no target to resolve: it is a second name of the same file, so only the file's
  // identity on disk can give it away.
  fs::create_hard_link(db, dir / "catalog-hard.csv");
  fs::create_symlink(data, dir / "data-link");
  fs::create_hard_link(data / "pre-restore" / "1700000000" / "karaoke_catalog.db",
                       dir / "snapshot-hard.csv");
  const fs::path names[] = {
      db,
      fs::path(db.string() + "-wal"),  // not there now: refused by name
      fs::path(db.string() + "-shm"),
      data / "session_state.json",
      dir / "run" / "orvella.sock.lock",
      data / "sub" / ".." / "karaoke_catalog.db",
      dir / "data-link" / "karaoke_catalog.db",
      dir / "catalog-link.csv",
      dir / "catalog-hard.csv",
      data / "pre-restore" / "1700000000" / "karaoke_catalog.db",
      data / "pre-restore" / "new.csv",
      dir / "data-link" / "pre-restore" / "x.csv",
      dir / "snapshot-hard.csv",
  };
  for (const auto& p : names) {
    SCOPED_TRACE(p.string());
    // The text carries the path as given, not what it resolves to. catalog-link.csv gets this text
    // too, not the one for symbolic links, so the own-file answer must take precedence over the
    // link answer.
    EXPECT_EQ(answer(p), own_text(p));
    EXPECT_TRUE(own.holds(p));
  }
}

TEST_F(WriteDestination, WhatIsNoRegularFileLinksAndRelativePathsAreRefused) {
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  std::ofstream(dir / "other.csv") << "x";
  fs::create_symlink(dir / "other.csv", dir / "link.csv");
  fs::create_directory(dir / "folder.csv");
  EXPECT_EQ(answer(dir / "pipe.csv"),
            refused(dir / "pipe.csv", "it is a named pipe (FIFO), not a file"));
  EXPECT_EQ(answer("/dev/null"), refused("/dev/null", "it is a device, not a file"));
  // The target is a plain file that passes by itself below, so being a link is the only reason to
  // refuse.
  EXPECT_EQ(answer(dir / "link.csv"),
            refused(dir / "link.csv", "it is a symbolic link, not a file"));
  EXPECT_EQ(answer(dir / "folder.csv"), refused(dir / "folder.csv", "it is a folder, not a file"));
  EXPECT_EQ(answer("songbook.csv"),
            refused("songbook.csv", "it is a relative path; give the full path of the file"));
  // Refused for being relative, even though from some working directory it could lead to the
  // catalog.
  EXPECT_EQ(answer("../data/karaoke_catalog.db"),
            refused("../data/karaoke_catalog.db",
                    "it is a relative path; give the full path of the file"));
  EXPECT_EQ(answer(""), "Refusing to write: no file was named");

  EXPECT_EQ(answer(dir / "other.csv"), "ok");  // an existing regular file is replaced
  EXPECT_EQ(answer(dir / "new.csv"), "ok");
  // Begins with the catalog's whole name but is another file: own names must match whole, not as a
  // prefix.
  EXPECT_EQ(answer(data / "karaoke_catalog.db.csv"), "ok");
  EXPECT_EQ(answer(dir / "no-folder" / "x.csv"), "ok");  // for the write to report
}

TEST_F(WriteDestination, FoldersToWriteIntoAreRefusedInsideTheOwnOnes) {
  auto folder = [&](const fs::path& p) {
    auto r = check_write_folder(own, p);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(folder(data / "pre-restore"),
            "Refusing to write into Orvella's own data folder: " + (data / "pre-restore").string());
  EXPECT_EQ(folder(data / "pre-restore" / "1700000000"),
            "Refusing to write into Orvella's own data folder: " +
                (data / "pre-restore" / "1700000000").string());
  EXPECT_EQ(folder("backups"),
            refused("backups", "it is a relative path; give the full path of the folder"));
  EXPECT_EQ(folder(dir / "backups"), "ok");
  // The data folder itself passes although it holds the catalog: only the folders listed in
  // OwnFiles, and what lies in them, are refused.
  EXPECT_EQ(folder(data), "ok");
}

}  // namespace
}  // namespace orv
