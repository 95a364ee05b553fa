/*
 * Disables input-method composition: the edit reports the input method as disabled, and drops any
 * composition event that still arrives.
 */
#include "app/desktop/plain_line_edit.h"

#include <QInputMethodEvent>

namespace tessory::desktop {

PlainLineEdit::PlainLineEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
}

QVariant PlainLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return false;
  return QLineEdit::inputMethodQuery(query);
}

void PlainLineEdit::inputMethodEvent(QInputMethodEvent* event) {
  event->ignore();
}

}  // namespace tessory::desktop
