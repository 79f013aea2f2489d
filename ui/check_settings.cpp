/*
 * Puts two buttons, a status line and a check box over the shared model and draws them from the
 * model's state. Clicks are handed to the model and no state of the check is kept here, so
 * redraw() can run at any moment and works out texts, visibility and enabled states afresh. It
 * runs at the end of construction, after a click on either button and on the notices
 * modelChanged() lets through. The object is an observer of the model from its constructor to its
 * destructor.
 */
#include "ui/check_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/relative_date.h"
#include "ui/view_style.h"

namespace harborline::ui {

CheckSettings::CheckSettings(app::AppModel& model, QWidget* parent)
    : QGroupBox(QStringLiteral("Backup Check"), parent),
      m_model(model),
      m_lastCheck(new QLabel(this)),
      m_checkNow(new QPushButton(QStringLiteral("Check Backup Now"), this)),
      m_repair(new QPushButton(QStringLiteral("Repair"), this)),
      m_monthly(new QCheckBox(QStringLiteral("Check the backup once a month"), this)) {
    setObjectName("checkSection");
    m_lastCheck->setObjectName("lastCheckText");
    m_lastCheck->setWordWrap(true);
    // The line can contain the drive's volume name; plain text keeps markup-like characters in it
    // literal.
    m_lastCheck->setTextFormat(Qt::PlainText);
    applyStyle(m_lastCheck, TextStyle::caption, Tint::secondary);
    m_checkNow->setObjectName("checkBackupNow");
    m_repair->setObjectName("repairBackup");
    m_repair->setToolTip(QStringLiteral(
        "Copies the damaged and missing files again from their source folders; the damaged "
        "copies are kept in the archive."));
    m_monthly->setObjectName("checkMonthly");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_checkNow);
    buttons->addWidget(m_repair);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(m_lastCheck);
    layout->addWidget(m_monthly);

    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        // Decided from the model at the moment of the click, not from the button's text. A waiting
        // check counts as running, so a click then stops it instead of asking for another.
        if (m_model.isChecking() || m_model.isCheckWaiting()) {
            m_model.stopCheck();
        } else {
            m_model.checkBackupNow();
        }
        redraw();
    });
    connect(m_repair, &QPushButton::clicked, this, [this] {
        m_model.repairBackup();
        redraw();
    });
    connect(m_monthly, &QCheckBox::toggled, this, [this](bool on) {
        app::AppSettings settings = m_model.settings();
        // The whole settings go back with one field changed, so the others keep their values.
        settings.checkMonthly = on;
        m_model.setSettings(std::move(settings));
    });

    redraw();
    m_model.addObserver(this);
}

CheckSettings::~CheckSettings() { m_model.removeObserver(this); }

void CheckSettings::modelChanged(app::AppModel::Field field) {
    using Field = app::AppModel::Field;
    if (field == Field::settings || field == Field::history || field == Field::work ||
        field == Field::mountedVolume || field == Field::isPaused || field == Field::status) {
        redraw();
    }
}

void CheckSettings::redraw() {
    const bool busy = m_model.isChecking() || m_model.isCheckWaiting();
    const bool connected = m_model.settings().drive && m_model.mountedVolume();
    m_checkNow->setText(busy ? QStringLiteral("Stop Check") : QStringLiteral("Check Backup Now"));
    // Stopping needs neither the drive nor an unpaused model; starting needs both. With a check
    // waiting and the drive unplugged, the button reads "Stop Check" and stays enabled.
    m_checkNow->setEnabled(busy || (connected && !m_model.isPaused()));
    m_repair->setVisible(!busy && m_model.canRepair());
    m_repair->setEnabled(connected && !m_model.isPaused());

    QString line;
    if (m_model.isChecking()) {
        line = QString::fromStdString(m_model.work() ? app::driveWorkText(*m_model.work())
                                                     : std::string("Checking\u2026"));
    } else if (m_model.isCheckWaiting()) {
        line = QStringLiteral("The check starts when the sync in progress ends.");
    } else {
        const std::optional<app::LastCheck> last = m_model.lastCheck();
        line = QString::fromStdString(app::lastCheckText(
            last, last ? relativeDatePhrase(last->finished, currentTimestamp()) : std::string()));
        // With no drive chosen there is no volume name to ask for, so the line ends without the
        // hint.
        if (!connected && m_model.settings().drive) {
            line += QStringLiteral(" Connect %1 to check it.")
                        .arg(QString::fromStdString(m_model.settings().drive->volumeName));
        }
    }
    m_lastCheck->setText(line);

    // Without the blocker, setChecked() would emit toggled and the handler would write the
    // settings back during a redraw.
    const QSignalBlocker blocker(m_monthly);
    m_monthly->setChecked(m_model.settings().checkMonthly);
}

}  // namespace harborline::ui
