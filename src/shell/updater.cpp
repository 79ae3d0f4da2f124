/*
 * Checks for, verifies, downloads and runs signed updates. check() fetches the endpoint's answer,
 * verifies its manifest and stores the offer under mutex_; download_and_install() copies that
 * stored offer, verifies it again, streams the package to disk and runs it. Without a successful
 * check() first, there is nothing to install. Failures travel upward as ready-to-show texts in
 * std::expected, and scope guards delete a partly written or failed package. Both downloads go
 * through one GET helper, whose sink can stop the transfer and say why.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/http/client.hpp"
#include "core/regular_file.hpp"
#include "shell/ipc_message.hpp"

extern char** environ;

namespace orv::shell {

namespace {

// A version that can name a file: 1 to 40 letters, digits, dots, pluses and hyphens.
bool plain_version(std::string_view v) {
  // The version becomes part of the installer's file name in download_package, so a slash, space
  // or control character must not get through: "1.4.0-rc1" passes, "1/4" does not.
  if (v.empty() || v.size() > 40) return false;
  for (char ch : v) {
    const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= 'A' && ch <= 'Z') || ch == '.' || ch == '+' || ch == '-';
    if (!ok) return false;
  }
  return v != "." && v != "..";
}

// The two halves an HTTP exchange needs: the client is created for the base, the request carries
// the path.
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

// The host of an http(s) address, without user part, port or IPv6 brackets.
std::string_view url_host(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed host contains colons itself, so it is taken before the port is cut: "[::1]:80"
  // gives "::1".
  if (rest.starts_with('[')) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// Judges the text alone and resolves no names, so a name other than "localhost" is refused even if
// it would resolve to this machine.
bool loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost") || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  // Counting the parts refuses short forms and longer names alike: "127.1" ends with 2 parts, and
  // "127.0.0.1.example" stops at "example", which is no number.
  int parts = 0;
  for (std::string_view rest = host; !rest.empty();) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    unsigned value = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must use up the whole part, since from_chars stops quietly at the first character
    // that is not a digit: "1x" would otherwise pass as 1.
    if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() || value > 255)
      return false;
    ++parts;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    // A trailing dot leaves nothing to read and would end the loop with four good parts, so
    // "127.0.0.1." is refused here.
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  return parts == 4;
}

// A SHA-256 digest has 32 bytes, written as two digits each.
bool lower_hex_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One GET; with a sink the body goes to it as it arrives. A transport failure answers
// `sink_refusal` when the sink said why it stopped the exchange.
std::expected<http::Response, std::string> get(std::string_view url,
                                               std::chrono::milliseconds timeout,
                                               std::function<bool(std::string_view)> sink = {},
                                               const std::string* sink_refusal = nullptr) {
  auto parts = split_url(url);
  if (!parts) return std::unexpected(fmt::format("not an http(s) address: {}", url));
  // Checked before a client exists, so a refused address is never contacted. This covers the
  // endpoint and the package alike.
  if (!secure_update_address(url)) return std::unexpected(insecure_address_text(url));
  auto client = http::Client::create({.base_url = parts->base, .timeout = timeout});
  if (!client) return std::unexpected(client.error());
  http::Request request;
  request.path = parts->path;
  request.body_sink = std::move(sink);
  auto response = client->send(request);
  if (!response) {
    // A sink that returns false makes the exchange fail, and the transport's own error would hide
    // the reason. An empty refusal means the sink did not object, so the transport's message is
    // used.
    if (sink_refusal != nullptr && !sink_refusal->empty()) return std::unexpected(*sink_refusal);
    return std::unexpected(response.error().message);
  }
  return std::move(*response);
}

// Reads errno as it stands, so call it directly after the failed call, before another one can
// overwrite it.
std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

// Writes all of `bytes` to `fd`.
bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than it was given, so the loop drops what was taken and goes on
  // with the rest. An interrupted call wrote nothing and is repeated with the same bytes.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes the file on every way out, unless it is kept.
struct RemovedUnlessKept {
  // May be changed while the guard lives: download_package points it at the final name after the
  // rename.
  std::filesystem::path path;
  bool keep = false;
  ~RemovedUnlessKept() {
    if (keep) return;
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // may run while another exception unwinds.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Runs `program` with `args` (no shell) and waits for it; answers its exit status.
std::expected<int, std::string> run_installer(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
  // Owns the argument strings that argv points into. It is filled completely before the first
  // pointer is taken, because growth could move the strings and leave those pointers dangling.
  std::vector<std::string> text{program.string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes the path as given, without searching PATH, and returns the error number
  // itself rather than setting errno.
  const int rc = posix_spawn(&pid, text[0].c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()).message());
  int status = 0;
  // Blocks until the installer ends. A signal that interrupts the wait must not be taken for a
  // failure, or the child would be left unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal becomes 128 plus the signal number, as shells report it: signal 9 gives 137.
  // It is thus never 0, and the caller treats it as a failed install.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

bool secure_update_address(std::string_view url) {
  if (url.starts_with("https://")) return true;
  return url.starts_with("http://") && loopback_host(url_host(url));
}

std::string insecure_address_text(std::string_view url) {
  return fmt::format(
      "Updates are fetched only over https:// or from this machine, not from {}. Nothing was "
      "changed.",
      url);
}

std::string package_too_large_text(std::uint64_t limit_bytes) {
  // The shift divides by 2^20 and rounds down: 536870912 bytes read as 512 MB.
  return fmt::format(
      "The update package is larger than {} MB, more than an update may be, so it was not "
      "installed. Nothing was changed.",
      limit_bytes >> 20);
}

std::string offer_too_large_text(std::uint64_t limit_bytes) {
  return fmt::format("the update server's answer is larger than {} KB, more than an offer may be",
                     limit_bytes >> 10);
}

std::string signed_version_mismatch_text(std::string_view signed_version,
                                         std::string_view announced) {
  return fmt::format(
      "The update is signed for version {}, not the announced {}, so it was not installed. "
      "Nothing was changed.",
      signed_version, announced);
}

std::string not_newer_text(std::string_view signed_version, std::string_view running) {
  return fmt::format(
      "The update's signed version {} is not newer than this version ({}), so it was not "
      "installed. Nothing was changed.",
      signed_version, running);
}

UpdaterConfig load_updater_config(const std::filesystem::path& data_dir) {
  UpdaterConfig config;
  if (auto text = read_file(data_dir / std::string(kUpdaterConfigFile))) {
    // With exceptions turned off, malformed text parses to a discarded value that is not an
    // object, so a broken file counts as a missing one. A field of the wrong type is skipped
    // without affecting the other.
    auto v = nlohmann::json::parse(*text, nullptr, false);
    if (v.is_object()) {
      if (v.contains("endpoint") && v["endpoint"].is_string()) config.endpoint = v["endpoint"];
      if (v.contains("public_key") && v["public_key"].is_string())
        config.public_key = v["public_key"];
    }
  }
  // A variable that is set but empty still replaces the file's value, so an empty
  // ORVELLA_UPDATE_ENDPOINT turns updates off.
  if (const char* e = std::getenv("ORVELLA_UPDATE_ENDPOINT")) config.endpoint = e;
  if (const char* k = std::getenv("ORVELLA_UPDATE_PUBLIC_KEY")) config.public_key = k;
  return config;
}

std::expected<void, std::string> verify_ed25519(std::string_view bytes,
                                                std::string_view signature_b64,
                                                std::string_view public_key_b64) {
  // Ed25519 has fixed sizes, 32 bytes for a raw key and 64 for a signature. Checking them here
  // gives an error that names the unusable part.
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
  // No digest is named because Ed25519 does its own hashing; OpenSSL supports it only through the
  // one-shot EVP_DigestVerify, so the signed bytes must be in memory as a whole.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return std::unexpected("the signature cannot be checked");
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The call answers 1 for a match, 0 for a mismatch and may answer a negative value on error, so
  // a plain truth test would accept an error.
  if (ok != 1) return std::unexpected("the signature does not match the package");
  return {};
}

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // Cuts the part before the next dot off the front of s. An exhausted version yields empty
    // parts, so "1.2" against "1.2.0" compares "" with "0" as text and ranks lower.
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
    // A part is a number only if it is read to its end; "3b" or a value too large for the type
    // falls back to text comparison.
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
  // An empty endpoint sends no request and is not an error.
  if (options_.config.endpoint.empty()) return std::nullopt;
  // The answer is held in memory to be read: only up to the size an offer may be.
  std::string body;
  std::string refusal;
  auto sink = [&](std::string_view piece) {
    // The size is tested before the piece is appended, so body never passes the limit even when
    // one piece is large.
    if (body.size() + piece.size() > kMaxOfferBytes) {
      refusal = offer_too_large_text(kMaxOfferBytes);
      return false;
    }
    body.append(piece);
    return true;
  };
  auto response = get(options_.config.endpoint, options_.timeout, sink, &refusal);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) return std::nullopt;
  if (response->status != 200)
    return std::unexpected(fmt::format("the update server answered {}", response->status));
  auto v = nlohmann::json::parse(body, nullptr, false);
  // A missing field, a field that is not a string and an answer that is not a JSON object look the
  // same to the code below: no value.
  auto text = [&](const char* field) -> std::optional<std::string> {
    if (!v.is_object() || !v.contains(field) || !v[field].is_string()) return std::nullopt;
    return v[field].get<std::string>();
  };
  const auto version = text("version");
  if (!version || !plain_version(*version))
    return std::unexpected("the update server's answer names no usable version");
  // An answer that is not newer ends quietly here, before its other fields are looked at, so a
  // missing signature is reported only for a version that would be offered.
  if (compare_versions(*version, options_.current_version) <= 0) return std::nullopt;
  const auto signature = text("signature");
  if (!signature) return std::unexpected(std::string(kUnsignedText));
  const auto url = text("url");
  if (!url) return std::unexpected("the update server's answer names no package address");
  // Missing notes are harmless and become empty. A missing manifest becomes empty too, and
  // verify_offer refuses it.
  return Offer{
      {*version, text("notes").value_or("")}, *url, text("manifest").value_or(""), *signature};
}

std::expected<LinuxUpdater::SignedPackage, std::string> LinuxUpdater::verify_offer(
    const Offer& offer) const {
  // Runs in check() before an offer is stored and again in download_and_install() before the
  // download. Without a key it refuses instead of skipping the signature.
  if (options_.config.public_key.empty())
    return std::unexpected("no update public key is configured, so no update can be verified");
  if (offer.manifest.empty()) return std::unexpected(std::string(kNoManifestText));
  // The signature covers the manifest's exact bytes, so the offer keeps it as received text and it
  // is parsed only after this line.
  if (!verify_ed25519(offer.manifest, offer.signature, options_.config.public_key))
    return std::unexpected(std::string(kBadSignatureText));
  // Only the signed text says what the package is.
  auto m = nlohmann::json::parse(offer.manifest, nullptr, false);
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
    return std::unexpected(std::string(kNoManifestText));
  if (!m.contains("sha256") || !m["sha256"].is_string())
    return std::unexpected(std::string(kNoSignedDigestText));
  // The digest is compared as text with the lower-case one computed: any other form could never
  // match.
  if (!lower_hex_digest(m["sha256"].get<std::string>()))
    return std::unexpected(std::string(kBadSignedDigestText));
  // The size is optional, but if present it must be a non-negative whole number: -1 and 1.5 are
  // refused rather than ignored.
  if (m.contains("bytes") && !m["bytes"].is_number_unsigned())
    return std::unexpected(std::string(kBadSignedSizeText));
  const std::string signed_version = m["version"];
  // The announced version is the one shown to the user and used in the file name, so it must be
  // the signed one.
  if (signed_version != offer.offer.version)
    return std::unexpected(signed_version_mismatch_text(signed_version, offer.offer.version));
  if (compare_versions(signed_version, options_.current_version) <= 0)
    return std::unexpected(not_newer_text(signed_version, options_.current_version));
  SignedPackage out{m["sha256"].get<std::string>(), std::nullopt};
  if (m.contains("bytes")) out.bytes = m["bytes"].get<std::uint64_t>();
  return out;
}

std::expected<std::optional<UpdateOffer>, std::string> LinuxUpdater::check() {
  // Fetched before the lock is taken, so a slow server does not hold up a thread that needs
  // mutex_.
  auto offer = fetch_offer();
  std::lock_guard lock(mutex_);
  // Both results of the previous check go before the new one is judged, so each return below
  // leaves a consistent state: an offer, a failure text, or neither when nothing was found.
  offered_.reset();
  check_failure_.reset();
  auto failed = [&](std::string text) -> std::expected<std::optional<UpdateOffer>, std::string> {
    check_failure_ = text;
    return std::unexpected(std::move(text));
  };
  if (!offer) return failed(std::move(offer.error()));
  const std::optional<Offer>& found = *offer;
  if (!found) return std::nullopt;
  // An offer is made only of what its signature covers: a replayed or forged answer is refused
  // here already, not only when it is installed.
  if (auto verified = verify_offer(*found); !verified) return failed(std::move(verified.error()));
  offered_ = *found;
  return found->offer;
}

std::expected<std::filesystem::path, std::string> LinuxUpdater::download_package(
    const Offer& offer, const SignedPackage& signed_package) const {
  const std::uint64_t most = options_.max_package_bytes;
  // A signed size above the limit is refused before the folder is created or a request is sent.
  if (signed_package.bytes && *signed_package.bytes > most)
    return std::unexpected(package_too_large_text(most));
  // get() makes the same two address checks, but doing them here keeps a refused address from
  // leaving a folder or file behind.
  if (!split_url(offer.url))
    return std::unexpected(fmt::format("not an http(s) address: {}", offer.url));
  if (!secure_update_address(offer.url)) return std::unexpected(insecure_address_text(offer.url));

  std::error_code ec;
  std::filesystem::create_directories(options_.update_dir, ec);
  if (ec)
    return std::unexpected(
        fmt::format("cannot create {}: {}", options_.update_dir.string(), ec.message()));
  const auto installer =
      options_.update_dir / fmt::format("orvella-update-{}", offer.offer.version);
  // The package grows under a temporary name, so the installer's name never stands for an
  // incomplete or unchecked file.
  auto temp = create_exclusive_temp(installer);
  if (!temp)
    return std::unexpected(
        fmt::format("cannot write {}: {}", installer.string(), temp.error().message()));
  // From here on, each early return deletes the temporary file.
  RemovedUnlessKept written{*temp};
  // O_NOFOLLOW makes the open fail if the name has become a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of the installer process.
  FileHandle fd(::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(fmt::format("cannot write {}: {}", temp->string(), errno_text()));

  MdCtxPtr hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("the package cannot be checked"));
  std::uint64_t received = 0;
  std::string refusal;
  auto sink = [&](std::string_view piece) {
    // Tested before writing: with 1000 bytes signed and 900 received, a piece of 200 would make
    // 1100 and is refused without reaching the disk. The signed size comes first, so exceeding it
    // is reported as a mismatch.
    if (signed_package.bytes && received + piece.size() > *signed_package.bytes) {
      refusal = kPackageMismatchText;
      return false;
    }
    if (received + piece.size() > most) {
      refusal = package_too_large_text(most);
      return false;
    }
    if (!write_all(fd.get(), piece)) {
      refusal = fmt::format("cannot write {}: {}", temp->string(), errno_text());
      return false;
    }
    EVP_DigestUpdate(hash.get(), piece.data(), piece.size());
    received += piece.size();
    return true;
  };
  auto package = get(offer.url, options_.timeout, sink, &refusal);
  if (!package) return std::unexpected(package.error());
  // Whatever the sink wrote for another status is deleted by the guard.
  if (package->status != 200)
    return std::unexpected(fmt::format("the update download answered {}", package->status));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  // The sink catches only a package that is too long; one that ends early, say 990 of 1000 bytes,
  // is caught here.
  if (hex != signed_package.sha256 || (signed_package.bytes && received != *signed_package.bytes))
    return std::unexpected(std::string(kPackageMismatchText));

  // The file becomes executable, for its owner alone, only after the digest matched. The sync puts
  // the contents on disk before the rename gives them their final name.
  if (::fsync(fd.get()) != 0 || ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make the installer runnable: {}", errno_text()));
  // The write descriptor is given up before the file is run, since Linux refuses to execute a file
  // that is open for writing.
  fd = FileHandle();
  std::filesystem::rename(*temp, installer, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot write {}: {}", installer.string(), ec.message()));
  written.path = installer;  // from here on the installer's own file
  written.keep = true;
  return installer;
}

std::expected<void, std::string> LinuxUpdater::download_and_install() {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    if (!offered_) return std::unexpected(check_failure_.value_or("no update is available"));
    // Works on a copy so the lock is not held through the download and the installer's run; a
    // check() in the meantime may replace offered_ without touching this install.
    offer = offered_;
  }
  // Nothing is fetched, written or run before the signed manifest holds, and nothing is run
  // before the package is the one it names.
  auto signed_package = verify_offer(*offer);
  if (!signed_package) return std::unexpected(signed_package.error());
  auto installer = download_package(*offer, *signed_package);
  if (!installer) return std::unexpected(installer.error());
  // A package whose installer fails is of no further use: the next offer brings its own.
  RemovedUnlessKept failed{*installer};
  auto status = run_installer(*installer, {options_.program.string()});
  if (!status)
    return std::unexpected(fmt::format("the installer could not start: {}", status.error()));
  if (*status != 0)
    return std::unexpected(fmt::format("the installer failed (exit status {})", *status));
  // Reached only after exit status 0; the returns above let the guard delete the installer.
  failed.keep = true;
  return {};
}

}  // namespace orv::shell
