// The Python module of the callers' kit (zklsort) against its C interface, which the kit's own
// tests hold to the sort: the same cases give the same answers in Python's manner (exceptions,
// bytes): the documents' numeric table, text keys with NULs, tabs, blanks, case and longer search
// keys, comparisons of records, the job writer's refusals; and the exchange as a context manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <zklsort/zklsort.h>

#include "support/numeric_table.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::string_literals;

// Holds the Python module to the answers the C interface gives. The add functions below each call
// the C interface, then store a request line and the answer expected for it in a Cases. The
// fixture passes the whole batch to one run of the script and compares its output line by line, so
// the order of the cases is what pairs an answer with its request. The last test uses no Cases: it
// lets the script drive an exchange and compares the complete transcript. Fields travel as hex,
// with "-" for an empty one, so that blanks, NULs and line ends cannot split a request.
std::string hexOf(const std::string& bytes) {
  if (bytes.empty()) return "-";
  std::string hex;
  char digits[3];
  for (const char c : bytes) {
    // Without the cast, a byte such as 0xe9 would be negative where char is signed, print as
    // ffffffe9 and be cut to "ff" by the three-byte buffer.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

// Python's float.hex() of `value`.
std::string pythonHex(double value) {
  // Zero has no leading 1 bit to normalize, and -0.0 compares equal to 0, so only signbit can tell
  // the two apart.
  if (value == 0) return std::signbit(value) ? "-0x0.0p+0" : "0x0.0p+0";
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);        // [0.5, 1)
  // A double carries at most 53 significant bits, so the scaled fraction is a whole number and the
  // conversion loses nothing.
  auto bits = static_cast<unsigned long long>(std::ldexp(fraction, 53));  // 53 bits, top one set
  std::string digits;
  char hex[16];
  // The mask drops the top bit, which the "0x1." below stands for; the other 52 bits are 13 hex
  // digits, zeros included. For 1000, frexp gives 0.9765625 and exponent 10, and the result is
  // 0x1.f400000000000p+9.
  std::snprintf(hex, sizeof hex, "%013llx", bits & ((1ull << 52) - 1));
  digits = hex;
  // The exponent goes down by one because the fraction is moved from [0.5, 1) to [1, 2). to_string
  // writes a minus sign but no plus, hence the "+" added for zero and above.
  return std::string(value < 0 ? "-" : "") + "0x1." + digits + "p" +
         (exponent - 1 >= 0 ? "+" : "") + std::to_string(exponent - 1);
}

// The cases, each with the answer the C interface gives, in kit_cases.py's words.
struct Cases {
  std::string lines;
  std::vector<std::string> expected;
  // Both members grow together, so the answer to line k is expected[k]. A line must hold no line
  // break of its own, or all later answers would shift.
  void add(const std::string& line, const std::string& answer) {
    lines += line + "\n";
    expected.push_back(answer);
  }
};

// The value is compared as hex digits, so a difference in the last bit shows, which a rounded
// decimal could hide.
void addNumeric(Cases& cases, const std::string& field) {
  double value = 0;
  zkl_error error;
  const zkl_status status = zkl_numeric_key(field.data(), field.size(), &value, &error);
  cases.add("numeric " + hexOf(field), status == ZKL_OK ? "value " + pythonHex(value)
                                                        : "fails " + std::to_string(error.failure));
}

// The buffer has room for the padded key and also for a search key longer than the field, which is
// returned whole: " abcdefghi " for a field of 8 gives length 9.
void addText(Cases& cases, const std::string& field, std::size_t keyLength) {
  std::string key(keyLength + field.size(), ' ');
  std::size_t length = 0;
  zkl_error error;
  const zkl_status status =
      zkl_text_key(field.data(), field.size(), keyLength, key.data(), key.size(), &length, &error);
  cases.add("text " + hexOf(field) + " " + std::to_string(keyLength),
            status == ZKL_OK ? "key " + hexOf(key.substr(0, length))
                             : "too-long " + std::to_string(length));
}

void addCompare(Cases& cases, const zkl_job& job, const std::string& record,
                const std::string& wanted) {
  int order = 0;
  zkl_error error;
  const zkl_status status = zkl_compare_record(&job, record.data(), record.size(), wanted.data(),
                                               wanted.size(), &order, &error);
  // Only the sign of the order has a meaning, so it is reduced to -1, 0 or 1 before it is
  // compared.
  const std::string answer = status == ZKL_OK ? "order " + std::to_string((order > 0) - (order < 0))
                             : status == ZKL_ERROR_KEY_TOO_LONG
                                 ? "too-long"
                                 : "fails " + std::to_string(error.failure);
  cases.add("compare " + std::to_string(job.record_length) + " " + std::to_string(job.numeric) +
                " " + std::to_string(job.key_length) + " " + std::to_string(job.key_offset) + " " +
                hexOf(record) + " " + hexOf(wanted),
            answer);
}

// An accepted job is answered with the exact bytes of its job text, so quoting and line end are
// compared too. The data file name must not be null here, as it is made into a string.
void addJob(Cases& cases, const fs::path& dir, const zkl_job& job) {
  zkl_error error;
  const zkl_status status = zkl_check_job(dir.c_str(), &job, &error);
  std::string answer;
  if (status == ZKL_OK) {
    char text[512];
    std::size_t length = 0;
    EXPECT_EQ(zkl_job_text(&job, text, sizeof text, &length, &error), ZKL_OK);
    answer = "ok " + hexOf(std::string(text, length));
  } else {
    answer = std::string("refused ") + (status == ZKL_ERROR_NAME ? "BadName" : "BadLayout") + " " +
             std::to_string(error.failure);
  }
  cases.add("job " + hexOf(dir.string()) + " " + hexOf(job.data_file) + " " +
                std::to_string(job.record_length) + " " + std::to_string(job.numeric) + " " +
                std::to_string(job.key_length) + " " + std::to_string(job.key_offset),
            answer);
}

class PythonKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python = testing::findInPath("python3");
    ZKL_REQUIRE_TOOL(python, "python3 (package python3)");
  }

  // The lines kit_cases.py prints for `cases`.
  std::vector<std::string> answersOf(const Cases& cases) {
    const TempDir work;
    work.write("cases", cases.lines);
    const testing::ProgramOutcome run =
        testing::runIn(work.path(), {python.string(), ZKL_KIT_CASES, (work / "cases").string()});
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // recorded here and the lines it did print are still returned.
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  void expectSameAnswers(const Cases& cases) {
    const std::vector<std::string> answers = answersOf(cases);
    // This must stop the test before the loop, which indexes the expected answers by the number of
    // lines the script printed.
    ASSERT_EQ(answers.size(), cases.expected.size());
    // The requests are read again in step with the answers, only to name the case that differs.
    std::istringstream lines(cases.lines);
    for (std::size_t k = 0; k < answers.size(); ++k) {
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(answers[k], cases.expected[k]) << line;
    }
  }

  fs::path python;
};

TEST_F(PythonKitTest, TheNumericTableOfTheDocumentsReadsAsThroughTheCInterface) {
  Cases cases;
  for (const auto& row : testing::numericTableOfManual(ZKL_SOURCE_DIR "/doc/zklsort.1"))
    addNumeric(cases, row.field);
  for (const auto& row : testing::numericTableOfReadme(ZKL_SOURCE_DIR "/README.md"))
    addNumeric(cases, row.field);
  // Tables that yielded no rows would leave two empty lists, which compare equal; the minimum
  // keeps the test from passing on nothing.
  ASSERT_GT(cases.expected.size(), 50u);
  expectSameAnswers(cases);
}

TEST_F(PythonKitTest, TextKeysAndComparisonsAreThoseOfTheCInterface) {
  Cases cases;
  for (const auto& [field, length] :
       std::vector<std::pair<std::string, std::size_t>>{{"  smith ", 8},
                                                        {"a\tb", 4},
                                                        {"\0abc\0"s, 6},
                                                        {"smith\0\0\0"s, 8},
                                                        {"\xe9t\xe9", 3},
                                                        {"", 3},
                                                        {" abcdefghi ", 8},
                                                        {"x", 0},
                                                        {"abcdefgh  ", 8}}) {
    addText(cases, field, length);
  }
  // The key is the 6 bytes from offset 2, so "##smith ##" has the key "SMITH ". Against it
  // "smithy" gives -1, "smit" gives 1, and "smithson", with 8 bytes, is too long.
  const zkl_job text = {nullptr, 10, 0, 6, 2};
  const zkl_job numeric = {nullptr, 10, 1, 6, 2};
  for (const std::string& wanted :
       {"SMITH"s, "  smith "s, "smith\0"s, "smith\t"s, "smit"s, "smithy"s, "smithson"s}) {
    addCompare(cases, text, "##smith ##", wanted);
  }
  for (const std::string& wanted : {"1000"s, "1E3"s, "&H3E8"s, "999.5"s, "1 000 000"s, "12.5%"s}) {
    addCompare(cases, numeric, "##1 000##", wanted);
  }
  expectSameAnswers(cases);
}

TEST_F(PythonKitTest, TheJobWritersRefusalsAreThoseOfTheCInterface) {
  const TempDir dir;
  Cases cases;
  const std::vector<std::string> names = {
      "D.DAT",  " D.DAT", "a,b.dat",   "data.v2.dat",         "d+.dat",
      "d*.dat", "",       "D:\\D.DAT", std::string(130, 'd'), "Kunden_\xc3\x9c.dat"};
  // The layout is valid for every name, so a refusal here comes from the name; the next loop keeps
  // a good name and varies the layout.
  for (const std::string& name : names)
    addJob(cases, dir.path(), {name.c_str(), 4, 0, 2, 0});
  // With records of 4 bytes, a key of 3 at offset 2 would end at byte 5 and is refused, while a
  // key of 2 at offset 2 ends exactly at 4 and fits.
  for (const auto& [reclen, keylen, offset] : std::vector<std::tuple<int, int, int>>{
           {0, 2, 0}, {40000, 2, 0}, {4, 2, -1}, {4, -1, 0}, {4, 2, 5}, {4, 3, 2}, {4, 2, 2}}) {
    addJob(cases, dir.path(), {"D.DAT", reclen, 1, keylen, offset});
  }
  expectSameAnswers(cases);
}

// The exchange as a context manager: the lock held inside and free after it, a run under it that
// does not wait, the index read under the name the run gave it (an existing srtdlist.zkl), a
// failed sort as SortFailed, a program that cannot run as OSError.
TEST_F(PythonKitTest, TheExchangeHoldsTheLockFromItsStartToItsEnd) {
  const TempDir dir;
  dir.write("FRUIT.DAT", "pear  Apple    figbanana");
  dir.write("srtdlist.zkl", "old");
  const testing::ProgramOutcome run = testing::runIn(
      dir.path(), {python.string(), ZKL_KIT_CASES, "--exchange", dir.path().string(), ZKL_BINARY});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  // In records of 6 bytes the data is pear, Apple, fig with blanks before it, and banana. Trimmed
  // and upper-cased they sort as APPLE, BANANA, FIG, PEAR: records 2, 4, 3, 1.
  EXPECT_EQ(run.output,
            "inside held\n"
            "read before a run refused\n"
            "run 0 '' Returning to program for search...\n"
            "index [2, 4, 3, 1]\n"
            "failed 53 53 File not found True\n"
            "cannot run True\n"
            "after free\n");
  // Each record number takes two bytes, low byte first, so four records make 8 bytes. The length
  // is given because the text holds NULs and would otherwise end at the first.
  EXPECT_EQ(dir.read("srtdlist.zkl"), std::string("\2\0\4\0\3\0\1\0", 8));
  EXPECT_FALSE(dir.exists("SRTDLIST.ZKL"));
}

}  // namespace
}  // namespace zkl
