// Many pairs in one batch run (--batch --pairs LIST), through the real binary: each pair is
// measured as its own batch run measures it, a pair that fails (a missing file, another
// geometry, a line that is no pair) is named with its line while the others are measured, the
// output is the same for every thread count, and options that do not go with a list are refused
// before anything is measured.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"
#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kSide = 16, kPictures = 6;
constexpr size_t kPictureBytes = kSide * kSide * 3 / 2;

uint8_t base(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 9 + x * 3 + y);
}
uint8_t noisy(int plane, int x, int y, int picture) {
  return uint8_t(base(plane, x, y, picture) + ((x * 7 + y * 13 + picture) % 5) - 2);
}
uint8_t changed_later(int plane, int x, int y, int picture) {
  return uint8_t(base(plane, x, y, picture) + (picture >= 3 && plane == 1 && x == y ? 20 : 0));
}

class Pairs : public ::testing::Test {
 protected:
  Pairs() {
    raw("a.yuv", base);
    raw("b.yuv", noisy);
    raw("c.yuv", changed_later);
    const std::vector<uint8_t> big =
        test::planar_sequence(32, 32, 16, 16, base, 2);  // another geometry
    test::write_file(dir.file("big.y4m"),
                     test::y4m_of("YUV4MPEG2 W32 H32 F25:1 C420jpeg\n", big, 32 * 32 * 3 / 2));
  }
  void raw(const std::string& name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name),
                     test::planar_sequence(kSide, kSide, kSide / 2, kSide / 2, sample, kPictures));
  }
  CommandResult kelo(const std::vector<std::string>& args) {
    return test::run_kelo(args, "", dir.path(), 60);
  }
  test::TempDir dir;
};

// The rows of a CSV text after its header.
std::string rows_of(const std::string& csv) { return csv.substr(csv.find('\n') + 1); }

// The rows of one pair in the merged CSV, without the pair column.
std::string rows_of_pair(const std::string& merged, int pair) {
  std::string rows;
  const std::string prefix = std::to_string(pair) + ",";
  for (size_t at = merged.find('\n') + 1; at < merged.size();) {
    const size_t end = merged.find('\n', at);
    const std::string line = merged.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) rows += line.substr(prefix.size()) + "\n";
    at = end + 1;
  }
  return rows;
}

// The table row of a pair: the line of the summary that starts with its number.
std::string table_row(const std::string& out, int pair) {
  const std::string start = "\n" + std::to_string(pair) + " ";
  const size_t at = out.find(start);
  return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST_F(Pairs, EachPairIsMeasuredAsItsOwnRunAndAFailureNamesItsLine) {
  test::write_text(dir.file("list.csv"),
                   "ref,dist,size\n"
                   "a.yuv,b.yuv,16x16\n"
                   "# the chroma changes from picture 4\n"
                   "\"a.yuv\", c.yuv , 16x16, yuv420p\n"
                   "missing.yuv,b.yuv,16x16\n"
                   "a.yuv,big.y4m,16x16\n"
                   "a.yuv,b.yuv,16x16,420,more\n");
  const CommandResult r =
      kelo({"--batch", "--pairs", "list.csv", "--metrics", "psnr,mse", "--log", "all.csv"});
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string merged = test::read_text(dir.file("all.csv"));
  EXPECT_EQ(merged.rfind("pair,frame,metric,y,u,v\n", 0), 0u) << merged;
  const char* const dists[] = {"b.yuv", "c.yuv"};
  for (int pair = 1; pair <= 2; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const CommandResult one = kelo({"--batch", "--compare", dists[pair - 1], "--metrics",
                                    "psnr,mse", "--log", "one.csv", "a.yuv", "16x16"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(rows_of_pair(merged, pair), rows_of(test::read_text(dir.file("one.csv"))));
    // The table has the one-pair run's pooled PSNR of Y and its first differences.
    const size_t pooled = one.out.find(" pooled ");
    ASSERT_NE(pooled, std::string::npos) << one.out;
    const std::string row = table_row(r.out, pair);
    EXPECT_NE(row.find(" ok "), std::string::npos) << row;
    EXPECT_NE(row.find(one.out.substr(pooled + 8, one.out.find('\n', pooled) - pooled - 8)),
              std::string::npos)
        << row << "\n"
        << one.out;
    EXPECT_NE(row.find(pair == 1 ? "1/1/1" : "-/4/-"), std::string::npos) << row;
  }
  for (const char* message :
       {"pair 3: Error opening missing.yuv\n", "pair 3 (list.csv, line 5) failed: status 2\n",
        "pair 4 (list.csv, line 6) failed: status 2\n",
        "pair 5 (list.csv, line 7) not measured: it has 5 fields: at most 4 (ref, dist, size, "
        "format)\n"})
    EXPECT_NE(r.err.find(message), std::string::npos) << message << r.err;
  EXPECT_NE(r.err.find("pair 4: "), std::string::npos) << "the geometries named: " << r.err;
  EXPECT_EQ(rows_of_pair(merged, 3) + rows_of_pair(merged, 4) + rows_of_pair(merged, 5), "");
  EXPECT_NE(r.out.find("Summary of 5 pairs: 2 measured, 3 failed\n"), std::string::npos) << r.out;
  for (int pair = 3; pair <= 5; ++pair)
    EXPECT_NE(table_row(r.out, pair).find(" failed "), std::string::npos) << r.out;
}

// The VMAF model chosen for the list is the model of every pair's run (its runs took the default).
TEST_F(Pairs, EachPairIsScoredWithTheChosenVmafModel) {
  for (const auto& [name, sample] : {std::pair{"ra.yuv", base}, std::pair{"rb.yuv", noisy}})
    test::write_file(dir.file(name), test::planar_sequence(48, 40, 24, 20, sample, 3));
  test::write_text(dir.file("list.csv"), "ra.yuv,rb.yuv,48x40\n");
  const CommandResult r = kelo({"--batch", "--pairs", "list.csv", "--metrics", "vmaf",
                                "--vmaf-model", "vmaf_v0.6.1neg", "--log", "all.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string alone[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> args = {"--batch", "--compare", "rb.yuv", "--metrics", "vmaf",
                                     "--log",   "one.csv",   "ra.yuv", "48x40"};
    if (k == 0) args.insert(args.begin(), {"--vmaf-model", "vmaf_v0.6.1neg"});
    ASSERT_EQ(kelo(args).status, 0);
    alone[k] = rows_of(test::read_text(dir.file("one.csv")));
  }
  EXPECT_EQ(rows_of_pair(test::read_text(dir.file("all.csv")), 1), alone[0]);
  EXPECT_NE(alone[0], alone[1]);  // the models score this pair apart
}

// Several pairs at once or one at a time: the same log, lines and table, byte for byte.
TEST_F(Pairs, TheOutputIsTheSameForEveryThreadCount) {
  std::string list;
  for (int k = 0; k < 5; ++k) list += k % 2 == 0 ? "a.yuv,b.yuv,16x16\n" : "c.yuv,a.yuv,16x16\n";
  list += "missing.yuv,a.yuv,16x16\n";
  test::write_text(dir.file("list.csv"), list);
  std::vector<CommandResult> results;
  std::vector<std::string> logs;
  for (const char* threads : {"1", "3", "8"}) {
    results.push_back(kelo({"--batch", "--threads", threads, "--pairs", "list.csv", "--log",
                            std::string("t") + threads + ".json"}));
    logs.push_back(test::read_text(dir.file(std::string("t") + threads + ".json")));
  }
  for (size_t k = 1; k < results.size(); ++k) {
    EXPECT_EQ(results[k].status, results[0].status);
    EXPECT_EQ(results[k].out, results[0].out);
    EXPECT_EQ(results[k].err, results[0].err);
    EXPECT_EQ(logs[k], logs[0]);
  }
  EXPECT_EQ(results[0].status, 2) << results[0].err;
  const test::Json log = test::JsonReader(logs[0]).read();
  ASSERT_EQ(log["pairs"].items.size(), 6u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(log["pairs"].items[k]["status"].value, 0);
    EXPECT_EQ(log["pairs"].items[k]["log"]["frames"].items.size(), size_t(kPictures));
  }
  EXPECT_EQ(log["pairs"].items[5]["status"].value, 2);
  EXPECT_EQ(log["pairs"].items[5]["log"].kind, test::Json::null);
  EXPECT_EQ(log["pairs"].items[5]["ref"].text, "missing.yuv");
}

// "--log -": the merged log alone on standard output; the table goes to standard error.
TEST_F(Pairs, ALogOnStandardOutputHasItToItself) {
  test::write_text(dir.file("list.csv"), "a.yuv,b.yuv,16x16\n");
  const CommandResult r = kelo({"--batch", "--pairs", "list.csv", "--log", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("pair,frame,metric,y,u,v\n1,1,psnr,", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Summary"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Summary of 1 pair: 1 measured, 0 failed\n"), std::string::npos) << r.err;
}

TEST_F(Pairs, OptionsThatDoNotGoWithAListAreRefusedBeforeAnythingIsMeasured) {
  test::write_text(dir.file("list.csv"), "a.yuv,b.yuv,16x16\n");
  test::write_text(dir.file("empty.csv"), "ref,dist\n# none yet\n");
  const std::string a = test::read_text(dir.file("a.yuv"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--pairs", "list.csv"}, "kelo: --pairs needs --batch\nUsage: kelo"},
      {{"--batch", "--pairs", "list.csv", "a.yuv"},
       "kelo: --pairs takes the sequences from its list: no file name goes with it\n"},
      {{"--batch", "--pairs", "list.csv", "--compare", "b.yuv"},
       "kelo: --pairs takes the compare sequences from its list: --compare does not go with it\n"},
      {{"--batch", "--pairs", "list.csv", "--plot", "p.svg"},
       "kelo: --plot draws one pair: it does not go with --pairs\n"},
      {{"--batch", "--pairs", "list.csv", "--log-format", "vmaf-json", "--log", "v.json"},
       "kelo: --log-format vmaf-json and vmaf-csv hold one pair: with --pairs the log is csv or "
       "json\n"},
      {{"--batch", "--pairs", "none.csv"},
       "Pair list none.csv not read: No such file or directory\n"},
      {{"--batch", "--pairs", "empty.csv"}, "Pair list empty.csv holds no pair\n"},
      {{"--batch", "--pairs", "list.csv", "--log-format", "csv", "--log", "a.yuv"},
       "Log a.yuv not written: it is the ref of pair 1 (list.csv, line 1); nothing is measured\n"},
      {{"--batch", "--pairs", "list.csv", "--log", "list.csv"},
       "Log list.csv not written: it is the list of pairs; nothing is measured\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandResult r = kelo(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Summary"), std::string::npos) << r.out;
  }
  EXPECT_EQ(test::read_text(dir.file("a.yuv")), a);
  EXPECT_EQ(test::read_text(dir.file("list.csv")), "a.yuv,b.yuv,16x16\n");
}

// The run's scratch folder in `folder` (its TMPDIR), or "" when there is none.
std::string scratch_folder(const std::string& folder) {
  std::string found;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing))
      if (std::string(entry->d_name).rfind("kelo-pairs.", 0) == 0)
        found = folder + "/" + entry->d_name;
    closedir(listing);
  }
  return found;
}

// An end signal stops the pairs under way: each ends as a batch run ends on it, the log holds
// what they measured (the old log stays when they measured nothing), no table is printed, no
// scratch file is left, the status is the signal's.
TEST_F(Pairs, AnEndSignalWritesWhatWasMeasuredAndLeavesNoScratchFiles) {
  constexpr int kLongPictures = 60000;
  test::write_file(dir.file("long.yuv"), std::vector<uint8_t>(kPictureBytes * kLongPictures, 7));
  test::write_file(dir.file("other.yuv"), std::vector<uint8_t>(kPictureBytes * kLongPictures, 9));
  test::write_text(dir.file("list.csv"), "long.yuv,other.yuv,16x16\nother.yuv,long.yuv,16x16\n");
  test::write_text(dir.file("all.csv"), "the old log\n");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", dir.path().c_str(), 1);
    dup2(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    test::exec_kelo_in(dir.path(), {"--batch", "--threads", "2", "--pairs", "list.csv", "--log",
                                    "all.csv", "--no-script"});
  }
  // Ready once the first pair's run has opened its sequence.
  bool ready = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !ready && std::chrono::steady_clock::now() < until;) {
    const std::string scratch = scratch_folder(dir.path());
    ready = !scratch.empty() &&
            test::read_text(scratch + "/pair1.out").find("Open long.yuv") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = test::read_text(dir.file("err"));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << err;
  EXPECT_NE(err.find("pair 1: kelo ends: terminated (SIGTERM)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nkelo ends: terminated (SIGTERM)\n"), std::string::npos) << err;
  EXPECT_EQ(test::read_text(dir.file("out")).find("Summary"), std::string::npos);
  // A pass under way logs its frames (a pair cut before its pass has none); before any pass,
  // nothing measured replaces the old log.
  const std::string merged = test::read_text(dir.file("all.csv"));
  if (merged != "the old log\n") {
    EXPECT_EQ(merged.rfind("pair,frame,metric,y,u,v\n", 0), 0u) << merged.substr(0, 200);
    const std::string rows = rows_of_pair(merged, 1) + rows_of_pair(merged, 2);
    const auto lines = [](const std::string& text) {
      return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_GT(lines(rows), 0);
    EXPECT_EQ(lines(rows), lines(merged) - 1) << "whole rows of these pairs only";
    EXPECT_EQ(merged.back(), '\n');
  }
  EXPECT_EQ(scratch_folder(dir.path()), "");
}

}  // namespace
