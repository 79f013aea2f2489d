/*
 * Lets the user browse what the backup of one folder pair holds, now or at a past moment, and
 * restore an item in place or to a chosen folder. The model's restore object holds the items and
 * does the work; its change callback leads to `redraw`, which rebuilds the tree for a new list.
 * Selecting a tree row fills the version list, and both selections together with the date decide
 * what the buttons restore. The code relies on the items being sorted by path and on each item's
 * newest version coming first.
 */
#include "ui/restore_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "engine/archive_layout.h"
#include "engine/restore_selection.h"
#include "ui/model_signals.h"

namespace harborline::ui {
namespace {

constexpr int kSearchLimit = 500;  // matches shown at most; more means the name is too short

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString sizeText(const ItemVersion& version) {
    if (version.kind == FileKind::directory) {
        return QStringLiteral("Folder");
    }
    return QLocale().formattedDataSize(version.size, 1, QLocale::DataSizeSIFormat);
}

// A stamp that does not parse as a date is shown as it stands.
QString stampText(const std::string& stamp) {
    const auto date = ArchiveLayout::date(stamp);
    return date ? RestoreView::localTime(*date) : fromUtf8(stamp);
}

// The key under which `rebuildTree` files an item: Docs for Docs/a.txt, the same spelling the row
// of Docs carries.
std::string folderOf(const RelativePath& path) { return path.parent().spelling(); }

}  // namespace

QString RestoreView::localTime(double secondsSince1970) {
    const auto milliseconds = static_cast<qint64>(std::floor(secondsSince1970 * 1000));
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime(),
                              QLocale::ShortFormat);
}

// The order matters: `reloadPairs` at the end uses the widgets and may cause changes that arrive
// through `onChange`, so all of these must be in place first.
RestoreView::RestoreView(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_restore(model.restoreFiles()),
      m_signals(new ModelSignals(model, this)) {
    setObjectName("restoreView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    m_driveMessage = new QLabel(this);
    m_driveMessage->setObjectName("driveMessage");
    m_driveMessage->setWordWrap(true);
    m_driveMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_driveMessage, 1);

    m_browser = new QWidget(this);
    m_browser->setObjectName("restoreBrowser");
    auto* browser = new QVBoxLayout(m_browser);
    browser->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser, 1);

    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("Folder:"), m_browser));
    m_pairs = new QComboBox(m_browser);
    m_pairs->setObjectName("pairChoice");
    m_pairs->setMinimumContentsLength(16);
    top->addWidget(m_pairs);
    m_search = new QLineEdit(m_browser);
    m_search->setObjectName("searchField");
    m_search->setPlaceholderText(QStringLiteral("Search by name"));
    m_search->setClearButtonEnabled(true);
    top->addWidget(m_search, 1);
    browser->addLayout(top);

    auto* asOfRow = new QHBoxLayout();
    m_asOf = new QCheckBox(QStringLiteral("Show as it was on"), m_browser);
    m_asOf->setObjectName("asOfCheck");
    m_asOfDate = new QDateTimeEdit(QDateTime::currentDateTime(), m_browser);
    m_asOfDate->setObjectName("asOfDate");
    m_asOfDate->setCalendarPopup(true);
    m_asOfDate->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
    m_asOfDate->setEnabled(false);
    asOfRow->addWidget(m_asOf);
    asOfRow->addWidget(m_asOfDate);
    asOfRow->addStretch(1);
    browser->addLayout(asOfRow);

    auto* splitter = new QSplitter(Qt::Horizontal, m_browser);
    m_tree = new QTreeWidget(splitter);
    m_tree->setObjectName("itemTree");
    m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("State")});
    m_tree->header()->setStretchLastSection(true);
    m_tree->setColumnWidth(0, 180);
    m_versions = new QTreeWidget(splitter);
    m_versions->setObjectName("versionList");
    m_versions->setRootIsDecorated(false);
    m_versions->setHeaderLabels(
        {QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Modified")});
    m_versions->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({470, 406});
    browser->addWidget(splitter, 1);

    m_loading = new QLabel(QStringLiteral("Reading the backup drive\u2026"), m_browser);
    m_loading->setObjectName("loadingText");
    browser->addWidget(m_loading);

    auto* bottom = new QHBoxLayout();
    m_progress = new QProgressBar(m_browser);
    m_progress->setObjectName("restoreProgress");
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_browser);
    m_cancel->setObjectName("cancelButton");
    m_result = new QLabel(m_browser);
    m_result->setObjectName("resultText");
    m_result->setWordWrap(true);
    m_restoreButton = new QPushButton(QStringLiteral("Restore"), m_browser);
    m_restoreButton->setObjectName("restoreButton");
    m_restoreButton->setDefault(true);
    m_restoreToButton = new QPushButton(QStringLiteral("Restore To\u2026"), m_browser);
    m_restoreToButton->setObjectName("restoreToButton");
    bottom->addWidget(m_progress, 1);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_result, 1);
    bottom->addWidget(m_restoreToButton);
    bottom->addWidget(m_restoreButton);
    browser->addLayout(bottom);

    connect(m_pairs, &QComboBox::currentIndexChanged, this, &RestoreView::openPair);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildTree(); });
    connect(m_asOf, &QCheckBox::toggled, this, [this](bool on) {
        m_asOfDate->setEnabled(on);
        rebuildTree();
    });
    connect(m_asOfDate, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (m_asOf->isChecked()) {
            rebuildTree();
        }
    });
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // Child rows are made when a folder is first opened; the check keeps them from being added
        // twice when it is opened again.
        if (item->childCount() == 0) {
            fillChildren(item, item->data(0, pathRole).toByteArray().toStdString());
        }
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { showVersions(); });
    connect(m_versions, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
    connect(m_restoreButton, &QPushButton::clicked, this, &RestoreView::restoreInPlace);
    connect(m_restoreToButton, &QPushButton::clicked, this, &RestoreView::restoreTo);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_restore.cancel(); });
    connect(m_signals, &ModelSignals::mountedVolumeChanged, this, &RestoreView::reloadPairs);
    connect(m_signals, &ModelSignals::settingsChanged, this, &RestoreView::reloadPairs);
    m_restore.onChange = [this] { redraw(); };
    reloadPairs();
}

// The callback captures this view, so it must not outlive it. A function that does nothing takes
// its place, so calling it stays valid.
RestoreView::~RestoreView() { m_restore.onChange = [] {}; }

void RestoreView::showEvent(QShowEvent* event) {
    reloadPairs();
    QWidget::showEvent(event);
}

void RestoreView::reloadPairs() {
    const std::string unavailable = m_restore.unavailableText();
    m_driveMessage->setText(fromUtf8(unavailable));
    m_driveMessage->setVisible(!unavailable.empty());
    m_browser->setVisible(unavailable.empty());
    const QString current = m_pairs->currentText();
    // Clearing and refilling change the current index, which would open pairs along the way; with
    // signals blocked, the code below decides whether to open one.
    QSignalBlocker blocker(m_pairs);
    m_pairs->clear();
    for (const std::string& pair : m_restore.pairs()) {
        m_pairs->addItem(fromUtf8(pair));
    }
    // `findText` gives -1 for a pair that is gone, which becomes 0, the first pair. With no pairs
    // the index is -1, no choice.
    const int keep = std::max(0, m_pairs->findText(current));
    m_pairs->setCurrentIndex(m_pairs->count() > 0 ? keep : -1);
    blocker.unblock();
    // While the drive is available, a pair that is already open is not asked for again. The
    // blocked signal did not call `openPair`, so it is called by hand.
    if (m_pairs->count() > 0 &&
        (m_restore.openedPair() != m_pairs->currentText().toStdString() || !unavailable.empty())) {
        openPair(m_pairs->currentIndex());
    }
    redraw();
}

void RestoreView::openPair(int index) {
    if (index < 0) {
        return;
    }
    m_restore.openPair(m_pairs->itemText(index).toStdString());
}

void RestoreView::redraw() {
    m_loading->setVisible(m_restore.isLoading() || !m_restore.loadError().empty());
    m_loading->setText(m_restore.loadError().empty()
                           ? QStringLiteral("Reading the backup drive\u2026")
                           : fromUtf8(m_restore.loadError()));
    // A rebuild closes the opened folders and drops the selection, so it happens only when the
    // list's address or length differs from the last one drawn, and not during a load. The stored
    // pointer is compared here, not followed.
    if (!m_restore.isLoading() && (m_drawnItems != &m_restore.items() ||
                                   m_drawnCount != m_restore.items().size())) {
        rebuildTree();
    }
    const bool restoring = m_restore.isRestoring();
    m_progress->setVisible(restoring);
    m_cancel->setVisible(restoring);
    m_result->setVisible(!restoring);
    m_result->setText(fromUtf8(m_restore.resultText()));
    if (restoring) {
        const auto& progress = m_restore.progress();
        if (progress && progress->itemsTotal > 0) {
            m_progress->setRange(0, 1000);
            // Progress in thousandths, multiplied before dividing so that whole-number division
            // does not lose it: 3 of 8 items give 3000 / 8 = 375.
            m_progress->setValue(static_cast<int>(1000 * progress->itemsDone /
                                                  std::max<std::int64_t>(1, progress->itemsTotal)));
        } else {
            m_progress->setRange(0, 0);  // busy until the first item
        }
    }
    updateButtons();
}

// Marks in `m_shown` which items count at the chosen date, then either lists the search matches
// flat with their full paths, or files the items by parent folder and makes the top level only.
void RestoreView::rebuildTree() {
    const std::vector<VersionedItem>& items = m_restore.items();
    m_drawnItems = &items;
    m_drawnCount = items.size();
    m_tree->clear();
    m_versions->clear();
    m_children.clear();
    m_shown.assign(items.size(), !m_asOf->isChecked());
    if (m_asOf->isChecked()) {
        const double moment =
            static_cast<double>(m_asOfDate->dateTime().toMSecsSinceEpoch()) / 1000.0;
        // What the drive held then, with the folders that held it.
        const auto chosen = chooseVersions(items, {}, RestorePoint::asAt(moment));
        // One pass over both lists; `next` never goes back, so both must be in the same path
        // order. With items a, b, c and chosen b, c: a is passed over, b marks position 1, c marks
        // position 2.
        std::size_t next = 0;
        for (const auto& item : chosen) {
            while (next < items.size() && items[next].path < item.path) {
                ++next;
            }
            if (next < items.size() && items[next].path == item.path) {
                m_shown[next] = true;
            }
        }
    }
    const QString search = m_search->text().trimmed();
    if (!search.isEmpty()) {
        int matches = 0;
        for (std::size_t i = 0; i < items.size() && matches < kSearchLimit; ++i) {
            const std::string_view name = items[i].path.name();
            // Only the last part of the path is compared, so a folder's name finds the folder but
            // not everything in it. Items hidden by the date do not use up the limit.
            if (m_shown[i] && fromUtf8(std::string(name)).contains(search, Qt::CaseInsensitive)) {
                m_tree->addTopLevelItem(makeItem(i, true));
                ++matches;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (m_shown[i]) {
            // These are positions in the current list and mean nothing for another one. An item
            // can be reached only when its parent folder is shown too, since opening that row
            // makes this one.
            m_children[folderOf(items[i].path)].push_back(i);
        }
    }
    fillChildren(nullptr, "");
}

// Makes the rows directly inside one folder, or the top level when `parent` is null. Deeper rows
// wait until their own folder is opened.
void RestoreView::fillChildren(QTreeWidgetItem* parent, const std::string& folder) {
    const auto found = m_children.find(folder);
    if (found == m_children.end()) {
        return;
    }
    QList<QTreeWidgetItem*> made;
    for (std::size_t index : found->second) {
        made.append(makeItem(index, false));
    }
    if (parent == nullptr) {
        m_tree->addTopLevelItems(made);
    } else {
        parent->addChildren(made);
    }
}

// Makes the row without adding it; the caller hands it to the tree, which then owns it. The item
// must have at least one version, because the first one decides the icon.
QTreeWidgetItem* RestoreView::makeItem(std::size_t index, bool fullPath) {
    const VersionedItem& item = m_restore.items()[index];
    auto* row = new QTreeWidgetItem();
    row->setText(0, fromUtf8(fullPath ? item.path.spelling() : std::string(item.path.name())));
    // Kept as raw bytes: the visible text replaces bytes that are not valid UTF-8, so the item
    // could not be found again from it.
    row->setData(0, pathRole, QByteArray::fromStdString(item.path.spelling()));
    row->setData(0, deletedRole, item.isDeleted());
    const FileKind kind = item.versions.front().kind;
    const QStyle::StandardPixmap icon = kind == FileKind::directory ? QStyle::SP_DirIcon
                                        : kind == FileKind::symlink ? QStyle::SP_FileLinkIcon
                                                                    : QStyle::SP_FileIcon;
    row->setIcon(0, style()->standardIcon(icon));
    if (item.isDeleted()) {
        // The first version of a deleted item has to be an archived one, since its stamp is read
        // here.
        row->setText(1, QStringLiteral("Deleted, archived ") +
                            stampText(*item.versions.front().archived));
        row->setToolTip(1, row->text(1));
        QFont font = row->font(0);
        font.setItalic(true);
        row->setFont(0, font);
        row->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    } else if (item.versions.size() > 1) {
        // The first version is the newest and is not counted: 3 versions read "2 older versions",
        // 2 read "1 older version".
        row->setText(1, QString::number(item.versions.size() - 1) +
                            (item.versions.size() == 2 ? QStringLiteral(" older version")
                                                       : QStringLiteral(" older versions")));
    }
    // The row has no children yet, so without this it would show no arrow to open it by. A folder
    // with nothing to show inside gets none.
    if (kind == FileKind::directory && !fullPath &&
        m_children.count(item.path.spelling()) != 0) {
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return row;
}

// Finds the selected row's item by binary search, which needs the list sorted by path. The pointer
// leads into the model's list, so it must not be kept across a change of that list. Null means
// that no row is selected or its path is not listed.
const VersionedItem* RestoreView::selectedItem() const {
    const auto path = selectedPath();
    if (!path) {
        return nullptr;
    }
    const auto& items = m_restore.items();
    const auto found = std::lower_bound(
        items.begin(), items.end(), *path,
        [](const VersionedItem& item, const RelativePath& wanted) { return item.path < wanted; });
    return found != items.end() && found->path == *path ? &*found : nullptr;
}

std::optional<RelativePath> RestoreView::selectedPath() const {
    const QTreeWidgetItem* current = m_tree->currentItem();
    if (current == nullptr) {
        return std::nullopt;
    }
    return RelativePath(current->data(0, pathRole).toByteArray().toStdString());
}

void RestoreView::showVersions() {
    m_versions->clear();
    const VersionedItem* item = selectedItem();
    if (item != nullptr) {
        for (const ItemVersion& version : item->versions) {
            auto* row = new QTreeWidgetItem(m_versions);
            row->setText(0, version.archived ? stampText(*version.archived)
                                             : QStringLiteral("Current"));
            // Column 0 shows a formatted time, so the exact stamp travels with the row; an empty
            // one tells `selectedPoint` that this is the current copy.
            row->setData(0, stampRole, version.archived ? fromUtf8(*version.archived) : QString());
            row->setText(1, sizeText(version));
            row->setText(2, localTime(version.modified));
        }
    }
    updateButtons();
}

// Takes the most specific choice there is: the selected version row, then the date if its box is
// ticked, then the newest version. For an item whose newest version is archived, that last case
// restores that archived copy.
RestorePoint RestoreView::selectedPoint() const {
    const QTreeWidgetItem* row = m_versions->currentItem();
    if (row != nullptr) {
        const QString stamp = row->data(0, stampRole).toString();
        return stamp.isEmpty() ? RestorePoint::currentCopy()
                               : RestorePoint::archivedAt(stamp.toStdString());
    }
    if (m_asOf->isChecked()) {
        return RestorePoint::asAt(static_cast<double>(m_asOfDate->dateTime().toMSecsSinceEpoch()) /
                                  1000.0);
    }
    // Without a choice: the newest version there is.
    const VersionedItem* item = selectedItem();
    if (item != nullptr && item->versions.front().archived) {
        return RestorePoint::archivedAt(*item->versions.front().archived);
    }
    return RestorePoint::currentCopy();
}

// Both buttons need a selected path and no load or restore under way. Restoring in place also
// needs `placeOf` to know where the path belongs, while a chosen folder does not.
void RestoreView::updateButtons() {
    const auto path = selectedPath();
    const bool idle = !m_restore.isRestoring() && !m_restore.isLoading();
    m_restoreButton->setEnabled(idle && path && m_restore.placeOf(*path).has_value());
    m_restoreToButton->setEnabled(idle && path.has_value());
}

void RestoreView::restoreInPlace() {
    if (const auto path = selectedPath()) {
        m_restore.restoreInPlace(*path, selectedPoint());
    }
}

// Path and version are read at the click, just as for restoring in place; only the destination
// differs.
void RestoreView::restoreTo() {
    if (const auto path = selectedPath()) {
        m_restore.restoreToChosenFolder(*path, selectedPoint());
    }
}

}  // namespace harborline::ui
