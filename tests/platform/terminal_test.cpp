// The POSIX terminal and system. Terminal behaviour is tested on a pseudo-terminal: a child
// process has it as its controlling terminal on standard input and output and runs the calls,
// while the test plays the terminal on the other side.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/coverage.h"
#include "platform/system.h"
#include "support/child_process.h"

namespace zkl::platform {
namespace {

using namespace std::chrono_literals;
using testing::describeEnd;
using testing::runInChild;

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

termios settingsOf(int fd) {
  termios settings{};
  tcgetattr(fd, &settings);
  return settings;
}

// The terminal side of a pseudo-terminal.
class TerminalSide {
 public:
  TerminalSide(int master, std::string slaveName) : master_(master), slave_(std::move(slaveName)) {}

  // Everything the program wrote, read until `needle` came or `limit` passed.
  bool readUntil(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd wait{master_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  void type(const std::string& bytes) { (void)write(master_, bytes.data(), bytes.size()); }
  // Waits until the program has switched line editing off.
  bool waitForRawMode() {
    const int slave = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    bool raw = false;
    for (int i = 0; i < 1000 && !raw; ++i) {
      raw = (settingsOf(slave).c_lflag & ICANON) == 0;
      if (!raw) std::this_thread::sleep_for(5ms);
    }
    close(slave);
    return raw;
  }

  std::string received;

 private:
  int master_;
  std::string slave_;
};

struct Options {
  bool background = false;    // the program runs in a process group of its own
  bool outputToPipe = false;  // standard output is a pipe instead of the terminal
};

// Runs `program` in a child on a new 30 x 100 pseudo-terminal while `terminal` plays the
// terminal; returns what `program` reported, or nothing when it did not end in time.
std::optional<std::string> runOnTerminal(const std::function<std::string()>& program,
                                         const std::function<void(TerminalSide&)>& terminal,
                                         Options options = {}) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
  const std::string slaveName = ptsname(master);
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ioctl(master, TIOCSWINSZ, &size);
  int report[2];
  int output[2];
  if (pipe(report) != 0 || pipe(output) != 0) return std::nullopt;

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    dup2(slave, 0);
    dup2(options.outputToPipe ? output[1] : slave, 1);
    if (options.background) {
      const pid_t worker = fork();
      if (worker != 0) {
        int status = 0;
        waitpid(worker, &status, 0);
        _exit(0);
      }
      setpgid(0, 0);
    }
    const std::string text = program();
    (void)write(report[1], text.data(), text.size());
    writeCoverageCounts();  // what `program` ran counts in a coverage build
    _exit(0);
  }
  close(report[1]);
  close(output[1]);
  TerminalSide side(master, slaveName);
  terminal(side);

  std::string text;
  std::optional<std::string> result;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    pollfd wait{report[0], POLLIN, 0};
    if (poll(&wait, 1, 50) > 0) {
      char buffer[256];
      const ssize_t got = read(report[0], buffer, sizeof buffer);
      if (got <= 0) {
        result = text;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  if (!result) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  close(output[0]);
  close(master);
  return result;
}

std::string describe(const std::optional<CursorPosition>& cursor) {
  return cursor ? std::to_string(cursor->row) + "," + std::to_string(cursor->column) : "none";
}

// Asks for the cursor and tells whether the settings came back.
std::string askCursor() {
  PosixTerminal terminal;
  const termios before = settingsOf(0);
  const auto cursor = terminal.cursorPosition();
  return describe(cursor) + (sameSettings(before, settingsOf(0)) ? " restored" : " changed");
}

TEST(PosixTerminalTest, SeesTheTerminalAndItsSize) {
  const auto report = runOnTerminal(
      [] {
        PosixTerminal terminal;
        const auto size = terminal.size();
        return std::to_string(terminal.inputIsTerminal()) +
               std::to_string(terminal.outputIsTerminal()) + " " +
               (size ? std::to_string(size->rows) + "x" + std::to_string(size->columns) : "none");
      },
      [](TerminalSide&) {});
  EXPECT_EQ(report, "11 30x100");
}

TEST(PosixTerminalTest, CursorPositionReport) {
  struct Case {
    const char* name;
    std::string answer;  // nothing sent when empty
    Options options;
    std::string report;
  };
  const Case cases[] = {
      {"answered", "\x1b[7;12R", {}, "7,12 restored"},
      {"answered after typed keys", "ab\x1b[x\x1b[24;1R", {}, "24,1 restored"},
      {"no answer", "", {}, "none restored"},
      {"background process", "", {.background = true}, "none restored"},
      {"output redirected", "", {.outputToPipe = true}, "none restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = runOnTerminal(
        askCursor,
        [&](TerminalSide& side) {
          if (c.answer.empty()) return;
          EXPECT_TRUE(side.readUntil("\x1b[6n"));
          side.type(c.answer);
        },
        c.options);
    EXPECT_EQ(report, c.report);
  }
}

TEST(PosixTerminalTest, ReadKeyTakesCtrlCWithoutEchoAndRestoresTheSettings) {
  std::string received;
  const auto report = runOnTerminal(
      [] {
        signal(SIGINT, SIG_IGN);
        PosixTerminal terminal;
        const termios before = settingsOf(0);
        const int key = terminal.readKey();
        return std::to_string(key) + (sameSettings(before, settingsOf(0)) ? " restored" : "");
      },
      [&](TerminalSide& side) {
        ASSERT_TRUE(side.waitForRawMode());
        side.type("\x03");
        side.readUntil("never", 300ms);
        received = side.received;
      });
  EXPECT_EQ(report, "3 restored");
  EXPECT_EQ(received, "");  // nothing echoed
}

TEST(PosixTerminalTest, DiscardTypedInputDropsWhatWasTyped) {
  const auto report = runOnTerminal(
      [] {
        PosixTerminal terminal;
        int pending = 0;
        for (int i = 0; i < 1000 && pending == 0; ++i) {
          ioctl(0, FIONREAD, &pending);
          if (pending == 0) std::this_thread::sleep_for(5ms);
        }
        terminal.discardTypedInput();
        int left = -1;
        ioctl(0, FIONREAD, &left);
        return std::to_string(pending > 0) + std::to_string(left);
      },
      [](TerminalSide& side) { side.type("typed\n"); });
  EXPECT_EQ(report, "10");
}

// Sets or removes environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PosixTerminalTest, UsesUtf8AsTheLocaleOrElseTheTerminalSays) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool terminalUtf8;
    bool expected;
  };
  const Case cases[] = {
      {"C.UTF-8", nullptr, nullptr, false, true},
      {"", "en_GB.utf8", "C", false, true},
      {nullptr, nullptr, "de_DE.UTF-8", false, true},
      {"POSIX", nullptr, "en_US.UTF-8", true, false},  // the first one set decides
      {nullptr, nullptr, "C", true, false},
      {nullptr, nullptr, nullptr, true, true},
      {nullptr, nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.ctype ? c.ctype : "-") + " " +
                 (c.lang ? c.lang : "-") + " " + std::to_string(c.terminalUtf8));
    const auto report = runOnTerminal(
        [&] {
          ScopedEnvironment environment;
          environment.set("LC_ALL", c.all);
          environment.set("LC_CTYPE", c.ctype);
          environment.set("LANG", c.lang);
          termios settings = settingsOf(1);
          if (c.terminalUtf8) {
            settings.c_iflag |= IUTF8;
          } else {
            settings.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
          }
          tcsetattr(1, TCSANOW, &settings);
          return std::to_string(PosixTerminal().takesUtf8());
        },
        [](TerminalSide&) {});
    EXPECT_EQ(report, std::to_string(c.expected));
  }
}

// Standard error takes the bytes whole; when it is closed, or its reader gone (with broken pipes
// ignored, as the program has them), the line is lost and nothing else happens.
TEST(PosixTerminalTest, WritesToStandardErrorAndIgnoresItsErrors) {
  const auto end = runInChild([] {
    int ends[2];
    if (pipe(ends) != 0) return std::string("no pipe");
    dup2(ends[1], 2);
    close(ends[1]);
    PosixTerminal terminal;
    terminal.writeError("zklsort: a line\n");
    char buffer[64] = {};
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    std::string report(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    close(ends[0]);
    signal(SIGPIPE, SIG_IGN);
    terminal.writeError("to a reader that has gone\n");
    close(2);
    terminal.writeError("to nothing\n");
    return report + "done";
  });
  EXPECT_EQ(describeEnd(end.status), "exit 0");
  EXPECT_EQ(end.report, "zklsort: a line\ndone");
}

TEST(PosixTerminalTest, TakesControlSequencesUnlessTheTerminalIsDumb) {
  struct Case {
    const char* term;
    bool expected;
  };
  const Case cases[] = {
      {nullptr, false},         {"", false},     {"dumb", false},
      {"xterm-256color", true}, {"vt100", true}, {"dumber", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "unset");
    ScopedEnvironment environment;
    environment.set("TERM", c.term);
    EXPECT_EQ(PosixTerminal().takesControlSequences(), c.expected);
  }
}

// The bytes a test arms the stop signals with: to put the terminal back, to set it up again.
const std::string kReset = "\x1b[r\x1b[?25h";
const std::string kSetUp = "\x1b[1;29r\x1b[?25l";

// Line editing and echo off, as the key wait has them.
termios rawFrom(const termios& settings) {
  termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  return raw;
}

// Recurses until the stack overflows.
[[gnu::noinline]] int overflowTheStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];  // never: only so that the recursion may end
  return overflowTheStack(depth + 1) + frame[0];
}

// A signal that ends the process puts the terminal back and then ends the process by itself: each
// signal whose default action ends a process, but those the program sees to itself. Each case runs
// in a process of its own on the terminal, which a parent there watches.
TEST(PosixTerminalTest, EndingSignalsPutTheTerminalBackAndEndTheProcess) {
  struct Case {
    std::string name;
    int signal;
    bool hangUpsIgnored = false;  // SIGHUP ignored before the first arming
    bool disarmed = false;        // the stop signals disarmed again before the signal
    bool inputFromNull = false;   // standard input is no terminal
    bool overflow = false;        // the signal comes from an overflow of the stack
    std::string report;
    std::string received;
  };
  const auto killedBy = [](int signal) { return "killed by " + std::to_string(signal); };
  std::vector<Case> cases;
  const std::pair<const char*, int> ending[] = {
      {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},       {"SIGQUIT", SIGQUIT},
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},     {"SIGPOLL", SIGPOLL},
      {"SIGXCPU", SIGXCPU},     {"SIGSTKFLT", SIGSTKFLT}, {"SIGPWR", SIGPWR},
      {"SIGSEGV", SIGSEGV},     {"SIGBUS", SIGBUS},       {"SIGILL", SIGILL},
      {"SIGFPE", SIGFPE},       {"SIGABRT", SIGABRT},     {"SIGSYS", SIGSYS},
      {"SIGTRAP", SIGTRAP},     {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX},
  };
  for (const auto& [name, number] : ending)
    cases.push_back(
        {name, number, false, false, false, false, killedBy(number) + " restored", kReset});
  cases.push_back({"a stack overflow", SIGSEGV, false, false, false, true,
                   killedBy(SIGSEGV) + " restored", kReset});
  cases.push_back({"hang-ups ignored at the start stay ignored", SIGHUP, true, false, false, false,
                   killedBy(SIGTERM) + " restored", kReset});
  cases.push_back(
      {"disarmed", SIGTERM, false, true, false, false, killedBy(SIGTERM) + " changed", ""});
  cases.push_back({"only the output is a terminal", SIGTERM, false, false, true, false,
                   killedBy(SIGTERM) + " restored", kReset});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    const auto report = runOnTerminal(
        [&] {
          const termios before = settingsOf(1);
          const pid_t run = fork();
          if (run == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (c.hangUpsIgnored) signal(SIGHUP, SIG_IGN);
            if (c.inputFromNull) dup2(open("/dev/null", O_RDONLY), 0);
            PosixTerminal terminal;
            // Armed first with no bytes, as before the cursor query; the settings then changed, as
            // the key wait does; armed again with the bytes that undo the screen's changes.
            terminal.restoreOnStopSignals("", "");
            const termios raw = rawFrom(before);
            tcsetattr(1, TCSANOW, &raw);
            terminal.restoreOnStopSignals(kReset, kSetUp);
            if (c.disarmed) terminal.disarmStopSignals();
            if (c.overflow) {
              overflowTheStack(0);
            } else {
              raise(c.signal);
            }
            if (c.hangUpsIgnored) raise(SIGTERM);
            _exit(0);
          }
          int status = 0;
          waitpid(run, &status, 0);
          const bool restored = sameSettings(before, settingsOf(1));
          tcsetattr(1, TCSANOW, &before);
          return describeEnd(status) + (restored ? " restored" : " changed");
        },
        [&](TerminalSide& side) {
          if (!c.received.empty()) {
            EXPECT_TRUE(side.readUntil(c.received));
          }
          side.readUntil("never", 300ms);
          received = side.received;
        });
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(received, c.received);
  }
}

// A job control stop in the key wait puts the terminal back and stops the process; continued in
// the foreground it sets the terminal up again and the key wait goes on, so that one key ends it.
// Continued in the background first, it leaves the terminal as it is, stops again when it reaches
// for the terminal, and is set up again when the shell brings it to the foreground. Here the child
// that runs on the terminal plays the shell, and the key wait runs in a job of its own.
TEST(PosixTerminalTest, JobControlStopsPutTheTerminalBackAndContinuingSetsItUpAgain) {
  struct Case {
    const char* name;
    int signal;
    bool backgroundFirst;  // continued in the background before the foreground
    std::string shell;     // what the shell saw
  };
  const Case cases[] = {
      {"SIGTSTP", SIGTSTP, false, "stopped by 20, put back; key 107, restored"},
      {"SIGTTIN", SIGTTIN, false, "stopped by 21, put back; key 107, restored"},
      {"SIGTTOU", SIGTTOU, false, "stopped by 22, put back; key 107, restored"},
      {"SIGTSTP, then bg, then fg", SIGTSTP, true,
       "stopped by 20, put back; in the background: stopped by 21, put back; key 107, restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    const auto report = runOnTerminal(
        [&] {
          signal(SIGTTOU, SIG_IGN);  // as a shell, which takes the terminal back from its jobs
          const termios before = settingsOf(0);
          int go[2];
          int keyReport[2];
          if (pipe(go) != 0 || pipe(keyReport) != 0) return std::string("no pipe");
          const pid_t job = fork();
          if (job == 0) {
            signal(SIGTTOU, SIG_DFL);
            setpgid(0, 0);
            char byte = 0;
            (void)read(go[0], &byte, 1);  // in the foreground now
            PosixTerminal terminal;
            terminal.restoreOnStopSignals(kReset, kSetUp);
            const int key = terminal.readKey();
            const std::string text =
                std::to_string(key) + (sameSettings(before, settingsOf(0)) ? ", restored" : "");
            (void)write(keyReport[1], text.data(), text.size());
            _exit(0);
          }
          setpgid(job, job);
          tcsetpgrp(0, job);
          (void)write(go[1], "g", 1);
          // The key wait has begun once line editing is off.
          for (int i = 0; i < 2000 && (settingsOf(0).c_lflag & ICANON) != 0; ++i)
            std::this_thread::sleep_for(5ms);
          kill(job, c.signal);
          const auto stopped = [&] {
            int status = 0;
            waitpid(job, &status, WUNTRACED);
            tcsetpgrp(0, getpgrp());
            return (WIFSTOPPED(status) ? "stopped by " + std::to_string(WSTOPSIG(status))
                                       : describeEnd(status)) +
                   (sameSettings(before, settingsOf(0)) ? ", put back" : ", not put back");
          };
          std::string seen = stopped();
          if (c.backgroundFirst) {
            kill(-job, SIGCONT);  // the shell's `bg`: it keeps the terminal
            seen += "; in the background: " + stopped();
          }
          tcsetpgrp(0, job);  // the shell's `fg`
          kill(-job, SIGCONT);
          int status = 0;
          waitpid(job, &status, 0);
          char text[64] = {};
          const ssize_t got = read(keyReport[0], text, sizeof text - 1);
          return seen + "; key " +
                 std::string(text, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        },
        [&](TerminalSide& side) {
          // Set up again after the continue in the foreground: then one key ends the key wait.
          EXPECT_TRUE(side.readUntil(kReset + kSetUp));
          EXPECT_TRUE(side.waitForRawMode());
          side.type("k");
          side.readUntil("never", 300ms);
          received = side.received;
        });
    EXPECT_EQ(report, c.shell);
    EXPECT_EQ(received, kReset + kSetUp);  // and nothing echoed
  }
}

// A cursor query that got no answer in time leaves a late answer to be discarded; after an answer
// in time, what is typed later stays for the next reader.
TEST(PosixTerminalTest, ALateCursorReportIsDiscarded) {
  struct Case {
    const char* name;
    bool answered;
    std::string report;
  };
  const Case cases[] = {
      {"no answer in time", false, "none, 0 left"},
      {"answered in time", true, "7,12, 8 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = runOnTerminal(
        [] {
          PosixTerminal terminal;
          const auto cursor = terminal.cursorPosition();
          (void)terminal.write("asked\n");
          // Until the late line has come: 8 bytes.
          int pending = 0;
          for (int i = 0; i < 2000 && pending < 8; ++i) {
            ioctl(0, FIONREAD, &pending);
            if (pending < 8) std::this_thread::sleep_for(5ms);
          }
          terminal.discardLateCursorReport();
          int left = -1;
          ioctl(0, FIONREAD, &left);
          return describe(cursor) + ", " + std::to_string(left) + " left";
        },
        [&](TerminalSide& side) {
          EXPECT_TRUE(side.readUntil("\x1b[6n"));
          if (c.answered) side.type("\x1b[7;12R");
          EXPECT_TRUE(side.readUntil("asked"));
          side.type("\x1b[12;1R\n");  // late, or typed by the user
        });
    EXPECT_EQ(report, c.report);
  }
}

// A Ctrl-C while the cursor query has echo off ends the process only once the settings are back.
TEST(PosixTerminalTest, CtrlCDuringTheCursorQueryEndsTheProcessWithTheSettingsBack) {
  const auto report = runOnTerminal(
      [] {
        signal(SIGINT, SIG_IGN);  // the watching parent stays
        const termios before = settingsOf(1);
        const pid_t run = fork();
        if (run == 0) {
          signal(SIGINT, SIG_DFL);
          (void)PosixTerminal().cursorPosition();
          pause();
          _exit(0);
        }
        int status = 0;
        waitpid(run, &status, 0);
        const bool restored = sameSettings(before, settingsOf(1));
        tcsetattr(1, TCSANOW, &before);
        return describeEnd(status) + (restored ? " restored" : " changed");
      },
      [](TerminalSide& side) {
        EXPECT_TRUE(side.readUntil("\x1b[6n"));
        side.type("\x03");
      });
  EXPECT_EQ(report, "killed by " + std::to_string(SIGINT) + " restored");
}

// A wait that cannot be made (here poll fails: the process may have no descriptors at all) ends
// the write and the key wait instead of trying again for ever.
TEST(PosixTerminalTest, AFailingWaitEndsTheWriteAndTheKeyWait) {
  // Runs `call` with no descriptors to be had. The terminal is used once before: the sanitizer
  // build's first check of an object's type may need a descriptor.
  const auto withoutDescriptors = [](const std::function<int(PosixTerminal&)>& call) {
    PosixTerminal terminal;
    (void)terminal.inputIsTerminal();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int result = call(terminal);
    setrlimit(RLIMIT_NOFILE, &before);
    return std::to_string(result);
  };
  const auto written = runInChild([&] {
    int ends[2];
    if (pipe(ends) != 0) return std::string("no pipe");
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    dup2(ends[1], 1);
    return withoutDescriptors([](PosixTerminal& terminal) { return terminal.write("more"); });
  });
  EXPECT_EQ(written.report, std::to_string(EINVAL));
  const auto key = runInChild([&] {
    int ends[2];
    if (pipe(ends) != 0) return std::string("no pipe");
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    dup2(ends[0], 0);  // nothing typed, and the writing end stays open
    return withoutDescriptors([](PosixTerminal& terminal) { return terminal.readKey(); });
  });
  EXPECT_EQ(key.report, std::to_string(kNoKey));
}

TEST(PosixSystemTest, EnvironmentVariables) {
  ScopedEnvironment environment;
  environment.set("ZKL_TEST_SET", "  value");
  environment.set("ZKL_TEST_EMPTY", "");
  environment.set("ZKL_TEST_UNSET", nullptr);
  PosixSystem system;
  EXPECT_EQ(system.environmentVariable("ZKL_TEST_SET"), "  value");
  EXPECT_EQ(system.environmentVariable("ZKL_TEST_EMPTY"), "");
  EXPECT_EQ(system.environmentVariable("ZKL_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace zkl::platform
