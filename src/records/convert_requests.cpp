#include "records/convert_requests.h"

namespace vantrel::records {

template <>
const RecordTable<GifConvertRequest>& record_table<GifConvertRequest>() {
    static const RecordTable<GifConvertRequest> t{"GifConvertRequest",
                                                  {
                                                      field<&GifConvertRequest::job_id>("job_id"),
                                                      field<&GifConvertRequest::input_path>("input_path"),
                                                      field<&GifConvertRequest::output_dir>("output_dir"),
                                                      field<&GifConvertRequest::output_file_name>("output_file_name"),
                                                      field<&GifConvertRequest::start_time_ms>("start_time_ms"),
                                                      field<&GifConvertRequest::end_time_ms>("end_time_ms"),
                                                      field<&GifConvertRequest::fps>("fps"),
                                                      field<&GifConvertRequest::output_width>("output_width"),
                                                  }};
    return t;
}

template <>
const RecordTable<CompressionSettings>& record_table<CompressionSettings>() {
    using S = CompressionSettings;
    static const RecordTable<S> t{"CompressionSettings",
                                  {
                                      field<&S::method>("method"),
                                      field<&S::target_size_mb>("target_size_mb"),
                                      field<&S::video_bitrate_kbps>("video_bitrate_kbps"),
                                      field<&S::crf>("crf"),
                                      field<&S::resolution_mode>("resolution_mode"),
                                      field<&S::custom_width>("custom_width"),
                                      field<&S::custom_height>("custom_height"),
                                      field<&S::frame_rate_mode>("frame_rate_mode"),
                                      field<&S::custom_fps>("custom_fps"),
                                  }};
    return t;
}
template <>
const RecordTable<ConversionSettings>& record_table<ConversionSettings>() {
    using S = ConversionSettings;
    static const RecordTable<S> t{"ConversionSettings",
                                  {
                                      field<&S::output_format>("output_format"),
                                      field<&S::video_encoder>("video_encoder"),
                                      field<&S::audio_encoder>("audio_encoder"),
                                      field<&S::quality>("quality"),
                                      field<&S::resolution_mode>("resolution_mode"),
                                      field<&S::custom_width>("custom_width"),
                                      field<&S::custom_height>("custom_height"),
                                      field<&S::frame_rate_mode>("frame_rate_mode"),
                                      field<&S::custom_fps>("custom_fps"),
                                  }};
    return t;
}
template <>
const RecordTable<CompressConvertBatchRequest>& record_table<CompressConvertBatchRequest>() {
    using R = CompressConvertBatchRequest;
    static const RecordTable<R> t{"CompressConvertBatchRequest",
                                  {
                                      field<&R::job_id>("job_id"),
                                      field<&R::mode>("mode"),
                                      field<&R::input_paths>("input_paths"),
                                      field<&R::output_dir>("output_dir"),
                                      field<&R::output_suffix>("output_suffix"),
                                      field<&R::overwrite>("overwrite"),
                                      field<&R::concurrency>("concurrency"),
                                      field<&R::compression>("compression"),
                                      field<&R::conversion>("conversion"),
                                  }};
    return t;
}

template <>
const RecordTable<VideoToAudioBatchRequest>& record_table<VideoToAudioBatchRequest>() {
    using R = VideoToAudioBatchRequest;
    static const RecordTable<R> t{"VideoToAudioBatchRequest",
                                  {
                                      field<&R::job_id>("job_id"),
                                      field<&R::input_paths>("input_paths"),
                                      field<&R::output_dir>("output_dir"),
                                  }};
    return t;
}

} // namespace vantrel::records
