/*
 * Makes a uniquely named directory, moves whole files in and out of it as raw bytes, and switches
 * the process's current directory for a scope; setup failures throw, filesystem errors during
 * cleanup are dropped.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zkl::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zkl-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so path_ can be taken from `pattern` only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is not thrown; an exception leaving a destructor would
  // end the test process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file");
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file");
  // An empty file gives an empty string; one that cannot be opened has already thrown.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDir::exists(std::string_view name) const {
  return std::filesystem::exists(path_ / name);
}

// The old directory is saved before the change; if the change throws, the destructor does not run.
ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace zkl::testing
