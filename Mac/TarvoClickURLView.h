#pragma once

#include <QLabel>

// The maker's web site. No real address is known yet: the reserved
// ".example" domain keeps the placeholder from ever reaching a stranger.
inline constexpr const char* kTarvoWebAddress = "https://www.tarvo.example/";

// A clickable area of the main window that opens the maker's web site in the
// default browser. A press opens it only when it is released inside the area.
class TarvoClickURLView : public QLabel {
  Q_OBJECT

public:
  explicit TarvoClickURLView(QWidget* parent = nullptr);

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  static void openWebAddress();
};
