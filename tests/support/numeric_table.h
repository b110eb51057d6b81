// The table of numeric key fields that the manual page shows (NOTES, Numeric keys) and the
// README's short one: each field with the value the sort reads or the failure it fails with. The
// tests read the documents' rows back and check each, so the documents and the program cannot
// drift apart. For the test programs that define ZKL_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zkl::testing {

// One row: the key field, and its value or the failure number (6, 13) when it fails.
struct NumericRow {
  std::string field;
  double value = 0;
  int failure = 0;    // 0: it reads as `value`
  std::string shown;  // the row as the document writes it, for messages
};

namespace numeric_table_detail {

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of a manual page line without its escapes: \- a minus, \e a backslash, \& nothing.
inline std::string unescaped(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      if (next == '-') text += '-';
      if (next == 'e') text += '\\';
      continue;  // \& and any other escape: nothing
    }
    text += line[i];
  }
  return text;
}

// The value column of a row: a number, or "fails (N)". False when it is neither.
inline bool readResult(const std::string& text, NumericRow& row) {
  if (text.rfind("fails (", 0) == 0) {
    row.failure = std::atoi(text.c_str() + 7);
    return row.failure != 0;
  }
  char* end = nullptr;
  row.value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace numeric_table_detail

// The rows of the manual page's table: between the comment lines that begin and end it, each line
// that begins with a double quote: the field up to the next double quote, then two blanks or more,
// the value or "fails (N)", then any note after two blanks or more. A line that cannot be read so
// gives a row with failure -1 (the test fails on it).
inline std::vector<NumericRow> numericTableOfManual(const std::string& page) {
  const std::string text = numeric_table_detail::fileText(page);
  const std::size_t begin = text.find(".\\\" The table of numeric key fields.");
  const std::size_t end = text.find(".\\\" End of the table of numeric key fields.");
  std::vector<NumericRow> rows;
  if (begin == std::string::npos || end == std::string::npos) return rows;
  std::size_t at = begin;
  while (at < end) {
    const std::size_t next = text.find('\n', at);
    const std::string line = numeric_table_detail::unescaped(text.substr(at, next - at));
    at = next + 1;
    if (line.empty() || line[0] != '"') continue;
    NumericRow row;
    row.shown = line;
    const std::size_t close = line.find('"', 1);
    const std::size_t result = line.find_first_not_of(' ', close + 1);
    if (close == std::string::npos || result == std::string::npos || result < close + 3) {
      row.failure = -1;
      rows.push_back(row);
      continue;
    }
    row.field = line.substr(1, close - 1);
    const std::size_t note = line.find("  ", result);
    if (!numeric_table_detail::readResult(line.substr(result, note - result), row)) {
      row.failure = -1;
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows of the README's short table: between its comment lines, each line "| `field` | value
// |" (the value a number, or "fails (N)" and its words).
inline std::vector<NumericRow> numericTableOfReadme(const std::string& readme) {
  const std::string text = numeric_table_detail::fileText(readme);
  const std::size_t begin = text.find("<!-- The table of numeric key fields.");
  const std::size_t end = text.find("<!-- End of the table of numeric key fields. -->");
  std::vector<NumericRow> rows;
  if (begin == std::string::npos || end == std::string::npos) return rows;
  std::size_t at = begin;
  while (at < end) {
    const std::size_t next = text.find('\n', at);
    const std::string line = text.substr(at, next - at);
    at = next + 1;
    if (line.rfind("| `", 0) != 0) continue;
    NumericRow row;
    row.shown = line;
    const std::size_t close = line.find("` | ", 3);
    const std::size_t stop = close == std::string::npos ? close : line.find(" |", close + 4);
    if (stop == std::string::npos) {
      row.failure = -1;
      rows.push_back(row);
      continue;
    }
    row.field = line.substr(3, close - 3);
    std::string result = line.substr(close + 4, stop - close - 4);
    if (result.rfind("fails (", 0) == 0) result = result.substr(0, result.find(')') + 1);
    if (!numeric_table_detail::readResult(result, row)) row.failure = -1;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace zkl::testing
