// The program in a real terminal: a detached terminal multiplexer session runs a small shell script
// that puts text on the screen and then runs the program; the test reads the screen, the cursor,
// the exit status and the terminal settings before and after.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Runs `command` through the shell; its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, got);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

struct Cursor {
  int row = 0;
  int column = 0;
  bool visible = false;
};

// One detached session on a private server, which is killed with everything in it at the end.
class Session {
 public:
  Session(int rows, int columns, const std::string& script) {
    static int sessions = 0;
    server_ = "zkl-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
    started_ = tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                    " '/bin/sh " + script + "'")
                   .has_value();
  }
  ~Session() { tmux("kill-server"); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return started_; }

  // The rows of the screen, trailing blanks left out.
  std::vector<std::string> screen() {
    std::vector<std::string> rows;
    const std::string text = tmux("capture-pane -p").value_or("");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string row = text.substr(start, end - start);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }

  Cursor cursor() {
    Cursor cursor;
    const std::string text =
        tmux("display -p '#{cursor_y} #{cursor_x} #{cursor_flag}'").value_or("");
    int visible = 0;
    if (std::sscanf(text.c_str(), "%d %d %d", &cursor.row, &cursor.column, &visible) == 3) {
      ++cursor.row;
      ++cursor.column;
      cursor.visible = visible == 1;
    }
    return cursor;
  }

  void sendKey(const std::string& key) { tmux("send-keys " + key); }

 private:
  std::optional<std::string> tmux(const std::string& arguments) const {
    return shell("env -u TMUX tmux -u -f /dev/null -L " + server_ + " " + arguments +
                 " 2>/dev/null");
  }

  std::string server_;
  bool started_ = false;
};

// Waits a bounded time for `done`.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Case {
  const char* name;
  int rows;
  int linesBefore;       // lines of text the shell writes before the program starts
  bool inputRedirected;  // standard input from /dev/null
  const char* key;       // sent once the key wait shows; nullptr when none is expected
  int exitStatus;
  std::vector<std::string> screen;  // the rows the program leaves, "" for a blank row
  Cursor cursor;
};

std::vector<std::string> linesFromTo(int first, int last) {
  std::vector<std::string> rows;
  for (int i = first; i <= last; ++i)
    rows.push_back("line " + std::to_string(i));
  return rows;
}

std::vector<std::string> screenOf(std::vector<std::string> rows, int total,
                                  std::vector<std::pair<int, std::string>> changes = {}) {
  rows.resize(static_cast<std::size_t>(total));
  for (auto& [row, text] : changes)
    rows[static_cast<std::size_t>(row - 1)] = text;
  return rows;
}

const std::string kRow23 =
    "\u2219\u2219\u2219" + std::string(23, ' ') + "Returning to program for search...";
const std::string kReport = "Illegal function call in module ZKLSORT  at address ";

TEST(TerminalSessionTest, ProgramLeavesTheScreenAndTheTerminalAsItShould) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  const Case cases[] = {
      {"normal run",
       25,
       10,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 10), 25, {{23, kRow23}}),
       {23, 61, true}},
      // The cursor on the bottom row: the first operation scrolls rows 1 to 24 up by one.
      {"start on the bottom row",
       25,
       30,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(8, 29), 25, {{23, kRow23}}),
       {23, 61, true}},
      // Ctrl-C answers the key wait like any key.
      {"too few rows",
       20,
       5,
       false,
       "C-c",
       5,
       screenOf(linesFromTo(1, 5), 20, {{7, kReport}, {9, "Hit any key to return to system"}}),
       {10, 1, true}},
      {"too few rows, input redirected",
       20,
       5,
       true,
       nullptr,
       5,
       screenOf(linesFromTo(1, 5), 20, {{7, kReport}}),
       {8, 1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string d = dir.path().string();
    dir.write("SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");  // a job over an empty file
    dir.write("DATA.DAT", "");
    dir.write("run.sh",
              "export LANG=C.UTF-8; unset LC_ALL LC_CTYPE NO87\n"
              "trap : INT\n"
              "cd '" +
                  d +
                  "'\n"
                  "i=1; while [ $i -le " +
                  std::to_string(c.linesBefore) +
                  " ]; do echo \"line $i\"; i=$((i+1)); done\n"
                  "stty -a > stty.before\n"
                  "'" ZKL_BINARY "'" +
                  (c.inputRedirected ? " < /dev/null" : "") +
                  "\n"
                  "echo $? > status.new\n"
                  "stty -a > stty.after\n"
                  "stty -echo\n"
                  "mv status.new status\n"
                  "while :; do sleep 1; done\n");
    Session session(c.rows, 80, d + "/run.sh");
    ASSERT_TRUE(session.started());
    if (c.key != nullptr) {
      ASSERT_TRUE(waitFor([&] {
        const auto rows = session.screen();
        return std::find(rows.begin(), rows.end(), "Hit any key to return to system") != rows.end();
      }));
      // A key that comes before the program looks for one is discarded: send again until it ends.
      ASSERT_TRUE(waitFor([&] {
        if (dir.exists("status")) return true;
        session.sendKey(c.key);
        return waitFor([&] { return dir.exists("status"); }, 1s);
      }));
    }
    ASSERT_TRUE(waitFor([&] { return dir.exists("status"); })) << "the program did not end";
    EXPECT_EQ(dir.read("status"), std::to_string(c.exitStatus) + "\n");
    EXPECT_EQ(dir.read("stty.after"), dir.read("stty.before"));

    std::vector<std::string> screen = session.screen();
    ASSERT_EQ(screen.size(), c.screen.size());
    for (std::size_t row = 0; row < screen.size(); ++row) {
      if (c.screen[row] == kReport) {
        EXPECT_TRUE(std::regex_match(screen[row], std::regex(kReport + "0001:[0-9A-F]{4}")))
            << screen[row];
      } else {
        EXPECT_EQ(screen[row], c.screen[row]) << "row " << row + 1;
      }
    }
    const Cursor cursor = session.cursor();
    EXPECT_EQ(cursor.row, c.cursor.row);
    EXPECT_EQ(cursor.column, c.cursor.column);
    EXPECT_EQ(cursor.visible, c.cursor.visible);
  }
}

}  // namespace
}  // namespace zkl
