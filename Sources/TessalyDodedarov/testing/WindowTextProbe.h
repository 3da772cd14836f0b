#pragma once

#include <QObject>
#include <QVariantMap>

// Built only into the application made for the test suite (DODEDAROV_TEST_SERVICES), never
// into the one users run. The texts this process's windows show and the faces that draw their
// Han characters, which a test cannot read from the X server. Exported at "/WindowTexts" on the
// process's own connection to the session bus (found by its process id) from the moment the
// application object exists: a second start, which never gets as far as the launch and whose
// well-known names the running copy holds, is read as well as the first.
class WindowTextProbe final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessalab.dodedarov.WindowTextProbe")
    Q_PROPERTY(QVariantMap hanFaces READ hanFaces)

public:
    using QObject::QObject;

    bool publish();

    // Each text a visible label of a visible window shows, with the families of the faces its
    // Han characters are drawn in (a list of strings; empty for a text without any).
    QVariantMap hanFaces() const;
};
