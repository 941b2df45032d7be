// Files replaced whole or not at all: a failed write leaves the old file and no temporary file;
// a good one replaces what the name leads to, with the mode fopen would keep or give; names a
// rename cannot replace are written in place.
#include "model/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// Writes part of the text, then fails as a full disk would in the middle of a file.
bool cut_short(std::FILE* stream, std::string& error) {
  std::fputs("frame,metric,y,u,v\n1,psnr,4", stream);
  error = "cut short";
  return false;
}

mode_t mode_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool is_link(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class UmaskSet {
 public:
  explicit UmaskSet(mode_t mask) : previous_(umask(mask)) {}
  ~UmaskSet() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST(WholeFile, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
  for (const bool old_file : {true, false}) {
    SCOPED_TRACE(old_file ? "over an old file" : "a new file");
    test::TempDir dir;
    const std::string path = dir.file("log.csv");
    if (old_file) test::write_text(path, "the old log\n");
    std::string error;
    EXPECT_FALSE(write_whole_file(path, cut_short, error));
    EXPECT_EQ(error, "cut short");
    if (old_file)
      EXPECT_EQ(test::read_text(path), "the old log\n");
    else
      EXPECT_EQ(access(path.c_str(), F_OK), -1) << "no file appears";
    EXPECT_TRUE(test::hidden_names(dir.path()).empty());

    EXPECT_TRUE(write_whole_text_file(path, "the new log\n", error)) << error;
    EXPECT_EQ(test::read_text(path), "the new log\n");
    EXPECT_TRUE(test::hidden_names(dir.path()).empty());
  }
}

TEST(WholeFile, ReplacesWhatTheNameLeadsToWithTheModeFopenWouldKeepOrGive) {
  test::TempDir dir;
  std::string error;
  {
    const UmaskSet mask(022);
    EXPECT_TRUE(write_whole_text_file(dir.file("new.csv"), "x", error)) << error;
    EXPECT_EQ(mode_of(dir.file("new.csv")) & 07777, 0644u);
  }
  {
    const UmaskSet mask(077);
    EXPECT_TRUE(write_whole_text_file(dir.file("private.csv"), "x", error)) << error;
    EXPECT_EQ(mode_of(dir.file("private.csv")) & 07777, 0600u);
    // An existing file keeps its own mode, whatever the umask.
    test::write_text(dir.file("shared.csv"), "old");
    ASSERT_EQ(chmod(dir.file("shared.csv").c_str(), 0664), 0);
    EXPECT_TRUE(write_whole_text_file(dir.file("shared.csv"), "new", error)) << error;
    EXPECT_EQ(mode_of(dir.file("shared.csv")) & 07777, 0664u);
    EXPECT_EQ(test::read_text(dir.file("shared.csv")), "new");
  }

  // A chain of relative links, the second read from its own folder; and a link to nothing yet.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  test::write_text(dir.file("target.csv"), "old");
  ASSERT_EQ(symlink("sub/second", dir.file("first").c_str()), 0);
  ASSERT_EQ(symlink("../target.csv", dir.file("sub/second").c_str()), 0);
  ASSERT_EQ(symlink("made.csv", dir.file("dangling").c_str()), 0);
  EXPECT_TRUE(write_whole_text_file(dir.file("first"), "through the links", error)) << error;
  EXPECT_TRUE(write_whole_text_file(dir.file("dangling"), "made", error)) << error;
  EXPECT_TRUE(is_link(dir.file("first")) && is_link(dir.file("sub/second")));
  EXPECT_TRUE(is_link(dir.file("dangling")));
  EXPECT_EQ(test::read_text(dir.file("target.csv")), "through the links");
  EXPECT_EQ(test::read_text(dir.file("made.csv")), "made");
  EXPECT_TRUE(test::hidden_names(dir.path()).empty());
  EXPECT_TRUE(test::hidden_names(dir.file("sub")).empty());
}

TEST(WholeFile, NamesARenameCannotReplaceAreWrittenInPlace) {
  std::string error;
  EXPECT_TRUE(write_whole_text_file("/dev/null", "gone", error)) << error;
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

  test::TempDir dir;
  const std::string fifo = dir.file("pipe.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = test::read_text(fifo); });
  const bool written = write_whole_text_file(fifo, "through the pipe\n", error);
  reader.join();
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(received, "through the pipe\n");
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_TRUE(test::hidden_names(dir.path()).empty());

  // The name of an open descriptor (as /dev/stdout is): the descriptor's own file is written.
  const std::string held = dir.file("held.csv");
  test::write_text(held, "old");
  const int fd = open(held.c_str(), O_WRONLY);
  struct stat before, after;
  ASSERT_EQ(stat(held.c_str(), &before), 0);
  EXPECT_TRUE(write_whole_text_file("/dev/fd/" + std::to_string(fd), "through fd", error)) << error;
  close(fd);
  ASSERT_EQ(stat(held.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(test::read_text(held), "through fd");

  // A folder: fopen's reason, as before.
  EXPECT_FALSE(write_whole_text_file(dir.path(), "x", error));
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
