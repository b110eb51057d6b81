// Record fields: texts whose bytes are a stretch of an open file's record buffer.
//
// The record files (recordfiles.h) own the record buffer of each random-access file, lay fields
// out over it (startFieldLayout, mapField) and write through them (assignLeft). A field takes no
// room in the text store, and reading it copies nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zkl {

// The record buffer of an open random-access file, shared by the file that owns it and the record
// fields mapped onto it. The file sets `open` to false when it is closed; every field mapped onto
// the buffer then shows the empty text.
struct RecordBuffer {
  std::vector<char> bytes;
  bool open = true;
};

// A text whose bytes are a stretch of a record buffer: reading it gives the buffer's bytes of that
// moment. Unbound (or bound to a closed file's buffer, or of width 0) it is the empty text.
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
  void bind(std::shared_ptr<RecordBuffer> buffer, int start, int width) noexcept {
    if (width == 0) {
      unbind();
      return;
    }
    buffer_ = std::move(buffer);
    start_ = start;
    width_ = width;
  }
  void unbind() noexcept {
    buffer_.reset();
    start_ = 0;
    width_ = 0;
  }
  // The field's bytes for writing; nullptr when the field is the empty text.
  char* data() noexcept {
    if (!buffer_ || !buffer_->open || width_ == 0) return nullptr;
    return buffer_->bytes.data() + start_;
  }

 private:
  std::shared_ptr<RecordBuffer> buffer_;
  int start_ = 0;
  int width_ = 0;
};

}  // namespace zkl
