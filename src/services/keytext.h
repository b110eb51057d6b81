// Key texts: the text type, the key text ordering, the text operations and the text store.
//
// A text is 0 to 32,767 bytes of any value, its length held with it. Every text held by a text
// variable, an array element or an intermediate text takes room in one TextStore of 61,082 bytes:
// a text of n >= 1 bytes takes n + 2 bytes, plus 1 when n is odd; the empty text takes none. The
// same store gives room to the element table of each array of texts (4 bytes per element plus 8)
// and to the block of each open file (buffer size + full-name length + 32, plus 1 when buffer size
// + name length is odd). A text that does not fit fails with 14 "Out of string space"; a table or
// file block that does not fit with 7 "Out of memory".
//
// Intermediate texts are the results of operations not yet used. At most 20 exist at a time; an
// operation that would create a non-empty text when 20 exist fails with 16 "String formula too
// complex". An operation takes its result's room (and place among the intermediates) before it
// gives up its arguments'. Passing an intermediate as an argument (an rvalue Text) consumes it;
// assigning it to a variable takes it over without copying.
//
// A failing operation produces no text and changes no variable. Each operation that can fail
// takes a trailing CallSite and notes it in the store's CallSites first (see failure.h).
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure.h"

namespace zkl {

inline constexpr int kMaxTextLength = 32767;
inline constexpr std::int32_t kTextStoreCapacity = 61082;
inline constexpr int kMaxIntermediateTexts = 20;

class TextStore;

// A text variable, an array element or an intermediate text. Owns its bytes and their room in its
// store. Move-only: copies of texts are made by TextStore::assign, which can fail.
class Text {
 public:
  // An empty text variable of `store`.
  explicit Text(TextStore& store) noexcept;
  // Takes over the bytes, the room and the intermediate state of `other`, which becomes empty.
  Text(Text&& other) noexcept;
  Text& operator=(Text&&) = delete;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Gives back the text's room (and its place among the intermediates).
  ~Text();

  std::string_view view() const noexcept { return bytes_; }
  int length() const noexcept { return static_cast<int>(bytes_.size()); }
  bool isIntermediate() const noexcept { return intermediate_; }

 private:
  friend class TextStore;
  // Gives back room and intermediate place; the text becomes empty.
  void release() noexcept;

  TextStore* store_;
  std::string bytes_;
  bool intermediate_ = false;
};

// The record buffer of an open random-access file, shared by the file that owns it and the record
// fields mapped onto it. The file sets `open` to false when it is closed; every field mapped onto
// the buffer then shows the empty text.
struct RecordBuffer {
  std::vector<char> bytes;
  bool open = true;
};

// A text whose bytes are a stretch of a record buffer: reading it gives the buffer's bytes of that
// moment. Unbound (or bound to a closed file's buffer, or of width 0) it is the empty text. The
// record files bind and write fields; a field takes no room in the text store.
class RecordField {
 public:
  RecordField() = default;
  RecordField(const RecordField&) = delete;
  RecordField& operator=(const RecordField&) = delete;

  std::string_view view() const noexcept {
    if (!buffer_ || !buffer_->open) return {};
    return {buffer_->bytes.data() + start_, static_cast<std::size_t>(width_)};
  }
  int width() const noexcept { return buffer_ && buffer_->open ? width_ : 0; }

  // Shows bytes [start, start + width) of `buffer`, which must hold them; width 0 unbinds.
  void bind(std::shared_ptr<RecordBuffer> buffer, int start, int width) noexcept;
  void unbind() noexcept;
  // The field's bytes for writing; nullptr when the field is the empty text.
  char* data() noexcept;

 private:
  std::shared_ptr<RecordBuffer> buffer_;
  int start_ = 0;
  int width_ = 0;
};

// An argument of a text operation. A text variable or a record field is read and left unchanged;
// a constant text lies outside the store; an intermediate text (an rvalue Text) is consumed once
// the operation has its result: its room and intermediate place are given back. An rvalue Text
// that is not intermediate (a variable) is only read, like a variable.
class TextArg {
 public:
  TextArg(const Text& text) noexcept : bytes_(text.view()) {}  // NOLINT: implicit by design
  TextArg(Text&& text) noexcept : bytes_(text.view()), consumed_(&text) {}  // NOLINT
  TextArg(const RecordField& field) noexcept : bytes_(field.view()) {}      // NOLINT
  TextArg(std::string_view constant) noexcept : bytes_(constant) {}         // NOLINT
  TextArg(const char* constant) noexcept : bytes_(constant) {}              // NOLINT
  TextArg(const std::string& constant) noexcept : bytes_(constant) {}       // NOLINT

  std::string_view view() const noexcept { return bytes_; }
  int length() const noexcept { return static_cast<int>(bytes_.size()); }

 private:
  friend class TextStore;
  std::string_view bytes_;
  Text* consumed_ = nullptr;
};

// The key text ordering: bytes compared as unsigned numbers, the first difference decides, a text
// that is the beginning of a longer one comes first. Takes no room and copies nothing.
std::strong_ordering compareKeyText(std::string_view a, std::string_view b) noexcept;

// The first 8 bytes of a text as one big-endian number, 0 bytes standing in beyond its end. Two
// texts whose prefixes differ are ordered as their prefixes are; equal prefixes decide nothing.
std::uint64_t keyTextPrefix(std::string_view text) noexcept;

// Room in the store held by a table or a file block; given back when the StoreBlock is destroyed.
class StoreBlock {
 public:
  StoreBlock() noexcept = default;
  StoreBlock(StoreBlock&& other) noexcept;
  StoreBlock& operator=(StoreBlock&& other) noexcept;
  ~StoreBlock();
  std::int32_t room() const noexcept { return room_; }

 private:
  friend class TextStore;
  StoreBlock(TextStore* store, std::int32_t room) noexcept : store_(store), room_(room) {}
  TextStore* store_ = nullptr;
  std::int32_t room_ = 0;
};

// The text store and the text operations. One per program run; tests make their own.
class TextStore {
 public:
  explicit TextStore(CallSites& sites, std::int32_t capacity = kTextStoreCapacity) noexcept;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  // Every Text, StoreBlock and TextArray of this store must be gone first.
  ~TextStore();

  // ---- Room.
  static constexpr std::int32_t roomOfText(std::int32_t length) noexcept {
    return length == 0 ? 0 : length + 2 + (length & 1);
  }
  static constexpr std::int32_t roomOfTable(std::int32_t elements) noexcept {
    return 4 * elements + 8;
  }
  static constexpr std::int32_t roomOfFileBlock(std::int32_t bufferSize,
                                                std::int32_t nameLength) noexcept {
    return bufferSize + nameLength + 32 + ((bufferSize + nameLength) & 1);
  }
  std::int32_t capacity() const noexcept { return capacity_; }
  std::int32_t used() const noexcept { return used_; }
  std::int32_t freeRoom() const noexcept { return capacity_ - used_; }
  int intermediateCount() const noexcept { return intermediates_; }
  CallSites& sites() noexcept { return sites_; }

  // Takes `room` bytes for an element table or a file block: 7 "Out of memory" when they do not
  // fit.
  StoreBlock takeBlock(std::int32_t room, CallSite site = {});

  // ---- Operations of the key text service.
  // v receives its own copy of t (taken over without copying when t is intermediate); the text v
  // held before is discarded. Assigning a variable to itself leaves it unchanged. 14, 16.
  void assign(Text& v, TextArg t, CallSite site = {});
  // The bytes of a followed by those of b. 5 when longer than 32,767 bytes (before room is
  // sought); 14, 16.
  Text concat(TextArg a, TextArg b, CallSite site = {});
  // The first / last n bytes of t, all of t when n >= its length. 5 when n < 0; 14, 16.
  Text leftmost(TextArg t, int n, CallSite site = {});
  Text rightmost(TextArg t, int n, CallSite site = {});
  // n blanks; n copies of `byte` (0..255); n copies of the first byte of s. 5 when n < 0, or
  // (first-byte form) when s is empty, whatever n; 14, 16.
  Text blanks(int n, CallSite site = {});
  Text copies(int n, int byte, CallSite site = {});
  Text copiesOfFirst(int n, TextArg s, CallSite site = {});
  // t with a..z made A..Z; every other byte unchanged. 14, 16.
  Text upperCase(TextArg t, CallSite site = {});
  // t without the blanks (byte 32 only) at its start / end. 14, 16.
  Text trimLeading(TextArg t, CallSite site = {});
  Text trimTrailing(TextArg t, CallSite site = {});
  // The 2-byte integer text of i: low-order byte first, two's complement. 14, 16.
  Text intText(std::int16_t i, CallSite site = {});
  // A new intermediate text holding `bytes` (at most 32,767 of them): the result of an operation
  // of another service, such as the text of a number. 14, 16.
  Text makeText(std::string_view bytes, CallSite site = {});
  // Gives back the room and intermediate place of `arg` when it is an intermediate text; for the
  // operations of other services, once they are done with the argument. Does nothing otherwise
  // and nothing the second time.
  void consume(TextArg& arg) noexcept;

 private:
  friend class Text;
  friend class StoreBlock;
  // Checks the intermediate limit (16) and then the room (14) for a non-empty result of `length`
  // bytes, and takes both. The empty result takes nothing and cannot fail.
  void admit(std::int32_t length);
  // Makes `bytes` the result: admits it, then consumes the arguments.
  Text produce(std::string&& bytes, std::initializer_list<TextArg*> args);
  // The result whose bytes are bytes [start, start + length) of `arg`: admitted, then `arg` is
  // consumed. The buffer of an intermediate argument is reused instead of copied.
  Text producePart(TextArg& arg, std::size_t start, std::size_t length);
  // The bytes of `arg` for a result already admitted: the buffer of an intermediate argument
  // (which is consumed), otherwise a copy.
  std::string takeBytes(TextArg& arg);
  void giveBack(std::int32_t room) noexcept;

  CallSites& sites_;
  std::int32_t capacity_;
  std::int32_t used_ = 0;
  int intermediates_ = 0;
};

// An array of texts with positions 0..upper, every element an empty text variable. Its element
// table takes roomOfTable(upper + 1) bytes of the store: 7 "Out of memory" when it does not fit.
class TextArray {
 public:
  TextArray(TextStore& store, int upper, CallSite site = {});
  Text& operator[](int position) noexcept { return elements_[static_cast<std::size_t>(position)]; }
  const Text& operator[](int position) const noexcept {
    return elements_[static_cast<std::size_t>(position)];
  }
  int upper() const noexcept { return static_cast<int>(elements_.size()) - 1; }

 private:
  StoreBlock table_;
  std::vector<Text> elements_;
};

}  // namespace zkl
