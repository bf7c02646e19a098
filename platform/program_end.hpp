#pragma once

namespace platform {

// Runs, once, the work given to atProgramEnd(): each system's handler of
// the program's end calls it after releasing the keys.
void runProgramEndWork();

}  // namespace platform
