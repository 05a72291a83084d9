#include <cmath>
#include <limits>

#include "features/transcription/douyin_browser_service.h"
#include "features/transcription/link_extract_service.h"
#include "features/transcription/speech_service.h"
#include "records/record_engine.h"
#include "sidecar/probe.h"
#include "utils/app_error.h"
#include "utils/event_sink.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vantrel::link {
namespace {
// The payload of "link-extract-progress".
struct LinkExtractProgress {
    std::string job_id;
    std::string stage;
};
} // namespace
} // namespace vantrel::link

namespace vantrel::records {
VANTREL_RECORD_TABLE(link::LinkExtractProgress)

VANTREL_RECORD_FIELDS(link::LinkExtractProgress, "LinkExtractProgress") {
    using R = link::LinkExtractProgress;
    return {field<&R::job_id>("job_id"), field<&R::stage>("stage")};
}
} // namespace vantrel::records

namespace vantrel::link {

namespace fs = std::filesystem;
using records::LinkCopyResult;

namespace {

struct LinkFailure {
    std::string text;
};

std::string error_text(const std::exception& e) {
    if (auto* a = dynamic_cast<const AppError*>(&e)) return a->display();
    return e.what();
}

struct Derived {
    std::string title, video_id, webpage_url, suggested;
    int64_t duration_ms = 0;
};

LinkCopyResult base_result(const Derived& d) {
    LinkCopyResult r;
    r.title = d.title;
    r.video_id = d.video_id;
    r.webpage_url = d.webpage_url;
    r.duration_ms = d.duration_ms;
    r.suggested_file_name = d.suggested;
    return r;
}

// The browser road's failures, each logged under its step and answered coded.
douyin::DouyinPageResult resolve_with_browser(const LinkJob& job) {
    try {
        return douyin::resolve_douyin_page(job.request.url, job.work_dir, job.cancel);
    } catch (const douyin::DouyinBrowserError& e) {
        write_link_extract_log(job.ctx, job.request.job_id, "douyin_browser_resolver", std::nullopt, e.display());
        throw AppError::message(douyin_error_to_link_error(e));
    }
}

fs::path download_with_browser_page(const LinkJob& job, const douyin::DouyinPageResult& page) {
    try {
        return douyin::download_douyin_media(page, job.work_dir, job.cancel);
    } catch (const douyin::DouyinBrowserError& e) {
        write_link_extract_log(job.ctx, job.request.job_id, "douyin_media_download", std::nullopt, e.display());
        throw AppError::message(douyin_error_to_link_error(e));
    }
}

} // namespace

std::string douyin_error_to_link_error(const douyin::DouyinBrowserError& e) {
    using Kind = douyin::DouyinBrowserError::Kind;
    // Offline, the browser road fails for want of a network, not of access.
    if ((e.kind() == Kind::Resolver || e.kind() == Kind::Download) && douyin::is_offline_failure(e.detail()))
        return link_extract_error_text("network", kNetworkMessage);
    switch (e.kind()) {
    case Kind::Cancelled: return link_extract_error_text("cancelled", kCancelledMessage);
    case Kind::EdgeMissing:
        return link_extract_error_text("browser_missing", "未找到 Microsoft Edge，无法完成抖音公开链接兼容解析");
    case Kind::NoPlayableVideo:
    case Kind::Resolver:
        return link_extract_error_text("access_verification", "抖音要求额外访问验证，本次未能取得公开音频，请稍后重试");
    case Kind::Download: return link_extract_error_text("audio_failed", "抖音音频获取失败");
    }
    return link_extract_error_text("audio_failed", "抖音音频获取失败");
}

YtDlpMetadata build_browser_result(const douyin::DouyinPageResult& page, const records::LinkExtractRequest& request) {
    YtDlpMetadata m;
    m.id = page.aweme_id;
    m.title = page.title;
    m.webpage_url = page.webpage_url;
    m.original_url = request.url;
    return m;
}

void emit_link_extract_progress(EventSink* sink, const std::string& job_id, std::string_view stage) {
    emit_quietly(sink, "link-extract-progress", records::compact_text(LinkExtractProgress{job_id, std::string(stage)}));
}

int64_t duration_ms_from_seconds(std::optional<double> seconds) {
    if (!seconds) return 0;
    double v = std::round(std::max(*seconds, 0.0) * 1000.0);
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

std::string wrap_recognition_error(const std::string& text) {
    if (text.starts_with("LINK_EXTRACT_ERROR")) return text;
    if (ascii_lower(text).find("whisper") != std::string::npos)
        return link_extract_error_text("whisper_failed", "本地语音识别失败");
    return link_extract_error_text("audio_failed", "音频处理失败");
}

std::vector<LinkSubtitleSegment> download_link_subtitles(const LinkJob& job, const fs::path& yt_dlp,
                                                         const std::string& track, bool automatic) {
    const std::string& id = job.request.job_id;
    emit_link_extract_progress(job.sink, id, "downloading_subtitle");
    // A failed track's file must not pass for the next track's.
    remove_downloaded_subtitles(job.work_dir);
    std::vector<std::string> args = yt_dlp_common_args();
    args.insert(args.end(), {"--skip-download", automatic ? "--write-auto-subs" : "--write-subs", "--sub-langs", track,
                             "--sub-format", "vtt/srt/json3", "--output",
                             yt_dlp_output_template(job.work_dir, "subtitle.%(ext)s"), job.request.url});
    YtDlpOutcome out = run_yt_dlp_with_retry({args, &job.ctx, yt_dlp, job.work_dir, id, "subtitle", job.cancel});
    if (!out.ok) throw AppError::message(out.error);
    auto file = find_downloaded_subtitle(job.work_dir);
    if (!file) {
        write_link_extract_log(job.ctx, id, "subtitle_missing", std::nullopt,
                               "yt-dlp exited successfully without a subtitle file");
        throw_link_error("subtitle_failed", "字幕下载完成后没有找到可解析文件");
    }
    std::string text;
    try {
        text = read_regular_file(*file, kMaxSubtitleBytes, "not a regular file", "subtitle file too large");
        if (!is_valid_utf8(text)) throw AppError::message("stream did not contain valid UTF-8");
    } catch (const AppError& e) {
        write_link_extract_log(job.ctx, id, "subtitle_read", std::nullopt, e.display());
        throw_link_error("subtitle_failed", "字幕文件读取失败");
    }
    emit_link_extract_progress(job.sink, id, "parsing_subtitle");
    std::string name = file->filename().string();
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    if (!is_valid_utf8(ext)) ext.clear();
    auto segs = parse_subtitle_file(ext, text);
    if (segs.empty()) throw_link_error("subtitle_empty", "字幕中没有有效文字");
    return segs;
}

LinkCopyResult run_link_extraction(const LinkJob& job) {
    const auto& req = job.request;
    const std::string& id = req.job_id;
    auto log = [&](const char* step, const std::string& detail, std::optional<int32_t> code = std::nullopt) {
        write_link_extract_log(job.ctx, id, step, code, detail);
    };
    auto yt_dlp = locate_yt_dlp(job.ctx);
    if (!yt_dlp) throw_link_error("component_missing", "未找到链接解析组件，请使用包含 yt-dlp 的完整安装包");
    emit_link_extract_progress(job.sink, id, "parsing_link");

    std::vector<std::string> args = yt_dlp_common_args();
    args.insert(args.end(), {"--dump-single-json", "--skip-download", req.url});
    YtDlpOutcome meta_run = run_yt_dlp_with_retry({args, &job.ctx, *yt_dlp, job.work_dir, id, "metadata", job.cancel});
    YtDlpMetadata meta;
    std::string meta_error;
    if (!meta_run.ok) {
        meta_error = meta_run.error;
    } else {
        try {
            meta = read_yt_dlp_metadata(meta_run.stdout_bytes);
        } catch (const std::exception& e) {
            log("metadata_json", error_text(e), 0);
            meta_error = link_extract_error_text("parse_failed", "链接元数据格式无法识别");
        }
    }
    // A Douyin page that yt-dlp cannot read is opened in the browser instead.
    std::optional<douyin::DouyinPageResult> browser_page;
    if (!meta_error.empty()) {
        if (!douyin::is_douyin_url(req.url) || is_cancel_marked(meta_error)) throw AppError::message(meta_error);
        log("metadata_douyin_browser_fallback", meta_error);
        emit_link_extract_progress(job.sink, id, "browser_resolving");
        browser_page = resolve_with_browser(job);
        meta = build_browser_result(*browser_page, req);
    }

    Derived d;
    d.title = trim_unicode_space(meta.title);
    if (d.title.empty()) d.title = "link-video";
    d.webpage_url = meta.webpage_url ? *meta.webpage_url : meta.original_url ? *meta.original_url : req.url;
    d.duration_ms = duration_ms_from_seconds(meta.duration);
    d.video_id = meta.id;
    d.suggested = sanitize_file_name(d.title, "link_copy") + "_文案";

    if (!req.force_whisper && !browser_page) {
        struct Road {
            const TrackMap& tracks;
            const char* found_event;
            bool automatic;
            const char* source;
            const char* fallback_step;
        };
        const Road roads[]{
            {meta.subtitles, "manual_subtitle_found", false, "manual_subtitle", "manual_subtitle_fallback"},
            {meta.automatic_captions, "automatic_subtitle_found", true, "automatic_subtitle",
             "automatic_subtitle_fallback"}};
        for (const Road& road : roads) {
            auto key = select_subtitle_track(road.tracks, req.language, meta.language);
            if (!key) continue;
            emit_link_extract_progress(job.sink, id, road.found_event);
            std::vector<LinkSubtitleSegment> segs;
            try {
                segs = download_link_subtitles(job, *yt_dlp, *key, road.automatic);
            } catch (const AppError& e) {
                if (is_cancel_marked(e.display())) throw;
                log(road.fallback_step, e.display());
                continue;
            }
            std::string text;
            for (auto& s : segs) {
                std::string t = trim_unicode_space(s.text);
                if (t.empty()) continue;
                if (!text.empty()) text += '\n';
                text += t;
            }
            if (text.empty()) throw_link_error("subtitle_empty", "字幕中没有有效文字");
            LinkCopyResult r = base_result(d);
            r.source = road.source;
            r.subtitle_language = *key;
            r.text = std::move(text);
            r.segments = std::move(segs);
            emit_link_extract_progress(job.sink, id, "completed");
            return r;
        }
        emit_link_extract_progress(job.sink, id, "subtitle_not_found");
    }

    emit_link_extract_progress(job.sink, id, "fetching_audio");
    std::optional<fs::path> media;
    if (browser_page) {
        media = download_with_browser_page(job, *browser_page);
    } else {
        args = yt_dlp_common_args();
        args.insert(args.end(), {"--format", "bestaudio/best", "--output",
                                 yt_dlp_output_template(job.work_dir, "audio.%(ext)s"), req.url});
        YtDlpOutcome audio_run =
            run_yt_dlp_with_retry({args, &job.ctx, *yt_dlp, job.work_dir, id, "audio", job.cancel});
        std::string audio_error = audio_run.error;
        if (audio_run.ok) {
            media = find_downloaded_media(job.work_dir);
            if (!media) {
                log("audio_missing", "yt-dlp exited successfully without a media file");
                audio_error = link_extract_error_text("audio_failed", "音频获取完成后没有找到可处理文件");
            }
        }
        if (!media) {
            if (!douyin::is_douyin_url(req.url) || is_cancel_marked(audio_error)) throw AppError::message(audio_error);
            // The metadata stays yt-dlp's; only the audio comes through the browser.
            log("audio_douyin_browser_fallback", audio_error);
            emit_link_extract_progress(job.sink, id, "browser_resolving");
            douyin::DouyinPageResult page = resolve_with_browser(job);
            emit_link_extract_progress(job.sink, id, "fetching_audio");
            media = download_with_browser_page(job, page);
        }
    }

    emit_link_extract_progress(job.sink, id, "processing_audio");
    sidecar::VideoProbe probe;
    try {
        probe.duration_ms = sidecar::probe_audio_duration_ms(media->string(), job.ctx.root_dir);
    } catch (const std::exception& e) {
        log("ffprobe_audio", error_text(e));
        throw_link_error("audio_failed", "下载的媒体中没有可用音频");
    }
    probe.has_audio = true;
    fs::path wav;
    try {
        wav = speech::extract_audio_for_asr(job.sink, job.ctx.root_dir, id, media->string(), probe, job.work_dir,
                                            job.cancel);
    } catch (const std::exception& e) {
        log("ffmpeg_audio", error_text(e));
        throw AppError::message(wrap_recognition_error(error_text(e)));
    }
    std::error_code ec;
    fs::remove(*media, ec);

    emit_link_extract_progress(job.sink, id, "local_recognizing");
    speech::WhisperOutput w;
    try {
        w = speech::run_whisper_cli(
            {job.ctx.root_dir, job.ctx.resource_dir, job.temp_dir, job.work_dir, wav, req.language, job.cancel});
    } catch (const std::exception& e) {
        log("whisper", error_text(e));
        throw AppError::message(wrap_recognition_error(error_text(e)));
    }
    LinkCopyResult r = base_result(d);
    r.source = "local_whisper";
    r.subtitle_language = speech::whisper_language(req.language);
    r.text = w.text;
    int64_t max_end = 0;
    for (auto& s : w.segments) {
        max_end = std::max(max_end, s.end_ms);
        if (!trim_unicode_space(s.text).empty()) r.segments.push_back(s);
    }
    if (r.duration_ms <= 0) r.duration_ms = max_end;
    emit_link_extract_progress(job.sink, id, "completed");
    return r;
}

} // namespace vantrel::link
