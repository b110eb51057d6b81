// The key texts: texts and their arguments, the text store and its operations, the key text
// ordering and record fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "services/texts/keyorder.h"
#include "services/texts/recordfield.h"
#include "services/texts/text.h"
#include "services/texts/textstore.h"
#include "support/failures.h"

// Every allocation of this test program is counted, so that a test can show that a call allocates
// nothing.
namespace {
// Constant-initialised, so it is already zero when other static initialisers start to allocate.
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global operator, so it must stand outside every namespace. The library's default
// array form calls it too, so new[] is counted. A size of 0 asks malloc for 1 byte, because
// malloc(0) may return null, which would be taken for exhausted memory.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete, with and
// without a size, must hand it to free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace zkl {
namespace {

using namespace std::string_literals;
using std::strong_ordering;
using testing::failureOf;

// Takes the bytes as numbers, so that byte 0 and bytes above 127 can be written plainly: {44, 1}
// gives the two bytes of 300, low byte first.
std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values)
    bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Holds one-byte intermediate texts in `held` until `store` has `count` of them.
void holdIntermediates(TextStore& store, std::vector<Text>& held, int count) {
  // The loop goes by the store's own count, not by the size of `held`, so intermediates held
  // elsewhere count towards `count` as well.
  held.reserve(static_cast<std::size_t>(count));
  while (store.intermediateCount() < count)
    held.push_back(store.blanks(1));
}

// Gives each test a fresh store of the default capacity, with its own record of call sites.
class KeyTextTest : public ::testing::Test {
 protected:
  // Must stay before `store`, which is built on it and notes its call sites there: members are
  // built in the order declared and destroyed in reverse.
  CallSites sites;
  TextStore store{sites};
};

// ---- The key text ordering.

TEST(KeyTextOrdering, UnsignedBytesThenLength) {
  struct Row {
    std::string a;
    std::string b;
    strong_ordering expected;
  };
  // Built by count, since a plain literal would end at its first zero byte; the s suffix in the
  // rows below keeps such bytes for the same reason.
  const std::string nuls(8, '\0');
  // The rows with \x82 and \xff fail if bytes are compared as signed char: \x82 would be -126 and
  // sort before z, but as 130 it sorts after 122. In the last row, record 1 (bytes 1, 0) sorts
  // after record 256 (bytes 0, 1), as the ninth byte decides.
  const Row rows[] = {
      {"AB", "ABC", strong_ordering::less},
      {"AB", "AB", strong_ordering::equal},
      {"AB", "AB ", strong_ordering::less},
      {"", "", strong_ordering::equal},
      {"", "\0"s, strong_ordering::less},
      {"Z", "a", strong_ordering::less},
      {"\x82", "z", strong_ordering::greater},
      {"\x82", "\x7f", strong_ordering::greater},
      {"\xff", "\x01", strong_ordering::greater},
      {"SMITH   ", "SMITHS  ", strong_ordering::less},
      {"\tABC    ", "        ", strong_ordering::less},
      {nuls, "\tABC    ", strong_ordering::less},
      {nuls, "        ", strong_ordering::less},
      {nuls, "\0\0\0\0\0\0\0\x01"s, strong_ordering::less},
      {"N", "N", strong_ordering::equal},
      {"N", "n", strong_ordering::less},
      {"N", "NN", strong_ordering::less},
      {"N", "N ", strong_ordering::less},
      // Equal keys are ordered by the record-number bytes, low-order byte first.
      {"SMITH   \x01\x00"s, "SMITH   \x00\x01"s, strong_ordering::greater},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(compareKeyText(row.a, row.b), row.expected) << '"' << row.a << "\" vs \"" << row.b;
    // Comparing 0 with an ordering turns it round: less becomes greater, and equal stays equal.
    const strong_ordering reverse = 0 <=> row.expected;
    EXPECT_EQ(compareKeyText(row.b, row.a), reverse) << '"' << row.b << "\" vs \"" << row.a;
    // The 8-byte prefixes never contradict the ordering; they decide only where they differ.
    const std::uint64_t pa = keyTextPrefix(row.a);
    const std::uint64_t pb = keyTextPrefix(row.b);
    if (pa != pb) {
      EXPECT_EQ(pa <=> pb, row.expected) << '"' << row.a << "\" vs \"" << row.b;
    }
  }
  // Eight bytes make the prefix, so a difference in the eighth shows in it, while one in the ninth
  // does not. Equal prefixes therefore say nothing about the order, and the whole texts must still
  // be compared.
  EXPECT_NE(keyTextPrefix("ABCDEFGH"), keyTextPrefix("ABCDEFGI"));
  EXPECT_EQ(keyTextPrefix("ABCDEFGHX"), keyTextPrefix("ABCDEFGHY"));
}

TEST_F(KeyTextTest, ComparisonAndLengthAllocateAndCopyNothing) {
  Text a(store);
  Text b(store);
  // Both texts are 301 bytes and differ in the last one alone, so a comparison has to read to the
  // end.
  store.assign(a, std::string(300, 'k') + "A");
  store.assign(b, std::string(300, 'k') + "B");
  auto buffer = std::make_shared<RecordBuffer>();
  buffer->bytes.assign(400, 'k');
  RecordField field;
  // The field covers bytes 10 to 310 of the 400, all k. Its last byte, k, is greater than the A
  // that ends `a`, which is why it compares greater below.
  field.bind(buffer, 10, 301);

  // The counter sees allocations at all.
  const long beforeCopy = allocations.load();
  Text copy(store);
  store.assign(copy, a);
  // An assertion that ends the test: if the counter missed the copy just made, the unchanged count
  // expected below would prove nothing.
  ASSERT_GT(allocations.load(), beforeCopy);

  const long before = allocations.load();
  int lengths = 0;
  int less = 0;
  int greater = 0;
  for (int i = 0; i < 100; ++i) {
    less += compareKeyText(TextArg(a).view(), TextArg(b).view()) < 0;
    greater += compareKeyText(TextArg(field).view(), TextArg(a).view()) > 0;
    lengths += TextArg(a).length() + a.length() + TextArg(field).length() + field.width();
  }
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(less, 100);
  EXPECT_EQ(greater, 100);
  // Four lengths of 301 are added in each of the 100 rounds.
  EXPECT_EQ(lengths, 100 * 4 * 301);

  // The arguments are views of the texts' own bytes, not copies.
  EXPECT_EQ(TextArg(a).view().data(), a.view().data());
  EXPECT_EQ(TextArg(field).view().data(), buffer->bytes.data() + 10);
}

// ---- The operations.

TEST_F(KeyTextTest, Trimming) {
  struct Row {
    std::string text;
    std::string leading;
    std::string trailing;
  };
  const std::string nuls(8, '\0');
  // Only the space counts as a blank: tabs, line ends and zero bytes stay, and they shield the
  // spaces on their inner side. In the row with \r\n one space goes from each end.
  const Row rows[] = {
      {"  smith ", "smith ", "  smith"},
      {"     ", "", ""},
      {"", "", ""},
      {" a b ", "a b ", " a b"},
      {"\tABC    ", "\tABC    ", "\tABC"},
      {" \r\n\xff ", "\r\n\xff ", " \r\n\xff"},
      {nuls, nuls, nuls},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(store.trimLeading(row.text).view(), row.leading) << '"' << row.text << '"';
    EXPECT_EQ(store.trimTrailing(row.text).view(), row.trailing) << '"' << row.text << '"';
    // The order of the two trims must not matter, not even for a text of blanks alone, which the
    // first trim already empties.
    EXPECT_EQ(store.trimTrailing(store.trimLeading(row.text)).view(),
              store.trimLeading(store.trimTrailing(row.text)).view());
  }
  EXPECT_EQ(store.trimTrailing(store.trimLeading("  smith ")).view(), "smith");
}

TEST_F(KeyTextTest, UpperCasingChangesOnlyAToZ) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // Bytes 96 and 123 are the neighbours of a (97) and z (122), so they catch a range that is one
  // too wide at either end.
  const Row rows[] = {
      {"o'brien-2", "O'BRIEN-2"},
      {"az", "AZ"},
      {"`{\x82\x7f\xe1", "`{\x82\x7f\xe1"},  // 96, 123, 130, 127, 225
      {std::string(8, '\0'), std::string(8, '\0')},
      {"", ""},
      {bytesOf({97, 0}), bytesOf({65, 0})},
  };
  for (const Row& row : rows)
    EXPECT_EQ(store.upperCase(row.text).view(), row.expected);
}

// The two bytes are those of the 16-bit two's complement value: 300 = 44 + 1 x 256 gives 44, 1,
// and -32768 gives 0, 128.
TEST_F(KeyTextTest, IntegerTextsLowByteFirst) {
  struct Row {
    std::int16_t value;
    int low;
    int high;
  };
  const Row rows[] = {{1, 1, 0},         {256, 0, 1},    {300, 44, 1},
                      {32767, 255, 127}, {-1, 255, 255}, {-32768, 0, 128}};
  for (const Row& row : rows) {
    EXPECT_EQ(store.intText(row.value).view(), bytesOf({row.low, row.high})) << row.value;
  }
  // Low byte first means that these texts do not sort by number: 256 is 0, 1 and 1 is 1, 0, so 256
  // comes first.
  EXPECT_EQ(compareKeyText(store.intText(256).view(), store.intText(1).view()),
            strong_ordering::less);
}

TEST_F(KeyTextTest, LeftmostAndRightmost) {
  struct Row {
    bool left;
    std::string text;
    int n;
    std::string expected;  // unused when `failure` is set
    int failure;
  };
  // A count past the end gives the whole text, and 0 gives an empty one. A negative count fails
  // with 5 even on an empty text, so the count is checked whatever the length.
  const Row rows[] = {
      {true, "ABC", 5, "ABC", 0}, {false, "ABCDE", 2, "DE", 0}, {false, "ABC", 5, "ABC", 0},
      {true, "ABC", 0, "", 0},    {true, "ABCDE", 2, "AB", 0},  {false, "ABC", 0, "", 0},
      {true, "ABC", 3, "ABC", 0}, {true, "", 4, "", 0},         {true, "ABC", -1, "", 5},
      {false, "ABC", -1, "", 5},  {true, "", -1, "", 5},
  };
  for (const Row& row : rows) {
    std::string result;
    const int failure = failureOf([&] {
      Text t = row.left ? store.leftmost(row.text, row.n) : store.rightmost(row.text, row.n);
      // The bytes are copied out because `t` ends with the lambda. When the call above fails, this
      // line is not reached and `result` stays empty, as the failing rows expect.
      result = std::string(t.view());
    });
    EXPECT_EQ(failure, row.failure) << row.left << ' ' << row.text << ' ' << row.n;
    EXPECT_EQ(result, row.expected) << row.left << ' ' << row.text << ' ' << row.n;
  }
}

TEST_F(KeyTextTest, BlanksAndCopies) {
  struct Row {
    // A callable rather than a finished text, so that a failing operation runs inside failureOf
    // and not while the table is being built.
    std::function<Text()> make;
    std::string expected;
    int failure;
  };
  // copiesOfFirst needs a first byte even when no copies are wanted: a count of 0 gives an empty
  // text for "9" but fails with 5 for an empty argument.
  const Row rows[] = {
      {[&] { return store.blanks(0); }, "", 0},
      {[&] { return store.blanks(3); }, "   ", 0},
      {[&] { return store.blanks(-3); }, "", 5},
      {[&] { return store.copies(4, 255); }, "\xff\xff\xff\xff", 0},
      {[&] { return store.copies(2, 0); }, "\0\0"s, 0},
      {[&] { return store.copies(-1, 65); }, "", 5},
      {[&] { return store.copiesOfFirst(16, "9"); }, std::string(16, '9'), 0},
      {[&] { return store.copiesOfFirst(2, "XYZ"); }, "XX", 0},
      {[&] { return store.copiesOfFirst(0, "9"); }, "", 0},
      {[&] { return store.copiesOfFirst(0, ""); }, "", 5},
      {[&] { return store.copiesOfFirst(3, ""); }, "", 5},
      {[&] { return store.copiesOfFirst(-1, "9"); }, "", 5},
  };
  int index = 0;
  for (const Row& row : rows) {
    std::string result;
    EXPECT_EQ(failureOf([&] { result = std::string(row.make().view()); }), row.failure) << index;
    EXPECT_EQ(result, row.expected) << index;
    ++index;
  }
}

// A count beyond the longest text fails with 5 before room, an intermediate place or memory is
// sought (as an overlong concatenation does), and leaves its argument as it was.
TEST_F(KeyTextTest, CountsBeyondTheLengthLimitFailWith5BeforeRoomOrMemoryIsSought) {
  Text nine(store);
  store.assign(nine, "9");
  std::vector<Text> held;
  // With every place taken, an operation that sought a place before checking its count would fail
  // with 16 instead of 5.
  holdIntermediates(store, held, kMaxIntermediateTexts);
  const std::function<void()> calls[] = {
      [&] { store.blanks(kMaxTextLength + 1); },
      [&] { store.blanks(40000); },
      [&] { store.blanks(std::numeric_limits<int>::max()); },
      [&] { store.copies(kMaxTextLength + 1, 255); },
      [&] { store.copies(std::numeric_limits<int>::max(), 65); },
      [&] { store.copiesOfFirst(kMaxTextLength + 1, nine); },
      [&] { store.copiesOfFirst(std::numeric_limits<int>::max(), std::move(held.back())); },
  };
  int index = 0;
  for (const auto& call : calls) {
    // Taken afresh for each call, so that a call that changes the room or allocates is the one
    // reported.
    const std::int32_t used = store.used();
    const long before = allocations.load();
    EXPECT_EQ(failureOf(call), 5) << index;
    EXPECT_EQ(allocations.load(), before) << index;
    EXPECT_EQ(store.used(), used) << index;
    EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts) << index;
    ++index;
  }
  // The last call was given this intermediate as an rvalue. As the call failed, the text must
  // still be there.
  EXPECT_EQ(held.back().length(), 1);
  // Gives back the places, since the longest texts below need one. Each of those two is gone at
  // the end of its statement; together they would need 2 x 32770 bytes, more than the store has.
  held.clear();
  EXPECT_EQ(store.blanks(kMaxTextLength).length(), kMaxTextLength);
  EXPECT_EQ(store.copiesOfFirst(kMaxTextLength, nine).length(), kMaxTextLength);
}

TEST_F(KeyTextTest, ConcatenationUpToTheLengthLimit) {
  EXPECT_EQ(store.concat("AB", "CD").view(), "ABCD");
  EXPECT_EQ(store.concat("", "CD").view(), "CD");
  EXPECT_EQ(store.concat("AB", "").view(), "AB");
  EXPECT_EQ(store.concat("", "").view(), "");
  // The limit is 32767 bytes: 32000 + 767 just reaches it, and one byte more fails with 5.
  const std::string longest(kMaxTextLength, 'x');
  EXPECT_EQ(store
                .concat(std::string_view(longest).substr(0, 32000),
                        std::string_view(longest).substr(0, 767))
                .view(),
            longest);
  EXPECT_EQ(failureOf([&] { store.concat(longest, "y"); }), 5);
}

TEST_F(KeyTextTest, OverlongConcatenationFailsWith5BeforeRoomOrPlaceIsSought) {
  Text a(store);
  Text b(store);
  store.assign(a, std::string(32000, 'a'));
  store.assign(b, std::string(768, 'b'));
  // The two texts take 32002 + 770 = 32772 of the store's 61082 bytes, leaving 28310, while 32768
  // bytes would need 32770. Seeking room first would thus give 14, and seeking a place first would
  // give 16, as all places are held below.
  ASSERT_LT(store.freeRoom(), TextStore::roomOfText(32768));
  std::vector<Text> held;
  holdIntermediates(store, held, kMaxIntermediateTexts);
  const std::int32_t used = store.used();
  EXPECT_EQ(failureOf([&] { store.concat(a, b); }), 5);
  EXPECT_EQ(store.used(), used);
  EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts);
}

TEST_F(KeyTextTest, EmptyResultsTakeNothingAndCannotFailForRoomOrPlace) {
  TextStore full(sites, 100);
  Text filler(full);
  // The filler takes 18 + 2 = 20 bytes, and the 20 one-byte intermediates take 4 each, 80 in all,
  // which fills the 100 exactly. The filler has to come first, because assigning a copy needs a
  // free place.
  full.assign(filler, std::string(18, 'f'));
  std::vector<Text> held;
  holdIntermediates(full, held, kMaxIntermediateTexts);
  ASSERT_EQ(full.freeRoom(), 0);
  const std::int32_t used = full.used();
  // Some of these have arguments that are not empty, so it is the length of the result, not of the
  // argument, that decides whether room and a place are sought.
  const std::function<Text()> empties[] = {
      [&] { return full.concat("", ""); },      [&] { return full.leftmost("ABC", 0); },
      [&] { return full.rightmost("ABC", 0); }, [&] { return full.blanks(0); },
      [&] { return full.copies(0, 255); },      [&] { return full.copiesOfFirst(0, "9"); },
      [&] { return full.upperCase(""); },       [&] { return full.trimLeading("     "); },
      [&] { return full.trimTrailing("  "); },  [&] { return full.makeText(""); },
  };
  for (const auto& make : empties) {
    Text result = make();
    EXPECT_EQ(result.length(), 0);
    // An empty result holds no place, so it does not count as an intermediate.
    EXPECT_FALSE(result.isIntermediate());
    EXPECT_EQ(full.used(), used);
    EXPECT_EQ(full.intermediateCount(), kMaxIntermediateTexts);
  }
  Text v(full);
  full.assign(v, "");
  EXPECT_EQ(full.used(), used);
}

TEST_F(KeyTextTest, EveryOperationNotesItsCallSiteFirst) {
  struct Row {
    std::function<void(CallSite)> call;
    int failure;
  };
  Text v(store);
  // The rows depend on their order. The fourth leaves `v` with 32000 bytes, so 61082 - 32002 =
  // 29080 are free and the 30002 for the fifth are missing: it fails with 14. A block that does
  // not fit fails with 7 instead.
  const Row rows[] = {
      {[&](CallSite s) { store.leftmost("A", -1, s); }, 5},
      {[&](CallSite s) { store.copiesOfFirst(1, "", s); }, 5},
      {[&](CallSite s) { store.makeText(std::string(kMaxTextLength, 'm'), s); }, 0},
      {[&](CallSite s) { store.assign(v, std::string(32000, 'v'), s); }, 0},
      {[&](CallSite s) { store.assign(v, std::string(30000, 'w'), s); }, 14},
      {[&](CallSite s) { store.takeBlock(store.freeRoom() + 1, s); }, 7},
  };
  std::uint16_t line = 10;
  for (const Row& row : rows) {
    // Each row has a line of its own, so a site left by the row before cannot pass for this one,
    // and failing calls must have noted theirs too.
    const CallSite site(3, line);
    EXPECT_EQ(failureOf([&] { row.call(site); }), row.failure) << line;
    EXPECT_EQ(sites.last().module, 3);
    EXPECT_EQ(sites.last().line, line);
    ++line;
  }
}

// ---- Assignment and intermediate texts.

TEST_F(KeyTextTest, AssignmentCopiesAVariable) {
  Text w(store);
  Text v(store);
  store.assign(w, "ORIGINAL");
  store.assign(v, w);
  EXPECT_EQ(v.view(), "ORIGINAL");
  // Different addresses show that the two variables do not share bytes, so the change to `w` below
  // cannot reach `v`.
  EXPECT_NE(v.view().data(), w.view().data());
  store.assign(w, "CHANGED");
  EXPECT_EQ(v.view(), "ORIGINAL");
  EXPECT_FALSE(v.isIntermediate());
  // `v` keeps the 8 bytes of ORIGINAL and `w` the 7 of CHANGED; the room of the text that `w` held
  // before has been given back.
  EXPECT_EQ(store.used(), TextStore::roomOfText(8) + TextStore::roomOfText(7));
}

TEST_F(KeyTextTest, AssignmentTakesOverAnIntermediateWithoutCopying) {
  Text v(store);
  store.assign(v, "OLD TEXT");
  Text result = store.copies(100, 'x');
  const char* bytes = result.view().data();
  ASSERT_TRUE(result.isIntermediate());
  ASSERT_EQ(store.intermediateCount(), 1);

  const long before = allocations.load();
  store.assign(v, std::move(result));
  EXPECT_EQ(allocations.load(), before);
  // The same address as before the assignment: the bytes changed owner and were not copied.
  EXPECT_EQ(v.view().data(), bytes);
  EXPECT_EQ(v.view(), std::string(100, 'x'));
  EXPECT_FALSE(v.isIntermediate());
  EXPECT_EQ(result.length(), 0);
  EXPECT_EQ(store.intermediateCount(), 0);
  // Room for the new text alone: the one that OLD TEXT took is free again, and the intermediate's
  // room is now the variable's.
  EXPECT_EQ(store.used(), TextStore::roomOfText(100));
}

TEST_F(KeyTextTest, SelfAssignmentLeavesTheVariableUnchanged) {
  Text v(store);
  store.assign(v, std::string(20000, 's'));
  Text filler(store);
  store.assign(filler, std::string(static_cast<std::size_t>(store.freeRoom() - 2), 'f'));
  const std::int32_t used = store.used();
  const char* bytes = v.view().data();
  store.assign(v, v);  // no room for a copy: nothing is copied
  EXPECT_EQ(v.view(), std::string(20000, 's'));
  // Equal contents would not reveal a fresh copy, so the address is compared as well.
  EXPECT_EQ(v.view().data(), bytes);
  EXPECT_EQ(store.used(), used);
}

TEST_F(KeyTextTest, IntermediateArgumentsAreConsumedVariablesAreNot) {
  Text variable(store);
  store.assign(variable, "VAR");
  const std::int32_t base = store.used();

  Text piece = store.blanks(5);
  Text joined = store.concat(std::move(piece), "X");
  EXPECT_EQ(joined.view(), "     X");
  EXPECT_EQ(piece.length(), 0);
  EXPECT_EQ(store.intermediateCount(), 1);
  // The five blanks are gone from the store and the six bytes of the result remain, 6 + 2 = 8
  // bytes of room.
  EXPECT_EQ(store.used(), base + TextStore::roomOfText(6));

  // Beside an empty text, on either side, an intermediate is consumed: its bytes are taken over.
  Text same = store.concat(std::move(joined), "");
  EXPECT_EQ(joined.length(), 0);
  Text again = store.concat("", std::move(same));
  EXPECT_EQ(same.length(), 0);
  EXPECT_EQ(again.view(), "     X");
  EXPECT_EQ(store.intermediateCount(), 1);
  EXPECT_EQ(store.used(), base + TextStore::roomOfText(6));

  // Nested operations: the inner results are consumed by the outer ones.
  Text key = store.upperCase(
      store.concat(store.trimTrailing(store.trimLeading("  smith ")), store.blanks(3)));
  EXPECT_EQ(key.view(), "SMITH   ");
  // These are `again` and `key`; the five inner results of the nested calls have given back their
  // places and their room.
  EXPECT_EQ(store.intermediateCount(), 2);
  EXPECT_EQ(store.used(), base + TextStore::roomOfText(6) + TextStore::roomOfText(8));

  // A variable passed as an rvalue is only read.
  Text copy = store.leftmost(std::move(variable), 10);
  EXPECT_EQ(variable.view(), "VAR");
  EXPECT_EQ(copy.view(), "VAR");
}

TEST_F(KeyTextTest, TheTwentyFirstIntermediateFailsWith16) {
  std::vector<Text> held;
  held.reserve(kMaxIntermediateTexts);
  for (int i = 0; i < kMaxIntermediateTexts; ++i)
    held.push_back(store.intText(static_cast<std::int16_t>(i)));
  EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts);

  Text v(store);
  const std::int32_t used = store.used();
  // The last two pass the intermediate as an lvalue, so it must be copied even beside an empty
  // text, and the copy needs a place. Assigning a constant needs one as well while the copy is
  // made, though it holds none afterwards.
  const std::function<void()> creators[] = {
      [&] { store.blanks(1); },
      [&] { store.makeText("x"); },
      [&] { store.leftmost("AB", 1); },
      [&] { store.assign(v, "copy"); },
      [&] { store.concat(held[0], "Z"); },
      [&] { store.concat(held[0], ""); },
      [&] { store.concat("", held[0]); },
  };
  for (const auto& create : creators) {
    EXPECT_EQ(failureOf(create), 16);
    EXPECT_EQ(store.used(), used);
    EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts);
    EXPECT_EQ(v.length(), 0);
  }

  // Assigned, consumed or destroyed, an intermediate gives back its place.
  store.assign(v, std::move(held[0]));
  EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts - 1);
  // The result's place is sought while the argument still holds its own, so this call works only
  // because the assignment above freed one: the count goes from 19 to 20 and back to 19.
  Text upper = store.upperCase(std::move(held[1]));  // takes a place, then gives one back
  EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts - 1);
  EXPECT_EQ(held[1].length(), 0);
  held.pop_back();
  EXPECT_EQ(store.intermediateCount(), kMaxIntermediateTexts - 2);
  EXPECT_EQ(store.blanks(1).view(), " ");
}

// ---- Room in the store.

TEST_F(KeyTextTest, RoomOfEachTextTableAndBlock) {
  struct Row {
    std::string text;
    std::int32_t room;
  };
  // A text takes its length rounded up to an even number, plus 2, and an empty one takes nothing:
  // 3 bytes take 4 + 2 = 6, and 32767 take 32768 + 2 = 32770.
  const Row rows[] = {{"", 0},
                      {"A", 4},
                      {"AB", 4},
                      {"ABC", 6},
                      {std::string(22, 'k'), 24},
                      {std::string(kMaxTextLength, 'k'), 32770}};
  for (const Row& row : rows) {
    Text v(store);
    store.assign(v, row.text);
    EXPECT_EQ(store.used(), row.room) << row.text.size();
  }
  // Each `v` ended with its round of the loop and gave its room back.
  EXPECT_EQ(store.used(), 0);
  // Lengths no text has still give a room, never a negative one: more than any store holds.
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  // The last length whose room still fits: it is even, so 2147483644 + 2 = 2147483646. The next
  // one would round up to 2147483646 and pass the largest value by adding 2, so the room stops at
  // that value.
  EXPECT_EQ(TextStore::roomOfText(kLargest - 3), kLargest - 1);
  EXPECT_EQ(TextStore::roomOfText(kLargest - 2), kLargest);
  EXPECT_EQ(TextStore::roomOfText(kLargest - 1), kLargest);
  EXPECT_EQ(TextStore::roomOfText(kLargest), kLargest);
  // An array with upper bound 2000 has positions 0 to 2000, hence 2001 entries.
  EXPECT_EQ(TextStore::roomOfTable(2001), 8012);
  EXPECT_EQ(TextStore::roomOfFileBlock(512, 11), 556);
  EXPECT_EQ(TextStore::roomOfFileBlock(40, 20), 92);
  {
    TextArray array(store, 2000);
    EXPECT_EQ(array.upper(), 2000);
    EXPECT_EQ(array[2000].length(), 0);
    StoreBlock block = store.takeBlock(556);
    EXPECT_EQ(store.used(), 8012 + 556);
    // Moving a block hands over its room: it is neither taken twice nor given back early, and
    // after the scope it has been given back once.
    StoreBlock moved(std::move(block));
    EXPECT_EQ(store.used(), 8012 + 556);
  }
  EXPECT_EQ(store.used(), 0);
  EXPECT_EQ(store.freeRoom(), kTextStoreCapacity);
}

// Builds sort records, a constant `keyLength`-byte key followed by the record number, into
// positions 1 to 2000 of `records` as the run builder does; `built` counts the records built.
void buildBatch(TextStore& store, TextArray& records, int keyLength, int& built) {
  const std::string key(static_cast<std::size_t>(keyLength), 'K');
  for (int i = 1; i <= 2000; ++i) {
    // The number's text is consumed by the concatenation, and the assignment takes over the
    // result, so no intermediate outlives the statement. While it runs, though, the room must hold
    // both the number's 4 bytes and the new record.
    store.assign(records[i], store.concat(key, store.intText(static_cast<std::int16_t>(i))));
    // Reached only after the assignment, so when one fails `built` is the number of records stored
    // in full.
    ++built;
  }
}

TEST_F(KeyTextTest, AFullBatchOf22ByteRecordsLeaves5070Bytes) {
  TextArray records(store, 2000);
  int built = 0;
  buildBatch(store, records, 20, built);
  EXPECT_EQ(built, 2000);
  // The table takes 8012 and each 22-byte record 24, so 8012 + 2000 x 24 = 56012 of 61082.
  EXPECT_EQ(store.used(), 56012);
  EXPECT_EQ(store.freeRoom(), 5070);
  EXPECT_EQ(store.intermediateCount(), 0);
}

TEST_F(KeyTextTest, A26ByteBatchFailsWith14BeforeThe2000thRecord) {
  TextArray records(store, 2000);
  int built = 0;
  // Of the last 10 bytes the number's text takes 4, and the concatenation, which needs 28, finds
  // 6.
  EXPECT_EQ(failureOf([&] { buildBatch(store, records, 24, built); }), 14);
  // 8,012 + 1,895 x 28 = 61,072: the 10 bytes left are too few for the 1,896th record.
  EXPECT_EQ(built, 1895);
  EXPECT_EQ(store.used(), 61072);
  EXPECT_EQ(records[1896].length(), 0);
  // The number's text made for the failed record was destroyed as the failure left the statement,
  // giving back its place and its 4 bytes.
  EXPECT_EQ(store.intermediateCount(), 0);
}

TEST_F(KeyTextTest, AFailingOperationChangesNothing) {
  TextStore small(sites, 40);
  Text v(small);
  small.assign(v, "OLD");
  Text w(small);
  small.assign(w, std::string(20, 'w'));
  const std::int32_t used = small.used();  // 6 + 22 = 28

  // The copy's room is sought before the old text's room is given back.
  EXPECT_EQ(failureOf([&] { small.assign(w, std::string(20, 'n')); }), 14);
  // 12 bytes are free and the new text needs 14. Giving back OLD first would make 18 and let it
  // fit, but then a failure could no longer leave the old text in place.
  EXPECT_EQ(failureOf([&] { small.assign(v, std::string(12, 'n')); }), 14);
  EXPECT_EQ(failureOf([&] { small.concat(w, "xyz"); }), 14);
  EXPECT_EQ(failureOf([&] { small.concat(w, ""); }), 14);  // a copy of w all the same
  EXPECT_EQ(failureOf([&] { small.concat("", w); }), 14);
  EXPECT_EQ(failureOf([&] { TextArray array(small, 1); }), 7);
  EXPECT_EQ(v.view(), "OLD");
  EXPECT_EQ(w.view(), std::string(20, 'w'));
  EXPECT_EQ(small.used(), used);

  // An intermediate argument of a failing operation is not consumed by it.
  Text piece = small.blanks(7);
  EXPECT_EQ(failureOf([&] { small.upperCase(std::move(piece)); }), 14);
  EXPECT_EQ(piece.view(), "       ");
  EXPECT_TRUE(piece.isIntermediate());
  EXPECT_EQ(small.used(), used + 10);
}

TEST_F(KeyTextTest, FreedRoomIsReused) {
  TextStore small(sites, 100);
  Text a(small);
  Text b(small);
  small.assign(a, std::string(48, 'a'));
  small.assign(b, std::string(48, 'b'));
  EXPECT_EQ(small.freeRoom(), 0);
  EXPECT_EQ(failureOf([&] { small.blanks(1); }), 14);

  small.assign(a, "");  // replaced: its room is free again
  Text c(small);
  // 47 rounds up to 48, so this takes the same 50 bytes that `a` has just given back.
  small.assign(c, std::string(47, 'c'));
  EXPECT_EQ(small.freeRoom(), 0);

  // Room taken by intermediates comes back as each is consumed.
  small.assign(c, "");
  // The two intermediates take 12 bytes each while the statement runs. The first is consumed by
  // upperCase, and `a` takes over the second, so 12 remain beside the 50 of `b`.
  small.assign(a, small.upperCase(small.leftmost(b, 10)));
  EXPECT_EQ(a.view(), std::string(10, 'B'));
  EXPECT_EQ(small.used(), 50 + 12);
  {
    // A block takes just the bytes asked for, with nothing added as for a text, so 38 fill the 100
    // - 62 that are left.
    StoreBlock block = small.takeBlock(38);
    EXPECT_EQ(small.freeRoom(), 0);
  }
  EXPECT_EQ(small.freeRoom(), 38);
}

// ---- Record fields.

TEST_F(KeyTextTest, RecordFieldsShowTheBufferOfTheMoment) {
  auto buffer = std::make_shared<RecordBuffer>();
  buffer->bytes.assign({'a', 'b', 'c', 'd', 'e', 'f'});
  RecordField field;
  // A field that has not been bound reads as empty and has no data pointer, so callers need no
  // separate test before viewing it.
  EXPECT_EQ(field.view(), "");
  EXPECT_EQ(field.data(), nullptr);
  field.bind(buffer, 2, 3);
  EXPECT_EQ(field.view(), "cde");
  // The bytes belong to the record buffer, so a field takes no room in the store.
  EXPECT_EQ(store.used(), 0);

  Text copy(store);
  store.assign(copy, field);
  Text key = store.upperCase(field);
  // The field looks into the buffer at each view and so shows the change. `copy` and `key` were
  // made from the bytes as they were and keep them.
  buffer->bytes[2] = 'X';
  EXPECT_EQ(field.view(), "Xde");
  EXPECT_EQ(copy.view(), "cde");
  EXPECT_EQ(key.view(), "CDE");

  // Writing through the field changes the record itself: its byte 0 is byte 2 of the buffer, where
  // it was bound.
  field.data()[0] = 'Y';
  EXPECT_EQ(buffer->bytes[2], 'Y');

  // Closing the buffer empties the field although it is still bound and the bytes are still there;
  // assigning from it then gives an empty text, not a failure.
  buffer->open = false;
  EXPECT_EQ(field.view(), "");
  EXPECT_EQ(field.width(), 0);
  EXPECT_EQ(field.data(), nullptr);
  store.assign(copy, field);
  EXPECT_EQ(copy.length(), 0);

  buffer->open = true;
  field.bind(buffer, 1, 0);
  EXPECT_EQ(field.view(), "");
  field.bind(buffer, 0, 6);
  // The buffer is open again and the field had six bytes, so the width of 0 below comes from
  // unbinding alone.
  field.unbind();
  EXPECT_EQ(field.width(), 0);
}

}  // namespace
}  // namespace zkl
