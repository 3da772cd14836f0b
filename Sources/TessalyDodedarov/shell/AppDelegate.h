#pragma once

#include "display/HotKey.h"
#include "model/AppModel.h"

#include <QObject>

#include <memory>
#include <vector>

class DesktopServices;
class MenuBarLabel;
class MenuContent;
class CaptionPanelController;
class QSystemTrayIcon;
class TraditionalChinese;
class UnixSignalWatcher;

// Receives the launch and wires the application together: the tray icon and its menu, the
// caption panel, the hot keys, the dictionary's load and the first-run rule. Owned by main();
// lives until quit.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // Wires `model`, made with `desktop`'s services, into the desktop; both outlive the delegate's
    // use of them (the model is deleted last, after the event loop).
    AppDelegate(AppModel &model, DesktopServices &desktop, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // A second start asked to be shown: the caption panel comes back (recognition stays as it
    // was), or the settings window when the panel is already showing.
    void reopen();

    // Whether the settings window opens at launch.
    static bool needsSettingsAtLaunch(const AppModel &model);

private:
    // Wires what follows the model once it exists: the dictionary load and the script converter.
    void followModel(AppModel &model);
    void registerHotKeys(AppModel &model);

    AppModel &m_model;
    DesktopServices &m_desktop;
    MenuContent *m_menu = nullptr;
    MenuBarLabel *m_label = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    UnixSignalWatcher *m_signals = nullptr;
    std::shared_ptr<TraditionalChinese> m_traditional;
    std::vector<std::unique_ptr<HotKey>> m_hotKeys;
    CaptionPanelController *m_panel = nullptr;
};
