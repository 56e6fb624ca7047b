// The stream functions' plumbing: a stream fed through the streaming core.
// Internal; tests choose the input mode to reach every path.
#ifndef OCTAFOLD_STREAM_IO_H
#define OCTAFOLD_STREAM_IO_H

#include <cstddef>
#include <cstdio>

#include "octafold.h"

namespace octafold::io {

enum class InputMode {
  automatic,  // in place where the C library's buffer layout is known
  buffered,   // read ahead into a buffer of our own, then seek back
  bytewise,   // one byte at a time, with one byte of ungetc push-back
};

// Codes `in` onto `out` with the stream `s` (initialised by the caller) up
// to the end of the input or a boundary line, printing the decoders'
// warnings on stderr. With `exact`, `in` is left just after the last byte
// the core used.
void run(std::FILE *in, std::FILE *out, octafold_stream &s, bool exact,
         InputMode mode = InputMode::automatic);

// The same with the caller's output buffer, whose size sets the largest
// fwrite: a program with large buffers makes fewer system calls.
void run(std::FILE *in, std::FILE *out, octafold_stream &s, bool exact, InputMode mode,
         unsigned char *buffer, std::size_t size);

}  // namespace octafold::io

#endif
