#pragma once
// The beat detector: tempo, beats, downbeats and kick candidates of a mono
// 16 kHz track, on a grid of 10 ms frames. Pure and deterministic: the
// arithmetic is 32-bit float except the tempo scores, the confidence and the
// tempo itself, sums run in index order with one accumulator, and the file is
// built without fused or reordered float operations.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <utility>
#include <vector>

namespace vantrel::beat {

struct BeatDetection {
    std::vector<uint64_t> beat_ms;
    std::vector<uint64_t> downbeat_ms;
    std::vector<uint64_t> kick_ms;
    double bpm = 0.0;
    double confidence = 0.0;
    bool operator==(const BeatDetection&) const = default;
};

inline constexpr int kFirstLag = 31;
inline constexpr int kLastLag = 109;

// Samples at 16,000 Hz; no reported time reaches duration_ms. A track that is
// too short, silent, flat or without a clear pulse gives the empty result.
BeatDetection analyze_beats(const std::vector<float>& samples, uint64_t duration_ms);

// The same detector fed while the track still arrives: the spectra of each
// round of 2048 frames whose samples are all there are made on up to eight
// threads at once, and added up in frame order, so the result is the one
// analyze_beats gives for all the samples.
class SpectralFlux {
public:
    explicit SpectralFlux(size_t expected_samples = 0);
    ~SpectralFlux();
    SpectralFlux(const SpectralFlux&) = delete;
    SpectralFlux& operator=(const SpectralFlux&) = delete;

    void append(const float* samples, size_t count);
    size_t size() const { return samples_.size(); }
    // After the last samples: every frame made, then the detector's answer.
    BeatDetection finish(uint64_t duration_ms);

private:
    struct Round;
    bool front_ready() const;
    void launch(size_t end);
    void take_front();
    BeatDetection detect(uint64_t duration_ms) const;

    std::vector<float> samples_;
    std::vector<float> window_;
    size_t threads_;
    size_t launched_ = 0; // frames handed to a round
    std::vector<float> flux_, low_;
    float magnitude_total_ = 0.0f;
    bool failed_ = false;
    std::deque<Round> rounds_; // last: its shares read the members above
};

// Each value over the mean of the 101 frames around it (cut at the ends),
// capped at 8; 0 where that mean is below 1e-4.
std::vector<float> normalize_envelope(const std::vector<float>& x);

// The largest of 0 and r[i-3..i+3] for each i below n.
std::vector<float> max_filter3(const std::vector<float>& r, size_t n);

using TempoScores = std::vector<std::pair<int, double>>; // (lag, score), ascending lag
// From `first` up: the run of lags within 8 of it that score at least 0.98 × best.
std::vector<int> collect_tempo_lags(const TempoScores& scores, int first, double best);

std::vector<size_t> track_beats(const std::vector<float>& onset, size_t period);
std::vector<uint64_t> beat_frames_to_ms(const std::vector<size_t>& frames, uint64_t duration_ms);
int choose_downbeat_phase(const std::vector<size_t>& beats, const std::vector<float>& onset,
                          const std::vector<float>& low);
std::vector<uint64_t> select_downbeats(const std::vector<uint64_t>& beat_ms, int phase);
std::vector<size_t> pick_peaks(const std::vector<float>& low);
std::vector<uint64_t> select_kicks(const std::vector<size_t>& peaks, const std::vector<float>& low,
                                   const std::vector<float>& onset, uint64_t duration_ms);

} // namespace vantrel::beat
