// The text store: the room every text, array table and file block of the program takes, and the
// text operations, which make texts within it.
//
// The store holds 61,082 bytes. A text of n >= 1 bytes takes n + 2 bytes of it, plus 1 when n is
// odd; the empty text takes none. The same store gives room to the element table of each array of
// texts (4 bytes per element plus 8) and to the block of each open file (buffer size + full-name
// length + 32, plus 1 when buffer size + name length is odd). A text that does not fit fails with
// 14 "Out of string space"; a table or file block that does not fit with 7 "Out of memory".
//
// At most 20 intermediate texts (text.h) exist at a time; an operation that would create a
// non-empty text when 20 exist fails with 16 "String formula too complex". An operation takes its
// result's room (and place among the intermediates) before it gives up its arguments'.
//
// A failing operation produces no text and changes no variable. Each operation that can fail
// takes a trailing CallSite and notes it in the store's CallSites first (see failure.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "services/frame/failure.h"
#include "services/texts/positionarray.h"
#include "services/texts/text.h"

namespace zkl {

inline constexpr std::int32_t kTextStoreCapacity = 61082;
inline constexpr int kMaxIntermediateTexts = 20;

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
  // The room of a text of `length` bytes; a length so large that its room passes the 32-bit range
  // (no text's) gives the largest 32-bit number, more than any store holds.
  static constexpr std::int32_t roomOfText(std::int32_t length) noexcept {
    constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (length > kLargest - 3) return kLargest;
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
  // Whether operations that hold at most 20 intermediate texts at a time can surely make texts of
  // `room` bytes in all now: no intermediate text is held (so none of them fails with 16) and
  // `room` bytes are free (so none fails with 14).
  bool surelyHolds(std::int32_t room) const noexcept {
    return intermediates_ == 0 && room <= freeRoom();
  }
  CallSites& sites() noexcept { return sites_; }

  // Takes `room` bytes for an element table or a file block: 7 "Out of memory" when they do not
  // fit (cause::NoRoomForBlock).
  StoreBlock takeBlock(std::int32_t room, CallSite site = {});
  // The same for the block of the file tagged `file`, which the failure's detail carries.
  StoreBlock takeBlock(std::int32_t room, FileTag file, CallSite site = {});

  // ---- The text operations.
  // v receives its own copy of t (taken over without copying when t is intermediate); the text v
  // held before is discarded. Assigning a variable to itself leaves it unchanged. 14, 16.
  void assign(Text& v, TextArg t, CallSite site = {});
  // The bytes of a followed by those of b. 5 when longer than 32,767 bytes (before room is
  // sought); 14, 16.
  Text concat(TextArg a, TextArg b, CallSite site = {});
  // The first / last n bytes of t, all of t when n >= its length. 5 when n < 0; 14, 16.
  Text leftmost(TextArg t, int n, CallSite site = {});
  Text rightmost(TextArg t, int n, CallSite site = {});
  // n blanks; n copies of `byte` (0..255); n copies of the first byte of s. 5 when n < 0 or
  // n > 32,767 (before room or memory is sought), or (first-byte form) when s is empty, whatever
  // n; 14, 16.
  Text blanks(int n, CallSite site = {});
  Text copies(int n, int byte, CallSite site = {});
  Text copiesOfFirst(int n, TextArg s, CallSite site = {});
  // t upper-cased: a..z made A..Z, every other byte unchanged (services/texts/textbytes.h). 14, 16.
  Text upperCase(TextArg t, CallSite site = {});
  // t without the blanks (byte 32 only) at its start / end. 14, 16.
  Text trimLeading(TextArg t, CallSite site = {});
  Text trimTrailing(TextArg t, CallSite site = {});
  // The 2-byte integer text of i: low-order byte first, two's complement. 14, 16.
  Text intText(std::int16_t i, CallSite site = {});
  // A new intermediate text holding `bytes` (at most 32,767 of them): the result of an operation
  // made outside the store, such as NumText::textOfNumber. 14, 16.
  Text makeText(std::string_view bytes, CallSite site = {});
  // Gives back the room and intermediate place of `arg` when it is an intermediate text; for
  // operations made outside the store (NumText's), once they are done with the argument. Does
  // nothing otherwise and nothing the second time.
  void consume(TextArg& arg) noexcept;

 private:
  friend class Text;
  friend class StoreBlock;
  friend class FlatTextArray;
  // Checks the intermediate limit (16) and then the room (14) for a non-empty result of `length`
  // bytes, and takes both. The empty result takes nothing and cannot fail.
  void admit(std::int32_t length);
  // The room of a text of `length` bytes about to be made, once it may be made: 16 when it is not
  // empty and 20 intermediate texts are held, then 14 when its room is not free. Takes nothing.
  std::int32_t roomToMake(std::int32_t length) const {
    if (length != 0 && intermediates_ >= kMaxIntermediateTexts) {
      raise(FailureNumber::StringFormulaTooComplex);
    }
    const std::int32_t room = roomOfText(length);
    if (room > freeRoom()) raise(FailureNumber::OutOfStringSpace);
    return room;
  }
  // Whether `text` is an intermediate text of this store, which an operation takes over.
  bool ownsIntermediate(const Text* text) const noexcept {
    return text != nullptr && text->intermediate_ && text->store_ == this;
  }
  // `text` becomes a variable: its place among the intermediates is given back, its room kept.
  void settle(Text& text) noexcept {
    if (text.intermediate_) {
      text.intermediate_ = false;
      --intermediates_;
    }
  }
  // Moves the bytes of the intermediate `text` into `taker`; `text` becomes an empty variable.
  // Their room stays taken, now the taker's.
  void takeOver(Text& text, std::string& taker) noexcept {
    settle(text);
    taker = std::move(text.bytes_);
    text.bytes_.clear();
  }
  // Makes `bytes` the result: admits it, then consumes the arguments.
  Text produce(std::string&& bytes, std::initializer_list<TextArg*> args);
  // n copies of `byte` as the result, after the count is checked (5), then as produce.
  Text copiesOf(int n, char byte, std::initializer_list<TextArg*> args);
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

// An array of texts with positions 0..upper (see positionarray.h), every element an empty text
// variable. Its element table takes roomOfTable(upper + 1) bytes of the store: 7 "Out of memory"
// when it does not fit.
class TextArray {
 public:
  TextArray(TextStore& store, int upper, CallSite site = {});
  Text& operator[](int position) noexcept { return elements_[position]; }
  const Text& operator[](int position) const noexcept { return elements_[position]; }
  int upper() const noexcept { return elements_.upper(); }

 private:
  StoreBlock table_;
  PositionArray<Text> elements_;
};

}  // namespace zkl
