#pragma once

// The input stream through which WebKit reads an answer whose body stays in a file.

#include <gio/gio.h>

#include <memory>

#include "shell/scheme.hpp"

namespace shell {

// A stream of `body`'s bytes, read straight from its file into the reader's buffer: nothing is
// held between reads, so a request costs the same memory for a file of any size. It is no
// pollable stream, so GIO runs each asynchronous read on a worker thread (WebKit reads it
// asynchronously from the main loop): the main loop never waits on the disk. A file that
// ends early fails the read, so a shortened file never passes for a whole one.
GInputStream* file_body_stream_new(std::shared_ptr<const FileBody> body);

}  // namespace shell
