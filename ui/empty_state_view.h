// What a window shows when it has nothing to list: a symbol, a title and one sentence of
// description, centred in the space it is given ("No syncs yet", "No preview yet").
//
// Main thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>

namespace harborline::ui {

class EmptyStateView : public QWidget {
  public:
    // `iconName` names a symbol (see ui/tinted_icon.h).
    EmptyStateView(std::string iconName, const QString& title, const QString& description,
                   QWidget* parent = nullptr);

    const std::string& iconName() const { return m_iconName; }
    QString title() const { return m_title->text(); }
    QString description() const { return m_description->text(); }

  private:
    std::string m_iconName;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
};

}  // namespace harborline::ui
