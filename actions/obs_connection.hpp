#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "actions/obs_protocol.hpp"
#include "common/result.hpp"
#include "common/thread_safety.hpp"
#include "config/gift_action.hpp"
#include "platform/sockets.hpp"

namespace httplib::ws {
class WebSocketClient;
}

namespace actions {

// The program's one connection to OBS's WebSocket server, kept open while it
// runs. When OBS is not there, closes the connection or restarts, it connects
// again by itself, waiting longer each time up to 10 s; a refused password
// stops the tries until the file names another server or password. Each
// change is said in one console line.
class ObsConnection final : public obs::Requests {
 public:
  enum class State { Off, Away, Connected, PasswordRefused };
  struct Status {
    State state = State::Off;
    std::string version;  // OBS's own ("29.0.2"), once connected
    std::string problem;  // why not connected, as the console said it
  };

  ObsConnection();
  ~ObsConnection();
  ObsConnection(const ObsConnection&) = delete;
  ObsConnection& operator=(const ObsConnection&) = delete;

  // The server the file names, at each load; none: no connection. A server
  // or password that changed is tried at once.
  void use(const std::optional<config::ObsServer>& server) EXCLUDES(mutex_);
  // Sends a request and waits at most `wait` for OBS's answer. Fails at once
  // while OBS is away: nothing is kept to be sent later.
  Result<obs::Answer> ask(const std::string& type, nlohmann::json data, std::chrono::milliseconds wait) override
      EXCLUDES(mutex_);
  // True once connected, waiting at most `wait`.
  bool waitConnected(std::chrono::milliseconds wait) override EXCLUDES(mutex_);
  Status status() const EXCLUDES(mutex_);

 private:
  struct Pending {
    std::optional<obs::Answer> answer;
    bool lost = false;  // the connection closed before the answer came
  };

  void run() EXCLUDES(mutex_);
  // One connection, from the handshake until it closes; what ends it.
  Status session(const config::ObsServer& server) EXCLUDES(mutex_);
  void becomeAway(Status status) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  CondVar changed_;
  std::optional<config::ObsServer> server_ GUARDED_BY(mutex_);
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;  // advanced by each new server
  bool stopping_ GUARDED_BY(mutex_) = false;
  Status status_ GUARDED_BY(mutex_);
  std::shared_ptr<httplib::ws::WebSocketClient> client_ GUARDED_BY(mutex_);  // while connected
  platform::Socket socket_ GUARDED_BY(mutex_) = platform::noSocket;          // the connection's, while it lives
  std::map<std::string, std::shared_ptr<Pending>> pending_ GUARDED_BY(mutex_);
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

}  // namespace actions
