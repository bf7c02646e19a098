// The connection to OBS and the steps it runs, against a WebSocket server
// of the test's own that answers as obs-websocket 5 does.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "actions/obs_connection.hpp"
#include "actions/obs_steps.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What OBS holds, as the fake changes it; its requests, as they came.
struct ObsState {
  std::mutex mutex;
  std::string scene = "Jeu";
  std::map<std::string, bool> enabled;  // "item 7", "filter Flou"
  std::string text;
  std::vector<json> identifies;
  int connections = 0;
};

class FakeObs {
 public:
  // `password` empty: no authentication. `answers` false: OBS never answers
  // a request. `closeAfter`: closes with 4011 after that many requests.
  explicit FakeObs(std::string password = {}, bool answers = true, int closeAfter = -1) {
    server_.WebSocket("/", [=, this](const httplib::Request&, httplib::ws::WebSocket& ws) {
      json hello = {{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}}}};
      if (!password.empty()) hello["d"]["authentication"] = {{"challenge", "c+h"}, {"salt", "s/a"}};
      ws.send(hello.dump());
      std::string text;
      if (ws.read(text) != httplib::ws::ReadResult::Text) return;
      const json identify = json::parse(text);
      {
        std::lock_guard lock(state.mutex);
        state.identifies.push_back(identify);
        ++state.connections;
      }
      if (!password.empty() &&
          identify["d"].value("authentication", "") != actions::obs::authentication(password, "s/a", "c+h")) {
        return ws.close(static_cast<httplib::ws::CloseStatus>(4009), "Authentication failed.");
      }
      ws.send(json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump());
      for (int served = 0; ws.read(text) == httplib::ws::ReadResult::Text; ++served) {
        if (served == closeAfter) return ws.close(static_cast<httplib::ws::CloseStatus>(4011), "Kicked.");
        const json d = json::parse(text)["d"];
        if (!answers && d["requestType"] != "GetVersion") continue;
        json reply = answer(d["requestType"], d["requestData"]);
        reply["requestId"] = d["requestId"];
        ws.send(json{{"op", 7}, {"d", reply}}.dump());
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeObs() {
    server_.stop();
    thread_.join();
  }
  config::ObsServer server(std::string password = {}) const {
    return {"ws://127.0.0.1:" + std::to_string(port_), std::move(password)};
  }
  ObsState state;

 private:
  json answer(const std::string& type, const json& data) {
    std::lock_guard lock(state.mutex);
    const auto done = [](json response = json::object()) {
      return json{{"requestStatus", {{"result", true}, {"code", 100}}}, {"responseData", response}};
    };
    if (type == "GetVersion") return done({{"obsVersion", "29.0.2"}});
    if (type == "GetCurrentProgramScene") return done({{"currentProgramSceneName", state.scene}});
    if (type == "SetCurrentProgramScene" && (data["sceneName"] == "Jeu" || data["sceneName"] == "Danse")) {
      state.scene = data["sceneName"];
      return done();
    }
    if (type == "GetSceneItemId" && data["sceneName"] == "Jeu" && data["sourceName"] == "Video") {
      return done({{"sceneItemId", 7}});
    }
    if (type == "SetSceneItemEnabled")
      return state.enabled["item " + data["sceneItemId"].dump()] = data["sceneItemEnabled"], done();
    if (type == "SetSourceFilterEnabled")
      return state.enabled["filter " + data["filterName"].get<std::string>()] = data["filterEnabled"], done();
    if (type == "SetInputSettings") return state.text = data["inputSettings"]["text"], done();
    return {{"requestStatus", {{"result", false}, {"code", 600}, {"comment", "No source was found."}}}};
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds within = 5s) {
  for (const auto until = std::chrono::steady_clock::now() + within; !ready();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ObsConnection, AuthenticatesAsTheProtocolSaysAndARefusedPasswordStopsTheTries) {
  EXPECT_EQ(actions::obs::authentication("supersecretpassword", "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
                                         "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  testing_support::ConsoleCapture console;
  FakeObs obs("secret");
  actions::ObsConnection connection;
  connection.use(obs.server("secret"));
  ASSERT_TRUE(connection.waitConnected(5s));
  EXPECT_EQ(console.count("OBS connecte (OBS 29.0.2)"), 1u);
  connection.use(obs.server("wrong"));
  ASSERT_TRUE(eventually([&] { return console.count("Mot de passe OBS refuse") == 1; }));
  std::this_thread::sleep_for(2500ms);  // past two tries, were there any
  EXPECT_EQ(obs.state.connections, 2);
  EXPECT_EQ(connection.status().state, actions::ObsConnection::State::PasswordRefused);
  EXPECT_FALSE(connection.ask("GetVersion", json::object(), 1s));

  FakeObs open;  // a Hello without authentication is answered without one
  connection.use(open.server());
  ASSERT_TRUE(connection.waitConnected(5s));
  EXPECT_EQ(open.state.identifies.at(0)["d"], json({{"rpcVersion", 1}, {"eventSubscriptions", 0}}));
  connection.use(std::nullopt);  // the fake's sessions end before the fake
}

TEST(ObsConnection, ASessionThatObsEndsIsOpenedAgainAndAnObsThatNeverAnswersHoldsARequestOneSecond) {
  testing_support::ConsoleCapture console;
  FakeObs kicking({}, true, 1);
  actions::ObsConnection connection;
  connection.use(kicking.server());
  ASSERT_TRUE(connection.waitConnected(5s));
  EXPECT_FALSE(connection.ask("GetVersion", json::object(), 1s));  // OBS closes with 4011 instead
  ASSERT_TRUE(eventually([&] { return console.count("OBS connecte") == 2; }));
  EXPECT_EQ(console.count("OBS injoignable : la connexion s'est fermee"), 1u);

  FakeObs silent({}, false);
  connection.use(silent.server());
  ASSERT_TRUE(eventually([&] { return console.count("OBS connecte") == 3; }));
  const auto asked = std::chrono::steady_clock::now();
  const auto answer = connection.ask("SetCurrentProgramScene", {{"sceneName", "Danse"}}, 1s);
  EXPECT_FALSE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1200ms);
  connection.use(std::nullopt);
}

TEST(ObsSteps, EachStepChangesObsARefusedOneIsToldAndSecondsUndoWhatTheyChanged) {
  FakeObs obs;
  const auto connection = std::make_shared<actions::ObsConnection>();
  connection->use(obs.server());
  ASSERT_TRUE(connection->waitConnected(5s));
  std::vector<std::string> said;
  actions::ObsSteps steps(connection, [&said](const std::string& line) { said.push_back(line); });
  using Kind = config::ObsStep::Kind;
  const std::vector<config::ObsStep> all = {
      {Kind::Scene, "Nulle part"},  // refused, and the next steps are done all the same
      {Kind::Scene, "Danse"},
      {Kind::Show, "Video", "Jeu", {}, {}, 1s},
      {Kind::Filter, "Flou", {}, "Camera", {}, 1s},
      {Kind::Text, "Dernier", {}, {}, "{viewer}"}};
  const auto same = [](const std::string& text) { return text == "{viewer}" ? "al\n" : text; };
  const auto done = steps.run(all, same, 1s);
  EXPECT_EQ(done.problem, "scene Nulle part : OBS refuse : No source was found.");
  // What OBS holds: "item 7" shown, "filter Flou" enabled; undone after their second.
  const auto now = [&obs] {
    std::lock_guard lock(obs.state.mutex);
    return std::make_tuple(obs.state.scene, obs.state.enabled["item 7"], obs.state.enabled["filter Flou"],
                           obs.state.text);
  };
  EXPECT_EQ(now(), std::make_tuple("Danse", true, true, "al?"));  // control characters cleaned
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(steps.run({all[2]}, same, 1s).all);  // starts its second again
  ASSERT_TRUE(eventually([&] { return !std::get<2>(now()); }));
  EXPECT_TRUE(std::get<1>(now()));
  ASSERT_TRUE(eventually([&] { return !std::get<1>(now()); }));
  // What is still to be undone when the program closes is undone then.
  EXPECT_TRUE(steps.run({all[3]}, same, 1s).all);
  steps.undoAll();
  EXPECT_FALSE(std::get<2>(now()));
  EXPECT_TRUE(said.empty());
}

}  // namespace
