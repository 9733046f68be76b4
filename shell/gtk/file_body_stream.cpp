/*
 * A GInputStream subtype whose reads go to a shared FileBody at a running offset, and whose close
 * drops the stream's share of that body. file_body_stream_new creates the object with
 * g_object_new, where instance_init zeroes the fields, and then stores the body. read_body hands
 * each request to the body's read_at and advances the position by what came back. finalize_body
 * calls close_body again, so the body is let go even when no reader closes the stream.
 */
#include "shell/gtk/file_body_stream.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace shell {

namespace {

struct FileBodyStream {
  GInputStream parent;
  // Held through a heap-allocated shared_ptr because GType allocates the instance as raw memory
  // and runs no C++ constructors.
  std::shared_ptr<const FileBody>* body;  // released when the stream closes
  std::uint64_t position;                 // one read at a time: GInputStream allows no other
};

struct FileBodyStreamClass {
  GInputStreamClass parent;
};

gpointer parent_class = nullptr;

FileBodyStream* self_of(gpointer stream) {
  return static_cast<FileBodyStream*>(stream);
}

gssize read_body(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
  FileBodyStream* self = self_of(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // Once closed, a read reports end of stream (0) rather than an error.
  if (!self->body || !*self->body) return 0;
  // For example, position 4096 and count 8192 asks for bytes from offset 4096 on; the position
  // grows by the count returned.
  ssize_t got = (*self->body)->read_at(self->position, buffer, count);
  if (got < 0) {
    // errno is saved before strerror and g_set_error run.
    int code = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "Cannot read the file: %s",
                std::strerror(code));
    return -1;
  }
  self->position += static_cast<std::uint64_t>(got);
  return got;
}

// Lets the file go as soon as the reader closes the stream.
gboolean close_body(GInputStream* stream, GCancellable*, GError**) {
  FileBodyStream* self = self_of(stream);
  // Deleting null does nothing, so a close followed by finalize is harmless.
  delete self->body;
  self->body = nullptr;
  return TRUE;
}

void finalize_body(GObject* object) {
  close_body(G_INPUT_STREAM(object), nullptr, nullptr);
  static_cast<GObjectClass*>(parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  static_cast<GObjectClass*>(klass)->finalize = finalize_body;
  auto* stream_class = static_cast<GInputStreamClass*>(klass);
  stream_class->read_fn = read_body;
  stream_class->close_fn = close_body;
}

void instance_init(GTypeInstance* instance, gpointer) {
  FileBodyStream* self = self_of(instance);
  self->body = nullptr;
  self->position = 0;
}

GType file_body_stream_type() {
  // The function-local static registers the type once, on first use.
  static const GType type = g_type_register_static_simple(
      G_TYPE_INPUT_STREAM, g_intern_static_string("ShellFileBodyStream"),
      sizeof(FileBodyStreamClass), class_init, sizeof(FileBodyStream), instance_init,
      static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GInputStream* file_body_stream_new(std::shared_ptr<const FileBody> body) {
  auto* stream = self_of(g_object_new(file_body_stream_type(), nullptr));
  stream->body = new std::shared_ptr<const FileBody>(std::move(body));
  return G_INPUT_STREAM(stream);
}

}  // namespace shell
