#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zkl::testing {
namespace {

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (changes.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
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

}  // namespace

ProgramOutcome runIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                     const EnvironmentChanges& environment) {
  std::vector<std::string> variables = environmentWith(environment);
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
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ProgramOutcome outcome;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  }
  outcome.output = capture.read("stdout");
  outcome.errors = capture.read("stderr");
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

std::optional<unsigned> unprivilegedUser(const std::filesystem::path& dir) {
  if (geteuid() != 0) return std::nullopt;
  constexpr unsigned kNobody = 65534;
  std::error_code ignored;
  (void)lchown(dir.c_str(), kNobody, kNobody);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored))
    (void)lchown(entry.path().c_str(), kNobody, kNobody);
  return kNobody;
}

ProgramOutcome runWith(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const RunOptions& options) {
  const std::chrono::milliseconds timeLimit = options.timeLimit;
  std::vector<std::string> variables = environmentWith(options.environment);
  std::vector<std::string> arguments = argv;
  const std::vector<char*> envp = pointersTo(variables);
  const std::vector<char*> args = pointersTo(arguments);

  const TempDir capture;
  const std::string outputPath = (capture / "stdout").string();
  const std::string errorsPath = (capture / "stderr").string();
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0 || chdir(dir.c_str()) != 0 || close_range(3, ~0U, 0) != 0) {
      _exit(126);
    }
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.user) {
      if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0)
        _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ProgramOutcome outcome;
  if (child < 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else if (ended == child && WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  }
  outcome.output = capture.read("stdout");
  outcome.errors = capture.read("stderr");
  return outcome;
}

}  // namespace zkl::testing
