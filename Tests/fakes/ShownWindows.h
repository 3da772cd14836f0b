#pragma once

#include "display/FloatingWindow.h"

#include <QApplication>
#include <QWidget>

// The application's secondary windows found the way a user finds them: among the top-level
// windows, by the page each one holds. A window controller keeps its window to itself, so the
// UI tests look here. Header only: it needs widgets, which the fakes library does not link.
class ShownWindows final {
public:
    ShownWindows() = delete;

    // The page of this type that a floating window holds; nullptr while none was built.
    template <typename View>
    static View *view()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!qobject_cast<FloatingWindow *>(window))
                continue;
            if (auto *found = window->findChild<View *>(QString(), Qt::FindDirectChildrenOnly))
                return found;
        }
        return nullptr;
    }

    // The floating window that holds such a page; nullptr while none was built.
    template <typename View>
    static FloatingWindow *window()
    {
        View *found = view<View>();
        return found ? qobject_cast<FloatingWindow *>(found->window()) : nullptr;
    }
};
