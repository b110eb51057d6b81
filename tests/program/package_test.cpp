// The Debian source package in debian/ and the build options a packager uses: dpkg-buildpackage
// builds, from a clean copy of the tree, a package that lintian finds clean, that holds the
// program linked as Debian links programs, its manual page, the documents and the examples, and
// whose installed program and examples run; a plain configuration makes no warning an error and
// links the C++ run-time as a shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Outcome = testing::ProgramOutcome;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `argv` in `dir` as runIn does, with `environment`, and adds standard error after standard
// output in `output`: for a tool all of whose messages a test shows when the tool fails.
Outcome runTool(const fs::path& dir, const std::vector<std::string>& argv,
                const testing::EnvironmentChanges& environment = {}) {
  Outcome outcome = testing::runIn(dir, argv, environment);
  outcome.output += outcome.errors;
  return outcome;
}

// The lines of `text`, without their line ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The entries of `dpkg-deb -c`: path -> mode and owner ("-rwxr-xr-x root/root").
std::map<std::string, std::string> contentsOf(const std::string& listing) {
  std::map<std::string, std::string> entries;
  for (const std::string& line : linesOf(listing)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    entries[path] = mode + " " + owner;
  }
  return entries;
}

// The value of field `name` in the first paragraph of the control file `control` that has it.
std::string controlField(const std::string& control, const std::string& name) {
  for (const std::string& line : linesOf(control)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
  }
  return {};
}

// The lines of lintian's output that would stop a packager: errors, warnings, and tags that an
// override hides (shown by --show-overrides).
std::vector<std::string> lintianComplaints(const std::string& output) {
  std::vector<std::string> complaints;
  for (const std::string& line : linesOf(output)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 || line.rfind("O: ", 0) == 0) {
      complaints.push_back(line);
    }
  }
  return complaints;
}

// The licence text of the stand-alone paragraph `License: name` of a machine-readable copyright
// file, unfolded: each line without its leading blank, and a line holding "." alone empty.
std::string licenceText(const std::string& copyright, const std::string& name) {
  const std::vector<std::string> lines = linesOf(copyright);
  for (std::size_t heading = 0; heading < lines.size(); ++heading) {
    if (lines[heading] != "License: " + name || (heading > 0 && !lines[heading - 1].empty())) {
      continue;  // another field, or the licence named in a Files paragraph
    }
    std::string text;
    for (std::size_t line = heading + 1; line < lines.size() && lines[line].rfind(' ', 0) == 0;
         ++line) {
      text += (lines[line] == " ." ? std::string() : lines[line].substr(1)) + "\n";
    }
    return text;
  }
  return {};
}

// The commands of a README: its lines that begin with four blanks, "$" and a blank, in order.
std::vector<std::string> readmeCommands(const std::string& readme) {
  std::vector<std::string> commands;
  for (const std::string& line : linesOf(readme)) {
    if (line.rfind("    $ ", 0) == 0) commands.push_back(line.substr(6));
  }
  return commands;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Copies into `copy` what a clean checkout of the work tree `source` holds: the files git tracks
// and those it does not ignore, as they are in the work tree; nothing built, nothing ignored.
void copyCheckout(const fs::path& git, const fs::path& source, const fs::path& copy) {
  const Outcome listed = runTool(source, {git.string(), "-C", source.string(), "ls-files", "-z",
                                          "--cached", "--others", "--exclude-standard"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.output;
  std::istringstream names(listed.output);
  std::size_t copied = 0;
  for (std::string name; std::getline(names, name, '\0');) {
    const fs::path from = source / name;
    if (!fs::exists(fs::symlink_status(from))) continue;  // tracked, but deleted in the work tree
    fs::create_directories((copy / name).parent_path());
    fs::copy(from, copy / name, fs::copy_options::copy_symlinks);
    ++copied;
  }
  ASSERT_GT(copied, 0u) << listed.output;
}

// Builds the source package in debian/ as a packager does, from a clean copy of this tree, and
// shows what a packager checks: lintian finds no error and no warning in the source package nor in
// the binary packages; the program's package holds the program (linked dynamically, its
// dependencies worked out), the manual page compressed, the changelog, the copyright and the
// examples; the callers' kit's packages hold the shared library, its development files and the
// Python module; the program installed sorts a job, its manual page formats without a warning,
// and the examples build against the installed kit and run as their README says.
TEST(DebianPackageTest, SourcePackageBuildsALintianCleanPackageThatInstallsAndRuns) {
  if (!ZKL_TEST_DEBIAN_PACKAGE) {
    GTEST_SKIP() << "this build leaves it out (the package's own build, which would build itself "
                    "again, and the sanitizer build, which would build the same package twice)";
  }
  const fs::path git = testing::findInPath("git");
  const fs::path dpkgSource = testing::findInPath("dpkg-source");
  const fs::path dpkgBuildpackage = testing::findInPath("dpkg-buildpackage");
  const fs::path dpkgDeb = testing::findInPath("dpkg-deb");
  const fs::path lintian = testing::findInPath("lintian");
  const fs::path man = testing::findInPath("man");
  const fs::path gzip = testing::findInPath("gzip");
  const fs::path shell = testing::findInPath("sh");
  ZKL_REQUIRE_TOOL(git, "git (package git)");
  ZKL_REQUIRE_TOOL(dpkgSource, "dpkg-source (package dpkg-dev)");
  ZKL_REQUIRE_TOOL(dpkgBuildpackage, "dpkg-buildpackage (package dpkg-dev)");
  ZKL_REQUIRE_TOOL(dpkgDeb, "dpkg-deb (package dpkg)");
  ZKL_REQUIRE_TOOL(testing::findInPath("dh"), "dh (package debhelper)");
  ZKL_REQUIRE_TOOL(lintian, "lintian (package lintian)");
  ZKL_REQUIRE_TOOL(man, "man (package man-db)");
  ZKL_REQUIRE_TOOL(gzip, "gzip (package gzip)");
  ZKL_REQUIRE_TOOL(shell, "sh (package dash)");
  ZKL_REQUIRE_TOOL(testing::findInPath("python3"), "python3 (package python3)");
  ZKL_REQUIRE_TOOL(testing::findInPath("c++"), "c++ (package g++)");
  ZKL_REQUIRE_TOOL(testing::findInPath("pkg-config"), "pkg-config (package pkgconf)");

  // The tree as a clean checkout holds it, in the directory `apt-get source` would unpack it to.
  const TempDir out;
  const fs::path tree = out / ("zklsort-" ZKL_VERSION);
  ASSERT_NO_FATAL_FAILURE(copyCheckout(git, ZKL_SOURCE_DIR, tree));
  const Outcome depends = runTool(tree, {testing::findInPath("dpkg-checkbuilddeps").string()});
  if (depends.exitStatus != 0) {
    if (testing::inContinuousIntegration()) FAIL() << depends.output;
    GTEST_SKIP() << "the package's build dependencies are not installed: " << depends.output;
  }

  // The source package, then the binary package as a packager builds it. CI is not set in a
  // package build: there, as on any machine, a test whose outside tool is missing is skipped.
  const Outcome source = runTool(out.path(), {dpkgSource.string(), "--build", tree.string()});
  ASSERT_EQ(source.exitStatus, 0) << source.output;
  const Outcome build =
      runTool(tree, {dpkgBuildpackage.string(), "-us", "-uc", "-b"}, {{"CI", std::nullopt}});
  ASSERT_EQ(build.exitStatus, 0) << build.output;
  // dh_auto_test ran the tests, and none failed.
  EXPECT_TRUE(std::regex_search(build.output,
                                std::regex("\n100% tests passed, 0 tests failed out of [1-9]")))
      << build.output;

  const Outcome architecture =
      runTool(out.path(), {testing::findInPath("dpkg").string(), "--print-architecture"});
  ASSERT_EQ(architecture.exitStatus, 0) << architecture.output;
  const std::string arch = architecture.output.substr(0, architecture.output.find('\n'));
  const fs::path dsc = out / ("zklsort_" ZKL_VERSION ".dsc");
  const fs::path changes = out / ("zklsort_" ZKL_VERSION "_" + arch + ".changes");
  const fs::path deb = out / ("zklsort_" ZKL_VERSION "_" + arch + ".deb");
  ASSERT_TRUE(fs::is_regular_file(dsc)) << source.output;
  ASSERT_TRUE(fs::is_regular_file(changes)) << build.output;
  ASSERT_TRUE(fs::is_regular_file(deb)) << build.output;

  // lintian as Debian 12 runs it, with its default profile, the information tags shown: no error,
  // no warning, none hidden by an override; in the source package, and in every file the build
  // made (the package, its debugging symbols, the build information).
  const Outcome lint = runTool(out.path(), {lintian.string(), "-i", "-I", "--show-overrides",
                                            dsc.string(), changes.string()});
  EXPECT_EQ(lint.exitStatus, 0) << lint.output;
  EXPECT_EQ(lintianComplaints(lint.output), std::vector<std::string>()) << lint.output;

  // The fields: named as the changelog and debian/control name them, the maintainer in the form
  // Debian checks, the dependencies worked out from the program, which is linked dynamically.
  auto field = [&](const std::string& name) {
    const Outcome shown = runTool(out.path(), {dpkgDeb.string(), "-f", deb.string(), name});
    EXPECT_EQ(shown.exitStatus, 0) << shown.output;
    return shown.output.substr(0, shown.output.find_last_not_of('\n') + 1);
  };
  const std::string control = readFile(tree / "debian/control");
  EXPECT_EQ(field("Package"), "zklsort");
  EXPECT_EQ(field("Version"), ZKL_VERSION) << "debian/changelog names another version";
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_EQ(field("Maintainer"), controlField(control, "Maintainer"));
  EXPECT_TRUE(
      std::regex_match(field("Maintainer"), std::regex("[^<>@]*[^ <>@] <[^ <>@]+@[^ <>]+>")))
      << field("Maintainer");
  const std::string dependencies = field("Depends");
  EXPECT_NE(dependencies.find("libc6 (>="), std::string::npos) << dependencies;
  EXPECT_NE(dependencies.find("libstdc++6 (>="), std::string::npos) << dependencies;
  // The one-line summary, then the long description, each of its lines behind a blank.
  const std::string description = field("Description");
  const std::string lead =
      "sort a file of fixed-length records into an index of record numbers\n zklsort is a ";
  EXPECT_EQ(description.substr(0, lead.size()), lead) << description;

  // The contents, owned by root: the program, the manual page and the long documents compressed,
  // the changelog, the copyright and no other licence file, the examples as they are.
  const Outcome listing = runTool(out.path(), {dpkgDeb.string(), "-c", deb.string()});
  ASSERT_EQ(listing.exitStatus, 0) << listing.output;
  std::map<std::string, std::string> files;
  for (const auto& [path, mode] : contentsOf(listing.output)) {
    if (mode[0] != 'd') files[path] = mode;
  }
  const std::string doc = "./usr/share/doc/zklsort/";
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/zklsort", "-rwxr-xr-x root/root"},
      {"./usr/share/man/man1/zklsort.1.gz", "-rw-r--r-- root/root"},
      {doc + "README.md.gz", "-rw-r--r-- root/root"},
      {doc + "changelog.gz", "-rw-r--r-- root/root"},
      {doc + "copyright", "-rw-r--r-- root/root"},
      {doc + "examples/README", "-rw-r--r-- root/root"},
      {doc + "examples/caller.cpp", "-rw-r--r-- root/root"},
      {doc + "examples/caller.py", "-rwxr-xr-x root/root"},
      {doc + "examples/customers.dat", "-rw-r--r-- root/root"},
  };
  EXPECT_EQ(files, expected) << listing.output;

  // Installed into a scratch root: the files as in the tree, and the program sorts a job.
  const TempDir root;
  const Outcome unpack = runTool(out.path(), {dpkgDeb.string(), "-x", deb.string(), root.path()});
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.output;
  const fs::path installedDoc = root / "usr/share/doc/zklsort";
  const std::string copyright = readFile(installedDoc / "copyright");
  EXPECT_EQ(copyright, readFile(tree / "debian/copyright"));
  const std::string licence = readFile(tree / "LICENSE");
  EXPECT_EQ(licenceText(copyright, "Expat"), licence.substr(licence.find("Permission is hereby")))
      << "the licence in debian/copyright is not the one in LICENSE";
  for (const char* example : {"README", "caller.cpp", "caller.py", "customers.dat"}) {
    EXPECT_EQ(readFile(installedDoc / "examples" / example), readFile(tree / "examples" / example))
        << example;
  }
  const fs::path page = root / "usr/share/man/man1/zklsort.1.gz";
  const Outcome unpacked = runTool(out.path(), {gzip.string(), "-dc", page.string()});
  EXPECT_EQ(unpacked.output, readFile(tree / "doc/zklsort.1"));

  const fs::path program = root / "usr/bin/zklsort";
  const TempDir work;
  work.write("FRUIT.DAT", "pear  \r\nApple \r\n   fig\r\n");
  work.write("SORTJOB.ZKL", "FRUIT.DAT,8,T,6,0\r\n");
  const Outcome sort = runTool(work.path(), {program.string()});
  ASSERT_EQ(sort.exitStatus, 0) << sort.output;
  EXPECT_EQ(work.read("SRTDLIST.ZKL"), std::string("\2\0\3\0\1\0", 6));
  EXPECT_EQ(runTool(work.path(), {program.string(), "--version"}).output,
            "zklsort " ZKL_VERSION "\n");

  // The installed manual page, as man formats it at 80 columns with every groff warning on.
  const Outcome manual = testing::runIn(
      out.path(), {man.string(), "--warnings=w", "-l", page.string()},
      {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
  EXPECT_EQ(manual.exitStatus, 0) << manual.errors;
  EXPECT_EQ(manual.errors, "");
  EXPECT_NE(manual.output.find("ZKLSORT(1)"), std::string::npos) << manual.output;

  // The callers' kit: the shared library by its soname, its development files, the Python
  // module; each owned by root, each with the copyright and changelog of its own.
  const auto listed = [&](const std::string& package) {
    const fs::path file = out / (package + "_" ZKL_VERSION "_" + arch + ".deb");
    const Outcome shown = runTool(out.path(), {dpkgDeb.string(), "-c", file.string()});
    EXPECT_EQ(shown.exitStatus, 0) << shown.output;
    std::map<std::string, std::string> entries;
    for (const auto& [path, mode] : contentsOf(shown.output)) {
      if (mode[0] != 'd') entries[path] = mode.substr(0, 1) + mode.substr(mode.find(' '));
    }
    const Outcome extracted =
        runTool(out.path(), {dpkgDeb.string(), "-x", file.string(), root.path()});
    EXPECT_EQ(extracted.exitStatus, 0) << extracted.output;
    return entries;
  };
  const auto documents = [](const std::string& package) {
    return std::map<std::string, std::string>{
        {"./usr/share/doc/" + package + "/changelog.gz", "- root/root"},
        {"./usr/share/doc/" + package + "/copyright", "- root/root"}};
  };
  auto expectedLibrary = documents("libzklsort0");
  expectedLibrary["./usr/lib/x86_64-linux-gnu/libzklsort.so." ZKL_VERSION] = "- root/root";
  expectedLibrary["./usr/lib/x86_64-linux-gnu/libzklsort.so.0"] = "l root/root";
  EXPECT_EQ(listed("libzklsort0"), expectedLibrary);
  auto expectedDevelopment = documents("libzklsort-dev");
  for (const char* file :
       {"./usr/include/zklsort/zklsort.h", "./usr/lib/x86_64-linux-gnu/libzklsort.a",
        "./usr/lib/x86_64-linux-gnu/pkgconfig/zklsort.pc",
        "./usr/lib/x86_64-linux-gnu/cmake/zklsort/zklsortConfig.cmake",
        "./usr/lib/x86_64-linux-gnu/cmake/zklsort/zklsortConfigVersion.cmake",
        "./usr/lib/x86_64-linux-gnu/cmake/zklsort/zklsortTargets.cmake",
        "./usr/lib/x86_64-linux-gnu/cmake/zklsort/zklsortTargets-none.cmake"}) {
    expectedDevelopment[file] = "- root/root";
  }
  expectedDevelopment["./usr/lib/x86_64-linux-gnu/libzklsort.so"] = "l root/root";
  EXPECT_EQ(listed("libzklsort-dev"), expectedDevelopment);
  auto expectedPython = documents("python3-zklsort");
  expectedPython["./usr/lib/python3/dist-packages/zklsort.py"] = "- root/root";
  EXPECT_EQ(listed("python3-zklsort"), expectedPython);
  EXPECT_EQ(readFile(root / "usr/include/zklsort/zklsort.h"),
            readFile(tree / "include/zklsort/zklsort.h"));

  // The installed examples, built and run by the commands of their README, in a directory of the
  // user's, with the installed program in PATH and the installed kit found where the README says
  // a kit installed elsewhere than under /usr is found.
  const std::vector<std::string> commands =
      readmeCommands(readFile(installedDoc / "examples/README"));
  ASSERT_FALSE(commands.empty());
  std::string script = "set -ex\n";
  for (const std::string& command : commands) {
    script +=
        replaced(command, "/usr/share/doc/zklsort/examples", (installedDoc / "examples").string()) +
        "\n";
  }
  const char* const path = std::getenv("PATH");
  const TempDir user;
  const fs::path libraries = root / "usr/lib/x86_64-linux-gnu";
  const Outcome examples = runTool(
      user.path(), {shell.string(), "-c", script},
      {{"PATH", (root / "usr/bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
       {"PKG_CONFIG_PATH", (libraries / "pkgconfig").string()},
       {"LD_LIBRARY_PATH", libraries.string()},
       {"PYTHONPATH", (root / "usr/lib/python3/dist-packages").string()},
       {"ZKLSORT_LIBRARY", std::nullopt}});
  ASSERT_EQ(examples.exitStatus, 0) << script << examples.output;
  // The 20 customers by name, Abernathy first, then by amount from the lowest; the keys looked up
  // found.
  const std::vector<std::string> lines = linesOf(examples.output);
  ASSERT_GT(lines.size(), 20u) << examples.output;
  EXPECT_EQ(lines[0].rfind("    7  C0007 ABERNATHY, JOHN", 0), 0u) << examples.output;
  EXPECT_EQ(lines[20].rfind("   10  C0010 Haddad, Samir          -310.00", 0), 0u)
      << examples.output;
  EXPECT_NE(examples.output.find("brandt, ole: record 3: C0003   Brandt, Ole"), std::string::npos);
  EXPECT_NE(examples.output.find("1500: record 12: C0012 Fischer, Jonas"), std::string::npos)
      << examples.output;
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
  const Outcome configured = runTool(build.path(), args);
  EXPECT_EQ(configured.exitStatus, 0) << configured.output;
  // Ninja keeps the link rules in build.ninja, the Makefile generators in link.txt.
  const fs::path ninja = build / "build.ninja";
  return {
      readFile(build / "compile_commands.json"),
      fs::exists(ninja) ? readFile(ninja) : readFile(build / "CMakeFiles/zklsort.dir/link.txt")};
}

// Whether `rules` hold `option` itself, not an option it begins (-static-libstdc++ for -static,
// -Werror=format-security for -Werror).
bool holdsOption(const std::string& rules, const std::string& option) {
  for (std::size_t at = rules.find(option); at != std::string::npos;
       at = rules.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if (end == rules.size() || rules[end] == ' ' || rules[end] == '\n' || rules[end] == '"') {
      return true;
    }
  }
  return false;
}

TEST(BuildOptionsTest, PlainBuildsWarnWithoutFailingAndShareTheRunTime) {
  const Configured plain = configure({});
  ASSERT_NE(plain.compileCommands.find("-Wall"), std::string::npos);
  // Debian's build flags hold -Werror=format-security, which is none of the project's.
  EXPECT_FALSE(holdsOption(plain.compileCommands, "-Werror"));
  EXPECT_EQ(plain.linkRules.find("-static-libstdc++"), std::string::npos);

  const Configured strict = configure({"-DZKL_WERROR=ON", "-DZKL_STATIC_RUNTIME=ON"});
  EXPECT_TRUE(holdsOption(strict.compileCommands, "-Werror"));
  EXPECT_NE(strict.linkRules.find("-static-libstdc++"), std::string::npos);
  EXPECT_FALSE(holdsOption(strict.linkRules, "-static"));
}

// The release preset's options: the program linked fully statically, and optimised across its
// modules at link time, from objects of its own; the library the tests link is not.
TEST(BuildOptionsTest, TheProgramCanBeLinkedStaticallyAndOptimisedAtLinkTime) {
  const Configured release = configure({"-DZKL_STATIC_PROGRAM=ON", "-DZKL_LTO=ON"});
  EXPECT_TRUE(holdsOption(release.linkRules, "-static"));
  EXPECT_NE(release.linkRules.find("-static-libstdc++"), std::string::npos);
  EXPECT_NE(release.compileCommands.find("-flto"), std::string::npos);
  EXPECT_NE(release.compileCommands.find("zklsort_program"), std::string::npos);
}

}  // namespace
}  // namespace zkl
