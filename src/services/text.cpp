/*
 * Moves and destroys texts so that the room and intermediate place of each go back to the store
 * once, given back by whichever object holds the bytes last.
 */
#include "services/text.h"

#include <utility>

#include "services/textstore.h"

namespace zkl {

Text::Text(TextStore& store) noexcept : store_(&store) {}

Text::Text(Text&& other) noexcept
    : store_(other.store_), bytes_(std::move(other.bytes_)), intermediate_(other.intermediate_) {
  other.bytes_.clear();
  other.intermediate_ = false;
}

Text::~Text() {
  release();
}

void Text::release() noexcept {
  store_->giveBack(TextStore::roomOfText(length()));
  if (intermediate_) --store_->intermediates_;
  bytes_.clear();
  intermediate_ = false;
}

}  // namespace zkl
