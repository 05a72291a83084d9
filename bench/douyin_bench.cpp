// The Douyin browser road next to the bare tools doing the same work in the
// same run:
//   resolve   resolve_douyin_page on a local HTTPS page (Debian's chromium,
//             told to map www.douyin.com to loopback), next to bare chromium
//             loading the same page with the same arguments and --dump-dom;
//   download  download_douyin_media of a 200 MiB loopback file, next to
//             `curl -s -o` of it.
// Runs alternate, ours then bare; medians and their ratio are printed.
//
//   douyin_bench [--runs N] [--only resolve|download]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/transcription/douyin_browser_service.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::bench::bare_run;
using vantrel::bench::must;
using vantrel::bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// The digits are the same id that the page's fetch asks for and the JSON answer returns, so the
// three have to change together.
const std::string kVideo = "/video/7312345678901234567";

// Makes a certificate, a local HTTPS site and a chromium wrapper once, then times each round's two
// page loads against them. The PATH it sets stays in force for the whole process, with the
// wrapper's folder first; the bare side starts /usr/bin/chromium by its full path and so bypasses
// the wrapper.
void bench_resolve(const fs::path& dir, int runs) {
    fs::create_directories(dir / "bin");
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    must(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=www.douyin.com -keyout '" +
                      key + "' -out '" + cert + "' >/dev/null 2>&1")
                         .c_str()) == 0,
         "making the certificate");
    // Loading takes two requests: the page, whose script then fetches the detail JSON. The detail
    // target is matched by prefix because it carries a query string; anything else a browser asks
    // for gets a 404.
    test::LoopbackServer site(
        [](test::HttpExchange& ex) {
            const std::string t = ex.target();
            if (t == kVideo) {
                ex.respond(200,
                           "<!doctype html><html><head><meta charset=\"utf-8\"><title>页面 - 抖音</title></head>"
                           "<body><script>fetch('/aweme/v1/web/aweme/detail/?aweme_id=7312345678901234567')"
                           "</script></body></html>",
                           {{"Content-Type", "text/html; charset=utf-8"}});
            } else if (t.rfind("/aweme/v1/web/aweme/detail/", 0) == 0) {
                // "bench" appears in this JSON and not in the page, so the title check after our
                // run passes only if the detail answer was read.
                nlohmann::json d = {{"status_code", 0},
                                    {"aweme_detail",
                                     {{"aweme_id", "7312345678901234567"},
                                      {"desc", "bench"},
                                      {"music", {{"play_url", {{"url_list", {"http://127.0.0.1:9/a.mp3"}}}}}}}}};
                ex.respond(200, d.dump(), {{"Content-Type", "application/json"}});
            } else {
                ex.respond(404, "");
            }
        },
        0, std::pair{cert, key});
    const std::string map = "--host-resolver-rules=MAP www.douyin.com 127.0.0.1:" + std::to_string(site.port());
    {
        // The inner scope closes the stream before anything runs the script; Linux refuses to
        // execute a file still open for writing.
        std::ofstream w(dir / "bin/chromium");
        // exec puts chromium in the shell's own process, so signals and inherited descriptors
        // reach the browser directly, and "$@" passes each argument on unsplit.
        w << "#!/bin/sh\nexec /usr/bin/chromium '" << map << "' --ignore-certificate-errors \"$@\"\n";
    }
    // A newly written file has no execute bit, and a PATH search would pass over it.
    fs::permissions(dir / "bin/chromium", fs::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    const std::string link = "https://www.douyin.com" + kVideo;
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        fs::path work = dir / ("ours-" + std::to_string(i));
        fs::create_directories(work);
        auto t0 = Clock::now();
        auto r = douyin::resolve_douyin_page(link, work, make_cancel_flag());
        ours.push_back(seconds_since(t0));
        must(r.title == "bench", "our resolution");
        fs::path profile = dir / ("bare-" + std::to_string(i));
        // A new profile each round keeps one load's cache from speeding up the next.
        fs::create_directories(profile);
        auto args = douyin::browser_launch_args(profile, link, ::geteuid() == 0);
        // Only the DevTools pipe is ours; the bare run just loads and prints the page.
        args.erase(std::remove(args.begin(), args.end(), "--remote-debugging-pipe"), args.end());
        // These are the two switches the wrapper adds on our side, plus --dump-dom, which prints
        // the loaded page for the check below.
        args.insert(args.begin(), {map, "--ignore-certificate-errors", "--dump-dom"});
        t0 = Clock::now();
        auto b = bare_run("/usr/bin/chromium", args);
        bare.push_back(seconds_since(t0));
        must(b.out.find("页面") != std::string::npos, "bare chromium");
    }
    bench::print_ours_bare("resolve", 9, ours, bare);
}

void bench_download(const fs::path& dir, int runs) {
    fs::create_directories(dir);
    // 200u << 20 is 209,715,200 bytes. The handler holds this string by reference, so it is
    // declared before the server and outlives it.
    const std::string body(200u << 20, 'm');
    test::LoopbackServer media([&](test::HttpExchange& ex) {
        ex.respond(200, body, {{"Content-Type", "audio/mpeg"}});
    });
    const std::string url = media.url("/a.mp3");
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto path =
            douyin::download_douyin_media({"t", "1", "https://www.douyin.com" + kVideo, url}, dir, make_cancel_flag());
        ours.push_back(seconds_since(t0));
        // The size is compared outside the timed span, so a truncated transfer can't pass as a
        // fast one.
        must(fs::file_size(path) == body.size(), "our download");
        t0 = Clock::now();
        must(bare_run("/usr/bin/curl", {"-s", "-o", (dir / "bare.mp3").string(), url}).ok, "bare curl");
        bare.push_back(seconds_since(t0));
        must(fs::file_size(dir / "bare.mp3") == body.size(), "curl's file");
    }
    bench::print_ours_bare("download", 9, ours, bare);
}

} // namespace

int main(int argc, char** argv) {
    const bench::BenchArgs args = bench::read_bench_args(argc, argv);
    const int runs = args.runs;
    const bench::BenchDir dir("douyin-bench");
    if (args.wants("resolve")) bench_resolve(dir / "resolve", runs);
    if (args.wants("download")) bench_download(dir / "download", runs);
    return 0;
}
