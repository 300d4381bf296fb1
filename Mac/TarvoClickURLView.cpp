#include "TarvoClickURLView.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

TarvoClickURLView::TarvoClickURLView(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Reachable from the keyboard too, as every control of the window is.
  setFocusPolicy(Qt::TabFocus);
}

void TarvoClickURLView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    openWebAddress();
  }
  QLabel::mouseReleaseEvent(event);
}

void TarvoClickURLView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    openWebAddress();
    return;
  }
  QLabel::keyPressEvent(event);
}

// A browser that cannot be started is not reported.
void TarvoClickURLView::openWebAddress() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kTarvoWebAddress)));
}
