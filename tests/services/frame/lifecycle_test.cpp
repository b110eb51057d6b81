/*
 * Checks how a run is set up and brought to its end: start first, then either endNormally or
 * endAfterFailure, whose return value is the exit status. The fake terminal, the fake system and
 * the close hook append to one shared event log, so a test can compare the order of effects across
 * all three as well as the bytes written. A typical test builds a fresh fixture, calls start,
 * moves the cursor if the screen is to count as used, ends the run and reads the log. The last
 * test uses the POSIX system instead and changes this process's real SIGINT action, which its test
 * class saves and puts back.
 */
#include "services/frame/lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_terminal.h"

namespace zkl {
namespace {

using platform::InterruptDisposition;
using testing::EventLog;
using testing::FakeSystem;
using testing::FakeTerminal;

// The services of one run on fakes; the close hook notes itself in the event log.
struct LifecycleFixture {
  // The close hook captures this, so a fixture has to be used where it was built: the hook of a
  // copy would still write to the first one's log.
  LifecycleFixture()
      : terminal(log),
        system(log),
        console(terminal, sites),
        lifecycle(terminal, system, console, sites, [this] { log.emplace_back("closeAllFiles"); }) {
  }

  // Members are constructed in this order, whatever the initializer list says. The log comes first
  // because both fakes write to it, and the lifecycle last because it is handed the terminal,
  // system, console and sites.
  EventLog log;
  FakeTerminal terminal;
  FakeSystem system;
  CallSites sites;
  Console console;
  Lifecycle lifecycle;
};

// Compares whole events, so a "write:" event is found only when its complete text is given.
bool contains(const EventLog& log, const std::string& event) {
  return std::find(log.begin(), log.end(), event) != log.end();
}

TEST(LifecycleTest, FailureReportBytes) {
  const CallSite site(0x0002, 0x01AF);
  struct Case {
    Failure failure;
    std::string report;
  };
  // The rows differ in the form of the report. Numbered, internal and defect failures name the
  // module and address, a number without a message such as 200 reads as unprintable, and
  // environment and low-level failures carry no address.
  const Case cases[] = {
      {Failure(FailureNumber::FileNotFound),
       "\r\nFile not found in module ZKLSORT  at address 0002:01AF\r\n"},
      {Failure(static_cast<FailureNumber>(200)),
       "\r\nUnprintable error in module ZKLSORT  at address 0002:01AF\r\n"},
      {Failure::internal(messages::kStringSpaceCorrupt),
       "\r\nString space corrupt in module ZKLSORT  at address 0002:01AF\r\n"},
      {Failure::defect(), "\r\nUnprintable error in module ZKLSORT  at address 0002:01AF\r\n"},
      {Failure::environment(messages::kRequiresDos), "\r\nRequires DOS 2.10 or later\r\n"},
      {Failure::lowLevel(LowLevelFailure::FloatingPointNotLoaded),
       "\r\nrun-time error R6002\r\n- floating point not loaded\r\n"},
      {Failure::lowLevel(LowLevelFailure::IntegerDivideByZero),
       "\r\nrun-time error R6003\r\n- integer divide by 0\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FailureReport(c.failure, site).bytes(), c.report);
}

TEST(LifecycleTest, FailureOnTheConsoleWaitsForOneFreshKey) {
  LifecycleFixture f;
  f.lifecycle.start();
  f.sites.note(CallSite(0x0003, 0x0040));
  f.terminal.typedAhead = {'a', 3};
  f.terminal.typedLater = {'b', 'c'};
  // Drops the events of start, so that the comparison below covers the failure path alone.
  f.log.clear();
  EXPECT_EQ(f.lifecycle.endAfterFailure(Failure(FailureNumber::FileNotFound)), 53);
  // Nothing was shown before, so the report is the operating system's output at its cursor, and
  // a stop signal during the key wait has nothing to undo on the screen.
  const EventLog expected{
      "write:\r\nFile not found in module ZKLSORT  at address 0003:0040\r\n",
      "write:\r\nHit any key to return to system",
      "restoreOnStopSignals:",
      "discard",
      "readKey",
      "write:\r\n",
      "closeAllFiles",
      "disarmStopSignals",
      "restoreInterrupts",
  };
  EXPECT_EQ(f.log, expected);
  // The discard before the wait empties what was typed ahead, then a single read takes 'b'. 'c'
  // stays queued, which shows that exactly one key was consumed.
  EXPECT_EQ(f.terminal.typedLater, std::deque<int>{'c'});  // the key read was typed late
}

TEST(LifecycleTest, KeyWaitNeedsTerminalsOnBothEnds) {
  struct Case {
    bool input, output, waits;
  };
  for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                       Case{false, false, false}}) {
    // The trace shows input then output, so "10" means that only the input is a terminal.
    SCOPED_TRACE(std::to_string(c.input) + std::to_string(c.output));
    LifecycleFixture f;
    f.terminal.inputTerminal = c.input;
    f.terminal.outputTerminal = c.output;
    f.lifecycle.start();
    EXPECT_EQ(f.lifecycle.waitsForKey(), c.waits);
    EXPECT_EQ(f.lifecycle.endAfterFailure(Failure(FailureNumber::DiskFull)), 61);
    EXPECT_EQ(contains(f.log, "readKey"), c.waits);
    EXPECT_EQ(f.terminal.output.find("Hit any key") != std::string::npos, c.waits);
  }
}

// A terminal that console mode cannot drive gets the plain stream, and the key wait stays: both
// ends are still terminals.
TEST(LifecycleTest, KeyWaitStaysOnTerminalsTheConsoleCannotDrive) {
  struct Case {
    const char* name;
    platform::TerminalSize size;
    bool controlSequences;
  };
  // Each row spoils one condition of console mode: too few rows, too few columns, too many rows,
  // or no control sequences at an otherwise usable 25 by 80.
  const Case cases[] = {
      {"20 rows", {20, 80}, true},
      {"26 columns", {25, 26}, true},
      {"more rows than the console takes", {kMaxConsoleRows + 1, 80}, true},
      {"dumb", {25, 80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleFixture f;
    f.terminal.terminalSize = c.size;
    f.terminal.controlSequences = c.controlSequences;
    f.terminal.typedLater = {'k'};
    f.lifecycle.start();
    EXPECT_EQ(f.console.mode(), OutputMode::Plain);
    f.sites.note(CallSite(0x0003, 0x0040));
    EXPECT_EQ(f.lifecycle.endAfterFailure(Failure(FailureNumber::DiskFull)), 61);
    // Comparing the whole output also proves that no escape sequence reached a terminal in plain
    // mode.
    EXPECT_EQ(f.terminal.output,
              "\r\nDisk full in module ZKLSORT  at address 0003:0040\r\n"
              "\r\nHit any key to return to system\r\n");
    EXPECT_TRUE(contains(f.log, "readKey"));
    EXPECT_FALSE(contains(f.log, "cursorPosition"));
  }
}

// The stop signals are armed before the terminal's settings or screen change, with the bytes that
// undo what the screen changed by then and those that set it up again, and disarmed by the end
// steps; the giving back arms them once more, so that a run stopped meanwhile is not set up again.
TEST(LifecycleTest, StopSignalsUndoWhatTheScreenChangedUntilTheEndSteps) {
  const std::string reset = "restoreOnStopSignals:" + std::string(kStopResetBytes);
  // The literal is split because a hex escape takes every hex digit that follows: "\x1b7" would be
  // read as one number. The bytes save the cursor, set the scroll region to rows 1 to 24, restore
  // the cursor and hide it; the save and restore are needed because setting the region moves the
  // cursor.
  const std::string setUp =
      "\x1b"
      "7\x1b[1;24r\x1b"
      "8\x1b[?25l";
  struct Case {
    const char* name;
    platform::TerminalSize size;
    bool screenUsed;
    EventLog armings;                 // the stop signal events, in order
    // The disarming has no entry here, so each row lists one set-up fewer than it has events in
    // armings.
    std::vector<std::string> setUps;  // the set-up bytes of each arming
  };
  // In the first row the armings come from start, the first use of the screen, the key wait and
  // the giving back. Only the two in the middle carry set-up bytes. With the screen unused,
  // nothing is given back and that arming drops out.
  const Case cases[] = {
      {"console, screen used",
       {25, 80},
       true,
       {"restoreOnStopSignals:", reset, reset, reset, "disarmStopSignals"},
       {"", setUp, setUp, ""}},
      {"console, screen not used",
       {25, 80},
       false,
       {"restoreOnStopSignals:", "restoreOnStopSignals:", "disarmStopSignals"},
       {"", ""}},
      {"plain", {20, 80}, true, {"restoreOnStopSignals:", "disarmStopSignals"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleFixture f;
    f.terminal.terminalSize = c.size;
    f.terminal.typedLater = {'k'};
    bool armedAtTheKey = false;
    f.lifecycle.start();
    if (c.screenUsed) f.console.positionCursor(23, 1);
    f.lifecycle.endAfterFailure(Failure(FailureNumber::DiskFull));
    EventLog armings;
    for (const std::string& event : f.log) {
      if (event.starts_with("restoreOnStopSignals:") || event == "disarmStopSignals") {
        armings.push_back(event);
      }
      // Events are walked in order, so the last entry of armings at this point is the state in
      // force when the key wait begins.
      if (event == "discard")
        armedAtTheKey = !armings.empty() && armings.back() != "disarmStopSignals";
    }
    EXPECT_EQ(armings, c.armings);
    EXPECT_EQ(f.terminal.setUpArmings, c.setUps);
    EXPECT_TRUE(armedAtTheKey);
    EXPECT_EQ(f.terminal.stopResetBytes, std::nullopt);
    // Disarmed only once the screen is given back.
    const auto disarmed = std::find(f.log.begin(), f.log.end(), "disarmStopSignals");
    // Searches only the events from the disarming onwards, so the files must have been closed
    // before it. The comparison of armings above has already shown that the disarming is in the
    // log.
    EXPECT_EQ(std::find(disarmed, f.log.end(), "closeAllFiles"), f.log.end());
  }
}

// A cursor query that got no answer leaves its late answer to the end steps, which discard it
// once the screen is given back and before the stop signals are disarmed; only then.
TEST(LifecycleTest, EndStepsDiscardALateCursorReport) {
  struct Case {
    const char* name;
    // An empty value makes the fake leave the cursor query of start unanswered.
    std::optional<platform::CursorPosition> cursor;
    std::optional<Failure> failure;
    bool discards;
  };
  const Case cases[] = {
      {"normal end", std::nullopt, std::nullopt, true},
      {"after a failure and the key wait", std::nullopt, Failure(FailureNumber::DiskFull), true},
      {"environment failure: end step 1 alone", std::nullopt,
       Failure::environment(messages::kFarHeapCorrupt), false},
      {"answered", platform::CursorPosition{3, 1}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleFixture f;
    f.terminal.cursor = c.cursor;
    f.terminal.typedLater = {'k'};
    f.lifecycle.start();
    // Uses the screen, so that the end steps have something to give back before the discard.
    f.console.positionCursor(23, 1);
    if (c.failure) {
      f.lifecycle.endAfterFailure(*c.failure);
    } else {
      f.lifecycle.endNormally();
    }
    const auto discard = std::find(f.log.begin(), f.log.end(), "discardLateCursorReport");
    // Has to stop the row on a mismatch, because the lines below dereference the iterator and its
    // neighbours.
    ASSERT_EQ(discard != f.log.end(), c.discards);
    if (!c.discards) continue;
    // The event just before the discard must be the write that resets the scroll region and clears
    // row 25. Only its beginning is compared, as the cursor position that follows is not the point
    // here.
    EXPECT_TRUE(std::prev(discard)->starts_with("write:\x1b[r\x1b[25;1H\x1b[2K"))
        << "not given back";
    EXPECT_EQ(*std::next(discard), "disarmStopSignals");
    if (c.failure) {
      // Log iterators compare by position, so this says that the key was read before the late
      // answer was discarded. The other way round, the wait could take bytes of that answer for
      // the key.
      EXPECT_LT(std::find(f.log.begin(), f.log.end(), "readKey"), discard);
    }
  }
}

TEST(LifecycleTest, EndStepsAfterEachKindOfEnd) {
  struct Case {
    const char* name;
    std::optional<Failure> failure;  // none: the normal end
    int exitStatus;
    bool waits, closes, givesBack, restores;
  };
  // The end steps shrink with the kind of failure. An environment failure still closes the files
  // but neither waits, gives the screen back nor restores interrupts, and a low-level failure does
  // none of these.
  const Case cases[] = {
      {"normal end", std::nullopt, 0, false, true, true, true},
      {"numbered", Failure(FailureNumber::IllegalFunctionCall), 5, true, true, true, true},
      {"internal", Failure::internal(messages::kStringSpaceCorrupt), 1, true, true, true, true},
      {"defect", Failure::defect(), 1, true, true, true, true},
      {"environment", Failure::environment(messages::kFarHeapCorrupt), 1, false, true, false,
       false},
      {"low level", Failure::lowLevel(LowLevelFailure::StackOverflow), 255, false, false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleFixture f;
    f.terminal.typedLater = {'k'};
    f.lifecycle.start();
    f.console.positionCursor(23, 1);
    f.log.clear();
    const int status =
        c.failure ? f.lifecycle.endAfterFailure(*c.failure) : f.lifecycle.endNormally();
    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(contains(f.log, "readKey"), c.waits);
    EXPECT_EQ(contains(f.log, "closeAllFiles"), c.closes);
    // The sequence that shows the cursor again serves as the mark of a screen given back.
    EXPECT_EQ(f.terminal.output.find("\x1b[?25h") != std::string::npos, c.givesBack);
    EXPECT_EQ(contains(f.log, "restoreInterrupts"), c.restores);
    // Where the restoring is skipped, the disposition stays as start left it, which is ignored.
    EXPECT_EQ(f.system.disposition,
              c.restores ? InterruptDisposition::Default : InterruptDisposition::Ignored);
  }
}

TEST(LifecycleTest, NormalEndClosesFilesThenGivesTheScreenBackThenRestoresInterrupts) {
  LifecycleFixture f;
  f.lifecycle.start();
  f.console.positionCursor(23, 27);
  f.log.clear();
  EXPECT_EQ(f.lifecycle.endNormally(), 0);
  // The screen is given back in one write: the scroll region is reset, row 25 is cleared, and the
  // cursor returns to row 23, column 27, where the program had put it, before it is shown again.
  const EventLog expected{"closeAllFiles", "restoreOnStopSignals:" + std::string(kStopResetBytes),
                          "write:\x1b[r\x1b[25;1H\x1b[2K\x1b[23;27H\x1b[?25h", "disarmStopSignals",
                          "restoreInterrupts"};
  EXPECT_EQ(f.log, expected);
}

TEST(LifecycleTest, No87ValueIsWrittenFirst) {
  struct Case {
    std::optional<std::string> value;
    std::string written;
  };
  // Leading blanks are dropped and trailing ones kept, so "  software maths" loses two characters
  // while "x  " stays whole. A value that is unset, empty or all blanks writes nothing, not even a
  // line end.
  const Case cases[] = {
      {std::nullopt, ""}, {"", ""},
      {"   ", ""},        {"  software maths", "software maths\r\n"},
      {"x  ", "x  \r\n"}, {"\tx", "\tx\r\n"},  // only blanks are leading blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    LifecycleFixture f;
    if (c.value) f.system.environment["NO87"] = *c.value;
    f.lifecycle.start();
    EXPECT_EQ(f.terminal.output, c.written);
    if (!c.written.empty()) {
      // The value comes out before start arms the stop signals or asks for the cursor position.
      EXPECT_EQ(f.log.front(), "write:" + c.written);
    }
  }
}

TEST(LifecycleTest, StartIgnoresInterruptsAfterNotingTheScreen) {
  LifecycleFixture f;
  f.lifecycle.start();
  // The first arming carries no bytes because the screen has not been changed yet.
  const EventLog expected{"restoreOnStopSignals:", "cursorPosition", "ignoreInterrupts"};
  EXPECT_EQ(f.log, expected);
  EXPECT_EQ(f.system.disposition, InterruptDisposition::Ignored);
}

// The process's own interrupt disposition, through the POSIX platform.
class InterruptDispositionTest : public ::testing::Test {
 protected:
  // With a null new action, sigaction only reports the current one, so nothing changes here.
  void SetUp() override { sigaction(SIGINT, nullptr, &saved_); }
  // SIGINT's action belongs to the whole process, so it is put back even after a failed
  // expectation; otherwise later tests would inherit it.
  void TearDown() override { sigaction(SIGINT, &saved_, nullptr); }

  // Does nothing when called. It exists for its address, by which the test recognises its own
  // handler afterwards.
  static void handler(int) {}
  static void setDisposition(InterruptDisposition disposition) {
    // The struct keyword is required because a function of the same name hides the type.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = disposition == InterruptDisposition::Default   ? SIG_DFL
                        : disposition == InterruptDisposition::Ignored ? SIG_IGN
                                                                       : &handler;
    sigaction(SIGINT, &action, nullptr);
  }

 private:
  struct sigaction saved_ {};
};

TEST_F(InterruptDispositionTest, IgnoredWhileTheProgramRunsAndRestoredAtTheEnd) {
  // Each disposition is tried with a normal end and with a failure, six runs in all.
  for (const auto found : {InterruptDisposition::Default, InterruptDisposition::Ignored,
                           InterruptDisposition::Handled}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(found)) + (fails ? " failure" : " normal"));
      setDisposition(found);
      EventLog log;
      FakeTerminal terminal(log);
      // With no terminal on the input, the failing runs end without waiting for a key.
      terminal.inputTerminal = false;
      platform::PosixSystem system;
      CallSites sites;
      Console console(terminal, sites);
      Lifecycle lifecycle(terminal, system, console, sites, {});
      lifecycle.start();
      // When the disposition found is the default, the signal raised next would end the test
      // process had start not ignored it. That call is qualified with :: because zkl has a raise
      // of its own.
      EXPECT_EQ(system.interruptDisposition(), InterruptDisposition::Ignored);
      ::raise(SIGINT);  // ignored: the test goes on
      if (fails) {
        lifecycle.endAfterFailure(Failure(FailureNumber::DiskFull));
      } else {
        lifecycle.endNormally();
      }
      // What comes back is the disposition found before start, not simply the default: a run
      // started with interrupts ignored leaves them ignored.
      EXPECT_EQ(system.interruptDisposition(), found);
      if (found == InterruptDisposition::Handled) {
        struct sigaction present {};
        sigaction(SIGINT, nullptr, &present);
        // Handled alone says only that some handler is installed; comparing addresses proves that
        // it is the same one as before.
        EXPECT_EQ(present.sa_handler, &handler);
      }
    }
  }
}

}  // namespace
}  // namespace zkl
