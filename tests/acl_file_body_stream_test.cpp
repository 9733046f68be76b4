#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "acl_test_support.hpp"
#include "shell/gtk/file_body_stream.hpp"

namespace {

std::shared_ptr<const shell::FileBody> body_of_file(const std::string& path, std::uint64_t offset,
                                                    std::uint64_t length) {
  return std::make_shared<shell::FileBody>(open(path.c_str(), O_RDONLY | O_CLOEXEC), offset,
                                           length);
}

// A read of a stream as WebKit makes it: asynchronous, from a main loop, 8 KiB at a time,
// until the stream ends or fails.
struct Reading {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string bytes;
  std::string error;  // the failure's message
  char buffer[8192];

  ~Reading() { g_main_loop_unref(loop); }

  static void next(GInputStream* stream, Reading* reading) {
    g_input_stream_read_async(stream, reading->buffer, sizeof reading->buffer, G_PRIORITY_DEFAULT,
                              nullptr, on_read, reading);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reading = static_cast<Reading*>(data);
    GError* error = nullptr;
    gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (got > 0) {
      reading->bytes.append(reading->buffer, static_cast<size_t>(got));
      next(G_INPUT_STREAM(source), reading);
      return;
    }
    if (error) {
      reading->error = error->message;
      g_error_free(error);
    }
    g_main_loop_quit(reading->loop);
  }
};

void read_all(GInputStream* stream, Reading& reading) {
  Reading::next(stream, &reading);
  g_main_loop_run(reading.loop);
}

// The stream gives exactly the body's bytes, a range of the file or all of it, in as many
// reads as it takes, and nothing after its end.
TEST(FileBodyStream, GivesTheBodysBytesAndEnds) {
  acl_test::TempDir dir;
  std::string content;
  for (int i = 0; i < 30000; ++i) content += static_cast<char>('a' + i % 26);
  std::string file = dir.write("take.wav", content);
  struct Case {
    std::uint64_t offset, length;
  };
  for (const Case& c : {Case{0, content.size()}, Case{100, 20000}, Case{8192, 8192},
                        Case{29999, 1}, Case{5, 0}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    GInputStream* stream = shell::file_body_stream_new(body_of_file(file, c.offset, c.length));
    Reading reading;
    read_all(stream, reading);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.bytes, content.substr(c.offset, c.length));
    char more[16];
    EXPECT_EQ(g_input_stream_read(stream, more, sizeof more, nullptr, nullptr), 0);
    g_object_unref(stream);
  }
}

// A file that gets shorter than the body while it is read fails the read, and closing the
// stream lets go of the file.
TEST(FileBodyStream, FailsWhenTheFileShrinksAndClosesTheFile) {
  acl_test::TempDir dir;
  std::string file = dir.write("take.wav", std::string(20000, 'x'));
  auto body = body_of_file(file, 0, 20000);
  std::weak_ptr<const shell::FileBody> watch = body;
  GInputStream* stream = shell::file_body_stream_new(std::move(body));
  char first[100];
  EXPECT_EQ(g_input_stream_read(stream, first, sizeof first, nullptr, nullptr), 100);
  ASSERT_EQ(truncate(file.c_str(), 10000), 0);
  Reading reading;
  read_all(stream, reading);
  EXPECT_EQ(reading.bytes.size(), 9900u);
  EXPECT_EQ(reading.error, "Cannot read the file: Input/output error");
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  EXPECT_TRUE(watch.expired());
  g_object_unref(stream);
}

}  // namespace
