// A one-line label that shortens its text in the middle when it is too wide, so the start and
// the end of a path stay visible ("/home/ann/Pro…/Report.odt"). The full text stays available
// (`fullText`) and is shown as the tooltip while the label is shortened.
//
// Main thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace harborline::ui {

class MiddleElidedLabel : public QLabel {
  public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    explicit MiddleElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as given, never shortened.
    const QString& fullText() const { return m_fullText; }
    void setFullText(const QString& text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void updateShownText();

    QString m_fullText;
};

}  // namespace harborline::ui
