/*
 * Turns a rendered video into at most five 64-bit average hashes and finds earlier outputs of the
 * same project that resemble it. ffmpeg delivers 8x8 gray frames, which average_hash_frames packs
 * into hashes. record_output_fingerprints stores them, lets SQLite narrow the project's stored
 * hashes by 16-bit quarters, measures the exact distances in memory and inserts a candidate row
 * for each export record that passes. The ffmpeg passes finish before the database is opened, so
 * no transaction is held while a video is decoded.
 */
#include "features/queue/queue_fingerprints.h"

#include <bit>
#include <cstdio>
#include <map>
#include <set>

#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::queue {

namespace {
// One byte for each of 8 * 8 gray pixels; it must agree with the scale and format filters of both
// ffmpeg passes.
constexpr size_t kFrameBytes = 64;
constexpr size_t kMaxFrames = 5;
} // namespace

// Pixel 0 sets bit 63 and pixel 63 sets bit 0. A pixel equal to the mean sets its bit, so a frame
// of one flat shade hashes to ffffffffffffffff whatever its brightness. An input of 130 bytes
// gives two frames, at 0 and 1000, and drops the last 2 bytes.
std::vector<FrameHash> average_hash_frames(std::string_view bytes) {
    std::vector<FrameHash> out;
    for (size_t k = 0; k < kMaxFrames && (k + 1) * kFrameBytes <= bytes.size(); ++k) {
        // Read as unsigned, because a plain char may be signed and a brightness of 200 would then
        // count as -56.
        const auto* px = reinterpret_cast<const unsigned char*>(bytes.data() + k * kFrameBytes);
        double sum = 0;
        for (size_t i = 0; i < kFrameBytes; ++i) sum += px[i];
        double mean = sum / double(kFrameBytes);
        uint64_t bits = 0;
        for (size_t i = 0; i < kFrameBytes; ++i)
            if (double(px[i]) >= mean) bits |= uint64_t{1} << (63 - i);
        char hex[17];
        // Padded to 16 digits, since the search below cuts stored texts into quarters at fixed
        // places; the array holds them and the terminator.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
        out.push_back({int64_t(k) * 1000, hex});
    }
    return out;
}

namespace {
// The text may have fewer than 16 digits ("ff" is 255), and more when the extra ones are leading
// zeros.
std::optional<uint64_t> parse_hash(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        if (v >> 60) return std::nullopt; // a fifth nibble past 64 bits
        v = v << 4 | uint64_t(d);
    }
    return v;
}
} // namespace

// The XOR leaves a one at each differing bit, so "0f" against "0e" gives 1 and the result lies
// between 0 and 64.
std::optional<int> hash_distance(std::string_view a, std::string_view b) {
    std::optional<uint64_t> x = parse_hash(a), y = parse_hash(b);
    if (!x || !y) return std::nullopt;
    return std::popcount(*x ^ *y);
}

std::vector<std::string> keyframe_pass_args(const fs::path& video) {
    // Without passthrough, raw output repeats the last key frame to fill the
    // time up to the next one, so five frames could all be the first.
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-skip_frame",
            "nokey",
            "-i",
            sidecar::media_path_argument(video.native()),
            "-vf",
            "scale=8:8,format=gray",
            "-fps_mode",
            "passthrough",
            "-frames:v",
            "5",
            "-f",
            "rawvideo",
            "pipe:1"};
}

// The fallback drops the key-frame restriction. fps=1 stands first in the filter chain, so only
// the frames it keeps are scaled.
std::vector<std::string> per_second_pass_args(const fs::path& video) {
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-i",
            sidecar::media_path_argument(video.native()),
            "-vf",
            "fps=1,scale=8:8,format=gray",
            "-frames:v",
            "5",
            "-f",
            "rawvideo",
            "pipe:1"};
}

namespace {

// One whole key frame is enough to keep the first pass, so a video with a single key frame yields
// a single hash. A failed first pass is not reported; only a failure of the second throws, with
// its stderr as the message.
std::string frame_bytes(const fs::path& ffmpeg_path, const fs::path& video) {
    sidecar::ProcessResult key = sidecar::run_capture(ffmpeg_path, keyframe_pass_args(video));
    if (key.success() && key.stdout_text.size() >= kFrameBytes) return std::move(key.stdout_text);
    sidecar::ProcessResult each = sidecar::run_capture(ffmpeg_path, per_second_pass_args(video));
    if (!each.success()) throw AppError::message(to_valid_utf8(each.stderr_text));
    return std::move(each.stdout_text);
}

// The JSON array of every 4-digit text within 2 bits of quarter q (0 the
// highest) of a new hash.
std::string near_quarters(const std::vector<FrameHash>& hashes, int q) {
    // Two hashes that differ in at most 8 bits differ in at most 2 bits in at least one quarter,
    // because 3 in each would already make 12. Looking up values within 2 bits of each quarter
    // therefore finds every pair below kMatchDistanceLimit. A limit above 12 would let matches
    // slip past this search.
    std::set<unsigned> values;
    for (const FrameHash& h : hashes) {
        std::optional<uint64_t> v = parse_hash(h.hash);
        if (!v) continue;
        // The shift is 48 for q = 0 and 0 for q = 3, which lines up with the substr positions 1,
        // 5, 9 and 13 of the query.
        unsigned quarter = unsigned(*v >> (48 - 16 * q)) & 0xffffu;
        // i = -1 means no first flip and j = i no second one. That gives the value itself, 16
        // single flips and 120 double ones, 137 distinct values for each hash; the set drops
        // repeats.
        for (int i = -1; i < 16; ++i)
            for (int j = i; j < 16; ++j) {
                unsigned near = quarter;
                if (i >= 0) near ^= 1u << i;
                if (j > i) near ^= 1u << j;
                values.insert(near);
            }
    }
    std::string out = "[";
    for (unsigned v : values) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\"%04x\"", v);
        if (out.size() > 1) out += ',';
        out += hex;
    }
    return out + "]";
}

// Sums over the close pairs between the new hashes and one export record's stored ones. One frame
// can take part in several pairs.
struct Tally {
    int64_t distance = 0;
    int64_t pairs = 0;
};

} // namespace

void record_output_fingerprints(const db::DatabaseHandle& handle, const std::string& project_id,
                                const std::string& job_id, const std::string& export_record_id,
                                const std::string& output_path, const fs::path& base_dir) {
    fs::path ffmpeg_path = sidecar::require_side_program(base_dir, sidecar::kFfmpeg);
    std::vector<FrameHash> hashes = average_hash_frames(frame_bytes(ffmpeg_path, output_path));
    if (hashes.empty()) return;

    db::Connection conn = db::open_database(handle);
    db::Transaction tx(conn);
    for (const FrameHash& h : hashes) {
        auto st = conn.cached(
            "INSERT INTO keyframe_hashes(id, project_id, asset_id, render_job_id, frame_ms, hash, created_at) "
            "VALUES(?1, ?2, NULL, ?3, ?4, ?5, ?6)");
        st.bind(1, new_uuid_v4()).bind(2, project_id).bind(3, job_id).bind(4, h.frame_ms).bind(5, h.hash);
        st.bind(6, now_rfc3339());
        st.execute();
    }
    // Each stored hash reaches the export record of its own output only: through
    // the combination it would also reach this new record, and every other
    // output of that combination once per job. Only the stored hashes that can
    // be within the match distance are read: those near a new hash in one
    // quarter, and any not written as 16 lower-case digits. The indexes are
    // named: without statistics the planner would walk the project's hashes.
    std::vector<std::pair<std::string, std::string>> stored;
    {
        auto st = conn.cached(
            "WITH near(id) AS ("
            "SELECT rowid FROM keyframe_hashes INDEXED BY idx_keyframe_hashes_quarter_1 WHERE project_id = ?1 AND "
            "substr(hash, 1, 4) IN (SELECT value FROM json_each(?3)) UNION "
            "SELECT rowid FROM keyframe_hashes INDEXED BY idx_keyframe_hashes_quarter_2 WHERE project_id = ?1 AND "
            "substr(hash, 5, 4) IN (SELECT value FROM json_each(?4)) UNION "
            "SELECT rowid FROM keyframe_hashes INDEXED BY idx_keyframe_hashes_quarter_3 WHERE project_id = ?1 AND "
            "substr(hash, 9, 4) IN (SELECT value FROM json_each(?5)) UNION "
            "SELECT rowid FROM keyframe_hashes INDEXED BY idx_keyframe_hashes_quarter_4 WHERE project_id = ?1 AND "
            "substr(hash, 13, 4) IN (SELECT value FROM json_each(?6)) UNION "
            "SELECT rowid FROM keyframe_hashes INDEXED BY idx_keyframe_hashes_uneven WHERE project_id = ?1 AND "
            "(length(hash) != 16 OR hash GLOB '*[^0-9a-f]*')) "
            "SELECT er.id, kh.hash FROM near JOIN keyframe_hashes kh ON kh.rowid = near.id JOIN render_jobs r ON "
            "r.id = kh.render_job_id JOIN export_records er ON er.combination_id = r.combination_id AND "
            "er.output_file = r.output_path WHERE kh.render_job_id != ?2");
        // The job's own id excludes the rows just inserted, which would otherwise be at distance 0
        // from the new hashes.
        st.bind(1, project_id).bind(2, job_id);
        for (int q = 0; q < 4; ++q) st.bind(3 + q, near_quarters(hashes, q));
        while (st.step()) {
            db::Row r = st.row();
            stored.emplace_back(r.text(0), r.text(1));
        }
    }
    std::map<std::string, Tally> tally;
    // The query returns a superset, since one near quarter says nothing about the other three; the
    // full distance decides here. A stored text that is not a hash has no distance and is passed
    // over.
    for (const auto& [record_id, hash] : stored) {
        for (const FrameHash& n : hashes) {
            std::optional<int> d = hash_distance(n.hash, hash);
            if (!d || *d >= kMatchDistanceLimit) continue;
            Tally& t = tally[record_id];
            t.distance += *d;
            t.pairs += 1;
        }
    }
    for (const auto& [record_id, t] : tally) {
        // Two close pairs suffice even at distances 8 and 8, while a single pair needs a distance
        // below 5.
        if (!is_duplicate_candidate(t.distance, t.pairs)) continue;
        auto st =
            conn.cached("INSERT INTO duplicate_candidates(id, project_id, left_record_id, right_record_id, distance, "
                        "matched_frames, status, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'suspected', ?7)");
        st.bind(1, new_uuid_v4()).bind(2, project_id).bind(3, record_id).bind(4, export_record_id);
        st.bind(5, t.distance).bind(6, t.pairs).bind(7, now_rfc3339());
        st.execute();
    }
    tx.commit();
}

} // namespace vantrel::queue
