// Allocation failures give a message and leave kelo running. Through the real binary under an
// address-space limit, which the sanitizers' own reservations do not allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Filter 1's scratch plane of doubles threw std::bad_alloc for an 8K 4:4:4 picture under a
// 750 MB limit: the program aborted with status 134. FFmpeg's libraries are loaded only for a file
// that may be compressed, not for this raw one with its size, so the limit is that 750 MB.
TEST(MemoryLimits, FilterOneWithoutMemoryForItsScratchPlaneIsTurnedOffAndKeloGoesOn) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
  test::TempDir dir;
  const std::string sequence = dir.file("big.yuv");
  test::write_text(sequence, "");
  ASSERT_EQ(truncate(sequence.c_str(), 7680L * 4320 * 3), 0);  // one 8K 4:4:4 picture, sparse
  test::write_text(dir.file("big.yuv.cfg"), "filter 1 ; go 1 ; zoom 2 ; quit\n");
  const std::string command = "cd " + test::shell_quote(dir.path()) +
                              " && ulimit -v 750000 && SDL_VIDEODRIVER=dummy timeout 60 " +
                              test::shell_quote(KELO_BINARY) +
                              " big.yuv 7680x4320 444 </dev/null >out 2>err";
  const int status = std::system(command.c_str());
  const std::string err = test::read_text(dir.file("err"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(
      err.find("Filter 1 needs 265804928 bytes that cannot be had: the filter is turned off\n"),
      std::string::npos)
      << err;
}

}  // namespace
