#include "sortjob/commandline.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zkl {

const std::string_view kHelpText =
    "Usage: zklsort [--help | --version]\n"
    "\n"
    "Sorts the records of a file of fixed-length records by a key and writes their record\n"
    "numbers, in key order, to an index file. A calling program writes the job file into a\n"
    "directory and runs zklsort there without arguments; zklsort reads and deletes the job\n"
    "file, sorts, writes the index file and ends with exit status 0.\n"
    "\n"
    "The job file SORTJOB.ZKL holds five items, separated by commas or CR LF line ends:\n"
    "  1  data file name   the file to sort, relative to the current directory or absolute\n"
    "  2  record length    bytes per record\n"
    "  3  key type         N for numeric keys, anything else for text keys\n"
    "  4  key length       bytes of the key\n"
    "  5  key offset       bytes of the record ahead of the key\n"
    "for example: customers.dat,37,T,20,6\n"
    "\n"
    "Files, all in the current directory:\n"
    "  SORTJOB.ZKL    the job file: written by the caller, deleted once read\n"
    "  SRTDLIST.ZKL   the index file: the record numbers in key order, 2 bytes each, low byte\n"
    "                 first\n"
    "  RUNSPOOL.IC    the work file: made and deleted by the run\n"
    "\n"
    "Standard output gets a status text, a closing text and, after a failure, the failure\n"
    "report; the exit status is 0 when the index is complete and the failure number when the\n"
    "sort failed. Standard error explains a failure in one line, for people.\n"
    "\n"
    "Options:\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The manual page zklsort(1) is the whole reference (in the sources: man -l doc/zklsort.1).\n";

namespace {

constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

// The most bytes of an argument the usage line shows.
constexpr std::size_t kShownBytes = 60;

// A line for standard error made in fixed storage (as standard output's answers, it takes no
// memory); what does not fit is cut.
class FixedLine {
 public:
  void append(std::string_view bytes) noexcept {
    const std::size_t taken = std::min(bytes.size(), sizeof bytes_ - length_);
    std::copy_n(bytes.data(), taken, bytes_ + length_);
    length_ += taken;
  }
  std::string_view bytes() const noexcept { return {bytes_, length_}; }

 private:
  char bytes_[256] = {};
  std::size_t length_ = 0;
};

// The usage line about the first argument that is not accepted where it stands.
FixedLine usageLine(std::string_view argument) noexcept {
  FixedLine line;
  line.append("zklsort: unexpected argument \"");
  const std::size_t shown = std::min(argument.size(), kShownBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(argument[i]);
    const char c = byte < 32 || byte == 127 ? '?' : argument[i];
    line.append(std::string_view(&c, 1));
  }
  if (argument.size() > shown) line.append("...");
  line.append(
      "\"; usage: zklsort [--help | --version] (the job comes from SORTJOB.ZKL in the current "
      "directory)\n");
  return line;
}

// The line that says standard output refused the help text or the version with errno `error`.
FixedLine writeErrorLine(int error) noexcept {
  FixedLine line;
  line.append("zklsort: write error: ");
  line.append(std::strerror(error));
  line.append("\n");
  return line;
}

}  // namespace

std::optional<int> answerCommandLine(platform::Terminal& terminal,
                                     std::span<const char* const> arguments) noexcept {
  if (arguments.empty()) return std::nullopt;
  const std::string_view first = arguments[0] == nullptr ? "" : arguments[0];
  if (arguments.size() == 1 && (first == kHelp || first == kVersion)) {
    const int error = terminal.write(first == kHelp ? kHelpText : kVersionText);
    if (error == 0) return 0;
    terminal.writeError(writeErrorLine(error).bytes());
    return kWriteErrorStatus;
  }
  // The argument to name: the first, or, after --help or --version (which stand alone), the
  // second.
  const bool firstAccepted = first == kHelp || first == kVersion;
  const char* wrong = firstAccepted ? arguments[1] : arguments[0];
  terminal.writeError(usageLine(wrong == nullptr ? "" : wrong).bytes());
  return kUsageStatus;
}

}  // namespace zkl
