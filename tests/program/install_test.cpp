// The installed tree: `cmake --install` into a fresh prefix gives bin/zklsort, its manual page, the
// documents and the examples, and the callers' kit; the installed program sorts a job, and callers
// build against the installed kit alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// The callers' kit installed: the header, the shared library (by its soname, exporting its C
// interface alone), the static one, the pkg-config file and the CMake package; a caller in C99
// built from the installed files alone (pkg-config, no header of the sources) sorts and searches;
// the example caller builds the same way; the installed Python module imports and loads the
// installed library with nothing in the environment to find it.
TEST(InstallTest, InstalledKitBuildsACallerFromItsOwnFilesAndImportsInPython) {
  const fs::path pkgConfig = testing::findInPath("pkg-config");
  const fs::path cc = testing::findInPath("cc");
  const fs::path cxx = testing::findInPath("c++");
  const fs::path nm = testing::findInPath("nm");
  const fs::path python = testing::findInPath("python3");
  ZKL_REQUIRE_TOOL(pkgConfig, "pkg-config (package pkgconf)");
  ZKL_REQUIRE_TOOL(cc, "cc (package gcc)");
  ZKL_REQUIRE_TOOL(cxx, "c++ (package g++)");
  ZKL_REQUIRE_TOOL(nm, "nm (package binutils)");
  ZKL_REQUIRE_TOOL(python, "python3 (package python3)");
  const TempDir prefix;
  const Outcome install = runCombined(fs::current_path(), {ZKL_CMAKE, "--install", ZKL_BUILD_DIR,
                                                           "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exitStatus, 0) << install.output;
  const fs::path lib = prefix / ZKL_INSTALL_LIBDIR;
  EXPECT_EQ(readFile(prefix / "include/zklsort/zklsort.h"),
            readFile(ZKL_SOURCE_DIR "/include/zklsort/zklsort.h"));
  EXPECT_EQ(fs::read_symlink(lib / "libzklsort.so"), "libzklsort.so.0");
  EXPECT_EQ(fs::read_symlink(lib / "libzklsort.so.0"), "libzklsort.so." ZKL_VERSION);
  EXPECT_TRUE(fs::is_regular_file(lib / "libzklsort.a"));
  EXPECT_TRUE(fs::is_regular_file(lib / "cmake/zklsort/zklsortConfig.cmake"));
  EXPECT_TRUE(fs::is_regular_file(lib / "cmake/zklsort/zklsortConfigVersion.cmake"));

  // The dynamic symbols the library defines: the C interface alone.
  const Outcome symbols = testing::runIn(
      prefix.path(), {nm.string(), "-D", "--defined-only", (lib / "libzklsort.so.0").string()});
  ASSERT_EQ(symbols.exitStatus, 0) << symbols.errors;
  std::istringstream lines(symbols.output);
  std::size_t names = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name == "ZKLSORT_0") continue;  // the version node
    EXPECT_EQ(name.rfind("zkl_", 0), 0u) << line;
    EXPECT_NE(name.find("@@ZKLSORT_0"), std::string::npos) << line;
    ++names;
  }
  EXPECT_EQ(names, 17u) << symbols.output;  // every function of zklsort.h

  const TempDir work;
  const testing::EnvironmentChanges environment = {
      {"PKG_CONFIG_PATH", (lib / "pkgconfig").string()},
      {"PYTHONPATH", std::nullopt},
      {"ZKLSORT_LIBRARY", std::nullopt},
      {"LD_LIBRARY_PATH", std::nullopt}};
  const auto shell = [&](const std::string& command) {
    Outcome outcome = testing::runIn(work.path(), {"/bin/sh", "-c", command}, environment);
    outcome.output += outcome.errors;
    return outcome;
  };
  const Outcome flags = shell("pkg-config --cflags --libs zklsort");
  ASSERT_EQ(flags.exitStatus, 0) << flags.output;
  EXPECT_EQ(flags.output.find(ZKL_SOURCE_DIR), std::string::npos) << flags.output;
  const Outcome built =
      shell("cc -std=c99 -pedantic -Wall -Wextra -Werror -o caller '" ZKL_SOURCE_DIR
            "/tests/callers/installed_caller.c' $(pkg-config --cflags --libs zklsort) && "
            "c++ -std=c++20 -Wall -Werror -o example '" +
            (prefix / "share/doc/zklsort/examples/caller.cpp").string() +
            "' $(pkg-config --cflags --libs zklsort)");
  ASSERT_EQ(built.exitStatus, 0) << built.output;
  work.write("NAMES.DAT", "  brandt\r\nAbel    \r\nzorn    \r\nBRANDT  \r\n");
  const std::string run = "LD_LIBRARY_PATH='" + lib.string() + "' ";
  const Outcome searched =
      shell(run + "./caller . '" ZKL_BINARY "' Brandt abel Meier 'a much longer key'");
  EXPECT_EQ(searched.exitStatus, 0) << searched.output;
  EXPECT_EQ(searched.output,
            "Brandt: record 1\nBrandt: record 4\nabel: record 2\nMeier: not found\n"
            "a much longer key: not found\n");
  const Outcome example = shell(run + "./example -z '" ZKL_BINARY "' NAMES.DAT 10 T 8 0 zorn");
  EXPECT_EQ(example.exitStatus, 0) << example.output;
  EXPECT_EQ(example.output, "zorn: record 3: zorn\n");

  const Outcome imported = shell(
      "PYTHONPATH='" + (prefix / ZKL_PYTHON_DIR).string() +
      "' python3 -c 'import zklsort; print(zklsort.version(), zklsort.numeric_key(b\"&HFFFF\"))'");
  EXPECT_EQ(imported.exitStatus, 0) << imported.output;
  EXPECT_EQ(imported.output, ZKL_VERSION " -1.0\n");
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
