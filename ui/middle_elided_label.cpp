/*
 * Keeps the full text apart from the text QLabel draws, and derives the drawn one again whenever
 * the text, the width or the font changes. The size hints do not depend on the shortened text's
 * width, so shortening never feeds back into the layout.
 */
#include "ui/middle_elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace harborline::ui {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout may give the label any width, below its hint or above it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent)
    : MiddleElidedLabel(parent) {
    setFullText(text);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    updateShownText();
    // The hint follows the full text, which can change while the shown text stays equal and
    // `setText` is skipped.
    updateGeometry();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

// Measures the full text: a hint taken from the shortened one would keep the label short.
QSize MiddleElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(m_fullText) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateShownText();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateShownText();
    }
}

void MiddleElidedLabel::updateShownText() {
    const QFontMetrics metrics(font());
    const int width = contentsRect().width() - 2 * margin();
    // Margins wider than the label give a negative width, raised to 0 here.
    const QString shown = metrics.elidedText(m_fullText, Qt::ElideMiddle, std::max(width, 0));
    if (text() != shown) {
        setText(shown);
    }
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

}  // namespace harborline::ui
