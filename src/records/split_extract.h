/*
 * Plain request records for splitting files, analysing silence and recomposing clips. A batch
 * holds plans, and a plan holds its segments or clips, so one request carries a whole job. Apart
 * from the default values the structs hold no logic; the macros at the end tie them to the record
 * engine.
 */
#pragma once
// The work lists the page hands the split and recompose commands: read only,
// never written back.
#include <cstdint>
#include <string>
#include <vector>

#include "records/record_engine.h"

namespace vantrel::records {

// A default segment is an empty span at 0; the struct itself does not enforce that end_ms follows
// start_ms.
struct SplitSegment {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
};

struct SplitFilePlan {
    std::string input_path;
    std::string file_name;
    std::vector<SplitSegment> segments;
};

// Units differ inside this record: silence is in seconds, the range in milliseconds, so 1.5 here
// compares with 1500 there.
struct SplitAnalysisRequest {
    std::string input_path;
    std::string method;
    std::string sensitivity;
    double minimum_silence_seconds = 0.0;
    int64_t range_start_ms = 0;
    int64_t range_end_ms = 0;
};

struct SplitBatchRequest {
    std::string job_id;
    std::string output_dir;
    std::vector<SplitFilePlan> plans;
    std::string output_content;
    std::string audio_format;
    std::string process_mode;
    std::string folder_mode;
};

struct RecomposeClip {
    std::string input_path;
    std::string file_name;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    // Stored on its own, not computed from start_ms and end_ms.
    int64_t duration_ms = 0;
    bool has_audio = false;
};

struct RecomposePlan {
    int64_t index = 0;
    int64_t target_duration_ms = 0;
    int64_t estimated_duration_ms = 0;
    std::vector<RecomposeClip> clips;
};

struct RecomposeBatchRequest {
    std::string job_id;
    std::string output_dir;
    std::vector<RecomposePlan> plans;
    std::string aspect_ratio;
    int64_t source_width = 0;
    int64_t source_height = 0;
    bool remove_audio = false;
    // Defaults of the two trailing fields when the page leaves them out.
    std::vector<std::string> music_paths;
    double music_volume = 0.35;
};

VANTREL_RECORD_TABLE(SplitSegment)
VANTREL_RECORD_TABLE(SplitFilePlan)
VANTREL_RECORD_TABLE(SplitAnalysisRequest)
VANTREL_RECORD_TABLE(SplitBatchRequest)
VANTREL_RECORD_TABLE(RecomposeClip)
VANTREL_RECORD_TABLE(RecomposePlan)
VANTREL_RECORD_TABLE(RecomposeBatchRequest)
#undef VANTREL_SPLIT_RECORD

} // namespace vantrel::records
