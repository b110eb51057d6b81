// The command line and standard error, with the real binary in fresh directories: every argument
// is answered without touching a file, the lock or the terminal; every failure is explained in
// one line on standard error, in the user's terms, while standard output keeps the bytes it has
// always had (the line of the failure location aside); the warnings; nothing on standard error
// for a clean job. The failures of the file system that a real directory cannot show run on the
// in-memory file system, through the same driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "sortjob/commandline.h"
#include "support/fake_terminal.h"
#include "support/memory_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::MemoryFileSystem;
using testing::TempDir;
using Outcome = testing::ProgramOutcome;

// The hex escape ends with its literal, so the blanks follow as separate characters: 3 bytes F9
// and 45 blanks, 48 bytes in all. The expected output of a good job and of a failed one both start
// with these bytes, so a change here reaches nearly all the tests of a run.
const std::string kStatusBytes = "\xF9\xF9\xF9" + std::string(45, ' ');
// Built from kStatusBytes, so it must stay below it: objects in one source file are initialised in
// the order of their definitions. There is no line end after the dots, and the tests compare the
// whole output for equality, so a line end added by the program would fail them.
const std::string kGoodOutput = kStatusBytes + "\r\nReturning to program for search...";

// Gives the text that belongs to a failure number, for failureOutput. A number that is not in the
// table gives "?" rather than an exception, so a case with such a number fails at its comparison,
// where the trace names it, and the cases after it still run.
std::string messageOf(int number) {
  static const std::map<int, std::string> messages = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {50, "FIELD overflow"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {70, "Permission denied"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  const auto found = messages.find(number);
  return found == messages.end() ? "?" : found->second;
}

// What a failing run writes on standard output, as it always has: the status text and the
// failure report, whose location names the module `module` (the line of the call masked).
std::string failureOutput(int number, std::string_view module) {
  // The XXXX must be the same four characters that masked() puts in, because the tests compare
  // this text with a masked output. The caller gives the module as four digits: "0003" makes
  // "0003:XXXX". The two blanks before "at address" belong to the expected bytes.
  return kStatusBytes + "\r\n" + messageOf(number) + " in module ZKLSORT  at address " +
         std::string(module) + ":XXXX\r\n";
}

// `output` with the line of its failure location masked.
std::string masked(std::string output) {
  // The report is looked for from the end, so earlier text with the same words would not be taken
  // for it. An output with no such report comes back unchanged, and the comparison in the test
  // then shows it as it is.
  const std::string mark = " at address ";
  const std::size_t at = output.rfind(mark);
  // After the mark the code expects 9 characters: four digits of the module, a colon and four
  // digits of the line. In " at address 0003:1234" the module and the colon take 5, so the 4
  // characters from there on become XXXX. The test of the length keeps the replacement inside the
  // string when the output ends early.
  if (at != std::string::npos && at + mark.size() + 9 <= output.size()) {
    output.replace(at + mark.size() + 5, 4, "XXXX");
  }
  return output;
}

// `pattern` with each "{dir}" replaced by `dir`.
std::string filled(std::string pattern, const std::string& dir) {
  // Each search begins again at the start of the string, so several marks in one pattern are all
  // filled, as in the lines that name the directory twice. It also means that `dir` must not hold
  // "{dir}" itself, or the loop would not end. The 5 is the length of the mark.
  for (std::size_t at; (at = pattern.find("{dir}")) != std::string::npos;)
    pattern.replace(at, 5, dir);
  return pattern;
}

// Runs the real binary in `dir` and returns its exit status and what it wrote on each stream. With
// no arguments it does the job that SORTJOB.ZKL in `dir` describes. The options are taken by
// value, so the settings made here do not reach the caller's copy.
Outcome runProgram(const fs::path& dir, const std::vector<std::string>& arguments = {},
                   testing::RunOptions options = {}) {
  // count() is used because operator[] would itself put an entry in the map. A test that has
  // chosen a value for NO87 keeps it; for the others the entry holds an empty optional, so the
  // tests state the variable explicitly in each run.
  if (options.environment.count("NO87") == 0) options.environment["NO87"] = std::nullopt;
  // This replaces a limit set by the caller. A run that waits for a lock it should not have asked
  // for, or that reads from an endless device, thus has a bound on its time.
  options.timeLimit = std::chrono::seconds(30);
  // The path of the binary comes first, as argument 0, and the caller's arguments follow in their
  // order, an empty string included.
  std::vector<std::string> argv{ZKL_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::runWith(dir, argv, options);
}

// The job file of a job, as a caller writes it: the texts in quotes, CR LF at the end.
std::string jobFile(std::string_view dataName, int recordLength, std::string_view keyType,
                    int keyLength, int keyOffset) {
  // jobFile("DATA.DAT", 4, "T", 4, 0) gives "DATA.DAT",4,"T",4,0 and CR LF. The quotes let a data
  // file name hold commas, blanks or control bytes and still be one item; a quote within the name
  // is not escaped, so names passed here must hold none. The numbers are written as given,
  // negative ones too.
  return "\"" + std::string(dataName) + "\"," + std::to_string(recordLength) + ",\"" +
         std::string(keyType) + "\"," + std::to_string(keyLength) + "," +
         std::to_string(keyOffset) + "\r\n";
}

// The function returns void because ASSERT_TRUE leaves by a plain return. A failed write therefore
// ends this function and marks the test as failed, but the caller goes on. An existing file is
// replaced, and binary mode keeps CR LF and lone LF as the test wrote them.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << path;
}

// Stream buffer iterators take the bytes as they are, blanks and line ends included, where
// formatted reading would skip them. A file that cannot be opened gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four records of 4 bytes, sorted on the whole record.
void smallJob(const fs::path& dir, std::string_view dataName = "DATA.DAT") {
  // The 16 bytes are in falling order, so the job has something to sort. `dataName` may hold a
  // directory, as in "sub/DATA.DAT", but that directory must exist already: write() makes the
  // file, not the way to it.
  write(dir / "SORTJOB.ZKL", jobFile(dataName, 4, "T", 4, 0));
  write(dir / dataName, "DDDDCCCCBBBBAAAA");
}

// `count` records of `recordLength` bytes of letters.
std::string letterRecords(int count, int recordLength) {
  // The letters depend on the two numbers alone, so two calls agree and a longer result starts
  // with a shorter one of the same record length. Record 0 of 8 bytes is ADGJMPSV and record 1 is
  // HKNQTWZC. As 7 and 26 share no factor, 26 records in a row begin with different letters;
  // record 26 repeats record 0, so larger inputs hold equal keys.
  std::string data;
  for (int n = 0; n < count; ++n) {
    for (int b = 0; b < recordLength; ++b)
      data.push_back(static_cast<char>('A' + (n * 7 + b * 3) % 26));
  }
  return data;
}

// A directory below `dir` whose absolute path has exactly `length` characters.
fs::path directoryOfLength(const fs::path& dir, std::size_t length) {
  // The path is made canonical first, because a symbolic link in the way to the temporary
  // directory would give the program a working directory of another length than the one counted
  // here. The path of `dir` must be short enough to leave room for a separator and a name.
  fs::path path = fs::canonical(dir);
  while (path.string().size() < length) {
    const std::size_t left = length - path.string().size() - 1;  // after the separator
    // Parts of 30 characters are added until at most 40 are left, and the last part takes these.
    // As a part of 30 is cut only from more than 40, at least 10 remain for the next one. From a
    // path of 20 to 116: 95 left gives 30 (51), 64 left gives 30 (82), 33 left gives 33 (116).
    const std::size_t part = left > 40 ? 30 : left;
    path /= std::string(part == 0 ? 1 : part, 'd');
  }
  fs::create_directories(path);
  return path;
}

// What a directory holds, entry by entry, as lstat sees it: kind and mode, size, and the times of
// change and of last access. With the times of last access set back an hour first (see
// ageAccessTimes), a read of a file shows in them. Nothing is read.
std::map<std::string, std::string> statusesOf(const fs::path& dir) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory lists its
  // entries in. Subdirectories appear as one entry and are not entered.
  std::map<std::string, std::string> statuses;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    // lstat looks at a symbolic link itself and not at its target. EXPECT_EQ stands here because
    // the function returns a value, which the ASSERT macros do not allow; the zeroed structure
    // gives the text defined values even if the call fails.
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    statuses[entry.path().filename().string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
        std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
  }
  return statuses;
}

// The bytes of each regular file in a directory.
std::map<std::string, std::string> contentsOf(const fs::path& dir) {
  // Unlike statusesOf this reads the files, so it can move their times of last access. Call it
  // before ageAccessTimes and, after the run, only once the statuses have been compared.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) contents[entry.path().filename().string()] = read(entry.path());
  }
  return contents;
}

// Sets each file's time of last access an hour before its time of change, so that a read of it
// moves its time of last access (on a file system that notes reads).
void ageAccessTimes(const fs::path& dir) {
  // File systems on Linux are often mounted so that a read updates the time of last access only if
  // that time is not later than the last change. Setting it an hour back makes even a single read
  // of a fresh file visible there.
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    // The first element is the time of last access, the second the time of change, which is handed
    // back with its nanoseconds so that it stays as it was. Take the statuses after this call: the
    // times it sets are part of what they record.
    const timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The command line.

std::string usageLine(std::string_view shown) {
  // `shown` is the argument as the program displays it, not as it was passed. The caller does the
  // shortening and the replacing of bytes itself, so the expected text does not rest on a copy of
  // the program's own rule.
  return "zklsort: unexpected argument \"" + std::string(shown) +
         "\"; usage: zklsort [--help | --version] (the job comes from SORTJOB.ZKL in the current "
         "directory)\n";
}

// --help, --version and every other argument are answered at once: with a job pending, NO87 set
// and the directory locked by another process (a run that took the lock would wait for it), the
// program writes its answer and nothing else, reads no file, makes none and deletes none.
TEST(StandardErrorTest, ArgumentsAreAnsweredWithoutTouchingAFile) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string output;
    std::string errors;
  };
  // The line names the first argument that does not fit. After a valid first argument that is the
  // second, even if it would be valid alone: "--version --help" names --help. An argument of 100
  // letters is shown as 60 and three dots, and control bytes and byte 127 as "?". The octal \177
  // is needed in "a\177b", since a hex escape would take the b as another digit.
  const std::vector<Case> cases = {
      {{"--help"}, 0, std::string(kHelpText), ""},
      {{"--version"}, 0, "zklsort " ZKL_VERSION "\n", ""},
      {{"--help", "x"}, 2, "", usageLine("x")},
      {{"x", "--help"}, 2, "", usageLine("x")},
      {{"--version", "--help"}, 2, "", usageLine("--help")},
      {{""}, 2, "", usageLine("")},
      {{"data.dat"}, 2, "", usageLine("data.dat")},
      {{"-h"}, 2, "", usageLine("-h")},
      {{"--HELP"}, 2, "", usageLine("--HELP")},
      {{"--help="}, 2, "", usageLine("--help=")},
      {{std::string(100, 'a')}, 2, "", usageLine(std::string(60, 'a') + "...")},
      {{"a\tb\x1b[2J"}, 2, "", usageLine("a?b?[2J")},
      {{"a\177b"}, 2, "", usageLine("a?b")},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& argument : c.arguments)
      name += "\"" + argument + "\" ";
    SCOPED_TRACE(name);
    const TempDir dir;
    // A complete job waits in the directory, so a program that overlooked its argument would have
    // something to run, and its work would show in the files.
    smallJob(dir.path());
    write(dir / "SRTDLIST.ZKL", "an old index");
    // The order of these steps matters. The contents are read first, which may move the times of
    // last access; then the times are set back; then the statuses are taken. In another order the
    // test's own reads would show up as a change, or hide one.
    const auto contents = contentsOf(dir.path());
    ageAccessTimes(dir.path());
    const auto before = statusesOf(dir.path());
    // The lock is taken on the directory itself, through a descriptor of this process. A program
    // that opens the directory anew and asks for the same lock would conflict with it. LOCK_NB
    // makes the test fail here instead of hanging if the lock cannot be had. It is let go after
    // the run.
    const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    testing::RunOptions options;
    // Because the entry is already in the map, runProgram leaves it as it is.
    options.environment["NO87"] = "off";
    const Outcome outcome = runProgram(dir.path(), c.arguments, options);
    ::close(lock);

    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.errors, c.errors);
    // The statuses are compared before the contents are read again, since that read can move the
    // times of last access. They would show a read by the program; the contents then show that no
    // file was rewritten with other bytes.
    EXPECT_EQ(statusesOf(dir.path()), before) << "a file was read, made, changed or deleted";
    EXPECT_EQ(contentsOf(dir.path()), contents);
  }
}

// A standard output that refuses the help text or the version (a full device, a closed
// descriptor) gets one line on standard error in the system's words and exit status 1, as the
// other tools give; nothing else runs, so the pending job, the lock's holder and every file stay.
TEST(StandardErrorTest, AnAnswerThatCannotBeWrittenIsAWriteError) {
  struct Case {
    std::string argument;
    std::string redirection;  // of the program's standard output, in the shell
    std::string errors;
  };
  // The device /dev/full refuses each write with "No space left on device", so the answer fails
  // after a good open. The redirection ">&-" closes the descriptor before the program starts, and
  // the write fails with "Bad file descriptor". The two words come from the system's own messages.
  const std::vector<Case> cases = {
      {"--version", ">/dev/full", "zklsort: write error: No space left on device\n"},
      {"--help", ">/dev/full", "zklsort: write error: No space left on device\n"},
      {"--version", ">&-", "zklsort: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument + " " + c.redirection);
    const TempDir dir;
    smallJob(dir.path());
    const auto contents = contentsOf(dir.path());
    ageAccessTimes(dir.path());
    const auto before = statusesOf(dir.path());
    const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    testing::RunOptions options;
    options.environment["NO87"] = "off";
    // This run does not go through runProgram, so the limit of 30 seconds is set here. It catches
    // a program that goes on to the job and waits for the lock.
    options.timeLimit = std::chrono::seconds(30);
    // The shell gets the binary and the argument as $0 and $1, so neither needs quoting within the
    // command. The redirection is joined to the command text, because the shell must read it as
    // syntax. With exec the program takes the shell's place, and the exit status and the error
    // text are the program's own.
    const Outcome outcome = testing::runWith(
        dir.path(),
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" " + c.redirection, ZKL_BINARY, c.argument}, options);
    ::close(lock);

    EXPECT_EQ(outcome.exitStatus, 1);
    // Nothing may arrive on the stream that the test captures: the answer went to the redirected
    // output, and the failure is told on standard error.
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(statusesOf(dir.path()), before) << "a file was read, made, changed or deleted";
    EXPECT_EQ(contentsOf(dir.path()), contents);
  }
}

// Checks the help text itself, without running the binary; that the binary prints just this text
// is tested with the arguments above.
TEST(StandardErrorTest, HelpSaysWhatTheProgramDoesWithWhichFiles) {
  const std::string help(kHelpText);
  EXPECT_TRUE(help.starts_with("Usage: zklsort [--help | --version]\n"));
  // The five items of the job file, the three fixed file names, the exit status, both options and
  // the manual page must each be mentioned somewhere. Their order and the words around them are
  // free.
  for (const char* words :
       {"data file name", "record length", "key type", "key length", "key offset", "SORTJOB.ZKL",
        "SRTDLIST.ZKL", "RUNSPOOL.IC", "exit status", "--help", "--version", "zklsort(1)"}) {
    EXPECT_NE(help.find(words), std::string::npos) << words;
  }
  // Walks from one line end to the next and holds each line to 92 characters, the line end not
  // counted. Text after the last line end would not be measured. The message shows the line that
  // is too long.
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 92u) << help.substr(start, end - start);
}

// ---------------------------------------------------------------------------------------------
// Failures, with the real binary.

struct FailureCase {
  // Shown in the trace of a failed check; it has no part in the run.
  std::string name;
  // Makes the files in the test's directory; returns the directory to run in.
  std::function<fs::path(const fs::path&)> setUp;
  // Serves twice: it is the exit status the program must give, and the number whose text the
  // report on standard output must show.
  int failure;
  std::string module;  // the module of the failure location: 0002 job file, 0003 runs, 0005 merge
  // The line on standard error, "{dir}" for the directory the run ran in.
  std::function<std::string(const std::string&)> line;
  // This member and the next have defaults, so a row may stop after its line. A row that gives a
  // file size limit must write out this one too, as the last row of the work file's cases does.
  bool unprivileged = false;  // run as a user for whom permissions hold
  // In bytes, for the files the program writes; empty for no limit. The test's own files are
  // written before the run and are not bound by it.
  std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
};

// The directory is known only once the case has been set up, so the text is filled in later. The
// pattern is captured by value, because the returned function lives on in the table after the
// argument is gone.
std::function<std::string(const std::string&)> at(std::string pattern) {
  return [pattern](const std::string& dir) { return filled(pattern, dir); };
}

// Returns `dir` so that a setup can be one expression. Empty `data` writes no data file at all,
// which is how the cases leave the name free or fill it with a link, a directory or a FIFO first.
// An empty data file has to be written separately. The job file is written even if it is empty.
fs::path withFiles(const fs::path& dir, std::string_view job, std::string_view data = {},
                   std::string_view dataName = "DATA.DAT") {
  write(dir / "SORTJOB.ZKL", job);
  if (!data.empty()) write(dir / dataName, data);
  return dir;
}

// Each case gets a temporary directory of its own, runs the program once, and checks the exit
// status, the whole of standard output and the whole of standard error. The checks do not stop the
// loop, so one failed case does not hide the others.
void runFailureCases(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir temp;
    // The setup may return a directory below the temporary one, and "{dir}" then stands for that
    // one. The canonical path is needed because the program's lines show the working directory as
    // the system gives it, with links resolved.
    const fs::path dir = fs::canonical(c.setUp(temp.path()));
    testing::RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    // The superuser may read and write files whatever their permissions say. Under such an
    // account, the cases that take permissions away would succeed if the program were not run as
    // another user.
    if (c.unprivileged) options.user = testing::unprivilegedUser(temp.path());
    const Outcome outcome = runProgram(dir, {}, options);
    EXPECT_EQ(outcome.exitStatus, c.failure);
    EXPECT_EQ(masked(outcome.output), failureOutput(c.failure, c.module));
    // The text is compared in full and not searched, so a second line or a stray warning fails the
    // case as well.
    EXPECT_EQ(outcome.errors, c.line(dir.string()));
    // What the test took away, it gives back, so that the directory can be removed.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
      // The owner's permissions are given back to an entry before the iterator moves on, so a
      // directory closed by the case can be entered on the next step. Links are passed over,
      // because fs::permissions follows them: it would fail on one that leads nowhere, or try to
      // change a device such as /dev/zero.
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
  }
}

TEST(StandardErrorTest, TheJobFileThatIsMissingOrEndsEarlyIsExplained) {
  // With LF alone, an unquoted first item runs on to the end of the file, so 1 item is counted.
  // With the name in quotes, the closing quote ends item 1, the record length swallows the rest,
  // and 2 are counted. The cases that have a job file also have a data file or fail before one is
  // needed, so the module stays 0002. An empty job file counts 0 items.
  runFailureCases({
      {"no job file", [](const fs::path& d) { return d; }, 53, "0002",
       at("zklsort: no job file SORTJOB.ZKL in {dir}; the calling program writes it there before "
          "it runs zklsort\n")},
      {"lines ended by LF alone",
       [](const fs::path& d) { return withFiles(d, "DATA.DAT\n4\nT\n4\n0\n", "DDDDCCCC"); }, 62,
       "0002",
       at("zklsort: the job file {dir}/SORTJOB.ZKL ends after 1 of its 5 items: its lines end "
          "with LF alone, which ends no item; end them with CR LF, or separate the items with "
          "commas\n")},
      {"quoted items, lines ended by LF alone",
       [](const fs::path& d) { return withFiles(d, "\"DATA.DAT\"\n4\n\"T\"\n4\n0\n", "DDDD"); }, 62,
       "0002",
       at("zklsort: the job file {dir}/SORTJOB.ZKL ends after 2 of its 5 items: its lines end "
          "with LF alone, which ends no item; end them with CR LF, or separate the items with "
          "commas\n")},
      {"three items", [](const fs::path& d) { return withFiles(d, "DATA.DAT,4,T\r\n", "DDDD"); },
       62, "0002",
       at("zklsort: the job file {dir}/SORTJOB.ZKL ends after 3 of its 5 items; it needs the data "
          "file name, record length, key type, key length and key offset\n")},
      {"an empty job file", [](const fs::path& d) { return withFiles(d, "", "DDDD"); }, 62, "0002",
       at("zklsort: the job file {dir}/SORTJOB.ZKL ends after 0 of its 5 items; it needs the data "
          "file name, record length, key type, key length and key offset\n")},
      {"a record length beyond 16 bits",
       [](const fs::path& d) { return withFiles(d, "DATA.DAT,99999,T,4,0\r\n", "DDDD"); }, 6,
       "0002",
       at("zklsort: record length \"99999\" (item 2 of the job file {dir}/SORTJOB.ZKL) is outside "
          "-32768 to 32767\n")},
      {"a key length that breaks its type mark",
       [](const fs::path& d) { return withFiles(d, "DATA.DAT,4,T,4.5%,0\r\n", "DDDD"); }, 13,
       "0002",
       at("zklsort: key length \"4.5%\" (item 4 of the job file {dir}/SORTJOB.ZKL) breaks its type "
          "mark \"%\": % follows a whole number of -32768 to 32767, & one of -2147483648 to "
          "2147483647\n")},
  });
}

TEST(StandardErrorTest, ADataFileThatCannotBeSortedIsNamedByItsPath) {
  const std::string job = jobFile("DATA.DAT", 4, "T", 4, 0);
  // These failures come when the data file is opened, in module 0003, after the job file has been
  // read. The lines show both the path that was looked up and the name as the job file gives it,
  // and an unprintable byte becomes "?" in both.
  runFailureCases({
      {"missing",
       [](const fs::path& d) { return withFiles(d, jobFile("missing.dat", 4, "T", 4, 0)); }, 53,
       "0003",
       at("zklsort: the data file {dir}/missing.dat (item 1 of the job file: \"missing.dat\") does "
          "not exist; check the data file name in the job file\n")},
      {"missing, its name holding byte 127, which a name may hold",
       [](const fs::path& d) { return withFiles(d, jobFile("a\177b.dat", 4, "T", 4, 0)); }, 53,
       "0003",
       at("zklsort: the data file {dir}/a?b.dat (item 1 of the job file: \"a?b.dat\") does not "
          "exist; check the data file name in the job file\n")},
      {"a symbolic link that leads nowhere",
       [job](const fs::path& d) {
         // withFiles gets no data here and must not: a write to DATA.DAT would go through the link
         // and create its target, and the case would be gone.
         fs::create_symlink("NOWHERE.DAT", d / "DATA.DAT");
         return withFiles(d, job);
       },
       53, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is a "
          "symbolic link to a file that does not exist\n")},
      {"a directory",
       [job](const fs::path& d) {
         fs::create_directory(d / "DATA.DAT");
         return withFiles(d, job);
       },
       75, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is a "
          "directory, not a regular file; zklsort reads its data only from a regular file\n")},
      {"a FIFO",
       [job](const fs::path& d) {
         // Only the job file is written after this. Opening a FIFO for writing waits for a reader,
         // so passing data to withFiles would block the test. EXPECT_EQ is used because the lambda
         // returns a path.
         EXPECT_EQ(::mkfifo((d / "DATA.DAT").c_str(), 0600), 0);
         return withFiles(d, job);
       },
       75, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is not a "
          "regular file but a FIFO, a device or a socket; zklsort reads its data only from a "
          "regular file\n")},
      {"a device",
       [](const fs::path& d) { return withFiles(d, jobFile("/dev/null", 4, "T", 4, 0)); }, 75,
       "0003",
       at("zklsort: the data file /dev/null (item 1 of the job file: \"/dev/null\") is not a "
          "regular file but a FIFO, a device or a socket; zklsort reads its data only from a "
          "regular file\n")},
      {"a link to a device",
       [job](const fs::path& d) {
         // The link leads to a device whose bytes never end, so a program that read it instead of
         // refusing it would run into the time limit.
         fs::create_symlink("/dev/zero", d / "DATA.DAT");
         return withFiles(d, job);
       },
       75, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is a "
          "symbolic link to a FIFO, a device or a socket, not to a regular file; zklsort reads its "
          "data only from a regular file\n")},
      {"the work file",
       [](const fs::path& d) {
         // The name is in small letters while the work file's own is in capitals: the two must be
         // taken for one file whatever the case of the letters. The work file gives failure 55,
         // the index file in the next case gives 75.
         return withFiles(d, jobFile("runspool.ic", 4, "T", 4, 0), "DDDD", "runspool.ic");
       },
       55, "0003",
       at("zklsort: the data file {dir}/runspool.ic (item 1 of the job file: \"runspool.ic\") is "
          "the work file, which the sort writes; sort a copy of it under another name\n")},
      {"the index file",
       [](const fs::path& d) {
         return withFiles(d, jobFile("SrtdList.Zkl", 4, "T", 4, 0), "DDDD", "SrtdList.Zkl");
       },
       75, "0003",
       at("zklsort: the data file {dir}/SrtdList.Zkl (item 1 of the job file: \"SrtdList.Zkl\") "
          "is the index file, which the sort writes; sort a copy of it under another name\n")},
      {"a hard link to the index file",
       [job](const fs::path& d) {
         // The data file has to exist before it can be given a second name. Both names then lead
         // to one file, and writing the index would destroy the data. The line names both paths,
         // since the names alone do not show why the file is refused.
         withFiles(d, job, "DDDD");
         fs::create_hard_link(d / "DATA.DAT", d / "SRTDLIST.ZKL");
         return d;
       },
       75, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is the "
          "index file {dir}/SRTDLIST.ZKL, which the sort writes; sort a copy of it under another "
          "name\n")},
      {"more than 32,767 records",
       [job](const fs::path& d) {
         withFiles(d, job);
         // resize_file needs a file to work on, and withFiles writes none when it is given no
         // data.
         write(d / "DATA.DAT", "");
         // The size is 2^32 + 1000 = 4,294,968,296 bytes, which at 4 bytes a record is
         // 1,073,742,074 records. Kept in 32 bits the size would be 1000 bytes, or 250 records,
         // and the job would seem possible. Growing a file this way writes no data, so on common
         // file systems it takes almost no room.
         fs::resize_file(d / "DATA.DAT", (std::uintmax_t{1} << 32) + 1000);
         return d;
       },
       6, "0003",
       at("zklsort: the data file {dir}/DATA.DAT holds 4,294,968,296 bytes, which at record "
          "length 4 (item 2) make 1,073,742,074 records, more than the 32,767 a sort can take; "
          "sort a smaller file, or check the record length\n")},
  });
}

TEST(StandardErrorTest, AWorkFileOrIndexFileThatCannotBeWrittenIsNamedByItsPath) {
  runFailureCases({
      {"the work file a symbolic link",
       [](const fs::path& d) {
         smallJob(d);
         // Writing through this link would create a file outside the job's directory. The refusal
         // does not depend on the target, which need not exist.
         fs::create_symlink("/tmp/NOWHERE", d / "RUNSPOOL.IC");
         return d;
       },
       75, "0003",
       at("zklsort: the work file {dir}/RUNSPOOL.IC is a symbolic link, and zklsort never writes "
          "through one; remove the link, and zklsort makes the file anew\n")},
      {"the work file a directory",
       [](const fs::path& d) {
         smallJob(d);
         fs::create_directory(d / "RUNSPOOL.IC");
         return d;
       },
       75, "0003",
       at("zklsort: the work file {dir}/RUNSPOOL.IC is a directory, not a regular file; remove it "
          "or move it away, and zklsort makes the file anew\n")},
      {"the index file a symbolic link",
       [](const fs::path& d) {
         smallJob(d);
         // This link leads to the data file, so it is found when the data file is opened, in
         // module 0003, and the line speaks of the data file. In the next case the link leads
         // elsewhere, and the refusal comes when the merge opens the index, in module 0005.
         fs::create_symlink(d / "DATA.DAT", d / "SRTDLIST.ZKL");
         return d;
       },
       75, "0003",
       at("zklsort: the data file {dir}/DATA.DAT (item 1 of the job file: \"DATA.DAT\") is the "
          "index file {dir}/SRTDLIST.ZKL, which the sort writes; sort a copy of it under another "
          "name\n")},
      {"the index file a symbolic link to another file",
       [](const fs::path& d) {
         smallJob(d);
         fs::create_symlink("/tmp/NOWHERE", d / "SRTDLIST.ZKL");
         return d;
       },
       75, "0005",
       at("zklsort: the index file {dir}/SRTDLIST.ZKL is a symbolic link, and zklsort never writes "
          "through one; remove the link, and zklsort makes the file anew\n")},
      {"the index file a FIFO",
       [](const fs::path& d) {
         smallJob(d);
         // Opening a FIFO for writing would wait for a reader, so a program that did not look at
         // the kind of file first would hang here until its time limit.
         EXPECT_EQ(::mkfifo((d / "SRTDLIST.ZKL").c_str(), 0600), 0);
         return d;
       },
       75, "0005",
       at("zklsort: the index file {dir}/SRTDLIST.ZKL is not a regular file but a FIFO, a device "
          "or a socket; remove it or move it away, and zklsort makes the file anew\n")},
      {"the index file a second name of a file outside",
       [](const fs::path& d) {
         // The job runs in "job", and the file it must not change lies in "other", outside the
         // working directory. Both names lead to one file, so the link count of 2 is the sign that
         // writing the index would change a file beyond the job.
         fs::create_directories(d / "job");
         fs::create_directories(d / "other");
         smallJob(d / "job");
         write(d / "other" / "KEEP.TXT", "kept");
         fs::create_hard_link(d / "other" / "KEEP.TXT", d / "job" / "SRTDLIST.ZKL");
         return d / "job";
       },
       75, "0005",
       at("zklsort: the index file {dir}/SRTDLIST.ZKL has 2 names (hard links), and zklsort never "
          "writes a file that has another name, which would change with it; remove the name "
          "SRTDLIST.ZKL (the file keeps its other names), and zklsort makes the file anew\n")},
      {"the work file a second name of a file outside",
       [](const fs::path& d) {
         // The same arrangement for the work file. It is opened before the runs are written, so
         // the refusal comes in module 0003 and not in the merge.
         fs::create_directories(d / "job");
         fs::create_directories(d / "other");
         smallJob(d / "job");
         write(d / "other" / "KEEP.TXT", "kept");
         fs::create_hard_link(d / "other" / "KEEP.TXT", d / "job" / "RUNSPOOL.IC");
         return d / "job";
       },
       75, "0003",
       at("zklsort: the work file {dir}/RUNSPOOL.IC has 2 names (hard links), and zklsort never "
          "writes a file that has another name, which would change with it; remove the name "
          "RUNSPOOL.IC (the file keeps its other names), and zklsort makes the file anew\n")},
      {"the file size limit",
       [](const fs::path& d) {
         // A work file record is 2 bytes longer than the key, so 20,000 records with a key of 10
         // make 240,000 bytes. The limit of 100 x 1024 = 102,400 bytes is reached on the way, and
         // the line gives that number. The count of records stays below the 32,767 that a sort
         // takes.
         return withFiles(d, jobFile("DATA.DAT", 20, "T", 10, 0), letterRecords(20000, 20));
       },
       61, "0003",
       at("zklsort: disk full: writing the work file {dir}/RUNSPOOL.IC stopped at 102,400 bytes: "
          "File too large; the file size limit of the process (ulimit -f) is lower than the file "
          "needs\n"),
       false, std::uint64_t{100} << 10},
  });
}

TEST(StandardErrorTest, PermissionsThatRefuseAFileAreExplained) {
  // Each case ends with true, so the program runs as a user for whom permissions hold. The setups
  // take a permission away after the files are written, because the test itself may need it for
  // writing them.
  runFailureCases({
      {"an unreadable data file",
       [](const fs::path& d) {
         smallJob(d);
         fs::permissions(d / "DATA.DAT", fs::perms::none);
         return d;
       },
       75, "0003",
       at("zklsort: cannot open the data file {dir}/DATA.DAT: Permission denied; zklsort needs "
          "permission to read it\n"),
       true},
      {"an unreadable job file",
       [](const fs::path& d) {
         smallJob(d);
         fs::permissions(d / "SORTJOB.ZKL", fs::perms::none);
         return d;
       },
       75, "0002",
       at("zklsort: cannot open the job file {dir}/SORTJOB.ZKL: Permission denied; zklsort needs "
          "permission to read it\n"),
       true},
      {"a directory in which no file may be deleted",
       [](const fs::path& d) {
         smallJob(d);
         // Read and search remain, write is gone. Deleting a file needs write permission for its
         // directory, not for the file, so the job file can be read and the run fails at its
         // delete, still in module 0002.
         fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
         return d;
       },
       75, "0002",
       at("zklsort: cannot delete the job file {dir}/SORTJOB.ZKL: Permission denied; zklsort "
          "needs permission to delete files in {dir}\n"),
       true},
      {"a directory on the way that may not be searched",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         smallJob(d, "sub/DATA.DAT");
         // Without permission to search it, nothing below "sub" can be looked at, even though its
         // names may be read. This has to follow smallJob, which writes the data file through the
         // same directory.
         fs::permissions(d / "sub", fs::perms::owner_read | fs::perms::owner_write);
         return d;
       },
       75, "0003",
       at("zklsort: cannot look at {dir}/sub/DATA.DAT while opening the data file: Permission "
          "denied; zklsort needs permission to search the directories on the way\n"),
       true},
      {"an index file that may only be read",
       [](const fs::path& d) {
         smallJob(d);
         write(d / "SRTDLIST.ZKL", "an old index");
         // The old index is written first and closed to writing afterwards. The runs are made
         // before the index is opened, so the failure names module 0005.
         fs::permissions(d / "SRTDLIST.ZKL", fs::perms::owner_read);
         return d;
       },
       75, "0005",
       at("zklsort: cannot write the index file {dir}/SRTDLIST.ZKL: it could be opened for "
          "reading only (Permission denied); zklsort needs permission to write it\n"),
       true},
  });
}

TEST(StandardErrorTest, ValuesOfTheJobThatDoNotFitTogetherNameTheirItems) {
  const auto job = [](int recordLength, int keyLength, int keyOffset) {
    // The values are captured by copy, since the returned setup runs later, when the parameters
    // are gone. All these cases share 16 bytes of data, so what differs between them is the job's
    // numbers alone.
    return [=](const fs::path& d) {
      return withFiles(d, jobFile("DATA.DAT", recordLength, "T", keyLength, keyOffset),
                       "DDDDCCCCBBBBAAAA");
    };
  };
  // The bound comes from the work file's records, which are 2 bytes longer than the key and hold
  // at most 32767 bytes: 32767 - 2 = 32765.
  const std::string keyRange = "the key length counts the bytes of the key, 0 to 32765\n";
  // Record length -1 stands for 128 bytes when the key is checked. A key of 4 at offset 0 fits
  // these, and the rest of the record, -1 - 4 - 0 = -5, is what fails, with 5. A key of 100 at
  // offset 40 ends at 140, beyond 128, and fails earlier, with 50. A negative length or offset
  // gives 5, and its line names the item at fault.
  runFailureCases({
      {"record length 0", job(0, 4, 0), 5, "0003",
       at("zklsort: record length 0 (item 2) is out of range; a record holds 1 to 32767 bytes\n")},
      {"record length -1 with a key that fits its 128 bytes", job(-1, 4, 0), 5, "0003",
       at("zklsort: record length -1 (item 2) makes the rest of the record, record length - key "
          "length - key offset, -5 bytes long; give the record length in bytes, 1 to 32767\n")},
      {"record length -1 with a key beyond its 128 bytes", job(-1, 100, 40), 50, "0003",
       at("zklsort: key offset 40 (item 5) plus key length 100 (item 4) is 140, more than the 128 "
          "bytes that record length -1 (item 2) stands for; the key must lie within the record\n")},
      {"a key beyond the record", job(8, 6, 4), 50, "0003",
       at("zklsort: key offset 4 (item 5) plus key length 6 (item 4) is 10, more than record "
          "length "
          "8 (item 2); the key must lie within the record\n")},
      {"a key offset beyond the record", job(8, 2, 10), 50, "0003",
       at("zklsort: key offset 10 (item 5) plus key length 2 (item 4) is 12, more than record "
          "length 8 (item 2); the key must lie within the record\n")},
      {"a negative key offset", job(8, 4, -2), 5, "0003",
       at("zklsort: key offset -2 (item 5) is negative; the key offset counts the bytes of the "
          "record ahead of the key, 0 or more\n")},
      {"key length -1", job(8, -1, 0), 5, "0003",
       at("zklsort: key length -1 (item 4) is negative; " + keyRange)},
      {"key length -3, a work file record of -1 bytes", job(8, -3, 0), 5, "0003",
       at("zklsort: key length -3 (item 4) is negative; " + keyRange)},
      {"key length -5", job(8, -5, 0), 5, "0003",
       at("zklsort: key length -5 (item 4) is negative; " + keyRange)},
      {"key length 32767", job(8, 32767, 0), 5, "0003",
       at("zklsort: key length 32767 (item 4) is too large: the work file's records, 2 bytes "
          "longer than the key, hold at most 32767 bytes, so the key length may be at most "
          "32765\n")},
  });
}

TEST(StandardErrorTest, DataFileNamesThatAreNotValidSayWhy) {
  const auto named = [](std::string name) {
    // The name is captured by value because the setup outlives the call. No data file is made: the
    // failures tested here must be found in the name, or on the way to the file, before the file
    // itself is looked for.
    return [name](const fs::path& d) { return withFiles(d, jobFile(name, 4, "T", 4, 0)); };
  };
  // 124 characters with the ending. With "C:", the working directory and a separator before it,
  // the full name is longer than 129 in the temporary directories used here.
  const std::string longName = std::string(120, 'x') + ".dat";
  // The quotes of the job file carry the name unchanged, so a comma or a tab reaches the check of
  // the name. The number depends on the reason: 64 for a name that is not valid, 52 for an empty
  // one, 76 for a drive or a directory that does not exist. A long name is shown by its first 60
  // characters; the slash and 59 letters make up the 60 in the last case.
  runFailureCases({
      {"a forbidden character", named("a+b.dat"), 64, "0003",
       at("zklsort: the data file name \"a+b.dat\" (item 1) holds \"+\", which a file name may not "
          "hold; a name holds no control byte and none of these: \" + , : ; < = > [ ] |\n")},
      {"a control byte", named("a\tb.dat"), 64, "0003",
       at("zklsort: the data file name \"a?b.dat\" (item 1) holds byte 9, which a file name may "
          "not "
          "hold; a name holds no control byte and none of these: \" + , : ; < = > [ ] |\n")},
      {"two dots", named("a.b.dat"), 64, "0003",
       at("zklsort: the data file name \"a.b.dat\" (item 1) has more than one dot in \"a.b.dat\"; "
          "each part of a name may hold one dot\n")},
      {"a wildcard", named("*.dat"), 64, "0003",
       at("zklsort: the data file name \"*.dat\" (item 1) holds a wildcard, * or ?; the job must "
          "name the data file exactly\n")},
      {"an empty name", named(""), 52, "0003",
       at("zklsort: the data file name (item 1 of the job file) is empty; the job file must name "
          "the data file\n")},
      {"another drive", named("D:X.DAT"), 76, "0003",
       at("zklsort: the data file name \"D:X.DAT\" (item 1) names drive \"D:\", but the only drive "
          "is C:, the root of the file system\n")},
      {"a missing directory", named("sub/x.dat"), 76, "0003",
       at("zklsort: the directory {dir}/sub on the way to the data file \"sub/x.dat\" (item 1) "
          "does not exist\n")},
      {"a file on the way",
       [](const fs::path& d) {
         // "sub" exists but is a file, so the way to the data file stops there. The line must say
         // this, and not that the directory does not exist as in the case before.
         write(d / "sub", "a file");
         return withFiles(d, jobFile("sub/x.dat", 4, "T", 4, 0));
       },
       76, "0003",
       at("zklsort: the directory {dir}/sub on the way to the data file \"sub/x.dat\" (item 1) is "
          "not a directory\n")},
      {"a full name longer than 129 characters", named(longName), 64, "0003",
       [longName](const std::string& dir) {
         // The numbers depend on the length of the temporary directory, so they are worked out
         // here. The 2 is for "C:". For a path of 20 characters the directory takes 22, the full
         // name has 22 + 1 + 124 = 147 characters, and 129 - 22 - 1 = 106 are left for the name.
         const std::size_t directory = 2 + dir.size();
         return "zklsort: the data file name \"" + std::string(60, 'x') +
                "...\" (item 1) makes a full name of " +
                std::to_string(directory + 1 + longName.size()) +
                " characters, more than the 129 a full name may have; the working directory " +
                dir + " takes " + std::to_string(directory) +
                " of them (as C: and its path), leaving " + std::to_string(129 - directory - 1) +
                " for the name; use a shorter name, or a directory with a shorter path\n";
       }},
      {"an absolute full name longer than 129 characters",
       named("/" + std::string(130, 'x') + "/a.dat"), 64, "0003",
       at("zklsort: the data file name \"/" + std::string(59, 'x') +
          "...\" (item 1) makes a full name of 139 characters, more than the 129 a full name may "
          "have; use a shorter path\n")},
  });
}

// The working directory leaves room for the fixed names only up to a path of 114 characters: at
// 116 the job file's full name is too long, at 115 the index file's alone (looked up when the data
// file is opened, which must not be the index file). A data file given the index file's name is
// named as the data file, item 1: its own name fails first.
TEST(StandardErrorTest, AWorkingDirectoryWithAPathTooLongIsExplained) {
  // A full name is "C:", the path, a separator and the file's name. At 116 the job file has 2 +
  // 116 + 1 + 11 = 130 characters, one too many. At 115 it has 129 and passes, but the index file,
  // whose name has 12, reaches 130. At 114 the index file has 129 as well, which is why the lines
  // advise that number.
  runFailureCases({
      {"a path of 116 characters",
       [](const fs::path& d) {
         // The returned directory lies several levels below the temporary one, and the program
         // runs there, so "{dir}" is the long path.
         const fs::path dir = directoryOfLength(d, 116);
         smallJob(dir);
         return dir;
       },
       64, "0002",
       at("zklsort: the full name of the job file SORTJOB.ZKL in the working directory {dir} has "
          "130 characters, more than the 129 a full name may have; the working directory takes "
          "118 of them (as C: and its path); run zklsort in a directory whose path has at most "
          "114 characters\n")},
      {"a path of 115 characters",
       [](const fs::path& d) {
         const fs::path dir = directoryOfLength(d, 115);
         smallJob(dir);
         return dir;
       },
       64, "0003",
       at("zklsort: the full name of the index file SRTDLIST.ZKL in the working directory {dir} "
          "has 130 characters, more than the 129 a full name may have; the working directory takes "
          "117 of them (as C: and its path); run zklsort in a directory whose path has at most "
          "114 characters\n")},
      {"a path of 115 characters and a data file named SRTDLIST.ZKL",
       [](const fs::path& d) {
         const fs::path dir = directoryOfLength(d, 115);
         // Same length of path, but now the data file bears the long name: 2 + 115 + 1 + 12 = 130.
         // The line gives the room left for a name, 129 - 117 - 1 = 11, because here a shorter
         // data file name would help, while a fixed name cannot be changed.
         smallJob(dir, "SRTDLIST.ZKL");
         return dir;
       },
       64, "0003",
       at("zklsort: the data file name \"SRTDLIST.ZKL\" (item 1) makes a full name of 130 "
          "characters, more than the 129 a full name may have; the working directory {dir} takes "
          "117 of them (as C: and its path), leaving 11 for the name; use a shorter name, or a "
          "directory with a shorter path\n")},
  });
}

TEST(StandardErrorTest, NumericKeysThatFailSayWhichRecordAndWhy) {
  runFailureCases({
      {"a value with no key text that fits",
       [](const fs::path& d) {
         // Three records of 4 bytes: "  12", "12E3" and "   7". The second is read as 12000, which
         // takes 5 characters when written back and does not fit a key of 4, although its original
         // text did.
         return withFiles(d, jobFile("DATA.DAT", 4, "N", 4, 0), "  1212E3   7");
       },
       5, "0003",
       at("zklsort: the numeric key of record 2 in the data file {dir}/DATA.DAT, 12000, needs 5 "
          "bytes to be written back (\"12000\"), more than key length 4 (item 4); widen the key "
          "field to at least 5 bytes\n")},
      {"a value with no key text that fits, in the second batch",
       [](const fs::path& d) {
         // A batch holds 2000 records, so record 2345 is the 345th of the second one. The expected
         // line says 2,345: the number must count from the start of the file, not of the batch.
         std::string data;
         // Each piece must be exactly 10 characters, since nothing separates the records.
         // "&H80000000" has 10 as it stands; the other numbers are below 2500 and are filled up
         // with blanks. The hexadecimal value is -2147483648, which takes 11 characters in
         // decimal.
         for (int n = 1; n <= 2500; ++n)
           data += n == 2345 ? "&H80000000"
                             : std::to_string(n * 7 % 2500) +
                                   std::string(10 - std::to_string(n * 7 % 2500).size(), ' ');
         return withFiles(d, jobFile("DATA.DAT", 10, "N", 10, 0), data);
       },
       5, "0003",
       at("zklsort: the numeric key of record 2,345 in the data file {dir}/DATA.DAT, -2147483648, "
          "needs 11 bytes to be written back (\"-2147483648\"), more than key length 10 (item 4); "
          "widen the key field to at least 11 bytes\n")},
      {"a type mark that does not fit the number",
       [](const fs::path& d) {
         // Three records of 6 bytes; the second is "12.5% ". The mark % asks for a whole number,
         // so the number itself can be read but contradicts its mark. The line shows the key
         // without the blank that follows it.
         return withFiles(d, jobFile("DATA.DAT", 6, "N", 6, 0), "1     12.5% 3     ");
       },
       13, "0003",
       at("zklsort: the numeric key \"12.5%\" of record 2 in the data file {dir}/DATA.DAT breaks "
          "its type mark \"%\": % follows a whole number of -32768 to 32767, & one of -2147483648 "
          "to 2147483647; correct the key or drop the mark\n")},
      {"a number too large",
       [](const fs::path& d) {
         // 1E400 is beyond the largest double, about 1.8E308. It stands in record 3, after two
         // good ones, so the line has to count the records correctly.
         return withFiles(d, jobFile("DATA.DAT", 6, "N", 6, 0), "1     3     1E400 ");
       },
       6, "0003",
       at("zklsort: the numeric key \"1E400\" of record 3 in the data file {dir}/DATA.DAT is too "
          "large: numbers reach only about 1.8E308\n")},
  });
}

// A key too long for a batch of 2000 records in the text store: the line says the largest key
// length that fits, and that one does, while one more does not.
TEST(StandardErrorTest, AKeyTooLongForABatchNamesTheLargestThatFits) {
  // The three groups are the record, the key length and the largest key length that fits. The
  // directory is matched as a run of characters other than blanks, so the path of the temporary
  // directory must hold no blank.
  const std::regex line(
      "zklsort: out of string space at record ([0-9,]+) of the data file [^ ]+/DATA.DAT: 2,000 "
      "sort records of key length ([0-9]+) \\(item 4\\) do not fit in the sort's 61,082-byte "
      "store; a full batch of 2,000 records fits a key length of at most ([0-9]+) here\n");
  // Both kinds of key go through the same checks, because the advice must hold for each of them.
  for (const bool numeric : {false, true}) {
    SCOPED_TRACE(numeric ? "numeric" : "text");
    const int recordLength = 40;
    std::string data;
    for (int n = 0; n < 3000; ++n) {
      // 7919 is a prime that does not divide 3000, so the numeric keys are the numbers 0 to 2999,
      // each once, in a mixed order. The text keys share 8 letters and differ in the number after
      // them. Each record is then filled up with blanks to 40 bytes, which leaves room for the
      // longest key tried.
      std::string key =
          numeric ? std::to_string(n * 7919 % 3000) : letterRecords(1, 8) + std::to_string(n);
      key.resize(recordLength, ' ');
      data += key;
    }
    // Each call needs a new directory: a run deletes its job file, and what an earlier run left
    // behind would change the starting point of the next. The data stays the same, so the key
    // length is the one difference between the runs.
    const auto runWithKey = [&](const TempDir& dir, int keyLength) {
      withFiles(dir.path(), jobFile("DATA.DAT", recordLength, numeric ? "N" : "T", keyLength, 0),
                data);
      return runProgram(dir.path());
    };
    const TempDir dir;
    // A sort record is 2 bytes longer than its key, so 2000 records with a key of 30 need 2000 x
    // 32 = 64,000 bytes, more than the 61,082 of the store. 3000 records make sure that there is a
    // full batch.
    const Outcome tooLong = runWithKey(dir, 30);
    EXPECT_EQ(tooLong.exitStatus, 14);
    EXPECT_EQ(masked(tooLong.output), failureOutput(14, "0003"));
    std::smatch match;
    // ASSERT_TRUE ends the test here if the line has another form, since the groups read below
    // would be empty. The match refers to the characters in tooLong.errors, so that string has to
    // live as long as the match is used.
    ASSERT_TRUE(std::regex_match(tooLong.errors, match, line)) << tooLong.errors;
    EXPECT_EQ(match[2], "30");
    const int largest = std::stoi(match[3]);
    // The bounds are wide on purpose: the exact number depends on what else is in the store. It
    // must be less than the 30 that just failed, and a number below 18 would be poor advice.
    EXPECT_GE(largest, 18);
    EXPECT_LT(largest, 30);

    const TempDir fits;
    // The two runs from here on test the advice itself. The key length that was named must sort
    // without an error, and the next one must fail again, so the number can be neither too large
    // nor too small.
    const Outcome atLargest = runWithKey(fits, largest);
    EXPECT_EQ(atLargest.exitStatus, 0) << atLargest.errors;
    EXPECT_EQ(atLargest.errors, "");
    const TempDir oneMore;
    const Outcome beyond = runWithKey(oneMore, largest + 1);
    EXPECT_EQ(beyond.exitStatus, 14) << beyond.errors;
  }
}

// A job of fewer records than a batch is told what fits a batch of as many records as it has;
// that key length does, one more does not.
TEST(StandardErrorTest, AKeyTooLongForASmallJobNamesWhatFitsItsRecords) {
  // 1000 records of 500 bytes, each a number below 1000 with blanks after it. 7919 shares no
  // factor with 1000, so no number comes twice.
  std::string amounts;
  for (int n = 0; n < 1000; ++n) {
    std::string amount = std::to_string(n * 7919 % 1000);
    amount.resize(500, ' ');
    amounts += amount;
  }
  // Here the line must speak of 1,000 records and not of 2,000. Advice for a full batch would be
  // too strict for a job that never fills one.
  const std::regex line(
      "zklsort: out of string space at record [0-9,]+ of the data file [^ ]+/DATA.DAT: 1,000 "
      "sort records of key length 500 \\(item 4\\) do not fit in the sort's 61,082-byte store; a "
      "batch of 1,000 records fits a key length of at most ([0-9]+) here\n");
  for (const auto& [keyType, data] :
       {std::pair<std::string, std::string>{"T", letterRecords(1000, 500)},
        std::pair<std::string, std::string>{"N", amounts}}) {
    SCOPED_TRACE("key type " + keyType);
    // As in the test above, each run gets a directory of its own, and the key length is all that
    // changes.
    const auto runWithKey = [&](const TempDir& dir, int keyLength) {
      withFiles(dir.path(), jobFile("DATA.DAT", 500, keyType, keyLength, 0), data);
      return runProgram(dir.path());
    };
    const TempDir dir;
    const Outcome outcome = runWithKey(dir, 500);
    EXPECT_EQ(outcome.exitStatus, 14);
    EXPECT_EQ(masked(outcome.output), failureOutput(14, "0003"));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(outcome.errors, match, line)) << outcome.errors;
    const int largest = std::stoi(match[1]);
    const TempDir fits;
    // The key length named in the line is put to the test: it must work, and one more must fail.
    // This shows that the number was worked out for the 1000 records of this job.
    const Outcome atLargest = runWithKey(fits, largest);
    EXPECT_EQ(atLargest.exitStatus, 0) << atLargest.errors;
    EXPECT_EQ(atLargest.errors, "");
    const TempDir oneMore;
    EXPECT_EQ(runWithKey(oneMore, largest + 1).exitStatus, 14);
  }
}

// The text store's room for a file's record buffer, and for the merge's copies of sort records.
TEST(StandardErrorTest, RoomThatTheTextStoreLacksIsExplained) {
  {
    SCOPED_TRACE("a record buffer");
    const TempDir dir;
    // One record of 30,000 bytes. The buffer holds the record and the name of the file, so its
    // size begins with 30,0 and the last two digits depend on the name. The run fails with 7
    // before it has sorted anything, in module 0003.
    withFiles(dir.path(), jobFile("DATA.DAT", 30000, "T", 30000, 0), std::string(30000, 'A'));
    const Outcome outcome = runProgram(dir.path());
    EXPECT_EQ(outcome.exitStatus, 7);
    EXPECT_EQ(masked(outcome.output), kStatusBytes +
                                          "\r\nOut of memory in module ZKLSORT  at address "
                                          "0003:XXXX\r\n");
    EXPECT_TRUE(std::regex_match(
        outcome.errors,
        std::regex("zklsort: no room for the record buffer of the data file \\(a record, and its "
                   "name\\): its 30,0[0-9]{2} bytes do not fit in the [0-9,]+ bytes left of the "
                   "sort's 61,082-byte store; use shorter records\n")))
        << outcome.errors;
  }
  // Some number of records of 5,000 bytes leaves room for the batch but not for the merge's
  // copies, whatever the directory's name.
  bool merged = false;
  // The name of the directory takes room in the store too, so the number of records that just fits
  // is not fixed, and the test looks for it. Twelve records of 5,000 + 2 bytes make 60,024, still
  // below 61,082; thirteen would make 65,026, so going further could not help.
  for (int records = 1; records <= 12 && !merged; ++records) {
    SCOPED_TRACE(std::to_string(records) + " records");
    const TempDir dir;
    withFiles(dir.path(), jobFile("DATA.DAT", 5000, "T", 5000, 0), letterRecords(records, 5000));
    const Outcome outcome = runProgram(dir.path());
    // Passes over the runs that succeed and those that fail while a batch is read, in module 0003.
    // The location in the output tells the two kinds of failure 14 apart.
    if (outcome.exitStatus != 14 || outcome.output.find("0005:") == std::string::npos) continue;
    merged = true;
    EXPECT_EQ(masked(outcome.output), failureOutput(14, "0005"));
    // The same lack of room can show at three points of the merge, depending on how much the
    // directory's name takes, so the pattern allows for each of them. The rest of the line is the
    // same for all three.
    EXPECT_TRUE(std::regex_match(
        outcome.errors,
        std::regex("zklsort: out of string space while (opening the index file|starting the "
                   "merge|merging 1 run into the index file [^ ]+/SRTDLIST.ZKL): the merge's "
                   "copies of sort records of key length 5000 \\(item 4\\) \\+ 2 bytes do not "
                   "fit in the sort's 61,082-byte store beside the run tables; use a shorter "
                   "key\n")))
        << outcome.errors;
  }
  // Without this check the test would pass if none of the runs had failed in the merge, having
  // tested nothing.
  EXPECT_TRUE(merged) << "no case failed in the merge";
}

// ---------------------------------------------------------------------------------------------
// Failures of the file system, on the in-memory file system through the same driver.

struct FaultCase {
  const char* name;
  // Called once the files of the job are in place and before the run starts. It can make a call
  // fail, add files or links, or arrange a change for a later moment.
  std::function<void(MemoryFileSystem&)> fault;
  int failure;
  std::string module;
  std::string line;
};

// A job of 3000 records of 8 bytes in /jobs, sorted in two runs, beside an older index file of
// 8000 bytes that is cut to the new one's 6000, on `fs`.
testing::FakeRun runWithFaultOn(MemoryFileSystem& fs,
                                const std::function<void(MemoryFileSystem&)>& fault) {
  // The job names "Data.dat" while the file is "data.DAT", so the lookup must find it whatever the
  // case of its letters. The lines then show the path with the real name and the item with the
  // name as written. 3000 records make runs of 2000 and 1000.
  fs.addDirectory("/jobs");
  fs.addFile("/jobs/SORTJOB.ZKL", jobFile("Data.dat", 8, "T", 4, 2));
  fs.addFile("/jobs/data.DAT", letterRecords(3000, 8));
  // The old index is longer than the new one, 8000 bytes against 3000 x 2 = 6000. It therefore has
  // to be cut, and the case in which the cut fails can occur.
  fs.addFile("/jobs/SRTDLIST.ZKL", std::string(8000, 'x'));
  // Outside the job's directory, for the second names that some cases give to the index or the
  // work file.
  fs.addDirectory("/keep");
  fs.setCurrentDirectory("/jobs");
  fs.setRecording(false);
  // This comes last because several cases add a link to a file made above, which must exist by
  // then.
  fault(fs);
  return testing::runOnFakes(fs);
}

// For the cases that need the result of the run alone; the file system is gone on return. A test
// that looks at the files afterwards calls runWithFaultOn with its own.
testing::FakeRun runWithFault(const std::function<void(MemoryFileSystem&)>& fault) {
  MemoryFileSystem fs;
  return runWithFaultOn(fs, fault);
}

// The changes that other programs make to the run's files while it runs, each just before a call
// of the run on a file (MemoryFileSystem::beforeCallOn): the data file cut to 160 records or
// written with other bytes of its length before it is read; a hard link to it, or the data file
// itself, put in the index file's place just before the index file's open; the job file taken away
// between its read and its delete; the work file's name given to another file, or taken away,
// between its close and its delete.
void cutDataFile(MemoryFileSystem& fs) {
  // The file shrinks from 24,000 to 160 x 8 = 1,280 bytes after its records were counted. The
  // bytes that remain are the same as before, so the size is what gives the change away.
  fs.beforeCallOn(testing::FsCall::Read, "/jobs/data.DAT", 1, [](MemoryFileSystem& tree) {
    tree.setContents("/jobs/data.DAT", letterRecords(160, 8));
  });
}
void rewriteDataFile(MemoryFileSystem& fs) {
  // Leaving out the first of 3001 records gives 24,000 bytes again, but each record now holds what
  // the next one held. The size says nothing here, so the change has to be noticed in another way.
  fs.beforeCallOn(testing::FsCall::Read, "/jobs/data.DAT", 1, [](MemoryFileSystem& tree) {
    tree.setContents("/jobs/data.DAT", letterRecords(3001, 8).substr(8));
  });
}
void linkDataFileAsIndex(MemoryFileSystem& fs) {
  // By this moment the check that the data file is not the index file has already passed, at the
  // opening of the data file. The change comes between that check and the write, so the index must
  // be looked at again when it is opened.
  fs.beforeCallOn(testing::FsCall::Open, "/jobs/SRTDLIST.ZKL", 1, [](MemoryFileSystem& tree) {
    tree.remove("/jobs/SRTDLIST.ZKL");
    tree.addHardLink("/jobs/data.DAT", "/jobs/SRTDLIST.ZKL");
  });
}
void moveDataFileToIndex(MemoryFileSystem& fs) {
  fs.beforeCallOn(testing::FsCall::Open, "/jobs/SRTDLIST.ZKL", 1, [](MemoryFileSystem& tree) {
    // The data file now stands in the place of the old index, and its own name is gone. Unlike the
    // case with a link, it has a single name, so the number of names gives no warning.
    tree.renameEntry("/jobs/data.DAT", "/jobs/SRTDLIST.ZKL");
  });
}
void removeJobFile(MemoryFileSystem& fs) {
  // Its one close follows its read.
  fs.beforeCallOn(testing::FsCall::Close, "/jobs/SORTJOB.ZKL", 1,
                  [](MemoryFileSystem& tree) { tree.remove("/jobs/SORTJOB.ZKL"); });
}
void replaceWorkFile(MemoryFileSystem& fs) {
  // The work file's one close is its last: the handle of its creation is its open.
  fs.beforeCallOn(testing::FsCall::Close, "/jobs/RUNSPOOL.IC", 1, [](MemoryFileSystem& tree) {
    // The name is the same, but it now stands for another file. To leave that file alone, the run
    // has to compare the file with the one it made, and not just find the name.
    tree.addFile("/jobs/RUNSPOOL.IC", "another program's");
  });
}

TEST(StandardErrorTest, FailuresOfTheFileSystemAreExplained) {
  using testing::FsCall;
  // The numbers count the run's writes: the first is run 1, the second run 2 (records 2,001 to
  // 3,000), the third the index. Run 1 is 2000 records of 4 + 2 bytes, 12,000 in all, so a stop at
  // 5,000 falls within it. The words after the path come from the error number, and the advice
  // after them differs with the error and with the file.
  const std::vector<FaultCase> cases = {
      {"a disk full while the work file is written",
       [](MemoryFileSystem& fs) { fs.shortWrite(1, 5000, ENOSPC); }, 61, "0003",
       "zklsort: disk full: writing the work file /jobs/RUNSPOOL.IC stopped at 5,000 bytes: No "
       "space left on device; free some room on its file system\n"},
      {"a write that stops short naming no error",
       [](MemoryFileSystem& fs) { fs.shortWrite(1, 5000, 0); }, 61, "0003",
       "zklsort: disk full: writing the work file /jobs/RUNSPOOL.IC stopped at 5,000 bytes: the "
       "system took no more bytes; free some room on its file system\n"},
      {"a disk full while the index file is written",
       [](MemoryFileSystem& fs) { fs.shortWrite(3, 1000, EDQUOT); }, 61, "0005",
       "zklsort: disk full: writing the index file /jobs/SRTDLIST.ZKL stopped at 1,000 bytes: "
       "Disk quota exceeded; the disk quota of the user is used up\n"},
      {"no room for another directory entry",
       [](MemoryFileSystem& fs) { fs.failCall(FsCall::Create, 1, ENOSPC); }, 67, "0003",
       "zklsort: cannot create the work file /jobs/RUNSPOOL.IC: No space left on device; its file "
       "system has no room for another file\n"},
      {"no permission to create the work file",
       [](MemoryFileSystem& fs) { fs.failCall(FsCall::Create, 1, EACCES); }, 75, "0003",
       "zklsort: cannot create the work file /jobs/RUNSPOOL.IC: Permission denied; zklsort needs "
       "permission to create files in /jobs\n"},
      {"a read-only file system", [](MemoryFileSystem& fs) { fs.setWriteProtected(true); }, 70,
       "0002",
       "zklsort: cannot delete the job file /jobs/SORTJOB.ZKL: Read-only file system; its file "
       "system is mounted read-only\n"},
      {"no free descriptor for the job file",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Open, "/jobs/SORTJOB.ZKL", EMFILE); }, 53,
       "0002",
       "zklsort: cannot open the job file /jobs/SORTJOB.ZKL: Too many open files; the process has "
       "no free file descriptor: the calling program should leave some free, or raise the limit "
       "(ulimit -n)\n"},
      {"no free descriptor for the data file",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Open, "/jobs/data.DAT", EMFILE); }, 75,
       "0003",
       "zklsort: cannot open the data file /jobs/data.DAT: Too many open files; the process has no "
       "free file descriptor: the calling program should leave some free, or raise the limit "
       "(ulimit -n)\n"},
      {"no free descriptor in the system",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Open, "/jobs/data.DAT", ENFILE); }, 75,
       "0003",
       "zklsort: cannot open the data file /jobs/data.DAT: Too many open files in system; the "
       "system has no free file descriptor\n"},
      {"no memory for the listing of the directory in which the work file is looked up",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::List, "/jobs", ENOMEM); }, 7, "0003",
       "zklsort: out of memory while opening the work file: the memory of the process is "
       "exhausted; raise its memory limit (ulimit -v) if one is set\n"},
      {"the directory in which the work file is looked up cannot be read",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::List, "/jobs", EACCES); }, 75, "0003",
       "zklsort: cannot read the directory /jobs while opening the work file: Permission denied; "
       "zklsort needs permission to read that directory\n"},
      {"the directory that holds the data file cannot be read",
       [](MemoryFileSystem& fs) {
         // With a work file already there, the refused listing is first met when the data file is
         // looked up. Without one, as in the case before, it is met at the work file, and the line
         // names that one instead.
         fs.addFile("/jobs/RUNSPOOL.IC", "");
         fs.failPath(FsCall::List, "/jobs", EACCES);
       },
       75, "0003",
       "zklsort: cannot read the directory /jobs while opening the data file: Permission denied; "
       "zklsort needs permission to read that directory\n"},
      {"a device failure reading the data file",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Read, "/jobs/data.DAT", EIO); }, 57, "0003",
       "zklsort: cannot read the data file /jobs/data.DAT: Input/output error; the device reports "
       "a failure: check the disk\n"},
      {"another program holds the work file",
       [](MemoryFileSystem& fs) {
         // The file has to exist for the run to open it. In the cases above there is none yet, and
         // the failure comes from its creation.
         fs.addFile("/jobs/RUNSPOOL.IC", "");
         fs.failPath(FsCall::Open, "/jobs/RUNSPOOL.IC", EBUSY);
       },
       70, "0003",
       "zklsort: cannot open the work file /jobs/RUNSPOOL.IC: Device or resource busy; another "
       "program holds the file\n"},
      {"no memory for the write of the second run",
       [](MemoryFileSystem& fs) { fs.failCall(FsCall::Write, 2, ENOMEM); }, 7, "0003",
       "zklsort: out of memory while writing run 2 (records 2,001 to 3,000) to the work file "
       "/jobs/RUNSPOOL.IC: the memory of the process is exhausted; raise its memory limit "
       "(ulimit -v) if one is set\n"},
      {"the index file cannot be cut",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Truncate, "/jobs/SRTDLIST.ZKL", EIO); }, 57,
       "0005",
       "zklsort: cannot cut the index file /jobs/SRTDLIST.ZKL: Input/output error; the device "
       "reports a failure: check the disk\n"},
      {"the index file cannot be closed",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Close, "/jobs/SRTDLIST.ZKL", EIO); }, 57,
       "0005",
       "zklsort: cannot close the index file /jobs/SRTDLIST.ZKL: Input/output error; the device "
       "reports a failure: check the disk\n"},
      {"the work file cannot be deleted",
       [](MemoryFileSystem& fs) { fs.failPath(FsCall::Remove, "/jobs/RUNSPOOL.IC", EACCES); }, 75,
       "0005",
       "zklsort: cannot delete the work file /jobs/RUNSPOOL.IC: Permission denied; zklsort needs "
       "permission to delete files in /jobs\n"},
      {"the working directory cannot be found",
       [](MemoryFileSystem& fs) { fs.failCall(FsCall::CurrentDirectory, 1, EACCES); }, 75, "0002",
       "zklsort: cannot find the working directory while reading the job file: Permission denied; "
       "zklsort needs permission to search the directories on the way\n"},
      {"the data file cut while it is sorted", cutDataFile, 57, "0003",
       "zklsort: the data file /jobs/data.DAT (item 1 of the job file: \"Data.dat\") changed while "
       "it was being sorted: it held 24,000 bytes when its records were counted and holds 1,280 "
       "now, so an index would not describe it and none was written; let no program change the "
       "data file until zklsort has ended, and run the job again\n"},
      {"the data file written while it is sorted", rewriteDataFile, 57, "0003",
       "zklsort: the data file /jobs/data.DAT (item 1 of the job file: \"Data.dat\") changed while "
       "it was being sorted: it was written to, or given or deprived of a name, after its 24,000 "
       "bytes were counted, so an index would not describe it and none was written; let no program "
       "change the data file until zklsort has ended, and run the job again\n"},
      {"a hard link to the data file put in the index file's place", linkDataFileAsIndex, 75,
       "0005",
       "zklsort: the index file /jobs/SRTDLIST.ZKL is another name (a hard link) of the data file "
       "/jobs/data.DAT (item 1 of the job file: \"Data.dat\"), which zklsort never writes: that "
       "name was given to it while the run went on; remove the name SRTDLIST.ZKL (the data file "
       "keeps its own), and run the job again\n"},
      {"the data file moved to the index file's name", moveDataFileToIndex, 75, "0005",
       "zklsort: the index file /jobs/SRTDLIST.ZKL is the data file /jobs/data.DAT (item 1 of the "
       "job file: \"Data.dat\"), which zklsort never writes: the data file was moved to that name "
       "while the run went on; give it its own name back, and run the job again\n"},
      {"the index file with a second name",
       [](MemoryFileSystem& fs) { fs.addHardLink("/jobs/SRTDLIST.ZKL", "/keep/INDEX.OLD"); }, 75,
       "0005",
       "zklsort: the index file /jobs/SRTDLIST.ZKL has 2 names (hard links), and zklsort never "
       "writes a file that has another name, which would change with it; remove the name "
       "SRTDLIST.ZKL (the file keeps its other names), and zklsort makes the file anew\n"},
      {"a second name given to the work file between its creation and the look at it",
       [](MemoryFileSystem& fs) {
         // Two names are added after the work file was made and before its status is asked for, so
         // the run finds 3. Refusing a link that was there beforehand would not be enough; the
         // check must look at the file once it is open.
         fs.beforeCallOn(FsCall::StatusOf, "/jobs/RUNSPOOL.IC", 1, [](MemoryFileSystem& tree) {
           tree.addHardLink("/jobs/RUNSPOOL.IC", "/keep/A");
           tree.addHardLink("/jobs/RUNSPOOL.IC", "/keep/B");
         });
       },
       75, "0003",
       "zklsort: the work file /jobs/RUNSPOOL.IC has 3 names (hard links), and zklsort never "
       "writes a file that has another name, which would change with it; remove the name "
       "RUNSPOOL.IC (the file keeps its other names), and zklsort makes the file anew\n"},
      {"another file put in the work file's place before its delete", replaceWorkFile, 53, "0005",
       "zklsort: another file has taken the name of the work file /jobs/RUNSPOOL.IC while the run "
       "went on, and zklsort deletes only the file it made, so that file is left as it is; let no "
       "other program use that name while zklsort runs\n"},
      {"the work file gone before its delete",
       [](MemoryFileSystem& fs) {
         // The same moment as in replaceWorkFile, but the name is now free. The index is complete
         // by then, and the run still ends with 53, because it could not delete what it made.
         fs.beforeCallOn(FsCall::Close, "/jobs/RUNSPOOL.IC", 1,
                         [](MemoryFileSystem& tree) { tree.remove("/jobs/RUNSPOOL.IC"); });
       },
       53, "0005", "zklsort: the work file /jobs/RUNSPOOL.IC was gone when it was to be deleted\n"},
      {"the job file gone before its delete", removeJobFile, 53, "0002",
       "zklsort: the job file /jobs/SORTJOB.ZKL was gone when it was to be deleted\n"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new file system, so a failure arranged for one cannot reach the next.
    const testing::FakeRun run = runWithFault(c.fault);
    EXPECT_EQ(run.status, c.failure);
    EXPECT_EQ(masked(run.output), failureOutput(c.failure, c.module));
    // The paths in these lines are fixed, since the job lies in /jobs on the in-memory file
    // system, so no "{dir}" has to be filled in.
    EXPECT_EQ(run.errors, c.line);
  }
}

// What the changes of other programs during the run leave: the data file as they left it, and
// nothing written where the run refused to write. The data file changed: the old index as it
// was, the work file left behind, the index neither opened nor created. The data file as the index
// file: its bytes. The job file gone: the old index as it was, no work file made. Another file in
// the work file's place: that file.
TEST(StandardErrorTest, FilesChangedDuringTheRunAreLeftAsTheyWereLeft) {
  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    // In byte order, capitals before small letters, which puts data.DAT last. SORTJOB.ZKL appears
    // in none of the lists: by the time these changes happen it has been deleted, or the change
    // itself takes it away.
    std::vector<std::string> names;  // of /jobs afterwards
    std::string index;               // SRTDLIST.ZKL's bytes afterwards
  };
  // These two must match what runWithFaultOn writes for the data file and the old index; the tests
  // compare the files afterwards with them.
  const std::string data = letterRecords(3000, 8);
  const std::string oldIndex(8000, 'x');
  // RUNSPOOL.IC stays wherever the run failed after making it. With the job file gone, the run
  // ends before that, so there is none. For the link and the move, SRTDLIST.ZKL must hold the data
  // file's bytes: a run that had cut or written it would have destroyed the data.
  const std::vector<Case> cases = {
      {"cut", cutDataFile, {"RUNSPOOL.IC", "SRTDLIST.ZKL", "data.DAT"}, oldIndex},
      {"written", rewriteDataFile, {"RUNSPOOL.IC", "SRTDLIST.ZKL", "data.DAT"}, oldIndex},
      {"linked as the index",
       linkDataFileAsIndex,
       {"RUNSPOOL.IC", "SRTDLIST.ZKL", "data.DAT"},
       data},
      {"moved to the index", moveDataFileToIndex, {"RUNSPOOL.IC", "SRTDLIST.ZKL"}, data},
      {"the job file gone", removeJobFile, {"SRTDLIST.ZKL", "data.DAT"}, oldIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    const testing::FakeRun run = runWithFaultOn(fs, c.change);
    // Which number it is has been checked in the test above; here it is enough that the run did
    // not succeed, and the state of the files is what counts.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(fs.names("/jobs"), c.names);
    EXPECT_EQ(fs.contents("/jobs/SRTDLIST.ZKL"), c.index);
    // In the first two cases the change itself gave the data file other bytes, and after the move
    // there is no file of that name. In the others the data must be as it was at the start.
    if (fs.exists("/jobs/data.DAT") && std::string(c.name) != "cut" &&
        std::string(c.name) != "written") {
      EXPECT_EQ(fs.contents("/jobs/data.DAT"), data);
    }
    // A run that fails must close what it opened, whatever the point of the failure.
    EXPECT_EQ(fs.openHandles(), 0u);
  }
  // Another file in the work file's place stays; the index is complete.
  MemoryFileSystem fs;
  // Apart from the table because the file to look at is the work file. The change comes after the
  // merge, so the new index is there in full, 3000 x 2 = 6000 bytes, although the run ends with
  // 53.
  const testing::FakeRun run = runWithFaultOn(fs, replaceWorkFile);
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(fs.contents("/jobs/RUNSPOOL.IC"), "another program's");
  EXPECT_EQ(fs.contents("/jobs/SRTDLIST.ZKL").size(), 6000u);
  EXPECT_EQ(fs.contents("/jobs/data.DAT"), data);
}

// ---------------------------------------------------------------------------------------------
// Warnings, and clean jobs.

// Runs the job `job` in `dir` on the data file DATA.DAT, which holds `data` (empty or not).
Outcome runJob(const fs::path& dir, std::string_view job, std::string_view data) {
  write(dir / "SORTJOB.ZKL", job);
  // Unlike withFiles this writes the data file even when `data` is empty, so an empty file can be
  // tested and is not mistaken for one that does not exist.
  write(dir / "DATA.DAT", data);
  return runProgram(dir);
}

TEST(StandardErrorTest, WarningsSayWhatAJobThatRunsMayNotDoAsMeant) {
  struct Case {
    const char* name;
    std::string job;
    std::string data;
    std::string warnings;  // "{dir}" for the directory
  };
  // The part of the warning that follows the key type, the same for each of them. The key type
  // before it stays in quotes, so that blanks around the letter can be seen.
  const std::string keyTypeWarning =
      " (item 3) selects text keys; only a capital N alone selects numeric keys\n";
  // The count of records is rounded to the nearest whole number, and a half goes to the even one.
  // 16 / 10 = 1.6 gives 2, with 4 bytes 0 added; 14 / 10 = 1.4 gives 1. 1150 / 100 = 11.5 gives
  // 12, but 1050 / 100 = 10.5 gives 10. Both halves are needed to tell this from plain rounding
  // up. One byte takes the singular in the words.
  const std::vector<Case> cases = {
      {"key type n", "DATA.DAT,4,n,4,0\r\n", "BBBBAAAA",
       "zklsort: warning: key type \"n\"" + keyTypeWarning},
      {"key type N after a blank, quoted", "DATA.DAT,4,\" N\",4,0\r\n", "BBBBAAAA",
       "zklsort: warning: key type \" N\"" + keyTypeWarning},
      {"key type N before a blank, quoted", "DATA.DAT,4,\"N \",4,0\r\n", "BBBBAAAA",
       "zklsort: warning: key type \"N \"" + keyTypeWarning},
      {"key type n between blanks, quoted", "DATA.DAT,4,\" n \",4,0\r\n", "BBBBAAAA",
       "zklsort: warning: key type \" n \"" + keyTypeWarning},
      {"a partial last record that is counted", jobFile("DATA.DAT", 10, "T", 4, 0),
       std::string(16, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 16 bytes, not a whole number of "
       "records of record length 10 (item 2); rounded to the nearest whole number it holds 2 "
       "records: the last 6 bytes make record 2, read with 4 bytes 0 after them\n"},
      {"a partial last record that is left out", jobFile("DATA.DAT", 10, "T", 4, 0),
       std::string(14, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 14 bytes, not a whole number of "
       "records of record length 10 (item 2); rounded to the nearest whole number it holds 1 "
       "record: the last 4 bytes are left out\n"},
      {"half a record, rounded to an even count", jobFile("DATA.DAT", 100, "T", 4, 0),
       std::string(1150, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 1,150 bytes, not a whole number of "
       "records of record length 100 (item 2); rounded to the nearest whole number it holds 12 "
       "records: the last 50 bytes make record 12, read with 50 bytes 0 after them\n"},
      {"half a record, left out for an even count", jobFile("DATA.DAT", 100, "T", 4, 0),
       std::string(1050, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 1,050 bytes, not a whole number of "
       "records of record length 100 (item 2); rounded to the nearest whole number it holds 10 "
       "records: the last 50 bytes are left out\n"},
      {"less than half of one record", jobFile("DATA.DAT", 10, "T", 4, 0), std::string(3, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 3 bytes, not a whole number of "
       "records of record length 10 (item 2); rounded to the nearest whole number it holds 0 "
       "records: the last 3 bytes are left out\n"},
      {"one byte left out", jobFile("DATA.DAT", 4, "T", 4, 0), std::string(5, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 5 bytes, not a whole number of "
       "records of record length 4 (item 2); rounded to the nearest whole number it holds 1 "
       "record: the last 1 byte is left out\n"},
      {"one byte that makes a record, rounded to an even count", jobFile("DATA.DAT", 2, "T", 2, 0),
       std::string(3, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 3 bytes, not a whole number of "
       "records of record length 2 (item 2); rounded to the nearest whole number it holds 2 "
       "records: the last 1 byte makes record 2, read with 1 byte 0 after it\n"},
      {"a record short of one byte", jobFile("DATA.DAT", 10, "T", 4, 0), std::string(19, 'A'),
       "zklsort: warning: the data file {dir}/DATA.DAT holds 19 bytes, not a whole number of "
       "records of record length 10 (item 2); rounded to the nearest whole number it holds 2 "
       "records: the last 9 bytes make record 2, read with 1 byte 0 after them\n"},
      {"both", "DATA.DAT,10,n,4,0\r\n", std::string(16, 'A'),
       "zklsort: warning: key type \"n\"" + keyTypeWarning +
           "zklsort: warning: the data file {dir}/DATA.DAT holds 16 bytes, not a whole number of "
           "records of record length 10 (item 2); rounded to the nearest whole number it holds 2 "
           "records: the last 6 bytes make record 2, read with 4 bytes 0 after them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const Outcome outcome = runJob(dir.path(), c.job, c.data);
    // A warning changes neither the exit status nor standard output: both are those of a good job.
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, kGoodOutput);
    EXPECT_EQ(outcome.errors, filled(c.warnings, fs::canonical(dir.path()).string()));
    // The index is made in each of these cases, even where the count is rounded to 0 records.
    EXPECT_TRUE(dir.exists("SRTDLIST.ZKL"));
  }
}

// A job that warns and then fails: the warnings come first, the line of the failure last.
TEST(StandardErrorTest, TheLineOfAFailureComesAfterTheWarnings) {
  const TempDir dir;
  withFiles(dir.path(), "DATA.DAT,10,n,4,0\r\n", std::string(16, 'A'));
  // A directory in the index file's place lets the run get through the reading of the job and the
  // counting of the records, where the two warnings arise, before it fails in module 0005. The job
  // has both causes of a warning: the small n and 16 bytes at record length 10.
  fs::create_directory(dir / "SRTDLIST.ZKL");
  const Outcome outcome = runProgram(dir.path());
  EXPECT_EQ(outcome.exitStatus, 75);
  EXPECT_EQ(masked(outcome.output), failureOutput(75, "0005"));
  const std::string d = fs::canonical(dir.path()).string();
  // The three lines are compared as one text, which checks their order as well: the key type, the
  // partial record, then the failure.
  EXPECT_EQ(outcome.errors,
            "zklsort: warning: key type \"n\" (item 3) selects text keys; only a capital N alone "
            "selects numeric keys\n"
            "zklsort: warning: the data file " +
                d +
                "/DATA.DAT holds 16 bytes, not a whole number of records of record length 10 "
                "(item 2); rounded to the nearest whole number it holds 2 records: the last 6 "
                "bytes make record 2, read with 4 bytes 0 after them\n"
                "zklsort: the index file " +
                d +
                "/SRTDLIST.ZKL is a directory, not a regular file; remove it or move it away, and "
                "zklsort makes the file anew\n");
}

TEST(StandardErrorTest, ACleanJobWritesNothingOnStandardError) {
  struct Case {
    const char* name;
    std::string job;
    std::string data;
  };
  // 4500 amounts of 12 bytes each, such as "7919.1" with blanks after it. Batches of 2000 make
  // three runs, of 2000, 2000 and 500 records, so the merge has several runs to join.
  std::string amounts;
  for (int n = 0; n < 4500; ++n) {
    std::string amount = std::to_string(n * 7919 % 10000) + "." + std::to_string(n % 100);
    amount.resize(12, ' ');
    amounts += amount;
  }
  // Blanks around an unquoted N are not part of the item, so it selects numeric keys and gives no
  // warning, while the quoted " N" in the test of the warnings keeps its blank and does. An empty
  // data file is 0 whole records with nothing left over, so it is clean as well.
  const std::vector<Case> cases = {
      {"text keys", jobFile("DATA.DAT", 4, "T", 4, 0), "DDDDCCCCBBBBAAAA"},
      {"text keys, three runs", jobFile("DATA.DAT", 12, "T", 6, 3), letterRecords(4500, 12)},
      {"numeric keys, three runs", jobFile("DATA.DAT", 12, "N", 12, 0), amounts},
      {"key type N unquoted between blanks", "DATA.DAT,4, N ,4,0\r\n", "0002   1"},
      {"an empty data file", jobFile("DATA.DAT", 10, "T", 4, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const Outcome outcome = runJob(dir.path(), c.job, c.data);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, kGoodOutput);
    // The stream must be empty, not merely free of errors, so a progress message or a warning
    // without cause fails here.
    EXPECT_EQ(outcome.errors, "");
  }
}

}  // namespace
}  // namespace zkl
