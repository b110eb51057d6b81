// The record cache: HeldRecords and ReadBlock keep records of a random-access file in memory, so
// that they reach the file, or come from it, in few transfers, leaving every byte as one transfer
// per record would; neither raises a failure.
//
// HeldRecords: the records written to a file whose writes are batched, in order from record 1,
// kept as an image of the file's first bytes; they are written out in a few large writes, and
// reads of them are served from the image. ReadBlock: the block of records last read from a file
// opened for reading only, which serves reads of the records it holds.
//
// Neither decides anything of the file: when held records go out, what a failing write gives, and
// when a block no longer shows the file (after any write) are for their owner to say.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"

#include "services/frame/failure.h"

namespace zkl {

// Bytes [0, size()) of a file, as records of one length, kept in chunks of whole records so that
// growing copies nothing and a record never straddles two chunks.
class RecordImage {
 public:
  explicit RecordImage(std::size_t recordLength);

  std::size_t size() const { return size_; }
  // The bytes from `position` (a record's start: below size(), or size() itself where its chunk is
  // there already) to the end of its chunk.
  char* at(std::size_t position) {
    return chunks_[position / chunkBytes_].get() + position % chunkBytes_;
  }
  const char* at(std::size_t position) const {
    return chunks_[position / chunkBytes_].get() + position % chunkBytes_;
  }
  // How many bytes from `position` on lie in one stretch: to the end of its chunk or of the image.
  std::size_t stretchAt(std::size_t position) const;
  // Appends one record.
  void append(const char* bytes, std::size_t length) {
    std::memcpy(space(), bytes, length);
    size_ += length;
  }
  // Where the next bytes appended go, and how many go there in one stretch (to the end of its
  // chunk): space() for spaceLeft() bytes, then grow() by those written there.
  char* space() {
    if (size_ == chunks_.size() * chunkBytes_) addChunk();
    return at(size_);
  }
  std::size_t spaceLeft() const { return chunkBytes_ - size_ % chunkBytes_; }
  void grow(std::size_t bytes) { size_ += bytes; }
  // Keeps the first `size` bytes (a whole number of records).
  void cut(std::size_t size);

 private:
  void addChunk();

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunkBytes_;
  std::size_t size_ = 0;
};

// The records held for a file whose writes are batched: bytes [0, image size) of the file as this
// program wrote them, record after record from record 1. Bytes [0, written()) of them are in the
// file; the rest are held, all written from one call site. The image takes records up to its
// limit of 4 MB; past that, records go to the file one per transfer.
class HeldRecords {
 public:
  explicit HeldRecords(std::size_t recordLength);

  // Whether the record written at byte `position` is to be held: it is the record after the last
  // one the image has and the image has room for it. The image takes no record after the first
  // one it has no room for.
  bool takes(std::uint64_t position) {
    if (!appending_ || position != image_.size()) return false;
    if (image_.size() + recordLength_ > kImageLimit) appending_ = false;
    return appending_;
  }
  // Whether records are held that were written from another call site than `site`: they are to
  // be written out before a record from `site` is held.
  bool heldFromOtherSite(CallSite site) const {
    return holdsAny() && (site.module != site_.module || site.line != site_.line);
  }
  // Holds `record` (one record, at the position takes() accepted), written from `site`.
  void hold(const char* record, CallSite site) {
    site_ = site;
    image_.append(record, recordLength_);
  }
  // Many records at once. takesMany: how many of `wanted` records from byte `position` on are to
  // be held in one stretch, as takes() would take them one by one, up to the record that makes
  // the held bytes due (0 when takes() would refuse the first). The caller puts them at space()
  // and holds them with holdSpace(), so that due() then says what it would have said after the
  // last of them.
  std::size_t takesMany(std::uint64_t position, std::size_t wanted) {
    if (!takes(position)) return 0;
    const std::size_t untilLimit = (kImageLimit - image_.size()) / recordLength_;
    const std::size_t inChunk = std::max<std::size_t>(1, image_.spaceLeft() / recordLength_);
    const std::size_t held = image_.size() - written_;
    const std::size_t untilDue =
        held >= kHeldLimit ? 1 : (kHeldLimit - held + recordLength_ - 1) / recordLength_;
    return std::min({wanted, untilLimit, inChunk, untilDue});
  }
  char* space() { return image_.space(); }
  void holdSpace(std::size_t records, CallSite site) {
    site_ = site;
    image_.grow(records * recordLength_);
  }
  // The record at `position` as held (nullptr when the image does not hold all of it), and how
  // many whole records follow it in one stretch, itself included.
  const char* heldAt(std::uint64_t position, std::size_t& records) const {
    if (position + recordLength_ > image_.size()) return nullptr;
    records = image_.stretchAt(static_cast<std::size_t>(position)) / recordLength_;
    return image_.at(static_cast<std::size_t>(position));
  }
  // Whether so many bytes are held that they are to be written out now (a few hundred kilobytes).
  bool due() const { return image_.size() - written_ >= kHeldLimit; }

  // Whether any record is held that is not yet in the file.
  bool holdsAny() const { return written_ < image_.size(); }
  // The call site the held records were written from.
  CallSite site() const { return site_; }
  // The next stretch of held bytes to write: it goes at byte written() of the file and is
  // `size` bytes long. Requires holdsAny().
  std::uint64_t written() const { return written_; }
  const char* nextStretch(std::size_t& size) const;
  // The next stretch went to the file.
  void wentOut(std::size_t size) { written_ += size; }

  // Copies the record at `position` from the image into `record`; false when the image does not
  // hold all of it.
  bool read(std::uint64_t position, char* record) const {
    if (position + recordLength_ > image_.size()) return false;
    std::memcpy(record, image_.at(position), recordLength_);
    return true;
  }
  // The record at `position` was written to the file directly: the image, where it holds that
  // record, takes its new bytes.
  void overwrite(std::uint64_t position, const char* record);
  // The file was cut to `length` bytes: the image keeps only the whole records the file still has.
  void cut(std::uint64_t length);

 private:
  // Held bytes are written out once this many are held, and no more records are held once the
  // image would pass kImageLimit bytes.
  static constexpr std::size_t kHeldLimit = 256 * 1024;
  static constexpr std::size_t kImageLimit = 4 * 1024 * 1024;

  RecordImage image_;
  std::size_t recordLength_;
  std::size_t written_ = 0;
  CallSite site_;
  bool appending_ = true;
};

// The block of records last read from a file opened for reading only, of about 64 KB of whole
// records: bytes [start, start + held) of the file.
class ReadBlock {
 public:
  // Copies the record of `length` bytes at `position` into `record`; false when the block does
  // not hold all of it.
  bool read(std::uint64_t position, char* record, std::size_t length) const {
    if (position < start_ || position + length > start_ + held_) return false;
    std::memcpy(record, bytes_.data() + (position - start_), length);
    return true;
  }
  // The record of `length` bytes at `position` as the block holds it (nullptr when it does not
  // hold all of it), and how many whole records follow it in the block, itself included.
  const char* heldAt(std::uint64_t position, std::size_t length, std::size_t& records) const {
    if (position < start_ || position + length > start_ + held_) return nullptr;
    const auto offset = static_cast<std::size_t>(position - start_);
    records = (held_ - offset) / length;
    return bytes_.data() + offset;
  }
  // Reads the block that begins at `position` from `handle` and copies its first record of
  // `length` bytes into `record` (bytes past the end of the file are 0). Returns 0 or the error of
  // the read, after which the block holds nothing.
  int fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
           char* record, std::size_t length);
  // Forgets the block: the file may have changed.
  void drop() noexcept { held_ = 0; }

 private:
  std::vector<char> bytes_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

}  // namespace zkl
