/*
 * Keeps a remote monitor client's socket and a table of atomic cells, one per line and status
 * column, each packing a mark bit with its colours. MarkCell may run on any thread; BuildFrame
 * clears each mark as it encodes that cell into a little-endian frame, so a cell marked again
 * later goes into the next frame.
 */
#include "host/monitor_conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/status.h"

namespace hv {
namespace {

void PutI16(std::string& out, int v) {
  // The low byte goes first, so -1 becomes the bytes 0xFF 0xFF.
  out.push_back(char(uint16_t(v) & 0xFF));
  out.push_back(char(uint16_t(v) >> 8));
}

void PutU32At(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// The line count is clamped to 0..32767 so every line number fits the frame's i16.
TagRemoteConn::TagRemoteConn(int lines, int socket, TagMonitor* records, std::string peer)
    : lines_(std::clamp(lines, 0, kMaxMonitorLines)),
      socket_(socket),
      records_(records),
      peer_(std::move(peer)),
      cells_(std::make_unique<std::atomic<uint32_t>[]>(size_t(lines_) * kStatusColumns)) {
  for (int line = 0; line < lines_; ++line) {
    LineInfo info = records_ ? records_->GetLineInfo(line) : LineInfo{};
    for (int c = 0; c < kStatusColumns; ++c) {
      // Columns before kColUser1 take the line colours; the rest take the user colours.
      if (c < kColUser1)
        MarkCell(line, c, info.line_font, info.line_background);
      else
        MarkCell(line, c, info.user_font, info.user_background);
    }
  }
}

TagRemoteConn::~TagRemoteConn() {
  if (socket_ >= 0) ::close(socket_);
}

void TagRemoteConn::SetDisconnected() {
  // The exchange ensures that only the first call shuts the socket down.
  if (connected_.exchange(false, std::memory_order_acq_rel) && socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void TagRemoteConn::MarkCell(int line, int column, int font, int background) {
  if (line < 0 || line >= lines_ || column < 0 || column >= kStatusColumns) return;
  // Font 3 with background 7 packs as 0x10307: the mark bit, then the font in the second byte,
  // then the background in the low byte.
  uint32_t v = kMarked | (uint32_t(font & 0xFF) << 8) | uint32_t(background & 0xFF);
  cells_[size_t(line) * kStatusColumns + size_t(column)].store(v, std::memory_order_release);
}

bool TagRemoteConn::CellMarked(int line, int column) const {
  if (line < 0 || line >= lines_ || column < 0 || column >= kStatusColumns) return false;
  return cells_[size_t(line) * kStatusColumns + size_t(column)].load(std::memory_order_acquire) & kMarked;
}

void TagRemoteConn::BuildFrame(std::string& frame, std::string_view status_text) {
  // Six zero bytes reserve room for the length and the line count, which are filled in at the end.
  frame.assign(6, '\0');
  const size_t cells = size_t(lines_) * kStatusColumns;
  // The limit is checked before each record, so the last record may carry the frame past it.
  for (size_t i = 0; i < cells && frame.size() < kFrameRecordsLimit; ++i) {
    std::atomic<uint32_t>& cell = cells_[i];
    if (!(cell.load(std::memory_order_relaxed) & kMarked)) continue;
    uint32_t v = cell.fetch_and(~kMarked, std::memory_order_acq_rel);
    // The relaxed load only skips unmarked cells cheaply; fetch_and clears the mark and returns
    // the value it had, so a given mark is written by one frame only.
    if (!(v & kMarked)) continue;
    const int line = int(i / kStatusColumns);
    const int column = int(i % kStatusColumns);
    PutI16(frame, line);
    frame.push_back(char(column));
    frame.push_back(char((v >> 8) & 0xFF));
    frame.push_back(char(v & 0xFF));
    if (records_) records_->AppendCellText(line, column, frame, kCellTextMax);
    frame.push_back('\0');
  }
  PutI16(frame, -1);
  frame.push_back(char(0xFF));
  frame.push_back('\0');
  frame.push_back('\0');
  const void* zero = std::memchr(status_text.data(), 0, status_text.size());
  // The status text is cut at its first NUL, since a NUL ends it in the frame.
  if (zero) status_text = status_text.substr(0, size_t(static_cast<const char*>(zero) - status_text.data()));
  frame.append(status_text);
  frame.push_back('\0');
  // The length leaves out its own four bytes.
  PutU32At(frame, 0, uint32_t(frame.size() - 4));
  frame[4] = char(uint16_t(lines_) & 0xFF);
  frame[5] = char(uint16_t(lines_) >> 8);
}

}  // namespace hv
