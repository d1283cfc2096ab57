// The status area at the top of the main window (Panel1): the logo and the
// version label on the left; on the right two rows of information panels,
// LinePanel and CountPanel above, InfoPanel, TimerPanel and MonConnPanel
// below.
#pragma once

#include <QFrame>
#include <QLabel>
#include <array>

#include "base/host_ui.h"

namespace hv {

class StatusArea : public QFrame {
  Q_OBJECT

 public:
  explicit StatusArea(QWidget* parent = nullptr);

  void ShowPanel(HostPanel panel, const QString& text);
  QString PanelText(HostPanel panel) const;
  QLabel* VersionLabel() const { return verLab_; }

 private:
  QLabel* verLab_;
  std::array<QLabel*, 5> panels_{};
};

// The version text of the version label and the about box.
QString VersionLabelText();

}  // namespace hv
