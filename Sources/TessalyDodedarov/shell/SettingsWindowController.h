#pragma once

#include "display/FloatingWindow.h"
#include "shell/SettingsView.h"

#include <QPointer>

class AppModel;
class FloatingWindow;
class SettingsView;

// The settings window: built on the first show() and kept (closing only hides it), so typed
// key text and the last update check survive. Every show() checks the stored keys again and
// presents the window on the user's screen. Main thread only.
class SettingsWindowController final {
public:
    static SettingsWindowController &shared();

    void show();

    // The model the window shows: the one the application delegate launched with, else
    // AppModel::shared(). One for the process, as the window and the meeting model are.
    static inline AppModel *model = nullptr;

private:
    SettingsWindowController() = default;

    QPointer<FloatingWindow> m_window;
    QPointer<SettingsView> m_view;
};
