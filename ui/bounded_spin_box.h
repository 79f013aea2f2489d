// `BoundedSpinBox`: a number box that says when a typed number lies outside its bounds instead of
// quietly refusing the digit that crosses them (Qt's spin box turns a typed 99999 into 999) or
// going back to the previous value without a word (a typed 0 below a minimum of 1). Such a number
// can be typed in full; when the user confirms it (Return, or leaving the field), the box keeps
// its previous value as Qt's does and reports the number it did not take through `rejected`, so
// that the form can say the bounds next to it.
//
// Threads: the main thread.
#pragma once

#include <QSpinBox>
#include <optional>

namespace harborline::ui {

class BoundedSpinBox final : public QSpinBox {
    Q_OBJECT
  public:
    explicit BoundedSpinBox(QWidget* parent = nullptr);

  signals:
    // A confirmed number outside [minimum, maximum]; the value stays as it was.
    void rejected(qlonglong typed);

  protected:
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

  private:
    // The number `input` holds when it is all digits (with an optional sign) and outside the
    // bounds.
    std::optional<qlonglong> outsideNumber(const QString& input) const;
};

}  // namespace harborline::ui
