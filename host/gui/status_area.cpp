/*
 * Builds the status area frame: a logo and the version label on the left, and five sunken text
 * panels in two rows on the right. The panels are kept in panels_ in LinePanel, CountPanel,
 * InfoPanel, TimerPanel, MonConnPanel order. ShowPanel and PanelText use the numeric value of a
 * HostPanel as the index into that array.
 */
#include "host/gui/status_area.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "host/gui/app_icons.h"
#include "host/version.h"

namespace hv {

namespace {

constexpr int kAreaHeight = 58;
constexpr int kLogoSize = 40;
constexpr int kLinePanelWidth = 223;
constexpr int kInfoPanelWidth = 177;
constexpr int kTimerPanelWidth = 46;

// The Ignored horizontal policy and a minimum width of 1 let a long text be clipped instead of
// widening the layout. Plain-text format makes any markup in a status string show literally.
QLabel* MakePanel(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setTextFormat(Qt::PlainText);
  l->setMinimumWidth(1);
  l->setIndent(3);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

}  // namespace

QString VersionLabelText() { return QString::fromLatin1(hv::VersionText()); }

StatusArea::StatusArea(QWidget* parent) : QFrame(parent) {
  setObjectName("Panel1");
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  // The height is the larger of 58 and two text lines plus 20. With a 16-pixel line, 2*16+20 = 52,
  // so 58 is used.
  setFixedHeight(std::max(kAreaHeight, 2 * fontMetrics().height() + 20));

  auto* logo = new QLabel(this);
  logo->setPixmap(LogoPixmap(kLogoSize));
  verLab_ = new QLabel(VersionLabelText(), this);
  verLab_->setObjectName("VerLab");

  auto* linePanel = MakePanel("LinePanel", this);
  auto* countPanel = MakePanel("CountPanel", this);
  auto* infoPanel = MakePanel("InfoPanel", this);
  auto* timerPanel = MakePanel("TimerPanel", this);
  auto* monConnPanel = MakePanel("MonConnPanel", this);
  // Fixed panels keep their width; the others take the rest and never grow
  // the window for a long text.
  linePanel->setFixedWidth(kLinePanelWidth);
  infoPanel->setFixedWidth(kInfoPanelWidth);
  // The timer panel is wide enough for "00:00:00" plus 10 pixels, and never narrower than 46.
  timerPanel->setFixedWidth(std::max(kTimerPanelWidth, fontMetrics().horizontalAdvance("00:00:00") + 10));
  // These three override MakePanel's Ignored policy with Fixed. CountPanel and MonConnPanel keep
  // Ignored and take the leftover width through their stretch factor of 1.
  for (QLabel* l : {linePanel, infoPanel, timerPanel}) l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  panels_ = {linePanel, countPanel, infoPanel, timerPanel, monConnPanel};

  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->setSpacing(2);
  top->addWidget(linePanel);
  top->addWidget(countPanel, 1);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(2);
  bottom->addWidget(infoPanel);
  bottom->addWidget(timerPanel);
  bottom->addWidget(monConnPanel, 1);
  grid->addLayout(top, 0, 0);
  grid->addLayout(bottom, 1, 0);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 3, 4, 3);
  row->setSpacing(6);
  row->addWidget(logo);
  row->addWidget(verLab_);
  row->addSpacing(8);
  row->addLayout(grid, 1);
}

// A panel value past the fifth entry is dropped without effect.
void StatusArea::ShowPanel(HostPanel panel, const QString& text) {
  const size_t i = size_t(panel);
  if (i < panels_.size()) panels_[i]->setText(text);
}

QString StatusArea::PanelText(HostPanel panel) const {
  const size_t i = size_t(panel);
  // An out-of-range panel reads as an empty string.
  return i < panels_.size() ? panels_[i]->text() : QString();
}

}  // namespace hv
