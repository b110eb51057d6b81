// Texts: a Text holds 0 to 32,767 bytes of any value and owns their room in one TextStore, and a
// TextArg is an argument of a text operation, which consumes it when it is an intermediate text.
//
// A text's length is held with it. A text variable, an array element or an intermediate text owns
// its bytes and their room in one TextStore (textstore.h says what room a text takes and how the
// operations make texts).
//
// Intermediate texts are the results of operations not yet used. Passing an intermediate as an
// argument of an operation (an rvalue Text) consumes it: once the operation has its result, the
// argument's room and its place among the intermediates are given back. Assigning an intermediate
// to a variable takes it over without copying.
#pragma once

#include <string>
#include <string_view>

#include "services/texts/recordfield.h"

namespace zkl {

inline constexpr int kMaxTextLength = 32767;

class TextStore;
class FlatTextArray;

// A text variable, an array element or an intermediate text. Owns its bytes and their room in its
// store. Move-only: copies of texts are made by TextStore::assign, which can fail. Its members are
// defined in textstore.cpp, beside the operations that make texts and give their room back.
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
  friend class FlatTextArray;
  // Gives back room and intermediate place; the text becomes empty.
  void release() noexcept;

  TextStore* store_;
  std::string bytes_;
  bool intermediate_ = false;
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
  friend class FlatTextArray;
  std::string_view bytes_;
  Text* consumed_ = nullptr;
};

}  // namespace zkl
