#include "platform/program_end.hpp"

#include <vector>

#include "common/thread_safety.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

struct EndWork {
  Mutex mutex;
  std::vector<std::function<void()>> work GUARDED_BY(mutex);
};

// Never destroyed: the end may come while the program's statics go.
EndWork& endWork() {
  static EndWork* work = new EndWork;
  return *work;
}

}  // namespace

void atProgramEnd(std::function<void()> work) {
  MutexLock lock(endWork().mutex);
  endWork().work.push_back(std::move(work));
}

void runProgramEndWork() {
  std::vector<std::function<void()>> work;
  {
    MutexLock lock(endWork().mutex);
    work.swap(endWork().work);
  }
  for (const auto& done : work) done();
}

}  // namespace platform
