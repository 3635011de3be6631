/*
 * Adapts a read callback to GIO's stream interface. bodyStreamNew stores the callback and length,
 * bodyRead passes on each request at the current position and advances it, and bodyFinalize frees
 * the callback with the last reference.
 */
#include "shell/gtk/body_stream.h"

#include <algorithm>
#include <cstring>

namespace {

struct QvBodyStream {
  GInputStream parent;
  // Owned, and held by pointer because GObject allocates the instance without running C++
  // constructors.
  qv::shell::gtk::ReadFn* read;
  std::uint64_t pos;
  std::uint64_t length;
};

struct QvBodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(QvBodyStream, qv_body_stream, G_TYPE_INPUT_STREAM)

gssize bodyRead(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* s = reinterpret_cast<QvBodyStream*>(stream);
  // Zero means end of stream to GIO.
  if (s->pos >= s->length || count == 0 || !s->read || !*s->read) return 0;
  // At pos 90 of 100, a request for 64 becomes 10.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, s->length - s->pos));
  std::string r;
  if (!(*s->read)(s->pos, n, r)) {
    // On failure r holds the reason, and pos stays put.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, r.c_str());
    return -1;
  }
  // Surplus bytes are dropped so the buffer cannot overflow; a short answer advances pos only by
  // what arrived.
  std::size_t got = std::min(r.size(), n);
  std::memcpy(buffer, r.data(), got);
  s->pos += got;
  return static_cast<gssize>(got);
}

gboolean bodyClose(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

void bodyFinalize(GObject* object) {
  auto* s = reinterpret_cast<QvBodyStream*>(object);
  delete s->read;
  s->read = nullptr;
  G_OBJECT_CLASS(qv_body_stream_parent_class)->finalize(object);
}

void qv_body_stream_class_init(QvBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bodyFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bodyRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bodyClose;
}

void qv_body_stream_init(QvBodyStream* s) {
  s->read = nullptr;
  s->pos = 0;
  s->length = 0;
}

}  // namespace

namespace qv::shell::gtk {

GInputStream* bodyStreamNew(ReadFn read, std::uint64_t length) {
  auto* s = static_cast<QvBodyStream*>(g_object_new(qv_body_stream_get_type(), nullptr));
  s->read = new ReadFn(std::move(read));
  s->length = length;
  return G_INPUT_STREAM(s);
}

}  // namespace qv::shell::gtk
