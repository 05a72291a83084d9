/*
 * Gives the JSON keys for the requests of the conversion tools. The compress/convert batch nests
 * two settings records, each with a field table of its own, while the GIF and audio requests are
 * flat. No field in these tables is marked optional or defaulted.
 */
#include "records/convert_requests.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(GifConvertRequest, "GifConvertRequest") {
    // The key texts are the contract with the page: a member can be renamed freely as long as its
    // quoted key stays the same.
    return {
        field<&GifConvertRequest::job_id>("job_id"),
        field<&GifConvertRequest::input_path>("input_path"),
        field<&GifConvertRequest::output_dir>("output_dir"),
        field<&GifConvertRequest::output_file_name>("output_file_name"),
        field<&GifConvertRequest::start_time_ms>("start_time_ms"),
        field<&GifConvertRequest::end_time_ms>("end_time_ms"),
        field<&GifConvertRequest::fps>("fps"),
        field<&GifConvertRequest::output_width>("output_width"),
    };
}

VANTREL_RECORD_FIELDS(CompressionSettings, "CompressionSettings") {
    using S = CompressionSettings;
    // Five keys, from resolution_mode to custom_fps, also appear in ConversionSettings. The two
    // records stay independent, so a change to one set does not reach the other.
    return {
        field<&S::method>("method"),
        field<&S::target_size_mb>("target_size_mb"),
        field<&S::video_bitrate_kbps>("video_bitrate_kbps"),
        field<&S::crf>("crf"),
        field<&S::resolution_mode>("resolution_mode"),
        field<&S::custom_width>("custom_width"),
        field<&S::custom_height>("custom_height"),
        field<&S::frame_rate_mode>("frame_rate_mode"),
        field<&S::custom_fps>("custom_fps"),
    };
}
VANTREL_RECORD_FIELDS(ConversionSettings, "ConversionSettings") {
    using S = ConversionSettings;
    // Here quality is a text, whereas CompressionSettings steers its result with numbers such as
    // crf and video_bitrate_kbps.
    return {
        field<&S::output_format>("output_format"),     field<&S::video_encoder>("video_encoder"),
        field<&S::audio_encoder>("audio_encoder"),     field<&S::quality>("quality"),
        field<&S::resolution_mode>("resolution_mode"), field<&S::custom_width>("custom_width"),
        field<&S::custom_height>("custom_height"),     field<&S::frame_rate_mode>("frame_rate_mode"),
        field<&S::custom_fps>("custom_fps"),
    };
}
VANTREL_RECORD_FIELDS(CompressConvertBatchRequest, "CompressConvertBatchRequest") {
    using R = CompressConvertBatchRequest;
    // Both compression and conversion are listed without a Presence mark, whatever mode holds;
    // neither is tied to a mode in this table.
    return {
        field<&R::job_id>("job_id"),
        field<&R::mode>("mode"),
        field<&R::input_paths>("input_paths"),
        field<&R::output_dir>("output_dir"),
        field<&R::output_suffix>("output_suffix"),
        field<&R::overwrite>("overwrite"),
        field<&R::concurrency>("concurrency"),
        field<&R::compression>("compression"),
        field<&R::conversion>("conversion"),
    };
}

VANTREL_RECORD_FIELDS(VideoToAudioBatchRequest, "VideoToAudioBatchRequest") {
    using R = VideoToAudioBatchRequest;
    // Carries no output names or suffix, only the directory for the whole batch.
    return {
        field<&R::job_id>("job_id"),
        field<&R::input_paths>("input_paths"),
        field<&R::output_dir>("output_dir"),
    };
}

} // namespace vantrel::records
