/*
 * Tests ZipArchive and read_zip_members on archives the fixtures build in memory: layouts and
 * compression methods, names, damage, false sizes and random mutations. The usual path is
 * build_zip, then archive_of to open the bytes, then read_member to unpack one entry. The
 * ZipMembersTest cases write their archives to a temporary folder first, because read_zip_members
 * takes a path. Many checks compare the exact error text, so rewording a message in the library
 * fails them.
 */
#include "zip/zip_archive.hpp"

#include <gtest/gtest.h>

#include "playback/fixtures.hpp"
#include "zip/zip_members.hpp"

namespace orv::zip {
namespace {

namespace fixtures = playback::fixtures;

using fixtures::build_zip;
using fixtures::Bytes;
using fixtures::ZipFixtureEntry;
using fixtures::ZipFixtureOptions;
using fixtures::ZipMethod;

// Repeatable test data: the generator starts from a fixed value, so two calls with the same length
// give equal bytes and a test can call it again for the expected value.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    // Roughly one byte in seven comes from the generator's top bits and the rest are letters from
    // 'a' to 'd', so the data compresses, but not down to almost nothing.
    v = static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? x >> 24 : 'a' + (x >> 20) % 4);
  }
  return b;
}

// For archives whose directory must be readable; tests of a refused directory call
// ZipArchive::read themselves.
ZipArchive archive_of(const Bytes& zip) {
  auto a = ZipArchive::read(zip_source_from_bytes(zip));
  EXPECT_TRUE(a.has_value()) << (a ? "" : display(a.error()));
  return std::move(*a);
}

// Failures to open and to read come back through the same result. The default limit of 1 GiB is
// far above the data in these tests, so the cap matters only where a test passes its own.
std::expected<std::vector<std::uint8_t>, ZipError> read_member(const ZipArchive& a, std::size_t i,
                                                               std::uint64_t limit = 1 << 30) {
  auto m = a.open_member(i);
  if (!m) return std::unexpected(m.error());
  return m->read_all(limit);
}

struct Layout {
  const char* label;
  ZipFixtureOptions options;
};

TEST(ZipArchive, ReadsEveryMethodInEveryLayout) {
  const Bytes data = pattern(300000);  // several input chunks for every decompressor
  // The prefixed layouts put other bytes in front, so the archive does not begin at the start of
  // the data.
  const std::vector<Layout> layouts = {
      {"plain", {}},
      {"zip64", {.zip64 = true}},
      {"prefixed", {.prefix = Bytes(777, 0xAA), .comment = "self-extractor"}},
      {"zip64 prefixed", {.zip64 = true, .prefix = Bytes(100, 0x11)}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    Bytes zip = build_zip({{.name = "stored.bin", .data = data, .method = ZipMethod::Stored},
                           {.name = "deflate.bin", .data = data, .method = ZipMethod::Deflate},
                           {.name = "bzip2.bin", .data = data, .method = ZipMethod::Bzip2},
                           {.name = "zstd.bin", .data = data, .method = ZipMethod::Zstd},
                           {.name = "empty.bin", .data = {}, .method = ZipMethod::Deflate}},
                          layout.options);
    ZipArchive a = archive_of(zip);
    ASSERT_EQ(a.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(a.entry(i).name);
      auto bytes = read_member(a, i);
      ASSERT_TRUE(bytes.has_value()) << display(bytes.error());
      EXPECT_EQ(*bytes, data);
    }
    // No bytes is a success here, not an error.
    auto empty = read_member(a, 4);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  }
}

TEST(ZipArchive, DecodesNamesAsUtf8OrCodePage437) {
  // The second name has no UTF-8 flag: in code page 437 the byte 0x82 is é and 0x81 is ü, which
  // become C3 A9 and C3 BC in UTF-8. The third is plain ASCII and reads the same either way.
  Bytes zip = build_zip({{.name = "Caf\xC3\xA9.mp3", .data = {1}, .utf8_flag = true},
                         {.name = "Caf\x82 \x81.mp3", .data = {2}},
                         {.name = "Pop/Song.cdg", .data = {3}}});
  ZipArchive a = archive_of(zip);
  EXPECT_EQ(a.entry(0).name, "Caf\xC3\xA9.mp3");
  EXPECT_EQ(a.entry(1).name, "Caf\xC3\xA9 \xC3\xBC.mp3");
  EXPECT_EQ(a.entry(2).name, "Pop/Song.cdg");
  EXPECT_EQ(a.index_of("Pop/Song.cdg").value(), 2u);
  EXPECT_EQ(display(a.index_of("nope").error()), "specified file not found in archive");
}

TEST(ZipArchive, RefusesDamagedDirectoriesAndMemberHeaders) {
  auto not_zip = ZipArchive::read(zip_source_from_bytes(Bytes(1000, 'x')));
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(display(not_zip.error()), "invalid Zip archive: could not find central directory end");

  Bytes zip = build_zip({{.name = "a.mp3", .data = {1, 2, 3}}});
  // The end record is 22 bytes without a comment, so cutting 30 removes it and the last 8 bytes of
  // the directory.
  Bytes truncated(zip.begin(), zip.end() - 30);  // the central directory is cut
  EXPECT_FALSE(ZipArchive::read(zip_source_from_bytes(truncated)).has_value());

  struct Case {
    const char* label;
    ZipFixtureEntry entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"encrypted",
       {.name = "a.mp3", .data = {1}, .encrypted = true},
       "unsupported Zip archive: encrypted members are not supported"},
      {"lzma",
       {.name = "a.mp3", .data = {1}, .method_id = 14},
       "unsupported Zip archive: compression method 14 is not supported"},
      {"local header",
       {.name = "a.mp3", .data = {1}, .damage_local_header = true},
       "invalid Zip archive: invalid local file header"},
  };
  // These archives still open; the refusal comes from open_member, so one unreadable member does
  // not hide the directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipArchive a = archive_of(build_zip({c.entry}));
    auto m = a.open_member(0);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(display(m.error()), c.error);
  }
}

TEST(ZipArchive, DamagedDataAndChecksumsFailTheRead) {
  Bytes good = pattern(50000);
  Bytes zip = build_zip({{.name = "bad-crc.mp3", .data = good, .bad_crc = true},
                         {.name = "zstd.mp3", .data = good, .method = ZipMethod::Zstd}});
  ZipArchive a = archive_of(zip);
  auto crc = read_member(a, 0);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error().kind, ZipErrorKind::Io);
  EXPECT_EQ(display(crc.error()), "invalid checksum in 'bad-crc.mp3'");

  // Flip bytes inside each compressed stream.
  for (ZipMethod method : {ZipMethod::Deflate, ZipMethod::Bzip2, ZipMethod::Zstd}) {
    SCOPED_TRACE(static_cast<int>(method));
    Bytes z = build_zip({{.name = "x.mp3", .data = good, .method = method}});
    // The local header takes 30 bytes and the name 5, so byte 60 lies in the compressed data. The
    // directory is left alone, which is why the archive still opens and only the read fails.
    for (std::size_t i = 60; i < 200; ++i) z[i] ^= 0x5A;
    ZipArchive damaged = archive_of(z);
    auto r = read_member(damaged, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ZipErrorKind::Io) << display(r.error());
  }
}

// Members that lie about their size: the cap applies to what really comes out, and nothing
// trusts the declared size for memory.
TEST(ZipArchive, LyingSizesStopAtTheCap) {
  constexpr std::uint64_t kCap = 100000;
  // The first number is the real size and the second the one declared: 5,000,000 against 1,000,
  // 2,000 against 1,500, and 10 against 4,000,000,000.
  Bytes zip = build_zip({fixtures::lying_entry("bomb.mp3", 5000000, 1000),
                         fixtures::lying_entry("short.mp3", 2000, 1500),
                         fixtures::lying_entry("huge-claim.mp3", 10, 4000000000ull)});
  ZipArchive a = archive_of(zip);

  auto bomb = read_member(a, 0, kCap);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().kind, ZipErrorKind::TooLarge);
  // 100001 is the cap plus one: the error reports the first byte over the limit, not the full
  // 5,000,000.
  EXPECT_EQ(display(bomb.error()),
            "ZIP entry 'bomb.mp3' too large: 100001 bytes (limit 100000 bytes)");

  // 2,000 bytes are well under the cap, so this one fails on the comparison with the directory
  // instead.
  auto mismatch = read_member(a, 1, kCap);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(display(mismatch.error()),
            "size mismatch in 'short.mp3': 2000 bytes, directory says 1500");

  // The message gives the declared size, though only 10 bytes are really there.
  auto claim = read_member(a, 2, kCap);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(display(claim.error()),
            "ZIP entry 'huge-claim.mp3' too large: 4000000000 bytes (limit 100000 bytes)");
  // Under a cap that allows the claim, the short data is still caught as a lie.
  auto uncapped = read_member(a, 2, 1ull << 33);
  ASSERT_FALSE(uncapped.has_value());
  EXPECT_EQ(uncapped.error().kind, ZipErrorKind::Io);
}

class ZipMembersTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the tests share no files.
  fixtures::TempDir dir;
};

// Members come in the archive's order, not sorted: "b/" stays ahead of "a.txt". A folder entry is
// kept as a member without bytes.
TEST_F(ZipMembersTest, ReadsMembersInOrderWithFolders) {
  fixtures::write_file(
      dir / "stems.zip",
      build_zip({{.name = "b/", .data = {}, .method = ZipMethod::Stored},
                 {.name = "b/vocals.mp3", .data = pattern(4000)},
                 {.name = "a.txt", .data = fixtures::to_bytes("hi"), .method = ZipMethod::Zstd}}));
  auto members = read_zip_members(dir / "stems.zip");
  ASSERT_TRUE(members.has_value()) << members.error();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].first, "b/");
  EXPECT_TRUE((*members)[0].second.empty());
  EXPECT_EQ((*members)[1].first, "b/vocals.mp3");
  EXPECT_EQ((*members)[1].second, pattern(4000));
  EXPECT_EQ((*members)[2].first, "a.txt");
  EXPECT_EQ((*members)[2].second, fixtures::to_bytes("hi"));

  // An archive without members is valid and gives an empty list.
  fixtures::write_file(dir / "empty.zip", build_zip({}));
  auto empty = read_zip_members(dir / "empty.zip");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// One bad member makes the whole result an error, and the good "ok.mp3" before it is not returned.
TEST_F(ZipMembersTest, FirstFailureIsTheWholeResult) {
  fixtures::write_file(dir / "bad.zip",
                       build_zip({{.name = "ok.mp3", .data = pattern(100)},
                                  {.name = "last.mp3", .data = pattern(100), .bad_crc = true}}));
  auto bad = read_zip_members(dir / "bad.zip");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid checksum in 'last.mp3'");

  EXPECT_EQ(read_zip_members(dir / "missing.zip").error(), "No such file or directory");
  fixtures::write_file(dir / "text.zip", fixtures::to_bytes("not a zip at all"));
  EXPECT_EQ(read_zip_members(dir / "text.zip").error(),
            "invalid Zip archive: could not find central directory end");

  // The members share one budget of decompressed bytes.
  fixtures::write_file(dir / "big.zip", build_zip({{.name = "one", .data = pattern(600)},
                                                   {.name = "two", .data = pattern(600)}}));
  // "one" uses 600 of the 1,000 bytes, so 400 are left and the 600 of "two" do not fit.
  EXPECT_EQ(read_zip_members(dir / "big.zip", 1000).error(),
            "ZIP entry 'two' too large: 600 bytes (limit 400 bytes)");
}

// Damaged archives of every kind (flipped, cut and overwritten bytes in the directory, headers
// and data) must fail cleanly: an error or bytes within the cap, never a crash or an overrun.
TEST(ZipArchive, MutatedArchivesFailCleanly) {
  // One archive with all four methods, a folder, zip64 records and a comment, so the edits can
  // land in each kind of structure.
  const Bytes zip =
      build_zip({{.name = "a.mp3", .data = pattern(3000), .method = ZipMethod::Deflate},
                 {.name = "b.cdg", .data = pattern(2000), .method = ZipMethod::Bzip2},
                 {.name = "c/", .data = {}, .method = ZipMethod::Stored},
                 {.name = "d.mp3", .data = pattern(2500), .method = ZipMethod::Zstd}},
                {.zip64 = true, .comment = "x"});
  // A fixed seed repeats the same edits on every run, so a failure can be reproduced.
  std::uint32_t seed = 99;
  auto rnd = [&] {
    seed = seed * 1664525 + 1013904223;
    // The low bits of such a generator repeat with short periods, so they are dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    Bytes z = zip;
    const int edits = 1 + static_cast<int>(rnd() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rnd() % z.size();
      switch (rnd() % 3) {
        case 0:
          // The mask is 1 to 255, never 0, so this edit always changes the byte.
          z[at] ^= static_cast<std::uint8_t>(1 + rnd() % 255);
          break;
        case 1:
          z[at] = 0xFF;
          break;
        default:
          // Cuts 1 to 30 bytes. The guard leaves at least one byte, which the modulo by z.size()
          // above needs.
          if (z.size() > 30) z.resize(z.size() - 1 - rnd() % 30);
          break;
      }
    }
    auto a = ZipArchive::read(zip_source_from_bytes(z));
    // A refusal here, or from open_member below, is an acceptable outcome.
    if (!a) continue;
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto m = a->open_member(i);
      if (!m) continue;
      auto bytes = m->read_all(10000);
      // The bytes may differ from the original, since an edit can also hit sizes or checksums;
      // only the cap is checked.
      if (bytes) {
        EXPECT_LE(bytes->size(), 10000u);
      }
    }
  }
}

}  // namespace
}  // namespace orv::zip
