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

} // namespace vantrel
