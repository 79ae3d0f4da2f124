#pragma once
// The updater on Linux. The update endpoint and the public key are configuration; with no
// endpoint every check answers that no update is available. The endpoint answers 204 (nothing
// new) or 200 with {"version", "notes", "url", "manifest", "signature"}:
//   - `manifest` is a small JSON text, {"version": "...", "sha256": "<64 lower-case hex>"}, naming
//     the version and the SHA-256 digest of the package at `url`;
//   - `signature` is the Ed25519 signature of the manifest's bytes, in base64.
// The version is thus covered by the signature: an answer whose signed version is not the one it
// announces, or is not newer than the running one, is refused, and so is a package whose digest
// is not the signed one. The check offers only an update whose signed manifest holds, and an
// install takes only what the last check offered. A package is installed only after all of that
// holds: it is streamed to a file in the update folder while it is hashed (never held whole in
// memory), refused once it grows past the largest size the updater takes (or past the `bytes`
// the signed manifest states, when it states one), and started there as an installer, with the
// running program's path as its one argument; a package that is refused, or whose installer fails,
// leaves nothing in the update folder. The endpoint and the package are fetched over https only, or
// from this machine (a loopback address).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/shell/process_control.hpp"

namespace orv::shell {

struct UpdaterConfig {
  std::string endpoint;    // "http(s)://host[:port]/path"; empty: updates are off
  std::string public_key;  // the raw 32-byte Ed25519 key in base64
};

// The updater's settings file and the folder its packages are written to, in the data folder.
inline constexpr std::string_view kUpdaterConfigFile = "updater.json";
inline constexpr std::string_view kUpdateFolder = "updates";

// "updater.json" in `data_dir` ({"endpoint": "...", "public_key": "..."}), each field replaced
// by ORVELLA_UPDATE_ENDPOINT and ORVELLA_UPDATE_PUBLIC_KEY when those are set. A missing or
// unreadable file leaves the fields empty.
UpdaterConfig load_updater_config(const std::filesystem::path& data_dir);

// Whether `signature_b64` is the Ed25519 signature of `bytes` under `public_key_b64`. The error
// says which part is unusable or that the signature does not match.
std::expected<void, std::string> verify_ed25519(std::string_view bytes,
                                                std::string_view signature_b64,
                                                std::string_view public_key_b64);

// Dotted version numbers compared part by part as numbers ("1.10.0" > "1.9.2"); a part that is
// not a number compares as text. Negative, zero or positive.
int compare_versions(std::string_view a, std::string_view b);

inline constexpr std::string_view kBadSignatureText =
    "The update's signature does not verify, so it was not installed. Nothing was changed.";
inline constexpr std::string_view kNoManifestText =
    "The update names no signed version, so it was not installed. Nothing was changed.";
inline constexpr std::string_view kUnsignedText =
    "The update is not signed, so it was not installed. Nothing was changed.";
inline constexpr std::string_view kNoSignedDigestText =
    "The update's signed manifest names no package digest, so it was not installed. Nothing was "
    "changed.";
inline constexpr std::string_view kBadSignedDigestText =
    "The update's signed package digest is not 64 lower-case hexadecimal digits, so it was not "
    "installed. Nothing was changed.";
inline constexpr std::string_view kBadSignedSizeText =
    "The update's signed package size is not a whole number of bytes, so it was not installed. "
    "Nothing was changed.";
inline constexpr std::string_view kPackageMismatchText =
    "The downloaded package is not the one the update's signature names, so it was not "
    "installed. Nothing was changed.";

// "The update is signed for version {signed}, not the announced {announced}, ..."
std::string signed_version_mismatch_text(std::string_view signed_version,
                                         std::string_view announced);
// "The update's signed version {signed} is not newer than this version ({running}), ..."
std::string not_newer_text(std::string_view signed_version, std::string_view running);
// Refusal of an address that is neither https nor on this machine.
std::string insecure_address_text(std::string_view url);
// "The update package is larger than {} MB, ..." with the limit in whole megabytes (MiB).
std::string package_too_large_text(std::uint64_t limit_bytes);

// "the update server's answer is larger than {} KB, ..." with the limit in whole KiB.
std::string offer_too_large_text(std::uint64_t limit_bytes);

// The largest answer the update endpoint may give: an offer is a few short texts.
inline constexpr std::uint64_t kMaxOfferBytes = std::uint64_t{256} << 10;
// The largest package the updater downloads unless its options say otherwise.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

// Whether updates may be fetched from `url`: https, or http to a loopback address.
bool secure_update_address(std::string_view url);

struct LinuxUpdaterOptions {
  UpdaterConfig config;
  std::string current_version;
  std::filesystem::path update_dir;  // where packages are written before they run
  std::filesystem::path program;     // handed to the installer
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

class LinuxUpdater final : public UpdateService {
 public:
  explicit LinuxUpdater(LinuxUpdaterOptions options);

  // Each check replaces the offer of the one before: a check that fails or finds nothing
  // withdraws it.
  std::expected<std::optional<UpdateOffer>, std::string> check() override;
  // Installs the offer of the last check, and nothing else: without one it answers why the last
  // check failed, or "no update is available".
  std::expected<void, std::string> download_and_install() override;

 private:
  struct Offer {
    UpdateOffer offer;
    std::string url;
    std::string manifest;
    std::string signature;
  };
  std::expected<std::optional<Offer>, std::string> fetch_offer() const;
  // What the signed manifest says of the package.
  struct SignedPackage {
    std::string sha256;
    std::optional<std::uint64_t> bytes;
  };
  // The signed digest (and size, when stated) of the offer's package once its manifest verifies
  // and names the announced version, newer than the running one.
  std::expected<SignedPackage, std::string> verify_offer(const Offer& offer) const;
  // Streams the package to a new file in the update folder, hashing it on the way; the file's
  // path once it is the signed package, else the refusal, with nothing left behind.
  std::expected<std::filesystem::path, std::string> download_package(
      const Offer& offer, const SignedPackage& signed_package) const;

  LinuxUpdaterOptions options_;
  std::mutex mutex_;
  std::optional<Offer> offered_;
  std::optional<std::string> check_failure_;  // of the last check, when it failed
};

}  // namespace orv::shell
