#include "host/gui/gui_text.h"

#include <algorithm>

#include "base/text.h"

namespace hv {

QString QtFromGbk(std::string_view gbk) {
  gbk = gbk.substr(0, gbk.find('\0'));
  // Most cell texts are ASCII (numbers, keys, English states): no conversion.
  if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return QString::fromLatin1(gbk.data(), qsizetype(gbk.size()));
  const std::string utf8 = Utf8FromGbk(gbk);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string GbkFromQt(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return GbkFromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

}  // namespace hv
