#pragma once

#include <QPointer>

class AppModel;
class ChatView;
class FloatingWindow;

// The chat window: built on the first show() over the meeting model and kept for the run of
// the application; closing only hides it. Opened by the caption panel's ask button and the
// menu. Main thread.
class ChatWindowController final {
public:
    static ChatWindowController &shared();

    void show();

    // The model the window asks: the one the application delegate launched with, else
    // AppModel::shared(). One for the process, as the window and the meeting model are.
    static inline AppModel *model = nullptr;

private:
    ChatWindowController() = default;

    QPointer<FloatingWindow> m_window;
    QPointer<ChatView> m_view;
};
