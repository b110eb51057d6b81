// The shortcuts of the run formation and the merge against the text operations they stand for.
//
// Each shortcut computes its result directly when the text store is sure to have the room that its
// text operations take, and runs the operations otherwise. So at every capacity of the store, and
// with any number of intermediate texts held, it must leave what the operations, written out here
// one after the other, leave: the same result, the same failure, the same room in use and the same
// number of intermediate texts. Each test sweeps the capacity from the room its set-up holds to
// well beyond the most the operations could take, across the point where they start to fit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "services/frame/failure.h"
#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/flattextarray.h"
#include "services/texts/recordfield.h"
#include "services/texts/textstore.h"
#include "sortjob/key_text_steps.h"
#include "sortjob/memory_services.h"
#include "sortjob/merge.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"
#include "support/failures.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using namespace std::string_literals;

using Services = testing::MemoryServices;
using testing::keyValueBySteps;

// What a step leaves: its failure number (0: none), the room in use and the number of
// intermediate texts afterwards, and what it made (texts, and values as their bytes).
struct Outcome {
  int failure = 0;
  std::int32_t used = 0;
  int intermediates = 0;
  std::vector<std::string> made;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "failure " << o.failure << ", used " << o.used << ", intermediates " << o.intermediates
      << ", made";
  for (const std::string& bytes : o.made) {
    out << " [";
    for (const char c : bytes)
      out << (c >= 32 && c < 127 ? std::string(1, c) : "\\x" + std::to_string(c & 0xFF));
    out << "]";
  }
  return out;
}

std::string bytesOf(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return std::string(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// One way of doing a step, set up in fresh services: `step` does it, `made` reads what it made
// (also after a failure).
struct StepRun {
  std::function<void()> step;
  std::function<std::vector<std::string>()> made;
};
// Sets up the step in `s` and returns it done by the shortcut (bySteps false) or by the text
// operations.
using Scenario = std::function<StepRun(Services& s, bool bySteps)>;

// Holds `count` one-byte intermediate texts of `store`.
std::vector<Text> holdIntermediates(TextStore& store, int count) {
  std::vector<Text> held;
  for (int k = 0; k < count; ++k)
    held.push_back(store.makeText("i"));
  return held;
}

// The room the set-up of `scenario` holds, `held` intermediate texts included.
std::int32_t setUpRoom(const Scenario& scenario, int held) {
  Services s(kTextStoreCapacity);
  const StepRun run = scenario(s, true);
  const std::vector<Text> intermediates = holdIntermediates(s.texts, held);
  return s.texts.used();
}

Outcome outcomeOf(const Scenario& scenario, std::int32_t capacity, int held, bool bySteps) {
  Services s(capacity);
  const StepRun run = scenario(s, bySteps);
  const std::vector<Text> intermediates = holdIntermediates(s.texts, held);
  Outcome outcome;
  outcome.failure = testing::failureOf(run.step);
  outcome.used = s.texts.used();
  outcome.intermediates = s.texts.intermediateCount();
  outcome.made = run.made();
  return outcome;
}

// The failures the text operations gave with no intermediate text held: at the smallest capacity
// the sweep tried and at the largest.
struct Sweep {
  int atLeastRoom = 0;
  int atMostRoom = 0;
};

// Expects the shortcut to leave what the operations leave at every capacity from the room the
// set-up holds to `spare` bytes beyond it, with 0, 1, 19 and 20 intermediate texts held.
Sweep expectShortcutIsExact(const Scenario& scenario, std::int32_t spare) {
  Sweep sweep;
  for (const int held : {0, 1, 19, 20}) {
    const std::int32_t base = setUpRoom(scenario, held);
    for (std::int32_t capacity = base; capacity <= base + spare; ++capacity) {
      const Outcome bySteps = outcomeOf(scenario, capacity, held, true);
      const Outcome byShortcut = outcomeOf(scenario, capacity, held, false);
      if (byShortcut != bySteps) {
        ADD_FAILURE() << held << " intermediates held, " << capacity - base
                      << " bytes spare:\n  shortcut:   " << byShortcut
                      << "\n  operations: " << bySteps;
        return sweep;
      }
      if (held == 0 && capacity == base) sweep.atLeastRoom = bySteps.failure;
      if (held == 0 && capacity == base + spare) sweep.atMostRoom = bySteps.failure;
    }
  }
  return sweep;
}

// A record field over a buffer of its own, showing `bytes`.
std::shared_ptr<RecordField> fieldShowing(const std::string& bytes) {
  auto buffer = std::make_shared<RecordBuffer>();
  buffer->bytes.assign(bytes.begin(), bytes.end());
  auto field = std::make_shared<RecordField>();
  field->bind(buffer, 0, static_cast<int>(bytes.size()));
  return field;
}

// ---- Building a sort record

TEST(ShortcutsTest, BuildingASortRecordIsTheTrimPadUpperCaseAndJoin) {
  struct Case {
    const char* what;
    int keyLength;
    std::string field;
    std::int32_t recordNumber;
    std::string before;  // what the sort record held
    int failure;         // with room enough
  };
  const Case cases[] = {
      {"blanks at both ends, a fresh record", 10, "  smith   ", 1, "", 0},
      {"over a record of the same length", 10, "  smith   ", 7, "OLD RECORD\x07\x00"s, 0},
      {"over a record of another length", 10, "abcdefghij", 300, "x", 0},
      {"a key of blanks", 10, "          ", 2, "", 0},
      {"a key of other bytes, a record number past 32,767", 21, "\tMixed case 123 \xE4 x  ", 40000,
       "", 0},
      {"key length 0", 0, "", 3, "", 0},
      {"more than eight blanks in front", 20, "           smith Jr", 9, "", 0},
      {"the bytes beside a and z, and bytes of 128 and above", 17, "`az{@AZ[\x80\xE1\xFF ab", 10,
       "", 0},
      {"key lengths shorter than a word", 7, " a b c ", 11, "", 0},
      {"key lengths of whole words", 16, "   sixteen bytes", 12, "", 0},
      {"a field shorter than the key", 12, "  xy  ", 13, "", 0},
      {"a field of blanks and a NUL", 9, "        \0"s, 14, "", 0},
      {"a trimmed key longer than the key length", 5, "too long key", 4, "", 5},
      {"a negative key length", -1, "abc", 5, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario scenario = [&c](Services& s, bool bySteps) {
      auto job = std::make_shared<SortJob>(s.texts);
      job->keyLength = static_cast<std::int16_t>(c.keyLength);
      auto field = fieldShowing(c.field);
      TextStore& texts = s.texts;
      StepRun run;
      if (!bySteps) {
        // The run formation's batch: position 1 of a flat text array.
        auto records = std::make_shared<FlatTextArray>(texts, 1);
        records->assign(1, c.before);
        run.step = [&texts, job, field, records, &c] {
          buildSortRecord(texts, *job, field->view(), c.recordNumber, *records, 1);
        };
        run.made = [records] { return std::vector<std::string>{std::string((*records)[1])}; };
        return run;
      }
      // A text variable: position 1 of a text array, which takes the same room.
      auto records = std::make_shared<TextArray>(texts, 1);
      texts.assign((*records)[1], c.before);
      run.step = [&texts, job, field, records, &c] {
        Text& record = (*records)[1];
        Text key(texts);
        texts.assign(key, texts.trimTrailing(texts.trimLeading(*field)));
        texts.assign(key, texts.concat(key, texts.blanks(job->keyLength - key.length())));
        texts.assign(key, texts.upperCase(key));
        texts.assign(record,
                     texts.concat(key, texts.intText(static_cast<std::int16_t>(c.recordNumber))));
      };
      run.made = [records] { return std::vector<std::string>{std::string((*records)[1].view())}; };
      return run;
    };
    const auto room = TextStore::roomOfText(std::max(c.keyLength, 12) + 2);
    const Sweep sweep = expectShortcutIsExact(scenario, 8 * room + 16);
    EXPECT_EQ(sweep.atLeastRoom, 14);
    EXPECT_EQ(sweep.atMostRoom, c.failure);
  }
}

// ---- The numeric value of a key

TEST(ShortcutsTest, TheKeyValueIsTheNumericValueOfTheLeftmostText) {
  struct Case {
    const char* what;
    int keyLength;
    std::string record;
    int failure;
  };
  const Case cases[] = {
      {"a number filled up with blanks", 12, "12.5        \x01\x00"s, 0},
      {"a key shorter than the key length", 10, "-7\x02\x00"s, 0},
      {"key length 0", 0, "\x03\x00"s, 0},
      {"a key of 300 bytes", 300, "1" + std::string(299, ' ') + "\x04\x00"s, 0},
      {"beyond the 8-byte range", 8, "1E400   \x05\x00"s, 6},
      {"a type mark that breaks its rule", 8, "12.5%   \x06\x00"s, 13},
      {"a negative key length", -1, "12\x07\x00"s, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario scenario = [&c](Services& s, bool bySteps) {
      auto job = std::make_shared<SortJob>(s.texts);
      job->keyLength = static_cast<std::int16_t>(c.keyLength);
      auto record = std::make_shared<Text>(s.texts);
      s.texts.assign(*record, c.record);
      auto value = std::make_shared<double>(-1);
      StepRun run;
      run.step = [&s, job, record, value, bySteps] {
        *value = bySteps ? keyValueBySteps(s.services, *job, *record)
                         : keyValueOf(s.services, *job, record->view());
      };
      run.made = [value] { return std::vector<std::string>{bytesOf(*value)}; };
      return run;
    };
    const auto room = TextStore::roomOfText(static_cast<std::int32_t>(c.record.size()) + 1);
    const Sweep sweep = expectShortcutIsExact(scenario, 3 * room + 16);
    EXPECT_EQ(sweep.atMostRoom, c.failure);
  }
}

// A batch of `records` (and, for numeric jobs, `values`, each 0 when there are none) as the run
// formation holds it, in a BatchStore, or as the steps hold it, sortRecords a TextArray of the same
// positions and room. In the BatchStore the n-th record of the batch's order is at position
// order[n], the order the reverse of the positions; in the steps' batch it is at position n.
struct StepsBatch {
  explicit StepsBatch(TextStore& texts) : sortRecords(texts, kBatchSize) {}
  TextArray sortRecords;
  PositionArray<double> keyValues{kBatchSize};
  int batchCount = 0;
};

std::shared_ptr<BatchStore> batchOf(Services& s, const std::vector<std::string>& records,
                                    const std::vector<double>& values = {},
                                    bool inReverse = false) {
  auto batch = std::make_shared<BatchStore>(s.texts);
  batch->keyValues = PositionArray<double>(kBatchSize);
  const auto count = static_cast<int>(records.size());
  for (int n = 1; n <= count; ++n) {
    const int position = inReverse ? count + 1 - n : n;
    batch->order[n] = static_cast<std::int16_t>(position);
    batch->sortRecords.assign(position, records[static_cast<std::size_t>(n - 1)]);
    if (!values.empty()) batch->keyValues[n] = values[static_cast<std::size_t>(n - 1)];
  }
  batch->batchCount = count;
  return batch;
}

std::shared_ptr<StepsBatch> stepsBatchOf(Services& s, const std::vector<std::string>& records,
                                         const std::vector<double>& values = {}) {
  auto batch = std::make_shared<StepsBatch>(s.texts);
  const auto count = static_cast<int>(records.size());
  for (int n = 1; n <= count; ++n) {
    s.texts.assign(batch->sortRecords[n], records[static_cast<std::size_t>(n - 1)]);
    if (!values.empty()) batch->keyValues[n] = values[static_cast<std::size_t>(n - 1)];
  }
  batch->batchCount = count;
  return batch;
}

// The records 1..batchCount in the batch's order and their key values.
std::vector<std::string> contentsOf(const BatchStore& batch, bool inOrder = false) {
  std::vector<std::string> made;
  for (int n = 1; n <= batch.batchCount; ++n) {
    made.emplace_back(batch.sortRecords[inOrder ? batch.order[n] : n]);
    made.push_back(bytesOf(batch.keyValues[n]));
  }
  return made;
}

std::vector<std::string> contentsOf(const StepsBatch& batch) {
  std::vector<std::string> made;
  for (int n = 1; n <= batch.batchCount; ++n) {
    made.emplace_back(batch.sortRecords[n].view());
    made.push_back(bytesOf(batch.keyValues[n]));
  }
  return made;
}

// ---- Reading the key values of a batch

TEST(ShortcutsTest, ReadingKeyValuesLeavesEachRecordItsRightmostTwoBytes) {
  struct Case {
    const char* what;
    int keyLength;
    std::vector<std::string> records;
    int failure;
  };
  const std::vector<Case> cases = {
      {"numbers and a text that holds none",
       8,
       {"12.5    \x01\x00"s, "-3      \x02\x00"s, "abc     \x03\x00"s},
       0},
      {"a failure in the middle of the batch",
       8,
       {"1       \x01\x00"s, "1E400   \x02\x00"s, "3       \x03\x00"s},
       6},
      {"records shorter than 2 bytes", 0, {"\x05"s, ""s}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario scenario = [&c](Services& s, bool bySteps) {
      auto job = std::make_shared<SortJob>(s.texts);
      job->keyLength = static_cast<std::int16_t>(c.keyLength);
      StepRun run;
      if (!bySteps) {
        auto batch = batchOf(s, c.records);
        run.step = [&s, job, batch] { readKeyValues(s.services, *job, *batch); };
        run.made = [batch] { return contentsOf(*batch); };
        return run;
      }
      auto batch = stepsBatchOf(s, c.records);
      run.step = [&s, job, batch] {
        for (int n = 1; n <= batch->batchCount; ++n) {
          Text& record = batch->sortRecords[n];
          batch->keyValues[n] = keyValueBySteps(s.services, *job, record);
          s.texts.assign(record, s.texts.rightmost(record, 2));
        }
      };
      run.made = [batch] { return contentsOf(*batch); };
      return run;
    };
    const Sweep sweep = expectShortcutIsExact(scenario, 4 * TextStore::roomOfText(12) + 16);
    EXPECT_EQ(sweep.atLeastRoom, 14);
    EXPECT_EQ(sweep.atMostRoom, c.failure);
  }
}

// ---- Writing the key texts of a batch back

TEST(ShortcutsTest, WritingKeyTextsIsTheKeyTextOfTheNumberPaddedAndJoined) {
  struct Case {
    const char* what;
    int keyLength;
    std::vector<double> values;
    int failure;
  };
  const std::vector<Case> cases = {
      {"numbers of several lengths", 20, {12.5, -3, 0, 1e20, 1.0 / 3, -1e-30}, 0},
      {"the longest texts of numbers", 24, {-1.234567890123456e100, 5, -9.876543210987654e-100}, 0},
      {"a text exactly as long as the key", 17, {7, 1.0 / 3}, 0},
      {"a text one byte longer than the key", 16, {7, 1.0 / 3, 8}, 5},
      {"a shorter text that reads back in place of the text of the number", 10, {9.28, 0.07}, 0},
      {"a short key holding the exponent form of a number", 3, {100, 100000}, 0},
      {"a number no text of a short key holds", 3, {100, 123456}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario scenario = [&c](Services& s, bool bySteps) {
      auto job = std::make_shared<SortJob>(s.texts);
      job->keyLength = static_cast<std::int16_t>(c.keyLength);
      std::vector<std::string> records;
      for (std::size_t n = 1; n <= c.values.size(); ++n)
        records.push_back({static_cast<char>(n), '\0'});
      StepRun run;
      if (!bySteps) {
        auto batch = batchOf(s, records, c.values, true);
        run.step = [&s, job, batch] { writeKeyTexts(s.services, *job, *batch); };
        run.made = [batch, job] {
          std::vector<std::string> made = contentsOf(*batch, true);
          // What the merge is to compare for each record written: what its key text reads back
          // to (the records are 2 bytes long until then).
          for (int n = 1; n <= batch->batchCount; ++n) {
            const auto w = static_cast<std::size_t>(n);
            made.push_back(batch->sortRecords.length(batch->order[n]) == 2
                               ? "-"
                               : bytesOf(batch->workValues.at(w)));
          }
          return made;
        };
        return run;
      }
      auto batch = stepsBatchOf(s, records, c.values);
      run.step = [&s, &c, job, batch] {
        testing::writeKeyTextsBySteps(s.services, *job, batch->sortRecords, c.values);
      };
      run.made = [batch, job] {
        std::vector<std::string> made = contentsOf(*batch);
        // What each key text made reads back to; records a failure left without one have none.
        for (int n = 1; n <= batch->batchCount; ++n) {
          const std::string_view record = batch->sortRecords[n].view();
          if (record.size() == 2) {
            made.push_back("-");
            continue;
          }
          made.push_back(bytesOf(testing::valueReadBack(record, job->keyLength)));
        }
        return made;
      };
      return run;
    };
    const auto records = static_cast<std::int32_t>(c.values.size());
    const std::int32_t room = TextStore::roomOfText(c.keyLength + 2);
    const Sweep sweep =
        expectShortcutIsExact(scenario, records * room + 4 * TextStore::roomOfText(23) + 4 * room);
    EXPECT_EQ(sweep.atLeastRoom, 14);
    EXPECT_EQ(sweep.atMostRoom, c.failure);
  }
}

// ---- The index records of the merge

TEST(ShortcutsTest, AnIndexRecordIsTheRightmostTwoBytesOfTheSentinelAndTheChosenCopied) {
  struct Case {
    const char* what;
    std::string sentinel;
    std::string smallest;             // what `smallest` held before
    std::vector<std::string> chosen;  // one after another
  };
  const std::vector<Case> cases = {
      {"a text job",
       std::string(10, '\xFF'),
       "",
       {"ALPHA   \x01\x00"s, "BETA    \x02\x00"s, "GAMMA   \x03\x01"s}},
      {"a numeric job, records shorter than the sentinel",
       "9999999999999999",
       "",
       {"-3     \x01\x00"s, "12.5   \x02\x00"s}},
      {"a numeric job, records longer than the sentinel",
       "9999999999999999",
       "",
       {std::string(20, ' ') + "\x01\x00"s, std::string(20, '7') + "\x02\x00"s}},
      {"records of other lengths",
       std::string(4, '\xFF'),
       "",
       {"AB\x01\x00"s, "\x02"s, "CD\x03\x00"s}},
      {"smallest of the chosen record's length already, a longer sentinel",
       "9999999999999999",
       "123456789",
       {"-3     \x01\x00"s}},
      {"smallest of the chosen record's length already, an empty sentinel",
       "",
       "123456789",
       {"-3     \x01\x00"s}},
      {"smallest of the chosen record's length already, a shorter sentinel",
       "99",
       "123456789",
       {"-3     \x01\x00"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario scenario = [&c](Services& s, bool bySteps) {
      auto sentinel = std::make_shared<Text>(s.texts);
      s.texts.assign(*sentinel, c.sentinel);
      auto smallest = std::make_shared<Text>(s.texts);
      s.texts.assign(*smallest, c.smallest);
      auto chosen = std::make_shared<std::vector<Text>>();
      for (const std::string& record : c.chosen) {
        chosen->emplace_back(s.texts);
        s.texts.assign(chosen->back(), record);
      }
      auto buffer = std::make_shared<RecordBuffer>();
      buffer->bytes.assign(2, '\0');
      auto field = std::make_shared<RecordField>();
      field->bind(buffer, 0, 2);
      auto made = std::make_shared<std::vector<std::string>>();
      StepRun run;
      run.step = [&s, sentinel, smallest, chosen, field, made, bySteps] {
        TextStore& texts = s.texts;
        for (const Text& record : *chosen) {
          if (bySteps) {
            texts.assign(*smallest, *sentinel);
            texts.assign(*smallest, record);
            s.files.assignLeft(texts.rightmost(*smallest, 2), *field);
          } else {
            indexChosen(s.services, *sentinel, *smallest, record.view(), *field);
          }
          // The shortcut leaves `smallest` its former bytes of the same length: only its room and
          // length count.
          made->emplace_back(field->view());
          made->push_back(std::to_string(smallest->length()));
        }
      };
      run.made = [made] { return *made; };
      return run;
    };
    const auto room = TextStore::roomOfText(24);
    const Sweep sweep = expectShortcutIsExact(scenario, 3 * room + 16);
    EXPECT_EQ(sweep.atLeastRoom, 14);
    EXPECT_EQ(sweep.atMostRoom, 0);
  }
}

}  // namespace
}  // namespace zkl
