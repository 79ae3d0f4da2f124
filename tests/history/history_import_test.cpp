// Importing other hosts' history: which kind a file is, the kinds refused with their texts,
// OpenKJ's Regular Singers export, folders of per-singer files, and what ends up written.
#include "history/history_import.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/write_destination.hpp"
#include "history/delimited_parser.hpp"
#include "history/history_export.hpp"
#include "history/history_file.hpp"
#include "history/import_writer.hpp"
#include "history/regular_singers.hpp"
#include "history_fixture.hpp"
#include "support/bytes_read.hpp"

namespace orv::history::testing {
namespace {

// The explicit length of 16 keeps the NUL that ends the header. Built from the bare literal, the
// string would stop at its 15 visible characters.
const std::string kSqliteHeader("SQLite format 3\0", 16);

// The cases fix the order of the checks: a signature in the bytes beats the name, a known
// extension beats the text, and only then does the first character decide. So a SQLite header wins
// under history.csv, while plain comma text stays Text under history.db.
TEST(HistoryFileKind, FirstBytesThenNameThenTheFirstCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* file;
    HistoryFileKind kind;
  };
  // The prefix holds NUL bytes, so its length must be given or the string would be empty. Four
  // bytes plus the 15 characters of the name make 19, and the ACE value stops right there to check
  // that a file with nothing after its header is still recognised.
  const std::string jet = std::string("\0\1\0\0", 4) + "Standard Jet DB" + std::string(8, '\0');
  const std::string ace = std::string("\0\1\0\0", 4) + "Standard ACE DB";
  // Fourteen filler bytes put the signature at offset 14, and the .dat name used below leaves the
  // bytes alone to identify the file.
  const std::string tops = std::string(14, 'x') + "tOpS" + "rest";
  // The JSON cases cover the looks past the first byte: white space before the bracket is skipped,
  // and in UTF-16 the brace is found behind the two-byte mark. The name ".json" is all stem and no
  // extension, so its text decides.
  const std::vector<Case> cases = {
      {"SQLite header under a csv name", kSqliteHeader + "rest", "history.csv",
       HistoryFileKind::Sqlite},
      {"comma text under a db name", "Singer,Title\nA,B\n", "history.db", HistoryFileKind::Text},
      {"Jet header", jet, "history.csv", HistoryFileKind::Access},
      {"ACE header, exactly 19 bytes", ace, "x", HistoryFileKind::Access},
      {"zip signature, any extension", std::string("PK\3\4") + "more", "history.csv",
       HistoryFileKind::Archive},
      {"TPS extension in capitals", "Singer,Title\n", "HISTORY.TPS", HistoryFileKind::TopSpeed},
      {"TopSpeed signature", tops, "history.dat", HistoryFileKind::TopSpeed},
      {"mdb extension", "whatever", "h.mdb", HistoryFileKind::Access},
      {"accdb extension", "whatever", "h.Accdb", HistoryFileKind::Access},
      {"json extension", "Singer,Title", "h.json", HistoryFileKind::Json},
      {"bracket first under a txt name", "  \n\t[ {\"name\": \"A\"} ]", "notes.txt",
       HistoryFileKind::Json},
      {"brace first in UTF-16", std::string("\xFF\xFE{\0", 4), "notes.txt", HistoryFileKind::Json},
      {"under four bytes, csv", "ab", "h.csv", HistoryFileKind::Text},
      {"leading dot is no extension", "x", ".json", HistoryFileKind::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_file_kind(c.bytes, c.file), c.kind);
  }
}

// Two families are accepted. A date that starts as YYYY-MM-DD is trimmed, its T becomes a space
// and its tail is kept, a Z included. The weekday form is rebuilt into that order with a two-digit
// day, so "Mar 2" gives "03-02". Whatever fits neither gives an empty string, not an error.
TEST(NormalizeLastplay, IsoLikeAndWeekdayForms) {
  // The refused weekday forms each break one rule: the month's exact case, a day from 1 to 31, an
  // hour of two digits, the leading weekday. For years, 1990 passes and 1989 does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  2024-03-02T21:15:00.000  ", "2024-03-02 21:15:00.000"},
      {"2024-03-02T21:15:00Z", "2024-03-02 21:15:00Z"},
      {"2024-03-02", "2024-03-02"},
      {"2024-3-2 x", ""},
      {"Sat Mar 2 21:15:00 2024", "2024-03-02 21:15:00"},
      {"Sat  Dec\t31   09:05:07 1990", "1990-12-31 09:05:07"},
      {"Sat MAR 2 21:15:00 2024", ""},
      {"Sat Mar 32 21:15:00 2024", ""},
      {"Sat Mar 0 21:15:00 2024", ""},
      {"Sat Mar 2 21:15:00 1989", ""},
      {"Sat Mar 2 1:15:00 2024", ""},
      {"Mar 2 21:15:00 2024", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_lastplay(in), out) << in;
}

// Bad entries cost only themselves: the rest of the list is still read and the call succeeds.
TEST(RegularSingers, ReadsSingersSongsCountsAndDates) {
  // Only a usable whole number counts as plays. Zero, a negative, a fraction, a quoted "4" and the
  // largest unsigned 64-bit value each fall back to 1. A song needs a title that is non-blank
  // text, and a singer needs a name, or the songs under it are dropped.
  const std::string text = R"([
    {"name": "  Ann ", "songs": [
      {"title": "Waterloo", "artist": " Abba ", "plays": 3, "lastplay": "Sat Mar 2 21:15:00 2024"},
      {"title": "Zero", "plays": 0}, {"title": "Negative", "plays": -3},
      {"title": "Fraction", "plays": 2.5}, {"title": "Text", "plays": "4"},
      {"title": "Huge", "plays": 18446744073709551615},
      {"title": "  "}, {"artist": "No title"}, {"title": 7}]},
    {"name": "", "songs": [{"title": "Lost"}]},
    {"songs": [{"title": "Lost too"}]},
    {"name": "Bob"},
    {"name": "Cy", "songs": "not a list"},
    "not an object"
  ])";
  auto read = read_regular_singers_text(text);
  ASSERT_TRUE(read) << read.error();
  // The three are Ann, Bob and Cy: an object with a name counts as a singer even when it yields no
  // plays, as Bob's and Cy's do not.
  EXPECT_EQ(read->label, "OpenKJ Regular Singers export (3 singers)");
  // Six of Ann's nine songs survive. The blank title, the missing one and the numeric one are
  // gone, names and artists are trimmed, and a missing artist or date is an empty string.
  const std::vector<ImportedPlay> expected{{"Ann", "Abba", "Waterloo", "2024-03-02 21:15:00", 3},
                                           {"Ann", "", "Zero", "", 1},
                                           {"Ann", "", "Negative", "", 1},
                                           {"Ann", "", "Fraction", "", 1},
                                           {"Ann", "", "Text", "", 1},
                                           {"Ann", "", "Huge", "", 1}};
  EXPECT_EQ(read->plays, expected);
}

// Three different failures keep their own texts: a root that is not a list, a well-formed list
// that yields no song, and text that does not parse.
TEST(RegularSingers, Refusals) {
  EXPECT_EQ(read_regular_singers_text("{\"name\": \"Ann\"}").error(), kJsonRootNotList);
  EXPECT_EQ(read_regular_singers_text("[{\"name\": \"Ann\", \"songs\": []}]").error(),
            kJsonWithoutPlays);
  // The position counts from 1, and the bracket after the comma is the fourth character of "[1,]".
  EXPECT_EQ(read_regular_singers_text("[1,]").error(),
            "Not readable as JSON: trailing comma at line 1 column 4");
  // Marks at the start, however many, are no part of the document.
  EXPECT_TRUE(
      read_regular_singers_text("\xEF\xBB\xBF\xEF\xBB\xBF[{\"name\":\"A\",\"songs\":"
                                "[{\"title\":\"T\"}]}]"));
}

class HistoryImport : public HistoryTest {};

// The contents "anything" match no signature, so the extension alone gets the first two files
// refused, while the zip is refused for its bytes despite its csv name.
TEST_F(HistoryImport, RefusedKindsAndMissingPathsWriteNothing) {
  const auto access = write("karma.mdb", "anything");
  const auto tps = write("History.tps", "anything");
  const auto zip = write("backup.csv", std::string("PK\3\4") + "zip");
  EXPECT_EQ(import_history_file(db_path(), access).error(), kAccessRefusal);
  EXPECT_EQ(import_history_file(db_path(), tps).error(), kTopSpeedRefusal);
  EXPECT_EQ(import_history_file(db_path(), zip).error(), kArchiveRefusal);
  EXPECT_EQ(import_history_file(db_path(), dir() / "missing.csv").error(),
            "File not found: " + (dir() / "missing.csv").string());
  // The path must be of the right sort as well as exist: a folder handed to the file import, and
  // below it a file handed to the folder import, are reported as not found.
  EXPECT_EQ(import_history_file(db_path(), dir()).error(), "File not found: " + dir().string());
  EXPECT_EQ(import_history_folder(db_path(), access).error(),
            "Folder not found: " + access.string());
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM performance_history"), 0);
}

// The file is named .txt and starts with a byte order mark, so this runs the whole path: decoding,
// telling the kind by the first character, reading the songs and writing the rows.
TEST_F(HistoryImport, RegularSingersExportInUtf16IsWritten) {
  const std::u16string json =
      u"\uFEFF[{\"name\":\"Zo\u00eb\",\"songs\":[{\"title\":\"Caf\u00e9\","
      u"\"artist\":\"A\",\"plays\":2,\"lastplay\":\"2024-03-02T21:15:00\"}]}]";
  std::string bytes;
  // Each unit is written low byte first, which makes the text UTF-16LE. The mark U+FEFF becomes FF
  // FE, and every character used here fits in one unit.
  for (char16_t u : json) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  const auto file = write("singers.txt", bytes);
  auto summary = import_history_file(db_path(), file);
  ASSERT_TRUE(summary) << summary.error();
  // A count of 2 becomes two identical rows, since the history table holds one row per performance
  // and has no count of its own here.
  EXPECT_EQ(summary->detail,
            "Imported 2 performances for 1 singers (OpenKJ Regular Singers export (1 singers))");
  EXPECT_EQ(q_rows("SELECT singer_name, artist, title, sung_at, source FROM performance_history"),
            (std::vector<std::string>{"Zo\u00eb|A|Caf\u00e9|2024-03-02 21:15:00|import",
                                      "Zo\u00eb|A|Caf\u00e9|2024-03-02 21:15:00|import"}));
}

// The program's own CSV export reads back as the history it was made from: quoted fields keep
// their commas, doubled quotes and line feeds, a carriage return and line feed included.
TEST_F(HistoryImport, TheCsvExportReadsBackWhole) {
  // Each row carries a different hazard: a comma, doubled quotes, a bare line feed, a bare
  // carriage return, and the two together. Dee's plain row shows that the reader is back in step
  // after the quoted line breaks above it.
  const std::vector<Performance> rows = {
      {"Smith, Ann", "Say \"Hi\"", "Line one\nLine two", "2024-05-03 20:00:00"},
      {"Bob", "A", "Carriage\rReturn", "2024-05-03 20:10:00"},
      {"Cy", "\"Weird\" Al", "\"Heroes\"\nlive, again", "2024-05-03 20:20:00"},
      {"Dee", "", "After a break", "2024-05-03 20:30:00"},
      {"Eve", "X\r\nY", "Both\r\nends", "2024-05-03 20:40:00"},
  };
  seed(rows);
  const fs::path csv = dir() / "export.csv";
  ASSERT_TRUE(export_history_csv(db_path(), csv, OwnFiles{}));
  auto read = parse_delimited_history(csv, std::nullopt);
  ASSERT_TRUE(read) << read.error();
  std::vector<ImportedPlay> expected;
  // The export writes one line per performance, so every play comes back with a count of 1. The
  // comparison also needs the rows back in the order they were seeded.
  for (const auto& r : rows) expected.push_back({r.singer, r.artist, r.title, r.sung_at, 1});
  EXPECT_EQ(read->plays, expected);
}

// Each file's stem is the singer's name, trimmed, so " Cy .his" belongs to Cy.
TEST_F(HistoryImport, FolderOfSingerFiles) {
  // A line with " - " splits into artist and title. A line without it is all title, which leaves
  // Fernando with an empty artist.
  write("Karma/Ann.txt", "Abba - Waterloo\nFernando\n");
  write("Karma/Bob.csv", "Title,Artist,Count\nDancing Queen,Abba,2\n");
  write("Karma/ Cy .his", "Song\nOne\n");  // a header naming a synonym: the header is no song
  // From here on nothing may be imported: an empty file, an extension that is not a history one, a
  // file with no stem to name a singer, and a file in a subfolder, as the folder is not searched
  // deeper.
  write("Karma/Empty.txt", "");
  write("Karma/Dee.mp3", "Not - History\n");
  write("Karma/.txt", "Nameless - Song\n");
  write("Karma/sub/Eve.txt", "Deeper - Song\n");
  auto summary = import_history_folder(db_path(), dir() / "Karma");
  ASSERT_TRUE(summary) << summary.error();
  // Ann gives two performances, Bob's count of 2 gives two and Cy gives one. The file count covers
  // only the three files that were used.
  EXPECT_EQ(summary->detail, "Imported 5 performances for 3 singers (3 singer files)");
  EXPECT_EQ(
      q_rows("SELECT singer_name, artist, title FROM performance_history "
             "ORDER BY singer_name, title"),
      (std::vector<std::string>{"Ann||Fernando", "Ann|Abba|Waterloo", "Bob|Abba|Dancing Queen",
                                "Bob|Abba|Dancing Queen", "Cy||One"}));
}

// A file of white space with an accepted extension is as useless as one with the wrong extension.
// When nothing usable remains, the folder import is an error rather than a success with zero rows.
TEST_F(HistoryImport, FolderWithoutUsableFiles) {
  write("Empty/notes.mp3", "x");
  write("Empty/blank.txt", "  \n");
  EXPECT_EQ(import_history_folder(db_path(), dir() / "Empty").error(), kNoSingerFiles);
}

// The standard fixes the sequence of mt19937 for a given seed, so the same bytes come out on each
// run and a failure can be repeated.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 bits(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(bits() & 0xFF);
  return out;
}

// What cannot be a history export is refused before it is read whole, with a text that says
// why, and nothing is written; in a folder such a file is passed over.
TEST_F(HistoryImport, HugeBinaryAndEmptyFilesAreRefusedBeforeTheyAreRead) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Writes the head, then extends the file to 2 GiB. The added part reads as zeros, and where the
  // file system supports holes it takes up almost no disk space.
  const auto sparse = [&](const std::string& name, const std::string& head) {
    const fs::path p = write(name, head);
    fs::resize_file(p, 2 * kGiB);
    return p;
  };
  const std::string noise = random_bytes(64 * 1024, 7);
  struct Case {
    const char* what;
    fs::path file;
    std::string error;
  };
  // The head decides which limit applies: 64 MB in general, 1024 MB for a SQLite database. Two GiB
  // is 2048 MB and passes both. The noise is only 64 KiB, so its refusal must come from its
  // content and not from its size.
  const Case cases[] = {
      {"2 GiB of zeros named csv", sparse("huge.csv", ""),
       "This file is too large to be a history export (2048 MB; exports of up to 64 MB can be "
       "imported). Check that you picked the exported history file."},
      {"a 2 GiB database", sparse("huge.sqlite", kSqliteHeader),
       "This file is too large to be a history export (2048 MB; exports of up to 1024 MB can be "
       "imported). Check that you picked the exported history file."},
      {"random bytes named csv", write("noise.csv", noise), std::string(kBinaryHistoryRefusal)},
      {"random bytes named json", write("noise.json", noise), std::string(kBinaryHistoryRefusal)},
      {"an empty file", write("empty.csv", ""), std::string(kEmptyFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken anew for each case, so reads made by the set-up or by earlier cases do
    // not weigh on the limit.
    const std::uint64_t before = orv::testing::bytes_read_so_far();
    EXPECT_EQ(import_history_file(db_path(), c.file).error(), c.error);
    // The bound is 1 MiB. Looking at the start of a file fits well within it, while reading a 2
    // GiB file whole would pass it about two thousand times over.
    EXPECT_LT(orv::testing::bytes_read_so_far() - before, std::uint64_t{1} << 20);
  }

  // The same unusable files do not fail a folder: Bob's noise and Cy's oversized file are left out
  // of the counts, although Cy's begins with a proper song line.
  write("Karma/Ann.txt", "Abba - Waterloo\n");
  write("Karma/Bob.txt", noise);
  sparse("Karma/Cy.txt", "Big - Song\n");
  auto summary = import_history_folder(db_path(), dir() / "Karma");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->detail, "Imported 1 performances for 1 singers (1 singer files)");
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM performance_history"), 1);
}

// The program's end stops an import wherever it is, reading or writing, and none of it is kept.
TEST_F(HistoryImport, AStopKeepsNothingOfTheImport) {
  // The same 20,000 plays are prepared twice, as CSV text for the file import and as a list for
  // the writer, so both stages have long work to break off.
  std::string csv = "Singer,Title\n";
  std::vector<ImportedPlay> plays;
  for (int i = 0; i < 20000; ++i) {
    csv += "Singer " + std::to_string(i % 50) + ",Song " + std::to_string(i) + "\n";
    plays.push_back(ImportedPlay{"Singer", "", "Song " + std::to_string(i), "", 1});
  }
  const fs::path file = write("history.csv", csv);
  write("Karma/Ann.txt", "Abba - Waterloo\n");
  // The flag is already set before the first call, so each import must notice it by itself and
  // return the stop text instead of a summary.
  const StopFlag stop{true};
  EXPECT_EQ(import_history_file(db_path(), file, &stop).error(), kStoppedText);
  EXPECT_EQ(import_history_folder(db_path(), dir() / "Karma", &stop).error(), kStoppedText);
  // The writer is called directly because an import stopped while reading would not get as far as
  // writing.
  EXPECT_EQ(write_imported_history(db_path(), plays, "test", &stop).error(), kStoppedText);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM performance_history"), 0);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM singer_log"), 0);
}

}  // namespace
}  // namespace orv::history::testing
