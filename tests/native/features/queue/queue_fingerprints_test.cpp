/*
 * Checks how a finished video is compared with earlier ones, from the bit distance of two hash
 * texts up to the candidate rows in the database. The first tests use plain strings and made-up
 * pixel bytes. The later ones make short clips with ffmpeg, insert the rows a completed job
 * leaves, run the fingerprint step and read back hashes and candidates as short texts. Order
 * matters there: an output's rows go in before its fingerprint is taken, and a new output is
 * matched against those already stored.
 */
#include "features/queue/queue_fingerprints.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

#include "features/queue/queue_test_support.h"
#include "sidecar/locator.h"
#include "sidecar/side_program_support.h"
#include "support/errors.h"

namespace vantrel::queue {
namespace {

using test::error_of;
using test::QueueBed;

TEST(HashDistance, CountsDifferingBitsOfHexadecimalTexts) {
    struct Case {
        const char* a;
        const char* b;
        // No value means that one of the texts is not a hash, which is different from 0 for equal
        // hashes. A hash may have one leading plus sign and then needs hexadecimal digits whose
        // value fits in 64 bits; spaces, a minus sign and 0x are refused.
        std::optional<int> distance;
    } cases[] = {
        {"ffffffffffffffff", "0000000000000000", 64},
        {"+0f", "F", 0},
        {"0000000000000001", "1", 0},
        {"00000000000000000000000000000003", "2", 1}, // leading zeros do not count against the size
        {"8000000000000000", "0", 1},
        {"", "0", std::nullopt},
        {"+", "0", std::nullopt},
        {"-1", "1", std::nullopt},
        {"1 ", "1", std::nullopt},
        {"0x1", "1", std::nullopt},
        {"10000000000000000", "0", std::nullopt}, // 65 bits
        {"g", "0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hash_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // Both orders are tried, so a bad text must be refused on either side.
        EXPECT_EQ(hash_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(AverageHash, BitsAtOrAboveTheMeanFirstPixelHighest) {
    // Every pixel equals the mean, so "at or above" sets all 64 bits. A strict comparison would
    // give all zeros.
    std::string uniform(64, '\x00');
    std::string first_bright(64, '\x10');
    // The mean is (255 + 63 * 16) / 64, about 19.7. Only pixel 0 reaches it, and as the first
    // pixel it sets the highest bit: 8000000000000000.
    first_bright[0] = '\xff';
    std::string ramp;
    // Pixel 31 is 124 and pixel 32 is 128, so the lower half of the hash is set. Values above 127
    // are negative where char is signed, so the hashing must read the bytes as unsigned.
    for (int i = 0; i < 64; ++i) ramp += char(i * 4); // mean 126: pixels 32.. are set
    // Six whole frames of 64 bytes and a tail of five bytes, to go past the limit of five.
    std::string bytes = uniform + first_bright + ramp + uniform + uniform + uniform + "short";
    std::vector<FrameHash> h = average_hash_frames(bytes);
    ASSERT_EQ(h.size(), 5u) << "five frames at most";
    EXPECT_EQ(h[0], (FrameHash{0, "ffffffffffffffff"}));
    // Frame times are the index times 1000 ms, not times read from the video.
    EXPECT_EQ(h[1], (FrameHash{1000, "8000000000000000"}));
    EXPECT_EQ(h[2], (FrameHash{2000, "00000000ffffffff"}));
    EXPECT_EQ(h[4].frame_ms, 4000);
    // 127 bytes are one frame of 64 and 63 left over.
    EXPECT_EQ(average_hash_frames(std::string(127, '\x01')).size(), 1u) << "a last short piece is dropped";
    EXPECT_TRUE(average_hash_frames(std::string(63, '\x01')).empty());
}

// ---------------------------------------------------------------------------
// Against real videos and a real store

// ffmpeg behind a script that notes each run's arguments.
struct LoggedFfmpeg {
    test::TempDir d;
    std::filesystem::path script = d / "ffmpeg";
    std::unique_ptr<test::ScopedEnv> env;
    LoggedFfmpeg() {
        // "$*" joins the arguments into one line, so the log has a line per run. exec hands over
        // to the real ffmpeg, whose exit status and output reach the caller. Its path is written
        // into the script before the variable below points at the script.
        test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\nexec " +
                                     test::system_program("ffmpeg").string() + " \"$@\"\n");
        ::chmod(script.c_str(), 0755);
        env = std::make_unique<test::ScopedEnv>("VANTREL_FFMPEG", script.string());
    }
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::istringstream in(test::read_text(script.string() + ".log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

struct FingerprintBed : QueueBed {
    test::TempDir media;

    // A job, its combination and its export record, as a completed job leaves them.
    void output_row(const std::string& job, const std::string& combination, const std::string& record,
                    const std::string& output) {
        // The combination is inserted with OR IGNORE so that a second job can share it. The job
        // and the record are plain inserts and need new ids on each call. Values are pasted into
        // the SQL, so they must not hold a single quote.
        exec("INSERT OR IGNORE INTO combinations(id, project_id, signature, sequence_number, combination_json, status, "
             "created_at) VALUES('" +
             combination + "', '" + project_id() + "', 'sig-" + combination +
             "', 1, '{}', 'completed', 't');"
             "INSERT INTO render_jobs(id, project_id, combination_id, status, progress, output_path, created_at) "
             "VALUES('" +
             job + "', '" + project_id() + "', '" + combination + "', 'completed', 100, '" + output +
             "', 't');"
             "INSERT INTO export_records(id, project_id, combination_id, output_file, created_at) VALUES('" +
             record + "', '" + project_id() + "', '" + combination + "', '" + output + "', 't')");
    }
    void stored_hash(const std::string& job, const std::string& hash, int frame) {
        // The row id is job and frame number, so a frame number can be used once per job. Frame 2
        // is stored at 2000 ms, the spacing the hashing itself uses.
        exec("INSERT INTO keyframe_hashes(id, project_id, render_job_id, frame_ms, hash, created_at) VALUES('" + job +
             "-" + std::to_string(frame) + "', '" + project_id() + "', '" + job + "', " + std::to_string(frame * 1000) +
             ", '" + hash + "', 't')");
    }
    void fingerprint(const std::string& job, const std::string& record, const std::filesystem::path& video) {
        record_output_fingerprints(handle(), project_id(), job, record, video.string(), state->root_dir);
    }
    std::vector<std::string> hashes_of(const std::string& job) const {
        db::Connection c = db::open_database(handle());
        // Gives texts such as "0:" followed by the hash, earliest frame first.
        auto st =
            c.prepare("SELECT frame_ms || ':' || hash FROM keyframe_hashes WHERE render_job_id = ?1 ORDER BY frame_ms");
        st.bind(1, job);
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.row().text(0));
        return out;
    }
    // "left>right distance/frames" of every candidate.
    std::vector<std::string> candidates() const {
        db::Connection c = db::open_database(handle());
        // "earlier>new 16/2 suspected" reads as a summed distance of 16 over 2 matched frames.
        auto st = c.prepare(
            "SELECT left_record_id || '>' || right_record_id || ' ' || distance || '/' || matched_frames || ' ' || "
            "status FROM duplicate_candidates ORDER BY left_record_id");
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.row().text(0));
        return out;
    }

    // One key frame only, at the start.
    std::filesystem::path single_keyframe_clip(const std::string& name) {
        // The group size of 1000 is far longer than the clip's 25 frames, so the encoder does not
        // start a second group because of length.
        return test::make_clip(media / name, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264",
                                              "-preset", "ultrafast", "-g", "1000", "-pix_fmt", "yuv420p"});
    }
};

TEST(Fingerprints, OneKeyFrameIsEnoughForOneHashWithoutTheSecondPass) {
    FingerprintBed b;
    LoggedFfmpeg ffmpeg;
    auto video = b.single_keyframe_clip("one.mp4");
    b.output_row("j1", "c1", "r1", video.string());
    b.fingerprint("j1", "r1", video);
    std::vector<std::string> h = b.hashes_of("j1");
    ASSERT_EQ(h.size(), 1u);
    // Just the time is pinned, because the hash itself depends on the decoded picture.
    EXPECT_EQ(h[0].substr(0, 2), "0:");
    EXPECT_EQ(ffmpeg.runs().size(), 1u) << "only the key-frame pass ran";
    EXPECT_TRUE(b.candidates().empty()) << "the first output has nothing to match";
}

TEST(Fingerprints, KeyFramePassReadsEachKeyFrameOnce) {
    // Two key frames, 0 s and 3 s, of different pictures: raw output would
    // fill the time between them with copies of the first.
    FingerprintBed b;
    // Three seconds of one picture are joined to one second of another. Scene-cut detection is off
    // and key frames are forced at 0 and 3 s, so their number does not depend on what the encoder
    // makes of the change.
    auto video = test::make_clip(b.media / "two.mp4", {"-f",
                                                       "lavfi",
                                                       "-i",
                                                       "testsrc2=s=160x90:r=25:d=3",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "smptebars=s=160x90:r=25:d=1",
                                                       "-filter_complex",
                                                       "[0:v][1:v]concat=n=2:v=1[v]",
                                                       "-map",
                                                       "[v]",
                                                       "-c:v",
                                                       "libx264",
                                                       "-preset",
                                                       "ultrafast",
                                                       "-g",
                                                       "1000",
                                                       "-sc_threshold",
                                                       "0",
                                                       "-force_key_frames",
                                                       "0,3",
                                                       "-pix_fmt",
                                                       "yuv420p"});
    b.output_row("j1", "c1", "r1", video.string());
    b.fingerprint("j1", "r1", video);
    std::vector<std::string> h = b.hashes_of("j1");
    ASSERT_EQ(h.size(), 2u) << testing::PrintToString(h);
    // The comparison starts at the colon; with the times included, two equal hashes would still
    // look different.
    EXPECT_NE(h[0].substr(h[0].find(':')), h[1].substr(h[1].find(':')));
}

TEST(Fingerprints, UnreadableVideoTellsFfmpegsErrorAndNotFoundTellsTheLocator) {
    FingerprintBed b;
    test::write_text(b.media / "bad.mp4", "not a video");
    b.output_row("j1", "c1", "r1", (b.media / "bad.mp4").string());
    std::string got = error_of([&] { b.fingerprint("j1", "r1", b.media / "bad.mp4"); });
    EXPECT_NE(got.find("Invalid data found when processing input"), std::string::npos) << got;

    test::TempDir empty;
    // From here ffmpeg is looked up in an empty directory. The bad video is still there, so the
    // expected message shows that the missing program is reported and not the video.
    test::IsolatedLookup lookup(empty.path().string());
    EXPECT_EQ(error_of([&] { b.fingerprint("j1", "r1", b.media / "bad.mp4"); }),
              sidecar::side_program_not_found_message(sidecar::kFfmpeg));
    // Neither failure may leave a hash behind.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM keyframe_hashes"), 0);
}

// The hash with its lowest `bits` bits flipped.
std::string flipped(const std::string& hash, int bits) {
    // The mask has the lowest bits set: 4 gives 16 - 1 = 15. Shifting a 64-bit value by 64 is
    // undefined, so 64 starts from 0, and 0 - 1 wraps to all ones.
    uint64_t v = std::stoull(hash, nullptr, 16) ^ ((bits == 64 ? 0 : (uint64_t{1} << bits)) - 1);
    // Sixteen digits and the closing zero byte. The format pads with zeros, so a small value keeps
    // its full width.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

// The candidates of a new output of one key frame after an earlier output
// whose stored hashes `stored` makes from the new output's own hash.
std::vector<std::string> candidates_after(const std::function<std::vector<std::string>(const std::string&)>& stored) {
    FingerprintBed b;
    auto video = b.single_keyframe_clip("v.mp4");
    // The clip is fingerprinted once just to learn its hash. The new output further down is the
    // same file and gets the same hash, so the stored hashes lie at exact, chosen distances from
    // it.
    b.output_row("probe", "cp", "rp", video.string());
    b.fingerprint("probe", "rp", video);
    // Drops the leading "0:" and keeps the hash.
    std::string hash = b.hashes_of("probe").at(0).substr(2);
    // The probe must be out of the way before the real run, or its equal hash would match the new
    // output as well.
    b.exec("DELETE FROM render_jobs WHERE id = 'probe'");

    // No video exists at this path; the earlier output is just its rows and the hashes stored
    // below.
    b.output_row("earlier-job", "c1", "earlier", "/out/earlier.mp4");
    std::vector<std::string> texts = stored(hash);
    for (size_t i = 0; i < texts.size(); ++i) b.stored_hash("earlier-job", texts[i], int(i));
    b.output_row("new-job", "c2", "new", video.string());
    b.fingerprint("new-job", "new", video);
    return b.candidates();
}

std::vector<std::string> wanted(const char* candidate) {
    return *candidate ? std::vector<std::string>{candidate} : std::vector<std::string>{};
}

TEST(Fingerprints, EarlierOutputsMatchByTheCandidateRule) {
    // The cases pin two limits. A stored frame counts up to distance 8, and a single counted frame
    // must be within 4. So 8 alone gives nothing, 8 and 8 give 16/2, 9 and 9 give nothing, and 9
    // and 4 leave out the 9 and give 4/1.
    struct Case {
        std::vector<int> distances; // of the earlier output's stored frames
        const char* candidate;      // "" for none
    } cases[] = {
        {{0}, "earlier>new 0/1 suspected"},
        {{4}, "earlier>new 4/1 suspected"},
        {{5}, ""},
        {{8}, ""},
        {{8, 8}, "earlier>new 16/2 suspected"},
        {{9, 9}, ""},
        {{9, 4}, "earlier>new 4/1 suspected"},
    };
    for (const Case& c : cases) {
        auto got = candidates_after([&](const std::string& hash) {
            std::vector<std::string> out;
            for (int d : c.distances) out.push_back(flipped(hash, d));
            return out;
        });
        EXPECT_EQ(got, wanted(c.candidate)) << testing::PrintToString(c.distances);
    }
}

// The hash with the given bits flipped, 0 the lowest.
std::string with_bits(const std::string& hash, std::initializer_list<int> bits) {
    uint64_t v = std::stoull(hash, nullptr, 16);
    // Each listed bit is toggled, so the distance is the number of bits listed; one listed twice
    // would flip back.
    for (int b : bits) v ^= uint64_t{1} << b;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

TEST(Fingerprints, EveryStoredHashWithinReachCountsWhereverItsBitsDifferAndHoweverItIsWritten) {
    using Stored = std::vector<std::string> (*)(const std::string&);
    // Hashes that differ in all four 16-bit quarters share no quarter with the new hash. A search
    // that looks for an equal quarter would miss them, although they are near enough to count.
    struct Case {
        const char* what;
        Stored stored;
        const char* candidate;
    } cases[] = {
        {"a bit in every quarter",
         [](const std::string& h) {
             // One bit per quarter makes 4, the most a single matched frame may have.
             return std::vector{with_bits(h, {0, 16, 32, 48})};
         },
         "earlier>new 4/1 suspected"},
        {"two bits in every quarter, twice",
         [](const std::string& h) {
             // Two bits in four quarters make 8 per hash, the most that still counts, and the two
             // hashes sum to 16.
             return std::vector{with_bits(h, {0, 1, 16, 17, 32, 33, 48, 49}),
                                with_bits(h, {14, 15, 30, 31, 46, 47, 62, 63})};
         },
         "earlier>new 16/2 suspected"},
        {"nine bits over every quarter, twice",
         [](const std::string& h) {
             // 3 + 2 + 2 + 2 bits make 9, one too many, so two such frames still give no
             // candidate.
             return std::vector{with_bits(h, {0, 1, 2, 16, 17, 32, 33, 48, 49}),
                                with_bits(h, {3, 4, 5, 19, 20, 35, 36, 51, 52})};
         },
         ""},
        {"upper case",
         [](const std::string& h) {
             // Stored hashes are compared by value, so letter case must not matter. toupper is
             // undefined for negative values, hence the cast to unsigned char.
             std::string u = h;
             for (char& ch : u) ch = char(std::toupper(static_cast<unsigned char>(ch)));
             return std::vector{u};
         },
         "earlier>new 0/1 suspected"},
        {"a plus sign and leading zeros", [](const std::string& h) { return std::vector{"+00" + h}; },
         "earlier>new 0/1 suspected"},
        {"no hash beside a match",
         [](const std::string& h) {
             // "zz" is not hexadecimal. It is passed over without an error and without being
             // counted, so the match is still 0/1.
             return std::vector<std::string>{"zz", h};
         },
         "earlier>new 0/1 suspected"},
    };
    for (const Case& c : cases) EXPECT_EQ(candidates_after(c.stored), wanted(c.candidate)) << c.what;
}

TEST(Fingerprints, OutputsOfOneCombinationMatchEachOtherOnlyOnce) {
    // The second job of a combination must not meet its own new record, nor
    // count the first output once per job of the combination.
    FingerprintBed b;
    auto video = b.single_keyframe_clip("same.mp4");
    auto copy = b.media / "same_001.mp4";
    // A byte copy has the same hash under another path, so the two outputs differ in job, record
    // and file but not in picture.
    std::filesystem::copy_file(video, copy);
    b.output_row("j1", "c1", "r1", video.string());
    b.fingerprint("j1", "r1", video);
    b.output_row("j2", "c1", "r2", copy.string());
    b.fingerprint("j2", "r2", copy);
    // One key frame matches at distance 0. A larger number after the slash would mean that the
    // first output was counted again for the second job.
    EXPECT_EQ(b.candidates(), std::vector<std::string>{"r1>r2 0/1 suspected"});
}

TEST(Fingerprints, DatabaseErrorOnTheSecondInsertLeavesNoRow) {
    FingerprintBed b;
    // An earlier output of the same test picture gives the new one something to match. Without it
    // the empty candidate list at the end would prove nothing.
    auto earlier = b.single_keyframe_clip("earlier.mp4");
    b.output_row("j0", "c0", "r0", earlier.string());
    b.fingerprint("j0", "r0", earlier);
    // A group size of 10 over 50 frames gives several key frames, so there is a second hash to
    // insert.
    auto video =
        test::make_clip(b.media / "keys.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"});
    b.output_row("j1", "c1", "r1", video.string());
    // The trigger counts rows of the same job, so j1's first hash goes in and its second is
    // refused. ABORT undoes just the failing statement, so the first row can vanish only if the
    // inserts share a transaction that is rolled back.
    b.exec("CREATE TRIGGER second BEFORE INSERT ON keyframe_hashes WHEN (SELECT COUNT(*) FROM keyframe_hashes WHERE "
           "render_job_id = NEW.render_job_id) >= 1 BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    EXPECT_EQ(error_of([&] { b.fingerprint("j1", "r1", video); }), "database error: boom");
    EXPECT_TRUE(b.hashes_of("j1").empty());
    EXPECT_TRUE(b.candidates().empty());
}

} // namespace
} // namespace vantrel::queue
