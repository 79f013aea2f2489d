/*
 * Builds a fixed column of icon, title and description; the equal stretches above and below keep
 * it centred vertically, while the labels' own alignment centres it horizontally.
 */
#include "ui/empty_state_view.h"

#include <QVBoxLayout>

#include "ui/tinted_icon.h"
#include "ui/view_style.h"

namespace harborline::ui {

EmptyStateView::EmptyStateView(std::string iconName, const QString& title,
                               const QString& description, QWidget* parent)
    : QWidget(parent),
      m_iconName(std::move(iconName)),
      m_icon(new QLabel(this)),
      m_title(new QLabel(title, this)),
      m_description(new QLabel(description, this)) {
    m_icon->setObjectName("emptyStateIcon");
    m_title->setObjectName("emptyStateTitle");
    m_description->setObjectName("emptyStateDescription");
    for (QLabel* label : {m_icon, m_title, m_description}) {
        label->setAlignment(Qt::AlignHCenter);
        // Titles and descriptions come from the caller, so characters such as "<" are shown as
        // they are.
        label->setTextFormat(Qt::PlainText);
    }
    m_description->setWordWrap(true);
    applyStyle(m_title, TextStyle::title);
    applyStyle(m_description, TextStyle::body, Tint::secondary);
    // Reads the member, because the parameter of nearly the same name was moved from in the
    // initialiser list and no longer holds the name.
    m_icon->setPixmap(
        tintedPixmap(m_iconName, tintColor(Tint::secondary, palette()), 48, devicePixelRatioF()));

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addStretch(1);
}

}  // namespace harborline::ui
