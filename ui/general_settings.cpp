/*
 * Builds the general page of the settings window and ties its controls to the model in both
 * directions. A user's action runs a signal handler that hands the new value to the model; a
 * notification from the model runs modelChanged() and then redraw(), which puts the stored values
 * into the controls with the signals of switches and steppers blocked, so that showing a value
 * never stores one. The constructor fixes ranges and starting values before it connects the
 * handlers, and registers and draws last, when the widgets exist. The guard and check groups are
 * widgets of their own that are merely placed in this form.
 */
#include "ui/general_settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/bounded_spin_box.h"
#include "ui/check_settings.h"
#include "ui/guard_settings.h"
#include "ui/middle_elided_label.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

QGroupBox* section(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

// The form has to fit the window's fixed 400 points with its five sections: rows sit close.
void compact(QLayout* layout) {
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(2);
}

// The object name makes the box reachable through findChild() and style sheet selectors, so a
// changed name breaks such lookups without a compile error.
QCheckBox* makeSwitch(const QString& label, const char* objectName, QWidget* parent) {
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(objectName);
    return box;
}

// The text is escaped for HTML but the address is inserted as it is, so pass a constant that needs
// no escaping inside a quoted attribute. Both go in through one arg() call, so a "%2" inside the
// address would not be taken for the second placeholder.
QLabel* makeLink(const QString& text, const char* url, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromUtf8(url), text.toHtmlEscaped()),
        parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);  // the desktop's default web browser
    return label;
}

// Exactly 1 takes the singular: 1 gives "1 day", 30 gives "30 days".
QString retentionText(std::int64_t days) {
    return days == 1 ? QStringLiteral("Keep archived files for 1 day")
                     : QStringLiteral("Keep archived files for %1 days").arg(days);
}

}  // namespace

// The widgets start as children of this tab, and the layouts below move them into their group
// boxes. Qt's parents therefore delete them, and the destructor has no widget to free.
GeneralSettings::GeneralSettings(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_folderPath(new MiddleElidedLabel(this)),
      m_chooseFolder(new QPushButton(this)),
      m_retentionLabel(new QLabel(this)),
      m_retention(new BoundedSpinBox(this)),
      m_retentionBounds(new QLabel(this)),
      m_verifyCopies(makeSwitch(QStringLiteral("Verify each copy with a checksum (slower)"),
                                "verifyCopies", this)),
      m_keepAwake(makeSwitch(
          QStringLiteral("Keep the computer awake during syncs, checks and restores"), "keepAwake",
          this)),
      m_remind(makeSwitch(QStringLiteral("Remind me when the last complete backup is older than"),
                          "remindSwitch", this)),
      m_remindDays(new QSpinBox(this)),
      m_notifyOnConnect(
          makeSwitch(QStringLiteral("When the backup drive connects"), "notifyOnConnect", this)),
      m_notifyOnComplete(
          makeSwitch(QStringLiteral("When a sync completes"), "notifyOnComplete", this)),
      m_notifyOnError(
          makeSwitch(QStringLiteral("When something goes wrong"), "notifyOnError", this)),
      m_launchAtLogin(
          makeSwitch(QStringLiteral("Launch Harborline at login"), "launchAtLogin", this)) {
    setObjectName("generalSettings");

    // 1. Backup drive.
    QGroupBox* drive = section(QStringLiteral("Backup drive"), this);
    drive->setObjectName("backupDriveSection");
    m_folderPath->setObjectName("backupFolderPath");
    m_folderPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyStyle(m_folderPath, TextStyle::body, Tint::secondary);
    m_chooseFolder->setObjectName("chooseBackupFolder");
    // The chooser shows its own dialogs and stores the drive in the settings.
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { m_model.chooseBackupFolder(); });
    // This layout has no widget yet. The addRow() call below hands it to the drive box's form, and
    // that moves the label and the button into the box.
    auto* folderValue = new QVBoxLayout;
    folderValue->setSpacing(2);
    folderValue->addWidget(m_folderPath);
    folderValue->addWidget(m_chooseFolder, 0, Qt::AlignRight);
    auto* driveForm = new QFormLayout(drive);
    compact(driveForm);
    auto* folderLabel = new QLabel(QStringLiteral("Folder"), drive);
    folderLabel->setObjectName("backupFolderLabel");
    driveForm->addRow(folderLabel, folderValue);

    // 2. Safety.
    QGroupBox* safety = section(QStringLiteral("Safety"), this);
    safety->setObjectName("safetySection");
    m_retentionLabel->setObjectName("retentionLabel");
    m_retention->setObjectName("retentionStepper");
    // The range is set before valueChanged is connected further down, so a value it moves is not
    // stored as if the user had chosen it.
    m_retention->setRange(kMinRetentionDays, kMaxRetentionDays);
    m_retention->setSingleStep(1);
    // Typed digits count once the field is left or Return is pressed, not one by one.
    m_retention->setKeyboardTracking(false);
    // The bounds are said below the box, and said again, as a warning, for a number it did not
    // take, until the next number it takes.
    const QString bounds =
        QStringLiteral("From %1 to %2 days.").arg(kMinRetentionDays).arg(kMaxRetentionDays);
    m_retentionBounds->setObjectName("retentionBounds");
    m_retentionBounds->setText(bounds);
    applyStyle(m_retentionBounds, TextStyle::caption, Tint::secondary);
    // The lambda outlives the constructor, so it holds its own copy of the bounds text. It runs
    // for the user's changes but not for redraw(), which blocks the signal.
    connect(m_retention, &QSpinBox::valueChanged, this, [this, bounds](int days) {
        m_retentionBounds->setText(bounds);
        applyStyle(m_retentionBounds, TextStyle::caption, Tint::secondary);
        m_model.changeSettings(
            [days](app::AppSettings& settings) { settings.retentionDays = days; });
    });
    // The settings stay as they are here; only the note changes. The number arrives as 64 bits, so
    // one too large for the box's int can still be quoted back.
    connect(m_retention, &BoundedSpinBox::rejected, this, [this](qlonglong typed) {
        m_retentionBounds->setText(
            QStringLiteral("Archived files can be kept from %1 to %2 days, not %3.")
                .arg(kMinRetentionDays)
                .arg(kMaxRetentionDays)
                .arg(typed));
        applyStyle(m_retentionBounds, TextStyle::caption, Tint::red);
    });
    auto* retentionRow = new QHBoxLayout;
    retentionRow->addWidget(m_retentionLabel, 1);
    retentionRow->addWidget(m_retention);
    auto* safetyLayout = new QVBoxLayout(safety);
    compact(safetyLayout);
    safetyLayout->addLayout(retentionRow);
    safetyLayout->addWidget(m_retentionBounds);
    safetyLayout->addWidget(m_verifyCopies);
    safetyLayout->addWidget(m_keepAwake);
    m_remindDays->setObjectName("remindDaysStepper");
    // A new QSpinBox holds 0, so this range moves it to 1, and the next line to 7. Both happen
    // before valueChanged is connected; otherwise building the page would overwrite the stored
    // reminder.
    m_remindDays->setRange(1, kMaxReminderDays);
    m_remindDays->setValue(7);  // what switching the reminder on offers first
    m_remindDays->setSuffix(QStringLiteral(" days"));
    m_remindDays->setKeyboardTracking(false);
    auto* remindRow = new QHBoxLayout;
    remindRow->addWidget(m_remind, 1);
    remindRow->addWidget(m_remindDays);
    safetyLayout->addLayout(remindRow);
    // Off is stored as 0 days; switching on again takes the stepper's days.
    connect(m_remind, &QCheckBox::toggled, this, [this](bool on) {
        // One stored number carries both the switch and the days: with 30 in the stepper, on
        // stores 30 and off stores 0. The stepper is read at the moment of the toggle.
        const int days = m_remindDays->value();
        m_model.changeSettings(
            [on, days](app::AppSettings& settings) { settings.remindAfterDays = on ? days : 0; });
    });
    // This writes the days without looking at the switch, so it relies on redraw() keeping the
    // stepper disabled while the reminder is off. A change let through then would turn the
    // reminder on.
    connect(m_remindDays, &QSpinBox::valueChanged, this, [this](int days) {
        m_model.changeSettings(
            [days](app::AppSettings& settings) { settings.remindAfterDays = days; });
    });
    // 2a. Guards and the archive's size.
    auto* guards = new GuardSettings(m_model, this);
    // 2b. Checking the backup.
    auto* checks = new CheckSettings(m_model, this);

    // 3. Notifications.
    QGroupBox* notifications = section(QStringLiteral("Notifications"), this);
    notifications->setObjectName("notificationsSection");
    auto* notificationsLayout = new QVBoxLayout(notifications);
    compact(notificationsLayout);
    notificationsLayout->addWidget(m_notifyOnConnect);
    notificationsLayout->addWidget(m_notifyOnComplete);
    notificationsLayout->addWidget(m_notifyOnError);

    // Connects a switch to one bool of the settings, named by a member pointer. The inner lambda
    // takes the pointer by value because it is called long after this helper is gone. A new plain
    // switch needs a call here and a matching show() in redraw().
    const auto bind = [this](QCheckBox* box, bool app::AppSettings::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            m_model.changeSettings(
                [field, on](app::AppSettings& settings) { settings.*field = on; });
        });
    };
    bind(m_verifyCopies, &app::AppSettings::verifyCopies);
    bind(m_keepAwake, &app::AppSettings::keepAwake);
    bind(m_notifyOnConnect, &app::AppSettings::notifyOnConnect);
    bind(m_notifyOnComplete, &app::AppSettings::notifyOnComplete);
    bind(m_notifyOnError, &app::AppSettings::notifyOnError);

    // 4. Launch at login: the model registers or unregisters, reports a failure itself and
    // keeps the state the desktop reports; the switch then shows that state, whatever was
    // clicked.
    QGroupBox* login = section(QString(), this);
    login->setObjectName("loginSection");
    auto* loginLayout = new QVBoxLayout(login);
    compact(loginLayout);
    loginLayout->addWidget(m_launchAtLogin);
    // The signal is clicked, which setChecked() does not emit, so only a user's action gets here.
    // The box has already flipped itself by then, and a failed change may leave the model's state
    // as it was, so redraw() is called directly rather than left to a notification.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setLaunchAtLogin(on);
        redraw();
    });

    // 5. Links.
    QGroupBox* links = section(QString(), this);
    links->setObjectName("linksSection");
    auto* linksLayout = new QHBoxLayout(links);
    compact(linksLayout);
    // This has to follow compact(), which sets the spacing to 2.
    linksLayout->setSpacing(16);
    linksLayout->addWidget(
        makeLink(QStringLiteral("Support"), kSupportPageUrl, "supportLink", links), 0,
        Qt::AlignVCenter);
    linksLayout->addWidget(
        makeLink(QStringLiteral("Privacy Policy"), kPrivacyPolicyUrl, "privacyPolicyLink", links),
        0, Qt::AlignVCenter);
    linksLayout->addStretch(1);

    // The form has no parent until scroll->setWidget() below takes ownership of it. Adding the
    // group boxes to its layout moves them from this tab into the form.
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(8, 4, 8, 4);
    formLayout->setSpacing(4);
    // The order of this list is the order on the page. The casts give the list a single element
    // type, without which the loop would not compile.
    for (QGroupBox* box : {drive, safety, static_cast<QGroupBox*>(guards),
                           static_cast<QGroupBox*>(checks), notifications, login, links}) {
        formLayout->addWidget(box);
    }
    formLayout->addStretch(1);
    // The form scrolls rather than squeezes when the window's fixed size cannot hold it (large
    // fonts).
    auto* scroll = new QScrollArea(this);
    // The form follows the width of the visible area. As the horizontal bar is off, content wider
    // than that is cut off, so rows have to fit the window's width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Registering and drawing come last because redraw() touches the widgets set up above.
    m_model.addObserver(this);
    redraw();
}

// The guard group is deleted after this body, by the QWidget base destructor, and takes itself off
// the model then. The model therefore has to live until the whole widget tree is gone.
GeneralSettings::~GeneralSettings() { m_model.removeObserver(this); }

// The login state is not part of the settings and is announced under a field of its own, so both
// fields are needed here; other changes do not concern this page.
void GeneralSettings::modelChanged(app::AppModel::Field field) {
    if (field == app::AppModel::Field::settings || field == app::AppModel::Field::launchAtLogin) {
        redraw();
    }
}

// Copies the model's state into the controls. It can run at any time after construction, also in
// the middle of a handler's call into the model, so it must not trigger those handlers itself.
void GeneralSettings::redraw() {
    const app::AppSettings& settings = m_model.settings();
    if (settings.drive) {
        m_folderPath->setFullText(QString::fromStdString(settings.drive->rootDisplayPath));
        m_chooseFolder->setText(QStringLiteral("Change\u2026"));
    } else {
        m_folderPath->setFullText(QStringLiteral("Not chosen"));
        m_chooseFolder->setText(QStringLiteral("Choose\u2026"));
    }

    // Showing the model's values must not write them back.
    m_retentionLabel->setText(retentionText(settings.retentionDays));
    {
        // A stored value outside the bounds is shown at the nearest bound without being changed;
        // the first click moves on from there.
        const QSignalBlocker blocker(m_retention);
        // Clamping comes before the cast, while the value still has 64 bits: 5000 shows as 3650
        // and 0 as 1. Without the blocker above, the clamped number would replace the stored one.
        m_retention->setValue(static_cast<int>(std::clamp<std::int64_t>(
            settings.retentionDays, kMinRetentionDays, kMaxRetentionDays)));
    }
    // setChecked() emits toggled when the state changes, which would run the handler that stores
    // it. The blocker lasts until the lambda returns.
    const auto show = [](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    show(m_verifyCopies, settings.verifyCopies);
    show(m_keepAwake, settings.keepAwake);
    show(m_remind, settings.remindAfterDays > 0);
    {
        const QSignalBlocker blocker(m_remindDays);
        // A stored 0 says nothing about the days, so the stepper keeps its number while the
        // reminder is off. Switching 30 days off and on again thus stores 30, not 1.
        if (settings.remindAfterDays > 0) {
            m_remindDays->setValue(static_cast<int>(
                std::clamp<std::int64_t>(settings.remindAfterDays, 1, kMaxReminderDays)));
        }
        m_remindDays->setEnabled(settings.remindAfterDays > 0);
    }
    show(m_notifyOnConnect, settings.notifyOnConnect);
    show(m_notifyOnComplete, settings.notifyOnComplete);
    show(m_notifyOnError, settings.notifyOnError);
    // This comes from the model's own login state rather than from the settings, which is how a
    // refused change snaps the switch back.
    show(m_launchAtLogin, m_model.launchAtLogin());
}

}  // namespace harborline::ui
