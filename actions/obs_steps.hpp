#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "actions/obs_protocol.hpp"
#include "common/result.hpp"
#include "common/thread_safety.hpp"
#include "config/gift_action.hpp"

namespace actions {

// A step as the console names it: "scene Danse", "source Video chat"...
std::string obsStepName(const config::ObsStep& step);

// Does a rule's steps of OBS, and undoes what a step with seconds changed
// once they are over: a second gift while it lasts starts its seconds
// again. What comes due while OBS is away is undone when OBS is back within
// 10 s, or is said not to be; what is still due when the program closes is
// undone before it goes.
class ObsSteps {
 public:
  using Clock = std::chrono::steady_clock;
  // What a step that could not be done or undone becomes: told, on the
  // console by the caller, with its reason.
  using Said = std::function<void(const std::string& line)>;

  ObsSteps(std::shared_ptr<obs::Requests> obs, Said said);
  ~ObsSteps();
  ObsSteps(const ObsSteps&) = delete;
  ObsSteps& operator=(const ObsSteps&) = delete;

  // Does each step in order, within `wait` for them all; a step's text
  // comes with {viewer}, {gift}, {count} and {coins} filled by `fill`.
  // Answers why not, for the first step that was not done.
  struct Done {
    bool all = true;
    std::string problem;  // the first step not done, and why
  };
  Done run(const std::vector<config::ObsStep>& steps, const std::function<std::string(const std::string&)>& fill,
           std::chrono::milliseconds wait) EXCLUDES(mutex_);

  // Undoes now whatever is still to be undone: the program is closing.
  void undoAll() EXCLUDES(mutex_);

 private:
  // What a step changed and will change back.
  struct Undo {
    std::string request;  // "SetSceneItemEnabled", "SetSourceFilterEnabled"
    nlohmann::json data;
    std::string name;  // as the console names the step
    Clock::time_point due;
  };

  Result<> runOne(const config::ObsStep& step, const std::string& value, Clock::time_point deadline) EXCLUDES(mutex_);
  Result<> undo(const Undo& undo, std::chrono::milliseconds wait);
  void dueLoop() EXCLUDES(mutex_);

  std::shared_ptr<obs::Requests> obs_;
  Said said_;
  Mutex mutex_;
  CondVar changed_;
  std::map<std::string, Undo> undos_ GUARDED_BY(mutex_);  // by what they change back
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace actions
