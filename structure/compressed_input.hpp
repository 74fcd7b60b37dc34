// Reading gzip-compressed structure files as if they were plain.
//
// A compressed input is recognised by its first two bytes (0x1f 0x8b), never
// by its name. The stream handed back gives the decompressed bytes as it is
// read, like any other read-only stream; nothing is written to disk and the
// memory it takes is bounded whatever the size of the file (a few fixed
// buffers; a regular file of a megabyte or more is decompressed a little
// ahead of the reader, on a helper thread that lives until the stream is
// closed). Concatenated gzip members are read one after the other, and bytes
// after the last member that do not begin another one are ignored, as gzip
// does.
//
// A truncated or corrupt compressed input ends the stream as a read error
// would; the failure (zlib's reason) is kept with the stream, and the
// structure readers turn it into the fatal report
//   "serious error: Failed to decompress input [ NAME: REASON ]"
// (status 100) before they complete a structure from what was read.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

namespace quillax {

// True when the next two bytes of the stream are 0x1f 0x8b. Nothing is
// consumed: a stream that can seek is set back to where it stood, the bytes
// of another are pushed back into its buffer.
bool starts_gzip(FILE* stream);

// A read-only stream that gives the decompressed bytes of the gzip data read
// from raw (positioned at its first byte). Closing it closes raw when
// owns_raw is true, and otherwise leaves raw open. name (copied) names the
// input in reports. Memory that cannot be had is fatal.
FILE* open_gzip_reader(FILE* raw, const char* name, bool owns_raw);

// raw itself when it does not start with the gzip bytes; else a stream that
// decompresses it and owns it (closing it closes raw).
FILE* open_decompressed(FILE* raw, const char* name);

// True when stream is one handed out by open_gzip_reader and not yet closed.
bool is_decompressing(const FILE* stream);

// The reason a decompressing stream failed (zlib's message, or the system's
// for a read error of the compressed input); none while it has not failed
// and for any other stream.
const char* decompression_failure(const FILE* stream);

// The fatal report "Failed to decompress input" with "NAME: REASON" when the
// stream failed; nothing otherwise.
void check_decompression(const FILE* stream);

// Decompresses what is left of a decompressing stream, discarding it, so
// that its check values are verified. Gives true when the rest was intact
// (and for any other stream, which it leaves alone).
bool decompress_rest(FILE* stream);

// Decompressed bytes still to come from a decompressing stream of a regular
// file, as the size recorded at the end of the file suggests (a hint for
// preparing memory, not a bound: the record holds the size modulo 2^32 of
// the last member only); 0 when unknown and for other streams.
std::size_t decompressed_bytes_expected(const FILE* stream);

// Standard input for a structure read: stdin itself, or, when it starts
// with the gzip bytes, a stream that decompresses it. That stream stays open
// for the reads of standard input that follow, which go on where the last
// one stopped (as they do on plain standard input); it never closes stdin.
FILE* standard_input_for_reading();

}  // namespace quillax

#pragma GCC visibility pop
