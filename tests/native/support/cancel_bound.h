#pragma once
// How long a test lets a cancel take before it counts as ignored. The app
// answers well inside 200 ms, but a loaded machine (sanitizers, tests side by
// side) adds a few hundred more; the children these tests stop would run for
// many seconds, so the bound still tells an answer at once from a wait.
#include <chrono>

namespace vantrel::test {
inline constexpr std::chrono::milliseconds kCancelAnswered{1000};
} // namespace vantrel::test
