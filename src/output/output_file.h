// The output file, written so that no run leaves a truncated image looking like
// a result and no earlier output is lost for nothing: the steps of writing it,
// and the clean-up of one whose writing failed (discard_output.cpp). Built on
// the platform's file calls (file_io.h); nothing here knows the image format.
#pragma once

#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What became of an output whose writing failed.
enum class discard_outcome {
    unchanged,                // an existing file that no byte of the run reached, left as it was
    removed,                  // emptied, and its name removed
    emptied_behind_link,      // its name is a symbolic link, kept; the file it names was emptied
    emptied_with_other_names, // emptied, and kept: it has other (hard) links
    replaced,                 // its name no longer names the file written, which was left alone
    not_regular,              // a device, a FIFO...: neither emptied nor removed
    failed,                   // emptying or removing failed; `error` says why
};

enum class output_status {
    written,
    no_memory,     // the bytes to write could not be had; no file was created
    create_failed, // the output file could not be opened
    is_source,     // the output path names the open source itself; nothing was written
    write_failed,  // writing or closing failed; `discarded` says what became of the file
};

struct output_result {
    output_status status = output_status::written;
    int error = 0; // the system's error number of the failure
    discard_outcome discarded = discard_outcome::removed;
    int discard_error = 0; // why discarding failed, when it did
};

// Writes the file at `path`: `head` and then `body`. `source_fd` is the open
// source, which is never written to, also when the path is a link to it. On a
// regular file the head is written last, zeros holding its place until then;
// an existing file is written over in place, and nothing in it changes until
// the disk it lacks is reserved and the first write taken. A device or a FIFO
// gets the head first.
output_result write_output_file(const std::string& path, const unsigned char* head,
                                size_t head_size, const unsigned char* body, uint64_t body_size,
                                int source_fd);

// Gets rid of an incomplete output, already closed, that `path` named when it
// was written. Only the very regular file identified by `output` is ever
// emptied or removed, so that no name is left holding a truncated image.
discard_outcome discard_output(const std::string& path, const file_identity& output, int& error);
