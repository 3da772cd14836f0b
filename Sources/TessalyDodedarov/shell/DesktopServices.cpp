/*
 * Fills the meeting model's platform hooks with desktop implementations, and starts the dictionary
 * load once a meeting runs. platform() takes a Platform by value, overwrites each hook with a
 * lambda that forwards to a desktop helper, and returns the result. The key checks keep the
 * endpoints already set on the value that was passed in. Hooks that reach the spell checker or the
 * keep-awake object hold QPointers to them, so those hooks stay callable after this object is
 * gone.
 */
#include "shell/DesktopServices.h"

#include "accounts/KeyCheck.h"
#include "display/CaptionMetrics.h"
#include "intelligence/BrowserTab.h"
#include "intelligence/MaterialReader.h"
#include "platform/FileReveal.h"
#include "platform/KeepAwake.h"
#include "platform/SpellChecker.h"
#include "shell/SettingsWindowController.h"
#include "speech/MicrophoneCapture.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

DesktopServices::DesktopServices()
    : m_spell(std::make_unique<SpellChecker>())
    , m_keepAwake(std::make_unique<KeepAwake>())
{
}

DesktopServices::~DesktopServices() = default;

AppModel::Platform DesktopServices::platform(AppModel::Platform platform) const
{
    // Asynchronous services answer on the main thread: each is given the application object
    // as its context where it takes one.
    platform.fetchPage = [](const QUrl &url, std::function<void(const AppModel::OptionalText &)> done) {
        MaterialReader::fetchPage(url, [done](const std::optional<QString> &page) { done(page); });
    };
    platform.requestMicrophone = [](std::function<void(bool)> done) { MicrophoneCapture::ensurePermission(done); };
    // If the hook is still held after the KeepAwake object is destroyed, the QPointer reads null
    // and the call does nothing.
    platform.setKeepAwake = [keep = QPointer<KeepAwake>(m_keepAwake.get())](bool on) {
        if (keep)
            keep->set(on);
    };
    // The endpoints are copied when platform() runs, so changing the returned platform's endpoints
    // afterwards does not redirect the key checks.
    platform.checkKey = [endpoints = platform.endpoints](KeyProvider provider, const QString &key,
                                                         std::function<void(const KeyStatus &)> done) {
        KeyCheck::check(endpoints, provider, key, [done](const KeyStatus &status) { done(status); });
    };
    platform.fetchBalance = [endpoints = platform.endpoints](KeyProvider provider, const QString &key,
                               std::function<void(const std::optional<BalanceInfo> &)> done) {
        KeyCheck::balance(endpoints, provider, key, [done](const std::optional<BalanceInfo> &info) { done(info); });
    };
    platform.currentBrowserPage = [](std::function<void(const std::optional<QUrl> &)> done) {
        BrowserTab::current(qApp, [done](std::optional<QUrl> url) { done(url); });
    };
    platform.browserTabs = [](std::function<void(const QList<BrowserTabs::Tab> &)> done) {
        BrowserTab::allTabs(qApp, [done](const QList<BrowserTabs::Tab> &tabs) { done(tabs); });
    };
    // Until the dictionary has loaded every word counts as a word.
    platform.isDictionaryWord = [spell = QPointer<SpellChecker>(m_spell.get())](const QString &word) {
        // A checker that has already been destroyed also answers true, the same as one whose
        // dictionary has not loaded.
        return spell ? spell->isWord(word) : true;
    };
    platform.revealFile = [](const QString &path) { FileReveal::revealFiles({QUrl::fromLocalFile(path)}); };
    platform.measurer = [](double fontSize) { return CaptionMetrics::measurer(fontSize); };
    platform.showSettings = [] { SettingsWindowController::shared().show(); };
    platform.openFolder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    return platform;
}

// Loads at once if the model is already running, and otherwise on each runningChanged that finds
// it running. The load can therefore be asked for more than once.
void DesktopServices::loadDictionaryWhenListening(AppModel &model)
{
    if (model.running())
        m_spell->load();
    // The spell checker is the connection's context, so Qt drops the connection when it is
    // destroyed and the raw pointer in the lambda is not used afterwards. The model must outlive
    // the connection.
    QObject::connect(&model, &AppModel::runningChanged, m_spell.get(), [spell = m_spell.get(), model = &model] {
        if (model->running())
            spell->load();
    });
}
