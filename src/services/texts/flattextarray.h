// Flat text arrays: arrays of texts held one after another in equal slots of one buffer, so that
// a batch of sort records is built, read and written without a separate heap text for each.
//
// A FlatTextArray has the positions 0..upper of a TextArray and takes the same room in the text
// store as a TextArray holding the same texts: its element table, roomOfTable(upper + 1) bytes,
// and roomOfText(length) for each of its texts. A text of the array changes only as a text
// variable changes by assignment (TextStore::assign): a copy takes its room before the room of the
// text it replaces is given back, and fails as the assignment of a copy fails (16, 14); an
// intermediate text is taken over, its room becoming the position's.
//
// Each slot is as long as the longest text the array has held, rounded up to a multiple of 8 bytes,
// so that a text can be built in it in whole 8-byte words; the buffer holds the positions up to the
// highest that has held a text.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/frame/failure.h"
#include "services/texts/textstore.h"

namespace zkl {

class FlatTextArray {
 public:
  // Positions 0..upper, each the empty text; the element table takes roomOfTable(upper + 1) bytes
  // of `store` (7 "Out of memory" when they do not fit).
  FlatTextArray(TextStore& store, int upper, CallSite site = {});
  // Gives back the room of every text and of the table.
  ~FlatTextArray();
  FlatTextArray(const FlatTextArray&) = delete;
  FlatTextArray& operator=(const FlatTextArray&) = delete;

  int upper() const noexcept { return upper_; }
  // The text at `position` (0..upper), valid until the array next changes.
  std::string_view operator[](int position) const noexcept {
    return {bytes_.data() + static_cast<std::size_t>(position) * slotSize_, lengths_[position]};
  }
  int length(int position) const noexcept { return lengths_[position]; }

  // The text at `position` becomes `t`, as TextStore::assign makes a text variable `t`: a copy
  // (16 "String formula too complex" when 20 intermediate texts are held and t is not empty, 14
  // "Out of string space" when its room is not free), or `t` itself when it is an intermediate
  // text of the store, which is consumed. `t` may be a text of this array.
  void assign(int position, TextArg t, CallSite site = {});

  // Building a text in place, where the caller has made sure that a copy of it cannot fail (see
  // setCopied): the slot of `position`, with room for `length` bytes rounded up to a multiple of 8,
  // to write the text into. The bytes of the position's present text stay as far as they are not
  // written over; the slot is valid until the array next changes.
  char* slotFor(int position, int length) {
    if (static_cast<std::size_t>(length) > slotSize_ ||
        (static_cast<std::size_t>(position) + 1) * slotSize_ > bytes_.size()) {
      reserve(position, length);
    }
    return bytes_.data() + static_cast<std::size_t>(position) * slotSize_;
  }
  // The first `length` bytes of the slot of `position` become its text, as a copy of them would:
  // their room is taken and the room of the text it held given back. Requires that the copy cannot
  // fail: `length` is 0, or the store surely holds roomOfText(length) (TextStore::surelyHolds).
  void setCopied(int position, int length) noexcept {
    assert(length == 0 || store_.surelyHolds(TextStore::roomOfText(length)));
    assert(static_cast<std::size_t>(length) <= slotSize_);
    store_.used_ += TextStore::roomOfText(length) - TextStore::roomOfText(lengths_[position]);
    lengths_[position] = static_cast<std::uint16_t>(length);
  }

 private:
  // Makes the slots at least `length` bytes long and the buffer hold `position`.
  void reserve(int position, int length);

  TextStore& store_;
  StoreBlock table_;
  int upper_;
  std::vector<std::uint16_t> lengths_;
  std::size_t slotSize_ = 0;
  std::vector<char> bytes_;
};

}  // namespace zkl
