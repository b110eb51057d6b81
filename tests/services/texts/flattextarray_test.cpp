// The flat text array against the TextArray it stands for: the same texts, the same room in the
// store, the same failures at the same operation, whatever is assigned and however full the store.
#include "services/texts/flattextarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "services/frame/failure.h"
#include "services/texts/textstore.h"
#include "support/failures.h"

namespace zkl {
namespace {

using testing::failureOf;

// What a sequence of assignments left: the failure of the one that failed (0: none), how many
// went before it, the room in use and the intermediates held, and the texts.
struct Outcome {
  int failure = 0;
  int done = 0;
  std::int32_t used = 0;
  int intermediates = 0;
  std::vector<std::string> texts;
  bool operator==(const Outcome&) const = default;
};

// One assignment to position `position`: a constant of `length` bytes of `fill`, an intermediate
// text of them, or the rightmost `length` bytes of position `from` (a text of the array itself).
struct Step {
  enum Kind { Constant, Intermediate, Rightmost } kind;
  int position;
  int length;
  char fill;
  int from;
};

constexpr int kUpper = 40;

std::vector<Step> randomSteps(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<Step> steps;
  for (int n = 0; n < count; ++n) {
    const auto kind = static_cast<Step::Kind>(random() % 3);
    const int lengths[] = {0, 1, 2, 5, 22, 23, 24, 60};
    steps.push_back({kind, static_cast<int>(random() % (kUpper + 1)),
                     lengths[random() % std::size(lengths)], static_cast<char>('a' + n % 26),
                     static_cast<int>(random() % (kUpper + 1))});
  }
  return steps;
}

template <typename Array>
std::string textAt(const Array& array, int position) {
  if constexpr (std::is_same_v<Array, TextArray>) {
    return std::string(array[position].view());
  } else {
    return std::string(array[position]);
  }
}

// The steps on `array`, a TextArray or a FlatTextArray of `store`.
template <typename Array>
Outcome runOn(TextStore& store, Array& array, const std::vector<Step>& steps) {
  constexpr bool kFlat = std::is_same_v<Array, FlatTextArray>;
  Outcome outcome;
  outcome.failure = failureOf([&] {
    for (const Step& step : steps) {
      const std::string bytes(static_cast<std::size_t>(step.length), step.fill);
      const auto make = [&]() -> Text {
        if (step.kind == Step::Intermediate) return store.makeText(bytes);
        if (step.kind == Step::Rightmost) return store.rightmost(array[step.from], step.length);
        return Text(store);
      };
      Text made = make();
      TextArg t =
          step.kind == Step::Constant ? TextArg(std::string_view(bytes)) : TextArg(std::move(made));
      if constexpr (kFlat) {
        array.assign(step.position, std::move(t));
      } else {
        store.assign(array[step.position], std::move(t));
      }
      ++outcome.done;
    }
  });
  outcome.used = store.used();
  outcome.intermediates = store.intermediateCount();
  for (int n = 0; n <= kUpper; ++n)
    outcome.texts.push_back(textAt(array, n));
  return outcome;
}

// The steps on a TextArray (flat false) or a FlatTextArray, in a store of `capacity` bytes with
// `held` one-byte intermediate texts held throughout.
Outcome run(const std::vector<Step>& steps, std::int32_t capacity, int held, bool flat) {
  CallSites sites;
  TextStore store(sites, capacity);
  Outcome outcome;
  {
    std::vector<Text> intermediates;
    for (int k = 0; k < held; ++k)
      intermediates.push_back(store.makeText("i"));
    const int failure = failureOf([&] {
      if (flat) {
        FlatTextArray array(store, kUpper);
        outcome = runOn(store, array, steps);
      } else {
        TextArray array(store, kUpper);
        outcome = runOn(store, array, steps);
      }
    });
    if (failure != 0) outcome.failure = -failure;  // the table did not fit
  }
  EXPECT_EQ(store.used(), 0) << "everything given back";
  return outcome;
}

TEST(FlatTextArrayTest, AssignmentsLeaveWhatTheyLeaveInATextArray) {
  const std::int32_t table = TextStore::roomOfTable(kUpper + 1);
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::vector<Step> steps = randomSteps(seed, 300);
    for (const int held : {0, 1, 20}) {
      int failures = 0;
      for (std::int32_t capacity = table - 2; capacity <= table + 1200; capacity += 3) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << ", " << held << " intermediates, capacity " << capacity);
        const Outcome texts = run(steps, capacity, held, false);
        const Outcome flat = run(steps, capacity, held, true);
        ASSERT_EQ(flat, texts);
        if (flat.failure != 0) ++failures;
      }
      EXPECT_GT(failures, 0);
    }
  }
}

// A text built in its slot and set as copied takes the room a copy of it takes.
TEST(FlatTextArrayTest, ATextBuiltInItsSlotTakesTheRoomOfACopy) {
  CallSites sites;
  TextStore store(sites);
  FlatTextArray array(store, 3);
  EXPECT_EQ(store.used(), TextStore::roomOfTable(4));
  array.assign(1, "abc");
  const std::int32_t before = store.used();
  char* slot = array.slotFor(2, 5);
  std::string("hello").copy(slot, 5);
  array.setCopied(2, 5);
  EXPECT_EQ(array[2], "hello");
  EXPECT_EQ(array[1], "abc") << "the other texts stay";
  EXPECT_EQ(store.used(), before + TextStore::roomOfText(5));
  slot = array.slotFor(2, 2);
  slot[0] = 'H';
  array.setCopied(2, 2);
  EXPECT_EQ(array[2], "He");
  EXPECT_EQ(store.used(), before + TextStore::roomOfText(2));
  // Longer slots keep every text.
  array.assign(3, std::string(100, 'x'));
  EXPECT_EQ(array[1], "abc");
  EXPECT_EQ(array[2], "He");
  EXPECT_EQ(array[3], std::string(100, 'x'));
}

TEST(FlatTextArrayTest, TheTableMustFit) {
  CallSites sites;
  TextStore store(sites, TextStore::roomOfTable(2001) - 1);
  EXPECT_EQ(failureOf([&] { FlatTextArray array(store, 2000); }), 7);
  EXPECT_EQ(store.used(), 0);
}

}  // namespace
}  // namespace zkl
