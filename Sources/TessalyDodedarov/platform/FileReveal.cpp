/*
 * Asks the file manager over the session bus to select the given files, and opens the first file's
 * folder instead when there is no bus or the call fails. The answer is handled later by a
 * self-deleting watcher, so revealFiles returns at once.
 */
#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>

QUrl FileReveal::folderOf(const QUrl &file)
{
    // A non-file URL only loses its last segment, e.g. remote .../a/b.txt gives .../a/.
    if (!file.isLocalFile())
        return file.adjusted(QUrl::RemoveFilename);
    return QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
}

void FileReveal::revealFiles(const QList<QUrl> &files, int timeoutMs)
{
    if (files.isEmpty())
        return;
    const QUrl folder = folderOf(files.first());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    // The interface takes URIs in their encoded form: a Chinese name travels percent-encoded.
    QStringList uris;
    for (const QUrl &file : files)
        uris.append(QString::fromUtf8(file.toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    // The watcher is the lambda's context, so deleting it also disconnects it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}
