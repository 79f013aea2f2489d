/*
 * Joins a plain-text editor to the model's list of custom exclusions, with a fold-out label of
 * built-in patterns below it. Showing the tab runs fillEditor(), which copies the stored lines
 * into the editor; from then on each textChanged runs storeEditorText(), which writes the editor's
 * lines back. The flag m_storing separates the two phases: until the first fill, changes of the
 * text are ignored. The model is not observed, so changes made elsewhere reach the editor at the
 * next showing.
 */
#include "ui/exclusion_settings.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/view_style.h"

namespace harborline::ui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The editor's text as typed. The document keeps its lines as paragraphs; reading the raw text
// (rather than the "plain" text, which turns no-break spaces into spaces) keeps every other
// character as it was entered.
QString editorText(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

}  // namespace

ExclusionSettings::ExclusionSettings(app::AppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_editor(new QPlainTextEdit(this)),
      m_disclosure(new QToolButton(this)),
      m_alwaysExcluded(new QLabel(this)) {
    setObjectName("exclusionSettings");
    const QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    auto* help = new QLabel(inlineCodeHtml(kExclusionHelpText), this);
    help->setObjectName("exclusionHelp");
    help->setTextFormat(Qt::RichText);
    help->setWordWrap(true);
    applyStyle(help, TextStyle::callout, Tint::secondary);

    m_editor->setObjectName("exclusionsEditor");
    m_editor->setFont(monospace);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, so the keyboard user is not caught in the editor.
    m_editor->setTabChangesFocus(true);
    const QColor border = tintColor(Tint::quaternary, palette());
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(%1, %2, %3, %4); }")
            .arg(border.red())
            .arg(border.green())
            .arg(border.blue())
            .arg(border.alpha()));
    // Connected before the first fill; storeEditorText() returns early until m_storing is set.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { storeEditorText(); });

    m_disclosure->setObjectName("alwaysExcludedDisclosure");
    m_disclosure->setText(QStringLiteral("Always excluded"));
    m_disclosure->setAutoRaise(true);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    m_alwaysExcluded->setObjectName("alwaysExcludedPatterns");
    m_alwaysExcluded->setTextFormat(Qt::PlainText);
    m_alwaysExcluded->setText(qText(alwaysExcludedText()));
    m_alwaysExcluded->setWordWrap(true);
    m_alwaysExcluded->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_alwaysExcluded->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_alwaysExcluded->setFont(monospace);
    applyStyle(m_alwaysExcluded, TextStyle::caption, Tint::secondary);
    m_alwaysExcluded->setVisible(false);
    connect(m_disclosure, &QToolButton::clicked, this, [this] {
        // isHidden() tells the label's own state, whereas isVisible() would also be false whenever
        // a parent is hidden.
        const bool open = m_alwaysExcluded->isHidden();
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_alwaysExcluded->setVisible(open);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(help);
    layout->addWidget(m_editor, 1);
    layout->addWidget(m_disclosure, 0, Qt::AlignLeft);
    layout->addWidget(m_alwaysExcluded);
}

void ExclusionSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown as a tab (not restored from the taskbar): start from the stored lines.
    if (!event->spontaneous()) {
        fillEditor();
    }
}

void ExclusionSettings::fillEditor() {
    // Set before the text is replaced, so the textChanged from setPlainText() below already passes
    // through to the settings.
    m_storing = true;
    const QString text =
        QString::fromStdString(exclusionEditorText(m_model.settings().customExclusions));
    // Filling stores the lines too, but only when it changes the editor's text.
    if (editorText(m_editor) != text) {
        // Skipping equal text also protects an empty list: it gives "", which equals the fresh
        // editor's text, so nothing is stored. Storing "" would turn the empty list into a list of
        // one empty line.
        m_editor->setPlainText(text);
    }
}

void ExclusionSettings::storeEditorText() {
    if (!m_storing) {
        return;
    }
    // Starts from the model's current settings, so replacing the exclusions leaves the other
    // fields as they are.
    app::AppSettings settings = m_model.settings();
    settings.customExclusions = exclusionLines(editorText(m_editor).toStdString());
    m_model.setSettings(std::move(settings));
}

}  // namespace harborline::ui
