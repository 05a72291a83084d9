/*
 * Keeps one cancel flag per job id, with every access under one mutex. A job registers its flag,
 * signal() raises it from elsewhere, and the job leaves with the same flag, by which leave() tells
 * it from a successor.
 */
#include "app/job_registry.h"

namespace vantrel {

void JobRegistry::enter(const std::string& id, const CancelFlag& flag) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = jobs_.try_emplace(id, flag);
    if (fresh) return;
    // The replaced job holds its own reference to this flag, so it still sees the stop once the
    // entry points to the new one.
    if (it->second) it->second->store(true);
    it->second = flag;
}

std::optional<CancelFlag> JobRegistry::insert_if_absent(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = jobs_.try_emplace(id, nullptr);
    // The null is a placeholder filled under the same lock; a taken id costs no new flag.
    if (!fresh) return std::nullopt;
    it->second = make_cancel_flag();
    return it->second;
}

bool JobRegistry::signal(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !it->second) return false;
    it->second->store(true);
    // Someone besides us still holds it: the running job.
    return it->second.use_count() > 1;
}

void JobRegistry::leave(const std::string& id, const CancelFlag& flag) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it != jobs_.end() && it->second == flag) jobs_.erase(it);
}

void JobRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    jobs_.erase(id);
}

bool JobRegistry::contains(const std::string& id) {
    std::lock_guard lock(mutex_);
    return jobs_.count(id) > 0;
}

} // namespace vantrel
