#include "features/transcription/link_extract_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/crash.h"
#include "features/transcription/douyin_browser_service.h"
#include "records/json_core.h"
#include "records/json_reader.h"
#include "records/record_engine.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/checked_math.h"
#include "utils/dir_entries.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace vantrel::link {
namespace {
// One line of the link-extraction log; members in key order.
struct LinkExtractLogRecord {
    std::string detail;
    std::optional<int64_t> exit_code;
    std::string job_id;
    std::string stage;
    std::string timestamp;
};
// The reply of a text export.
struct TextExportResult {
    std::string output_path;
    uint64_t file_size = 0;
};
} // namespace
} // namespace vantrel::link

namespace vantrel::records {
VANTREL_RECORD_TABLE(link::LinkExtractLogRecord)
VANTREL_RECORD_TABLE(link::TextExportResult)

VANTREL_RECORD_FIELDS(link::LinkExtractLogRecord, "LinkExtractLogRecord") {
    using R = link::LinkExtractLogRecord;
    return {
        field<&R::detail>("detail"),       field<&R::exit_code, Presence::optional>("exit_code"),
        field<&R::job_id>("job_id"),       field<&R::stage>("stage"),
        field<&R::timestamp>("timestamp"),
    };
}

VANTREL_RECORD_FIELDS(link::TextExportResult, "TextExportResult") {
    using R = link::TextExportResult;
    return {field<&R::output_path>("output_path"), field<&R::file_size>("file_size")};
}
} // namespace vantrel::records

namespace vantrel::link {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool has_unicode_space(std::string_view s) {
    for (char32_t c : utf8_to_u32(s))
        if (is_unicode_space(c)) return true;
    return false;
}

} // namespace

std::string link_extract_error_text(std::string_view code, std::string_view message) {
    std::string out = "LINK_EXTRACT_ERROR::";
    out.append(code);
    out += "::";
    out.append(message);
    return out;
}

void throw_link_error(std::string_view code, std::string_view message) {
    throw AppError::message(link_extract_error_text(code, message));
}

bool is_cancel_marked(std::string_view error_text) { return contains(error_text, "::cancelled::"); }

bool is_safe_job_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

void validate_link_extract_request(const records::LinkExtractRequest& r) {
    if (trim_unicode_space(r.job_id).empty()) throw_link_error("invalid_request", "任务 ID 不能为空");
    if (!is_safe_job_id(r.job_id)) throw_link_error("invalid_request", "任务 ID 无效");
    std::string url = trim_unicode_space(r.url);
    if ((!url.starts_with("https://") && !url.starts_with("http://")) || has_unicode_space(url))
        throw_link_error("invalid_url", "链接格式无效");
    if (r.language != "zh" && r.language != "en" && r.language != "auto")
        throw_link_error("invalid_language", "识别语言无效");
}

// ---------------------------------------------------------------- log

std::string link_extract_log_file_name(std::chrono::system_clock::time_point now) {
    return "link-extract-" + format_utc(now, "%Y%m%d") + ".log";
}

std::string build_link_extract_log_record(std::string_view job_id, std::string_view stage,
                                          std::optional<int32_t> exit_code, std::string_view detail,
                                          std::chrono::system_clock::time_point now) {
    LinkExtractLogRecord rec{redact_sensitive_lines(detail), exit_code, std::string(job_id), std::string(stage),
                             format_rfc3339_fraction(now)};
    return records::compact_text(rec);
}

void write_link_extract_log(const LinkExtractContext& ctx, std::string_view job_id, std::string_view stage,
                            std::optional<int32_t> exit_code, std::string_view detail) noexcept {
    try {
        fs::path dir = ctx.logs_dir / "link-extract";
        create_folder(dir, kUserFolderMode);
        fs::path file = dir / link_extract_log_file_name(std::chrono::system_clock::now());
        std::string line =
            build_link_extract_log_record(job_id, stage, exit_code, detail, std::chrono::system_clock::now());
        line += '\n';
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) return;
        // One write on an append descriptor: two jobs' lines never interleave.
        ssize_t n = ::write(fd, line.data(), line.size());
        (void)n;
        ::close(fd);
    } catch (...) {}
}

// ---------------------------------------------------------------- yt-dlp

std::vector<fs::path> yt_dlp_dirs(const LinkExtractContext& ctx) {
    std::vector<fs::path> dirs;
    auto group = [&](const fs::path& base) {
        dirs.push_back(base);
        for (const char* sub : {"binaries", "resources", "tools"}) dirs.push_back(base / sub);
    };
    group(ctx.root_dir);
    if (ctx.resource_dir) group(*ctx.resource_dir);
    if (auto exe = running_executable_dir()) group(*exe);
    for (auto& p : sidecar::search_path_dirs()) dirs.push_back(p);
    return dirs;
}

std::optional<fs::path> locate_yt_dlp(const LinkExtractContext& ctx) {
    if (auto p = sidecar::side_program_override("VANTREL_YT_DLP")) return p;
    return sidecar::find_side_program_in_dirs(yt_dlp_dirs(ctx), std::string("yt-dlp-") + sidecar::kTargetTriple,
                                              "yt-dlp");
}

std::vector<std::string> yt_dlp_common_args() {
    return {"--ignore-config",    "--no-update",
            "--no-playlist",      "--no-cookies-from-browser",
            "--socket-timeout",   "20",
            "--retries",          "2",
            "--fragment-retries", "2"};
}

std::vector<std::string> yt_dlp_impersonation_args(std::vector<std::string> args) {
    std::vector<std::string> out{"--impersonate", "chrome", "--extractor-args", "generic:impersonate"};
    out.insert(out.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return out;
}

std::string yt_dlp_output_template(const fs::path& folder, std::string_view file_template) {
    std::string out;
    for (char c : folder.string()) {
        if (c == '%') out += '%';
        out += c;
    }
    if (out.empty() || out.back() != '/') out += '/';
    out.append(file_template);
    return out;
}

CodedError classify_ytdlp_error(std::string_view stderr_text) {
    struct Row {
        std::vector<const char*> phrases;
        const char* code;
        const char* message;
    };
    static const std::vector<Row> rows{
        {{"sign in", "login", "cookies", "private video"},
         "login_required",
         "该内容需要登录或访问权限，当前暂无法直接提取"},
        {{"not available in your country", "geo", "region"}, "region_restricted", "该内容存在地区或访问权限限制"},
        {{"unsupported url", "no suitable extractor"}, "unsupported", "当前链接暂时无法解析，请尝试本地文件提取"},
        {{"video unavailable", "has been removed", "deleted"}, "removed", "视频不存在或已经被删除"},
        {{"timed out", "connection", "network", "dns", "sslerror", "eof occurred"}, "network", kNetworkMessage},
    };
    std::string lower = ascii_lower(stderr_text);
    for (const Row& row : rows)
        for (const char* p : row.phrases)
            if (contains(lower, p)) return {row.code, row.message};
    // This system's resolver and network words for no network, which the
    // rows above do not hold.
    if (douyin::is_offline_failure(lower)) return {"network", kNetworkMessage};
    return {"parse_failed", "当前链接暂时无法解析，请尝试本地文件提取"};
}

YtDlpOutcome run_yt_dlp(const YtDlpRun& run) {
    YtDlpOutcome out;
    auto fail = [&](const char* code, const char* message) {
        out.error = link_extract_error_text(code, message);
        return out;
    };
    if (run.cancel && run.cancel->load()) return fail("cancelled", kCancelledMessage);
    sidecar::ProcessOptions opt;
    opt.program = run.program;
    opt.args = run.args;
    opt.working_dir = run.working_dir;
    opt.cancel = run.cancel;
    sidecar::ProcessResult r;
    try {
        r = sidecar::run_process(opt);
    } catch (const AppError& e) {
        write_link_extract_log(*run.ctx, run.job_id, run.stage, std::nullopt, e.display());
        return fail("component_missing", "链接解析组件无法启动");
    }
    if (r.cancelled) return fail("cancelled", kCancelledMessage);
    std::string err = to_valid_utf8(r.stderr_text);
    int code = r.signal ? 128 + r.signal : r.exit_code;
    if (code != 0) {
        write_link_extract_log(*run.ctx, run.job_id, run.stage, code, err);
        out.exit_code = code;
        out.stderr_text = err;
        out.error = classify_ytdlp_error(err).text();
        return out;
    }
    if (!trim_unicode_space(err).empty()) write_link_extract_log(*run.ctx, run.job_id, run.stage + "_notice", 0, err);
    out.ok = true;
    out.stdout_bytes = std::move(r.stdout_text);
    return out;
}

YtDlpOutcome run_yt_dlp_with_retry(const YtDlpRun& run) {
    YtDlpOutcome first = run_yt_dlp(run);
    if (first.ok || is_cancel_marked(first.error)) return first;
    write_link_extract_log(*run.ctx, run.job_id, run.stage + "_public_retry", std::nullopt, first.error);
    YtDlpRun again = run;
    again.args = yt_dlp_impersonation_args(run.args);
    again.stage = run.stage + "_browser_compatible";
    YtDlpOutcome second = run_yt_dlp(again);
    // A yt-dlp without impersonation refuses the option itself: its usage
    // error says nothing about the link, the first attempt's error does.
    if (!second.ok && second.exit_code == 2 && contains(second.stderr_text, "no such option: --impersonate"))
        return first;
    return second;
}

// ---------------------------------------------------------------- metadata

namespace {

std::optional<std::string> read_opt_string(records::JsonTextReader& r) {
    if (r.take_null()) return std::nullopt;
    return r.read_string();
}

TrackMap read_track_map(records::JsonTextReader& r) {
    TrackMap out;
    if (r.peek() != '{') r.invalid_type("a map");
    r.begin_object();
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
        std::string k(key);
        r.read_colon();
        std::vector<YtDlpSubtitleFormat> formats;
        if (r.peek() != '[') r.invalid_type("a sequence");
        r.begin_array();
        bool first_el = true;
        while (r.next_element(first_el)) {
            YtDlpSubtitleFormat f;
            if (r.peek() != '{') r.invalid_type("struct YtDlpSubtitleFormat");
            r.begin_object();
            bool ff = true;
            std::string_view fk;
            bool seen_ext = false;
            while (r.next_key(ff, fk)) {
                bool is_ext = fk == "ext";
                r.read_colon();
                if (is_ext) {
                    if (seen_ext) r.fail("duplicate field `ext`");
                    seen_ext = true;
                    f.ext = read_opt_string(r);
                } else {
                    r.skip_value();
                }
            }
            r.close_object();
            formats.push_back(std::move(f));
        }
        r.close_array();
        // A later duplicate track key replaces the earlier one, as a map does.
        auto it = std::find_if(out.begin(), out.end(), [&](auto& e) { return e.first == k; });
        if (it != out.end()) it->second = std::move(formats);
        else out.emplace_back(std::move(k), std::move(formats));
    }
    r.close_object();
    return out;
}

} // namespace

YtDlpMetadata read_yt_dlp_metadata(std::string_view text) {
    records::JsonTextReader r(text);
    YtDlpMetadata m;
    if (r.peek() != '{') r.invalid_type("struct YtDlpMetadata");
    r.begin_object();
    bool first = true;
    std::string_view key;
    unsigned seen = 0;
    static const char* const keys[] = {"id",           "title",    "duration",  "webpage_url",
                                       "original_url", "language", "subtitles", "automatic_captions"};
    while (r.next_key(first, key)) {
        int id = -1;
        for (int i = 0; i < 8; ++i)
            if (key == keys[i]) id = i;
        r.read_colon();
        if (id < 0) {
            r.skip_value();
            continue;
        }
        if (seen >> id & 1) r.fail(std::string("duplicate field `") + keys[id] + "`");
        seen |= 1u << id;
        switch (id) {
        case 0: m.id = r.read_string(); break;
        case 1: m.title = r.read_string(); break;
        case 2:
            if (!r.take_null()) m.duration = r.read_f64();
            break;
        case 3: m.webpage_url = read_opt_string(r); break;
        case 4: m.original_url = read_opt_string(r); break;
        case 5: m.language = read_opt_string(r); break;
        case 6: m.subtitles = read_track_map(r); break;
        case 7: m.automatic_captions = read_track_map(r); break;
        }
    }
    r.close_object();
    r.finish();
    return m;
}

std::vector<std::string> list_subtitle_tracks(const TrackMap& tracks) {
    std::vector<std::string> out;
    for (const auto& [key, formats] : tracks) {
        std::string lower = ascii_lower(key);
        if (contains(lower, "comment") || contains(lower, "live_chat") || contains(lower, "chat")) continue;
        bool usable = std::any_of(formats.begin(), formats.end(), [](const YtDlpSubtitleFormat& f) {
            if (!f.ext) return false;
            std::string e = ascii_lower(*f.ext);
            return e == "vtt" || e == "srt" || e == "json3";
        });
        if (usable) out.push_back(key);
    }
    return out;
}

namespace {
std::string normalise_key(std::string_view k) {
    std::string s = ascii_lower(k);
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}
std::string_view primary(std::string_view s) { return s.substr(0, s.find('-')); }
} // namespace

int subtitle_language_matches(std::string_view key_in, std::string_view requested,
                              const std::optional<std::string>& metadata_language) {
    std::string key = normalise_key(key_in);
    if (requested == "zh" || requested == "en") {
        std::string want(requested);
        if (key == want) return 0;
        if (key.size() >= 3 && key.starts_with(want + "-")) return 1;
        if (contains(key, requested == "zh" ? "chinese" : "english")) return 1;
        return 100;
    }
    std::string lang = metadata_language ? normalise_key(*metadata_language) : std::string();
    if (!lang.empty() && lang == key) return 0;
    if (!lang.empty() && primary(key) == primary(lang)) return 1;
    if (key == "zh" || key.starts_with("zh-")) return 10;
    if (key == "en" || key.starts_with("en-")) return 11;
    return 20;
}

std::optional<std::string> select_subtitle_track(const TrackMap& tracks, std::string_view requested,
                                                 const std::optional<std::string>& metadata_language) {
    std::vector<std::pair<int, std::string>> scored;
    for (auto& k : list_subtitle_tracks(tracks))
        scored.emplace_back(subtitle_language_matches(k, requested, metadata_language), k);
    if (scored.empty()) return std::nullopt;
    std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first < b.first; });
    bool any = requested != "zh" && requested != "en";
    if (any || scored.front().first < 100) return scored.front().second;
    return std::nullopt;
}

namespace {
// Text after the last "." (none for a name whose only "." leads it), lower-cased.
std::optional<std::string> name_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return ascii_lower(ext);
}
bool is_subtitle_ext(const std::string& e) { return e == "vtt" || e == "srt" || e == "json3"; }
} // namespace

std::optional<fs::path> find_downloaded_subtitle(const fs::path& folder) {
    std::vector<DirEntry> entries;
    if (read_dir_entries(folder.string(), entries) != 0 && entries.empty()) return std::nullopt;
    for (auto& e : entries) {
        auto ext = name_extension(e.name);
        if (ext && is_subtitle_ext(*ext)) return folder / e.name;
    }
    return std::nullopt;
}

std::optional<fs::path> find_downloaded_media(const fs::path& folder) {
    std::vector<DirEntry> entries;
    if (read_dir_entries(folder.string(), entries) != 0 && entries.empty()) return std::nullopt;
    for (auto& e : entries) {
        fs::path p = folder / e.name;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
        auto ext = name_extension(e.name);
        if (!ext) continue;
        if (*ext == "part" || *ext == "ytdl" || is_subtitle_ext(*ext)) continue;
        return p;
    }
    return std::nullopt;
}

void remove_downloaded_subtitles(const fs::path& folder) noexcept {
    std::vector<DirEntry> entries;
    read_dir_entries(folder.string(), entries);
    for (auto& e : entries) {
        auto ext = name_extension(e.name);
        if (!ext || !is_subtitle_ext(*ext)) continue;
        std::error_code ec;
        fs::remove_all(folder / e.name, ec);
    }
}

// ---------------------------------------------------------------- subtitle files

namespace {

std::optional<int64_t> parse_i64_strict(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto m = checked_mul_i64(v, 10);
        if (!m) return std::nullopt;
        auto a = neg ? checked_sub_i64(*m, c - '0') : checked_add_i64(*m, c - '0');
        if (!a) return std::nullopt;
        v = *a;
    }
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

} // namespace

std::string normalise_line_ends(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines = split(s, '\n');
    if (!s.empty() && s.back() == '\n') lines.pop_back();
    if (s.empty()) lines.clear();
    return lines;
}

std::string join_spaced(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        out += parts[i];
    }
    return out;
}

// Numeric body of "&#...;" as a scalar value.
std::optional<char32_t> numeric_entity(std::string_view body) {
    uint64_t v = 0;
    auto digits = [&](std::string_view d, int base) -> bool {
        if (!d.empty() && d[0] == '+') d.remove_prefix(1);
        if (d.empty()) return false;
        for (char c : d) {
            int x;
            if (c >= '0' && c <= '9') x = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') x = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') x = c - 'A' + 10;
            else return false;
            v = v * base + x;
            if (v > 0xFFFFFFFFull) return false;
        }
        return true;
    };
    bool ok = (body.size() >= 2 && (body[0] == 'x' || body[0] == 'X')) ? digits(body.substr(1), 16) : digits(body, 10);
    if (!ok || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

} // namespace

std::optional<int64_t> parse_subtitle_timestamp(std::string_view text) {
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', '.');
    auto fields = split(t, ':');
    int64_t hours = 0, minutes = 0;
    std::string_view secs;
    if (fields.size() == 3) {
        auto h = parse_i64_strict(fields[0]);
        auto m = parse_i64_strict(fields[1]);
        if (!h || !m) return std::nullopt;
        hours = *h, minutes = *m, secs = fields[2];
    } else if (fields.size() == 2) {
        auto m = parse_i64_strict(fields[0]);
        if (!m) return std::nullopt;
        minutes = *m, secs = fields[1];
    } else {
        return std::nullopt;
    }
    auto pieces = split(secs, '.');
    auto whole = parse_i64_strict(pieces[0]);
    if (!whole) return std::nullopt;
    std::string frac = pieces.size() > 1 ? std::string(pieces[1]) : "0";
    while (frac.size() < 3) frac += '0';
    auto f = parse_i64_strict(std::string_view(frac).substr(0, 3));
    if (!f) return std::nullopt;
    auto s1 = checked_mul_i64(*whole, 1000);
    auto s = s1 ? checked_add_i64(*s1, *f) : std::nullopt;
    auto h = checked_mul_i64(hours, 3'600'000);
    auto m = checked_mul_i64(minutes, 60'000);
    if (!s || !h || !m) return std::nullopt;
    auto hm = checked_add_i64(*h, *m);
    return hm ? checked_add_i64(*hm, *s) : std::nullopt;
}

std::optional<std::pair<int64_t, int64_t>> parse_cue_timing(std::string_view line) {
    size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    auto start = parse_subtitle_timestamp(trim_unicode_space(line.substr(0, arrow)));
    std::string rest = to_valid_utf8(line.substr(arrow + 3));
    std::string word(first_word(rest));
    if (word.empty() || !start) return std::nullopt;
    auto end = parse_subtitle_timestamp(word);
    if (!end) return std::nullopt;
    return std::make_pair(*start, *end);
}

std::string clean_subtitle_text(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (in_tag) {
            if (c == '>') in_tag = false;
            continue;
        }
        if (c == '<') in_tag = true;
        else if (c != '>') s += c;
    }
    static const std::pair<const char*, const char*> named[] = {{"&nbsp;", " "}, {"&amp;", "&"},   {"&lt;", "<"},
                                                                {"&gt;", ">"},   {"&quot;", "\""}, {"&apos;", "'"},
                                                                {"&#39;", "'"}};
    for (auto& [from, to] : named) replace_all(s, from, to);
    // Numeric entities, always the first one left. Nothing before the one
    // just replaced holds "&#", so the search goes on from the character
    // before it instead of from the text's start.
    size_t from = 0;
    while (true) {
        size_t amp = s.find("&#", from);
        if (amp == std::string::npos) break;
        size_t semi = s.find(';', amp + 2);
        if (semi == std::string::npos) break;
        auto cp = numeric_entity(std::string_view(s).substr(amp + 2, semi - amp - 2));
        if (!cp) break;
        std::string enc;
        append_utf8(enc, *cp);
        s.replace(amp, semi - amp + 1, enc);
        from = amp > 0 ? amp - 1 : 0; // "&" just before a decoded "#" starts a new one
    }
    // White space collapsed.
    std::u32string u = utf8_to_u32(s);
    std::u32string res;
    bool pending = false;
    for (char32_t c : u) {
        if (is_unicode_space(c)) {
            pending = !res.empty();
            continue;
        }
        if (pending) res.push_back(U' ');
        pending = false;
        res.push_back(c);
    }
    return u32_to_utf8(res);
}

namespace {

void push_raw(std::vector<LinkSubtitleSegment>& out, const std::vector<std::string>& lines, int64_t start,
              int64_t end) {
    std::string text = clean_subtitle_text(join_spaced(lines));
    if (!text.empty() && start < end) out.push_back({start, end, std::move(text)});
}

std::vector<LinkSubtitleSegment> read_vtt(std::string_view content) {
    std::string norm = normalise_line_ends(content);
    std::vector<std::string_view> lines = split_lines(norm);
    std::vector<LinkSubtitleSegment> out;
    size_t i = 0;
    while (i < lines.size()) {
        std::string line = trim_unicode_space(lines[i]);
        ++i;
        if (line.empty() || line == "WEBVTT" || line.starts_with("NOTE") || line.starts_with("STYLE") ||
            line.starts_with("REGION"))
            continue;
        std::string timing;
        if (contains(line, "-->")) {
            timing = line;
        } else if (i < lines.size() && contains(lines[i], "-->")) {
            timing = trim_unicode_space(lines[i]);
            ++i;
        } else {
            continue;
        }
        auto t = parse_cue_timing(timing);
        if (!t) continue;
        std::vector<std::string> text;
        while (i < lines.size()) {
            std::string next = trim_unicode_space(lines[i]);
            if (next.empty()) break;
            text.push_back(std::move(next));
            ++i;
        }
        push_raw(out, text, t->first, t->second);
    }
    return out;
}

std::optional<LinkSubtitleSegment> parse_link_srt_block(std::string_view block) {
    std::vector<std::string> lines;
    for (auto l : split(block, '\n')) {
        std::string t = trim_unicode_space(l);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return contains(l, "-->"); });
    if (it == lines.end()) return std::nullopt;
    auto t = parse_cue_timing(*it);
    if (!t) return std::nullopt;
    std::vector<std::string> text(it + 1, lines.end());
    std::vector<LinkSubtitleSegment> one;
    push_raw(one, text, t->first, t->second);
    if (one.empty()) return std::nullopt;
    return one.front();
}

std::vector<LinkSubtitleSegment> read_json3(std::string_view content) {
    std::vector<LinkSubtitleSegment> out;
    try {
        records::JsonTextReader r(content);
        auto object = [&](auto&& on_key) {
            if (r.peek() != '{') r.invalid_type("a struct");
            r.begin_object();
            bool first = true;
            std::string_view k;
            std::vector<std::string> seen;
            while (r.next_key(first, k)) {
                std::string key(k);
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) r.fail("duplicate field");
                seen.push_back(key);
                r.read_colon();
                on_key(key);
            }
            r.close_object();
        };
        auto array = [&](auto&& on_el) {
            if (r.peek() != '[') r.invalid_type("a sequence");
            r.begin_array();
            bool first = true;
            while (r.next_element(first)) on_el();
            r.close_array();
        };
        object([&](const std::string& key) {
            if (key != "events") return r.skip_value();
            array([&] {
                int64_t start = 0, dur = 0;
                std::string text;
                object([&](const std::string& ek) {
                    if (ek == "tStartMs") start = r.read_i64();
                    else if (ek == "dDurationMs") dur = r.read_i64();
                    else if (ek == "segs")
                        array([&] {
                            object([&](const std::string& sk) {
                                if (sk == "utf8") text += r.read_string();
                                else r.skip_value();
                            });
                        });
                    else r.skip_value();
                });
                std::string cleaned = clean_subtitle_text(text);
                if (cleaned.empty() || dur <= 0) return;
                // An end beyond the 64-bit range has no time to show: the event goes.
                auto end = checked_add_i64(start, dur);
                if (!end) return;
                out.push_back({std::max<int64_t>(start, 0), std::max(*end, start + 1), std::move(cleaned)});
            });
        });
        r.finish();
    } catch (const std::exception&) {
        throw_link_error("subtitle_format", "JSON 字幕格式无法解析");
    }
    return out;
}

// Characters (scalar values) compared, not bytes.
size_t rolling_overlap(const std::u32string& prev, const std::u32string& next) {
    size_t n = std::min(prev.size(), next.size());
    for (size_t k = n; k >= 1; --k) {
        if (prev.compare(prev.size() - k, k, next, 0, k) == 0) return (k >= 6 && 10 * k >= 7 * n) ? k : 0;
    }
    return 0;
}

} // namespace

std::vector<LinkSubtitleSegment> read_srt_blocks(std::string_view content) {
    std::string norm = normalise_line_ends(content);
    std::vector<LinkSubtitleSegment> out;
    size_t start = 0;
    while (start <= norm.size()) {
        size_t p = norm.find("\n\n", start);
        std::string_view block =
            std::string_view(norm).substr(start, p == std::string::npos ? std::string::npos : p - start);
        if (auto seg = parse_link_srt_block(block)) out.push_back(std::move(*seg));
        if (p == std::string::npos) break;
        start = p + 2;
    }
    return out;
}

std::vector<LinkSubtitleSegment> merge_rolling_segments(const std::vector<LinkSubtitleSegment>& raw) {
    std::vector<LinkSubtitleSegment> out;
    std::optional<std::string> prev;
    int64_t last_end = 0;
    for (const auto& seg : raw) {
        std::string t = trim_unicode_space(seg.text);
        if (t.empty()) continue;
        auto append = [&](std::string text) {
            out.push_back({seg.start_ms, seg.end_ms, std::move(text)});
            prev = t;
            last_end = seg.end_ms;
        };
        auto extend = [&] {
            out.back().end_ms = std::max(out.back().end_ms, seg.end_ms);
            last_end = std::max(last_end, seg.end_ms);
        };
        if (!prev) {
            append(t);
            continue;
        }
        auto window = checked_add_i64(last_end, 500);
        bool close = !window || seg.start_ms <= *window;
        if (t == *prev) {
            if (close) extend();
            else append(t);
            continue;
        }
        if (!close) {
            append(t);
            continue;
        }
        if (t.starts_with(*prev)) {
            std::string rest = trim_unicode_space(std::string_view(t).substr(prev->size()));
            if (rest.empty()) {
                extend();
                prev = t;
            } else {
                append(rest);
            }
            continue;
        }
        std::u32string pu = utf8_to_u32(*prev), tu = utf8_to_u32(t);
        size_t k = rolling_overlap(pu, tu);
        if (k == 0) {
            append(t);
            continue;
        }
        std::string rest = trim_unicode_space(u32_to_utf8(std::u32string_view(tu).substr(k)));
        if (rest.empty()) {
            extend();
            prev = t;
        } else {
            append(rest);
        }
    }
    return out;
}

std::vector<LinkSubtitleSegment> parse_subtitle_file(std::string_view extension, std::string_view content) {
    std::string ext = ascii_lower(extension);
    std::vector<LinkSubtitleSegment> raw;
    if (ext == "json3") raw = read_json3(content);
    else if (ext == "vtt") raw = read_vtt(content);
    else if (ext == "srt") raw = read_srt_blocks(content);
    else throw_link_error("subtitle_format", "字幕格式暂不支持");
    return merge_rolling_segments(raw);
}

// ---------------------------------------------------------------- exports

std::string format_srt_time(int64_t ms) {
    if (ms < 0) ms = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", (long long)(ms / 3'600'000),
                  (long long)(ms % 3'600'000 / 60'000), (long long)(ms % 60'000 / 1000), (long long)(ms % 1000));
    return buf;
}

std::string format_srt(const std::vector<LinkSubtitleSegment>& segments) {
    std::string out;
    int n = 0;
    for (const auto& s : segments) {
        std::string text = trim_unicode_space(s.text);
        if (text.empty() || s.start_ms >= s.end_ms) continue;
        if (n) out += "\r\n";
        ++n;
        out += std::to_string(n) + "\r\n" + format_srt_time(s.start_ms) + " --> " + format_srt_time(s.end_ms) + "\r\n" +
               text + "\r\n";
    }
    return out;
}

WrittenText write_text_to_free_name(const fs::path& folder, const std::string& stem, std::string_view ext,
                                    std::string_view data) {
    TempOutput tmp(folder / ("." + std::string(cut_utf8_bytes(stem, 120)) + "." + new_uuid_v4_simple() + ".tmp"));
    write_new_file(tmp.path(), data, kUserFileMode);
    // A long stem (a title in Chinese, say) gives way to its number and
    // extension at a character boundary.
    auto next = [&] { return free_output_path(folder, stem, ext, {1, 9999, 3}, "_" + new_uuid_v4()); };
    fs::path target = placed_or_taken(place_file(tmp, next(), {WhenTaken::NextName, next, {}, {}}));
    return {target, file_size_or_zero(target)};
}

std::string write_text_export_result(const WrittenText& w) {
    return records::compact_text(TextExportResult{path_text(w.path), w.file_size});
}

namespace {
bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return st.type() != fs::file_type::not_found && !ec && st.type() != fs::file_type::directory;
}
std::string strip_suffix_repeatedly(std::string s, std::string_view suffix) {
    while (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
    return s;
}
} // namespace

WrittenText export_link_extract_srt(const records::LinkSrtExportRequest& r) {
    if (r.segments.empty()) throw_link_error("no_timeline", "当前结果没有可导出的时间轴");
    fs::path dir(r.output_dir);
    if (r.output_dir.find('\0') != std::string::npos || !dir.is_absolute() || exists_not_dir(dir))
        throw_link_error("invalid_output", "输出目录无效");
    create_folder(dir, kUserFolderMode);
    std::string stem = trim_unicode_space(r.output_file_name);
    stem = strip_suffix_repeatedly(strip_suffix_repeatedly(stem, ".srt"), ".SRT");
    stem = sanitize_file_name(stem, "link_copy");
    return write_text_to_free_name(dir, stem, "srt", format_srt(r.segments));
}

WrittenText export_copy_extract_text(const records::CopyExtractExportRequest& r) {
    if (trim_unicode_space(r.text).empty()) throw AppError::message("没有可导出的文案");
    fs::path dir(r.output_dir);
    if (r.output_dir.find('\0') != std::string::npos || !dir.is_absolute())
        throw AppError::message("输出目录必须是绝对路径");
    if (exists_not_dir(dir)) throw AppError::message("输出目录不是有效文件夹");
    create_folder(dir, kUserFolderMode);
    std::string stem = trim_unicode_space(r.output_file_name);
    stem = strip_suffix_repeatedly(strip_suffix_repeatedly(stem, ".txt"), ".TXT");
    stem = sanitize_file_name(stem, "link_copy");
    return write_text_to_free_name(dir, stem, "txt", r.text);
}

} // namespace vantrel::link
