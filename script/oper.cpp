/*
 * Implements the out-of-line parts of operations. OperText keeps its length in a 4-byte prefix of
 * one heap block and points just past it, and PreExprList allocates its vector only on the first
 * push_back. The defaulted members are defined here, where TagExpre is complete, because
 * destroying a unique_ptr to it needs the full type.
 */
#include "script/oper.h"

#include <cstring>

#include "script/calculate.h"  // TagExpre, owned through preExprs

namespace hv {

namespace {
constexpr size_t kLengthBytes = sizeof(uint32_t);
}  // namespace

OperText::~OperText() {
  // text_ points past the length prefix, so the allocated block starts kLengthBytes earlier.
  if (text_) delete[](text_ - kLengthBytes);
}

OperText& OperText::operator=(std::string_view s) {
  char* old = text_;
  text_ = nullptr;
  if (!s.empty()) {
    const auto n = static_cast<uint32_t>(s.size());
    char* block = new char[kLengthBytes + n + 1];
    std::memcpy(block, &n, kLengthBytes);
    std::memcpy(block + kLengthBytes, s.data(), n);
    block[kLengthBytes + n] = '\0';
    text_ = block + kLengthBytes;
  }
  // The old block is freed only after the copy, so s may view the current text itself.
  if (old) delete[](old - kLengthBytes);
  return *this;
}

std::string_view OperText::view() const {
  if (!text_) return {};
  uint32_t n = 0;
  std::memcpy(&n, text_ - kLengthBytes, kLengthBytes);
  return {text_, n};
}

PreExprList::PreExprList() = default;
PreExprList::~PreExprList() = default;
PreExprList::PreExprList(PreExprList&&) noexcept = default;
PreExprList& PreExprList::operator=(PreExprList&&) noexcept = default;

namespace {
const PreExprList::List& EmptyList() {
  static const PreExprList::List empty;
  return empty;
}
}  // namespace

// With no list, begin and end both come from one static empty vector, so they compare equal.
PreExprList::List::const_iterator PreExprList::begin() const { return list_ ? list_->cbegin() : EmptyList().cbegin(); }

PreExprList::List::const_iterator PreExprList::end() const { return list_ ? list_->cend() : EmptyList().cend(); }

void PreExprList::clear() { list_.reset(); }

void PreExprList::push_back(std::unique_ptr<TagExpre> e) {
  if (!list_) list_ = std::make_unique<List>();
  list_->push_back(std::move(e));
}

TagOper::TagOper() = default;
TagOper::~TagOper() = default;

}  // namespace hv
