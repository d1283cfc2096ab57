#include "script/line_reader.h"

namespace hv {
namespace {

// Length of the text once trailing blanks and tabs are dropped.
size_t TrimmedLen(std::string_view s) {
  size_t k = s.size();
  while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
  return k;
}

// A line longer than one byte that ends with '\' (then only blanks) goes on
// on the next physical line; returns the length of the text before the '\'.
bool ContinuesAt(std::string_view s, size_t& keep) {
  if (s.size() <= 1) return false;
  const size_t k = TrimmedLen(s);
  if (k == 0 || s[k - 1] != '\\') return false;
  keep = k - 1;
  return true;
}

}  // namespace

bool LineReader::ReadPhysical(size_t cap, std::string_view& piece) {
  const size_t n = text_.size();
  if (pos_ >= n) return false;
  const size_t begin = pos_;
  size_t i = begin;
  while (i < n && i - begin < cap && text_[i] != '\r' && text_[i] != '\n') ++i;
  piece = text_.substr(begin, i - begin);
  // A line that fills the buffer exactly still takes its line end with it;
  // a longer one leaves the rest for the next line.
  if (i < n && text_[i] == '\r') {
    ++i;
    if (i < n && text_[i] == '\n') ++i;
  } else if (i < n && text_[i] == '\n') {
    ++i;
  }
  pos_ = i;
  ++lineNo_;
  return true;
}

bool LineReader::Next(SourceLine& out) {
  std::string_view piece;
  if (!ReadPhysical(kMaxLineLen, piece)) return false;
  size_t keep = 0;
  if (!ContinuesAt(piece, keep)) {
    out.text = piece;
    out.lineNo = lineNo_;
    return true;
  }
  joined_.assign(piece.substr(0, keep));
  for (;;) {
    // The '\' is replaced by the next line, within the same 1024 bytes
    // (joined_ is at most 1023 bytes here, so at least one byte fits).
    std::string_view next;
    if (!ReadPhysical(kMaxLineLen - joined_.size(), next)) break;  // the text ended after the '\'
    joined_.append(next);
    if (!ContinuesAt(joined_, keep)) break;
    joined_.resize(keep);
  }
  out.text = joined_;
  out.lineNo = lineNo_;
  return true;
}

}  // namespace hv
