// The application's URI schemes: orv:// serves the interface files, kjvideo:// goes to the media
// handler the application sets (404 until then).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "shell/desktop/desktop_impl.hpp"

namespace orv::shell::desktop {

namespace {

// An input stream over one byte range of a file, read with pread so nothing is held in memory.
struct SegmentStream {
  // GObject treats a pointer to the instance as a pointer to its parent, so parent must stay the
  // first member for the casts in this file to hold.
  GInputStream parent;
  int fd;
  // The bytes still to send are position up to but not including end: offset 100 and length 50
  // give 100 and 150, and the last byte read is number 149.
  guint64 position;
  guint64 end;
};
struct SegmentStreamClass {
  GInputStreamClass parent_class;
};

GType segment_stream_get_type();

gssize segment_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                    GError** error) {
  auto* s = reinterpret_cast<SegmentStream*>(stream);
  // Zero means end of stream to GIO, so an empty range ends at the first read.
  if (s->position >= s->end) return 0;
  // Cut to what is left of the range: at position 140 with end 150, a request for 4096 bytes reads
  // 10.
  const gsize want = static_cast<gsize>(std::min<guint64>(count, s->end - s->position));
  for (;;) {
    const ssize_t n = ::pread(s->fd, buffer, want, static_cast<off_t>(s->position));
    // A signal interrupted the call before any byte was read; position has not moved, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept in a local because the calls that build the error may change errno.
      const int err = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(err), "%s", g_strerror(err));
      return -1;
    }
    s->position += static_cast<guint64>(n);
    if (n == 0) s->position = s->end;  // the file shrank: end the body early
    return n;
  }
}

gboolean segment_close(GInputStream* stream, GCancellable*, GError**) {
  auto* s = reinterpret_cast<SegmentStream*>(stream);
  if (s->fd >= 0) ::close(s->fd);
  // Marks the descriptor as gone, so that segment_finalize does not close the same number again
  // after another open has reused it.
  s->fd = -1;
  return TRUE;
}

void segment_finalize(GObject* object) {
  auto* s = reinterpret_cast<SegmentStream*>(object);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  // The parent is looked up from the object's own class, which works while nothing derives from
  // this type. With a subclass the lookup would give this class, and the function would call
  // itself.
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void segment_class_init(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = segment_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = segment_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = segment_close;
}

void segment_init(GTypeInstance* instance, gpointer) {
  auto* s = reinterpret_cast<SegmentStream*>(instance);
  // No file yet: -1 keeps close and finalize from touching a descriptor, and equal position and
  // end read as an empty stream until open_segment fills them in.
  s->fd = -1;
  s->position = 0;
  s->end = 0;
}

GType segment_stream_get_type() {
  // The type name may be registered once per process; the static initialiser runs a single time,
  // even when threads race to it.
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(SegmentStreamClass);
    info.class_init = segment_class_init;
    info.instance_size = sizeof(SegmentStream);
    info.instance_init = segment_init;
    return g_type_register_static(G_TYPE_INPUT_STREAM, "OrvSegmentStream", &info, GTypeFlags(0));
  }();
  return type;
}

// Null when the file cannot be opened.
GInputStream* open_segment(const FileSegment& segment) {
  // Only a regular file: a FIFO or a device would hold the window's thread for good.
  auto opened = open_regular_file(segment.path);
  if (!opened) return nullptr;
  // The stream owns the descriptor from here on and closes it in segment_close or
  // segment_finalize.
  const int fd = opened->fd.release();
  auto* s = static_cast<SegmentStream*>(g_object_new(segment_stream_get_type(), nullptr));
  s->fd = fd;
  s->position = segment.offset;
  // If the range runs past the end of the file, segment_read meets a zero read there and ends the
  // body.
  s->end = segment.offset + segment.length;
  return G_INPUT_STREAM(s);
}

// A part that WebKit reports as null leaves the default of its SchemeRequest field in place.
SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest r;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) r.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request); path && *path) r.path = path;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    std::string_view u(uri);
    if (auto q = u.find('?'); q != std::string_view::npos) {
      u = u.substr(q + 1);
      r.query = std::string(u.substr(0, u.find('#')));
    }
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          // Names are lowered so that later lookups need not care about case; a header sent twice
          // gives two entries.
          static_cast<Headers*>(data)->emplace_back(ascii_lower(name), value);
        },
        &r.headers);
  }
  return r;
}

// Taken by value, because a file that cannot be opened replaces the whole response.
void respond(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (auto* segment = std::get_if<FileSegment>(&response.body)) {
    stream = open_segment(*segment);
    length = static_cast<gint64>(segment->length);
    if (stream == nullptr) {
      // The new body is a string, which the next block relies on; the original headers go with the
      // old response, and length is set again below.
      response = SchemeResponse{500, {}, std::string()};
    }
  }
  if (stream == nullptr) {
    auto& bytes = std::get<std::string>(response.body);
    // g_bytes_new copies the bytes, so the stream can be read after response is gone.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    length = static_cast<gint64>(bytes.size());
  }
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (ascii_iequals(name, "Content-Type")) {
      // The content type is set without its parameters: "text/html; charset=utf-8" gives
      // "text/html". The full value still goes into the headers below.
      const std::string mime = value.substr(0, value.find(';'));
      webkit_uri_scheme_response_set_content_type(out, mime.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  // Drops this function's own references; the request and the response hold theirs for as long as
  // the body is being sent.
  g_object_unref(out);
  g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  const SchemeRequest r = read_request(request);
  respond(request, serve_interface_file(impl->options.ui_dir, r.path, impl->options.development));
}

void on_media_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  SchemeHandler handler;
  {
    // Held just for the copy: a slow handler then does not block set_media_handler, and a handler
    // may itself set a new one without a deadlock.
    std::lock_guard<std::mutex> g(impl->media_mutex);
    handler = impl->media_handler;
  }
  SchemeResponse response = not_found_response();
  if (handler) {
    // The caller is WebKit's C code, which an exception must not unwind through. The text goes to
    // the log and the page gets an empty 500.
    try {
      response = handler(read_request(request));
    } catch (const std::exception& e) {
      orv::logf("desktop", "the video scheme failed: {}", e.what());
      response = SchemeResponse{500, {}, std::string()};
    }
  }
  respond(request, std::move(response));
}

}  // namespace

void DesktopShell::Impl::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure keeps WebKit from treating these pages as insecure content; CORS-enabled lets a page of
  // one scheme send cross-origin requests to the other.
  for (std::string_view scheme : {kAppScheme, kMediaScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // The context gets a bare pointer to this object and no destroy callback, so the object must
  // outlive the requests; the destructor destroys the windows first and then releases the context.
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(),
                                         on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, std::string(kMediaScheme).c_str(),
                                         on_media_scheme, this, nullptr);
}

}  // namespace orv::shell::desktop
