#include "common/QtTranslations.h"
#include "display/InterfaceFonts.h"
#include "model/AppModel.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopServices.h"
#include "shell/SingleInstance.h"
#ifdef DODEDAROV_TEST_SERVICES
#include "testing/SessionProbe.h"
#include "testing/WindowTextProbe.h"
#endif

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tessalab"));
    QApplication::setApplicationName(QStringLiteral("dodedarov"));
    QApplication::setApplicationVersion(QStringLiteral(DODEDAROV_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tessaly-dodedarov"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessaly-dodedarov.svg")));
    // A tray app: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QtTranslations::install();
    // Before any text is shown: the message of a second start draws its Chinese in the same
    // face as the windows, not in the locale's fallback.
    InterfaceFonts::install();
#ifdef DODEDAROV_TEST_SERVICES
    WindowTextProbe windowTexts;
    windowTexts.publish();
#endif

    // Before the model exists: a second copy must never bill, grab keys or write records.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::forwarded:
        return 0;
    case SingleInstance::Outcome::noAnswer:
        // Started from a menu, nobody reads the terminal.
        std::fputs("tessaly-dodedarov: another copy is running but does not answer\n", stderr);
        SingleInstance::tellNoAnswer();
        return 1;
    }

    // The model is made with the desktop's services, before anything asks for it (the interface
    // font was installed above); the test build's services are at the addresses its
    // environment gives.
    DesktopServices desktop;
    AppModel::Platform platform;
#ifdef DODEDAROV_TEST_SERVICES
    platform.endpoints = SessionProbe::useTestAddresses();
#endif
    AppModel &model = *AppModel::makeShared(desktop.platform(std::move(platform)));
    AppDelegate delegate(model, desktop);
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::reopen);
    delegate.applicationDidFinishLaunching();
#ifdef DODEDAROV_TEST_SERVICES
    (new SessionProbe(&delegate))->publish();
#endif
    const int status = app.exec();
    // The model's engine stops its worker threads as it goes: that needs a running
    // application, so the model goes before the application object, not among its children.
    delete AppModel::shared();
    return status;
}
