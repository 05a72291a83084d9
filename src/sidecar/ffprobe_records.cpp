// ffprobe's JSON read through the record engine, so a duplicated member, a
// value of the wrong type or trailing text fails with the engine's texts.
#include "records/record_engine.h"
#include "sidecar/probe.h"

namespace vantrel::records {

using ffmpeg::FfprobeFormat;
using ffmpeg::FfprobeOutput;
using ffmpeg::FfprobeStream;
using ffmpeg::RotationProbe;
using ffmpeg::RotationSideData;
using ffmpeg::RotationStream;
using ffmpeg::RotationTags;

template <>
inline constexpr bool is_record_v<FfprobeFormat> = true;
template <>
inline constexpr bool is_record_v<FfprobeStream> = true;
template <>
inline constexpr bool is_record_v<FfprobeOutput> = true;
template <>
inline constexpr bool is_record_v<RotationTags> = true;
template <>
inline constexpr bool is_record_v<RotationSideData> = true;
template <>
inline constexpr bool is_record_v<RotationStream> = true;
template <>
inline constexpr bool is_record_v<RotationProbe> = true;

constexpr Presence kOpt = Presence::optional;

template <>
const RecordTable<FfprobeFormat>& record_table<FfprobeFormat>() {
    static const RecordTable<FfprobeFormat> t("FfprobeFormat", {field<&FfprobeFormat::duration, kOpt>("duration")});
    return t;
}

template <>
const RecordTable<FfprobeStream>& record_table<FfprobeStream>() {
    static const RecordTable<FfprobeStream> t("FfprobeStream",
                                              {
                                                  field<&FfprobeStream::codec_type, kOpt>("codec_type"),
                                                  field<&FfprobeStream::codec_name, kOpt>("codec_name"),
                                                  field<&FfprobeStream::width, kOpt>("width"),
                                                  field<&FfprobeStream::height, kOpt>("height"),
                                                  field<&FfprobeStream::r_frame_rate, kOpt>("r_frame_rate"),
                                                  field<&FfprobeStream::duration, kOpt>("duration"),
                                              });
    return t;
}

template <>
const RecordTable<FfprobeOutput>& record_table<FfprobeOutput>() {
    static const RecordTable<FfprobeOutput> t("FfprobeOutput", {
                                                                   field<&FfprobeOutput::streams, kOpt>("streams"),
                                                                   field<&FfprobeOutput::format, kOpt>("format"),
                                                               });
    return t;
}

template <>
const RecordTable<RotationTags>& record_table<RotationTags>() {
    static const RecordTable<RotationTags> t("RotationTags", {field<&RotationTags::rotate, kOpt>("rotate")});
    return t;
}

template <>
const RecordTable<RotationSideData>& record_table<RotationSideData>() {
    static const RecordTable<RotationSideData> t("RotationSideData",
                                                 {field<&RotationSideData::rotation, kOpt>("rotation")});
    return t;
}

template <>
const RecordTable<RotationStream>& record_table<RotationStream>() {
    static const RecordTable<RotationStream> t("RotationStream",
                                               {
                                                   field<&RotationStream::tags, kOpt>("tags"),
                                                   field<&RotationStream::side_data_list, kOpt>("side_data_list"),
                                               });
    return t;
}

template <>
const RecordTable<RotationProbe>& record_table<RotationProbe>() {
    static const RecordTable<RotationProbe> t("RotationProbe", {field<&RotationProbe::streams>("streams")});
    return t;
}

} // namespace vantrel::records

namespace vantrel::ffmpeg {

FfprobeOutput read_ffprobe_output(std::string_view json) { return records::read_whole_text<FfprobeOutput>(json); }

RotationProbe read_rotation_probe(std::string_view json) { return records::read_whole_text<RotationProbe>(json); }

} // namespace vantrel::ffmpeg
