/*
 * Opens the application's single statistics window: show() builds a FloatingWindow holding a
 * StatsView on first use, and again if that window has been destroyed, then presents it. The view
 * reads the model set in StatsWindowController::model, or AppModel::shared() when none is set.
 */
#include "shell/StatsWindowController.h"

#include "display/FloatingWindow.h"
#include "display/WindowPlacement.h"
#include "model/AppModel.h"
#include "shell/StatsView.h"

#include <QVBoxLayout>

StatsWindowController &StatsWindowController::shared()
{
    // One statistics window for the application: every way of opening it shows the same one.
    static StatsWindowController controller;
    return controller;
}

void StatsWindowController::show()
{
    // m_window is a QPointer, so it becomes null once the window is destroyed, and the next show()
    // builds a new one.
    if (!m_window) {
        AppModel &current = model ? *model : *AppModel::shared();
        m_window = new FloatingWindow;
        m_window->setWindowTitle(QStringLiteral("泰萨利字幕 · 本场统计"));
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = new StatsView(current, m_window);
        layout->addWidget(m_view);
        m_window->setMinimumSize(440, 480);
        m_window->resize(520, 600);
    }
    WindowPlacement::present(m_window);
}
