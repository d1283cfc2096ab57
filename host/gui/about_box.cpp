/*
 * Builds the About dialog: the logo at the top left, the product name enlarged 1.4 times and bold
 * above the version text, and a default OK button below on the right.
 */
#include "host/gui/about_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/gui/app_icons.h"
#include "host/gui/captions.h"
#include "host/gui/status_area.h"

namespace hv {

AboutBox::AboutBox(QWidget* parent, const QString& productName) : QDialog(parent) {
  setObjectName("AboutBox");
  // Uses the About menu caption without its "..." as the window title.
  setWindowTitle(CaptionText(Caption::kAbout, false).remove("..."));
  auto* logo = new QLabel(this);
  logo->setPixmap(LogoPixmap(64));
  auto* name = new QLabel(productName, this);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  name->setFont(big);
  auto* version = new QLabel(VersionLabelText(), this);
  version->setObjectName("AboutVersion");
  auto* ok = new QPushButton(CaptionText(Caption::kAboutOk, false), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(version);
  texts->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(logo, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addLayout(buttons);
  // The size is fixed to the layout's hint, so the dialog cannot be resized.
  setFixedSize(sizeHint());
}

}  // namespace hv
