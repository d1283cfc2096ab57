// The pictures of the windows, drawn at start (no image files): the logo,
// the application icon and the tray icons (index 0 normal, 1 unused by the
// running system, 2 alarm).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace hv {

QPixmap LogoPixmap(int size);
QIcon TrayIcon(int index);

}  // namespace hv
