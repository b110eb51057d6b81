/*
 * Keeps record bytes in memory so that several records share one file call. HeldRecords has one
 * buffer for bytes still to be written at offset written_, and wentOut moves that boundary on
 * after a write. What lies before it is divided into stretches, each with its own read window.
 * heldAt answers from memory; where it finds nothing, fills tells whether a window may be loaded,
 * and fill loads it and hands back the record. ReadBlock reads through a single block instead.
 */
#include "services/records/recordcache.h"

#include <algorithm>
#include <cstring>

namespace zkl {

namespace {

// A file opened for reading only is read in blocks of about this many bytes (whole records).
constexpr std::size_t kReadBlockBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------
// HeldRecords

HeldRecords::HeldRecords(std::size_t recordLength)
    : recordLength_(recordLength),
      capacity_(recordLength * std::clamp<std::size_t>(kHeldLimit / recordLength, 1, kMostHeld)),
      buffer_(new char[capacity_]) {}

void HeldRecords::wentOut(std::size_t size) {
  written_ += size;
  held_ -= size;
  // Bytes just written stay readable at the buffer's start only when nothing is left to move over
  // them.
  shown_ = held_ == 0 ? size : 0;
  if (held_ > 0) std::memmove(buffer_.get(), buffer_.get() + size, held_);
}

void HeldRecords::endStretch() {
  // An empty stretch is not recorded, so the ends stay strictly ascending for the binary search in
  // stretchOf.
  if (written_ > stretchStart(stretchEnds_.size())) stretchEnds_.push_back(written_);
}

std::size_t HeldRecords::stretchOf(std::uint64_t position) const {
  // An end belongs to the next stretch: with ends 300 and 700, position 299 is in stretch 0, 300
  // in 1 and 700 in 2.
  return static_cast<std::size_t>(
      std::upper_bound(stretchEnds_.begin(), stretchEnds_.end(), position) - stretchEnds_.begin());
}

const char* HeldRecords::heldAt(std::uint64_t position, std::size_t& records) const {
  if (position >= written_) {
    if (position + recordLength_ > end()) return nullptr;
    const auto offset = static_cast<std::size_t>(position - written_);
    records = (held_ - offset) / recordLength_;
    return buffer_.get() + offset;
  }
  if (position + shown_ >= written_ && position + recordLength_ <= written_) {
    records = static_cast<std::size_t>(written_ - position) / recordLength_;
    // shown_ counts back from written_: with written_ 1000, shown_ 300 and records of 100,
    // position 800 is at offset 100, with 2 records left.
    return buffer_.get() + (shown_ - static_cast<std::size_t>(written_ - position));
  }
  const std::size_t stretch = stretchOf(position);
  if (stretch >= windows_.size()) return nullptr;
  const Window& window = windows_[stretch];
  if (position < window.start || position + recordLength_ > window.start + window.held) {
    return nullptr;
  }
  const auto offset = static_cast<std::size_t>(position - window.start);
  records = (window.held - offset) / recordLength_;
  return window.bytes.get() + offset;
}

bool HeldRecords::fills(std::uint64_t position) const {
  if (!wroteOut(position)) return false;
  const std::size_t stretch = stretchOf(position);
  // A position before a loaded window is refused, so a backward read does not displace the window.
  return stretch >= windows_.size() || windows_[stretch].held == 0 ||
         position >= windows_[stretch].start;
}

int HeldRecords::fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
                      char* record) {
  const std::size_t stretch = stretchOf(position);
  if (windows_.size() <= stretch) windows_.resize(stretch + 1);
  Window& window = windows_[stretch];
  const std::size_t room = recordLength_ * std::max<std::size_t>(1, kWindowBytes / recordLength_);
  // Stopping at the stretch's end keeps a window from covering bytes of the next one. The position
  // must lie before written_.
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(room, stretchEnd(stretch) - position));
  if (window.size < size) {
    window.bytes.reset(new char[size]);
    window.size = size;
  }
  // Emptied before the read overwrites the bytes, so a failure leaves no stale window.
  window.held = 0;
  std::size_t got = 0;
  const int error = fs.readAt(handle, position, window.bytes.get(), size, got);
  if (error != 0) return error;
  window.start = position;
  window.held = got;
  const std::size_t taken = std::min(got, recordLength_);
  std::memcpy(record, window.bytes.get(), taken);
  std::memset(record + taken, '\0', recordLength_ - taken);
  return 0;
}

void HeldRecords::forgetWindows() noexcept {
  for (Window& window : windows_)
    window.held = 0;
  // shown_ is relative to written_, which cut may change next.
  shown_ = 0;
}

void HeldRecords::cut(std::uint64_t length) {
  forgetWindows();
  if (end() <= length) return;
  // With records of 100, written_ 500 and held_ 300, a cut to 650 keeps 600, so held_ becomes 100;
  // a cut to 250 sets written_ to 200 and drops everything held.
  const std::uint64_t kept = length - length % recordLength_;
  if (kept >= written_) {
    held_ = static_cast<std::size_t>(kept - written_);
    return;
  }
  held_ = 0;
  written_ = kept;
  while (!stretchEnds_.empty() && stretchEnds_.back() > written_)
    stretchEnds_.pop_back();
}

// ---------------------------------------------------------------------------------------------
// ReadBlock

int ReadBlock::fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
                    char* record, std::size_t length, std::uint64_t fileLength) {
  // Whole records only: length 100 gives 65500 bytes, and a record longer than the block size
  // gives a block of one.
  const std::size_t size = std::max<std::size_t>(1, kReadBlockBytes / length) * length;
  // A block that holds a whole record before the end asks for no byte past it; the buffer is as
  // large as the blocks it takes.
  const std::size_t wanted =
      position + length <= fileLength
          ? static_cast<std::size_t>(std::min<std::uint64_t>(size, fileLength - position))
          : size;
  if (size_ < wanted) {
    bytes_.reset(new char[wanted]);
    size_ = wanted;
  }
  held_ = 0;
  std::size_t got = 0;
  const int error = fs.readAt(handle, position, bytes_.get(), wanted, got);
  if (error != 0) return error;
  start_ = position;
  held_ = got;
  const std::size_t taken = std::min(got, length);
  std::memcpy(record, bytes_.get(), taken);
  // A short read, even of no bytes, still gives a full record, padded with zero bytes.
  std::memset(record + taken, '\0', length - taken);
  return 0;
}

}  // namespace zkl
