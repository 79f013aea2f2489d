// The widget probe: a Qt generic plugin that the end-to-end suite loads into the real harborline
// process (QT_QPA_GENERIC_PLUGINS=harborlineprobe:SOCKET). It changes nothing in the application;
// it only answers, on a local socket, where the widgets on screen are and what they show, so that
// the suite can click them with real X input and read the panel's lines without guessing pixels.
//
// Protocol: a client connects and sends one line, "dump" or "click NAME". To "dump" the probe
// answers with one JSON object
// per line for every widget that is shown (and for the rows of item views and the tabs of tab
// bars), then closes the connection. Fields: "class", "name" (object name), "window" (object name
// of its top-level widget), "title" (that window's title), "wid" (that window's X window id),
// "popup" (that window is a popup: a menu, a completion list, the panel from the tray), "x",
// "y", "w", "h" (the visible part in global screen coordinates), "enabled", "checked" (checkable
// buttons, selected rows, the current tab), "text", "focus". "click NAME" presses the shown button
// whose object name is NAME, as a click of the pointer would, once the answer is sent: "clicked",
// or "no button NAME". It serves sessions where nothing can move a pointer (a headless Wayland
// compositor); where X input can, the suite clicks with xdotool.
//
// Threads: the main thread, where the application's event loop serves the socket.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTreeView>

namespace {

// Rows of one item view reported at most: enough for every list the suite looks at.
constexpr int kMaxRows = 400;

QString textOf(const QWidget* widget) {
    if (widget->isWindow()) return widget->windowTitle();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        return edit->toPlainText();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    return {};
}

class WidgetProbe final : public QObject {
  public:
    explicit WidgetProbe(const QString& socketPath) {
        QLocalServer::removeServer(socketPath);
        if (!m_server.listen(socketPath)) {
            qWarning("harborline probe: cannot listen on %s: %s", qPrintable(socketPath),
                     qPrintable(m_server.errorString()));
        }
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection()) serve(client);
        });
    }

  private:
    void serve(QLocalSocket* client) {
        connect(client, &QLocalSocket::disconnected, client, &QLocalSocket::deleteLater);
        connect(client, &QLocalSocket::readyRead, client, [this, client] {
            if (!client->canReadLine()) return;
            const QByteArray request = client->readLine().trimmed();
            if (request == "dump") client->write(dump());
            if (request.startsWith("click ")) client->write(click(request.mid(6)));
            client->flush();
            client->disconnectFromServer();
        });
    }

    static QByteArray click(const QByteArray& name) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            for (auto* button : window->findChildren<QAbstractButton*>(QString::fromUtf8(name))) {
                if (!button->isVisible() || !button->isEnabled()) continue;
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                return "clicked\n";
            }
        }
        return "no button " + name + "\n";
    }

    QByteArray dump() const {
        QByteArray out;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            describe(window, window, out);
            for (QWidget* child : window->findChildren<QWidget*>()) {
                if (child->isVisible() && !child->isWindow()) describe(child, window, out);
            }
        }
        return out;
    }

    static void line(QJsonObject object, const QWidget* window, const QRect& globalRect,
                     QByteArray& out) {
        object.insert("window", window->objectName());
        object.insert("title", window->windowTitle());
        object.insert("wid", static_cast<qint64>(window->internalWinId()));
        object.insert("popup", window->windowType() == Qt::Popup);
        object.insert("x", globalRect.x());
        object.insert("y", globalRect.y());
        object.insert("w", globalRect.width());
        object.insert("h", globalRect.height());
        out += QJsonDocument(object).toJson(QJsonDocument::Compact);
        out += '\n';
    }

    // The part of `rect` (in the widget's coordinates) that its parents let show (scroll areas
    // cut their content), in global coordinates.
    static QRect visibleGlobal(const QWidget* widget, const QRect& rect) {
        QRect shown(widget->mapToGlobal(rect.topLeft()), rect.size());
        for (const QWidget* outer = widget; outer != nullptr; outer = outer->parentWidget()) {
            shown &= QRect(outer->mapToGlobal(QPoint(0, 0)), outer->size());
            if (outer->isWindow()) break;
        }
        return shown;
    }

    static void describe(const QWidget* widget, const QWidget* window, QByteArray& out) {
        const QRect rect = visibleGlobal(widget, widget->rect());
        if (rect.isEmpty()) return;
        QJsonObject object{{"class", widget->metaObject()->className()},
                           {"name", widget->objectName()},
                           {"enabled", widget->isEnabled()},
                           {"focus", widget->hasFocus()},
                           {"text", textOf(widget)}};
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
            button != nullptr && button->isCheckable()) {
            object.insert("checked", button->isChecked());
        }
        line(object, window, rect, out);

        if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                const QRect tab = visibleGlobal(tabs, tabs->tabRect(i));
                if (tab.isEmpty()) continue;
                line({{"class", "tab"},
                      {"name", widget->objectName()},
                      {"enabled", tabs->isTabEnabled(i)},
                      {"checked", tabs->currentIndex() == i},
                      {"text", tabs->tabText(i)}},
                     window, tab, out);
            }
        }
        if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
            int reported = 0;
            describeRows(view, view->rootIndex(), window, reported, out);
        }
    }

    static void describeRows(const QAbstractItemView* view, const QModelIndex& parent,
                             const QWidget* window, int& reported, QByteArray& out) {
        const QAbstractItemModel* model = view->model();
        if (model == nullptr) return;
        const auto* tree = qobject_cast<const QTreeView*>(view);
        for (int row = 0; row < model->rowCount(parent) && reported < kMaxRows; ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QRect rect = visibleGlobal(view->viewport(), view->visualRect(index));
            ++reported;
            QStringList texts;
            for (int column = 0; column < model->columnCount(parent); ++column) {
                texts << model->index(row, column, parent).data().toString();
            }
            line({{"class", "item"},
                  {"name", view->objectName()},
                  {"enabled", (model->flags(index) & Qt::ItemIsEnabled) != 0},
                  {"checked",
                   view->selectionModel() != nullptr && view->selectionModel()->isSelected(index)},
                  {"text", texts.join('\t')},
                  {"depth", depthOf(index)}},
                 window, rect, out);
            if (tree != nullptr && tree->isExpanded(index)) {
                describeRows(view, index, window, reported, out);
            }
        }
    }

    static int depthOf(QModelIndex index) {
        int depth = 0;
        while (index.parent().isValid()) {
            index = index.parent();
            ++depth;
        }
        return depth;
    }

    QLocalServer m_server;
};

}  // namespace

class WidgetProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "widget_probe.json")
  public:
    QObject* create(const QString& key, const QString& parameters) override {
        if (key.compare(QLatin1String("harborlineprobe"), Qt::CaseInsensitive) != 0) {
            return nullptr;
        }
        return new WidgetProbe(parameters);
    }
};

#include "widget_probe.moc"
