#include "actions/obs_steps.hpp"

#include <algorithm>

#include "common/console.hpp"

namespace actions {

using nlohmann::json;
using Kind = config::ObsStep::Kind;

namespace {

// How long past its time an undo waits for OBS to come back.
constexpr std::chrono::seconds undoGrace{10};
// One undo's request, when OBS is there.
constexpr std::chrono::milliseconds undoWait{2000};

Result<json> answered(Result<obs::Answer> answer) {
  if (!answer) return answer.failure();
  if (!answer->done) return Failure{"OBS refuse : " + console::shown(answer->comment)};
  return answer->data;
}

std::string notUndone(const std::string& name, const std::string& reason) {
  return "OBS : " + name + " n'a pas pu etre remis comme avant (" + reason + ")";
}

std::chrono::milliseconds left(ObsSteps::Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ObsSteps::Clock::now()));
}

}  // namespace

std::string obsStepName(const config::ObsStep& step) {
  switch (step.kind) {
    case Kind::Scene:
      return "scene " + console::shown(step.name);
    case Kind::Show:
    case Kind::Hide:
      return "source " + console::shown(step.name) + (step.scene.empty() ? "" : " de " + console::shown(step.scene));
    case Kind::Filter:
      return "filtre " + console::shown(step.name) + " de " + console::shown(step.source);
    case Kind::Text:
      return "texte " + console::shown(step.name);
  }
  return {};
}

ObsSteps::ObsSteps(std::shared_ptr<obs::Requests> obs, Said said)
    : obs_(std::move(obs)), said_(std::move(said)), thread_([this] { dueLoop(); }) {}

ObsSteps::~ObsSteps() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

ObsSteps::Done ObsSteps::run(const std::vector<config::ObsStep>& steps,
                             const std::function<std::string(const std::string&)>& fill,
                             std::chrono::milliseconds wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  Done done;
  for (const config::ObsStep& step : steps) {
    const auto one = runOne(step, step.kind == Kind::Text ? fill(step.value) : std::string(), deadline);
    if (!one && done.all) done = {false, obsStepName(step) + " : " + one.reason()};
  }
  return done;
}

Result<> ObsSteps::runOne(const config::ObsStep& step, const std::string& value, Clock::time_point deadline) {
  switch (step.kind) {
    case Kind::Scene: {
      const auto set = answered(obs_->ask("SetCurrentProgramScene", {{"sceneName", step.name}}, left(deadline)));
      if (!set) return set.failure();
      return {};
    }
    case Kind::Text: {
      const json data = {{"inputName", step.name}, {"inputSettings", {{"text", console::shown(value, 500)}}}};
      const auto set = answered(obs_->ask("SetInputSettings", data, left(deadline)));
      if (!set) return set.failure();
      return {};
    }
    case Kind::Filter: {
      json data = {{"sourceName", step.source}, {"filterName", step.name}, {"filterEnabled", true}};
      const auto set = answered(obs_->ask("SetSourceFilterEnabled", data, left(deadline)));
      if (!set) return set.failure();
      if (step.seconds.count() > 0) {
        data["filterEnabled"] = false;
        MutexLock lock(mutex_);
        undos_["filter\n" + step.source + "\n" + step.name] = {"SetSourceFilterEnabled", data, obsStepName(step),
                                                               Clock::now() + step.seconds};
        changed_.notify_all();
      }
      return {};
    }
    case Kind::Show:
    case Kind::Hide: {
      std::string scene = step.scene;
      if (scene.empty()) {
        const auto current = answered(obs_->ask("GetCurrentProgramScene", json::object(), left(deadline)));
        if (!current) return current.failure();
        if (current->is_object()) scene = current->value("currentProgramSceneName", std::string());
      }
      const auto item =
          answered(obs_->ask("GetSceneItemId", {{"sceneName", scene}, {"sourceName", step.name}}, left(deadline)));
      if (!item) return item.failure();
      const auto id = item->is_object() ? item->find("sceneItemId") : item->end();
      if (id == item->end() || !id->is_number_integer()) return Failure{"OBS ne donne pas l'element de la scene"};
      const bool show = step.kind == Kind::Show;
      json data = {{"sceneName", scene}, {"sceneItemId", *id}, {"sceneItemEnabled", show}};
      const auto set = answered(obs_->ask("SetSceneItemEnabled", data, left(deadline)));
      if (!set) return set.failure();
      if (step.seconds.count() > 0) {
        data["sceneItemEnabled"] = !show;
        MutexLock lock(mutex_);
        // Shown then hidden again, or hidden then shown: one undo per
        // element, whose seconds a second gift starts again.
        undos_["item\n" + scene + "\n" + id->dump()] = {"SetSceneItemEnabled", data, obsStepName(step),
                                                        Clock::now() + step.seconds};
        changed_.notify_all();
      }
      return {};
    }
  }
  return {};
}

Result<> ObsSteps::undo(const Undo& due, std::chrono::milliseconds wait) {
  const auto done = answered(obs_->ask(due.request, due.data, wait));
  if (!done) return done.failure();
  return {};
}

void ObsSteps::dueLoop() {
  MutexLock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    const auto next = std::min_element(undos_.begin(), undos_.end(),
                                       [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (next == undos_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < next->second.due) {
      changed_.wait_until(lock, next->second.due);
      continue;
    }
    const Undo due = std::move(next->second);
    undos_.erase(next);
    lock.unlock();
    // OBS away when it came due: undone when it is back in time.
    Result<> undone = undo(due, undoWait);
    if (!undone && obs_->waitConnected(undoGrace)) undone = undo(due, undoWait);
    if (!undone) said_(notUndone(due.name, undone.reason()));
    lock.lock();
  }
}

void ObsSteps::undoAll() {
  std::map<std::string, Undo> due;
  {
    MutexLock lock(mutex_);
    due.swap(undos_);
  }
  for (const auto& [what, undo] : due) {
    if (const auto undone = this->undo(undo, undoWait); !undone) {
      said_(notUndone(undo.name, undone.reason()));
    }
  }
}

}  // namespace actions
