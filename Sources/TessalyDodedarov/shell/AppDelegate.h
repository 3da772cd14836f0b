#pragma once

#include "display/HotKey.h"
#include "model/AppModel.h"

#include <QObject>

#include <memory>
#include <vector>

class KeepAwake;
class MenuBarLabel;
class MenuContent;
class CaptionPanelController;
class QSystemTrayIcon;
class SpellChecker;
class TraditionalChinese;
class UnixSignalWatcher;

// Receives the launch and wires the application together: the tray icon and its menu, the
// platform services behind the model's hooks, the caption panel, the hot keys and the first-run
// rule. Owned by main(); lives until quit.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // `endpoints`: where the shared model's services are; the product's unless a test build
    // takes them from its environment.
    explicit AppDelegate(Endpoints endpoints = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The model to wire, when one is given before launching; else the launch makes the shared
    // one with the desktop's services.
    AppModel *model = nullptr;

    // `platform` with the desktop's services in place of the defaults: pages, the microphone,
    // keep-awake, key checks, browser tabs, the dictionary, the file manager, glyph widths and
    // the settings window. The key checks go to `platform`'s endpoints. The launch makes the
    // shared model with it, on the delegate's endpoints.
    AppModel::Platform desktopPlatform(AppModel::Platform platform = {}) const;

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

    MenuContent *m_menu = nullptr;
    MenuBarLabel *m_label = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    UnixSignalWatcher *m_signals = nullptr;
    // Made with the delegate, as the platform's hooks refer to them, but not its children: the
    // launch's first child is the signal watcher.
    std::unique_ptr<SpellChecker> m_spell;
    std::unique_ptr<KeepAwake> m_keepAwake;
    std::shared_ptr<TraditionalChinese> m_traditional;
    std::vector<std::unique_ptr<HotKey>> m_hotKeys;
    CaptionPanelController *m_panel = nullptr;
    Endpoints m_endpoints;
};
