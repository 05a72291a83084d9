/*
 * Holds plain value structs and then marks each as a record, so that the engine's codecs accept
 * it. LinkSubtitleSegment is the shared piece: two results and the SRT request carry a list of it,
 * so changing it alters their JSON as well. The member initializers serve objects built in code; a
 * read still needs those keys.
 */
#pragma once
// Requests and replies of link extraction, local-file transcription and the
// text exports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_engine.h"

namespace vantrel::records {

struct LinkExtractRequest {
    std::string job_id;
    std::string url;
    std::string language;
    bool force_whisper = false;
};

struct LinkSubtitleSegment {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string text;
    bool operator==(const LinkSubtitleSegment&) const = default;
};

struct LinkCopyResult {
    std::string title;
    std::string video_id;
    std::string webpage_url;
    int64_t duration_ms = 0;
    std::string source;
    // Empty when the key is absent or null; an empty string counts as a present value.
    std::optional<std::string> subtitle_language;
    std::string text;
    std::vector<LinkSubtitleSegment> segments;
    std::string suggested_file_name;
};

struct LinkSrtExportRequest {
    std::string output_dir;
    std::string output_file_name;
    std::vector<LinkSubtitleSegment> segments;
};

struct CopyExtractExportRequest {
    std::string output_dir;
    std::string output_file_name;
    std::string text;
};

struct CopyExtractRequest {
    std::string job_id;
    std::string input_path;
};

struct CopyExtractProbe {
    std::string input_path;
    std::string file_name;
    int64_t duration_ms = 0;
    bool has_audio = false;
    std::string suggested_file_name;
};

struct CopyExtractResult {
    std::string text;
    std::vector<LinkSubtitleSegment> segments;
    int64_t duration_ms = 0;
    std::string suggested_file_name;
};

// Must come before code that reads or writes these types: is_record_v selects the record Codec,
// and the segment lists need it for their elements.
VANTREL_RECORD_TABLE(LinkExtractRequest)
VANTREL_RECORD_TABLE(LinkSubtitleSegment)
VANTREL_RECORD_TABLE(LinkCopyResult)
VANTREL_RECORD_TABLE(LinkSrtExportRequest)
VANTREL_RECORD_TABLE(CopyExtractExportRequest)
VANTREL_RECORD_TABLE(CopyExtractRequest)
VANTREL_RECORD_TABLE(CopyExtractProbe)
VANTREL_RECORD_TABLE(CopyExtractResult)
#undef VANTREL_LINK_RECORD

} // namespace vantrel::records
