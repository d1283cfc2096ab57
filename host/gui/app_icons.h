// The pictures of the windows, drawn at start (no image files): the logo,
// the application icon, the tray icons (index 0 normal, 1 unused by the
// running system, 2 alarm) and the debugger's statement icons.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace hv {

QPixmap LogoPixmap(int size);
QIcon TrayIcon(int index);

// Icons of the debugger's statement trees: 0 plain, 1 current statement,
// 2 breakpoint, 3 current statement with a breakpoint.
inline constexpr int kNodePlain = 0;
inline constexpr int kNodeCurrent = 1;
inline constexpr int kNodeBreakpoint = 2;
inline constexpr int kNodeCurrentBreakpoint = 3;
QIcon DebugNodeIcon(int index);

}  // namespace hv
