// Captions of the menus, buttons and window in both languages (UTF-8, the
// toolkit's side of the edge). Chinese captions are the window's own; the
// English ones are applied when LANGUAGE_TYPE is EN.
#pragma once

#include <QString>

namespace hv {

enum class Caption {
  kFileMenu,
  kOpenConfig,
  kViewLog,
  kExit,
  kOperationMenu,
  kReset,
  kReload,
  kHideStatusArea,
  kDebugMenu,
  kOpenDebugPage,
  kClosePage,
  kCloseAllPages,
  kStep,
  kRun,
  kFlush,
  kCallStack,
  kHelpMenu,
  kOpenWindow,
  kStepButton,
  kRunButton,
  kFlushButton,
  kClosePageButton,
  kAutoFlush,
  // Pop-up status area item, by state.
  kPopupHideStatusArea,
  kPopupShowStatusArea,
  // Same caption in both languages.
  kBreakpoint,
  kOpenDebug,
  kHangup,
  kAbout,
  kAboutOk,
  // Window caption before the language texts, and the English one.
  kWindowTitle,
};

QString CaptionText(Caption c, bool english);

}  // namespace hv
