// ffprobe's JSON read through the record engine, so a duplicated member, a
// value of the wrong type or trailing text fails with the engine's texts.
#include "records/record_engine.h"
#include "sidecar/probe.h"

namespace vantrel::records {

using sidecar::FfprobeFormat;
using sidecar::FfprobeOutput;
using sidecar::FfprobeStream;
using sidecar::RotationProbe;
using sidecar::RotationSideData;
using sidecar::RotationStream;
using sidecar::RotationTags;

// The types named here are those with a field list below, inner records ahead of the ones that
// hold them.
VANTREL_RECORD_TABLE(FfprobeFormat)
VANTREL_RECORD_TABLE(FfprobeStream)
VANTREL_RECORD_TABLE(FfprobeOutput)
VANTREL_RECORD_TABLE(RotationTags)
VANTREL_RECORD_TABLE(RotationSideData)
VANTREL_RECORD_TABLE(RotationStream)
VANTREL_RECORD_TABLE(RotationProbe)

constexpr Presence kOpt = Presence::optional;

VANTREL_RECORD_FIELDS(FfprobeFormat, "FfprobeFormat") { return {field<&FfprobeFormat::duration, kOpt>("duration")}; }

// Each entry ties a C++ member to its JSON name, so the string must stay as ffprobe spells it even
// if the member is renamed. ffprobe writes r_frame_rate as a fraction in text, such as
// "30000/1001", and duration as decimal text. Audio streams have no width or height, hence kOpt.
VANTREL_RECORD_FIELDS(FfprobeStream, "FfprobeStream") {
    return {
        field<&FfprobeStream::codec_type, kOpt>("codec_type"),
        field<&FfprobeStream::codec_name, kOpt>("codec_name"),
        field<&FfprobeStream::width, kOpt>("width"),
        field<&FfprobeStream::height, kOpt>("height"),
        field<&FfprobeStream::r_frame_rate, kOpt>("r_frame_rate"),
        field<&FfprobeStream::duration, kOpt>("duration"),
    };
}

// ffprobe prints just the sections it was asked for, so either may be absent.
VANTREL_RECORD_FIELDS(FfprobeOutput, "FfprobeOutput") {
    return {
        field<&FfprobeOutput::streams, kOpt>("streams"),
        field<&FfprobeOutput::format, kOpt>("format"),
    };
}

// A tag, which ffprobe writes as text, such as "90"; the side data's rotation below is a number.
VANTREL_RECORD_FIELDS(RotationTags, "RotationTags") { return {field<&RotationTags::rotate, kOpt>("rotate")}; }

VANTREL_RECORD_FIELDS(RotationSideData, "RotationSideData") {
    return {field<&RotationSideData::rotation, kOpt>("rotation")};
}

// A stream can carry its rotation in either place, in both or in neither.
VANTREL_RECORD_FIELDS(RotationStream, "RotationStream") {
    return {
        field<&RotationStream::tags, kOpt>("tags"),
        field<&RotationStream::side_data_list, kOpt>("side_data_list"),
    };
}

// The one field without kOpt: it takes field's default presence, unlike the streams of
// FfprobeOutput.
VANTREL_RECORD_FIELDS(RotationProbe, "RotationProbe") { return {field<&RotationProbe::streams>("streams")}; }

} // namespace vantrel::records

namespace vantrel::sidecar {

FfprobeOutput read_ffprobe_output(std::string_view json) { return records::read_whole_text<FfprobeOutput>(json); }

RotationProbe read_rotation_probe(std::string_view json) { return records::read_whole_text<RotationProbe>(json); }

} // namespace vantrel::sidecar
