// Asset bytes for the page's scheme: a GInputStream over a FileSlice.
#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "shell/window_gtk.h"

namespace vantrel::shell {
namespace {

// The parent has to come first, since GObject treats a pointer to the instance as one to its
// parent. The slice is a pointer to a shared_ptr because GObject allocates raw memory and runs no
// C++ constructor or destructor on it.
struct SliceStream {
    GInputStream parent_instance;
    std::shared_ptr<FileSlice>* slice;
    uint64_t pos;
};
struct SliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(SliceStream, slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* s = reinterpret_cast<SliceStream*>(stream);
    FileSlice& f = **s->slice;
    uint64_t left = f.length - s->pos;
    if (left == 0) return 0;
    // With offset 100, length 50 and pos 30, at most 20 bytes are read, from file offset 130.
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, left));
    ssize_t n;
    do {
        n = ::pread(f.fd, buffer, want, static_cast<off_t>(f.offset + s->pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "%s", g_strerror(errno));
        return -1;
    }
    // A short read moves pos by just what came, and the next call goes on from there.
    s->pos += static_cast<uint64_t>(n);
    return n;
}

void slice_stream_finalize(GObject* obj) {
    // Releases this stream's share of the slice, before the parent's finalize.
    delete reinterpret_cast<SliceStream*>(obj)->slice;
    G_OBJECT_CLASS(slice_stream_parent_class)->finalize(obj);
}

void slice_stream_class_init(SliceStreamClass* klass) {
    G_INPUT_STREAM_CLASS(klass)->read_fn = slice_stream_read;
    G_OBJECT_CLASS(klass)->finalize = slice_stream_finalize;
}

void slice_stream_init(SliceStream* s) {
    s->slice = nullptr;
    s->pos = 0;
}

} // namespace

GInputStream* slice_stream_new(std::shared_ptr<FileSlice> slice) {
    auto* s = static_cast<SliceStream*>(g_object_new(slice_stream_get_type(), nullptr));
    s->slice = new std::shared_ptr<FileSlice>(std::move(slice));
    return G_INPUT_STREAM(s);
}

} // namespace vantrel::shell
