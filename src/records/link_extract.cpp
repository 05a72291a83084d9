/*
 * Maps the link-extraction, transcription and export structs to JSON by listing their members in
 * field tables. The engine reads and writes the types through these tables, so list order sets
 * both the order of keys in written text and the positions in the array form. Apart from
 * subtitle_language the fields are required: a missing key fails the read even where the struct
 * has an initializer.
 */
#include "records/link_extract.h"

namespace vantrel::records {

// The key is the member's own name turned into text, so renaming a member also renames its JSON
// key.
#define F(T, m) field<&T::m>(#m)

VANTREL_RECORD_FIELDS(LinkExtractRequest, "LinkExtractRequest") {
    return {F(LinkExtractRequest, job_id), F(LinkExtractRequest, url), F(LinkExtractRequest, language),
            F(LinkExtractRequest, force_whisper)};
}

VANTREL_RECORD_FIELDS(LinkSubtitleSegment, "LinkSubtitleSegment") {
    return {F(LinkSubtitleSegment, start_ms), F(LinkSubtitleSegment, end_ms), F(LinkSubtitleSegment, text)};
}

VANTREL_RECORD_FIELDS(LinkCopyResult, "LinkCopyResult") {
    // subtitle_language is spelled out because F would make it required, which make_field refuses
    // to compile for a std::optional.
    return {F(LinkCopyResult, title),
            F(LinkCopyResult, video_id),
            F(LinkCopyResult, webpage_url),
            F(LinkCopyResult, duration_ms),
            F(LinkCopyResult, source),
            field<&LinkCopyResult::subtitle_language, Presence::optional>("subtitle_language"),
            F(LinkCopyResult, text),
            F(LinkCopyResult, segments),
            F(LinkCopyResult, suggested_file_name)};
}

VANTREL_RECORD_FIELDS(LinkSrtExportRequest, "LinkSrtExportRequest") {
    return {F(LinkSrtExportRequest, output_dir), F(LinkSrtExportRequest, output_file_name),
            F(LinkSrtExportRequest, segments)};
}

VANTREL_RECORD_FIELDS(CopyExtractExportRequest, "CopyExtractExportRequest") {
    return {F(CopyExtractExportRequest, output_dir), F(CopyExtractExportRequest, output_file_name),
            F(CopyExtractExportRequest, text)};
}

VANTREL_RECORD_FIELDS(CopyExtractRequest, "CopyExtractRequest") {
    return {F(CopyExtractRequest, job_id), F(CopyExtractRequest, input_path)};
}

VANTREL_RECORD_FIELDS(CopyExtractProbe, "CopyExtractProbe") {
    return {F(CopyExtractProbe, input_path), F(CopyExtractProbe, file_name), F(CopyExtractProbe, duration_ms),
            F(CopyExtractProbe, has_audio), F(CopyExtractProbe, suggested_file_name)};
}

VANTREL_RECORD_FIELDS(CopyExtractResult, "CopyExtractResult") {
    return {F(CopyExtractResult, text), F(CopyExtractResult, segments), F(CopyExtractResult, duration_ms),
            F(CopyExtractResult, suggested_file_name)};
}

#undef F

} // namespace vantrel::records
