// Compressed video through a pipe (standard input, a FIFO): recognised from the first bytes,
// which are kept and taken as the start of the stream, then demuxed by libavformat through an
// AVIOContext over the pipe and decoded strictly forward. Nothing is sought and no byte is read
// twice, so the picture count is unknown and a picture before the last one given cannot be read
// again; that last one is kept (in its planar file layout), so that it can be given again and
// read in any field mode, as a pipe of raw pictures does.
//
// Containers that need seeking to open (an mp4 whose index, the moov box, comes after its
// samples) are refused with a message that names the pipe and the containers that stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/frame_source.h"

// What trying a pipe as compressed video came to.
struct PipedVideoTrial {
  std::unique_ptr<FrameSource> source;  // the decoded pipe, when it is compressed video
  std::string refusal;                  // it is, but cannot be read: the message
};

// Tries the pipe `file`, whose first bytes `start` are read already, as compressed video by the
// rule of try_as_compressed_video (decoded_video.h) applied to the bytes: recognised with
// certainty, and its first picture decodes. A source takes the file over. Neither a source nor
// a refusal: no compressed video; `start` then holds every byte read from the pipe, the start of
// the raw stream, and the file is left open.
PipedVideoTrial try_piped_video(std::FILE* file, const char* name, std::vector<uint8_t>& start);
