#pragma once
// The updater on Linux. The update endpoint and the public key are configuration; with no
// endpoint every check answers that no update is available. The endpoint answers 204 (nothing
// new) or 200 with {"version", "notes", "url", "signature"}: the package at `url` is signed with
// Ed25519 and `signature` is the signature of its bytes in base64. A package is installed only
// after the signature verifies against the configured key: it is written to the update folder
// and started there as an installer, with the running program's path as its one argument.
#include <chrono>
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

struct LinuxUpdaterOptions {
  UpdaterConfig config;
  std::string current_version;
  std::filesystem::path update_dir;  // where packages are written before they run
  std::filesystem::path program;     // handed to the installer
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

class LinuxUpdater final : public UpdateService {
 public:
  explicit LinuxUpdater(LinuxUpdaterOptions options);

  std::expected<std::optional<UpdateOffer>, std::string> check() override;
  std::expected<void, std::string> download_and_install() override;

 private:
  struct Offer {
    UpdateOffer offer;
    std::string url;
    std::string signature;
  };
  std::expected<std::optional<Offer>, std::string> fetch_offer() const;

  LinuxUpdaterOptions options_;
  std::mutex mutex_;
  std::optional<Offer> offered_;
};

}  // namespace orv::shell
