#include "records/link_extract.h"

namespace vantrel::records {

#define F(T, m) field<&T::m>(#m)

template <>
const RecordTable<LinkExtractRequest>& record_table<LinkExtractRequest>() {
    static const RecordTable<LinkExtractRequest> t{"LinkExtractRequest",
                                                   {F(LinkExtractRequest, job_id), F(LinkExtractRequest, url),
                                                    F(LinkExtractRequest, language),
                                                    F(LinkExtractRequest, force_whisper)}};
    return t;
}

template <>
const RecordTable<LinkSubtitleSegment>& record_table<LinkSubtitleSegment>() {
    static const RecordTable<LinkSubtitleSegment> t{
        "LinkSubtitleSegment",
        {F(LinkSubtitleSegment, start_ms), F(LinkSubtitleSegment, end_ms), F(LinkSubtitleSegment, text)}};
    return t;
}

template <>
const RecordTable<LinkCopyResult>& record_table<LinkCopyResult>() {
    static const RecordTable<LinkCopyResult> t{
        "LinkCopyResult",
        {F(LinkCopyResult, title), F(LinkCopyResult, video_id), F(LinkCopyResult, webpage_url),
         F(LinkCopyResult, duration_ms), F(LinkCopyResult, source),
         field<&LinkCopyResult::subtitle_language, Presence::optional>("subtitle_language"), F(LinkCopyResult, text),
         F(LinkCopyResult, segments), F(LinkCopyResult, suggested_file_name)}};
    return t;
}

template <>
const RecordTable<LinkSrtExportRequest>& record_table<LinkSrtExportRequest>() {
    static const RecordTable<LinkSrtExportRequest> t{"LinkSrtExportRequest",
                                                     {F(LinkSrtExportRequest, output_dir),
                                                      F(LinkSrtExportRequest, output_file_name),
                                                      F(LinkSrtExportRequest, segments)}};
    return t;
}

template <>
const RecordTable<CopyExtractExportRequest>& record_table<CopyExtractExportRequest>() {
    static const RecordTable<CopyExtractExportRequest> t{"CopyExtractExportRequest",
                                                         {F(CopyExtractExportRequest, output_dir),
                                                          F(CopyExtractExportRequest, output_file_name),
                                                          F(CopyExtractExportRequest, text)}};
    return t;
}

template <>
const RecordTable<CopyExtractRequest>& record_table<CopyExtractRequest>() {
    static const RecordTable<CopyExtractRequest> t{"CopyExtractRequest",
                                                   {F(CopyExtractRequest, job_id), F(CopyExtractRequest, input_path)}};
    return t;
}

template <>
const RecordTable<CopyExtractProbe>& record_table<CopyExtractProbe>() {
    static const RecordTable<CopyExtractProbe> t{"CopyExtractProbe",
                                                 {F(CopyExtractProbe, input_path), F(CopyExtractProbe, file_name),
                                                  F(CopyExtractProbe, duration_ms), F(CopyExtractProbe, has_audio),
                                                  F(CopyExtractProbe, suggested_file_name)}};
    return t;
}

template <>
const RecordTable<CopyExtractResult>& record_table<CopyExtractResult>() {
    static const RecordTable<CopyExtractResult> t{"CopyExtractResult",
                                                  {F(CopyExtractResult, text), F(CopyExtractResult, segments),
                                                   F(CopyExtractResult, duration_ms),
                                                   F(CopyExtractResult, suggested_file_name)}};
    return t;
}

#undef F

} // namespace vantrel::records
