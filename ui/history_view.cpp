/*
 * Keeps a scrolling column of row widgets in step with the model's history. The constructor, a new
 * time format and a change of the history all end in one redraw, which reuses rows where it may,
 * empties the layout and fills it again in the model's order. That pass also picks the page to
 * show, the list or the empty state.
 */
#include "ui/history_view.h"

#include <QFrame>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <unordered_set>

#include "ui/empty_state_view.h"
#include "ui/history_row.h"

namespace harborline::ui {

// The pages are built before the two widgets that take them as parent, which relies on the order
// of the member declarations. The rows holder starts without a parent; the scroll area takes
// ownership of it in setWidget.
HistoryView::HistoryView(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_timeFormat(RunTimeFormat::forUser()),
      m_pages(new QStackedWidget(this)),
      m_empty(new EmptyStateView("clock", QStringLiteral("No syncs yet"),
                                 QStringLiteral("Syncs appear here once the backup drive is "
                                                "connected."),
                                 m_pages)),
      m_scroll(new QScrollArea(m_pages)),
      m_rowsHolder(new QWidget),
      m_rowsLayout(new QVBoxLayout(m_rowsHolder)) {
    setObjectName("historyView");
    m_empty->setObjectName("historyEmptyState");
    m_scroll->setObjectName("historyList");
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHolder->setObjectName("historyRows");
    m_rowsHolder->setBackgroundRole(QPalette::Base);
    m_rowsHolder->setAutoFillBackground(true);
    m_rowsLayout->setContentsMargins(12, 8, 12, 8);
    m_rowsLayout->setSpacing(6);
    m_scroll->setWidget(m_rowsHolder);

    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    m_model.addObserver(this);
    // Observing only reports later changes, so the history already present is drawn here.
    redraw(true);
}

HistoryView::~HistoryView() { m_model.removeObserver(this); }

void HistoryView::setTimeFormat(RunTimeFormat format) {
    m_timeFormat = std::move(format);
    // A row formats its times once, when it is built. Its entry is unchanged, so an ordinary
    // redraw would keep it with the old texts.
    redraw(true);
}

std::vector<const HistoryRow*> HistoryView::rows() const { return {m_rows.begin(), m_rows.end()}; }

void HistoryView::modelChanged(app::AppModel::Field field) {
    if (field == app::AppModel::Field::history) {
        redraw(false);
    }
}

void HistoryView::redraw(bool rebuildAll) {
    const std::vector<app::HistoryEntry>& history = m_model.history();
    // A run adds a few entries at the top of up to 200: rows whose entry is unchanged are kept.
    std::unordered_map<Uuid, HistoryRow*, UuidHash> reusable;
    // When everything is rebuilt the map stays empty, so no lookup below finds a row to keep.
    if (!rebuildAll) {
        for (HistoryRow* row : m_rows) {
            reusable.emplace(row->entry().id, row);
        }
    }
    std::vector<HistoryRow*> rows;
    rows.reserve(history.size());
    for (const app::HistoryEntry& entry : history) {
        const auto found = reusable.find(entry.id);
        // The same id is not enough: an entry whose content changed gets a new row, and the old
        // one is deleted below. Taking a reused row out of the map keeps one widget from being
        // placed twice.
        if (found != reusable.end() && found->second->entry() == entry) {
            rows.push_back(found->second);
            reusable.erase(found);
        } else {
            rows.push_back(new HistoryRow(entry, m_timeFormat, m_rowsHolder));
        }
    }
    // Rows no longer shown, and the separators and stretch between them, go.
    const std::unordered_set<const QWidget*> kept(rows.begin(), rows.end());
    // takeAt hands over the layout item but not its widget, so the two are deleted separately.
    // Going from rows A, B to N, A, B, this deletes the old separator and the stretch item, while
    // A and B live on to be added again.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget != nullptr && !kept.contains(widget)) {
            delete widget;
        }
        delete item;
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (index > 0) {
            auto* separator = new QFrame(m_rowsHolder);
            separator->setFrameShape(QFrame::HLine);
            separator->setFrameShadow(QFrame::Sunken);
            m_rowsLayout->addWidget(separator);
        }
        m_rowsLayout->addWidget(rows[index]);
        // A widget created under a parent that is already visible stays hidden until it is shown.
        rows[index]->show();
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    m_rowsLayout->addStretch(1);
    // Until this line m_rows may still point to rows deleted above; nothing may read it in
    // between.
    m_rows = std::move(rows);
    m_pages->setCurrentWidget(m_rows.empty() ? static_cast<QWidget*>(m_empty) : m_scroll);
}

}  // namespace harborline::ui
