#pragma once

#include "display/FloatingWindow.h"
#include "shell/StatsView.h"

#include <QPointer>

class AppModel;
class FloatingWindow;
class StatsView;

// The statistics window: built on the first show() and kept; closing only hides it.
class StatsWindowController final {
public:
    static StatsWindowController &shared();

    void show();

    // The model the window shows: the one the application delegate launched with, else
    // AppModel::shared(). One for the process, as the window and the meeting model are.
    static inline AppModel *model = nullptr;

private:
    StatsWindowController() = default;

    QPointer<FloatingWindow> m_window;
    QPointer<StatsView> m_view;
};
