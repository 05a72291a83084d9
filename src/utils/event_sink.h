#pragma once
// Where a long-running job sends its progress events, without knowing who
// carries them to the page.
#include <string>

namespace vantrel {

class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json is compact JSON text.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// Emits an event when there is a sink; a page that cannot be told changes
// nothing for the job.
inline void emit_quietly(EventSink* events, const char* event, const std::string& payload_json) noexcept {
    if (!events) return;
    try {
        events->emit(event, payload_json);
    } catch (...) {}
}

} // namespace vantrel
