#include "fakes/FreshProcess.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QTest>

namespace {

// Set in the environment of the fresh process only.
const char *const childVariable = "DODEDAROV_FRESH_PROCESS";

} // namespace

bool FreshProcess::isChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

void FreshProcess::run(const QObject &test)
{
    // The test program's first argument names the class to run; QtTest takes "function:row".
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *row = QTest::currentDataTag())
        function += u':' + QString::fromUtf8(row);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(test.metaObject()->className()), function});
    QVERIFY2(child.waitForStarted(20000), qPrintable(child.errorString()));
    // Well within the test program's own time limit, and long past any wait of one test.
    const bool finished = child.waitForFinished(240000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray printed = child.readAll();
    if (!finished)
        QFAIL(("the fresh process did not end; it printed:\n" + printed).constData());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QFAIL(("the test failed in its fresh process:\n" + printed).constData());
    for (const QByteArray &line : printed.split('\n')) {
        if (line.startsWith("SKIP   :"))
            QSKIP(line.constData());
    }
}
