// The installed tree: `cmake --install` into a fresh prefix gives bin/zklsort, its manual page, the
// documents and the examples, and the installed program sorts a job.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Outcome = testing::ProgramOutcome;
using testing::runCombined;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InstallTest, InstalledTreeHoldsTheProgramTheManualPageTheDocumentsAndTheExamples) {
  const TempDir prefix;
  const Outcome install = runCombined(fs::current_path(), {ZKL_CMAKE, "--install", ZKL_BUILD_DIR,
                                                           "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exitStatus, 0) << install.output;

  const fs::path program = prefix / "bin/zklsort";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(access(program.c_str(), X_OK), 0);
  const fs::path manual = prefix / "share/man/man1/zklsort.1";
  ASSERT_TRUE(fs::is_regular_file(manual));
  EXPECT_EQ(readFile(manual), readFile(ZKL_SOURCE_DIR "/doc/zklsort.1"));

  // The documents and the examples, as they are in the source tree; the Python example runnable.
  const fs::path source = ZKL_SOURCE_DIR;
  const fs::path doc = prefix / "share/doc/zklsort";
  for (const char* file : {"README.md", "LICENSE"}) {
    EXPECT_EQ(readFile(doc / file), readFile(source / file)) << file;
  }
  for (const char* file : {"README", "caller.cpp", "caller.py", "customers.dat"}) {
    EXPECT_TRUE(fs::is_regular_file(doc / "examples" / file)) << file;
    EXPECT_EQ(readFile(doc / "examples" / file), readFile(source / "examples" / file)) << file;
  }
  EXPECT_EQ(access((doc / "examples/caller.py").c_str(), X_OK), 0);

  // The installed program sorts a small text-key job: records of 8 bytes, a 6-byte key first.
  const TempDir work;
  work.write("FRUIT.DAT", "pear  \r\nApple \r\n   fig\r\nbanana\r\napple \r\n");
  work.write("SORTJOB.ZKL", "FRUIT.DAT,8,T,6,0\r\n");
  const Outcome sort = runCombined(work.path(), {program.string()});
  ASSERT_EQ(sort.exitStatus, 0) << sort.output;
  // APPLE (2), APPLE (5), BANANA (4), FIG (3), PEAR (1); equal keys by record number.
  EXPECT_EQ(work.read("SRTDLIST.ZKL"), std::string("\2\0\5\0\4\0\3\0\1\0", 10));
  EXPECT_FALSE(work.exists("SORTJOB.ZKL"));
  EXPECT_FALSE(work.exists("RUNSPOOL.IC"));
}

// The manual page is clean: groff with every warning on prints nothing.
TEST(InstallTest, ManualPageFormatsWithoutWarnings) {
  const fs::path groff = testing::findInPath("groff");
  ZKL_REQUIRE_TOOL(groff, "groff (package groff-base)");
  const Outcome lint = runCombined(
      fs::current_path(), {groff.string(), "-man", "-ww", "-z", ZKL_SOURCE_DIR "/doc/zklsort.1"});
  EXPECT_EQ(lint.exitStatus, 0);
  EXPECT_EQ(lint.output, "");
}

}  // namespace
}  // namespace zkl
