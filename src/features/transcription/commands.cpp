/*
 * Registers the commands that extract text from links and videos and export it. The handlers read
 * their arguments, call a function of the link or speech service and reply with JSON. The link job
 * is the one with state to manage: extract_link_copy registers a cancel flag under the job id, and
 * cancel_link_copy signals that id from a separate call while the job runs.
 */
#include "features/transcription/commands.h"

#include "features/transcription/link_extract_service.h"
#include "features/transcription/speech_service.h"
#include "records/link_extract.h"
#include "utils/file_helpers.h"

namespace vantrel {

namespace {

template <class R>
std::string compact(const R& r) {
    std::string out;
    records::write_record_compact(out, r);
    return out;
}

// One link job from registration to its answer; every road out removes its
// own work folder and only its own registration.
records::LinkCopyResult extract_link_copy(CommandContext& c, const records::LinkExtractRequest& request) {
    const AppState& st = c.st();
    CancelFlag cancel = make_cancel_flag();
    // An id that could lead outside the jobs' folder is never registered.
    std::optional<RegisteredJob> registered;
    if (link::is_safe_job_id(request.job_id)) {
        // The flag is entered before the request is validated and before a folder is made, so a
        // cancel that comes early already finds the job.
        st.link_extract_jobs->enter(request.job_id, cancel);
        registered.emplace(*st.link_extract_jobs, request.job_id, cancel);
    }
    link::validate_link_extract_request(request);
    link::LinkJob job{{st.root_dir, st.paths.logs_dir, st.resource_dir}, c.app, request, cancel, {}, st.paths.temp_dir};
    job.work_dir = speech::create_run_folder(st.paths.temp_dir / "link-extract", request.job_id);
    // Built after create_run_folder has returned, so it has a folder to remove. Locals are
    // destroyed in reverse order: the folder goes first and the registration last, which keeps the
    // id registered until the job's files have been dealt with.
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() { remove_tree_quietly(p); }
    } cleanup{job.work_dir};
    return link::run_link_extraction(job);
}

} // namespace

void register_transcription_commands(CommandTable& t) {
    t.add("extract_link_copy", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::LinkExtractRequest>("request");
        return reply_json(compact(extract_link_copy(c, request)));
    });
    t.add("cancel_link_copy", CommandMode::Async, [](CommandContext& c) {
        std::string id = c.args.text("jobId");
        // The reply is a bare JSON true or false, taken from what signal answers for the id.
        return reply_json(c.st().link_extract_jobs->signal(id) ? "true" : "false");
    });
    t.add("export_link_extract_srt", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::LinkSrtExportRequest>("request");
        return reply_json(link::write_text_export_result(link::export_link_extract_srt(request)));
    });
    t.add("probe_copy_extract_video", CommandMode::Async, [](CommandContext& c) {
        std::string path = c.args.text("inputPath");
        return reply_json(compact(speech::probe_copy_extract_video(c.st().root_dir, path)));
    });
    t.add("extract_video_copy", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::CopyExtractRequest>("request");
        const AppState& st = c.st();
        return reply_json(
            compact(speech::extract_video_copy(c.app, st.root_dir, st.resource_dir, st.paths.temp_dir, request)));
    });
    t.add("export_copy_extract_text", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::CopyExtractExportRequest>("request");
        return reply_json(link::write_text_export_result(link::export_copy_extract_text(request)));
    });
}

} // namespace vantrel
