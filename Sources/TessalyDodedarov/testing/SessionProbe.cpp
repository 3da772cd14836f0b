/*
 * Lets tests read the running application's state from outside over the session D-Bus: running
 * flag, text size, keys, the caption panel's window id, history scrolling and text, and whether
 * settings are shown. Each property finds the caption panel anew among the top-level widgets and
 * falls back to 0, -1, false or empty text when no panel or history view exists.
 * `useTestAddresses` is separate: it takes service addresses and an extra certificate authority
 * from environment variables.
 */
#include "testing/SessionProbe.h"

#include "display/CaptionPanel.h"
#include "display/HistoryTextView.h"
#include "model/AppModel.h"
#include "shell/SettingsView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QScrollBar>
#include <QSslConfiguration>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace {

// The caption panel as the desktop sees it: the application's top-level window of that kind.
CaptionPanel *captionPanel()
{
    // The first matching window wins; none gives null, which each property turns into its fallback
    // value.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *panel = qobject_cast<CaptionPanel *>(window))
            return panel;
    return nullptr;
}

HistoryTextView *history()
{
    CaptionPanel *panel = captionPanel();
    return panel ? panel->findChild<HistoryTextView *>() : nullptr;
}

} // namespace

Endpoints SessionProbe::useTestAddresses()
{
    Endpoints endpoints;
    // An unset or empty variable keeps the default address.
    const auto take = [](const char *name, QUrl &address) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            address = QUrl(value);
    };
    take("DODEDAROV_TEST_SCRIBE_URL", endpoints.scribe);
    take("DODEDAROV_TEST_DEEPSEEK_URL", endpoints.deepSeek);
    take("DODEDAROV_TEST_ELEVENLABS_URL", endpoints.elevenLabs);
    // The fakes' own certificate authority, so that the services can be reached over TLS as
    // the real ones are.
    const QString authority = qEnvironmentVariable("DODEDAROV_TEST_CA_FILE");
    if (!authority.isEmpty()) {
        // Adds to the process-wide default TLS configuration rather than replacing it; connections
        // that start later take it up.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificates(authority);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    return endpoints;
}

SessionProbe::SessionProbe(QObject *parent)
    : QObject(parent)
{
}

bool SessionProbe::publish()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Registers the object before the name; if the object fails, short-circuiting leaves the name
    // unclaimed. Only properties are exported.
    return bus.registerObject(QStringLiteral("/SessionProbe"), this, QDBusConnection::ExportAllProperties)
        && bus.registerService(QStringLiteral("com.tessalab.dodedarov.SessionProbe"));
}

bool SessionProbe::running() const
{
    return AppModel::shared()->running();
}

double SessionProbe::chineseSize() const
{
    return AppModel::shared()->preferences().appearance().chineseSize;
}

qulonglong SessionProbe::panelWindow() const
{
    CaptionPanel *panel = captionPanel();
    return panel ? qulonglong(panel->winId()) : 0;
}

int SessionProbe::historyValue() const
{
    const HistoryTextView *text = history();
    // -1 tells a missing view apart from a scroll position of 0.
    return text ? text->verticalScrollBar()->value() : -1;
}

int SessionProbe::historyMaximum() const
{
    const HistoryTextView *text = history();
    return text ? text->verticalScrollBar()->maximum() : -1;
}

bool SessionProbe::newestInView() const
{
    const HistoryTextView *text = history();
    // A hidden view never counts as showing its newest text.
    if (!text || !text->isVisible())
        return false;
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    // The last visible character, past any trailing blank.
    while (cursor.position() > 0) {
        const QChar before = text->document()->characterAt(cursor.position() - 1);
        if (!before.isSpace() && before != QChar::ParagraphSeparator)
            break;
        cursor.movePosition(QTextCursor::PreviousCharacter);
    }
    // A document of only blanks has no newest character to show.
    if (cursor.position() == 0)
        return false;
    // Selects the last non-blank character so that its cursor rectangle marks where the glyph
    // sits; a glyph partly outside the viewport counts as not in view.
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    const QRect glyph = text->cursorRect(cursor);
    return text->viewport()->rect().contains(glyph);
}

QString SessionProbe::newestText() const
{
    const HistoryTextView *text = history();
    if (!text)
        return {};
    // Walks back from the last block past blocks of only whitespace and returns the block's text
    // untrimmed.
    for (QTextBlock block = text->document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (!block.text().trimmed().isEmpty())
            return block.text();
    }
    return {};
}

QString SessionProbe::historyText() const
{
    const HistoryTextView *text = history();
    return text ? text->toPlainText() : QString();
}

bool SessionProbe::keysKnown() const
{
    return AppModel::shared()->keys().keysKnown();
}

bool SessionProbe::settingsShown() const
{
    // Seen as the user sees it: a shown window that holds the settings page.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        // Only a direct child counts; a settings page nested deeper in a window is not found.
        return window->isVisible() && window->findChild<SettingsView *>(QString(), Qt::FindDirectChildrenOnly);
    });
}
