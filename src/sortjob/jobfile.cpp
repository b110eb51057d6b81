// The job file reader: the five items of the job, read from the job file byte by byte through the
// record files' byte stream by the item rules of jobfile.h, and the job they make.
//
// Sections, in this order:
//   Collecting an item: its bytes kept in pieces and joined in the text store (ItemCollector).
//   Separators: the line feed after a carriage return, and what follows a quote or a blank.
//   Items: a quoted item, an unquoted item, and readItem, which skips the blanks in front of
//     either (62 Input past end of file when the stream ends first).
//   The job: a text item, an integer item, and readSortJob.
#include "sortjob/jobfile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "sortjob/modules.h"

namespace zkl {
namespace {

constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;
constexpr int kBlank = 32;
constexpr int kQuote = 34;
constexpr int kComma = 44;

// Items are collected in pieces of this many bytes, each joined to the item in the text store.
constexpr std::size_t kPieceLength = 255;

enum class ItemKind : std::uint8_t { Text, Integer };

// The sites of the calls of the job file reader (here() on the line of the call).
constexpr ModuleCallSites<kJobFileModule> here{};

// =============================================================================================
// Collecting an item

// The bytes of one item. Holds a piece of up to kPieceLength bytes outside the store and joins
// every full piece, and the last one, to the item's text in the store. When `trimmed`, blanks and
// tabs in front of the first other byte and blanks after the last other byte are left out.
class ItemCollector {
 public:
  ItemCollector(TextStore& store, bool trimmed) : store_(store), trimmed_(trimmed) {}

  void add(int byte) {
    if (trimmed_) {
      if (!started_ && (byte == kBlank || byte == kTab)) return;
      if (byte == kBlank) {
        ++pendingBlanks_;
        return;
      }
      for (; pendingBlanks_ > 0; --pendingBlanks_)
        store(kBlank);
    }
    started_ = true;
    store(byte);
  }

  // The item's text: an intermediate text, or the empty text. Blanks still pending are dropped.
  Text finish() {
    join();
    if (!joined_) return Text(store_);
    return std::move(*joined_);
  }

 private:
  void store(int byte) {
    piece_.push_back(static_cast<char>(byte));
    if (piece_.size() == kPieceLength) join();
  }

  void join() {
    if (piece_.empty()) return;
    if (joined_) {
      joined_.emplace(store_.concat(std::move(*joined_), std::string_view(piece_), here()));
    } else {
      joined_.emplace(store_.makeText(piece_, here()));
    }
    piece_.clear();
  }

  TextStore& store_;
  const bool trimmed_;
  bool started_ = false;
  int pendingBlanks_ = 0;
  std::string piece_;
  std::optional<Text> joined_;
};

// =============================================================================================
// Separators

// After a CR that ends an item: consumes an LF directly after it; leaves any other byte.
void consumeLineFeed(RecordFiles& files, int fileNumber) {
  const int byte = files.readByte(fileNumber, here());
  if (byte != kLineFeed && byte != kEndOfStream) files.putBack(fileNumber);
}

// After a closing quote, or a blank that ended an integer item: skips blanks, then consumes one
// comma, or one CR with an LF directly after it. Any other byte is left; the end of the stream is
// no failure here.
void skipSeparator(RecordFiles& files, int fileNumber) {
  int byte = files.readByte(fileNumber, here());
  while (byte == kBlank) {
    files.skipRepeats(fileNumber, here());
    byte = files.readByte(fileNumber, here());
  }
  if (byte == kComma || byte == kEndOfStream) return;
  if (byte == kCarriageReturn) {
    consumeLineFeed(files, fileNumber);
    return;
  }
  files.putBack(fileNumber);
}

// =============================================================================================
// Items

// A quoted text item, its opening quote already read: every byte up to the closing quote or the
// end of the stream, byte 0 left out.
Text readQuotedItem(JobServices& services, int fileNumber) {
  RecordFiles& files = services.files;
  ItemCollector item(services.texts, /*trimmed=*/false);
  for (int byte = files.readByte(fileNumber, here()); byte != kEndOfStream && byte != kQuote;
       byte = files.readByte(fileNumber, here())) {
    if (byte == 0) {
      files.skipRepeats(fileNumber, here());
    } else {
      item.add(byte);
    }
  }
  skipSeparator(files, fileNumber);
  return item.finish();
}

// An unquoted item whose first byte, not a blank, has been read already. An LF met here ends no
// line (a CR that ends one consumes the LF after it), and is noted as such.
Text readUnquotedItem(JobServices& services, int fileNumber, ItemKind kind, int byte) {
  RecordFiles& files = services.files;
  ItemCollector item(services.texts, /*trimmed=*/kind == ItemKind::Text);
  bool afterLoneLineFeed = false;
  for (;; byte = files.readByte(fileNumber, here())) {
    if (byte == kEndOfStream || byte == kComma) break;
    if (byte == kCarriageReturn) {
      if (afterLoneLineFeed) {
        afterLoneLineFeed = false;
        continue;
      }
      consumeLineFeed(files, fileNumber);
      break;
    }
    if (byte == kBlank && kind == ItemKind::Integer) {
      skipSeparator(files, fileNumber);
      break;
    }
    afterLoneLineFeed = byte == kLineFeed;
    if (afterLoneLineFeed) services.notes.loneLineFeed = true;
    if (byte == 0 || (byte == kLineFeed && kind == ItemKind::Text)) {
      files.skipRepeats(fileNumber, here());  // left out, as every byte like it after it
      continue;
    }
    item.add(byte);
  }
  return item.finish();
}

Text readItem(JobServices& services, int fileNumber, ItemKind kind) {
  RecordFiles& files = services.files;
  int byte = files.readByte(fileNumber, here());
  while (byte == kBlank) {
    files.skipRepeats(fileNumber, here());
    byte = files.readByte(fileNumber, here());
  }
  if (byte == kEndOfStream) raise(FailureNumber::InputPastEndOfFile);
  if (kind == ItemKind::Text && byte == kQuote) return readQuotedItem(services, fileNumber);
  return readUnquotedItem(services, fileNumber, kind, byte);
}

}  // namespace

// =============================================================================================
// The job

Text readTextItem(JobServices& services, int fileNumber) {
  return readItem(services, fileNumber, ItemKind::Text);
}

std::int16_t readIntegerItem(JobServices& services, int fileNumber) {
  const Text item = readItem(services, fileNumber, ItemKind::Integer);
  services.notes.itemText = item.view();
  const double value = services.numbers.numericValue(item, here());
  return services.numbers.roundToInt16(value, here());
}

void readSortJob(JobServices& services, SortJob& job) {
  RecordFiles& files = services.files;
  JobNotes& notes = services.notes;
  notes.step = JobStep::ReadingJobFile;
  notes.itemsRead = 0;
  files.openFile(kJobFileName, kJobFileNumber, -1, FileMode::SequentialInput,
                 tagOf(FileRole::JobFile), here());
  Text dataFileName = readTextItem(services, kJobFileNumber);
  notes.itemsRead = 1;
  const std::int16_t recordLength = readIntegerItem(services, kJobFileNumber);
  notes.itemsRead = 2;
  Text keyType = readTextItem(services, kJobFileNumber);
  notes.itemsRead = 3;
  const std::int16_t keyLength = readIntegerItem(services, kJobFileNumber);
  notes.itemsRead = 4;
  const std::int16_t keyOffset = readIntegerItem(services, kJobFileNumber);
  notes.itemsRead = 5;
  files.closeFiles({kJobFileNumber}, here());
  notes.step = JobStep::DeletingJobFile;
  files.deleteFile(kJobFileName, tagOf(FileRole::JobFile), here());

  services.texts.assign(job.dataFileName, std::move(dataFileName), here());
  job.recordLength = recordLength;
  services.texts.assign(job.keyType, std::move(keyType), here());
  job.keyLength = keyLength;
  job.keyOffset = keyOffset;
}

}  // namespace zkl
