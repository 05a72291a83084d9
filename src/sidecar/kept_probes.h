#pragma once
// Probe answers kept per file version, so a step that probes a file the page
// already probed (a render after the import) does not pay ffprobe's start-up
// again. A version is the file's canonical path, size and modification time
// in ns, together with the answering program's own path and version: a
// rewritten file or a replaced ffprobe is probed afresh.
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sidecar/probe.h"

namespace vantrel::sidecar {

// "<path>\n<size>\n<mtime s>.<ns>"; an io error when the file can't be stat'ed.
std::string file_version_key(const std::filesystem::path& file);

// The newest `capacity` answers by key, oldest dropped first.
template <class T>
class KeptAnswers {
public:
    explicit KeptAnswers(size_t capacity) : capacity_(capacity) {}
    std::optional<T> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, it->second);
        return it->second->second;
    }
    void keep(const std::string& key, const T& value) {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = value;
            order_.splice(order_.end(), order_, it->second);
            return;
        }
        order_.emplace_back(key, value);
        index_.emplace(key, std::prev(order_.end()));
        if (order_.size() > capacity_) {
            index_.erase(order_.front().first);
            order_.pop_front();
        }
    }
    void clear() {
        std::lock_guard lock(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    using Entry = std::pair<std::string, T>;
    size_t capacity_;
    std::mutex mutex_;
    std::list<Entry> order_;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

// probe_video and measure_decoded_audio_ms through the kept answers; only
// successful answers are kept.
VideoProbe probe_video_kept(const std::string& path, const std::filesystem::path& base);
int64_t measure_decoded_audio_ms_kept(const std::string& path, const std::filesystem::path& base);

// Drops every kept answer (for measuring the first, unkept run).
void forget_kept_probes();

} // namespace vantrel::sidecar
