// The diagnostic log's size bound: rotation into one older generation, whole lines, and
// writers in several threads and processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>

#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appdata/app_data.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its line feed";
  return lines;
}

TEST(DebugLogBound, RotatesBeforeAnAppendWouldPassTheLimit) {
  TempDir tmp;
  const fs::path log = tmp / "log.txt", old = tmp / "log.old.txt";
  testing::write_file(old, "a generation older still\n");
  auto line = [](int n) { return "line " + std::to_string(n) + std::string(22, '.') + "\n"; };  // 30 bytes
  for (int n = 1; n <= 7; ++n) append_line_bounded(log, old, line(n), 100);
  EXPECT_EQ(read_file(old), line(4) + line(5) + line(6));
  EXPECT_EQ(read_file(log), line(7));

  // A line over the limit is never cut: it starts a file of its own.
  const std::string huge(250, 'h');
  append_line_bounded(log, old, huge + "\n", 100);
  EXPECT_EQ(read_file(old), line(7));
  EXPECT_EQ(read_file(log), huge + "\n");
  append_line_bounded(log, old, line(8), 100);
  EXPECT_EQ(read_file(old), huge + "\n");
  EXPECT_EQ(read_file(log), line(8));
}

TEST(DebugLogBound, ProductLogRotatesIntoTheOldFileAtTenMebibytes) {
  TempDir tmp;
  testing::ScopedEnv appdata("APPDATA", tmp.path().string());
  const fs::path folder = tmp / "Velmora Sync";
  debug_log("first");
  // Grow the file to just under the limit without writing 10 MiB line by line.
  fs::resize_file(folder / "macropad_debug.txt", kDebugLogLimit - 3);
  debug_log("ab");  // 3 bytes: exactly at the limit, no rotation yet
  EXPECT_FALSE(fs::exists(folder / "macropad_debug.old.txt"));
  debug_log("c");
  EXPECT_EQ(fs::file_size(folder / "macropad_debug.old.txt"), kDebugLogLimit);
  EXPECT_EQ(read_file(folder / "macropad_debug.txt"), "c\n");
}

// Writer w's lines are "w<w> <seq> " padded with dots; every writer writes kLines of them.
constexpr int kProcesses = 3, kThreads = 3, kLines = 300;
constexpr std::uintmax_t kLimit = 6000;

void write_lines(const fs::path& log, const fs::path& old, int process) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string writer = "w" + std::to_string(process * kThreads + t);
      for (int i = 0; i < kLines; ++i) {
        std::string line = writer + " " + std::to_string(i) + " ";
        line.append(40 - line.size(), '.');
        // Nine writers on two cores can keep each other off the lock for a while; losing a
        // line to that is not what this test is about.
        append_line_bounded(log, old, line + "\n", kLimit, std::chrono::seconds(30));
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(DebugLogBound, ThreadsAndProcessesNeverSplitLoseOrInterleaveLines) {
  TempDir tmp;
  const fs::path log = tmp / "log.txt", old = tmp / "log.old.txt";
  std::vector<pid_t> children;
  for (int p = 1; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_lines(log, old, p);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  write_lines(log, old, 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  EXPECT_LE(fs::file_size(log), kLimit);
  EXPECT_LE(fs::file_size(old), kLimit);
  // Rotation only drops the oldest lines: what is left of each writer is an unbroken run of
  // its lines, in order across the two files.
  std::map<std::string, std::vector<int>> seen;
  for (const fs::path& file : {old, log}) {
    for (const std::string& line : lines_of(read_file(file))) {
      ASSERT_EQ(line.size(), 40u) << line;
      std::istringstream in(line);
      std::string writer, dots;
      int seq = -1;
      in >> writer >> seq >> dots;
      ASSERT_EQ(dots, std::string(dots.size(), '.')) << line;
      seen[writer].push_back(seq);
    }
  }
  ASSERT_FALSE(seen.empty());
  // The very last append of all is some writer's last line.
  const std::vector<std::string> newest = lines_of(read_file(log));
  ASSERT_FALSE(newest.empty());
  EXPECT_NE(newest.back().find(" " + std::to_string(kLines - 1) + " "), std::string::npos);
  for (const auto& [writer, seqs] : seen) {
    SCOPED_TRACE(writer);
    for (std::size_t i = 1; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], seqs[i - 1] + 1);
  }
}

// Another process (here: another open of the file) holding the log's lock must not stall the
// writer: its line is dropped, whole, and the lines after the hold go in again.
TEST(DebugLogBound, LineThatCannotHaveTheLockIsDroppedNotWaitedFor) {
  TempDir tmp;
  testing::ScopedEnv appdata("APPDATA", tmp.path().string());
  const fs::path log = tmp / "Velmora Sync" / "macropad_debug.txt";
  debug_log("before");
  const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto writing = std::async(std::launch::async, [] { debug_log("while held"); });
  // Were the writer to wait for the lock, it would wait until the hold ends below.
  const bool returned = writing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::flock(holder, LOCK_UN);
  ::close(holder);
  writing.wait();
  EXPECT_TRUE(returned) << "the line waited for the lock";
  debug_log("after");
  EXPECT_EQ(read_file(log), "before\nafter\n");
}

}  // namespace
}  // namespace velmora
