#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// What the program and OBS's WebSocket server (obs-websocket, protocol 5)
// say to each other: JSON text messages, each {"op": code, "d": {...}}.
namespace actions::obs {

enum Op : int {
  Hello = 0,
  Identify = 1,
  Identified = 2,
  Event = 5,
  Request = 6,
  RequestResponse = 7,
};

// The message's op code; -1 for what is no message of the protocol.
int opOf(const nlohmann::json& message);

// The authentication string the server's challenge asks for: base64 of the
// SHA-256 of (base64 of the SHA-256 of password + salt) + challenge.
std::string authentication(std::string_view password, std::string_view salt, std::string_view challenge);

// The Identify message that answers a Hello: protocol 1, no events, and the
// authentication when the Hello asks for one. Fails when it asks for one and
// the file gives no password.
enum class IdentifyProblem { NotHello, PasswordMissing };
Result<nlohmann::json, IdentifyProblem> identify(const nlohmann::json& hello, const std::string& password);

nlohmann::json request(const std::string& type, const std::string& id, nlohmann::json data);

// A request's answer as OBS gave it.
struct Answer {
  std::string id;
  bool done = false;
  std::string comment;  // why not, in OBS's own words (its code when it gave none)
  nlohmann::json data;  // responseData; null when none
};
// The answer a message carries, if it is one.
std::optional<Answer> answerOf(const nlohmann::json& message);

// Where requests go: OBS's server, or a test's.
class Requests {
 public:
  virtual ~Requests() = default;
  // OBS's answer to one request, or why none came.
  virtual Result<Answer> ask(const std::string& type, nlohmann::json data, std::chrono::milliseconds wait) = 0;
  // True once OBS is there, waiting at most `wait`.
  virtual bool waitConnected(std::chrono::milliseconds wait) = 0;
};

}  // namespace actions::obs
