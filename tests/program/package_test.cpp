// The Debian package and the build options a packager uses: `cpack -G DEB` on this build makes
// zklsort_VERSION_ARCH.deb holding the program, its manual page and the copyright, with the
// package's fields and worked-out dependencies; a plain configuration makes no warning an error and
// links the C++ run-time as a shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

// The entries of `dpkg-deb -c`: path -> mode and owner ("-rwxr-xr-x root/root").
std::map<std::string, std::string> contentsOf(const std::string& listing) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    entries[path] = mode + " " + owner;
  }
  return entries;
}

TEST(PackageTest, DebianPackageHoldsTheProgramTheManualPageAndTheCopyright) {
  const fs::path dpkgDeb = testing::findInPath("dpkg-deb");
  ZKL_REQUIRE_TOOL(dpkgDeb, "dpkg-deb (package dpkg)");
  ZKL_REQUIRE_TOOL(testing::findInPath("dpkg-shlibdeps"), "dpkg-shlibdeps (package dpkg-dev)");
  ZKL_REQUIRE_TOOL(testing::findInPath("file"), "file (package file)");

  const TempDir out;
  const Outcome pack =
      runCombined(out.path(), {ZKL_CPACK, "-G", "DEB", "--config",
                               ZKL_BUILD_DIR "/CPackConfig.cmake", "-B", out.path().string()});
  ASSERT_EQ(pack.exitStatus, 0) << pack.output;
  std::vector<fs::path> packages;
  for (const fs::directory_entry& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") packages.push_back(entry.path());
  }
  ASSERT_EQ(packages.size(), 1u) << pack.output;
  const fs::path deb = packages[0];

  // The fields.
  auto field = [&](const std::string& name) {
    Outcome shown = runCombined(out.path(), {dpkgDeb.string(), "-f", deb.string(), name});
    EXPECT_EQ(shown.exitStatus, 0) << shown.output;
    while (!shown.output.empty() && shown.output.back() == '\n')
      shown.output.pop_back();
    return shown.output;
  };
  const std::string architecture = field("Architecture");
  EXPECT_EQ(deb.filename(), "zklsort_" ZKL_VERSION "_" + architecture + ".deb");
  EXPECT_EQ(field("Package"), "zklsort");
  EXPECT_EQ(field("Version"), ZKL_VERSION);
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_NE(field("Maintainer"), "");
  const std::string description = field("Description");
  // The one-line summary, then the long description, each of its lines behind a blank.
  const std::string lead =
      "sort a file of fixed-length records into an index of record numbers\n zklsort is a ";
  EXPECT_EQ(description.substr(0, lead.size()), lead) << description;
  // Worked out from the program: the C library it is linked against, or nothing for a program
  // linked fully statically (ZKL_STATIC_PROGRAM).
  if (ZKL_STATIC_PROGRAM) {
    EXPECT_EQ(field("Depends"), "");
  } else {
    EXPECT_NE(field("Depends").find("libc6"), std::string::npos) << field("Depends");
  }

  // The contents: the program, the manual page, the copyright and the documents, owned by root.
  const Outcome listing = runCombined(out.path(), {dpkgDeb.string(), "-c", deb.string()});
  ASSERT_EQ(listing.exitStatus, 0) << listing.output;
  std::map<std::string, std::string> files;
  for (const auto& [path, mode] : contentsOf(listing.output)) {
    if (mode[0] != 'd') files[path] = mode;
  }
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/zklsort", "-rwxr-xr-x root/root"},
      {"./usr/share/man/man1/zklsort.1", "-rw-r--r-- root/root"},
      {"./usr/share/doc/zklsort/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/doc/zklsort/LICENSE", "-rw-r--r-- root/root"},
      {"./usr/share/doc/zklsort/README.md", "-rw-r--r-- root/root"},
  };
  EXPECT_EQ(files, expected) << listing.output;

  // The files as they were installed; the packaged program sorts a job.
  const TempDir root;
  const Outcome unpack =
      runCombined(out.path(), {dpkgDeb.string(), "-x", deb.string(), root.path()});
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.output;
  EXPECT_EQ(readFile(root / "usr/share/doc/zklsort/copyright"),
            readFile(ZKL_SOURCE_DIR "/LICENSE"));
  EXPECT_EQ(readFile(root / "usr/share/man/man1/zklsort.1"),
            readFile(ZKL_SOURCE_DIR "/doc/zklsort.1"));
  const TempDir work;
  work.write("FRUIT.DAT", "pear  \r\nApple \r\n   fig\r\n");
  work.write("SORTJOB.ZKL", "FRUIT.DAT,8,T,6,0\r\n");
  const Outcome sort = runCombined(work.path(), {(root / "usr/bin/zklsort").string()});
  ASSERT_EQ(sort.exitStatus, 0) << sort.output;
  EXPECT_EQ(work.read("SRTDLIST.ZKL"), std::string("\2\0\3\0\1\0", 6));
}

// The manual page carries the version of the build and the package.
TEST(PackageTest, ManualPageNamesTheVersion) {
  const std::string page = readFile(ZKL_SOURCE_DIR "/doc/zklsort.1");
  const std::string title = page.substr(0, page.find('\n'));
  EXPECT_NE(title.find("\"zklsort " ZKL_VERSION "\""), std::string::npos) << title;
}

// What a configuration of this source tree with `options` puts into its build files: the compile
// commands and the rules that link zklsort.
struct Configured {
  std::string compileCommands;
  std::string linkRules;
};

Configured configure(const std::vector<std::string>& options) {
  const TempDir build;
  std::vector<std::string> args = {ZKL_CMAKE,
                                   "-S",
                                   ZKL_SOURCE_DIR,
                                   "-B",
                                   build.path().string(),
                                   "-G",
                                   ZKL_GENERATOR,
                                   "-DCMAKE_CXX_COMPILER=" ZKL_CXX,
                                   "-DCMAKE_BUILD_TYPE=Release",
                                   "-DZKL_BUILD_TESTS=OFF"};
  args.insert(args.end(), options.begin(), options.end());
  const Outcome configured = runCombined(build.path(), args);
  EXPECT_EQ(configured.exitStatus, 0) << configured.output;
  // Ninja keeps the link rules in build.ninja, the Makefile generators in link.txt.
  const fs::path ninja = build / "build.ninja";
  return {
      readFile(build / "compile_commands.json"),
      fs::exists(ninja) ? readFile(ninja) : readFile(build / "CMakeFiles/zklsort.dir/link.txt")};
}

// Whether the link rules hold the option -static itself (not -static-libstdc++ and the like).
bool linksFullyStatically(const std::string& linkRules) {
  for (std::size_t at = linkRules.find("-static"); at != std::string::npos;
       at = linkRules.find("-static", at + 1)) {
    const std::size_t end = at + 7;
    if (end == linkRules.size() || linkRules[end] == ' ' || linkRules[end] == '\n' ||
        linkRules[end] == '"') {
      return true;
    }
  }
  return false;
}

TEST(BuildOptionsTest, PlainBuildsWarnWithoutFailingAndShareTheRunTime) {
  const Configured plain = configure({});
  ASSERT_NE(plain.compileCommands.find("-Wall"), std::string::npos);
  EXPECT_EQ(plain.compileCommands.find("-Werror"), std::string::npos);
  EXPECT_EQ(plain.linkRules.find("-static-libstdc++"), std::string::npos);

  const Configured strict = configure({"-DZKL_WERROR=ON", "-DZKL_STATIC_RUNTIME=ON"});
  EXPECT_NE(strict.compileCommands.find("-Werror"), std::string::npos);
  EXPECT_NE(strict.linkRules.find("-static-libstdc++"), std::string::npos);
  EXPECT_FALSE(linksFullyStatically(strict.linkRules));
}

// The release preset's options: the program linked fully statically, and optimised across its
// modules at link time, from objects of its own; the library the tests link is not.
TEST(BuildOptionsTest, TheProgramCanBeLinkedStaticallyAndOptimisedAtLinkTime) {
  const Configured release = configure({"-DZKL_STATIC_PROGRAM=ON", "-DZKL_LTO=ON"});
  EXPECT_TRUE(linksFullyStatically(release.linkRules));
  EXPECT_NE(release.linkRules.find("-static-libstdc++"), std::string::npos);
  EXPECT_NE(release.compileCommands.find("-flto"), std::string::npos);
  EXPECT_NE(release.compileCommands.find("zklsort_program"), std::string::npos);
}

}  // namespace
}  // namespace zkl
