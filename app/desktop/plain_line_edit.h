// A line edit that takes no input-method composition: typed keys arrive
// as they are (the Hangul mode cannot be switched on in the fields).
#pragma once

#include <QLineEdit>

namespace tessory::desktop {

class PlainLineEdit final : public QLineEdit {
 public:
  explicit PlainLineEdit(QWidget* parent = nullptr);
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override;
};

}  // namespace tessory::desktop
