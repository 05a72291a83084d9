/*
 * Finds tempo and beat times of a mono track from how strongly its spectrum rises between 10 ms
 * frames. Samples enter through append, which hands full rounds of frames to worker threads;
 * take_front adds finished rounds to the running totals in frame order, and finish flushes the
 * rest and runs detect. The threads read samples_ in place, so that buffer must not move while a
 * round is in flight. detect levels the two flux curves, scores lags for a period, then places
 * beats, downbeats and kicks; a check that fails on the way gives an empty result.
 */
#include "features/fixed_audio/beat_dsp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include <kiss_fftr.h>

namespace vantrel::beat {

namespace {

constexpr size_t kMinSamples = 16000;
// A frame covers 64 ms and starts 160 samples after the one before, so frame f begins at f * 10
// ms.
constexpr size_t kFrameLength = 1024;
constexpr size_t kHop = 160;
constexpr size_t kBins = 512;
// Bins lie 16000 / 1024 = 15.625 Hz apart, so bins 1 to 12 reach up to 187.5 Hz.
constexpr size_t kLowBins = 12;
constexpr size_t kMinFrames = 200;
// The tempo is judged on the first two minutes; beats are still tracked over the whole track.
constexpr size_t kTempoFrames = 12000;
constexpr float kSilence = 1e-4f;
constexpr float kFloor = 1e-4f;
constexpr float kNormCap = 8.0f;
constexpr size_t kNormReach = 50;
constexpr float kMinFluxRatio = 0.015f;
constexpr double kMinBestScore = 0.01;
constexpr double kNearBest = 0.98;
constexpr int kLagSpread = 8;
constexpr double kMinConfidence = 0.08;
constexpr size_t kPhasePeriods = 32;
constexpr float kSnapLevel = 1.2f;
constexpr float kLowWeight = 0.4f;
constexpr float kPeakLevel = 1.8f;
constexpr size_t kMinPeakGap = 12;
constexpr float kKickRatio = 0.7f;
constexpr uint64_t kMsPerFrame = 10;
// The magnitudes of one round take 2048 * 512 floats, 4 MiB, so limiting the rounds in flight also
// limits memory.
constexpr size_t kRoundFrames = 2048;
constexpr size_t kRoundsInFlight = 2;

struct FftrFree {
    void operator()(kiss_fftr_cfg c) const { kiss_fftr_free(c); }
};

// a ≥ b in the IEEE 754 total order (no NaN here): −0 ranks below +0.
bool total_order_ge(float a, float b) {
    if (a != b) return a > b;
    return !std::signbit(a) || std::signbit(b);
}

// The part of an envelope value above 1.
float above_one(float v) { return std::max(v - 1.0f, 0.0f); }

} // namespace

// Prefix sums make each window mean one subtraction, whatever the reach. At i = 0 the window holds
// 51 values instead of 101, and dividing by hi - lo keeps the mean right there.
std::vector<float> normalize_envelope(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<float> prefix(n + 1, 0.0f);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + x[i];
    std::vector<float> out(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i - std::min(i, kNormReach);
        const size_t hi = std::min(n, i + kNormReach + 1);
        const float mean = (prefix[hi] - prefix[lo]) / float(hi - lo);
        out[i] = mean < kFloor ? 0.0f : std::min(x[i] / mean, kNormCap);
    }
    return out;
}

// Widening by three frames lets detect match a pulse that comes up to 30 ms early or late against
// the lag under test.
std::vector<float> max_filter3(const std::vector<float>& r, size_t n) {
    std::vector<float> m(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= 3 ? i - 3 : 0;
        const size_t hi = std::min(i + 3, n - 1);
        float best = 0.0f;
        for (size_t j = lo; j <= hi; ++j) best = std::max(best, r[j]);
        m[i] = best;
    }
    return m;
}

// Relies on ascending lags: the first one too far away or too weak ends the run, so a later strong
// lag cannot join. With first = 50 the run can reach 58 at most.
std::vector<int> collect_tempo_lags(const TempoScores& scores, int first, double best) {
    std::vector<int> lags;
    for (const auto& [lag, score] : scores) {
        if (lag < first) continue;
        if (lag > first + kLagSpread || score < kNearBest * best) break;
        lags.push_back(lag);
    }
    return lags;
}

// Picks the start phase whose grid collects the most onset above 1 over the first 32 periods, then
// walks the track period by period, snapping to strong onsets. Frames come out ascending, which
// beat_frames_to_ms and the downbeat choice build on. Equal phase scores go to the later phase.
std::vector<size_t> track_beats(const std::vector<float>& onset, size_t period) {
    const size_t frames = onset.size();
    size_t phase = 0;
    if (period >= 2) {
        const size_t limit = std::min(kPhasePeriods * period, frames);
        auto score = [&](size_t p) {
            float s = 0.0f;
            for (size_t j = p; j < limit; j += period) s += above_one(onset[j]);
            return s;
        };
        float best_score = score(0);
        for (size_t p = 1; p < period; ++p) {
            const float s = score(p);
            if (s >= best_score) {
                best_score = s;
                phase = p;
            }
        }
    }
    // A sixth of a period either way: period 50 searches 8 frames to each side and wants more than
    // 25 frames between beats.
    const size_t radius = period / 6 >= 3 ? period / 6 : 2;
    const size_t gap = period / 2;
    std::vector<size_t> beats;
    // A zero period would never advance the loop below.
    if (period == 0) return beats;
    for (size_t a = phase; a < frames; a += period) {
        const size_t lo = a >= radius ? a - radius : 0;
        const size_t hi = std::min(frames, a + radius + 1);
        size_t j = lo;
        for (size_t k = lo + 1; k < hi; ++k)
            if (onset[k] >= onset[j]) j = k;
        // Moving a itself, not just the stored beat, makes the next step start from the real
        // onset, so the grid follows a drifting tempo. Without a strong onset the grid position
        // stands.
        if (onset[j] > kSnapLevel) a = j;
        if (beats.empty() || a > beats.back() + gap) beats.push_back(a);
    }
    return beats;
}

std::vector<uint64_t> beat_frames_to_ms(const std::vector<size_t>& frames, uint64_t duration_ms) {
    std::vector<uint64_t> out;
    out.reserve(frames.size());
    for (size_t f : frames) {
        // Works out to f * 10. As the input ascends, the duration test drops beats from the end
        // alone, so those left keep their index.
        const uint64_t ms = uint64_t(f) * kHop * 1000 / 16000;
        if (ms < duration_ms) out.push_back(ms);
    }
    return out;
}

// Adds onset plus weighted low flux into four slots by beat index modulo 4 and returns the
// strongest slot; a tie goes to the later one.
int choose_downbeat_phase(const std::vector<size_t>& beats, const std::vector<float>& onset,
                          const std::vector<float>& low) {
    // Adding +0 to -0 gives +0, so a slot that received a silent beat still outranks one that
    // received none. With no beats at all the result is 3.
    float score[4] = {-0.0f, -0.0f, -0.0f, -0.0f};
    for (size_t i = 0; i < beats.size(); ++i) {
        const size_t b = beats[i];
        const float weighted = kLowWeight * low[b];
        const float value = onset[b] + weighted;
        score[i % 4] = score[i % 4] + value;
    }
    int best = 0;
    for (int q = 1; q < 4; ++q)
        if (total_order_ge(score[q], score[best])) best = q;
    return best;
}

std::vector<uint64_t> select_downbeats(const std::vector<uint64_t>& beat_ms, int phase) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < beat_ms.size(); ++i)
        if (int(i % 4) == phase) out.push_back(beat_ms[i]);
    return out;
}

// On a plateau the last frame counts, since the left test allows equality and the right one does
// not. Two frames at either end are never peaks.
std::vector<size_t> pick_peaks(const std::vector<float>& low) {
    std::vector<size_t> peaks;
    for (size_t i = 2; i + 2 < low.size(); ++i) {
        if (!(low[i] >= kPeakLevel && low[i] >= low[i - 1] && low[i] > low[i + 1])) continue;
        // Peaks less than 120 ms apart compete and the stronger stays: 2.0 at frame 100 gives way
        // to 3.0 at 108, and the gap is then measured from 108.
        if (peaks.empty() || i - peaks.back() >= kMinPeakGap) {
            peaks.push_back(i);
        } else if (low[i] > low[peaks.back()]) {
            peaks.back() = i;
        }
    }
    return peaks;
}

// A low peak counts as a kick when the bass rise holds its own against the full one: with onset
// 4.0, low must exceed 2.8.
std::vector<uint64_t> select_kicks(const std::vector<size_t>& peaks, const std::vector<float>& low,
                                   const std::vector<float>& onset, uint64_t duration_ms) {
    std::vector<uint64_t> out;
    for (size_t p : peaks) {
        const uint64_t ms = uint64_t(p) * kMsPerFrame;
        if (low[p] > kKickRatio * onset[p] && ms < duration_ms) out.push_back(ms);
    }
    return out;
}

namespace {

// Bins 1..512 of one Hann-windowed frame: magnitudes into `mags`.
struct FrameSpectra {
    std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FftrFree> plan{
        kiss_fftr_alloc(int(kFrameLength), 0, nullptr, nullptr)};
    std::vector<float> frame = std::vector<float>(kFrameLength);
    std::vector<kiss_fft_cpx> spectrum = std::vector<kiss_fft_cpx>(kFrameLength / 2 + 1);

    void magnitudes(const float* x, const float* window, float* mags) {
        for (size_t j = 0; j < kFrameLength; ++j) frame[j] = x[j] * window[j];
        kiss_fftr(plan.get(), frame.data(), spectrum.data());
        // Bin 0, the constant offset, is left out, so bin k is stored at mags[k - 1].
        for (size_t k = 1; k <= kBins; ++k) {
            const double re = spectrum[k].r, im = spectrum[k].i;
            mags[k - 1] = float(std::sqrt(re * re + im * im));
        }
    }
};

// Frames [from, to) of one round: magnitudes, flux and low flux, starting
// from the spectrum of the frame before `from`. False when no plan was made.
bool round_share(const float* samples, const float* window, size_t from, size_t to, float* mags, float* flux,
                 float* low) {
    FrameSpectra s; // a plan holds scratch memory: one per thread
    if (!s.plan) return false;
    // Frame 0 is compared with silence. Any other share recomputes the frame before its first, so
    // its flux does not depend on a neighbour thread having finished.
    std::vector<float> before(kBins, 0.0f);
    if (from > 0) s.magnitudes(samples + (from - 1) * kHop, window, before.data());
    const float* prev = before.data();
    // prev must take the row just written before mags moves on to the next.
    for (size_t f = from; f < to; ++f, prev = mags, mags += kBins) {
        s.magnitudes(samples + f * kHop, window, mags);
        float sum = 0.0f, low_sum = 0.0f;
        for (size_t k = 1; k <= kBins; ++k) {
            const float d = std::max(mags[k - 1] - prev[k - 1], 0.0f);
            sum += d;
            if (k <= kLowBins) low_sum += d;
        }
        *flux++ = sum;
        *low++ = low_sum;
    }
    return true;
}

// 1024 samples give one frame and 1184 give two; the guard keeps the unsigned subtraction from
// wrapping.
size_t frames_in(size_t samples) { return samples < kFrameLength ? 0 : (samples - kFrameLength) / kHop + 1; }

} // namespace

// Output buffers and futures of the frames [base, end). The buffers get their full size before a
// thread starts and keep it, because the shares write through raw pointers into them.
struct SpectralFlux::Round {
    size_t base = 0, end = 0;
    std::vector<float> mags, flux, low;
    std::vector<std::future<bool>> parts;
};

// hardware_concurrency may report 0, hence the lower bound of one thread. A good expected_samples
// spares append the wait it needs before growing the buffer.
SpectralFlux::SpectralFlux(size_t expected_samples)
    : window_(kFrameLength), threads_(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8)) {
    const float two_pi = float(2.0 * M_PI);
    const float inv_len = 1.0f / float(kFrameLength);
    for (size_t j = 0; j < kFrameLength; ++j) window_[j] = 0.5f - 0.5f * std::cos(float(j) * two_pi * inv_len);
    samples_.reserve(expected_samples);
}

// Running shares still point into samples_, window_ and the round buffers, so they must end before
// those are destroyed.
SpectralFlux::~SpectralFlux() {
    for (Round& r : rounds_)
        for (auto& part : r.parts)
            if (part.valid()) part.wait();
}

void SpectralFlux::append(const float* samples, size_t count) {
    if (samples_.size() + count > samples_.capacity()) {
        // Running shares read the samples where they are: none may run while they move.
        while (!rounds_.empty()) take_front();
        // At least doubling the capacity keeps these full stops rare when the size was not known
        // beforehand.
        samples_.reserve(std::max(samples_.size() + count, samples_.capacity() * 2));
    }
    samples_.insert(samples_.end(), samples, samples + count);
    while (!rounds_.empty() && front_ready()) take_front();
    while (frames_in(samples_.size()) >= launched_ + kRoundFrames) {
        // With two rounds in flight, this blocks until the oldest is done, which holds back a fast
        // producer.
        if (rounds_.size() >= kRoundsInFlight) take_front();
        launch(launched_ + kRoundFrames);
    }
}

bool SpectralFlux::front_ready() const {
    for (const auto& part : rounds_.front().parts)
        if (part.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    return true;
}

// Splits the frames [launched_, end) among the threads; all their samples must already be in
// samples_. The share is rounded up: 100 frames on 8 threads make seven shares of 13 and one of 9.
// Shares write to separate stretches of the buffers, so they need no lock.
void SpectralFlux::launch(size_t end) {
    Round& r = rounds_.emplace_back();
    r.base = launched_;
    r.end = end;
    const size_t count = end - r.base;
    r.mags.resize(count * kBins);
    r.flux.resize(count);
    r.low.resize(count);
    const size_t share = (count + threads_ - 1) / threads_;
    for (size_t from = r.base; from < end; from += share) {
        const size_t to = std::min(end, from + share), at = from - r.base;
        r.parts.push_back(std::async(std::launch::async, round_share, samples_.data(), window_.data(), from, to,
                                     r.mags.data() + at * kBins, r.flux.data() + at, r.low.data() + at));
    }
    launched_ = end;
}

// The oldest round, added up in frame order; its buffers go with it.
void SpectralFlux::take_front() {
    Round& r = rounds_.front();
    // get() stands first so that it runs for each part even after a failure.
    for (auto& part : r.parts) failed_ = !part.get() || failed_;
    flux_.insert(flux_.end(), r.flux.begin(), r.flux.end());
    low_.insert(low_.end(), r.low.begin(), r.low.end());
    // Float sums depend on their order; adding here, on one thread and in frame order, gives the
    // same total for any thread count.
    for (float m : r.mags) magnitude_total_ += m;
    rounds_.pop_front();
}

// append has already launched the full rounds, so at most one shorter round is left to start.
// detect needs flux_ and low_ complete, hence the draining first.
BeatDetection SpectralFlux::finish(uint64_t duration_ms) {
    const size_t frames = frames_in(samples_.size());
    while (launched_ < frames) launch(std::min(frames, launched_ + kRoundFrames));
    while (!rounds_.empty()) take_front();
    return detect(duration_ms);
}

BeatDetection analyze_beats(const std::vector<float>& samples, uint64_t duration_ms) {
    SpectralFlux flux(samples.size());
    flux.append(samples.data(), samples.size());
    return flux.finish(duration_ms);
}

BeatDetection SpectralFlux::detect(uint64_t duration_ms) const {
    const std::vector<float>& samples = samples_;
    const size_t n = samples.size();
    if (n < kMinSamples) return {};
    if (std::all_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) < kSilence; })) return {};
    if (failed_) return {};
    const size_t frames = flux_.size();
    const std::vector<float>& flux = flux_;
    const std::vector<float>& lowflux = low_;
    const float magnitude_total = magnitude_total_;

    if (frames < kMinFrames) return {};
    float flux_total = 0.0f;
    for (float v : flux) flux_total += v;
    const float mean_flux = flux_total / float(frames);
    if (mean_flux < kFloor) return {};
    // The floor keeps the division below away from zero. The ratio then rejects sound that is loud
    // but hardly changes, such as a held tone.
    const float mean_magnitude = std::max(magnitude_total / float(frames), kFloor);
    if (mean_flux / mean_magnitude < kMinFluxRatio) return {};

    const std::vector<float> onset = normalize_envelope(flux);
    const std::vector<float> low = normalize_envelope(lowflux);

    // Tempo: how well the envelope lines up with itself one lag later.
    const size_t used = std::min(frames, kTempoFrames);
    std::vector<float> r(used);
    for (size_t i = 0; i < used; ++i) r[i] = above_one(onset[i]);
    const std::vector<float> m = max_filter3(r, used);
    TempoScores scores;
    scores.reserve(kLastLag - kFirstLag + 1);
    // A lag's score is the average overlap between the envelope and its widened copy that many
    // frames earlier. Dividing by the number of pairs keeps long lags, which have fewer,
    // comparable with short ones.
    for (int lag = kFirstLag; lag <= kLastLag; ++lag) {
        const size_t L = size_t(lag);
        // used ≥ 200 frames, so every lag leaves a window.
        double acc = 0.0;
        for (size_t i = 0; i + L < used; ++i) acc += double(std::min(r[i + L], m[i]));
        scores.emplace_back(lag, acc / double(used - L));
    }
    double best = scores.front().second;
    double score_total = 0.0;
    for (const auto& [lag, s] : scores) {
        if (s >= best) best = s;
        score_total += s;
    }
    const double mean = score_total / double(scores.size());
    // Written as a negation so that a NaN would also end here.
    if (!(best > kMinBestScore)) return {};
    int first = kFirstLag;
    // A steady pulse also matches at twice its period, so the shortest near-best lag wins: with
    // 0.400 at lag 50 and 0.405 at lag 100, the bar is 0.3969 and 50 is taken. The best lag itself
    // passes, so the run below is never empty.
    for (const auto& [lag, s] : scores)
        if (s >= kNearBest * best) {
            first = lag;
            break;
        }
    const std::vector<int> lags = collect_tempo_lags(scores, first, best);
    double lag_total = 0.0;
    for (int l : lags) lag_total += double(l);
    // Lags 49, 50 and 51 average to 50 frames, which is 960000 / (50 * 160) = 120 bpm. The period
    // stays within 31 to 109, so the tempo lies between 55.0 and 193.5.
    const size_t period = size_t(std::round(lag_total / double(lags.size())));
    // How far the best lag stands out from the average one: best 0.40 against mean 0.30 gives
    // 0.25, and equally good lags give 0.
    const double confidence = std::clamp((best - mean) / best, 0.0, 1.0);
    if (confidence < kMinConfidence) return {};

    BeatDetection out;
    const std::vector<size_t> beats = track_beats(onset, period);
    out.beat_ms = beat_frames_to_ms(beats, duration_ms);
    // The phase is chosen on frames and applied to milliseconds, which works because both lists
    // share their indices from the start.
    out.downbeat_ms = select_downbeats(out.beat_ms, choose_downbeat_phase(beats, onset, low));
    out.kick_ms = select_kicks(pick_peaks(low), low, onset, duration_ms);
    out.bpm = std::round(960000.0 / (double(period) * 160.0) * 10.0) / 10.0;
    out.confidence = confidence;
    return out;
}

} // namespace vantrel::beat
