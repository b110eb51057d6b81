// The record cache: HeldRecords and ReadBlock keep records of a random-access file in memory, so
// that they reach the file, or come from it, in few transfers, leaving every byte as one transfer
// per record would; neither raises a failure.
//
// HeldRecords: the records written to a file whose writes are batched, in order from record 1:
// those not yet in the file are held in one buffer, written out in few large writes and then
// reused; those in the file are read back through one window for each stretch written (the records
// between two flushes, such as one run). ReadBlock: the block of records last read from a file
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

// The records written to a file whose writes are batched, record after record from record 1: bytes
// [0, written()) are in the file, bytes [written(), end()) are held, all written from one call
// site. The held bytes are due to go out once the buffer has no room for another record (about
// 256 KB, at most 8,192 records); after they went out, the buffer still shows them until it takes
// the next records, and reads of them are served from there.
//
// The bytes in the file come back through windows: the stretch of the file written between two
// endStretch() calls (and the one since the last) has one window of about 8 KB of its records.
// A read of a record ahead of its stretch's window, or while that window is empty, reads the window
// anew from that record (fill); a record behind it is read on its own. So readers that each read
// one stretch front to back (the runs of a merge) each keep their window, and what heldAt showed
// of a window stays as it is until a read past it in the same stretch.
class HeldRecords {
 public:
  explicit HeldRecords(std::size_t recordLength);

  // The byte after the last record written: where the next record to be held goes.
  std::uint64_t end() const { return written_ + held_; }
  // Whether the record written at byte `position` is to be held: it is the record after the last.
  bool takes(std::uint64_t position) const { return position == end(); }
  // Whether records are held that were written from another call site than `site`: they are to
  // be written out before a record from `site` is held.
  bool heldFromOtherSite(CallSite site) const {
    return holdsAny() && (site.module != site_.module || site.line != site_.line);
  }
  // Holds `record` (one record, at the position takes() accepted), written from `site`.
  void hold(const char* record, CallSite site) {
    std::memcpy(space(), record, recordLength_);
    holdSpace(1, site);
  }
  // Many records at once. takesMany: how many of `wanted` records from byte `position` on are to
  // be held in one stretch, as takes() would take them one by one, up to the record that makes
  // the held bytes due (0 when takes() would refuse the first). The caller puts them at space()
  // and holds them with holdSpace(), so that due() then says what it would have said after the
  // last of them.
  std::size_t takesMany(std::uint64_t position, std::size_t wanted) const {
    if (!takes(position)) return 0;
    return std::min(wanted, (capacity_ - held_) / recordLength_);
  }
  char* space() {
    shown_ = 0;  // the bytes that went out last are written over
    return buffer_.get() + held_;
  }
  void holdSpace(std::size_t records, CallSite site) {
    site_ = site;
    held_ += records * recordLength_;
  }
  // Whether the held bytes are to be written out now: the buffer has no room for another record.
  bool due() const { return held_ + recordLength_ > capacity_; }

  // Whether any record is held that is not yet in the file.
  bool holdsAny() const { return held_ > 0; }
  // The call site the held records were written from.
  CallSite site() const { return site_; }
  // The held bytes to write: they go at byte written() of the file and are `size` bytes long.
  std::uint64_t written() const { return written_; }
  const char* nextStretch(std::size_t& size) const {
    size = held_;
    return buffer_.get();
  }
  // The first `size` held bytes went to the file.
  void wentOut(std::size_t size);
  // Ends the stretch of the file written since the last call: the records written out from here
  // on are read back through a window of their own.
  void endStretch();

  // The record at `position` as held or in its stretch's window (nullptr when neither holds all
  // of it), and how many whole records follow it in one stretch there, itself included.
  const char* heldAt(std::uint64_t position, std::size_t& records) const;
  // Copies the record at `position` from where heldAt finds it into `record`; false when nothing
  // holds all of it.
  bool read(std::uint64_t position, char* record) const {
    std::size_t records = 0;
    const char* const bytes = heldAt(position, records);
    if (bytes != nullptr) std::memcpy(record, bytes, recordLength_);
    return bytes != nullptr;
  }
  // Whether the record at `position` is one of those written out, in the file.
  bool wroteOut(std::uint64_t position) const { return position + recordLength_ <= written_; }
  // Whether a record at `position` that read() does not find is to be read by fill(): it was
  // written out, and lies in a stretch whose window it is not behind.
  bool fills(std::uint64_t position) const;
  // Reads the window of the stretch that holds `position` anew from there (to the end of the
  // stretch, at most about 8 KB) from `handle`, and copies the record at `position` into `record`
  // (bytes past the end of the file are 0). Requires fills(position). Returns 0 or the error of
  // the read, after which the window holds nothing.
  int fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
           char* record);
  // A record was written to the file directly: the windows and the buffer forget what they show.
  void wroteDirectly() noexcept { forgetWindows(); }
  // The file was cut to `length` bytes: only the whole records the file still has stay written,
  // and the windows and the buffer forget what they show.
  void cut(std::uint64_t length);

 private:
  // Held bytes go out once the buffer is full: at most kHeldLimit bytes and kMostHeld records, so
  // that a file of short records (the index) goes out in a few pieces from a buffer of a few
  // pages. A window holds about kWindowBytes bytes of whole records.
  static constexpr std::size_t kHeldLimit = 256 * 1024;
  static constexpr std::size_t kMostHeld = 8192;
  static constexpr std::size_t kWindowBytes = 8 * 1024;

  // Bytes [start, start + held) of the file, from one stretch, in room for `size` bytes.
  struct Window {
    std::uint64_t start = 0;
    std::size_t held = 0;
    std::size_t size = 0;
    std::unique_ptr<char[]> bytes;
  };
  // The stretch that holds the byte at `position` (below written()): its number, and its bounds.
  std::size_t stretchOf(std::uint64_t position) const;
  std::uint64_t stretchStart(std::size_t stretch) const {
    return stretch == 0 ? 0 : stretchEnds_[stretch - 1];
  }
  std::uint64_t stretchEnd(std::size_t stretch) const {
    return stretch < stretchEnds_.size() ? stretchEnds_[stretch] : written_;
  }
  void forgetWindows() noexcept;

  std::size_t recordLength_;
  std::size_t capacity_;  // whole records
  std::unique_ptr<char[]> buffer_;
  std::size_t held_ = 0;
  std::size_t shown_ = 0;  // while none are held: the buffer's first bytes are the file's last ones
  std::uint64_t written_ = 0;
  CallSite site_;
  std::vector<std::uint64_t> stretchEnds_;  // the ends of the stretches ended, ascending
  std::vector<Window> windows_;             // by stretch; those of later stretches may be missing
};

// The block of records last read from a file opened for reading only, of about 64 KB of whole
// records: bytes [start, start + held) of the file.
class ReadBlock {
 public:
  // Copies the record of `length` bytes at `position` into `record`; false when the block does
  // not hold all of it.
  bool read(std::uint64_t position, char* record, std::size_t length) const {
    if (position < start_ || position + length > start_ + held_) return false;
    std::memcpy(record, bytes_.get() + (position - start_), length);
    return true;
  }
  // The record of `length` bytes at `position` as the block holds it (nullptr when it does not
  // hold all of it), and how many whole records follow it in the block, itself included.
  const char* heldAt(std::uint64_t position, std::size_t length, std::size_t& records) const {
    if (position < start_ || position + length > start_ + held_) return nullptr;
    const auto offset = static_cast<std::size_t>(position - start_);
    records = (held_ - offset) / length;
    return bytes_.get() + offset;
  }
  // Reads the block that begins at `position` from `handle` and copies its first record of
  // `length` bytes into `record` (bytes past the end of the file are 0). A block that holds a
  // whole record before `fileLength`, the file's length as last looked at, is read only up to it,
  // so that the read ends where the file does and needs no other to find its end; a record that
  // reaches past it is read with a whole block, as the file is now. Returns 0 or the error of the
  // read, after which the block holds nothing.
  int fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
           char* record, std::size_t length, std::uint64_t fileLength);
  // Forgets the block: the file may have changed.
  void drop() noexcept { held_ = 0; }

 private:
  std::unique_ptr<char[]> bytes_;  // room for `size_` bytes, not filled beforehand
  std::size_t size_ = 0;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

}  // namespace zkl
