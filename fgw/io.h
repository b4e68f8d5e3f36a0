// Record frames: appending one to a writer and reading one from a reader (format in
// queue_format.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "fgw/queue_format.h"

namespace fgw {

// An allocation that the system refused, as an error value: a record too large for the memory
// the process may use is one more way a read can fail.
extern const base::Error ErrOutOfMemory;  // "out of memory"

// Hands the frame holding payload to w in a single Write call, so that a file opened for
// appending never holds interleaved or split frames. The frame is assembled at the start of
// scratch when it fits (FrameHeaderSize + payload.size() bytes), so steady-state writes do not
// allocate; a larger frame gets a buffer of its own for this call only.
// Fails, writing nothing, with an error wrapping ErrInvalidMessageSize when the payload is
// longer than MaxDataSize. A write error is returned as it stands; a write that takes fewer
// bytes without an error gives ErrUnexpectedEOF. Nothing is flushed to stable storage.
base::Error WriteFqueueData(base::Writer& w, std::span<char> scratch, std::string_view payload);
// As WriteFqueueData, for a frame whose payload its caller has put right after FrameHeaderSize
// bytes of room: the header is filled in there, so that a payload of many megabytes is
// written without a copy.
base::Error WriteFqueueFrame(base::Writer& w, std::span<char> frame);

// For a writer that collects many frames in one buffer and has each payload made right there:
// BeginFqueueFrame reserves the frame's header at the end of out and returns where the frame
// begins; the caller appends the payload; EndFqueueFrame fills the header in. A payload
// longer than MaxDataSize is cut off again, header and all, with the error WriteFqueueData
// gives for it.
size_t BeginFqueueFrame(std::string& out);
base::Error EndFqueueFrame(std::string& out, size_t begin);

struct [[nodiscard]] ReadResult {
  std::string payload;   // empty on failure
  int64_t consumed = 0;  // bytes of this frame read; 0 when its six header bytes were not all there
  base::Error err;
};

// Reads the frame that starts at r's position, using frame for its six header bytes and
// payload as the buffer for its payload (its content is replaced; pass the payload of the
// previous result to reuse its memory). On success consumed is 6 plus the payload's length.
// The normal end of the records is ErrEOF with 0 consumed. A frame whose header is cut short
// gives ErrUnexpectedEOF with 0 consumed; one whose payload is cut short gives ErrEOF when no
// payload byte is there, else ErrUnexpectedEOF, with 6 plus the bytes present consumed. A
// frame without its markers gives ErrUnexpectedEOF and a length above MaxDataSize an error
// wrapping ErrInvalidMessageSize, both with 6 consumed. The payload buffer grows only as its
// bytes arrive, so a length beyond the end of the input costs no memory for the bytes that
// are not there; when memory runs out the error wraps ErrOutOfMemory. After a failure r's position is
// wherever the reads left it: a caller that wants to read a growing file again seeks back to
// the frame's start, which it notes before each call.
ReadResult ReadFqueueData(base::Reader& r, std::span<char, FrameHeaderSize> frame, std::string payload = {});

}  // namespace fgw
