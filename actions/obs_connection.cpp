#include "actions/obs_connection.hpp"

#include <httplib.h>

#include <algorithm>

#include "common/console.hpp"

namespace actions {

using nlohmann::json;

namespace {

// How long the handshake and a silent OBS may take before the connection
// counts as lost; the library pings OBS more often than that, and OBS's
// answers keep a quiet connection alive.
constexpr time_t readSeconds = 10;
constexpr time_t pingSeconds = 3;
constexpr std::chrono::seconds longestWait{10};

std::optional<json> parsed(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::nullopt;
  return message;
}

}  // namespace

ObsConnection::ObsConnection() : thread_([this] { run(); }) {}

ObsConnection::~ObsConnection() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    if (socket_ != platform::noSocket) platform::shutdownSocket(socket_);
    changed_.notify_all();
  }
  thread_.join();
}

void ObsConnection::use(const std::optional<config::ObsServer>& server) {
  MutexLock lock(mutex_);
  if (server == server_) return;
  server_ = server;
  ++generation_;
  // The connection to the old server ends; the new one is tried at once.
  if (socket_ != platform::noSocket) platform::shutdownSocket(socket_);
  if (!server) status_ = {};
  changed_.notify_all();
}

ObsConnection::Status ObsConnection::status() const {
  MutexLock lock(mutex_);
  return status_;
}

bool ObsConnection::waitConnected(std::chrono::milliseconds wait) {
  MutexLock lock(mutex_);
  return changed_.wait_for(lock, wait, [&]() REQUIRES(mutex_) { return client_ != nullptr; });
}

Result<obs::Answer> ObsConnection::ask(const std::string& type, json data, std::chrono::milliseconds wait) {
  MutexLock lock(mutex_);
  const auto client = client_;
  if (!client) return Failure{status_.state == State::Off ? "OBS n'est pas configure" : "OBS n'est pas connecte"};
  const std::string id = std::to_string(++nextId_);
  const auto pending = std::make_shared<Pending>();
  pending_[id] = pending;
  const std::string message = obs::request(type, id, std::move(data)).dump();
  lock.unlock();
  const bool sent = client->send(message);
  lock.lock();
  const bool answered =
      sent && changed_.wait_for(lock, wait, [&]() REQUIRES(mutex_) { return pending->answer || pending->lost; });
  pending_.erase(id);
  if (pending->answer) return *pending->answer;
  if (!sent || pending->lost) return Failure{"la connexion a OBS s'est fermee"};
  if (!answered) return Failure{"OBS n'a pas repondu a temps"};
  return Failure{"OBS n'a pas repondu"};
}

void ObsConnection::becomeAway(Status status) {
  MutexLock lock(mutex_);
  // Each change is said once: a server that stays away is not said again
  // at every try.
  if (status.problem != status_.problem || status.state != status_.state) console::printLine(status.problem);
  status_ = std::move(status);
}

void ObsConnection::run() {
  std::chrono::seconds wait{1};
  std::uint64_t tried = 0;
  for (;;) {
    config::ObsServer server;
    {
      MutexLock lock(mutex_);
      if (tried == generation_) {
        // After a failure: wait, unless the file names another server.
        changed_.wait_for(lock, wait, [&]() REQUIRES(mutex_) { return stopping_ || tried != generation_; });
      }
      changed_.wait(lock, [&]() REQUIRES(mutex_) {
        return stopping_ || (server_ && !(tried == generation_ && status_.state == State::PasswordRefused));
      });
      if (stopping_) return;
      if (tried != generation_) wait = std::chrono::seconds(1);
      tried = generation_;
      server = *server_;
    }
    Status ended = session(server);
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      if (tried != generation_) continue;  // the file changed: no line for the old server
    }
    if (ended.state == State::Connected) {  // it was up: try again soon
      wait = std::chrono::seconds(1);
      ended.state = State::Away;
    }
    becomeAway(std::move(ended));
    wait = std::min(wait * 2, longestWait);
  }
}

ObsConnection::Status ObsConnection::session(const config::ObsServer& server) {
  const auto away = [&server](const std::string& why) {
    return Status{State::Away, {}, "OBS injoignable : " + why + " (" + console::shown(server.address) + ")"};
  };
  // OBS serves at the root; the library wants the path written.
  std::string address = server.address;
  if (const auto host = address.find("://"); host != std::string::npos && address.find('/', host + 3) == address.npos) {
    address += '/';
  }
  std::shared_ptr<httplib::ws::WebSocketClient> client;
  try {
    client = std::make_shared<httplib::ws::WebSocketClient>(address);
  } catch (const std::exception&) {
  }
  if (!client || !client->is_valid()) return away("adresse illisible");
  client->set_connection_timeout(2);
  client->set_read_timeout(readSeconds);
  client->set_websocket_ping_interval(pingSeconds);
  client->set_tcp_nodelay(true);  // a frame goes in more than one write: no waiting for the first one's ack
  // Another thread ends the connection by shutting its socket down, which
  // wakes a read: only once the library has it for good, and until closed()
  // forgets it before the client closes it.
  platform::Socket made = platform::noSocket;
  client->set_socket_options([&made](socket_t socket) { made = static_cast<platform::Socket>(socket); });
  const auto closed = [this] {
    MutexLock lock(mutex_);
    socket_ = platform::noSocket;
    client_.reset();
    for (auto& [id, pending] : pending_) pending->lost = true;
    changed_.notify_all();
  };
  if (!client->connect()) {
    closed();
    return away("OBS ne repond pas");
  }
  {
    MutexLock lock(mutex_);
    socket_ = made;
    if (stopping_) platform::shutdownSocket(socket_);
  }
  std::string text;
  // Hello, then Identify, then Identified: the connection is OBS's.
  if (client->read(text) != httplib::ws::ReadResult::Text) {
    closed();
    return away("pas de bonjour d'OBS");
  }
  const auto hello = parsed(text);
  const auto identify = hello ? obs::identify(*hello, server.password) : obs::IdentifyProblem::NotHello;
  if (!identify) {
    closed();
    if (identify.failure() == obs::IdentifyProblem::PasswordMissing) {
      return {State::PasswordRefused, {}, "Mot de passe OBS refuse : OBS en demande un, le fichier n'en donne pas"};
    }
    return away("ce n'est pas le serveur WebSocket d'OBS");
  }
  const bool withPassword = identify->at("d").contains("authentication");
  bool identified = client->send(identify->dump());
  identified = identified && client->read(text) == httplib::ws::ReadResult::Text;
  const auto answer = identified ? parsed(text) : std::nullopt;
  if (!answer || obs::opOf(*answer) != obs::Op::Identified) {
    closed();
    // OBS closes the connection on a wrong authentication.
    if (withPassword) return {State::PasswordRefused, {}, "Mot de passe OBS refuse"};
    return away("OBS a refuse la connexion");
  }
  // OBS's own version, for the line that says it is there.
  std::string version;
  if (client->send(obs::request("GetVersion", "version", json::object()).dump())) {
    while (client->read(text) == httplib::ws::ReadResult::Text) {
      const auto message = parsed(text);
      const auto got = message ? obs::answerOf(*message) : std::nullopt;
      if (got && got->id == "version") {
        if (got->data.is_object()) version = got->data.value("obsVersion", std::string());
        break;
      }
    }
  }
  {
    MutexLock lock(mutex_);
    client_ = client;
    status_ = {State::Connected, console::shown(version), {}};
    console::printLine("OBS connecte (OBS " + status_.version + ")");
    changed_.notify_all();
  }
  while (client->read(text) != httplib::ws::ReadResult::Fail) {
    const auto message = parsed(text);
    const auto got = message ? obs::answerOf(*message) : std::nullopt;
    if (!got) continue;  // events and what is no answer
    MutexLock lock(mutex_);
    if (const auto it = pending_.find(got->id); it != pending_.end()) {
      it->second->answer = std::move(*got);
      changed_.notify_all();
    }
  }
  closed();
  Status ended = away("la connexion s'est fermee");
  ended.state = State::Connected;  // tells run() it was up
  return ended;
}

}  // namespace actions
