/*
 * Keeps many texts in equal slots of one growing buffer while charging the text store as if each
 * text were held separately. The constructor takes the table's room, and no buffer exists until a
 * first text needs a slot. Assignment either takes over an intermediate text or copies, and both
 * paths get their place through slotFor, which calls reserve when slots are too short or too few.
 */
#include "services/texts/flattextarray.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

namespace zkl {

FlatTextArray::FlatTextArray(TextStore& store, int upper, CallSite site)
    : store_(store),
      table_(store.takeBlock(TextStore::roomOfTable(upper + 1), site)),
      upper_(upper),
      lengths_(static_cast<std::size_t>(upper < 0 ? 0 : upper + 1), 0) {}

FlatTextArray::~FlatTextArray() {
  // Only the texts' room is returned here; the table's goes with table_.
  for (const std::uint16_t length : lengths_)
    store_.giveBack(TextStore::roomOfText(length));
}

void FlatTextArray::reserve(int position, int length) {
  // Rounds up to whole 8-byte words: 13 gives 16, 16 stays 16.
  const auto wanted = (static_cast<std::size_t>(length) + 7) / 8 * 8;
  if (static_cast<std::size_t>(length) > slotSize_) {
    // Longer slots: each text moves to its new place.
    std::vector<char> wider(bytes_.size() / std::max<std::size_t>(slotSize_, 1) * wanted);
    // Only the bytes lengths_ counts are moved. Before the first slot exists slotSize_ is 0, and
    // the test keeps the division from running.
    for (std::size_t n = 0; slotSize_ != 0 && n < bytes_.size() / slotSize_; ++n)
      std::memcpy(wider.data() + n * wanted, bytes_.data() + n * slotSize_, lengths_[n]);
    bytes_ = std::move(wider);
    slotSize_ = wanted;
  }
  const std::size_t needed = (static_cast<std::size_t>(position) + 1) * slotSize_;
  if (needed > bytes_.size()) bytes_.resize(needed);
}

void FlatTextArray::assign(int position, TextArg t, CallSite site) {
  assert(position >= 0 && position <= upper_);
  store_.sites().note(site);
  const std::string_view bytes = t.bytes_;
  const int old = lengths_[position];
  Text* const source = t.consumed_;
  if (source == nullptr && bytes.size() == static_cast<std::size_t>(old) &&
      bytes.data() == (*this)[position].data()) {
    return;  // the text itself
  }
  assert(bytes.size() <= static_cast<std::size_t>(kMaxTextLength));
  const auto length = static_cast<int>(bytes.size());
  if (store_.ownsIntermediate(source)) {
    // Taken over: the intermediate's room becomes the position's.
    char* const slot = slotFor(position, length);
    std::string taken;
    store_.takeOver(*source, taken);
    if (length != 0) std::memcpy(slot, taken.data(), taken.size());
    store_.giveBack(TextStore::roomOfText(old));
    lengths_[position] = static_cast<std::uint16_t>(length);
    return;
  }
  // Asked for before anything changes, so a failure leaves the old text and its room as they were.
  const std::int32_t room = store_.roomToMake(length);
  // The bytes may lie in this array's buffer, which making room may move.
  const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Addresses are compared as integers because ordering pointers into unrelated buffers is
  // unspecified.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.data());
  std::string moved;
  std::string_view from = bytes;
  if (length != 0 && at >= begin && at < begin + bytes_.size()) {
    moved.assign(bytes);
    from = moved;
  }
  char* const slot = slotFor(position, length);
  if (length != 0) std::memmove(slot, from.data(), from.size());
  store_.used_ += room;
  store_.giveBack(TextStore::roomOfText(old));
  lengths_[position] = static_cast<std::uint16_t>(length);
  store_.consume(t);
}

}  // namespace zkl
