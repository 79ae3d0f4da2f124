/*
 * Checks the helpers that take request targets apart and map them to files and content types. The
 * order of work matters in them: a query is split before its values are decoded, and a path is
 * decoded before it is judged, so escapes can neither forge a separator nor hide a step out of the
 * folder. Malformed input gives an empty optional, not a partial result.
 */
#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv::shell {
namespace {

namespace fs = std::filesystem;

TEST(PercentCoding, DecodesAndRefusesMalformedEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("%e2%80%94"), "\xe2\x80\x94");
  // A plus stays a plus: this is percent-decoding, not form decoding, where it would mean a space.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // A percent sign needs two hex digits after it, and one bad escape refuses the whole text.
  EXPECT_EQ(percent_decode("100%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  EXPECT_EQ(percent_encode("Ab9-._~ /?&=+%"), "Ab9-._~%20%2F%3F%26%3D%2B%25");
  EXPECT_EQ(percent_decode(percent_encode("k\x01y\xff")), "k\x01y\xff");
}

TEST(QueryParams, FirstMatchDecoded) {
  // The escaped plus is decoded only after the pair has been found.
  EXPECT_EQ(query_param("key=a%2Bb&window=lyrics", "key"), "a+b");
  EXPECT_EQ(query_param("key=a&window=lyrics", "window"), "lyrics");
  EXPECT_EQ(query_param("keys=x&key=y", "key"), "y");
  // A name without an equals sign is present with an empty value, unlike a missing name. A value
  // that cannot be decoded reads as missing.
  EXPECT_EQ(query_param("flag&key=y", "flag"), "");
  EXPECT_EQ(query_param("key=y", "window"), std::nullopt);
  EXPECT_EQ(query_param("key=%zz", "key"), std::nullopt);
  auto t = split_target("/ipc?key=1&window=main");
  EXPECT_EQ(t.path, "/ipc");
  EXPECT_EQ(t.query, "key=1&window=main");
}

class StaticPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("orv-static-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    root_ = base_ / "ui";
    fs::create_directories(root_ / "assets");
    std::ofstream(root_ / "index.html") << "index";
    std::ofstream(root_ / "assets" / "app.js") << "js";
    std::ofstream(base_ / "secret.txt") << "secret";
    fs::create_directory_symlink(base_, root_ / "escape");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_, root_;
};

TEST_F(StaticPaths, ServesOnlyFilesInsideTheFolder) {
  // Expected paths go through the same resolution because the temporary directory may itself sit
  // behind a symlink. The weak form also accepts /assets/index.html, which does not exist here.
  auto canon = [](const fs::path& p) { return fs::weakly_canonical(p); };
  EXPECT_EQ(resolve_static_path(root_, "/"), canon(root_ / "index.html"));
  EXPECT_EQ(resolve_static_path(root_, "/assets/app.js"), canon(root_ / "assets" / "app.js"));
  EXPECT_EQ(resolve_static_path(root_, "/assets/"), canon(root_ / "assets" / "index.html"));
  EXPECT_EQ(resolve_static_path(root_, "/./assets//app.js"), canon(root_ / "assets" / "app.js"));
  EXPECT_EQ(resolve_static_path(root_, "/assets%2Fapp.js"), canon(root_ / "assets" / "app.js"));

  // "/assets/.." would stay within the folder and is refused all the same.
  for (const char* bad : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                          "/%2E%2E%2Fsecret.txt", "/assets/..", "/..", "/a%5c..%5csecret.txt",
                          "/index.html%00.js", "/escape/secret.txt", "relative", "", "/%zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(resolve_static_path(root_, bad), std::nullopt);
  }
}

TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(content_type_for("a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("font.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

}  // namespace
}  // namespace orv::shell
