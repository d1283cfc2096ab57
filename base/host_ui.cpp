/*
 * Keeps the process-wide HostUi pointer and the message sink, and implements the headless message
 * box. The title and text are joined into one GBK line and handed to the sink when one is set.
 * Unless the run log's journal copy has already written the line, it is converted to UTF-8 and
 * written to stderr.
 */
#include "base/host_ui.h"

#include <atomic>
#include <cstdio>

#include "base/runlog.h"
#include "base/text.h"

namespace hv {
namespace {

HeadlessUi g_headless;
std::atomic<HostUi*> g_ui{&g_headless};
std::atomic<MessageSink> g_sink{nullptr};

}  // namespace

void HeadlessUi::MessageBox(std::string_view title, std::string_view text) {
  std::string line(title);
  line += ": ";
  line += text;
  if (MessageSink sink = g_sink.load()) {
    sink(line);
    // The run log's journal copy has put it on stderr already.
    if (RunLogJournal()) return;
  }
  std::string utf8 = Utf8FromGbk(line);
  utf8 += '\n';
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

HostUi& TheHostUi() { return *g_ui.load(std::memory_order_acquire); }
void InstallHostUi(HostUi* ui) { g_ui.store(ui ? ui : &g_headless, std::memory_order_release); }
void SetMessageBoxSink(MessageSink sink) { g_sink.store(sink); }

}  // namespace hv
