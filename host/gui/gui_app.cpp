#include "host/gui/gui_app.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace hv {

namespace {

// The application object sets the C library's locale from the environment
// while it is constructed; the environment names the C locale for that
// moment only.
class CLocaleWhileConstructing {
 public:
  CLocaleWhileConstructing() {
    if (const char* v = std::getenv("LC_ALL")) saved_ = std::string(v);
    ::setenv("LC_ALL", "C", 1);
  }
  ~CLocaleWhileConstructing() {
    if (saved_)
      ::setenv("LC_ALL", saved_->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }
  CLocaleWhileConstructing(const CLocaleWhileConstructing&) = delete;
  CLocaleWhileConstructing& operator=(const CLocaleWhileConstructing&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  CLocaleWhileConstructing c;
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return app;
}

}  // namespace hv
