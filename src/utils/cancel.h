#pragma once
// A cancel flag shared between a running job and whoever may cancel it.
#include <atomic>
#include <memory>

namespace vantrel {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

} // namespace vantrel
