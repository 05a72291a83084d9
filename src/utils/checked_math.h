#pragma once
// Overflow-checked arithmetic on the signed 64-bit values records carry
// (durations, counts, sums of segment lengths): none when the exact result
// does not fit.
#include <cstdint>
#include <optional>

namespace vantrel {

inline std::optional<int64_t> checked_add_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<int64_t> checked_sub_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<int64_t> checked_mul_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Sum of one member over a range of records, e.g.
// checked_sum_of(segments, [](const PlanVideoSegment& s) { return s.duration_ms; }).
template <class Range, class Get>
std::optional<int64_t> checked_sum_of(const Range& items, Get get) {
    int64_t total = 0;
    for (const auto& item : items) {
        auto next = checked_add_i64(total, static_cast<int64_t>(get(item)));
        if (!next) return std::nullopt;
        total = *next;
    }
    return total;
}

} // namespace vantrel
