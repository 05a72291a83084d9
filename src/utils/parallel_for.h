#pragma once
// Items of one job run side by side on the calling thread and a few helpers.
#include <cstddef>
#include <functional>

namespace vantrel {

// Calls each(i) once for every i below count, on the calling thread and at
// most threads - 1 helpers, each taking the next index as it comes free. When
// no more threads can be had, fewer run and every item is still called.
// Returns once every call has; a call that throws stops the indexes not yet
// taken, and the first failure is rethrown after the helpers are joined.
void parallel_for(size_t count, size_t threads, const std::function<void(size_t)>& each);

} // namespace vantrel
