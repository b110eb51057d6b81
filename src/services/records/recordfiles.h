// Record files: RecordFiles is the table of open files, numbered 1 to 255, each opened either for
// sequential input (a byte stream read in large blocks, ended by the physical end or the first
// byte 26) or for random access (fixed-length records numbered from 1, read and written whole
// through the file's record buffer, on which record fields lie); an operation that fails raises
// the numbered Failure it gives, once, where it fails.
//
// Names are made full names before use: "C:" followed by the absolute path, components joined by
// "\", letters a..z upper-cased; each component is looked up in its directory as it is spelt first,
// then upper-cased, then ignoring the case of a..z, and created files get the upper-cased name
// (services/records/filenames.h gives the rules whole). A relative name is found from the run's
// directory (platform/files.h), however the directories on the way to it are renamed or swapped
// meanwhile; failures and pathOf show absolute paths. A drive other than C: leads to no directory:
// 76 Path not found on open, 53 File not found on delete.
//
// Failures. Each operation names what it raises, by number and name. A call of the file system
// that fails gives what the file errors' table gives for that operation and that error
// (services/records/fileerrors.h): besides the numbers an operation names, 7 Out of memory (the
// system found no memory for the call), 57 Device I/O error, 68 Device unavailable and 70
// Permission denied (a write-protected medium, a sharing conflict) can come of any such call; "a
// refused transfer" below is what a failing look at an open file, read of the byte stream, cut or
// close gives (75 Path/File access error, but for those four). An operation that writes out the
// records held for batched files first (batchWrites) can fail as their writes do, before its own
// checks.
//
// File number -1 passes the number check and names the same file as 255, in every operation: the
// table reads a file number as one byte, and -1 is 255 as a byte.
//
// Each open file's block (its buffer and its full name) takes room in the text store.
//
// The operations, in this order: open, close and delete; record fields; record transfers; batched
// writes; a file's length, identity and truncation; the byte stream; where a file was found.
//
// Transfers. A random-access file reads and writes one record per transfer, at its position,
// except in two cases that leave every byte of every file as the record-by-record transfers would
// (services/records/recordcache.h keeps the records):
//   - a file opened for reading only is read in large blocks: a record not in the block last read
//     starts a new block at that record; the bytes of a file opened so are never changed;
//   - a file whose writes are batched (batchWrites) holds the records written to it in order from
//     record 1 in memory and writes them out in few transfers, and reads those it wrote out back
//     in blocks (see batchWrites).
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

#include "services/frame/failure.h"
#include "services/texts/recordfield.h"
#include "services/texts/textstore.h"

namespace zkl {

enum class FileMode : std::uint8_t {
  SequentialInput,
  // Reading and writing; a missing file is created empty; an existing file is never truncated;
  // refused access falls back to writing only, then to reading only.
  RandomAccess,
  // Random access for reading only: the same checks, but a missing file fails with 53 File not
  // found and nothing is created; its records are read in large blocks, and its bytes are never
  // changed (a write or a cut fails).
  RandomAccessReadOnly,
};

inline constexpr int kEndOfStream = -1;

// The longest record of a random-access file, in bytes: openFile fails with 5 Illegal function
// call beyond it.
inline constexpr int kMaxRecordLength = 32767;

// The records counted in a file of `length` bytes (0 or more) with records of `recordLength`
// bytes (not 0): the length over the record length in extended precision, rounded half to even.
// A count beyond kMaxCountedRecords cannot be used: record numbers are 16-bit integers.
inline std::int64_t countedRecords(std::int64_t length, int recordLength) {
  return static_cast<std::int64_t>(
      std::nearbyint(static_cast<long double>(length) / static_cast<long double>(recordLength)));
}
// The most records a count can give, as a 16-bit integer.
inline constexpr std::int64_t kMaxCountedRecords = 32767;

// A file as an open found it, whatever names it has: two identities are one file when their
// device and inode are.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a file's status says of its bytes: its length and its modification and change times. Two
// versions of one file that are equal mean no change was recorded between them (a write, a cut, a
// name given or taken).
struct FileVersion {
  std::int64_t length = 0;
  platform::FileTime modified;
  platform::FileTime changed;
  bool operator==(const FileVersion&) const = default;
};

// A file that a file being opened must not be, and the failure when it is. Files are compared as
// files (device and inode), not as names: every name, link or spelling that reaches a file is that
// file.
struct DistinctFile {
  // The file open as `fileNumber`, as its open found it; none when the number is not open.
  static DistinctFile openAs(int fileNumber, FailureNumber failure) {
    return {fileNumber, {}, {}, failure, FileTag::None};
  }
  // The file that `name` leads to now, looked up by the name rules, links followed; none when it
  // is missing or leads nowhere. Its look-up fails as that of a random-access open, for the file
  // tagged `tag`.
  static DistinctFile named(std::string_view name, FailureNumber failure,
                            FileTag tag = FileTag::None) {
    return {0, name, {}, failure, tag};
  }
  // The file `file`, as an open found it earlier (identityOf), whose path was `path` (for the
  // failure's detail): whatever names it has now, closed or not.
  static DistinctFile noted(const FileIdentity& file, std::string_view path, FailureNumber failure,
                            FileTag tag = FileTag::None) {
    return {-1, path, file, failure, tag};
  }

  int fileNumber;         // 0 for a name, -1 for a noted file
  std::string_view name;  // the name; the path of a noted file
  FileIdentity identity;  // a noted file
  FailureNumber failure;
  FileTag tag;  // of a name or a noted file, for the failure's detail (an open file has its own)
};

enum class FileErrorClass : std::uint8_t;  // services/records/fileerrors.h
enum class FileOperation : std::uint8_t;   // services/records/fileerrors.h

class RecordFiles {
 public:
  RecordFiles(platform::FileSystem& fs, TextStore& store);
  // Closes every file still open, raising nothing.
  ~RecordFiles();
  RecordFiles(const RecordFiles&) = delete;
  RecordFiles& operator=(const RecordFiles&) = delete;

  // ---- Open, close and delete.
  // Opens `name` as file `fileNumber` in `mode`, records of `recordLength` bytes (-1: the
  // default, 128 for random access; for sequential input the buffer the store counts, 512 by
  // default). Writes out the records held for batched files first, then checks in order, each
  // failure leaving what the steps before made:
  //   1. the name: 52 Bad file name or number when it is empty, 64 Bad file name when it is bad
  //      (services/records/filenames.h) or holds a wildcard; then the number: 52 Bad file name or
  //      number outside 1..255 (-1 passes, as 255), 55 File already open when it is open; then the
  //      record length: 5 Illegal function call outside 1..kMaxRecordLength;
  //   2. the directory: 76 Path not found when one on the way is missing or no directory, or the
  //      name names another drive;
  //   3. the kind of file, looked at without opening it: for RandomAccess a regular file or none,
  //      and no symbolic link (75 Path/File access error); for the others, links followed, a
  //      regular file (53 File not found when it is missing or a link leads nowhere, 75 when it is
  //      anything else);
  //   4. the open, never blocking: SequentialInput and RandomAccessReadOnly for reading, links
  //      followed; RandomAccess never through a link, a missing file created first (67 Too many
  //      files when there is no room for it, 75 when it is refused), refused access falling back
  //      from reading and writing to writing only, then to reading only (70 Permission denied when
  //      a sharing conflict refused them all, 75 when they were refused otherwise). Other errors
  //      of the open as the file errors give them: mostly 53 File not found for SequentialInput
  //      and 75 for the others, 76 Path not found when a component on the way is no directory.
  //      The file opened is looked at again (its status, by the handle) and must be a regular file
  //      (75), so a file swapped in since step 3 fails the same way;
  //   5. each of `distinctFrom` in turn: the file opened is that file, its failure; then, for
  //      RandomAccess, a file opened that has more than one name (hard link) fails with 75, since
  //      writing it would change the file under its other names too;
  //   6. the file block's room in the text store (7 Out of memory).
  // So nothing is written to a file that any of these steps refuses. A lack of free handles, in
  // the open or in the look-up of the name, fails with 53 File not found for SequentialInput, with
  // 75 Path/File access error for the others. The file keeps `tag` while it is open: every failure
  // about it carries the tag in its detail, those of the open included.
  void openFile(TextArg name, int fileNumber, int recordLength, FileMode mode,
                std::initializer_list<DistinctFile> distinctFrom, FileTag tag = FileTag::None,
                CallSite site = {});
  // The same, with no file it must not be.
  void openFile(TextArg name, int fileNumber, int recordLength, FileMode mode,
                FileTag tag = FileTag::None, CallSite site = {});
  // Closes each of `fileNumbers` that is open and ignores the others; the empty list closes every
  // open file. The records a file closed holds for batched writes are written out before its close
  // (the empty list: those of every file, before any is closed); those of a file not closed stay
  // held. Fields mapped onto a closed file become the empty text. Every file meant is closed
  // whatever fails on the way; then the first failure met is raised: a held record that could not
  // be written (as batchWrites says), or an error the platform reports on a close, which fails as
  // a refused transfer (75 Path/File access error).
  void closeFiles(std::initializer_list<int> fileNumbers = {}, CallSite site = {});
  // Closes every open file and raises nothing, for an end that must not fail (after a failure
  // too). Records held by batched writes are written out first as far as they go; a failing write
  // is not reported.
  void closeAll() noexcept;
  // Deletes every ordinary file (a regular file, links followed, not hidden) that matches `name`
  // (wildcards * and ? allowed), in byte order of their names: the name it is found by goes, so a
  // symbolic link goes and what it leads to stays. Writes out the records held for batched files
  // first. Raises 64 Bad file name for a bad name; 53 File not found when nothing matches, a
  // directory on the way is missing or the name is the root; 55 File already open for a match
  // that is open (the matches before it are deleted already); a refused delete as the file errors
  // give it (75 Path/File access error when it is refused, 53 for most other errors). Every
  // failure carries `tag`, the tag of the file to delete.
  void deleteFile(TextArg name, FileTag tag = FileTag::None, CallSite site = {});
  // The same, but when `only` is given only the entries that are the file `only` itself (no link
  // to it): each is looked at again just before it is deleted (its status, links not followed).
  // When none is, nothing is deleted and the delete fails with 53 File not found: as for a missing
  // file when the name leads nowhere, and saying that another file has taken the name when it
  // leads to one. A look that fails fails as the delete would (75 Path/File access error when it is
  // refused).
  void deleteFile(TextArg name, const std::optional<FileIdentity>& only,
                  FileTag tag = FileTag::None, CallSite site = {});

  // ---- Record fields.
  // Starts a field layout at byte 0 of random-access file `fileNumber`'s record buffer: the fields
  // mapField makes next lie there, one after another. Raises 54 Bad file mode when the number is
  // not open or names a sequential-input file.
  void startFieldLayout(int fileNumber, CallSite site = {});
  // Makes `field` the next `width` bytes of the layout started last; width 0 gives the empty field.
  // Raises 5 Illegal function call for a negative width, 54 Bad file mode when no layout is
  // started or its file has been closed, 50 FIELD overflow when the field reaches past the record.
  void mapField(int width, RecordField& field, CallSite site = {});
  // The left-justified field assignment: the first min(length, width) bytes of t, then blanks.
  // Changes only the record buffer; raises nothing. An intermediate t is consumed.
  void assignLeft(TextArg t, RecordField& field);

  // ---- Record transfers.
  // Reads record n (bytes (n-1)*L .. n*L-1) of random-access file `fileNumber` into its record
  // buffer, from memory when the file holds it (see Transfers); bytes past the end of the file read
  // as 0. Otherwise it writes out the records held for batched files first, then raises, in this
  // order: 63 Bad record number for a number below 1; 52 Bad file name or number when the number
  // is not open; 54 Bad file mode for a sequential-input file; 63 for a record that begins past
  // byte 4,294,967,295; a refused read as the file errors give it (75 Path/File access error, 63
  // where the file cannot be positioned). A read of a record that a batched file wrote out
  // itself (batchWrites) writes out what is held only when it fails, before its failure: so the
  // held records that a write would fail on fail first, as they would have.
  void readRecord(int fileNumber, std::int32_t recordNumber, CallSite site = {});
  // Writes the record buffer of random-access file `fileNumber` as record n, or holds it when the
  // file's writes are batched (batchWrites). Otherwise it writes out the records held for batched
  // files first, then raises as readRecord does (63, 52, 54, 63 in that order), and a refused write
  // as the file errors give it: 61 Disk full for a write that stopped short (for lack of room, or
  // naming no error), which closes the file; 75 Path/File access error when it is refused (a file
  // opened for reading only); 70 Permission denied on a medium the open found write-protected; 63
  // where the file cannot be positioned.
  void writeRecord(int fileNumber, std::int32_t recordNumber, CallSite site = {});

  // The records of random-access file `fileNumber` that a readRecord from record `recordNumber`
  // on would give without a transfer: those of the block last read of a file opened for reading
  // only, or those a batched file holds or has read back (batchWrites). `bytes` is the first of
  // them, and `count` whole records of the record length lie one after another from there; count 0
  // when readRecord(fileNumber, recordNumber) would not be served from memory. Looking changes
  // nothing: neither the record buffer nor any file, and no failure can come of it. The bytes stay
  // as they are until the file is next written, cut or closed, or (read only) another of its
  // blocks read, or (batched, records written out) the window they lie in read anew: by a
  // readRecord of a later record of their stretch that is not served from memory.
  struct HeldSpan {
    const char* bytes = nullptr;
    std::int32_t count = 0;
  };
  HeldSpan heldRecords(int fileNumber, std::int32_t recordNumber) const noexcept;

  // What writeRecords writes: put(first, count, out) puts records first .. first + count - 1 of
  // the sequence (counted from 0), each of the file's record length, one after another at out.
  class RecordSource {
   public:
    virtual void put(std::int32_t first, std::int32_t count, char* out) const = 0;

   protected:
    ~RecordSource() = default;
  };
  // Writes `count` records from record `firstRecord` on as `count` writeRecord calls from `site`
  // would, one after another, each after the record's bytes were put into the record buffer:
  // the same bytes reach the file at the same points, the same failures come at the same record,
  // and the record buffer holds the last record afterwards (as far as one was put there).
  // Requires firstRecord + count - 1 to be at most 2^31 - 1. Raises as writeRecord.
  void writeRecords(int fileNumber, std::int32_t firstRecord, std::int32_t count,
                    const RecordSource& source, CallSite site = {});

  // ---- Batched writes.
  // Batches the writes of random-access file `fileNumber` until it is closed; nothing for a file
  // opened for reading only, which is never batched, or one batched already. Raises 52 Bad file
  // name or number when the number is not open, 54 Bad file mode for a sequential-input file.
  // Records written to it in order from record 1 on (each the one after the last) are held in
  // memory and reach the file in that order, in few transfers: at the latest at flushWrites, when
  // more than a few hundred kilobytes are held, before openFile, deleteFile, fileLength,
  // fileVersion, truncateFile and a readRecord or writeRecord not served by what is held, and when
  // the file is closed, by closeFiles or by closeAll. The field layouts, the byte stream and a
  // closeFiles of other files leave them held. Reads of records written so are served from memory
  // while they are held; those written out come back through a window of about 8 KB for each
  // stretch of the file written between two flushWrites (and since the last): a readRecord of a
  // record ahead of its stretch's window, or while the window is empty, reads the window anew from
  // that record (a transfer not served from memory, so what is held is written out first), one
  // behind the window is read alone. So the file must not be written meanwhile through another
  // file number opened for writing. Any other write first writes
  // out what is held and then goes to the file as one transfer. Records held from another call
  // site than the last are written out first. A held record that cannot be written fails as its
  // writeRecord would have failed (61 Disk full on a short write, which closes the file; 75
  // Path/File access error when refused, 70 Permission denied on a write-protected medium), with
  // the call site of that writeRecord as the failure location, and leaves in the file exactly the
  // bytes that the records before it and the part of it that went leave; nothing held after it is
  // written.
  void batchWrites(int fileNumber, CallSite site = {});
  // Writes out now the records held for `fileNumber` (nothing when it holds none or is not open)
  // and ends its stretch: records written after it are read back through a window of their own.
  // Fails as batchWrites says.
  void flushWrites(int fileNumber, CallSite site = {});

  // ---- A file's length, identity and truncation.
  // The present length in bytes of the file open as `fileNumber` (in either mode), as it is: 2 GiB
  // or more too. Writes out the records held for batched files first; raises 52 Bad file name or
  // number when the number is not open, and a failing look as a refused transfer.
  std::int64_t fileLength(int fileNumber, CallSite site = {});
  // The present length and times of the file open as `fileNumber`, from one look at the open file.
  // Raises as fileLength.
  FileVersion fileVersion(int fileNumber, CallSite site = {});
  // The file open as `fileNumber`, as its open found it; nothing when the number is not open.
  std::optional<FileIdentity> identityOf(int fileNumber) const noexcept;
  // Cuts random-access file `fileNumber` to `length` bytes when it is longer, and what a batched
  // file holds with it. Writes out the records held for batched files first, then raises, in this
  // order: 5 Illegal function call for a negative length; 52 Bad file name or number when the
  // number is not open; 54 Bad file mode for a sequential-input file; a failing look at its length
  // or cut as a refused transfer (75 Path/File access error), a cut of a file the open found
  // write-protected as the medium's (70 Permission denied).
  void truncateFile(int fileNumber, std::int32_t length, CallSite site = {});

  // ---- The byte stream of a sequential-input file.
  // The bytes one read of a sequential-input file asks for. The stream's bytes, its end and its
  // failures do not depend on it: a read that gives fewer bytes is followed by one from where it
  // stopped, and the stream ends at the first read that gives none.
  static constexpr std::size_t kSequentialInputBlock = 64 * 1024;

  // The next byte (0..255) of sequential-input file `fileNumber`'s character stream, or
  // kEndOfStream at its end (the byte 26 or the physical end, which stays the end). Raises 52 Bad
  // file name or number when the number is not open, 54 Bad file mode for a random-access file,
  // and a refused read as a refused transfer (75 Path/File access error).
  int readByte(int fileNumber, CallSite site = {});
  // Skips the bytes directly ahead in the stream that equal the byte readByte gave last, as that
  // many readByte calls would: the next readByte gives the first other byte, or the end of the
  // stream (the byte 26 or the physical end). Returns how many bytes it skipped: none after a
  // put-back (the byte put back comes next) or after the end. Fails as readByte, at the read of
  // the block where readByte would have failed; the byte last read stays the one repeated.
  std::uint64_t skipRepeats(int fileNumber, CallSite site = {});
  // Puts the byte last read back, so that the next readByte returns it again. At most one byte;
  // nothing after the end of the stream, or when `fileNumber` is no open sequential-input file.
  // Raises nothing.
  void putBack(int fileNumber);

  // ---- Where a file was found.
  // Where file `fileNumber` was found on the platform, as an absolute path (the current
  // directory's path as found once, for a relative name); empty when it is not open.
  std::string_view pathOf(int fileNumber) const noexcept;

 private:
  struct OpenFile;
  // The layout of record fields started last: its buffer, next byte and room left, and the tag
  // of its file.
  struct Layout {
    std::shared_ptr<RecordBuffer> buffer;
    int next = 0;
    int roomLeft = 0;
    FileTag file = FileTag::None;
  };

  // The file open as `fileNumber`: 52 Bad file name or number when there is none.
  OpenFile& openedFile(int fileNumber);
  // Reads the next block of sequential-input `file` into its read buffer: false, and the stream
  // ended, when the read gives no byte; a refused read fails as a refused transfer.
  bool refillInput(OpenFile& file);
  // The file `other` names, when there is one (openFile step 5), its path and its tag.
  std::optional<FileIdentity> fileOf(const DistinctFile& other, std::string& path, FileTag& tag);
  // The random-access file open as `fileNumber`: `whenNotOpen` when there is none, 54 Bad file
  // mode when it is open for sequential input.
  OpenFile& randomAccessFile(int fileNumber, FailureNumber whenNotOpen);
  // The same, or nullptr where that raises.
  OpenFile* randomAccessFileOrNull(int fileNumber) noexcept;
  // Closes the file in `slot` (nothing when free); returns the platform's error of the close.
  int closeSlot(int slot) noexcept;

  // The one write of bytes to a file: `size` bytes at `offset`; every read block is dropped. The
  // class of the error when not every byte went or an error came; nothing otherwise.
  std::optional<FileErrorClass> writeBytes(OpenFile& file, std::uint64_t offset, const char* data,
                                           std::size_t size) noexcept;
  // What the last write that did not go in full met: its errno value (0 for none) and the length
  // of the file's bytes it had reached.
  struct WriteFault {
    int error = 0;
    std::uint64_t reached = 0;
  };
  // The failure of a write to the file in `slot` that failed with `kind` (lastWriteFault_ says
  // what it met): a write that stopped short (for lack of room, or naming no error) closes the
  // file and gives 61; any other gives what its error gives a record write (a refusal 75, or 70
  // on a write-protected medium).
  [[noreturn]] void failWrite(int slot, FileErrorClass kind);

  // Batched writes and block reads.
  // Takes the record buffer as the record at `position` of the batched file in `slot` when it is
  // the record after the last one held; false when it must go to the file itself.
  bool holdRecord(int slot, std::uint64_t position, CallSite site);
  // Serves a read of the record at `position` from memory: from a batched file's held records,
  // or from the block last read of a file opened for reading only. False when the file must be
  // read.
  bool readHeld(OpenFile& file, std::uint64_t position);
  // Reads the block of a file opened for reading only that begins with the record at `position`
  // and takes that record from it; bytes past the end of the file read as 0.
  void readBlock(OpenFile& file, std::uint64_t position);
  // Reads the record at `position` that a batched file wrote out itself: with the window of its
  // stretch read anew from there, or alone when it lies behind that window. What other files hold
  // stays held, for no read of this file shows their bytes; when the read fails, it is written
  // out first.
  void readWrittenOut(OpenFile& file, std::uint64_t position);
  // Writes out what `file` holds, as far as it goes, reporting nothing: the class of the write
  // that failed, or nothing when every held record went (or none is held).
  std::optional<FileErrorClass> writeOutHeld(OpenFile& file) noexcept;
  // After a held record failed to go out: its call site becomes the failure location, and what
  // is held is given up (nothing held after it is written).
  void giveUpHeld(OpenFile& file) noexcept;
  // Writes out the records that the file in `slot` holds; a failure is that of the writeRecord
  // of the record that failed (see batchWrites).
  void writeHeld(int slot);
  // Writes out what every batched file holds, before an operation that can fail.
  void writeAllHeld();
  // Whether a batched file holds records not yet written: a block read before they reach the
  // file might show bytes they replace.
  bool anythingHeld() const;
  // Forgets the blocks read of files opened for reading only, after a write that may have
  // changed the bytes they show (the same file may be open twice).
  void dropReadBlocks() noexcept;

  platform::FileSystem& fs_;
  TextStore& store_;
  std::unique_ptr<OpenFile> files_[256];
  Layout layout_;
  // The slots of the files whose writes are batched.
  std::vector<int> batchedSlots_;
  WriteFault lastWriteFault_;
};

}  // namespace zkl
