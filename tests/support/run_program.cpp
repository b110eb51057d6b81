#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.h"

namespace zkl::testing {
namespace {

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (!changes.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value) variables.push_back(name + "=" + *value);
  }
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs `argv` in `dir` with standard input from /dev/null and standard output and standard error
// captured, under `options`. Where `confined` is false, as runIn runs it: the test's other
// descriptors stay open in the program, which is waited for however long it takes; where it is
// true, as runWith runs it: no descriptor open in the program but 0, 1 and 2, and the program
// killed (SIGKILL) once options.timeLimit has passed.
ProgramOutcome launch(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                      const RunOptions& options, bool confined) {
  std::vector<std::string> variables = environmentWith(options.environment);
  std::vector<std::string> arguments = argv;
  const std::vector<char*> envp = pointersTo(variables);
  const std::vector<char*> args = pointersTo(arguments);

  const TempDir capture;
  const std::string outputPath = (capture / "stdout").string();
  const std::string errorsPath = (capture / "stderr").string();
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    // The descriptors opened here are the capture's, not the program's.
    for (const int opened : {input, output, errors}) {
      if (opened > 2) close(opened);
    }
    if (confined && close_range(3, ~0U, 0) != 0) _exit(126);
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.user) {
      // The program is reached with the test's own rights, so that the user need not be able to
      // search the directories of the build tree, and then runs as the user.
      const int program = open(args[0], O_RDONLY | O_CLOEXEC);
      if (program < 0 || setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 ||
          setuid(*options.user) != 0)
        _exit(126);
      fexecve(program, args.data(), envp.data());
      _exit(127);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ProgramOutcome outcome;
  if (child < 0) return outcome;
  int status = 0;
  pid_t ended = 0;
  if (confined) {
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  } else {
    ended = waitpid(child, &status, 0);
  }
  if (ended == child && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.output = capture.read("stdout");
  outcome.errors = capture.read("stderr");
  return outcome;
}

}  // namespace

ProgramOutcome runIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                     const EnvironmentChanges& environment) {
  RunOptions options;
  options.environment = environment;
  return launch(dir, argv, options, false);
}

ProgramOutcome runCombined(const std::filesystem::path& dir, const std::vector<std::string>& argv) {
  ProgramOutcome outcome = runIn(dir, argv);
  outcome.output += outcome.errors;
  return outcome;
}

ProgramOutcome runWithin(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeLimit,
                         const EnvironmentChanges& environment) {
  RunOptions options;
  options.environment = environment;
  options.timeLimit = timeLimit;
  return runWith(dir, argv, options);
}

ProgramOutcome runWith(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const RunOptions& options) {
  return launch(dir, argv, options, true);
}

std::optional<unsigned> unprivilegedUser(const std::filesystem::path& dir) {
  if (geteuid() != 0) return std::nullopt;
  constexpr unsigned kNobody = 65534;
  std::error_code ignored;
  (void)lchown(dir.c_str(), kNobody, kNobody);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored))
    (void)lchown(entry.path().c_str(), kNobody, kNobody);
  return kNobody;
}

}  // namespace zkl::testing
