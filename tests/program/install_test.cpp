// The installed tree: `cmake --install` into a fresh prefix gives bin/zklsort and its manual page,
// and the installed program sorts a job.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Outcome {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string output;   // standard output and standard error together
};

// Runs `args` in `dir`, standard input from /dev/null, both outputs into a file, and waits.
Outcome runIn(const fs::path& dir, const std::vector<std::string>& args) {
  const TempDir capture;
  const fs::path outputPath = capture / "output";
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return outcome;
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.output = capture.read("output");
  return outcome;
}

TEST(InstallTest, InstalledTreeHoldsTheProgramAndTheManualPage) {
  const TempDir prefix;
  const Outcome install = runIn(fs::current_path(), {ZKL_CMAKE, "--install", ZKL_BUILD_DIR,
                                                     "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exitStatus, 0) << install.output;

  const fs::path program = prefix / "bin/zklsort";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(access(program.c_str(), X_OK), 0);
  const fs::path manual = prefix / "share/man/man1/zklsort.1";
  ASSERT_TRUE(fs::is_regular_file(manual));
  EXPECT_EQ(fs::file_size(manual), fs::file_size(fs::path(ZKL_SOURCE_DIR) / "doc/zklsort.1"));

  // The installed program sorts a small text-key job: records of 8 bytes, a 6-byte key first.
  const TempDir work;
  work.write("FRUIT.DAT", "pear  \r\nApple \r\n   fig\r\nbanana\r\napple \r\n");
  work.write("SORTJOB.ZKL", "FRUIT.DAT,8,T,6,0\r\n");
  const Outcome sort = runIn(work.path(), {program.string()});
  ASSERT_EQ(sort.exitStatus, 0) << sort.output;
  // APPLE (2), APPLE (5), BANANA (4), FIG (3), PEAR (1); equal keys by record number.
  EXPECT_EQ(work.read("SRTDLIST.ZKL"), std::string("\2\0\5\0\4\0\3\0\1\0", 10));
  EXPECT_FALSE(work.exists("SORTJOB.ZKL"));
  EXPECT_FALSE(work.exists("RUNSPOOL.IC"));
}

// The manual page is clean: groff with every warning on prints nothing.
TEST(InstallTest, ManualPageFormatsWithoutWarnings) {
  if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  const Outcome lint = runIn(
      fs::current_path(), {"/usr/bin/groff", "-man", "-ww", "-z", ZKL_SOURCE_DIR "/doc/zklsort.1"});
  EXPECT_EQ(lint.exitStatus, 0);
  EXPECT_EQ(lint.output, "");
}

}  // namespace
}  // namespace zkl
