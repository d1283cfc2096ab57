// The toolkit's application object, made so that it leaves the process's C
// locale alone (the system's text is GBK bytes and its number formats are
// those of the C locale on every thread).
#pragma once

#include <QApplication>
#include <memory>

namespace hv {

// argc and argv must outlive the application.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);

}  // namespace hv
