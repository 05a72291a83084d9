#include "sidecar/kept_probes.h"

#include <cerrno>
#include <sys/stat.h>

#include "sidecar/locator.h"
#include "utils/app_error.h"

namespace fs = std::filesystem;

namespace vantrel::sidecar {

std::string file_version_key(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw io_error_from_errno(errno);
    return file.native() + "\n" + std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

namespace {

// A whole material library's clips fit.
constexpr size_t kKeptVideos = 4096;
constexpr size_t kKeptAudio = 256;

KeptAnswers<VideoProbe>& kept_videos() {
    static KeptAnswers<VideoProbe> kept(kKeptVideos);
    return kept;
}

KeptAnswers<int64_t>& kept_audio() {
    static KeptAnswers<int64_t> kept(kKeptAudio);
    return kept;
}

// The key of `path` as `program` would answer for it, or nothing when either
// can't be found or stat'ed (the plain probe then gives its own error).
std::optional<std::string> answer_key(const std::string& path, const fs::path& base, const SideProgram& program) {
    try {
        const auto exe = locate_side_program(base, program);
        if (!exe) return std::nullopt;
        return file_version_key(*exe) + "\n" + file_version_key(media_path_argument(path));
    } catch (const AppError&) {
        return std::nullopt;
    }
}

template <class T, class Probe>
T through(KeptAnswers<T>& kept, const std::string& path, const fs::path& base, const SideProgram& program,
          Probe&& probe) {
    const auto key = answer_key(path, base, program);
    if (key)
        if (auto answer = kept.find(*key)) return *answer;
    T answer = probe();
    // A file rewritten while it was probed keeps nothing.
    if (key && answer_key(path, base, program) == key) kept.keep(*key, answer);
    return answer;
}

} // namespace

VideoProbe probe_video_kept(const std::string& path, const fs::path& base) {
    return through(kept_videos(), path, base, kFfprobe, [&] { return probe_video(path, base); });
}

int64_t measure_decoded_audio_ms_kept(const std::string& path, const fs::path& base) {
    return through(kept_audio(), path, base, kFfmpeg, [&] { return measure_decoded_audio_ms(path, base); });
}

void forget_kept_probes() {
    kept_videos().clear();
    kept_audio().clear();
}

} // namespace vantrel::sidecar
