#include "ui/menu_content.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/model_signals.h"
#include "ui/relative_date.h"
#include "ui/setup_step.h"
#include "ui/status_icon.h"
#include "ui/tinted_icon.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

constexpr int kMargin = 14;
constexpr int kSpacing = 10;
constexpr int kHeaderSpacing = 8;
constexpr int kLineSpacing = 2;
// The status icon stands as tall as a second-level title.
constexpr int kStatusIconSize = 28;
// The progress bar's scale: values are fractions, so any count of actions fits.
constexpr int kProgressSteps = 10000;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QLabel* makeLine(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A button that shows its label alone, without a bezel, aligned to the leading edge.
QPushButton* makeCommand(const char* name, const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; border: none; padding: 1px 0px; background: none; }"
        "QPushButton:hover:enabled { color: palette(highlight); }"));
    return button;
}

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

MenuContent::MenuContent(app::AppModel& model, MenuContext context, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_context(std::move(context)),
      m_signals(new ModelSignals(model, this)) {
    setObjectName(QStringLiteral("menuContent"));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout();
    header->setSpacing(kHeaderSpacing);
    m_statusIcon = new QLabel(this);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(kStatusIconSize, kStatusIconSize);
    header->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(kLineSpacing);
    m_statusText = makeLine("statusText", this);
    m_driveName = makeLine("driveName", this);
    m_lastSync = makeLine("lastSync", this);
    m_reminder = makeLine("reminder", this);
    m_reminder->setWordWrap(true);
    applyStyle(m_statusText, TextStyle::headline);
    applyStyle(m_driveName, TextStyle::caption, Tint::secondary);
    applyStyle(m_lastSync, TextStyle::caption, Tint::secondary);
    lines->addWidget(m_statusText);
    lines->addWidget(m_driveName);
    lines->addWidget(m_lastSync);
    lines->addWidget(m_reminder);
    header->addLayout(lines, 1);
    column->addLayout(header);

    // A new user's next step, with the button that takes it.
    m_setupHint = makeLine("setupHint", this);
    applyStyle(m_setupHint, TextStyle::callout);
    column->addWidget(m_setupHint);
    m_setupButton = new QPushButton(this);
    m_setupButton->setObjectName(QStringLiteral("setupButton"));
    m_setupButton->setDefault(true);
    column->addWidget(m_setupButton, 0, Qt::AlignLeft);
    connect(m_setupButton, &QPushButton::clicked, this, &MenuContent::takeSetupStep);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, kProgressSteps);
    m_progress->setMaximumHeight(8);
    column->addWidget(m_progress);

    // A held pair waits for a decision: review what its sync would do, or sync it anyway.
    m_reviewHeld = makeCommand("reviewHeldButton", QStringLiteral("Review…"), this);
    m_syncAnyway = makeCommand("syncAnywayButton", QStringLiteral("Sync Anyway"), this);
    column->addWidget(m_reviewHeld);
    column->addWidget(m_syncAnyway);
    connect(m_reviewHeld, &QPushButton::clicked, this, &MenuContent::openPreview);
    connect(m_syncAnyway, &QPushButton::clicked, this, [this] {
        if (!m_model.heldPairs().empty()) {
            m_model.syncAnyway(m_model.heldPairs().front().id);
        }
    });

    column->addWidget(makeDivider(this));
    m_syncNow = makeCommand("syncNowButton", QStringLiteral("Sync Now"), this);
    m_pause = makeCommand("pauseButton", QStringLiteral("Pause Syncing"), this);
    m_preview = makeCommand("previewButton", QStringLiteral("Preview Changes\u2026"), this);
    m_history = makeCommand("historyButton", QStringLiteral("History\u2026"), this);
    m_restore = makeCommand("restoreFilesButton", QStringLiteral("Restore Files\u2026"), this);
    for (QWidget* item : {m_syncNow, m_pause, m_preview, m_history, m_restore}) {
        column->addWidget(item);
    }
    column->addWidget(makeDivider(this));
    m_settings = makeCommand("settingsButton", QStringLiteral("Settings\u2026"), this);
    m_quit = makeCommand("quitButton", QStringLiteral("Quit Harborline"), this);
    column->addWidget(m_settings);
    column->addWidget(m_quit);

    connect(m_syncNow, &QPushButton::clicked, this, &MenuContent::syncNow);
    connect(m_pause, &QPushButton::clicked, this, &MenuContent::togglePause);
    connect(m_preview, &QPushButton::clicked, this, &MenuContent::openPreview);
    connect(m_history, &QPushButton::clicked, this, &MenuContent::openHistory);
    connect(m_restore, &QPushButton::clicked, this, &MenuContent::openRestore);
    connect(m_settings, &QPushButton::clicked, this, &MenuContent::openSettings);
    connect(m_quit, &QPushButton::clicked, this, &MenuContent::quit);
    // Every field the panel reads: status, settings (drive name), history (last sync), the
    // connected drive and the paused flag (enabled states and the pause label), and a check's or
    // a restore's progress.
    using Field = app::AppModel::Field;
    connect(m_signals, &ModelSignals::changed, this, [this](Field field) {
        if (field == Field::status || field == Field::settings || field == Field::history ||
            field == Field::mountedVolume || field == Field::isPaused ||
            field == Field::reminder || field == Field::work) {
            refresh();
        }
    });
    refresh();
}

void MenuContent::refresh() {
    const app::SyncStatus& status = m_model.status();
    // The icon's name stays readable on the label, for what it means rather than its pixels.
    m_statusIcon->setProperty("iconName", QString::fromLatin1(statusIconName(status)));
    m_statusIcon->setPixmap(tintedPixmap(statusIconName(status),
                                         tintColor(Tint::secondary, palette()), kStatusIconSize,
                                         devicePixelRatioF()));

    m_statusText->setText(fromUtf8(m_model.statusText()));
    const auto& drive = m_model.settings().drive;
    m_driveName->setVisible(drive.has_value());
    m_driveName->setText(drive ? fromUtf8(drive->volumeName) : QString());
    const std::optional<Timestamp> lastSync = m_model.lastSyncDate();
    m_lastSync->setVisible(lastSync.has_value());
    m_lastSync->setText(lastSync ? QStringLiteral("Last sync ") +
                                       fromUtf8(relativeDatePhrase(*lastSync, m_context.now()))
                                 : QString());

    // Backups that stopped are said in words under the status, with the drive's name.
    const std::optional<std::string>& reminder = m_model.reminder();
    m_reminder->setVisible(reminder.has_value() && !status.isSyncing());
    m_reminder->setText(reminder ? fromUtf8(*reminder) : QString());

    // A sync's progress, or else a check's or a restore's.
    const std::optional<SyncProgress> progress =
        status.isSyncing() ? status.progress()
                           : (m_model.work() ? m_model.work()->progress : std::nullopt);
    const bool showsProgress = progress && progress->total > 0;
    m_progress->setVisible(showsProgress);
    if (showsProgress) {
        const double fraction =
            static_cast<double>(progress->completed) / static_cast<double>(progress->total);
        m_progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
    }

    const std::optional<SetupStep> step = nextSetupStep(m_model.settings());
    m_setupHint->setVisible(step.has_value());
    m_setupButton->setVisible(step.has_value());
    if (step) {
        m_setupHint->setText(fromUtf8(step->hint));
        m_setupButton->setText(fromUtf8(step->command));
    }

    // Commands that cannot apply yet are off: with nothing to back up there is nothing to sync,
    // pause or preview (a paused Harborline can always be resumed).
    const bool setUp = !step.has_value();
    const bool connected = m_model.mountedVolume().has_value();
    const bool paused = m_model.isPaused();
    m_syncNow->setEnabled(setUp && connected && !paused);
    m_pause->setText(paused ? QStringLiteral("Resume Syncing") : QStringLiteral("Pause Syncing"));
    m_pause->setEnabled(setUp || paused);
    m_preview->setEnabled(setUp && connected);
    const std::vector<app::HeldPair>& held = m_model.heldPairs();
    m_reviewHeld->setVisible(!held.empty());
    m_syncAnyway->setVisible(!held.empty());
    m_reviewHeld->setEnabled(connected);
    m_syncAnyway->setEnabled(connected && !paused);
    m_syncAnyway->setText(held.empty() ? QStringLiteral("Sync Anyway")
                                       : QStringLiteral("Sync ") + fromUtf8(held.front().pairName) +
                                             QStringLiteral(" Anyway"));

    // The status line may wrap: the panel keeps its width and grows to the height it needs.
    if (layout() != nullptr) {
        layout()->activate();
        setFixedHeight(layout()->totalHeightForWidth(kWidth));
    }
}

void MenuContent::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void MenuContent::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void MenuContent::syncNow() { m_model.requestSync(app::SyncReason::manual); }

void MenuContent::togglePause() { m_model.togglePause(); }

void MenuContent::openPreview() {
    m_context.openWindow(QStringLiteral("preview"));
    m_context.activate();
}

void MenuContent::openHistory() {
    m_context.openWindow(QStringLiteral("history"));
    m_context.activate();
}

void MenuContent::openRestore() {
    m_context.openWindow(QStringLiteral("restore"));
    m_context.activate();
}

void MenuContent::openSettings() {
    m_context.activate();
    m_context.openSettings();
    // One turn of the event loop later, when the settings window exists and is shown: bring the
    // first window that is the settings window to the front.
    QTimer::singleShot(0, this, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName().contains(QStringLiteral("Settings"))) {
                window->raise();
                window->activateWindow();
                return;
            }
        }
    });
}

void MenuContent::quit() { m_context.terminate(); }

void MenuContent::takeSetupStep() {
    const std::optional<SetupStep> step = nextSetupStep(m_model.settings());
    if (!step) return;
    // The popup panel would close under the folder chooser anyway; it steps aside first.
    m_context.activate();
    if (step->action == SetupStep::Action::chooseBackupFolder) {
        m_model.chooseBackupFolder();
    } else {
        m_model.addSourceFolders();
    }
}

}  // namespace harborline::ui
