// One remote monitor client: its socket, its table of cells to send, and the
// frame format of the monitor protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hv {

class TagMonitor;

// Frame layout (all integers little-endian, texts GBK):
//   u32 length of what follows, i16 line count,
//   cell records { i16 line, u8 column, u8 font, u8 background, text (<= 40 bytes) 0 } ...,
//   end marker { i16 -1, u8 255, 0, 0 }, status text 0.
inline constexpr size_t kFrameRecordsLimit = 25000;  // records stop once the frame is this long
inline constexpr size_t kCellTextMax = 40;
inline constexpr size_t kRequestBytes = 5;
inline constexpr int kMaxMonitorLines = 32767;  // line numbers travel as i16; -1 ends the records

class TagRemoteConn {
 public:
  // Every cell starts marked, with the display's colours, so that the first
  // frame carries the whole display. records may be null (empty texts).
  TagRemoteConn(int lines, int socket, TagMonitor* records, std::string peer);
  ~TagRemoteConn();  // closes the socket
  TagRemoteConn(const TagRemoteConn&) = delete;
  TagRemoteConn& operator=(const TagRemoteConn&) = delete;

  int Socket() const { return socket_; }
  const std::string& Peer() const { return peer_; }
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  // Clears the connected flag and shuts the socket down (the peer sees the
  // close at once; the descriptor is closed with the object).
  void SetDisconnected();

  // Marks a cell to be sent with these colours. Any thread.
  void MarkCell(int line, int column, int font, int background);
  bool CellMarked(int line, int column) const;

  // Replaces `frame` with the next frame: the marked cells in line and column
  // order (their marks cleared) until the frame reaches kFrameRecordsLimit,
  // the end marker and the status text. Texts are read from the records.
  void BuildFrame(std::string& frame, std::string_view status_text);

  // Output still to be sent (serving thread only).
  std::string out;
  size_t out_done = 0;
  int64_t out_since = -1;    // tick when the client stopped taking it; -1: not waiting
  int64_t last_request = 0;  // tick of the latest request (or of the connect)

 private:
  static constexpr uint32_t kMarked = 1u << 16;
  const int lines_;
  const int socket_;
  TagMonitor* const records_;
  const std::string peer_;
  std::atomic<bool> connected_{true};
  std::unique_ptr<std::atomic<uint32_t>[]> cells_;  // lines x 8: mark | font << 8 | background
};

}  // namespace hv
