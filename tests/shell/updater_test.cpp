/*
 * Checks the updater from its signature, address and version helpers up to whole check-and-install
 * runs against a fake HTTP service. The fixture signs manifests with a key made for the test,
 * serves them at /latest and the package at /pkg, and gives the updater a private directory.
 * Packages are small shell scripts that write a marker file, so a test can tell whether one ran.
 * An install depends on the check before it: the updater keeps that check's offer or refusal and
 * acts on it, so the order of serve, check and install matters throughout.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/fake_service.hpp"

namespace orv::shell {
namespace {

namespace fs = std::filesystem;
using orv::testing::FakeResponse;
using orv::testing::FakeService;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL. The
// buffer has room for that NUL, and the resize to the returned count drops it: 32 bytes give 4 *
// 11 + 1 = 45 allocated and 44 kept.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An Ed25519 key pair made for the test, signing with its private half.
struct KeyPair {
  // Owns the key and frees it through OpenSSL. The unique_ptr also makes the pair impossible to
  // copy, so the key is freed once.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

  KeyPair() {
    // Must start as null, because EVP_PKEY_keygen allocates a new key only when the pointer it is
    // given holds none.
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &raw);
    EVP_PKEY_CTX_free(ctx);
    // Ownership passes to the member here; the context was needed only for generation and is
    // already freed.
    key.reset(raw);
  }
  std::string public_b64() const {
    // A raw Ed25519 public key is 32 bytes. The length goes in as the buffer's capacity and comes
    // back as the bytes written.
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return base64(raw);
  }
  std::string sign_b64(std::string_view bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 hashes internally and OpenSSL rejects a
    // separate digest for it. For the same reason the message is signed in one EVP_DigestSign call
    // rather than fed in by updates.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    // An Ed25519 signature has a fixed length of 64 bytes, so no first call is needed to ask for
    // the size.
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return base64(sig);
  }
};

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheirKey) {
  const KeyPair signer, other;
  const std::string package = "#!/bin/sh\necho installed\n";
  const std::string good = signer.sign_b64(package);
  EXPECT_TRUE(verify_ed25519(package, good, signer.public_b64()));

  // Every row departs from the accepted triple above in exactly one of its three inputs, so a
  // refusal can be traced to that input. The short signature is valid base64 but decodes to 3
  // bytes instead of 64.
  struct Case {
    const char* what;
    std::string bytes, signature, key;
  } cases[] = {
      {"tampered package", package + " ", good, signer.public_b64()},
      {"signed by another key", package, other.sign_b64(package), signer.public_b64()},
      {"checked with another key", package, good, other.public_b64()},
      {"signature not base64", package, "***", signer.public_b64()},
      {"short signature", package, base64("abc"), signer.public_b64()},
      {"key of the wrong length", package, good, base64("short key")},
      {"no key", package, good, ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_ed25519(c.bytes, c.signature, c.key)) << c.what;
  }
}

TEST(UpdateAddresses, OnlyHttpsOrThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.com/latest", true},
      {"http://127.0.0.1:8080/latest", true},
      {"http://127.3.4.5/latest", true},
      {"http://localhost/latest", true},
      {"http://[::1]:9000/latest", true},
      {"http://updates.example.com/latest", false},
      {"http://127.0.0.1.example.com/latest", false},
      {"http://127.0.0.1@updates.example.com/latest", false},
      {"http://127.0.0/latest", false},
      {"ftp://127.0.0.1/latest", false},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_update_address(c.url), c.allowed) << c.url;
}

TEST(UpdateVersions, CompareNumericallyPartByPart) {
  // A text comparison would put 1.10.0 before 1.9.2, because '1' sorts before '9'; as numbers, 10
  // is above 9.
  EXPECT_GT(compare_versions("1.10.0", "1.9.2"), 0);
  EXPECT_LT(compare_versions("1.30.0", "1.30.1"), 0);
  EXPECT_EQ(compare_versions("1.30.0", "1.30.0"), 0);
  // With the first three parts equal, the extra fourth part makes the longer version the newer
  // one.
  EXPECT_GT(compare_versions("1.30.0.1", "1.30.0"), 0);
  // The numbers tie here, so the suffix decides, and beta comes before rc.
  EXPECT_LT(compare_versions("2.0.0-beta", "2.0.0-rc"), 0);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests running at the same time in separate
  // directories. Clearing first removes what an earlier process with the same id may have left.
  // The marker lies outside the updates directory, so "the installer ran" and "a package was left
  // behind" can be checked separately.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv-updater-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    marker_ = dir_ / "installed.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An installer that records the argument it was given, after `tag` when there is one.
  std::string installer(int exit_code = 0, const std::string& tag = "") const {
    // The marker is written before the exit line, so an installer told to fail still shows that it
    // ran. With the tag "9.0.0 " the script runs echo 9.0.0 "$1", and the marker reads "9.0.0 "
    // followed by the argument.
    return "#!/bin/sh\necho " + tag + "\"$1\" > '" + marker_.string() + "'\nexit " +
           std::to_string(exit_code) + "\n";
  }
  // Gives an empty string when the marker does not exist, so a comparison with the expected text
  // fails instead of throwing.
  std::string installed_with() const {
    std::ifstream in(marker_);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // Builds an updater that believes it is version 1.30.0, the version that offers in these tests
  // are measured against. Its update directory is not created here, so finding files in it later
  // means that the updater put them there.
  LinuxUpdater updater(std::string endpoint, std::string key,
                       std::uint64_t max_package_bytes = kMaxPackageBytes) const {
    LinuxUpdaterOptions o;
    o.max_package_bytes = max_package_bytes;
    o.config = {std::move(endpoint), std::move(key)};
    o.current_version = "1.30.0";
    o.update_dir = dir_ / "updates";
    o.program = "/opt/orvella/orvella";
    o.timeout = std::chrono::seconds(10);
    return LinuxUpdater(std::move(o));
  }

  // Writes the high half of each byte first, so 0xAF becomes "af", and a digest takes 64
  // characters. The lower case is part of the contract: the updater refuses a signed digest
  // written in upper case.
  static std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      static const char* const hex = "0123456789abcdef";
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  }
  // Returns the manifest as text because the signature covers these exact bytes. Without `bytes`
  // the manifest states no size, and the updater has only its own limit to hold the download to.
  static std::string manifest(const std::string& version, const std::string& package,
                              std::optional<std::uint64_t> bytes = std::nullopt) {
    nlohmann::json m{{"version", version}, {"sha256", sha256_hex(package)}};
    if (bytes) m["bytes"] = *bytes;
    return m.dump();
  }

  // The endpoint's answer; `signed_text` is what `signature` signs (the manifest unless a case
  // says otherwise), and a null manifest leaves the field out, as the older answers did.
  // A null signature leaves that field out too.
  void serve(const std::string& version, const std::string& package,
             const std::optional<std::string>& manifest_text,
             const std::optional<std::string>& signature) {
    nlohmann::json body = {
        {"version", version}, {"notes", "Faster search"}, {"url", service_.base_url() + "/pkg"}};
    if (signature) body["signature"] = *signature;
    // The manifest travels as a JSON string, not as a nested object, so parsing the answer gives
    // back the very bytes that were signed, whatever the spacing or key order.
    if (manifest_text) body["manifest"] = *manifest_text;
    // Tests call this again and again on one service and rely on the later route replacing the
    // earlier one for the same path.
    service_.route("GET", "/latest", FakeResponse{.body = body.dump()});
    service_.route("GET", "/pkg", FakeResponse{.body = package});
  }
  // A correctly signed release.
  void offer(const std::string& version, const std::string& package,
             std::optional<std::uint64_t> signed_bytes = std::nullopt) {
    const std::string m = manifest(version, package, signed_bytes);
    serve(version, package, m, signer_.sign_b64(m));
  }

  // The error_code overload makes a missing directory count as nothing written instead of
  // throwing. An empty directory counts the same, so the updater may create it and leave it in
  // place.
  bool updates_written() const {
    std::error_code ec;
    return fs::exists(dir_ / "updates", ec) && !fs::is_empty(dir_ / "updates", ec);
  }

  FakeService service_;
  // GoogleTest builds a new fixture for each test, so each test signs with its own fresh key.
  KeyPair signer_;
  fs::path dir_;
  fs::path marker_;
};

TEST_F(UpdaterTest, WithoutAnEndpointNoUpdateIsAvailable) {
  auto u = updater("", signer_.public_b64());
  auto checked = u.check();
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // it found an update. Having no endpoint is a working check without an offer, while an install
  // in that state is an error.
  ASSERT_TRUE(checked);
  EXPECT_FALSE(*checked);
  auto installed = u.download_and_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "no update is available");
}

TEST_F(UpdaterTest, OffersOnlyANewerVersion) {
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  // Status 204 is the server's way of saying that there is nothing to offer, so the check succeeds
  // with an empty result.
  service_.route("GET", "/latest", FakeResponse{.status = 204});
  ASSERT_TRUE(u.check());
  EXPECT_FALSE(*u.check());

  // The same version as the running one is correctly signed and still not offered, since only a
  // strictly newer one counts.
  offer("1.30.0", "pkg");
  EXPECT_FALSE(*u.check());

  offer("1.31.0", "pkg");
  auto found = u.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.31.0");
  EXPECT_EQ((*found)->notes, "Faster search");

  service_.route("GET", "/latest", FakeResponse{.status = 500});
  auto failed = u.check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the update server answered 500");
}

// The endpoint's answer is read into memory only up to the size an offer may be: a longer one
// is refused by the check and the install, and nothing is fetched, written or run.
TEST_F(UpdaterTest, RefusesAnAnswerPastTheSizeOfAnOffer) {
  const std::string m = manifest("1.31.0", installer());
  // The notes alone fill the whole allowance, so the other fields push the answer past it. The
  // rest is a valid, signed, newer offer, which leaves size as the only ground for refusal.
  const nlohmann::json body = {{"version", "1.31.0"},
                               {"notes", std::string(kMaxOfferBytes, 'n')},
                               {"url", service_.base_url() + "/pkg"},
                               {"manifest", m},
                               {"signature", signer_.sign_b64(m)}};
  service_.route("GET", "/latest", FakeResponse{.body = body.dump()});
  service_.route("GET", "/pkg", FakeResponse{.body = installer()});
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  const std::string refusal = offer_too_large_text(kMaxOfferBytes);
  EXPECT_EQ(refusal, "the update server's answer is larger than 256 KB, more than an offer may be");
  auto checked = u.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), refusal);
  // The install repeats the reason of the failed check instead of the general "no update is
  // available".
  auto installed = u.download_and_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), refusal);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_FALSE(updates_written());
}

// What someone answering the update check could serve instead of a release: each offer is
// refused with its text by the check already, so it is never offered, and again by the install,
// with nothing written and nothing run.
TEST_F(UpdaterTest, RefusesWhatTheSignatureDoesNotCoverAndRunsNothing) {
  const KeyPair stranger;
  const std::string package = installer();
  // The added shell comment changes the bytes and so the digest, but not what the script does. Had
  // this package been run, the marker would show it.
  const std::string old_release = installer() + "# 1.29.0\n";
  const std::string signed_old = manifest("1.29.0", old_release);
  const std::string signed_new = manifest("1.31.0", package);
  std::string upper_digest = signed_new;
  // Finds the 64 digest characters inside the manifest text and raises them to upper case. The
  // result is signed afterwards, so its signature is valid and only the spelling of the digest can
  // be refused. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  const auto digest_at = upper_digest.find(sha256_hex(package));
  for (std::size_t i = digest_at; i < digest_at + 64; ++i)
    upper_digest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_digest[i])));
  // `version` is what the answer announces, which can differ from the one inside the signed
  // manifest, as with 100.0.0 over 1.29.0. An empty `manifest` or `signature` leaves that field
  // out of the answer.
  struct Case {
    const char* what;
    std::string version, package;
    std::optional<std::string> manifest, signature;
    std::string refusal;
  } cases[] = {
      {"an older release signed over its bytes only, announced as newer", "100.0.0", old_release,
       std::nullopt, signer_.sign_b64(old_release), std::string(kNoManifestText)},
      {"an older signed release announced as newer", "100.0.0", old_release, signed_old,
       signer_.sign_b64(signed_old), signed_version_mismatch_text("1.29.0", "100.0.0")},
      {"a manifest signed by another key", "1.31.0", package, signed_new,
       stranger.sign_b64(signed_new), std::string(kBadSignatureText)},
      {"a manifest changed after signing", "1.31.0", package, manifest("1.31.0", package + "x"),
       signer_.sign_b64(signed_new), std::string(kBadSignatureText)},
      {"the package signature in place of the manifest's", "1.31.0", package, signed_new,
       signer_.sign_b64(package), std::string(kBadSignatureText)},
      {"a manifest without a signature", "1.31.0", package, signed_new, std::nullopt,
       std::string(kUnsignedText)},
      {"a signed manifest whose digest is written in upper case", "1.31.0", package, upper_digest,
       signer_.sign_b64(upper_digest), std::string(kBadSignedDigestText)},
      {"a signed manifest without a digest", "1.31.0", package, R"({"version":"1.31.0"})",
       signer_.sign_b64(R"({"version":"1.31.0"})"), std::string(kNoSignedDigestText)},
  };
  // One updater goes through all the rows, so each check must also replace the refusal kept from
  // the row before.
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  for (const auto& c : cases) {
    serve(c.version, c.package, c.manifest, c.signature);
    auto checked = u.check();
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.refusal) << c.what;
    auto installed = u.download_and_install();
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.refusal) << c.what;
    EXPECT_FALSE(fs::exists(marker_)) << c.what;
    EXPECT_FALSE(updates_written()) << c.what;
  }

  // A package swapped under a correctly signed manifest.
  serve("1.31.0", old_release, signed_new, signer_.sign_b64(signed_new));
  // The check passes because the manifest is genuine; the swap shows only when the install
  // compares the downloaded package with the signed digest.
  ASSERT_TRUE(u.check());
  auto swapped = u.download_and_install();
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), kPackageMismatchText);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_FALSE(updates_written());
}

// An install takes what the last check offered and verified, and nothing else: not an offer a
// later check no longer makes, and not what the server would answer now.
TEST_F(UpdaterTest, AnInstallTakesOnlyTheOfferOfTheLastCheck) {
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  offer("9.0.0", installer(0, "9.0.0 "));
  // A valid newer release is being served at this point, but without a check the updater has
  // accepted nothing it could install.
  auto before_any_check = u.download_and_install();
  ASSERT_FALSE(before_any_check);
  EXPECT_EQ(before_any_check.error(), "no update is available");
  EXPECT_FALSE(fs::exists(marker_));

  // `refusal` is what the install must report. For the failed checks it is also the check's own
  // error; for 204 the check succeeds, so only the install produces it.
  const struct {
    const char* what;
    FakeResponse answer;
    std::string refusal;
  } failures[] = {
      {"an error status", FakeResponse{.status = 404}, "the update server answered 404"},
      {"no usable version", FakeResponse{.body = R"({"version":"../9"})"},
       "the update server's answer names no usable version"},
      {"no package address", FakeResponse{.body = R"({"version":"9.0.0","signature":"x"})"},
       "the update server's answer names no package address"},
      {"nothing newer", FakeResponse{.status = 204}, "no update is available"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    offer("9.0.0", installer(0, "9.0.0 "));
    // Each round starts with an accepted offer, so that the answer that follows has something to
    // displace. Without it the install would refuse even if the updater kept stale offers.
    auto offered = u.check();
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "9.0.0");
    service_.route("GET", "/latest", f.answer);
    auto checked = u.check();
    if (f.answer.status == 204) {
      ASSERT_TRUE(checked);
      EXPECT_FALSE(*checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), f.refusal);
    }
    // The server offers 9.0.0 again by now: the install still refuses.
    offer("9.0.0", installer(0, "9.0.0 "));
    auto installed = u.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), f.refusal);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_FALSE(updates_written());
  }

  // A newer check's offer replaces the earlier one, package and all.
  offer("9.0.0", installer(0, "9.0.0 "));
  ASSERT_TRUE(u.check());
  offer("9.1.0", installer(0, "9.1.0 "));
  auto newer = u.check();
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "9.1.0");
  auto installed = u.download_and_install();
  ASSERT_TRUE(installed) << installed.error();
  // The tag in the marker tells which package ran: 9.1.0 and not the 9.0.0 accepted first.
  EXPECT_EQ(installed_with(), "9.1.0 /opt/orvella/orvella");
}

TEST_F(UpdaterTest, RefusesPlainHttpAwayFromThisMachine) {
  // Refused before any connection is made: no request leaves the machine.
  auto remote = updater("http://updates.example.com/latest", signer_.public_b64());
  auto checked = remote.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), insecure_address_text("http://updates.example.com/latest"));

  // A signed offer whose package lies on a plain-http host elsewhere.
  const std::string package = installer();
  const std::string m = manifest("1.31.0", package);
  // Built by hand because serve() points the package address at the fake service.
  nlohmann::json body = {{"version", "1.31.0"},
                         {"url", "http://updates.example.com/pkg"},
                         {"manifest", m},
                         {"signature", signer_.sign_b64(m)}};
  service_.route("GET", "/latest", FakeResponse{.body = body.dump()});
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  // The check accepts this offer, since it does not judge the package address. The install does
  // that before it downloads.
  ASSERT_TRUE(u.check());
  auto installed = u.download_and_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), insecure_address_text("http://updates.example.com/pkg"));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_FALSE(updates_written());
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageByRunningIt) {
  offer("1.31.0", installer());
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  ASSERT_TRUE(u.check());
  auto installed = u.download_and_install();
  ASSERT_TRUE(installed) << installed.error();
  std::ifstream in(marker_);
  std::string arg;
  std::getline(in, arg);
  // The installer receives the configured program path as its first argument.
  EXPECT_EQ(arg, "/opt/orvella/orvella");
}

TEST_F(UpdaterTest, ReportsAFailedInstallerAndAMissingKeyAndLeavesNothingBehind) {
  offer("1.31.0", installer(3));
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64());
  ASSERT_TRUE(u.check());
  auto failed = u.download_and_install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the installer failed (exit status 3)");
  // The marker proves that the error comes from the script's own exit status 3 and not from a
  // refusal before it was started.
  EXPECT_TRUE(fs::exists(marker_)) << "the installer ran";
  EXPECT_FALSE(updates_written()) << "the failed package stayed";

  // Removed so that the last assertion speaks only of the updater without a key.
  fs::remove(marker_);
  const std::string no_key = "no update public key is configured, so no update can be verified";
  // The server still offers the correctly signed 1.31.0, so the missing key alone causes the
  // refusal.
  auto keyless = updater(service_.base_url() + "/latest", "");
  auto checked = keyless.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), no_key);
  auto refused = keyless.download_and_install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), no_key);
  EXPECT_FALSE(fs::exists(marker_));
}

// A package is taken only up to the largest size an update may be, and never past the size its
// signed manifest states: past either the download stops, and nothing is run or left behind.
TEST_F(UpdaterTest, RefusesAPackagePastItsLimitOrItsSignedSize) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
  // The padding follows the script's exit line as one long shell comment, which makes the package
  // exceed the limit by exactly the length of the script.
  const std::string big = installer() + std::string(kLimit, '#');
  const std::string small = installer();
  // offer() computes the digest from the package actually served, so it matches in every row and
  // size alone decides. The second row is refused for the size it states, although its package is
  // small. The third exceeds both bounds and must report the mismatch, so the signed 100 bytes
  // take precedence over the 1 MB limit.
  struct Case {
    const char* what;
    std::string package;
    std::optional<std::uint64_t> signed_bytes;
    std::string refusal;
  } cases[] = {
      {"larger than the limit", big, std::nullopt, package_too_large_text(kLimit)},
      {"signed as larger than the limit", small, kLimit + 1, package_too_large_text(kLimit)},
      {"longer than its signed size", big, 100, std::string(kPackageMismatchText)},
      {"shorter than its signed size", small, small.size() + 1, std::string(kPackageMismatchText)},
  };
  auto u = updater(service_.base_url() + "/latest", signer_.public_b64(), kLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("1.31.0", c.package, c.signed_bytes);
    // Sizes are judged by the install, so the check passes even when the manifest states more than
    // the limit.
    ASSERT_TRUE(u.check());
    auto installed = u.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.refusal);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_FALSE(updates_written());
  }
  EXPECT_EQ(package_too_large_text(kLimit),
            "The update package is larger than 1 MB, more than an update may be, so it was not "
            "installed. Nothing was changed.");

  // At its signed size and within the limit, it installs.
  offer("1.31.0", small, small.size());
  ASSERT_TRUE(u.check());
  auto installed = u.download_and_install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::exists(marker_));
}

}  // namespace
}  // namespace orv::shell
