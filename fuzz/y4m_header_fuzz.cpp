// The Y4M header and frame-line parsers on arbitrary bytes: no read past the bytes given, and
// every header they accept describes pictures the viewer can size.
#include <cstdint>
#include <cstdlib>

#include "model/y4m.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Y4mHeader header;
  if (parse_y4m_header(data, size, header) == nullptr) {
    if (header.width == 0 || header.height == 0 || header.header_bytes > size ||
        header.sample_bits < 8 || header.sample_bits > 16)
      std::abort();
    const size_t line =
        parse_y4m_frame_line(data + header.header_bytes, size - header.header_bytes);
    if (line > size - header.header_bytes) std::abort();
  }
  if (parse_y4m_frame_line(data, size) > size) std::abort();
  return 0;
}
