// The content of the "Preview" window: what the next sync would do, pair by pair. It computes
// nothing itself: it starts the model's preview and draws the model's `preview` list and
// `isPreviewing` flag, in one of three states —
//   1. while a preview runs: an indeterminate progress bar labelled "Scanning folders…";
//   2. when the last preview has results: a list with one section per result
//   (ui/preview_section.h);
//   3. otherwise: the empty state "No preview yet" / "Click Refresh to scan.".
// A toolbar holds "Refresh", disabled while a preview runs. Each time the window opens, a fresh
// preview starts without the user asking.
//
// Main thread only. The view observes the model, which must outlive it.
#pragma once

#include <QWidget>

#include "app/app_model.h"

class QAction;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace harborline::ui {

class EmptyStateView;
struct PreviewSection;

class PreviewView : public QWidget, private app::AppModel::Observer {
  public:
    explicit PreviewView(app::AppModel& model, QWidget* parent = nullptr);
    ~PreviewView() override;
    PreviewView(const PreviewView&) = delete;
    PreviewView& operator=(const PreviewView&) = delete;

    // Roles of the list's items, for whoever reads the list (tests, accessibility tools).
    enum ItemRole {
        kindRole = Qt::UserRole,  // QString: "header", "error", "upToDate", "summary",
                                  // "action", "overflow"
        iconNameRole,             // QString: the symbol of an action row
        tintRole,                 // int: the `Tint` of an action row's symbol or a line's text
        actionIndexRole,          // qlonglong: an action row's index in its plan
    };

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void modelChanged(app::AppModel::Field field) override;
    void startPreview();
    void redraw();
    void rebuildList();
    void addSection(const PreviewSection& section, const app::PreviewResult& result);
    QTreeWidgetItem* addLine(QTreeWidgetItem* parent, const QString& kind, const QString& text);

    app::AppModel& m_model;
    QAction* m_refresh;
    QLabel* m_madeAt;
    QStackedWidget* m_pages;
    QWidget* m_scanning;
    QTreeWidget* m_list;
    EmptyStateView* m_empty;
    bool m_listIsStale = true;  // `preview` changed since the list was built
    bool m_wasPreviewing = false;
};

}  // namespace harborline::ui
