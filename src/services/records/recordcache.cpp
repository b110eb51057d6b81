#include "services/records/recordcache.h"

#include <algorithm>
#include <cstring>

namespace zkl {

namespace {

// The image of a batched file grows by chunks of whole records of about this many bytes.
constexpr std::size_t kImageChunkBytes = 64 * 1024;
// A file opened for reading only is read in blocks of about this many bytes (whole records).
constexpr std::size_t kReadBlockBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------
// RecordImage

RecordImage::RecordImage(std::size_t recordLength)
    : chunkBytes_(recordLength * std::max<std::size_t>(1, kImageChunkBytes / recordLength)) {}

void RecordImage::addChunk() {
  chunks_.emplace_back(new char[chunkBytes_]);
}

std::size_t RecordImage::stretchAt(std::size_t position) const {
  return std::min(size_ - position, chunkBytes_ - position % chunkBytes_);
}

void RecordImage::cut(std::size_t size) {
  size_ = std::min(size_, size);
  chunks_.resize((size_ + chunkBytes_ - 1) / chunkBytes_);
}

// ---------------------------------------------------------------------------------------------
// HeldRecords

HeldRecords::HeldRecords(std::size_t recordLength)
    : image_(recordLength), recordLength_(recordLength) {}

const char* HeldRecords::nextStretch(std::size_t& size) const {
  size = image_.stretchAt(written_);
  return image_.at(written_);
}

void HeldRecords::overwrite(std::uint64_t position, const char* record) {
  if (position + recordLength_ <= image_.size()) {
    std::memcpy(image_.at(position), record, recordLength_);
  }
}

void HeldRecords::cut(std::uint64_t length) {
  if (image_.size() <= length) return;
  const auto kept = static_cast<std::size_t>(length);
  image_.cut(kept - kept % recordLength_);
  written_ = std::min(written_, image_.size());
}

// ---------------------------------------------------------------------------------------------
// ReadBlock

int ReadBlock::fill(platform::FileSystem& fs, platform::FileHandle handle, std::uint64_t position,
                    char* record, std::size_t length) {
  bytes_.resize(std::max<std::size_t>(1, kReadBlockBytes / length) * length);
  held_ = 0;
  std::size_t got = 0;
  const int error = fs.readAt(handle, position, bytes_.data(), bytes_.size(), got);
  if (error != 0) return error;
  start_ = position;
  held_ = got;
  const std::size_t taken = std::min(got, length);
  std::memcpy(record, bytes_.data(), taken);
  std::memset(record + taken, '\0', length - taken);
  return 0;
}

}  // namespace zkl
