// The program in a real terminal: a detached terminal multiplexer session runs a small shell script
// that puts text on the screen and then runs the program; the test reads the screen, the cursor,
// the exit status and the terminal settings before and after. Where the terminal must behave as no
// terminal emulator does (an answer to the cursor query that comes late), the test plays the
// terminal itself on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

  // The scrolling region, rows numbered from 1.
  std::pair<int, int> scrollRegion() {
    const std::string text =
        tmux("display -p '#{scroll_region_upper} #{scroll_region_lower}'").value_or("");
    int upper = -1;
    int lower = -1;
    if (std::sscanf(text.c_str(), "%d %d", &upper, &lower) != 2) return {0, 0};
    return {upper + 1, lower + 1};
  }

  // The terminal device of the pane.
  std::string tty() {
    std::string name = tmux("display -p '#{pane_tty}'").value_or("");
    name.erase(name.find_last_not_of('\n') + 1);
    return name;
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

// A row of an expected screen that begins with this is a regular expression for the row.
constexpr std::string_view kPattern = "~";

bool rowMatches(const std::string& row, const std::string& expected) {
  if (!expected.starts_with(kPattern)) return row == expected;
  return std::regex_match(row, std::regex(expected.substr(kPattern.size())));
}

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

const std::string kDots = "\u2219\u2219\u2219";
const std::string kRow23 = kDots + std::string(23, ' ') + "Returning to program for search...";
const std::string kClosing = "Returning to program for search...";
const std::string kNotFound =
    std::string(kPattern) + "File not found in module ZKLSORT  at address 0002:[0-9A-F]{4}";
const std::string kHitAnyKey = "Hit any key to return to system";

// The job of a session: 40 records of 10 bytes in DATA.DAT, sorted on their first 5 bytes; or
// none (the run fails with 53 "File not found").
struct SessionJob {
  std::string data;
  std::string index;  // what SRTDLIST.ZKL must hold afterwards
};

SessionJob writeSessionJob(const TempDir& dir, bool withJob) {
  SessionJob job;
  std::vector<std::pair<std::string, int>> keys;
  for (int n = 1; n <= 40; ++n) {
    const std::string key = std::to_string(10000 + (n * 7919) % 40000).substr(0, 5);
    job.data += key + "-----";
    keys.emplace_back(key, n);
  }
  std::stable_sort(keys.begin(), keys.end());
  for (const auto& [key, n] : keys) {
    job.index.push_back(static_cast<char>(n));
    job.index.push_back('\0');
  }
  dir.write("DATA.DAT", job.data);
  if (withJob) dir.write("SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
  return job;
}

// The shell script of a session: `linesBefore` lines of text, the terminal settings noted, the
// program run (its process number in the file pid; the shell's own word on a program that a signal
// ended goes to /dev/null, not to the screen), its exit status and the settings afterwards noted,
// then a wait with echo off (so that keys sent later show nowhere).
// With `arguments`, they follow the program's name; with `errorsShown`, the program's standard
// error is the terminal too.
std::string sessionScript(const TempDir& dir, int linesBefore, const std::string& term,
                          bool inputRedirected, const std::string& arguments = "",
                          bool errorsShown = false) {
  const std::string d = dir.path().string();
  return "export LANG=C.UTF-8; unset LC_ALL LC_CTYPE NO87\n"
         "ulimit -c 0\n"
         "trap : INT\n"
         "cd '" +
         d +
         "'\n"
         "i=1; while [ $i -le " +
         std::to_string(linesBefore) +
         " ]; do echo \"line $i\"; i=$((i+1)); done\n"
         "stty -a > stty.before\n"
         "{ " +
         (term.empty() ? "" : "TERM='" + term + "' ") +
         "/bin/sh -c 'echo $$ > pid; exec \"$0\" \"$@\"" + (errorsShown ? " 2>&3" : "") +
         "' '" ZKL_BINARY "' " + arguments + (inputRedirected ? " < /dev/null" : "") +
         "; } 3>&2 2> /dev/null\n"
         "echo $? > status.new\n"
         "stty -a > stty.after\n"
         "stty -echo\n"
         "mv status.new status\n"
         "while :; do sleep 1; done\n";
}

// What a session must leave: its exit status, its screen and cursor, and the terminal as it found
// it (its settings, the whole screen as scrolling region, the cursor mark shown).
void expectSessionEnd(Session& session, const TempDir& dir, int rows, int exitStatus,
                      const std::vector<std::string>& screen, Cursor expected) {
  ASSERT_TRUE(waitFor([&] { return dir.exists("status"); })) << "the program did not end";
  EXPECT_EQ(dir.read("status"), std::to_string(exitStatus) + "\n");
  EXPECT_EQ(dir.read("stty.after"), dir.read("stty.before"));
  const std::vector<std::string> shown = session.screen();
  ASSERT_EQ(shown.size(), screen.size());
  for (std::size_t row = 0; row < shown.size(); ++row)
    EXPECT_TRUE(rowMatches(shown[row], screen[row])) << "row " << row + 1 << ": " << shown[row];
  const Cursor cursor = session.cursor();
  EXPECT_EQ(cursor.row, expected.row);
  EXPECT_EQ(cursor.column, expected.column);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(session.scrollRegion(), std::make_pair(1, rows));
}

struct Case {
  const char* name;
  int rows;
  int columns;
  const char* term;      // TERM for the program; "" for the session's own
  bool withJob;          // false: no job file, so the run fails with 53
  int linesBefore;       // lines of text the shell writes before the program starts
  bool inputRedirected;  // standard input from /dev/null
  const char* key;       // sent once the key wait shows; nullptr when none is expected
  int exitStatus;
  std::vector<std::string> screen;  // the rows the program leaves, "" for a blank row
  Cursor cursor;
};

TEST(TerminalSessionTest, ProgramLeavesTheScreenAndTheTerminalAsItShould) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  const Case cases[] = {
      {"normal run",
       25,
       80,
       "",
       true,
       10,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 10), 25, {{23, kRow23}}),
       {23, 61, true}},
      // The cursor on the bottom row: the first operation scrolls rows 1 to 24 up by one.
      {"start on the bottom row",
       25,
       80,
       "",
       true,
       30,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(8, 29), 25, {{23, kRow23}}),
       {23, 61, true}},
      // Terminals that console mode cannot drive get the plain stream and end normally.
      {"80 x 20",
       20,
       80,
       "",
       true,
       5,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 5), 20, {{6, kDots}, {7, kClosing}}),
       {7, 35, true}},
      {"23 rows",
       23,
       80,
       "",
       true,
       5,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 5), 23, {{6, kDots}, {7, kClosing}}),
       {7, 35, true}},
      // The terminal wraps the status text and the closing text.
      {"26 columns",
       25,
       26,
       "",
       true,
       5,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 5), 25,
                {{6, kDots}, {7, ""}, {8, kClosing.substr(0, 26)}, {9, kClosing.substr(26)}}),
       {9, 9, true}},
      {"dumb",
       25,
       80,
       "dumb",
       true,
       10,
       false,
       nullptr,
       0,
       screenOf(linesFromTo(1, 10), 25, {{11, kDots}, {12, kClosing}}),
       {12, 35, true}},
      // The key wait stays on a small terminal; Ctrl-C answers it like any key.
      {"80 x 20, failing",
       20,
       80,
       "",
       false,
       5,
       false,
       "C-c",
       53,
       screenOf(linesFromTo(1, 5), 20, {{6, kDots}, {7, kNotFound}, {9, kHitAnyKey}}),
       {10, 1, true}},
      {"80 x 20, failing, input redirected",
       20,
       80,
       "",
       false,
       5,
       true,
       nullptr,
       53,
       screenOf(linesFromTo(1, 5), 20, {{6, kDots}, {7, kNotFound}}),
       {8, 1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SessionJob job = writeSessionJob(dir, c.withJob);
    dir.write("run.sh", sessionScript(dir, c.linesBefore, c.term, c.inputRedirected));
    Session session(c.rows, c.columns, dir.path().string() + "/run.sh");
    ASSERT_TRUE(session.started());
    if (c.key != nullptr) {
      ASSERT_TRUE(waitFor([&] {
        const auto rows = session.screen();
        return std::find(rows.begin(), rows.end(), kHitAnyKey) != rows.end();
      }));
      // A key that comes before the program looks for one is discarded: send again until it ends.
      ASSERT_TRUE(waitFor([&] {
        if (dir.exists("status")) return true;
        session.sendKey(c.key);
        return waitFor([&] { return dir.exists("status"); }, 1s);
      }));
    }
    expectSessionEnd(session, dir, c.rows, c.exitStatus, c.screen, c.cursor);
    if (c.withJob) {
      EXPECT_EQ(dir.read("SRTDLIST.ZKL"), job.index);
    }
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
}

// The lines on standard error come once the program has given the terminal back: the line of a
// failure after the key wait, below every text of the screen; an argument's answer alone, without
// the status text, a control sequence or a question to the terminal.
TEST(TerminalSessionTest, StandardErrorComesAfterTheTerminalIsGivenBack) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  {
    SCOPED_TRACE("a failure in console mode");
    TempDir dir;
    const SessionJob job = writeSessionJob(dir, /*withJob=*/false);
    dir.write("run.sh", sessionScript(dir, 3, "", false, "", /*errorsShown=*/true));
    Session session(25, 80, dir.path().string() + "/run.sh");
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(waitFor([&] {
      const auto rows = session.screen();
      return std::find(rows.begin(), rows.end(), kHitAnyKey) != rows.end();
    }));
    const auto beforeKey = session.screen();
    EXPECT_TRUE(std::none_of(beforeKey.begin(), beforeKey.end(), [](const std::string& row) {
      return row.find("zklsort:") != std::string::npos;
    })) << "a line on standard error before the end steps";
    ASSERT_TRUE(waitFor([&] {
      if (dir.exists("status")) return true;
      session.sendKey("x");
      return waitFor([&] { return dir.exists("status"); }, 1s);
    }));
    EXPECT_EQ(dir.read("status"), "53\n");
    EXPECT_EQ(dir.read("stty.after"), dir.read("stty.before"));
    const auto rows = session.screen();
    const auto wait = std::find(rows.begin(), rows.end(), kHitAnyKey);
    ASSERT_NE(wait, rows.end());
    const auto line = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.starts_with("zklsort: no job file SORTJOB.ZKL in ");
    });
    ASSERT_NE(line, rows.end());
    EXPECT_GT(line, wait);
    EXPECT_TRUE(session.cursor().visible);
    EXPECT_EQ(session.scrollRegion(), std::make_pair(1, 25));
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
  const std::string usage =
      "zklsort: unexpected argument \"data.dat\"; usage: zklsort [--help | --version] (the job "
      "comes from SORTJOB.ZKL in the current directory)";
  struct ArgumentCase {
    const char* arguments;
    int exitStatus;
    std::vector<std::string> screen;
    Cursor cursor;
  };
  const ArgumentCase cases[] = {
      {"--version",
       0,
       screenOf(linesFromTo(1, 5), 25, {{6, "zklsort " ZKL_VERSION}}),
       {7, 1, true}},
      {"data.dat",
       2,
       screenOf(linesFromTo(1, 5), 25, {{6, usage.substr(0, 80)}, {7, usage.substr(80)}}),
       {8, 1, true}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    const SessionJob job = writeSessionJob(dir, /*withJob=*/true);
    dir.write("run.sh", sessionScript(dir, 5, "", false, c.arguments, /*errorsShown=*/true));
    Session session(25, 80, dir.path().string() + "/run.sh");
    ASSERT_TRUE(session.started());
    expectSessionEnd(session, dir, 25, c.exitStatus, c.screen, c.cursor);
    EXPECT_TRUE(dir.exists("SORTJOB.ZKL")) << "the job stays pending";
    EXPECT_FALSE(dir.exists("RUNSPOOL.IC"));
    EXPECT_FALSE(dir.exists("SRTDLIST.ZKL"));
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
}

// Whether line editing is off on terminal `tty`, as the key wait sets it.
bool inKeyWaitSettings(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios settings{};
  const bool raw = tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
  close(fd);
  return raw;
}

// A signal that ends the program, during the key wait, puts the terminal back as the program found
// it (its settings, the whole screen as scrolling region, the cursor mark shown) and changes
// nothing else: the cursor stays where the key wait's line left it, the rows stay as they were.
// Then the program ends by the same signal: the shell's status is 128 and its number.
TEST(TerminalSessionTest, StopSignalDuringTheKeyWaitLeavesTheTerminalAsItWas) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  struct SignalCase {
    const char* name;
    int rows;
    int signal;
    std::vector<std::string> screen;
    Cursor cursor;
  };
  const std::vector<std::string> kConsoleKeyWait =
      screenOf(linesFromTo(3, 5), 25, {{21, kDots}, {22, kNotFound}, {24, kHitAnyKey}});
  const SignalCase cases[] = {
      // The report and the key wait's line scroll the text window twice; the bottom row stays.
      {"console, SIGTERM", 25, SIGTERM, kConsoleKeyWait, {24, 32, true}},
      {"console, SIGHUP", 25, SIGHUP, kConsoleKeyWait, {24, 32, true}},
      {"console, SIGQUIT", 25, SIGQUIT, kConsoleKeyWait, {24, 32, true}},
      {"console, SIGUSR1", 25, SIGUSR1, kConsoleKeyWait, {24, 32, true}},
      {"console, SIGSEGV", 25, SIGSEGV, kConsoleKeyWait, {24, 32, true}},
      {"console, SIGRTMIN", 25, SIGRTMIN, kConsoleKeyWait, {24, 32, true}},
      {"plain, SIGTERM",
       20,
       SIGTERM,
       screenOf(linesFromTo(1, 5), 20, {{6, kDots}, {7, kNotFound}, {9, kHitAnyKey}}),
       {9, 32, true}},
      {"plain, SIGUSR1",
       20,
       SIGUSR1,
       screenOf(linesFromTo(1, 5), 20, {{6, kDots}, {7, kNotFound}, {9, kHitAnyKey}}),
       {9, 32, true}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SessionJob job = writeSessionJob(dir, /*withJob=*/false);
    dir.write("run.sh", sessionScript(dir, 5, "", false));
    Session session(c.rows, 80, dir.path().string() + "/run.sh");
    ASSERT_TRUE(session.started());
    const std::string tty = session.tty();
    ASSERT_TRUE(waitFor([&] {
      const auto rows = session.screen();
      return std::any_of(rows.begin(), rows.end(),
                         [](const std::string& row) { return row.ends_with(kHitAnyKey); });
    }));
    ASSERT_TRUE(waitFor([&] { return inKeyWaitSettings(tty); })) << "no key wait";
    ASSERT_TRUE(dir.exists("pid"));
    const pid_t pid = std::stoi(dir.read("pid"));
    ASSERT_EQ(kill(pid, c.signal), 0);
    expectSessionEnd(session, dir, c.rows, 128 + c.signal, c.screen, c.cursor);
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
}

// The shell script of a session with job control, as an interactive shell has it: `linesBefore`
// lines of text, the terminal settings noted, then `command` (its process number in the file pid)
// run as a job of its own. When the job stops: its status in the file stopped and the settings in
// stty.stopped; then a line read (the test sends Enter once it has looked) and the job brought back
// to the foreground with fg, whose status, once the job has ended, goes to the file status, and
// the settings to stty.after. The shell's own words on jobs go nowhere.
std::string jobControlScript(const TempDir& dir, int linesBefore, const std::string& command) {
  return "set -m\n"
         "export LANG=C.UTF-8; unset LC_ALL LC_CTYPE NO87\n"
         "ulimit -c 0\n"
         "trap : INT\n"
         "exec 2> /dev/null\n"
         "cd '" +
         dir.path().string() +
         "'\n"
         "i=1; while [ $i -le " +
         std::to_string(linesBefore) +
         " ]; do echo \"line $i\"; i=$((i+1)); done\n"
         "stty -a > stty.before\n"
         "/bin/sh -c 'echo $$ > pid; exec \"$@\"' sh " +
         command +
         "\n"
         "echo $? > stopped.new\n"
         "stty -a > stty.stopped\n"
         "mv stopped.new stopped\n"
         "read go\n"
         "fg > /dev/null\n"
         "echo $? > status.new\n"
         "stty -a > stty.after\n"
         "stty -echo\n"
         "mv status.new status\n"
         "while :; do sleep 1; done\n";
}

// What a job stopped by SIGTSTP must leave while it is stopped: the shell's status 148 (128 and
// the number), the terminal's settings as before the run, the whole screen as scrolling region,
// the cursor mark shown where the run left it, and the rows as the run left them.
void expectStoppedJob(Session& session, const TempDir& dir, const std::vector<std::string>& screen,
                      Cursor expected) {
  ASSERT_TRUE(waitFor([&] { return dir.exists("stopped"); })) << "the job did not stop";
  EXPECT_EQ(dir.read("stopped"), std::to_string(128 + SIGTSTP) + "\n");
  EXPECT_EQ(dir.read("stty.stopped"), dir.read("stty.before"));
  EXPECT_EQ(session.scrollRegion(), std::make_pair(1, 25));
  const Cursor cursor = session.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, expected.row);
  EXPECT_EQ(cursor.column, expected.column);
  const std::vector<std::string> shown = session.screen();
  ASSERT_EQ(shown.size(), screen.size());
  for (std::size_t row = 0; row < shown.size(); ++row)
    EXPECT_TRUE(rowMatches(shown[row], screen[row])) << "row " << row + 1 << ": " << shown[row];
}

// Brings the stopped job back with fg and waits for its key wait: the terminal set up again as the
// run had it (the text window as scrolling region, the cursor mark hidden, echo and line editing
// off), the rows not drawn again.
void continueIntoTheKeyWait(Session& session, const std::vector<std::string>& screen) {
  session.sendKey("Enter");
  ASSERT_TRUE(waitFor([&] { return inKeyWaitSettings(session.tty()); })) << "not set up again";
  EXPECT_EQ(session.scrollRegion(), std::make_pair(1, 24));
  EXPECT_FALSE(session.cursor().visible);
  const std::vector<std::string> shown = session.screen();
  ASSERT_EQ(shown.size(), screen.size());
  for (std::size_t row = 0; row < shown.size(); ++row)
    EXPECT_TRUE(rowMatches(shown[row], screen[row])) << "row " << row + 1 << ": " << shown[row];
}

// The key wait's screen after one more line end: the text window one row further up.
std::vector<std::string> afterTheKey(std::vector<std::string> screen) {
  screen.erase(screen.begin());
  screen.insert(screen.begin() + 23, "");
  return screen;
}

// SIGTSTP during the key wait (as `kill -TSTP` sends it: Ctrl-Z is a key there) stops the program
// with the terminal put back; fg sets it up again, and one key then ends the key wait.
TEST(TerminalSessionTest, JobControlStopDuringTheKeyWait) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  TempDir dir;
  const SessionJob job = writeSessionJob(dir, /*withJob=*/false);
  dir.write("run.sh", jobControlScript(dir, 5, "'" ZKL_BINARY "'"));
  Session session(25, 80, dir.path().string() + "/run.sh");
  ASSERT_TRUE(session.started());
  const std::string tty = session.tty();
  ASSERT_TRUE(waitFor([&] {
    const auto rows = session.screen();
    return std::find(rows.begin(), rows.end(), kHitAnyKey) != rows.end();
  }));
  ASSERT_TRUE(waitFor([&] { return inKeyWaitSettings(tty); })) << "no key wait";
  ASSERT_TRUE(dir.exists("pid"));
  const pid_t pid = std::stoi(dir.read("pid"));
  const std::vector<std::string> keyWait =
      screenOf(linesFromTo(3, 5), 25, {{21, kDots}, {22, kNotFound}, {24, kHitAnyKey}});
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  expectStoppedJob(session, dir, keyWait, {24, 32, true});
  continueIntoTheKeyWait(session, keyWait);
  session.sendKey("x");  // once: the key wait reads it
  expectSessionEnd(session, dir, 25, 53, afterTheKey(keyWait), {24, 1, true});
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
}

// A run stopped in the middle of its sort: the system tracer stops it by SIGTSTP when it writes
// its first run to the work file, after the status text. While stopped, the terminal is put back;
// after fg the run goes on with the terminal set up again. Its job fails later (a numeric key
// value of record 2,400 does not fit its key), so that the key wait shows the run's set-up and
// the report where it belongs.
TEST(TerminalSessionTest, JobControlStopDuringTheSort) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  ZKL_REQUIRE_TOOL(testing::findInPath("strace"), "strace (package strace)");
  TempDir dir;
  std::string data;
  for (int n = 1; n <= 2500; ++n) {
    const std::string key = n == 2400 ? "12E3" : std::to_string(1000 + (n * 7919) % 9000);
    data += key + "------";
  }
  dir.write("NUM.DAT", data);
  dir.write("SORTJOB.ZKL", "\"NUM.DAT\",10,\"N\",4,0\r\n");
  // The sanitizers' leak check cannot work under a tracer; the normal build ignores the variable.
  dir.write("run.sh", jobControlScript(dir, 5,
                                       "env ASAN_OPTIONS=detect_leaks=0 strace -D -o /dev/null "
                                       "-e trace=pwrite64 -e inject=pwrite64:signal=SIGTSTP:when=1 "
                                       "'" ZKL_BINARY "'"));
  Session session(25, 80, dir.path().string() + "/run.sh");
  ASSERT_TRUE(session.started());
  const std::string failed =
      std::string(kPattern) + "Illegal function call in module ZKLSORT  at address [0-9A-F:]{9}";
  expectStoppedJob(session, dir, screenOf(linesFromTo(1, 5), 25, {{23, kDots}}), {23, 49, true});
  EXPECT_TRUE(dir.exists("RUNSPOOL.IC"));
  const std::vector<std::string> keyWait =
      screenOf(linesFromTo(3, 5), 25, {{21, kDots}, {22, failed}, {24, kHitAnyKey}});
  continueIntoTheKeyWait(session, keyWait);
  session.sendKey("x");
  expectSessionEnd(session, dir, 25, 5, afterTheKey(keyWait), {24, 1, true});
  EXPECT_EQ(dir.read("NUM.DAT"), data);
}

// A stack too small for the run (`ulimit -s 16`): the overflow, a fault like any other, puts the
// terminal back before it ends the program, for the signal's handler has a stack of its own.
// Where on its way a run overflows depends on how deep its stack begins, and so on the size of its
// environment: the script tries environments of a fixed content, each 64 bytes larger than the
// one before, over a whole page, without address space randomisation, so that every try comes out
// the same each time. The first run killed by SIGSEGV after it had read its job (so after the
// screen was set up, in its sort) is the one that counts; the tries before it ended normally or
// by SIGSEGV, and each left the terminal as it found it too. Where the system does not let a
// program run without randomisation, the random start of the stack varies the tries instead, and
// up to 1,000 of them are made (about one in twenty-five overflows in the sort).
TEST(TerminalSessionTest, StackOverflowDuringTheRunPutsTheTerminalBack) {
  ZKL_REQUIRE_TOOL(testing::findInPath("tmux"), "tmux (package tmux)");
  TempDir dir;
  const SessionJob job = writeSessionJob(dir, /*withJob=*/true);
  const std::string script =
      "export LANG=C.UTF-8; unset LC_ALL LC_CTYPE NO87\n"
      "ulimit -c 0\n"
      "cd '" +
      dir.path().string() +
      "'\n"
      "i=1; while [ $i -le 5 ]; do echo \"line $i\"; i=$((i+1)); done\n"
      "stty -a > stty.before\n"
      "exec 2> /dev/null\n"
      "fixed=\"setarch $(uname -m) -R\"; most=64\n"
      "$fixed true || { fixed=; most=1000; }\n"
      "fill=; tries=0\n"
      "while [ $tries -le $most ]; do\n"
      "  printf '\"DATA.DAT\",10,\"T\",5,0\\r\\n' > SORTJOB.ZKL; rm -f RUNSPOOL.IC SRTDLIST.ZKL\n"
      "  ( ulimit -s 16; exec env -i TERM=\"$TERM\" LANG=C.UTF-8 FILL=\"$fill\" $fixed '" ZKL_BINARY
      "' )\n"
      "  s=$?\n"
      "  if [ $s -eq 139 ] && [ ! -e SORTJOB.ZKL ]; then break; fi\n"
      "  [ ${#fill} -ge 4096 ] && fill=\n"
      "  fill=\"${fill}0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
      "  tries=$((tries+1))\n"
      "done\n"
      "echo $tries > tries\n"
      "echo $s > status.new\n"
      "stty -a > stty.after\n"
      "stty -echo\n"
      "mv status.new status\n"
      "while :; do sleep 1; done\n";
  dir.write("run.sh", script);
  Session session(25, 80, dir.path().string() + "/run.sh");
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(waitFor([&] { return dir.exists("status"); }, 180s)) << "the tries did not end";
  EXPECT_EQ(dir.read("status"), std::to_string(128 + SIGSEGV) + "\n")
      << "no environment made the run overflow once its screen was set up";
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
  EXPECT_TRUE(dir.exists("RUNSPOOL.IC"));  // as a kill leaves it
  EXPECT_EQ(dir.read("stty.after"), dir.read("stty.before"));
  EXPECT_TRUE(session.cursor().visible);
  EXPECT_EQ(session.scrollRegion(), std::make_pair(1, 25));
  const auto rows = session.screen();
  // The status text the run showed before it overflowed, over what earlier tries left there.
  EXPECT_TRUE(rows.at(22).starts_with(kDots)) << rows.at(22);
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  RecordProperty("tries", dir.read("tries"));
}

// A terminal whose answer to the cursor query comes after the program has stopped waiting for it:
// the test plays the terminal on a pseudo-terminal and answers only once the key wait of a failed
// run has begun. The key wait reads the answer's first byte as its key; the end steps discard the
// rest, so that nothing of it reaches the program that reads the terminal next.
TEST(TerminalSessionTest, ALateCursorReportDoesNotReachTheNextProgram) {
  TempDir dir;
  const SessionJob job = writeSessionJob(dir, /*withJob=*/false);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);  // the controlling terminal
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    if (chdir(dir.path().c_str()) != 0) _exit(120);
    execle(ZKL_BINARY, ZKL_BINARY, static_cast<char*>(nullptr),
           std::array<const char*, 3>{"TERM=xterm", "LANG=C.UTF-8", nullptr}.data());
    _exit(121);
  }
  std::string received;
  const auto readUntil = [&](const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (received.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd wait{master, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  };
  EXPECT_TRUE(readUntil("\x1b[6n"));  // asked, and left without an answer
  EXPECT_TRUE(readUntil(kHitAnyKey));
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(waitFor([&] {
    termios settings{};
    return tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
  })) << "no key wait";
  const std::string late = "\x1b[12;1R";
  ASSERT_EQ(write(master, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 53) << status;
  int pending = -1;
  ioctl(slave, FIONREAD, &pending);
  EXPECT_EQ(pending, 0) << "left for the next program";
  close(slave);
  close(master);
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
}

}  // namespace
}  // namespace zkl
