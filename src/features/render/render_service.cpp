/*
 * Drives one plan from its snapshot to a finished MP4. render_combination is the shared core: it
 * picks the encoder, runs ffmpeg into a temporary file, places that file under its final name and
 * probes it before reporting success. Final renders reach it through render_into_output_folder.
 * Previews reach it through render_preview, which first looks for a cached file named after a hash
 * of what preview_signature_text writes down. Both create their folders before the core runs,
 * because the temporary file is written there.
 */
#include "features/render/render_service.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "features/render/render_names.h"
#include "records/json_core.h"
#include "sidecar/encoders.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::render {

namespace {

// Any fixed text: changing it makes every cached preview miss once.
constexpr const char* kPreviewSalt = "vantrel-render-preview-v1";

// The temporary file of a run goes with every way out until the run succeeded.
struct RemoveUnlessKept {
    fs::path path;
    bool keep = false;
    ~RemoveUnlessKept() {
        if (keep) return;
        std::error_code ec;
        // The error_code overload reports instead of throwing; a throw from a destructor during
        // unwinding would end the program. A file that was never created is no error here.
        fs::remove(path, ec);
    }
};

[[noreturn]] void fail_render(const RenderRunOutput& run) {
    throw AppError::message(std::string(kRenderFailed) + to_valid_utf8(run.stderr_bytes));
}

} // namespace

RenderRunOutput run_render_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                  const CancelFlag& cancel, const RenderProgress& on_progress,
                                  double duration_seconds) {
    // Read before the start, so a render cancelled while it waited starts no process. A null flag
    // means nobody can cancel this run.
    if (cancel && cancel->load()) throw AppError::message(kRenderCancelled);
    sidecar::ToolRun run{.ffmpeg = ffmpeg, .args = args, .cancel = cancel};
    if (on_progress && duration_seconds > 0) {
        // The options go in front of the inputs and output already in the list. pipe:1 sends the
        // reports to stdout, so stderr keeps only ffmpeg's messages for the log.
        run.args.insert(run.args.begin(), {"-progress", "pipe:1"});
        run.on_block = [&](const sidecar::ProgressReader& so_far) {
            // Both values are milliseconds: 5 seconds written of a 20-second plan is passed as
            // 5000 of 20000. A position not yet known counts as 0.
            const double done =
                sidecar::run_percent(double(so_far.out_time_ms().value_or(0)), duration_seconds * 1000.0, {});
            if (std::isfinite(done)) on_progress(done);
        };
    }
    sidecar::ProcessResult r = sidecar::run_tool(run);
    if (r.cancelled) throw AppError::message(kRenderCancelled);
    RenderRunOutput out;
    out.stderr_bytes = std::move(r.stderr_text);
    // A death by signal becomes 128 plus its number, as shells report it: signal 9 gives 137. It
    // stays non-zero, so render_combination treats a killed ffmpeg as a failed run.
    out.exit_code = r.signal ? uint32_t(128 + r.signal) : uint32_t(r.exit_code);
    return out;
}

std::string render_log(const std::string& encoder, double duration_seconds, const std::string& filter_complex,
                       std::string_view stderr_bytes) {
    return "encoder=" + encoder + "\nduration=" + seconds_text(duration_seconds) + "\nfilter=" + filter_complex + "\n" +
           to_valid_utf8(stderr_bytes);
}

RenderResult render_combination(const fs::path& root, const records::ProjectSnapshot& snapshot,
                                const records::CombinationPlanItem& plan, const fs::path& final_path,
                                const fs::path& temp_path, const CancelFlag& cancel, RenderMode mode,
                                const RenderProgress& on_progress) {
    const fs::path program = sidecar::require_side_program(root, sidecar::kFfmpeg, kFfmpegNotFound);
    // Without the hardware switch the choice is libx264 whatever is listed,
    // so the listing (one more ffmpeg start) is skipped.
    std::string encoder = kSoftwareEncoder;
    // Previews stay on libx264 even when the hardware switch is on.
    if (mode == RenderMode::Final && snapshot.global_settings.hardware_accel)
        encoder = pick_video_encoder(sidecar::list_h264_encoders(root), true);

    const std::string output_arg = fs::absolute(temp_path).string();
    RenderCommand cmd = build_render_command(snapshot, plan, output_arg, encoder, mode);
    // Set up before ffmpeg starts, so a failed or cancelled run, or one that cannot be placed,
    // takes its partial file with it.
    RemoveUnlessKept temp{temp_path};
    RenderRunOutput run = run_render_ffmpeg(program, cmd.args, cancel, on_progress, cmd.duration_seconds);
    std::string used = encoder;
    // A hardware encoder that fails gets one more run with libx264 into the same temporary path,
    // with the arguments rebuilt for that encoder. A cancel does not come this way:
    // run_render_ffmpeg throws for it, also between the two runs.
    if (run.exit_code != 0) {
        if (encoder == kSoftwareEncoder) fail_render(run);
        RenderCommand retry = build_render_command(snapshot, plan, output_arg, kSoftwareEncoder, mode);
        run = run_render_ffmpeg(program, retry.args, cancel, on_progress, retry.duration_seconds);
        used = kSoftwareEncoder;
        if (run.exit_code != 0) fail_render(run);
    }

    Placement how{WhenTaken::Replace, {}, root / "temp", {}};
    const fs::path folder = final_path.parent_path();
    const std::string name = final_path.filename().string();
    if (mode == RenderMode::Final) {
        std::error_code ec;
        fs::create_directories(how.notes_dir, ec);
        how.when_taken = WhenTaken::NextName;
        // Called when the name is taken, it looks for a free one afresh, since the first was
        // chosen before a possibly long ffmpeg run. It holds references to folder and name, so
        // both must live until place_file returns.
        how.next = [&] { return unique_output_path(folder, name); };
    }
    const fs::path placed = placed_or_taken(place_file(temp_path, final_path, how));
    // Set only after the placing succeeded; a throw on the line above still removes the temporary
    // file.
    temp.keep = true;

    sidecar::VideoProbe probe = sidecar::probe_video(placed.string(), root);
    // Exit code 0 does not prove there is a picture. A result without width, height or length is
    // removed again, so it neither stays in the output folder nor gets picked up as a cached
    // preview.
    if (probe.width <= 0 || probe.height <= 0 || probe.duration_ms <= 0) {
        std::error_code ec;
        fs::remove(placed, ec);
        throw AppError::message(kNoValidPicture);
    }
    RenderResult result;
    result.output_path = path_text(placed);
    result.signature = plan.signature;
    result.cached = false;
    result.ffmpeg_log = render_log(used, cmd.duration_seconds, cmd.filter_complex, run.stderr_bytes);
    return result;
}

fs::path new_render_temp_path(const fs::path& dir, const char* fallback) {
    // A new UUID for each run keeps two renders in one folder from writing to the same file.
    return dir / (sanitize_file_name(new_uuid_v4(), fallback) + ".tmp.mp4");
}

fs::path project_output_folder(const AppState& state, const records::ProjectSnapshot& snapshot) {
    return resolve_output_dir(state, snapshot, std::nullopt);
}

RenderResult render_into_output_folder(const AppState& state, const records::ProjectSnapshot& snapshot,
                                       const records::CombinationPlanItem& plan,
                                       const std::optional<std::string>& requested_dir, const CancelFlag& cancel,
                                       const RenderProgress& on_progress) {
    fs::path folder = resolve_output_dir(state, snapshot, requested_dir);
    create_folder(folder, kUserFolderMode);
    create_folder(state.paths.renders_dir);
    fs::path final_path = unique_output_path(folder, format_output_name(snapshot, plan));
    // The unfinished file is written to the application's renders folder, so the user's folder
    // does not show it while ffmpeg runs.
    fs::path temp = new_render_temp_path(state.paths.renders_dir, "render");
    return render_combination(state.root_dir, snapshot, plan, final_path, temp, cancel, RenderMode::Final, on_progress);
}

RenderResult render_plan_now(const AppState& state, const PlanRenderRequest& request) {
    // The null flag and the missing callback make this render neither cancellable nor reporting
    // progress.
    return render_into_output_folder(state, request.snapshot, request.plan, request.output_dir, nullptr);
}

// Whatever goes into this document decides when a cached preview is reused: a change to any field
// gives another hash and so another file name. A setting that changes the picture has to be in
// here, or an outdated preview would be returned.
std::string preview_signature_text(const records::ProjectSnapshot& s, const records::CombinationPlanItem& plan) {
    nlohmann::json doc = nlohmann::json::object();
    doc["generated_at_salt"] = kPreviewSalt;
    doc["global_settings"] = records::global_settings_to_value(s.global_settings);
    // No music is written as null, so the key is present either way.
    doc["music_asset_id"] = plan.music_asset_id ? nlohmann::json(*plan.music_asset_id) : nlohmann::json();
    doc["plan_signature"] = plan.signature;
    nlohmann::json groups = nlohmann::json::array();
    for (const records::ShotGroup& g : s.shot_groups) groups.push_back(records::shot_group_to_value(g));
    doc["shot_groups"] = std::move(groups);
    nlohmann::json shots = nlohmann::json::array();
    for (const records::CombinationPlanShot& shot : plan.shots)
        shots.push_back(records::combination_plan_shot_to_value(shot));
    doc["shots"] = std::move(shots);
    doc["title"] = plan.title;
    doc["type"] = "preview";
    return records::write_value_compact(doc);
}

std::string plan_render_signature(const records::ProjectSnapshot& s, const records::CombinationPlanItem& plan) {
    return sha256_hex(preview_signature_text(s, plan));
}

RenderResult render_preview(const AppState& state, const PreviewRenderRequest& request) {
    const fs::path root = state.root_dir;
    const fs::path& dir = state.paths.previews_dir;
    create_folder(dir);
    const std::string signature = plan_render_signature(request.snapshot, request.plan);
    const fs::path cache = dir / (sanitize_file_name(signature, "preview") + ".mp4");
    std::error_code ec;
    // A cached file counts only if it still probes with a size and a length. One that is broken,
    // or that makes the probe throw, is removed and rendered again.
    if (fs::is_regular_file(cache, ec)) {
        try {
            sidecar::VideoProbe p = sidecar::probe_video(cache.string(), root);
            if (p.duration_ms > 0 && p.width > 0 && p.height > 0) return {path_text(cache), signature, true, ""};
        } catch (const std::exception&) {}
        fs::remove(cache, ec);
    }
    const fs::path temp = new_render_temp_path(dir, "preview");
    return render_combination(root, request.snapshot, request.plan, cache, temp, nullptr, RenderMode::Preview);
}

std::string read_preview_video_file(const AppState& state, const std::string& output_path) {
    std::error_code ec;
    const fs::path dir = fs::canonical(state.paths.previews_dir, ec);
    if (ec) throw io_error_from_errno(ec.value());
    refuse_nul_in_path(output_path);
    const fs::path file = fs::canonical(output_path, ec);
    if (ec) throw io_error_from_errno(ec.value());
    // Both paths are canonical, so links and ".." are already resolved. Comparing component by
    // component keeps a folder such as /a/previews2 from matching /a/previews, which a plain text
    // prefix would accept.
    auto f = file.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++f)
        if (f == file.end() || *f != *d) throw AppError::message("只能读取当前软件生成的预览文件");
    if (file.extension() != ".mp4") throw AppError::message("预览文件格式不是 MP4");
    return read_file(file);
}

std::string bytes_json_array(std::string_view bytes) {
    std::string out;
    // A byte takes at most three digits and a comma, and the brackets take two more: two bytes of
    // 255 need 9 of the 10 reserved characters.
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Without the cast, a byte of 0xFF would print as -1 where char is signed, instead of 255.
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
    return out;
}

} // namespace vantrel::render
