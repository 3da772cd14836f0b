#include "shell/AppDelegate.h"

#include "shell/DesktopServices.h"

#include "display/CaptionView.h"
#include "shell/chat/ChatWindowController.h"
#include "shell/import/ImportWindowController.h"
#include "model/AppModel.h"
#include "platform/FileReveal.h"
#include "platform/TraditionalChinese.h"
#include "display/CaptionPanelController.h"
#include "platform/UnixSignalWatcher.h"
#include "captions/ChineseScript.h"
#include "shell/MenuBarLabel.h"
#include "shell/MenuContent.h"
#include "shell/SettingsWindowController.h"
#include "shell/StatsWindowController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

// Whether the desktop shows tray icons. Qt's own answer makes a tray icon with a D-Bus connection
// of its own and introspects the status-notifier watcher before it reads the one property it
// rests on: a round of calls that the launch would wait for. That property is read on the
// session bus instead, and only where it says no is Qt asked (for an XEmbed tray, say).
bool trayHostAvailable()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Asking must not start a watcher that is not running.
    get.setAutoStartService(false);
    const QDBusReply<QDBusVariant> host = QDBusConnection::sessionBus().call(get);
    if (host.isValid() && host.value().variant().toBool())
        return true;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

AppDelegate::AppDelegate(AppModel &model, DesktopServices &desktop, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_desktop(desktop)
{
}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::needsSettingsAtLaunch(const AppModel &model)
{
    if (!model.keys().hasElevenLabsKey())
        return true;
    if (model.keys().hasTranslationKey())
        return false;
    return model.preferences().mode() != DisplayMode::english;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A termination signal from here on ends the application through quit (and so saves);
    // taken first, as a signal before it would end the process where it stands.
    m_signals = new UnixSignalWatcher(this);
    connect(m_signals, &UnixSignalWatcher::terminationRequested, qApp, &QCoreApplication::quit);

    const bool trayHost = trayHostAvailable();

    AppModel &shared = m_model;
    SettingsWindowController::model = &shared;
    StatsWindowController::model = &shared;
    ChatWindowController::model = &shared;
    ImportWindowController::shared().endpoints = shared.platform().endpoints;

    // The tray icon is made first, as the menu-bar item exists before the launch steps run,
    // but shown once they have: a user takes the icon as the sign that the application is
    // ready, and a hot key pressed at once must already be grabbed.
    m_menu = new MenuContent(shared, this);
    m_label = new MenuBarLabel(shared, this);
    if (trayHost) {
        m_tray = new QSystemTrayIcon(m_label->icon(), this);
        m_tray->setToolTip(QStringLiteral("泰萨利字幕"));
        m_tray->setContextMenu(m_menu->menu());
        connect(m_label, &MenuBarLabel::iconChanged, m_tray, [this] { m_tray->setIcon(m_label->icon()); });
        // A left click pops the menu up too: the menu is the only way in.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                m_menu->menu()->popup(QCursor::pos());
        });
    }

    followModel(shared);

    registerHotKeys(shared);
    if (m_tray)
        m_tray->show();
    // The keyring's first answer is slow, and asking it while the steps above talk to the
    // desktop slowed them: the keys are asked for now, and arrive on their own (hot keys that
    // need a key meanwhile wait for the keyring's answer).
    shared.keys().readStoredKeys();

    // The captions, shown from the next turn of the event loop on. Made once the icon is up:
    // nothing reaches the panel before that turn, a click on the icon included, and the icon
    // does not wait for the panel's widgets. The panel's right-click menu is the tray's, so that
    // desktops without a tray host still reach every entry.
    m_panel = new CaptionPanelController(&shared, this);
    m_panel->setContextMenu(m_menu->menu());

    // Without a tray icon the settings window is the only way in. Otherwise it opens when the
    // keys are missing, which is known once the keyring has answered.
    if (!m_tray) {
        SettingsWindowController::shared().show();
    } else if (shared.keys().keysKnown()) {
        if (needsSettingsAtLaunch(shared))
            SettingsWindowController::shared().show();
    } else {
        connect(&shared.keys(), &ServiceKeys::keysKnownChanged, this, [&shared] {
            if (shared.keys().keysKnown() && needsSettingsAtLaunch(shared))
                SettingsWindowController::shared().show();
        }, Qt::SingleShotConnection);
    }

    // Quitting saves the meeting once, however the end comes: "退出", SIGTERM and SIGINT all
    // end in aboutToQuit, and the session's end asks to commit first. Either way the model
    // keeps the last partial sentence and saves the record; a second call does nothing.
    QPointer<AppModel> guarded(&shared);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [guarded] {
        if (guarded)
            guarded->quitOnce();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [guarded] {
        if (guarded)
            guarded->quitOnce();
    });
}

void AppDelegate::followModel(AppModel &shared)
{
    m_desktop.loadDictionaryWhenListening(shared);
    FileReveal::openFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    // OpenCC loads its tables on the first conversion, not here.
    m_traditional = std::make_shared<TraditionalChinese>();
    ChineseScript::toTraditional = [traditional = m_traditional](const QString &text) {
        return traditional->convert(text);
    };

    // A model made before the launch laid its rows out with the measure it was made with; the
    // panel lays out again only when its width changes, which a panel left at its default width
    // never does.
    shared.relayout();
    CaptionView::showChat = [] { ChatWindowController::shared().show(); };
}

void AppDelegate::registerHotKeys(AppModel &shared)
{
    QPointer<AppModel> guarded(&shared);
    const std::pair<QKeyCombination, HotKey::Action> keys[] = {
        {Qt::CTRL | Qt::ALT | Qt::Key_S, [guarded] { if (guarded) guarded->toggle(); }},
        {Qt::CTRL | Qt::ALT | Qt::Key_Equal, [guarded] { if (guarded) guarded->preferences().adjustFontSize(2.0); }},
        {Qt::CTRL | Qt::ALT | Qt::Key_Minus, [guarded] { if (guarded) guarded->preferences().adjustFontSize(-2.0); }},
    };
    // A combination another program holds is left out; the menu entries still work.
    for (const auto &[combination, action] : keys) {
        if (std::unique_ptr<HotKey> key = HotKey::create(combination, action))
            m_hotKeys.push_back(std::move(key));
    }
}

void AppDelegate::reopen()
{
    AppModel &shared = m_model;
    if (shared.preferences().panelVisible())
        SettingsWindowController::shared().show();
    else
        shared.preferences().setPanelVisible(true);
}
