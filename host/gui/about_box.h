// The about box: the logo, the product name and the version text; "确定"
// closes it.
#pragma once

#include <QDialog>

namespace hv {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(QWidget* parent, const QString& productName);
};

}  // namespace hv
