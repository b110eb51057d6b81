// The job file: the small text file in which the calling program tells the sort job what to sort.
//
// The file holds the five items of JobItem, read one after another by the item rules below, in
// their order. Items are separated by commas or line ends (CR LF, or CR alone); what follows the
// fifth item is never read. The values are not checked here: bad values fail later, when the runs
// are set up.
//
// Reading one item (a text item or an integer item) from a file opened for sequential input:
//   - Blanks in front of the item are skipped (only byte 32); 62 "Input past end of file" when the
//     stream ends before another byte.
//   - A text item beginning with a double quote runs to the next double quote or the end of the
//     stream; commas and line ends inside belong to it. After the closing quote, blanks are
//     skipped and then one comma, or one CR with the LF directly after it, is consumed; any other
//     byte is left for the next item.
//   - Any other item runs to a comma (consumed), a CR (consumed, with the LF directly after it),
//     the end of the stream, or in an integer item a blank (after which the rule after a closing
//     quote applies). An LF that does not end a line (no CR before it) is dropped in a text item
//     and kept in an integer item, and a CR directly after it is dropped. Double quotes inside are
//     ordinary bytes.
//   - A byte 0 is dropped everywhere.
//   - Of an unquoted text item, blanks and tabs in front and blanks (not tabs) behind are removed.
//   - An item is collected in pieces of 255 bytes joined in the text store, so it may be of any
//     length the store can hold.
//   - An integer item's value is the numeric value of its text (an item that holds no number, the
//     empty item included, gives 0), rounded half to even: 6 "Overflow" outside -32768..32767 or
//     beyond the 8-byte range, 13 "Type mismatch" for a type mark that breaks its rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/texts/textstore.h"
#include "sortjob/files.h"
#include "sortjob/sortjob.h"

namespace zkl {

// The items of the job file, numbered as they stand in it.
enum class JobItem : std::uint8_t {
  DataFileName = 1,  // a text item
  RecordLength,      // an integer item
  KeyType,           // a text item
  KeyLength,         // an integer item
  KeyOffset,         // an integer item
};
inline constexpr int kJobItemCount = 5;

// The names of the items as people read them, in their order.
inline constexpr std::array<std::string_view, kJobItemCount> kJobItemNames = {
    "data file name", "record length", "key type", "key length", "key offset"};

// The name of `item`, from kJobItemNames.
constexpr std::string_view jobItemName(JobItem item) noexcept {
  return kJobItemNames[static_cast<std::size_t>(item) - 1];
}

// The number of `item` in the file, 1 to 5.
constexpr int jobItemNumber(JobItem item) noexcept {
  return static_cast<int>(item);
}

// Reads the job: opens the job file as file 1 for sequential input (default buffer), reads its
// five items into `job`, closes file 1 and deletes the job file. File 1 must be free. A failure
// before the delete (53 when there is no job file, 62 with fewer than five items, 6, 13, or a
// failure of the file layer) leaves the job file in place and `job` unchanged. The notes (see
// JobNotes) follow the steps, the items read and the integer item's text; the item readers below
// note an LF that ends no line.
void readSortJob(JobServices& services, SortJob& job);

// Reads the next item of sequential-input file `fileNumber` as a text item, consuming the item and
// its separator and nothing more. The result is an intermediate text of the store (or the empty
// text). 62; 5, 14, 16 from the store; the failures of RecordFiles::readByte.
Text readTextItem(JobServices& services, int fileNumber);

// Reads the next item of sequential-input file `fileNumber` as an integer item, consuming the item
// and its separator and nothing more. 62, 6, 13; 5, 14, 16 from the store; the failures of
// RecordFiles::readByte.
std::int16_t readIntegerItem(JobServices& services, int fileNumber);

}  // namespace zkl
