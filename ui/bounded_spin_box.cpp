#include "ui/bounded_spin_box.h"

namespace harborline::ui {
namespace {

// Numbers longer than this are not numbers anyone means: refused as they are typed.
constexpr int kMaxDigits = 12;

}  // namespace

BoundedSpinBox::BoundedSpinBox(QWidget* parent) : QSpinBox(parent) {}

std::optional<qlonglong> BoundedSpinBox::outsideNumber(const QString& input) const {
    const QString text = input.trimmed();
    if (text.isEmpty() || text.size() > kMaxDigits) return std::nullopt;
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    if (!isNumber || (number >= minimum() && number <= maximum())) return std::nullopt;
    return number;
}

QValidator::State BoundedSpinBox::validate(QString& input, int& position) const {
    const QValidator::State state = QSpinBox::validate(input, position);
    // Let the whole number be typed; it is judged once confirmed.
    if (state == QValidator::Invalid && outsideNumber(input)) return QValidator::Intermediate;
    return state;
}

void BoundedSpinBox::fixup(QString& input) const {
    if (const std::optional<qlonglong> number = outsideNumber(input)) {
        // fixup is a const hook of Qt's; saying what was not taken changes nothing of the box.
        emit const_cast<BoundedSpinBox*>(this)->rejected(*number);
    }
    QSpinBox::fixup(input);
}

}  // namespace harborline::ui
