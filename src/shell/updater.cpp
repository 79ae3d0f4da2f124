#include "shell/updater.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/http/client.hpp"
#include "shell/ipc_message.hpp"

extern char** environ;

namespace orv::shell {

namespace {

// A version that can name a file: 1 to 40 letters, digits, dots, pluses and hyphens.
bool plain_version(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (char ch : v) {
    const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= 'A' && ch <= 'Z') || ch == '.' || ch == '+' || ch == '-';
    if (!ok) return false;
  }
  return v != "." && v != "..";
}

struct SplitUrl {
  std::string base;  // scheme://host[:port]
  std::string path;  // "/..." with its query
};

std::optional<SplitUrl> split_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  const auto scheme_end = url.find("://") + 3;
  const auto slash = url.find('/', scheme_end);
  if (slash == scheme_end) return std::nullopt;
  if (slash == std::string_view::npos) return SplitUrl{std::string(url), "/"};
  return SplitUrl{std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

std::expected<http::Response, std::string> get(std::string_view url,
                                               std::chrono::milliseconds timeout) {
  auto parts = split_url(url);
  if (!parts) return std::unexpected(fmt::format("not an http(s) address: {}", url));
  auto client = http::Client::create({.base_url = parts->base, .timeout = timeout});
  if (!client) return std::unexpected(client.error());
  http::Request request;
  request.path = parts->path;
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().message);
  return std::move(*response);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Runs `program` with `args` (no shell) and waits for it; answers its exit status.
std::expected<int, std::string> run_installer(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
  std::vector<std::string> text{program.string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, text[0].c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()).message());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

UpdaterConfig load_updater_config(const std::filesystem::path& data_dir) {
  UpdaterConfig config;
  if (auto text = read_file(data_dir / "updater.json")) {
    auto v = nlohmann::json::parse(*text, nullptr, false);
    if (v.is_object()) {
      if (v.contains("endpoint") && v["endpoint"].is_string()) config.endpoint = v["endpoint"];
      if (v.contains("public_key") && v["public_key"].is_string())
        config.public_key = v["public_key"];
    }
  }
  if (const char* e = std::getenv("ORVELLA_UPDATE_ENDPOINT")) config.endpoint = e;
  if (const char* k = std::getenv("ORVELLA_UPDATE_PUBLIC_KEY")) config.public_key = k;
  return config;
}

std::expected<void, std::string> verify_ed25519(std::string_view bytes,
                                                std::string_view signature_b64,
                                                std::string_view public_key_b64) {
  auto key = decode_base64(public_key_b64);
  if (!key || key->size() != 32) return std::unexpected("the update public key is not usable");
  auto signature = decode_base64(signature_b64);
  if (!signature || signature->size() != 64) return std::unexpected("the signature is not usable");
  PkeyPtr pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key->data()), key->size()),
      &EVP_PKEY_free);
  if (!pkey) return std::unexpected("the update public key is not usable");
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return std::unexpected("the signature cannot be checked");
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (ok != 1) return std::unexpected("the signature does not match the package");
  return {};
}

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    auto take = [](std::string_view& s) {
      const auto dot = s.find('.');
      std::string_view part = s.substr(0, dot);
      s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
      return part;
    };
    const std::string_view pa = take(a), pb = take(b);
    unsigned long long na = 0, nb = 0;
    const auto ra = std::from_chars(pa.data(), pa.data() + pa.size(), na);
    const auto rb = std::from_chars(pb.data(), pb.data() + pb.size(), nb);
    const bool numa = ra.ec == std::errc() && ra.ptr == pa.data() + pa.size();
    const bool numb = rb.ec == std::errc() && rb.ptr == pb.data() + pb.size();
    if (numa && numb) {
      if (na != nb) return na < nb ? -1 : 1;
    } else if (pa != pb) {
      return pa < pb ? -1 : 1;
    }
  }
  return 0;
}

LinuxUpdater::LinuxUpdater(LinuxUpdaterOptions options) : options_(std::move(options)) {}

std::expected<std::optional<LinuxUpdater::Offer>, std::string> LinuxUpdater::fetch_offer() const {
  if (options_.config.endpoint.empty()) return std::nullopt;
  auto response = get(options_.config.endpoint, options_.timeout);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) return std::nullopt;
  if (response->status != 200)
    return std::unexpected(fmt::format("the update server answered {}", response->status));
  auto v = nlohmann::json::parse(response->body, nullptr, false);
  auto text = [&](const char* field) -> std::optional<std::string> {
    if (!v.is_object() || !v.contains(field) || !v[field].is_string()) return std::nullopt;
    return v[field].get<std::string>();
  };
  const auto version = text("version");
  if (!version || !plain_version(*version))
    return std::unexpected("the update server's answer names no usable version");
  if (compare_versions(*version, options_.current_version) <= 0) return std::nullopt;
  const auto url = text("url");
  const auto signature = text("signature");
  if (!url || !signature) return std::unexpected("the update server's answer is incomplete");
  return Offer{{*version, text("notes").value_or("")}, *url, *signature};
}

std::expected<std::optional<UpdateOffer>, std::string> LinuxUpdater::check() {
  auto offer = fetch_offer();
  if (!offer) return std::unexpected(offer.error());
  std::lock_guard lock(mutex_);
  offered_ = *offer;
  if (!offered_) return std::nullopt;
  return offered_->offer;
}

std::expected<void, std::string> LinuxUpdater::download_and_install() {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    offer = offered_;
  }
  if (!offer) {
    auto fresh = fetch_offer();
    if (!fresh) return std::unexpected(fresh.error());
    if (!*fresh) return std::unexpected("no update is available");
    offer = *fresh;
  }
  if (options_.config.public_key.empty())
    return std::unexpected("no update public key is configured, so no update can be verified");
  auto package = get(offer->url, options_.timeout);
  if (!package) return std::unexpected(package.error());
  if (package->status != 200)
    return std::unexpected(fmt::format("the update download answered {}", package->status));
  // Nothing is written, and nothing runs, before the signature verifies.
  if (auto verified = verify_ed25519(package->body, offer->signature, options_.config.public_key);
      !verified) {
    return std::unexpected(std::string(kBadSignatureText));
  }
  std::error_code ec;
  std::filesystem::create_directories(options_.update_dir, ec);
  if (ec)
    return std::unexpected(
        fmt::format("cannot create {}: {}", options_.update_dir.string(), ec.message()));
  const auto installer =
      options_.update_dir / fmt::format("orvella-update-{}", offer->offer.version);
  if (auto written = write_file_atomic(installer, package->body); !written)
    return std::unexpected(written.error());
  if (::chmod(installer.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make the installer runnable: {}",
                                       std::error_code(errno, std::generic_category()).message()));
  auto status = run_installer(installer, {options_.program.string()});
  if (!status)
    return std::unexpected(fmt::format("the installer could not start: {}", status.error()));
  if (*status != 0)
    return std::unexpected(fmt::format("the installer failed (exit status {})", *status));
  return {};
}

}  // namespace orv::shell
