// libcurl is opened on its first use instead of at start: with what it links
// (TLS, Kerberos, LDAP, SSH, ...) it took some 6 ms of every start, while only
// link extraction and media downloads use it. These are the calls of libcurl
// that we make, each forwarded to the library opened once. Without it they
// fail the way libcurl fails when it cannot start.
#include <atomic>
#include <cstdarg>
#include <dlfcn.h>

#include <curl/curl.h>

namespace {

// Not kept when it fails (no file handle free, say): a later call tries again.
void* curl_library() {
    static std::atomic<void*> handle{nullptr};
    void* library = handle.load(std::memory_order_acquire);
    if (!library && (library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL)))
        handle.store(library, std::memory_order_release);
    return library;
}

template <class F>
F* curl_symbol(std::atomic<F*>& slot, const char* name) {
    F* f = slot.load(std::memory_order_acquire);
    if (f) return f;
    void* library = curl_library();
    if (library && (f = reinterpret_cast<F*>(::dlsym(library, name)))) slot.store(f, std::memory_order_release);
    return f;
}

} // namespace

// One call forwarded: `fallback` when the library is missing.
#define VANTREL_CURL_CALL(name, fallback, ...)                                                                         \
    static std::atomic<decltype(::name)*> slot{nullptr};                                                               \
    auto* const f = curl_symbol(slot, #name);                                                                          \
    if (!f) return fallback;                                                                                           \
    return f(__VA_ARGS__)

extern "C" {

CURLcode curl_global_init(long flags) { VANTREL_CURL_CALL(curl_global_init, CURLE_FAILED_INIT, flags); }
void curl_free(void* p) { VANTREL_CURL_CALL(curl_free, void(), p); }
const char* curl_easy_strerror(CURLcode code) {
    VANTREL_CURL_CALL(curl_easy_strerror, "libcurl could not be loaded", code);
}

CURL* curl_easy_init(void) { VANTREL_CURL_CALL(curl_easy_init, nullptr); }
void curl_easy_cleanup(CURL* curl) { VANTREL_CURL_CALL(curl_easy_cleanup, void(), curl); }

// The value's type follows from the option's number range.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static std::atomic<decltype(::curl_easy_setopt)*> slot{nullptr};
    auto* const f = curl_symbol(slot, "curl_easy_setopt");
    if (!f) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT) r = f(curl, option, va_arg(ap, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) r = f(curl, option, va_arg(ap, curl_off_t));
    else r = f(curl, option, va_arg(ap, void*)); // data, strings, lists, callbacks, blobs
    va_end(ap);
    return r;
}

// Always a place to write the answer to.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static std::atomic<decltype(::curl_easy_getinfo)*> slot{nullptr};
    auto* const f = curl_symbol(slot, "curl_easy_getinfo");
    if (!f) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    const CURLcode r = f(curl, info, va_arg(ap, void*));
    va_end(ap);
    return r;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    VANTREL_CURL_CALL(curl_slist_append, nullptr, list, data);
}
void curl_slist_free_all(curl_slist* list) { VANTREL_CURL_CALL(curl_slist_free_all, void(), list); }

CURLM* curl_multi_init(void) { VANTREL_CURL_CALL(curl_multi_init, nullptr); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    VANTREL_CURL_CALL(curl_multi_add_handle, CURLM_INTERNAL_ERROR, multi, curl);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    VANTREL_CURL_CALL(curl_multi_remove_handle, CURLM_INTERNAL_ERROR, multi, curl);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    VANTREL_CURL_CALL(curl_multi_perform, CURLM_INTERNAL_ERROR, multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* ret) {
    VANTREL_CURL_CALL(curl_multi_poll, CURLM_INTERNAL_ERROR, multi, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    VANTREL_CURL_CALL(curl_multi_info_read, nullptr, multi, left);
}
CURLMcode curl_multi_cleanup(CURLM* multi) { VANTREL_CURL_CALL(curl_multi_cleanup, CURLM_INTERNAL_ERROR, multi); }

CURLU* curl_url(void) { VANTREL_CURL_CALL(curl_url, nullptr); }
void curl_url_cleanup(CURLU* url) { VANTREL_CURL_CALL(curl_url_cleanup, void(), url); }
CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    VANTREL_CURL_CALL(curl_url_set, CURLUE_OUT_OF_MEMORY, url, what, part, flags);
}
CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    VANTREL_CURL_CALL(curl_url_get, CURLUE_OUT_OF_MEMORY, url, what, part, flags);
}

} // extern "C"
