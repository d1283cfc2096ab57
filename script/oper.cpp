#include "script/oper.h"

#include <cstring>

#include "script/calculate.h"  // TagExpre, owned through preExprs

namespace hv {

OperText& OperText::operator=(std::string_view s) {
  if (s.empty()) {
    p_.reset();
    return *this;
  }
  const auto n = static_cast<uint32_t>(s.size());
  p_ = std::make_unique_for_overwrite<char[]>(sizeof n + n + 1);
  std::memcpy(p_.get(), &n, sizeof n);
  std::memcpy(p_.get() + sizeof n, s.data(), n);
  p_[sizeof n + n] = '\0';
  return *this;
}

std::string_view OperText::view() const {
  if (!p_) return {};
  uint32_t n = 0;
  std::memcpy(&n, p_.get(), sizeof n);
  return {p_.get() + sizeof n, n};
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

PreExprList::List::const_iterator PreExprList::begin() const {
  return list_ ? list_->cbegin() : EmptyList().cbegin();
}

PreExprList::List::const_iterator PreExprList::end() const {
  return list_ ? list_->cend() : EmptyList().cend();
}

void PreExprList::clear() { list_.reset(); }

void PreExprList::push_back(std::unique_ptr<TagExpre> e) {
  if (!list_) list_ = std::make_unique<List>();
  list_->push_back(std::move(e));
}

TagOper::TagOper() = default;
TagOper::~TagOper() = default;

}  // namespace hv
