// The text store: the room of texts and blocks taken and given back, and the text operations, each
// of which takes its result's room before it gives up its arguments'.
//
// Sections, in this order:
//   Text: a text's life, its room given back.
//   StoreBlock: the room of a table or a file block.
//   TextStore: room: taking blocks, admitting a result, consuming arguments, producing results.
//   TextStore: operations: assign, concat, leftmost, rightmost, blanks and copies, upperCase,
//     trimLeading, trimTrailing, intText, makeText.
//   TextArray.
#include "services/texts/textstore.h"

#include <algorithm>
#include <utility>

#include "services/texts/textbytes.h"

namespace zkl {

namespace {

// The room a text of the bytes `bytes` takes.
std::int32_t roomOf(std::string_view bytes) noexcept {
  // For example, 5 bytes take 5 + 2 + 1 = 8 and 4 bytes take 6.
  return TextStore::roomOfText(static_cast<std::int32_t>(bytes.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text

Text::Text(TextStore& store) noexcept : store_(&store) {}

Text::Text(Text&& other) noexcept
    : store_(other.store_), bytes_(std::move(other.bytes_)), intermediate_(other.intermediate_) {
  // A moved-from string may still hold bytes, and release() works out the room from them, so
  // without this clear the room could be given back twice.
  other.bytes_.clear();
  other.intermediate_ = false;
}

Text::~Text() {
  release();
}

// The room is not stored but worked out from the current bytes, so it must be given back before
// they are cleared. A second call finds an empty text that is no intermediate and changes nothing,
// which lets the destructor run after consume().
void Text::release() noexcept {
  store_->giveBack(roomOf(bytes_));
  if (intermediate_) --store_->intermediates_;
  bytes_.clear();
  intermediate_ = false;
}

// ---------------------------------------------------------------------------------------------
// StoreBlock

StoreBlock::StoreBlock(StoreBlock&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), room_(std::exchange(other.room_, 0)) {}

StoreBlock& StoreBlock::operator=(StoreBlock&& other) noexcept {
  // Without this test, a block moved onto itself would give its room back now and again when
  // destroyed.
  if (this != &other) {
    if (store_ != nullptr) store_->giveBack(room_);
    store_ = std::exchange(other.store_, nullptr);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

StoreBlock::~StoreBlock() {
  if (store_ != nullptr) store_->giveBack(room_);
}

// ---------------------------------------------------------------------------------------------
// TextStore: room

TextStore::TextStore(CallSites& sites, std::int32_t capacity) noexcept
    : sites_(sites), capacity_(capacity) {}

TextStore::~TextStore() = default;

StoreBlock TextStore::takeBlock(std::int32_t room, CallSite site) {
  return takeBlock(room, FileTag::None, site);
}

StoreBlock TextStore::takeBlock(std::int32_t room, FileTag file, CallSite site) {
  sites_.note(site);
  // Comparing with the free room, rather than adding `room` to used_, keeps a very large `room`
  // from overflowing the sum.
  if (room > freeRoom()) {
    raise(FailureNumber::OutOfMemory, [&] {
      return FailureDetail{file, cause::NoRoomForBlock{.room = room, .freeRoom = freeRoom()}};
    });
  }
  used_ += room;
  return StoreBlock(this, room);
}

void TextStore::giveBack(std::int32_t room) noexcept {
  used_ -= room;
}

void TextStore::admit(std::int32_t length) {
  if (length == 0) return;
  // roomToMake checks both limits before either counter moves, so a refused result leaves the
  // store's counts as they were.
  used_ += roomToMake(length);
  ++intermediates_;
}

void TextStore::consume(TextArg& arg) noexcept {
  Text* text = arg.consumed_;
  // Forgetting the text first makes a second call do nothing.
  arg.consumed_ = nullptr;
  if (text != nullptr && text->intermediate_) text->release();
}

std::string TextStore::takeBytes(TextArg& arg) {
  Text* text = arg.consumed_;
  if (!ownsIntermediate(text)) {
    consume(arg);
    return std::string(arg.bytes_);
  }
  arg.consumed_ = nullptr;
  // The result's room is already admitted and takeOver leaves the argument's room taken, so it is
  // given back here, while the bytes still tell its size. Joining intermediates of 3 and 4 bytes
  // first takes 10, then gives back 6 for each of them.
  giveBack(roomOf(text->bytes_));
  std::string bytes;
  takeOver(*text, bytes);
  return bytes;
}

Text TextStore::produce(std::string&& bytes, std::initializer_list<TextArg*> args) {
  // Arguments still count here, so the result must fit beside them, and an intermediate argument
  // that is the 20th held does not make way for a non-empty result.
  admit(static_cast<std::int32_t>(bytes.size()));
  for (TextArg* arg : args)
    consume(*arg);
  Text result(*this);
  result.bytes_ = std::move(bytes);
  // admit counted no place for an empty result; marking it intermediate would make release() give
  // back a place never taken.
  result.intermediate_ = !result.bytes_.empty();
  return result;
}

Text TextStore::producePart(TextArg& arg, std::size_t start, std::size_t length) {
  admit(static_cast<std::int32_t>(length));
  Text result(*this);
  if (length == arg.bytes_.size()) {
    result.bytes_ = takeBytes(arg);
  } else if (length != 0 && arg.consumed_ != nullptr && arg.consumed_->intermediate_) {
    result.bytes_ = takeBytes(arg);
    // For "  ab" with start 2 and length 2, the erase leaves "ab" and the resize keeps it; for a
    // leftmost part the start is 0 and the resize does the cutting.
    result.bytes_.erase(0, start);
    result.bytes_.resize(length);
  } else {
    // The bytes are copied before consume(), which clears the text that `arg` views.
    result.bytes_.assign(arg.bytes_.substr(start, length));
    consume(arg);
  }
  result.intermediate_ = length != 0;
  return result;
}

// ---------------------------------------------------------------------------------------------
// TextStore: operations

void TextStore::assign(Text& v, TextArg t, CallSite site) {
  sites_.note(site);
  Text* source = t.consumed_;
  if (source == &v) {
    settle(v);  // assigning a text to itself: the bytes stay; an intermediate becomes a variable
    return;
  }
  // This returns before room is sought, so assigning a variable to itself cannot fail, however
  // full the store is.
  if (source == nullptr && t.bytes_.data() == v.bytes_.data() &&
      t.bytes_.size() == v.bytes_.size()) {
    return;
  }
  if (ownsIntermediate(source)) {
    // Take the intermediate over: its room becomes v's, nothing is copied.
    v.release();
    takeOver(*source, v.bytes_);
    return;
  }
  // A copy: its room is taken before the room of v's old text is given back.
  used_ += roomToMake(t.length());
  // v's old bytes give the size to return, so this comes before they are overwritten. Replacing 10
  // bytes with a copy of 10 others needs 12 bytes free, though the use ends unchanged.
  giveBack(roomOf(v.bytes_));
  settle(v);
  v.bytes_.assign(t.bytes_);
  consume(t);
}

Text TextStore::concat(TextArg a, TextArg b, CallSite site) {
  sites_.note(site);
  const std::size_t length = a.bytes_.size() + b.bytes_.size();
  // This precedes admission and consumption, so both arguments are still whole when the length is
  // refused.
  if (length > static_cast<std::size_t>(kMaxTextLength)) raise(FailureNumber::IllegalFunctionCall);
  if (b.bytes_.empty()) {
    Text result = producePart(a, 0, a.bytes_.size());
    consume(b);
    return result;
  }
  if (a.bytes_.empty()) {
    Text result = producePart(b, 0, b.bytes_.size());
    consume(a);
    return result;
  }
  admit(static_cast<std::int32_t>(length));
  Text result(*this);
  const char* const aEnd = a.bytes_.data() + a.bytes_.size();
  // This happens when one intermediate is passed both as an rvalue and by reference: taking a's
  // buffer would leave b viewing emptied bytes.
  if (b.bytes_.data() >= a.bytes_.data() && b.bytes_.data() < aEnd) {
    // b lies within a's bytes: copy both before a's buffer is given up.
    result.bytes_.reserve(length);
    result.bytes_.append(a.bytes_).append(b.bytes_);
    consume(a);
  } else {
    result.bytes_ = takeBytes(a);
    result.bytes_.append(b.bytes_);
  }
  // If both arguments name the same text, it is no longer intermediate by now and nothing is given
  // back twice.
  consume(b);
  result.intermediate_ = true;
  return result;
}

Text TextStore::leftmost(TextArg t, int n, CallSite site) {
  sites_.note(site);
  // The sign is tested before the cast, as -1 would become a huge count and select the whole text.
  if (n < 0) raise(FailureNumber::IllegalFunctionCall);
  const std::size_t length = std::min(static_cast<std::size_t>(n), t.bytes_.size());
  return producePart(t, 0, length);
}

Text TextStore::rightmost(TextArg t, int n, CallSite site) {
  sites_.note(site);
  if (n < 0) raise(FailureNumber::IllegalFunctionCall);
  const std::size_t length = std::min(static_cast<std::size_t>(n), t.bytes_.size());
  return producePart(t, t.bytes_.size() - length, length);
}

Text TextStore::blanks(int n, CallSite site) {
  sites_.note(site);
  return copiesOf(n, kBlank, {});
}

Text TextStore::copies(int n, int byte, CallSite site) {
  sites_.note(site);
  return copiesOf(n, static_cast<char>(byte), {});
}

Text TextStore::copiesOfFirst(int n, TextArg s, CallSite site) {
  sites_.note(site);
  // front() needs at least one byte, so this test comes first and applies even when n is 0.
  if (s.bytes_.empty()) raise(FailureNumber::IllegalFunctionCall);
  return copiesOf(n, s.bytes_.front(), {&s});
}

Text TextStore::copiesOf(int n, char byte, std::initializer_list<TextArg*> args) {
  // Checking first keeps a negative n from becoming a huge size in the cast below.
  if (n < 0 || n > kMaxTextLength) raise(FailureNumber::IllegalFunctionCall);
  return produce(std::string(static_cast<std::size_t>(n), byte), args);
}

Text TextStore::upperCase(TextArg t, CallSite site) {
  sites_.note(site);
  Text result = producePart(t, 0, t.bytes_.size());
  // The result owns its buffer, so a variable passed as `t` keeps its bytes; the length stays the
  // same, and with it the admitted room.
  for (char& byte : result.bytes_)
    byte = upperCaseByte(byte);
  return result;
}

Text TextStore::trimLeading(TextArg t, CallSite site) {
  sites_.note(site);
  // With nothing but blanks the search gives npos, which min turns into the size, so the result is
  // empty.
  const std::size_t start = std::min(t.bytes_.find_first_not_of(kBlank), t.bytes_.size());
  return producePart(t, start, t.bytes_.size() - start);
}

Text TextStore::trimTrailing(TextArg t, CallSite site) {
  sites_.note(site);
  const std::size_t last = t.bytes_.find_last_not_of(kBlank);
  // For "ab  " the last non-blank is at 1, giving length 2.
  const std::size_t length = last == std::string_view::npos ? 0 : last + 1;
  return producePart(t, 0, length);
}

Text TextStore::intText(std::int16_t i, CallSite site) {
  sites_.note(site);
  // Unsigned bits make the shift bring in zeros: -2 is 0xFFFE and is stored as 0xFE, 0xFF.
  const auto bits = static_cast<std::uint16_t>(i);
  std::string bytes(2, '\0');
  bytes[0] = static_cast<char>(bits & 0xFF);
  bytes[1] = static_cast<char>(bits >> 8);
  return produce(std::move(bytes), {});
}

Text TextStore::makeText(std::string_view bytes, CallSite site) {
  sites_.note(site);
  // Only the room and the intermediate limit are checked from here on; the caller keeps to the
  // length limit.
  return produce(std::string(bytes), {});
}

// ---------------------------------------------------------------------------------------------
// TextArray

TextArray::TextArray(TextStore& store, int upper, CallSite site)
    : table_(store.takeBlock(TextStore::roomOfTable(upper + 1), site)), elements_(upper, store) {}

}  // namespace zkl
