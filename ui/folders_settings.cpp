/*
 * Shows the model's folder pairs as table rows with a check box and a name field, and sends edits
 * straight back to the settings. m_rowIds records which pair each row stands for and m_selection
 * which pairs are selected, both by id, so they outlast changes of row numbers. A settings notice
 * leads to redraw(), which updates cells in place while the ids and their order match and
 * otherwise calls rebuildRows(). Edits go through changePair(), removal through the model.
 * Programmatic updates must not look like user edits, hence the signal blockers.
 */
#include "ui/folders_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/tinted_icon.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

constexpr int kOnColumnWidth = 30;

// A button that shows only a symbol; the text stands in when the symbol image is missing.
QToolButton* makeSymbolButton(std::string_view iconName, const QString& fallbackText,
                              const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // Tinted with the parent's palette, since the symbol has to stand out on the background it is
    // placed on.
    const QIcon symbol = tintedIcon(iconName, tintColor(Tint::primary, parent->palette()));
    if (symbol.isNull()) {
        button->setText(fallbackText);
    } else {
        button->setIcon(symbol);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    button->setAccessibleName(accessibleName);
    button->setAutoRaise(false);
    return button;
}

// Leaves out the editable flag: the cell can be selected with its row but not typed into.
QTableWidgetItem* selectableCell() {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The check box sits inside a container widget that centres it, so it is looked up as a child of
// the cell widget. Gives null when the row has no such widget yet.
QCheckBox* enabledSwitch(QTableWidget* table, int row) {
    QWidget* cell = table->cellWidget(row, FoldersSettings::onColumn);
    return cell != nullptr ? cell->findChild<QCheckBox*>() : nullptr;
}

// The name field is itself the cell widget, so a cast is enough; it gives null for an empty cell.
QLineEdit* folderNameField(QTableWidget* table, int row) {
    return qobject_cast<QLineEdit*>(table->cellWidget(row, FoldersSettings::folderNameColumn));
}

}  // namespace

FoldersSettings::FoldersSettings(app::AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_table(new QTableWidget(this)) {
    setObjectName("foldersSettings");

    m_table->setObjectName("pairsTable");
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({QStringLiteral("On"),
                                        QStringLiteral("Source on this computer"),
                                        QStringLiteral("Folder on backup drive")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing happens in the cell widgets, never in the table's own items.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(onColumn, QHeaderView::Fixed);
    header->resizeSection(onColumn, kOnColumnWidth);
    header->setSectionResizeMode(sourceColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(folderNameColumn, QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Lets a section be as narrow as the first column, whatever larger minimum the style would
    // set.
    header->setMinimumSectionSize(kOnColumnWidth);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });

    m_add = makeSymbolButton("plus", QStringLiteral("+"), QStringLiteral("Add folders"), this);
    m_add->setObjectName("addPairs");
    // The chooser shows its own dialogs and appends the new pairs to the settings.
    connect(m_add, &QToolButton::clicked, this, [this] { m_model.addSourceFolders(); });
    m_remove =
        makeSymbolButton("minus", QStringLiteral("\u2212"), QStringLiteral("Remove folders"), this);
    m_remove->setObjectName("removePairs");
    connect(m_remove, &QToolButton::clicked, this, [this] { removeSelected(); });

    auto* note = new QLabel(
        QStringLiteral("Renaming a backup folder starts a fresh copy under the new name."), this);
    note->setObjectName("renameNote");
    applyStyle(note, TextStyle::caption, Tint::secondary);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_add, 0, Qt::AlignVCenter);
    buttons->addWidget(m_remove, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(note, 0, Qt::AlignVCenter);

    m_emptyHint = new QLabel(
        QStringLiteral("No folders yet. Click + to choose the folders on this computer to back "
                       "up; each gets a folder of its own on the backup drive."),
        this);
    m_emptyHint->setObjectName("pairsEmptyHint");
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setTextFormat(Qt::PlainText);
    applyStyle(m_emptyHint, TextStyle::callout, Tint::secondary);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_emptyHint);
    layout->addLayout(buttons);

    m_model.addObserver(this);
    // m_rowIds is still empty here, so existing pairs differ in number and lead to rebuildRows(),
    // while an empty list counts as unchanged and needs no rows.
    redraw();
    selectionChanged();  // nothing selected yet: the minus button starts disabled
}

FoldersSettings::~FoldersSettings() { m_model.removeObserver(this); }

void FoldersSettings::modelChanged(app::AppModel::Field field) {
    if (field == app::AppModel::Field::settings) {
        redraw();
    }
}

void FoldersSettings::redraw() {
    const std::vector<app::FolderPair>& pairs = m_model.settings().pairs;
    m_emptyHint->setVisible(pairs.empty());
    // Ids are compared position by position, so order counts: A, B becoming B, A rebuilds the
    // table, while renaming A only updates its row.
    bool sameRows = pairs.size() == m_rowIds.size();
    for (std::size_t index = 0; sameRows && index < pairs.size(); ++index) {
        sameRows = pairs[index].id == m_rowIds[index];
    }
    if (!sameRows) {
        rebuildRows();
        return;
    }
    // Only values change: update the cells in place, so a field being typed in keeps its focus
    // and cursor.
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        updateRow(static_cast<int>(index), pairs[index]);
    }
}

void FoldersSettings::rebuildRows() {
    const std::vector<app::FolderPair>& pairs = m_model.settings().pairs;
    {
        // Clearing the table drops the selection. With the table's signals blocked,
        // selectionChanged() does not run, and m_selection still holds the old ids for restoring
        // below.
        const QSignalBlocker blocker(m_table);
        m_table->clearContents();
        m_table->setRowCount(static_cast<int>(pairs.size()));
        m_rowIds.clear();
        for (std::size_t index = 0; index < pairs.size(); ++index) {
            const app::FolderPair& pair = pairs[index];
            const int row = static_cast<int>(index);
            m_rowIds.push_back(pair.id);

            auto* onCell = new QWidget;
            auto* onLayout = new QHBoxLayout(onCell);
            onLayout->setContentsMargins(0, 0, 0, 0);
            auto* enabled = new QCheckBox(onCell);
            enabled->setObjectName("pairEnabled");
            enabled->setAccessibleName(QStringLiteral("On"));
            onLayout->addWidget(enabled, 0, Qt::AlignCenter);
            // The handler keeps the pair's id, not its row, because a row number can come to mean
            // another pair.
            connect(enabled, &QCheckBox::toggled, this, [this, id = pair.id](bool on) {
                changePair(id, [on](app::FolderPair& changed) { changed.enabled = on; });
            });
            m_table->setCellWidget(row, onColumn, onCell);
            // Items under the cell widgets let the whole row show that it is selected.
            m_table->setItem(row, onColumn, selectableCell());
            m_table->setItem(row, folderNameColumn, selectableCell());

            auto* source = new QTableWidgetItem;
            source->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_table->setItem(row, sourceColumn, source);

            auto* name = new QLineEdit;
            name->setObjectName("pairFolderName");
            name->setPlaceholderText(QString());
            name->setFrame(false);
            // A transparent background lets the row's alternating or selection colour show through
            // the field.
            QPalette transparent = name->palette();
            transparent.setColor(QPalette::Base, Qt::transparent);
            name->setPalette(transparent);
            // Each keystroke is stored; the engine checks the name when it runs. Another pair's
            // name (as the drive compares names) is never stored: the field says why, and goes
            // back to the stored name when it is left.
            connect(name, &QLineEdit::textEdited, this,
                    [this, id = pair.id, name](const QString& text) {
                        // Asked before anything is stored, so a refused text stays in the field
                        // alone and the settings keep the last accepted name.
                        const auto refusal = m_model.pairNameRefusal(id, text.toStdString());
                        showRefusal(name, refusal);
                        if (refusal) {
                            return;
                        }
                        // By the time a redraw follows, the stored name equals the field's text,
                        // so updateRow() leaves the field and its cursor alone.
                        changePair(id, [&text](app::FolderPair& changed) {
                            changed.destinationFolderName = text.toStdString();
                        });
                    });
            connect(name, &QLineEdit::editingFinished, this, [this, id = pair.id, name] {
                // The tooltip doubles as the mark of a refusal: showRefusal() fills it with the
                // reason and empties it once a text is accepted. Without one, the field already
                // holds what was stored.
                if (name->toolTip().isEmpty()) {
                    return;
                }
                showRefusal(name, std::nullopt);
                // The name is looked up by id when the field is left, as it may have changed since
                // the row was built. setText() does not emit textEdited, so restoring it stores
                // nothing.
                for (const app::FolderPair& stored : m_model.settings().pairs) {
                    if (stored.id == id) {
                        name->setText(QString::fromStdString(stored.destinationFolderName));
                    }
                }
            });
            m_table->setCellWidget(row, folderNameColumn, name);

            updateRow(row, pair);
        }
        // The selection keeps the pairs that are still there.
        QItemSelection kept;
        // With A and C selected out of A, B, C, removing A leaves rows B and C; only C is found in
        // m_selection, so row 1 is selected again.
        for (std::size_t index = 0; index < m_rowIds.size(); ++index) {
            if (m_selection.contains(m_rowIds[index])) {
                const int row = static_cast<int>(index);
                // The range spans columns 0 to 2 because selectedRows() reports a row only when
                // all its columns are selected.
                kept.select(m_table->model()->index(row, 0), m_table->model()->index(row, 2));
            }
        }
        m_table->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    }
    // The blocked signals left m_selection as it was; this run drops the ids of vanished pairs and
    // sets the minus button.
    selectionChanged();
}

// Writes only values that differ from what the cell shows. rebuildRows() uses it to fill new rows
// and redraw() to refresh existing ones; a missing cell is skipped.
void FoldersSettings::updateRow(int row, const app::FolderPair& pair) {
    if (QCheckBox* enabled = enabledSwitch(m_table, row);
        enabled != nullptr && enabled->isChecked() != pair.enabled) {
        // setChecked() emits toggled, which would store the value just read from the settings. The
        // name field needs no blocker, as its handler listens to textEdited, which only user input
        // emits.
        const QSignalBlocker blocker(enabled);
        enabled->setChecked(pair.enabled);
    }
    const QString sourcePath = QString::fromStdString(pair.sourceDisplayPath);
    if (QTableWidgetItem* source = m_table->item(row, sourceColumn);
        source != nullptr && source->text() != sourcePath) {
        source->setText(sourcePath);
        source->setToolTip(sourcePath);
    }
    const QString folderName = QString::fromStdString(pair.destinationFolderName);
    // The comparison matters while the user types: setText() would move the cursor to the end even
    // for the same text.
    if (QLineEdit* name = folderNameField(m_table, row);
        name != nullptr && name->text() != folderName) {
        name->setText(folderName);
    }
}

// Marks the field red with the reason as its tooltip, or undoes both when there is no refusal. The
// normal colour comes from the table, since the field's own palette may still hold the red.
void FoldersSettings::showRefusal(QLineEdit* field, const std::optional<std::string>& refusal) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, refusal ? QColor(Qt::red) : m_table->palette().color(QPalette::Text));
    field->setPalette(palette);
    field->setToolTip(refusal ? QString::fromStdString(*refusal) : QString());
}

// Rebuilds the id set from the table's selected rows, so m_rowIds must already match the rows when
// this runs.
void FoldersSettings::selectionChanged() {
    m_selection.clear();
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        const auto row = static_cast<std::size_t>(index.row());
        // A row without a recorded id is left out rather than read past the end of m_rowIds.
        if (row < m_rowIds.size()) {
            m_selection.insert(m_rowIds[row]);
        }
    }
    m_remove->setEnabled(!m_selection.empty());
}

void FoldersSettings::removeSelected() {
    if (m_selection.empty()) {
        return;
    }
    // The whole selection goes in one call; the removed rows leave the selection with them.
    const std::set<Uuid> selected = m_selection;
    m_model.removePairs(selected);
    m_table->clearSelection();
    m_selection.clear();
    m_remove->setEnabled(false);
}

// Applies `change` to the pair with this id in a copy of the settings and hands the copy to the
// model. When the pair is gone, nothing is stored and no notice is caused, so a late signal from
// an old row has no effect.
template <typename Change>
void FoldersSettings::changePair(const Uuid& id, Change change) {
    app::AppSettings settings = m_model.settings();
    for (app::FolderPair& pair : settings.pairs) {
        if (pair.id == id) {
            change(pair);
            m_model.setSettings(std::move(settings));
            return;
        }
    }
}

}  // namespace harborline::ui
