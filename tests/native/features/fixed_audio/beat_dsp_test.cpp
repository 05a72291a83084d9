#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "features/fixed_audio/beat_dsp.h"

using namespace vantrel::beat;

namespace {

constexpr size_t kHop = 160;

// Silence with a 15-ms 1500-Hz burst starting at each given frame.
std::vector<float> bursts_at(const std::vector<size_t>& frames, size_t total_samples, float level = 0.8f) {
    std::vector<float> s(total_samples, 0.0f);
    for (size_t f : frames)
        for (size_t j = 0; j < 240 && f * kHop + j < total_samples; ++j)
            s[f * kHop + j] = level * float(std::sin(2.0 * M_PI * 1500.0 * double(j) / 16000.0));
    return s;
}

// A burst every `period` frames from frame `first` on, over `seconds`.
std::vector<float> click_track(size_t period, double seconds, size_t first = 20) {
    const auto total = size_t(seconds * 16000);
    std::vector<size_t> frames;
    for (size_t f = first; f * kHop < total; f += period) frames.push_back(f);
    return bursts_at(frames, total);
}

uint64_t ms_of(double seconds) { return uint64_t(seconds * 1000); }

} // namespace

TEST(AnalyzeBeats, TracksWithoutAClearPulseGiveTheEmptyResult) {
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"15,999 samples",
         [] {
             auto s = click_track(50, 1.0);
             s.resize(15999);
             return s;
         }()},
        {"all below 1e-4",
         [] {
             std::vector<float> s(48000);
             for (size_t i = 0; i < s.size(); ++i) s[i] = 0.99e-4f * float(std::sin(double(i)));
             return s;
         }()},
        {"199 frames",
         [] {
             auto s = click_track(50, 10.0);
             s.resize(1024 + 198 * kHop);
             return s;
         }()},
        {"a steady tone: flat flux",
         [] {
             std::vector<float> s(16000 * 5);
             for (size_t i = 0; i < s.size(); ++i)
                 s[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 16000));
             return s;
         }()},
        {"one burst: no lag repeats it", bursts_at({300}, 16000 * 10)},
        {"white noise: no lag stands out",
         [] {
             std::vector<float> s(16000 * 30);
             uint32_t x = 1;
             for (float& v : s) v = float(int32_t(x = x * 1664525u + 1013904223u)) / 4294967296.0f;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const BeatDetection r = analyze_beats(c.samples, 60000);
        EXPECT_EQ(r, BeatDetection{}) << c.name << ": bpm " << r.bpm << ", confidence " << r.confidence;
    }
    // 200 frames are enough to read a pulse.
    auto s = click_track(50, 10.0);
    s.resize(1024 + 199 * kHop);
    EXPECT_GT(analyze_beats(s, 60000).bpm, 0.0);
}

TEST(AnalyzeBeats, ReadsTheTempoOfRegularClicksAcrossTheLagRange) {
    struct Case {
        size_t period;
        double bpm;
        bool on_the_clicks; // the read period is the clicks' own
    };
    // A burst also matches lags up to 3 frames off, so the period is the middle
    // of the near-best run the lag range leaves: 28 reads as 31, 31 as 33.
    const Case cases[] = {{28, 193.5, false}, {31, 181.8, false}, {35, 171.4, true},
                          {47, 127.7, true},  {50, 120.0, true},  {67, 89.6, true},
                          {100, 60.0, true},  {109, 55.6, false}, {112, 55.0, false}};
    for (const auto& c : cases) {
        const BeatDetection r = analyze_beats(click_track(c.period, 30.0), ms_of(30.0));
        EXPECT_EQ(r.bpm, c.bpm) << "period " << c.period;
        EXPECT_GE(r.confidence, 0.08) << "period " << c.period;
        EXPECT_LE(r.confidence, 1.0);
        ASSERT_GE(r.beat_ms.size(), 2u) << "period " << c.period;
        if (!c.on_the_clicks) continue;
        // The last frames see only part of a burst: spacing is checked before them.
        for (size_t i = 1; i < r.beat_ms.size() && r.beat_ms[i] < 29000; ++i)
            EXPECT_EQ(r.beat_ms[i] - r.beat_ms[i - 1], c.period * 10) << "period " << c.period << " beat " << i;
    }
}

TEST(AnalyzeBeats, ClicksEveryHalfSecondGiveExactLists) {
    const BeatDetection r = analyze_beats(click_track(50, 12.0), 12000);
    // Bursts start at frame 20 + 50k; the flux peaks while the window's middle
    // reaches them, three frames earlier. Every bar scores alike: the last phase wins.
    constexpr uint64_t BEAT_FIRST = 170;
    constexpr size_t BEAT_PHASE = 3;
    std::vector<uint64_t> KICKS = {160};
    for (uint64_t t = 670; t < 12000; t += 500) KICKS.push_back(t);
    constexpr double CONFIDENCE = 0.768167546;
    std::vector<uint64_t> beats;
    for (uint64_t t = BEAT_FIRST; t < 12000; t += 500) beats.push_back(t);
    EXPECT_EQ(r.beat_ms, beats);
    std::vector<uint64_t> downbeats;
    for (size_t i = BEAT_PHASE; i < beats.size(); i += 4) downbeats.push_back(beats[i]);
    EXPECT_EQ(r.downbeat_ms, downbeats);
    EXPECT_EQ(r.kick_ms, KICKS);
    EXPECT_EQ(r.bpm, 120.0);
    EXPECT_NEAR(r.confidence, CONFIDENCE, 1e-6);
}

TEST(AnalyzeBeats, NothingIsReportedAtOrAfterTheDuration) {
    const auto samples = click_track(50, 12.0);
    const BeatDetection whole = analyze_beats(samples, 12000);
    ASSERT_GE(whole.beat_ms.size(), 10u);
    // Cut exactly at the sixth beat: it and all later ones go, and so do kicks.
    const uint64_t cut = whole.beat_ms[5];
    const BeatDetection r = analyze_beats(samples, cut);
    EXPECT_EQ(r.beat_ms, std::vector<uint64_t>(whole.beat_ms.begin(), whole.beat_ms.begin() + 5));
    for (uint64_t k : r.kick_ms) EXPECT_LT(k, cut);
    for (uint64_t d : r.downbeat_ms) EXPECT_LT(d, cut);
    EXPECT_EQ(r.bpm, whole.bpm);
}

TEST(BeatSteps, TempoLagsRunFromTheFirstNearBestWithinEightFrames) {
    auto scores = [](std::vector<std::pair<int, double>> high) {
        TempoScores s;
        for (int lag = kFirstLag; lag <= kLastLag; ++lag) {
            double v = 0.1;
            for (auto [l, x] : high)
                if (l == lag) v = x;
            s.emplace_back(lag, v);
        }
        return s;
    };
    struct Case {
        const char* name;
        TempoScores scores;
        int first;
        std::vector<int> lags;
    };
    const Case cases[] = {
        {"48 to 50", scores({{48, 0.99}, {49, 1.0}, {50, 0.98}, {51, 0.97}}), 48, {48, 49, 50}},
        {"48 and 49", scores({{48, 0.985}, {49, 1.0}}), 48, {48, 49}},
        {"a dip ends the run", scores({{48, 1.0}, {50, 1.0}}), 48, {48}},
        {"at most first + 8",
         scores({{40, 1}, {41, 1}, {42, 1}, {43, 1}, {44, 1}, {45, 1}, {46, 1}, {47, 1}, {48, 1}, {49, 1}}),
         40,
         {40, 41, 42, 43, 44, 45, 46, 47, 48}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_tempo_lags(c.scores, c.first, 1.0), c.lags) << c.name;
}

TEST(BeatSteps, NormalisationWindowAndMaxFilter) {
    // 101 frames around each value, cut at the ends; a quiet window gives 0, a loud value caps at 8.
    std::vector<float> x(200, 1.0f);
    x[100] = 1000.0f;
    const auto n = normalize_envelope(x);
    EXPECT_EQ(n[100], 8.0f);
    EXPECT_EQ(n[49], 1.0f); // frames 0..99
    EXPECT_FLOAT_EQ(n[50], 1.0f / ((100.0f + 1000.0f) / 101.0f));
    EXPECT_FLOAT_EQ(n[150], 1.0f / ((99.0f + 1000.0f) / 100.0f)); // frames 100..199
    EXPECT_EQ(n[151], 1.0f);
    EXPECT_EQ(normalize_envelope(std::vector<float>(10, 0.5e-4f)), std::vector<float>(10, 0.0f));

    const std::vector<float> r = {0, 0, 0, 0, 5, 0, 0, 0, 0, -1};
    EXPECT_EQ(max_filter3(r, r.size()), (std::vector<float>{0, 5, 5, 5, 5, 5, 5, 5, 0, 0}));
    EXPECT_EQ(max_filter3(r, 3), (std::vector<float>{0, 0, 0}));
}

TEST(BeatSteps, TrackingSnapsToStrongOnsetsAndKeepsTheGap) {
    // Period 10: phase from the strongest comb, beats snapped within the radius of 2.
    std::vector<float> onset(60, 0.5f);
    for (size_t f : {3u, 14u, 23u, 33u, 43u, 53u}) onset[f] = 3.0f;
    EXPECT_EQ(track_beats(onset, 10), (std::vector<size_t>{3, 14, 23, 33, 43, 53}));
    // Nothing above 1.2: the grid itself from phase 0 (every comb scores 0, the last wins).
    EXPECT_EQ(track_beats(std::vector<float>(35, 1.0f), 10), (std::vector<size_t>{9, 19, 29}));
}

TEST(BeatSteps, DownbeatPhase) {
    const std::vector<float> onset(100, 1.0f);
    std::vector<float> low(100, 0.0f);
    // No beats: every score is an empty sum, and the last phase wins.
    EXPECT_EQ(choose_downbeat_phase({}, onset, low), 3);
    // Five beats: phase 0 holds two of them.
    EXPECT_EQ(choose_downbeat_phase({0, 10, 20, 30, 40}, onset, low), 0);
    // Two beats: phases 2 and 3 are empty (−0) and rank below phase 1's sum.
    EXPECT_EQ(choose_downbeat_phase({0, 10}, std::vector<float>(100, 0.0f), low), 1);
    low[20] = 10.0f;
    EXPECT_EQ(choose_downbeat_phase({0, 10, 20, 30}, onset, low), 2);
    EXPECT_EQ(select_downbeats({0, 500, 1000, 1500, 2000, 2500}, 1), (std::vector<uint64_t>{500, 2500}));
    EXPECT_TRUE(select_downbeats({}, 3).empty());
}

TEST(BeatSteps, PeaksAndKicks) {
    auto with_peaks = [](std::vector<std::pair<size_t, float>> peaks) {
        std::vector<float> low(80, 0.0f);
        for (auto [f, v] : peaks) low[f] = v;
        return low;
    };
    struct Case {
        const char* name;
        std::vector<float> low;
        std::vector<size_t> peaks;
    };
    const Case cases[] = {
        {"12 apart: both", with_peaks({{10, 2.0f}, {22, 3.0f}}), {10, 22}},
        {"11 apart: the larger", with_peaks({{10, 2.0f}, {21, 3.0f}}), {21}},
        {"11 apart, the first larger", with_peaks({{10, 3.0f}, {21, 2.0f}}), {10}},
        {"11 apart, equal: the earlier", with_peaks({{10, 2.0f}, {21, 2.0f}}), {10}},
        {"below 1.8", with_peaks({{10, 1.79f}}), {}},
        {"never the first or last two", with_peaks({{0, 5}, {1, 5}, {78, 5}, {79, 5}}), {}},
        {"frame 2 and the third last can be", with_peaks({{2, 5}, {77, 5}}), {2, 77}},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_peaks(c.low), c.peaks) << c.name;

    std::vector<float> low(50, 2.0f), onset(50, 2.0f);
    onset[20] = 2.9f; // 2.0 > 0.7 × 2.9 = 2.03 fails
    EXPECT_EQ(select_kicks({10, 20, 30, 40}, low, onset, 400), (std::vector<uint64_t>{100, 300}));
    EXPECT_EQ(beat_frames_to_ms({0, 39, 40, 41}, 400), (std::vector<uint64_t>{0, 390}));
}

TEST(AnalyzeBeats, ASteadyToneUnderClicksLongerThanOneRoundOfSpectra) {
    // 45 s is several rounds of spectra made side by side: each share must
    // start from the spectrum of the frame before it, or the steady 100 Hz
    // tone would jump in from silence at every share's first frame and read
    // as onsets there, pulling beats off the clicks.
    auto s = click_track(50, 45.0);
    for (size_t i = 0; i < s.size(); ++i) s[i] += 0.3f * float(std::sin(2.0 * M_PI * 100.0 * double(i) / 16000.0));
    const BeatDetection r = analyze_beats(s, 45000);
    EXPECT_EQ(r.bpm, 120.0);
    ASSERT_GE(r.beat_ms.size(), 80u);
    for (size_t i = 1; i < r.beat_ms.size() && r.beat_ms[i] < 44000; ++i)
        EXPECT_EQ(r.beat_ms[i] - r.beat_ms[i - 1], 500u) << "beat " << i;
}

TEST(AnalyzeBeats, FedInBlocksWhileArrivingGivesTheSameAnswer) {
    // Blocks of odd sizes, and too little room reserved, so the samples move
    // while rounds of spectra are being made.
    auto s = click_track(67, 50.0);
    for (size_t i = 0; i < s.size(); ++i) s[i] += 0.2f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0));
    const BeatDetection whole = analyze_beats(s, 50000);
    ASSERT_FALSE(whole.beat_ms.empty());
    for (size_t reserve : {size_t(0), s.size() / 3, s.size()}) {
        SpectralFlux fed(reserve);
        for (size_t at = 0, step = 1; at < s.size(); at += step, step = step * 7 % 40013 + 1)
            fed.append(s.data() + at, std::min(step, s.size() - at));
        EXPECT_EQ(fed.size(), s.size());
        EXPECT_EQ(fed.finish(50000), whole) << "reserved " << reserve;
    }
}
