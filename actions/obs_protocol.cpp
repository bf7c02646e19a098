#include "actions/obs_protocol.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace actions::obs {

using nlohmann::json;

namespace {

std::string base64OfSha256(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  // Four characters for every three bytes, and the final NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

// The text a member holds; empty when it is not a text.
std::string textOf(const json& object, const char* member) {
  const auto it = object.find(member);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int opOf(const json& message) {
  if (!message.is_object()) return -1;
  const auto op = message.find("op");
  return op != message.end() && op->is_number_integer() ? op->get<int>() : -1;
}

std::string authentication(std::string_view password, std::string_view salt, std::string_view challenge) {
  std::string secret(password);
  secret += salt;
  return base64OfSha256(base64OfSha256(secret) + std::string(challenge));
}

Result<json, IdentifyProblem> identify(const json& hello, const std::string& password) {
  if (opOf(hello) != Op::Hello || !hello.contains("d") || !hello["d"].is_object()) {
    return IdentifyProblem::NotHello;
  }
  json data = {{"rpcVersion", 1}, {"eventSubscriptions", 0}};
  if (const auto asked = hello["d"].find("authentication"); asked != hello["d"].end() && asked->is_object()) {
    if (password.empty()) return IdentifyProblem::PasswordMissing;
    data["authentication"] = authentication(password, textOf(*asked, "salt"), textOf(*asked, "challenge"));
  }
  return json{{"op", Op::Identify}, {"d", std::move(data)}};
}

json request(const std::string& type, const std::string& id, json data) {
  return {{"op", Op::Request}, {"d", {{"requestType", type}, {"requestId", id}, {"requestData", std::move(data)}}}};
}

std::optional<Answer> answerOf(const json& message) {
  if (opOf(message) != Op::RequestResponse) return std::nullopt;
  const auto data = message.find("d");
  if (data == message.end() || !data->is_object()) return std::nullopt;
  Answer answer;
  answer.id = textOf(*data, "requestId");
  if (const auto status = data->find("requestStatus"); status != data->end() && status->is_object()) {
    const auto result = status->find("result");
    answer.done = result != status->end() && result->is_boolean() && result->get<bool>();
    answer.comment = textOf(*status, "comment");
    if (!answer.done && answer.comment.empty()) {
      const auto code = status->find("code");
      answer.comment = "code " + (code != status->end() ? code->dump() : std::string("inconnu"));
    }
  }
  if (const auto response = data->find("responseData"); response != data->end()) answer.data = *response;
  return answer;
}

}  // namespace actions::obs
