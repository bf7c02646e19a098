#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/console.hpp"
#include "common/json_io.hpp"
#include "config/config_file.hpp"
#include "endpoint/gift_handler.hpp"
#include "endpoint/page_routes.hpp"
#include "gifts/event_state.hpp"
#include "gifts/overlay_feed.hpp"

namespace endpoint {

using nlohmann::json;
using State = actions::ObsConnection::State;

namespace {

// How long the page waits for OBS's lists.
constexpr std::chrono::milliseconds listWait{2000};

// The names OBS gives in one of its lists: each item's `member`.
json namesIn(const Result<actions::obs::Answer>& answer, const char* list, const char* member) {
  json names = json::array();
  if (!answer || !answer->done || !answer->data.is_object()) return names;
  const auto items = answer->data.find(list);
  if (items == answer->data.end() || !items->is_array()) return names;
  for (const json& item : *items) {
    if (item.is_object() && item.contains(member) && item[member].is_string()) names.push_back(item[member]);
  }
  return names;
}

}  // namespace

json obsStatus(const gifts::EventState& state) {
  const auto status = state.obsConnection ? state.obsConnection->status() : actions::ObsConnection::Status{};
  constexpr const char* words[] = {"off", "away", "connected", "refused"};
  return {{"state", words[static_cast<int>(status.state)]}, {"version", status.version}, {"problem", status.problem}};
}

void registerObsRoutes(const PageParts& parts) {
  HttpServer& server = parts.server;
  const auto& giftState = parts.state;
  // What the edit form offers: OBS's scenes, and its sources (its inputs).
  server.Get("/api/obs", [giftState](const httplib::Request&, httplib::Response& res) {
    json reply = obsStatus(*giftState);
    if (giftState->obsConnection && reply["state"] == "connected") {
      const auto scenes = giftState->obsConnection->ask("GetSceneList", json::object(), listWait);
      const auto inputs = giftState->obsConnection->ask("GetInputList", json::object(), listWait);
      reply["scenes"] = namesIn(scenes, "scenes", "sceneName");
      reply["sources"] = namesIn(inputs, "inputs", "inputName");
    }
    res.set_content(common::jsonText(reply), jsonReplyType);
  });
  // A rule's steps, done now as a gift from "Testeur" would do them.
  server.Post("/api/obs/test", [giftState](const httplib::Request& req, httplib::Response& res) {
    const json body = common::parsedJson(req.body);
    const auto steps =
        body.is_object() && body.contains("obs") ? config::parseObsSteps(body["obs"]) : Failure{"demande illisible"};
    if (!steps) return res.set_content(common::jsonText({{"error", steps.reason()}}), jsonReplyType);
    if (!giftState->obs)
      return res.set_content(common::jsonText({{"error", "OBS n'est pas configure"}}), jsonReplyType);
    const auto done = giftState->obs->run(
        *steps, [](const std::string& text) { return gifts::alertText(text, "Testeur", "Test", 1, 1); },
        std::chrono::milliseconds(1000));
    res.set_content(common::jsonText(done.all ? json{{"message", "OBS updated"}} : json{{"error", done.problem}}),
                    jsonReplyType);
  });
}

}  // namespace endpoint
