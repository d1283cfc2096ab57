// The one narrow interface through which the core reaches the operator's
// screen. The GUI implements it with Qt; the headless implementation turns
// message boxes into run-log lines plus a line on stderr. The core libraries
// never include a window toolkit.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class HostUi {
 public:
  virtual ~HostUi() = default;
  // A message box. Title and text are GBK. May be called from any thread; a
  // line thread never blocks on the window thread for it.
  virtual void MessageBox(std::string_view title, std::string_view text) = 0;
  // The shell "open" verb on a file (compile log, ...). GUI only; the headless
  // host ignores it.
  virtual void OpenFile(std::string_view /*path*/) {}
};

// Headless: message boxes go to stderr (converted to UTF-8) and, once a run
// log exists, to the run log through the sink installed below.
class HeadlessUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override;
};

// Process-wide host interface; never null (headless until a GUI installs itself).
HostUi& TheHostUi();
void InstallHostUi(HostUi* ui);  // nullptr restores the headless one

// Where the headless host writes message boxes besides stderr (the host sets
// it to the run log's always-written class once the run log exists).
using MessageSink = void (*)(std::string_view gbk_line);
void SetMessageBoxSink(MessageSink sink);

}  // namespace hv
