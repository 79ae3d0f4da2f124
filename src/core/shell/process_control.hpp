#pragma once
// What the application asks of the shell about its own process and its updates: restarting
// itself, and checking for and installing an update.
#include <expected>
#include <optional>
#include <string>

namespace orv::shell {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Asks the program to restart itself once the current call has been answered: the show is
  // closed and saved as on a normal exit, then the same program starts again.
  virtual void relaunch() = 0;
};

struct UpdateOffer {
  std::string version;
  std::string notes;
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The update on offer, or none (also when no update endpoint is configured). Blocks on the
  // network: call it from the blocking pool.
  virtual std::expected<std::optional<UpdateOffer>, std::string> check() = 0;
  // Downloads the offered package, verifies its signature and only then installs it. Blocks.
  virtual std::expected<void, std::string> download_and_install() = 0;
};

}  // namespace orv::shell
