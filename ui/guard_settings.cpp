/*
 * Builds the group of guard and archive controls and keeps it in step with the model. Changes by
 * the user go straight into the settings, and a settings notification brings them back through
 * redraw(), which blocks the controls' signals so that nothing is written in return. The archive
 * limit is one optional byte count in the settings but a switch and a gigabyte box here, so both
 * controls share a handler. Pruning is separate: it starts an operation of the model and shows the
 * text its callback delivers.
 */
#include "ui/guard_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace harborline::ui {
namespace {

// Decimal gigabytes, in 64 bits so that products with it are too: 3 GB is 3,000,000,000 bytes,
// already beyond a 32-bit int.
constexpr std::int64_t kGigabyte = 1'000'000'000;

}  // namespace

// Members are initialised in the order of their declaration, so m_guardThreshold has to be
// declared before m_guardPercent, which takes it as parent.
GuardSettings::GuardSettings(app::AppModel& model, QWidget* parent)
    : QGroupBox(QStringLiteral("Guards and Archive"), parent),
      m_model(model),
      m_keepVersions(
          new QCheckBox(QStringLiteral("Keep previous versions of changed files"), this)),
      m_guard(new QCheckBox(
          QStringLiteral("Hold a sync that would archive or overwrite many files"), this)),
      m_guardThreshold(new QWidget(this)),
      m_guardPercent(new QSpinBox(m_guardThreshold)),
      m_limitArchive(new QCheckBox(QStringLiteral("Limit the archive to"), this)),
      m_limitGigabytes(new QSpinBox(this)),
      m_pruneNow(new QPushButton(QStringLiteral("Prune Now"), this)),
      m_pruned(new QLabel(this)) {
    setObjectName("guardSection");
    m_keepVersions->setObjectName("keepPreviousVersions");
    m_guard->setObjectName("massChangeGuard");
    m_guardPercent->setObjectName("massChangePercent");
    m_limitArchive->setObjectName("limitArchive");
    m_limitGigabytes->setObjectName("archiveLimitGigabytes");
    m_pruneNow->setObjectName("pruneNow");
    m_pruned->setObjectName("prunedText");
    m_pruned->setWordWrap(true);

    // The ranges lift the boxes from Qt's initial 0 to 1. They are set before the handlers are
    // connected, so that 1 is not stored.
    m_guardPercent->setRange(1, 100);
    m_guardPercent->setSuffix(QStringLiteral(" %"));
    // Typing 25 stores 25 once the field is left or Return is pressed, instead of 2 and then 25.
    m_guardPercent->setKeyboardTracking(false);
    m_limitGigabytes->setRange(1, kMaxArchiveGigabytes);
    m_limitGigabytes->setSuffix(QStringLiteral(" GB"));
    m_limitGigabytes->setKeyboardTracking(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_keepVersions);
    layout->addWidget(m_guard);
    // The threshold goes on a line of its own below the switch, indented under its text: on one
    // line the pair is wider than the window.
    m_guardThreshold->setObjectName("massChangeThreshold");
    auto* guardRow = new QHBoxLayout(m_guardThreshold);
    guardRow->setContentsMargins(
        style()->pixelMetric(QStyle::PM_IndicatorWidth) +
            style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
        0, 0, 0);
    guardRow->addWidget(new QLabel(QStringLiteral("at least"), m_guardThreshold));
    guardRow->addWidget(m_guardPercent);
    guardRow->addWidget(
        new QLabel(QStringLiteral("of a folder\u2019s backed-up files"), m_guardThreshold));
    guardRow->addStretch(1);
    layout->addWidget(m_guardThreshold);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(m_limitArchive);
    limitRow->addWidget(m_limitGigabytes);
    limitRow->addStretch(1);
    layout->addLayout(limitRow);
    auto* pruneRow = new QHBoxLayout;
    pruneRow->addWidget(m_pruneNow);
    pruneRow->addWidget(m_pruned, 1);
    layout->addLayout(pruneRow);

    connect(m_keepVersions, &QCheckBox::toggled, this, [this](bool on) {
        m_model.changeSettings(
            [on](app::AppSettings& settings) { settings.keepPreviousVersions = on; });
    });
    connect(m_guard, &QCheckBox::toggled, this, [this](bool on) {
        m_model.changeSettings([on](app::AppSettings& settings) { settings.massChangeGuard = on; });
    });
    connect(m_guardPercent, &QSpinBox::valueChanged, this, [this](int percent) {
        m_model.changeSettings(
            [percent](app::AppSettings& settings) { settings.massChangePercent = percent; });
    });
    // Ignores the signals' arguments and reads both controls, as either one changes the same
    // setting. On with 100 stores 100,000,000,000 bytes; off stores no limit, and the number is
    // not kept.
    const auto storeLimit = [this] {
        const bool on = m_limitArchive->isChecked();
        const std::int64_t bytes = m_limitGigabytes->value() * kGigabyte;
        m_model.changeSettings([on, bytes](app::AppSettings& settings) {
            settings.archiveSizeLimitBytes = on ? std::optional<std::int64_t>(bytes) : std::nullopt;
        });
    };
    connect(m_limitArchive, &QCheckBox::toggled, this, storeLimit);
    connect(m_limitGigabytes, &QSpinBox::valueChanged, this, storeLimit);
    connect(m_pruneNow, &QPushButton::clicked, this, [this] {
        // The button and the text are set before the model is called, so a callback that came at
        // once would not be overwritten by "Pruning…". The button stays disabled until the
        // callback, as redraw() leaves it alone.
        m_pruneNow->setEnabled(false);
        m_pruned->setText(QStringLiteral("Pruning\u2026"));
        // The callback may come after this widget has been deleted. The QPointer is null by then,
        // and the result is dropped.
        QPointer<GuardSettings> self(this);
        m_model.pruneArchiveNow([self](const std::string& text) {
            if (self) {
                self->m_pruneNow->setEnabled(true);
                self->m_pruned->setText(QString::fromStdString(text));
            }
        });
    });

    redraw();
    m_model.addObserver(this);
}

GuardSettings::~GuardSettings() { m_model.removeObserver(this); }

void GuardSettings::modelChanged(app::AppModel::Field field) {
    if (field == app::AppModel::Field::settings) {
        redraw();
    }
}

void GuardSettings::redraw() {
    const app::AppSettings& settings = m_model.settings();
    const auto show = [](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    show(m_keepVersions, settings.keepPreviousVersions);
    show(m_guard, settings.massChangeGuard);
    show(m_limitArchive, settings.archiveSizeLimitBytes.has_value());
    {
        // The box itself limits what it shows to 1 to 100, and the blocker keeps a limited value
        // from being stored.
        const QSignalBlocker blocker(m_guardPercent);
        m_guardPercent->setValue(static_cast<int>(settings.massChangePercent));
    }
    // Disabling the container greys out the percentage and the words around it together.
    m_guardThreshold->setEnabled(settings.massChangeGuard);
    {
        const QSignalBlocker blocker(m_limitGigabytes);
        // Whole gigabytes are shown, rounded down: 2,500,000,000 bytes appear as 2, and
        // 500,000,000 give 0, which the clamp raises to 1. The stored bytes stay exact until the
        // user changes a control. Without a limit the box shows 100, which is what switching the
        // limit on then stores.
        const std::int64_t gigabytes =
            settings.archiveSizeLimitBytes ? *settings.archiveSizeLimitBytes / kGigabyte : 100;
        m_limitGigabytes->setValue(
            static_cast<int>(std::clamp<std::int64_t>(gigabytes, 1, kMaxArchiveGigabytes)));
    }
    m_limitGigabytes->setEnabled(settings.archiveSizeLimitBytes.has_value());
}

}  // namespace harborline::ui
