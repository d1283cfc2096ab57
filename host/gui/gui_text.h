// Text at the window's edge: the system's texts are GBK bytes; Qt takes
// UTF-16. Every text shown goes through QtFromGbk; text typed by the operator
// goes back through GbkFromQt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace hv {

// GBK bytes up to the first zero byte (as a text box shows them) -> QString.
QString QtFromGbk(std::string_view gbk);
std::string GbkFromQt(const QString& text);

}  // namespace hv
