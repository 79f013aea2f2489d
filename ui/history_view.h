// The content of the "Sync History" window: one row per history entry (one pair in one run),
// newest first, in the model's order, or the empty state "No syncs yet" / "Syncs appear here
// once the backup drive is connected." when there is none. Read-only: no buttons, no selection.
// It observes the model and redraws when `history` changes, so a run that ends while the window
// is open shows up at the top at once.
//
// Main thread only. The view observes the model, which must outlive it.
#pragma once

#include <QWidget>
#include <unordered_map>
#include <vector>

#include "app/app_model.h"
#include "ui/run_time_format.h"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace harborline::ui {

class EmptyStateView;
class HistoryRow;

class HistoryView : public QWidget, private app::AppModel::Observer {
  public:
    explicit HistoryView(app::AppModel& model, QWidget* parent = nullptr);
    ~HistoryView() override;
    HistoryView(const HistoryView&) = delete;
    HistoryView& operator=(const HistoryView&) = delete;

    // Times are shown in the user's language and the system's time zone unless this says
    // otherwise (a fixed language gives the same rows on every machine).
    void setTimeFormat(RunTimeFormat format);

    // The rows, top to bottom.
    std::vector<const HistoryRow*> rows() const;

  private:
    void modelChanged(app::AppModel::Field field) override;
    void redraw(bool rebuildAll);

    app::AppModel& m_model;
    RunTimeFormat m_timeFormat;
    QStackedWidget* m_pages;
    EmptyStateView* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_rowsHolder;
    QVBoxLayout* m_rowsLayout;
    std::vector<HistoryRow*> m_rows;
};

}  // namespace harborline::ui
