/*
 * Shows the model's preview as one of three pages: scanning, the list of results, or the empty
 * state. Showing the window, the Refresh action and the end of a sync all lead to `startPreview`,
 * which only asks the model to run. The outcome comes back through `modelChanged`, which records
 * what changed and calls `redraw` to choose the page. The tree is rebuilt there, only when results
 * have changed and no preview is running.
 */
#include "ui/preview_view.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/action_row.h"
#include "ui/empty_state_view.h"
#include "ui/preview_section.h"
#include "ui/run_time_format.h"
#include "ui/tinted_icon.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

// A `string_view` need not end in a null character, so its length is passed along.
QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PreviewView::PreviewView(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_refresh(new QAction(QStringLiteral("Refresh"), this)),
      m_madeAt(new QLabel(this)),
      m_pages(new QStackedWidget(this)),
      m_scanning(new QWidget(m_pages)),
      m_list(new QTreeWidget(m_pages)),
      m_empty(new EmptyStateView("eye", QStringLiteral("No preview yet"),
                                 QStringLiteral("Click Refresh to scan."), m_pages)) {
    setObjectName("previewView");

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName("previewToolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setMovable(false);
    m_refresh->setObjectName("refreshAction");
    m_refresh->setIcon(tintedIcon("arrow.clockwise", tintColor(Tint::primary, palette())));
    toolbar->addAction(m_refresh);
    // When the plan on screen was made: a plan is only true until the next sync or change.
    m_madeAt->setObjectName("previewMadeAt");
    m_madeAt->setTextFormat(Qt::PlainText);
    m_madeAt->setContentsMargins(12, 4, 12, 4);
    applyStyle(m_madeAt, TextStyle::callout, Tint::secondary);
    m_madeAt->hide();
    // The model's preview returns at once and reports through the model's fields.
    connect(m_refresh, &QAction::triggered, this, [this] { startPreview(); });

    m_scanning->setObjectName("scanningState");
    auto* scanningLayout = new QVBoxLayout(m_scanning);
    auto* progress = new QProgressBar(m_scanning);
    progress->setObjectName("scanningProgress");
    progress->setRange(0, 0);  // indeterminate
    progress->setTextVisible(false);
    progress->setFixedWidth(200);
    auto* scanningLabel = new QLabel(QStringLiteral("Scanning folders\u2026"), m_scanning);
    scanningLabel->setObjectName("scanningLabel");
    scanningLabel->setAlignment(Qt::AlignHCenter);
    applyStyle(scanningLabel, TextStyle::body, Tint::secondary);
    scanningLayout->addStretch(1);
    scanningLayout->addWidget(progress, 0, Qt::AlignHCenter);
    scanningLayout->addWidget(scanningLabel, 0, Qt::AlignHCenter);
    scanningLayout->addStretch(1);

    m_list->setObjectName("previewList");
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(1);
    m_list->setRootIsDecorated(false);
    // The user cannot open or close sections, so `rebuildList` has to expand them itself.
    m_list->setItemsExpandable(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Headers, summaries and action rows differ in font and icon, so one row's height cannot stand
    // for all.
    m_list->setUniformRowHeights(false);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setIndentation(0);
    m_list->header()->setStretchLastSection(true);

    m_empty->setObjectName("previewEmptyState");

    m_pages->addWidget(m_scanning);
    m_pages->addWidget(m_list);
    m_pages->addWidget(m_empty);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(m_madeAt);
    layout->addWidget(m_pages, 1);

    // Registered last: an announcement leads to `redraw`, which needs the widgets and pages set up
    // above. The direct `redraw` then picks the first page from the model's present state.
    m_model.addObserver(this);
    redraw();
}

// The model is reached directly here, so it must outlive the view.
PreviewView::~PreviewView() { m_model.removeObserver(this); }

void PreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window being opened (not one restored from the taskbar) gets a fresh preview. A
    // preview that is already running is not started twice: two at once would mix their
    // results in the one list, and the running one is fresh anyway.
    if (!event->spontaneous() && !m_model.isPreviewing()) {
        startPreview();
    }
}

void PreviewView::modelChanged(app::AppModel::Field field) {
    switch (field) {
        case app::AppModel::Field::preview:
            // Only marks the list: while a preview runs, `redraw` keeps the scanning page and the
            // mark stays set until the redraw at its end.
            m_listIsStale = true;
            redraw();
            break;
        case app::AppModel::Field::isPreviewing:
            // The time is taken only on the step from running to ended. A repeated announcement of
            // "not running" finds `m_wasPreviewing` false and leaves the earlier time alone. The
            // text is set before `redraw`, which hides the label while it is empty.
            if (m_wasPreviewing && !m_model.isPreviewing()) {
                m_madeAt->setText(
                    QStringLiteral("Made at ") +
                    QString::fromStdString(RunTimeFormat::forUser().startTime(currentTimestamp())));
            }
            m_wasPreviewing = m_model.isPreviewing();
            redraw();
            break;
        case app::AppModel::Field::history:
            // A sync ended: the plan on screen is what it was before. An open window plans
            // again; a hidden one does when it is shown.
            if (isVisible() && !m_model.isPreviewing()) {
                startPreview();
            }
            break;
        default:
            break;
    }
}

// Expects no preview to be running. `redraw` disables the Refresh action during one, and the other
// two callers ask `isPreviewing` first.
void PreviewView::startPreview() { m_model.runPreview(); }

// Derives the page from the model each time, so calling it again without a change does no harm.
void PreviewView::redraw() {
    const bool previewing = m_model.isPreviewing();
    m_refresh->setEnabled(!previewing);
    // The time shows only beside results on screen, and only once this view has seen a preview
    // end: results that were there before it leave the text empty.
    m_madeAt->setVisible(!previewing && !m_model.preview().empty() && !m_madeAt->text().isEmpty());
    if (previewing) {
        // Results that arrive meanwhile are drawn once the preview ends.
        m_pages->setCurrentWidget(m_scanning);
    } else if (!m_model.preview().empty()) {
        if (m_listIsStale) {
            rebuildList();
        }
        m_pages->setCurrentWidget(m_list);
    } else {
        // Without results the old time is dropped, so it cannot reappear beside later ones.
        m_madeAt->setText(QString());
        m_pages->setCurrentWidget(m_empty);
    }
}

void PreviewView::rebuildList() {
    // Painting is held back until the tree is complete, so the steps in between do not flicker.
    m_list->setUpdatesEnabled(false);
    // Deletes the headers and all their lines, so no item pointer may be kept across a rebuild.
    m_list->clear();
    for (const app::PreviewResult& result : m_model.preview()) {
        // The section holds only action indices; the result goes along to supply the actions
        // themselves.
        addSection(previewSection(result), result);
    }
    m_list->expandAll();
    m_list->setUpdatesEnabled(true);
    m_listIsStale = false;
}

// The new item is appended under `parent`, which owns it, so the order of calls is the order on
// screen. `kind` is stored as data, which tells lines apart without reading their text.
QTreeWidgetItem* PreviewView::addLine(QTreeWidgetItem* parent, const QString& kind,
                                      const QString& text) {
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setData(0, kindRole, kind);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// `section` must have been made from this same `result`, since its row indices point into that
// result's plan.
void PreviewView::addSection(const PreviewSection& section, const app::PreviewResult& result) {
    auto* header = new QTreeWidgetItem(m_list, QStringList{qText(section.header)});
    header->setData(0, kindRole, QStringLiteral("header"));
    header->setFlags(Qt::ItemIsEnabled);
    header->setFont(0, styledFont(TextStyle::headline, m_list->font()));
    header->setFirstColumnSpanned(true);

    const QPalette& colours = m_list->palette();
    // Keeps the tint itself next to the colour it gave under the current palette.
    const auto tintLine = [&colours](QTreeWidgetItem* item, Tint tint) {
        item->setForeground(0, tintColor(tint, colours));
        item->setData(0, tintRole, static_cast<int>(tint));
    };
    // Every body except `actions` returns from the switch, so what follows may rely on a plan.
    switch (section.body) {
        case PreviewSection::Body::error:
            tintLine(addLine(header, QStringLiteral("error"), qText(section.errorText)), Tint::red);
            return;
        case PreviewSection::Body::noRows:
            return;
        case PreviewSection::Body::upToDate:
            tintLine(addLine(header, QStringLiteral("upToDate"), QString::fromUtf8(kUpToDateText)),
                     Tint::secondary);
            return;
        case PreviewSection::Body::actions:
            break;
    }

    QTreeWidgetItem* summary = addLine(header, QStringLiteral("summary"), qText(section.summary));
    summary->setFont(0, styledFont(TextStyle::callout, m_list->font()));
    tintLine(summary, Tint::secondary);

    // `previewSection` chooses `actions` only for a result with a plan, which is why it is
    // dereferenced unchecked.
    const std::vector<SyncAction>& actions = result.plan->actions;
    for (const RowID& rowID : section.rows) {
        // The index stays below both the plan's size and 500, so it is in range.
        const ActionRow row(actions[static_cast<std::size_t>(rowID.index)]);
        QTreeWidgetItem* item = addLine(header, QStringLiteral("action"), qText(row.title()));
        item->setIcon(0, tintedIcon(row.iconName(), tintColor(row.iconTint(), colours)));
        item->setToolTip(0, qText(row.toolTip()));
        item->setData(0, iconNameRole, qText(row.iconName()));
        item->setData(0, tintRole, static_cast<int>(row.iconTint()));
        // The position in the whole plan, counted from 0; the summary line above the rows is not
        // included.
        item->setData(0, actionIndexRole, static_cast<qlonglong>(rowID.index));
    }
    if (section.overflow) {
        tintLine(addLine(header, QStringLiteral("overflow"), qText(*section.overflow)),
                 Tint::secondary);
    }
}

}  // namespace harborline::ui
