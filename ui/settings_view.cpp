/*
 * Builds the settings window's three pages and keeps `m_tab` in step with the tab widget. Both a
 * user's click and `setTab` change the widget, whose `currentChanged` signal then updates `m_tab`,
 * so there is a single path for the state.
 */
#include "ui/settings_view.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/exclusion_settings.h"
#include "ui/folders_settings.h"
#include "ui/general_settings.h"
#include "ui/tinted_icon.h"
#include "ui/view_style.h"

namespace harborline::ui {

SettingsView::SettingsView(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_tabs(new QTabWidget(this)),
      m_general(new GeneralSettings(model, m_tabs)),
      m_folders(new FoldersSettings(model, m_tabs)),
      m_exclusions(new ExclusionSettings(model, m_tabs)) {
    setObjectName("settingsView");
    setFixedSize(kWidth, kHeight);
    m_tabs->setObjectName("settingsTabs");
    const QColor iconColour = tintColor(Tint::primary, palette());
    // The tabs must be added in the order of the `Tab` enumerators, because indexes and
    // enumerators are cast into each other: index 1 is `Tab::folders`.
    m_tabs->addTab(m_general, tintedIcon("gearshape", iconColour), QStringLiteral("General"));
    m_tabs->addTab(m_folders, tintedIcon("folder", iconColour), QStringLiteral("Folders"));
    m_tabs->addTab(m_exclusions, tintedIcon("line.3.horizontal.decrease.circle", iconColour),
                   QStringLiteral("Exclusions"));
    m_tabs->setCurrentIndex(static_cast<int>(Tab::general));
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { m_tab = static_cast<Tab>(index); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tabs);
}

// Leaves `m_tab` to the signal; choosing the current tab again emits none, and `m_tab` already
// matches.
void SettingsView::setTab(Tab tab) { m_tabs->setCurrentIndex(static_cast<int>(tab)); }

}  // namespace harborline::ui
