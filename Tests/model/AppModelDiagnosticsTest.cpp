#include "TestMain.h"

#include "fakes/ModelRig.h"
#include "fakes/TextFile.h"
#include "platform/Keychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

using Heard = ModelRig::Heard;

QString value(const Diagnostics::Pairs &pairs, const QString &label)
{
    for (const auto &[key, text] : pairs)
        if (key == label)
            return text;
    return QStringLiteral("<none>");
}

QStringList labels(const Diagnostics::Pairs &pairs)
{
    QStringList out;
    for (const auto &[key, text] : pairs)
        out.append(key);
    return out;
}

// The analysis request's system message, as the product's analyst prompt reads, with the
// platform named as Linux.
QString analysisPrompt()
{
    return QStringLiteral(
        "你是一个 Linux 实时字幕翻译软件（系统声音 → ElevenLabs 语音识别 → 断句 → DeepSeek 翻译成中文；会中有“边听边研究”、近音纠正，会后有校对）的质量分析员。\n"
        "下面是一场会议的自查报告（软件按规则挑出的可疑点、研究和纠正的记录、性能），以及会议记录的节选。\n"
        "先了解这些情况，免得误判：\n"
        "- 原文一行是逐字识别结果，口吃、重复（in, in, in）、说了一半的词是故意保留的；翻译时模型会把它们理顺。只有译文受影响时才算问题。\n"
        "- “—— 换人 ——”来自说话人识别。访谈、问答里提问和回答交替是正常的；只有前后内容明显是同一个人在继续说时才算误判，拿不准就不要列。\n"
        "- 讲者本人的名字常常只出现在网页简介里，原文里没说出来是正常的。\n"
        "- 翻译请求数包括：一句话分几次接续翻译、半句合成整句重译、研究、查词、判断网页、会后校对，比段数多是正常的。\n"
        "- 软件已有：删口头禅、近音纠正、研究后回改字幕并重译、数字核对重译、半句合成整句、去掉重复片段、会后校对。建议要具体到这些机制哪里不够，或者缺什么。\n"
        "请找出这一场最主要的 3～6 个问题，按影响大小排序。每个问题写：\n"
        "- 现象（附 1～2 个例子，带时间）；\n"
        "- 出在哪一环：识别 / 断句 / 换人判断 / 翻译 / 研究与纠正 / 校对 / 性能；\n"
        "- 可能的原因；\n"
        "- 具体的改进建议（改规则、改提示词、调参数、加检查），写给开发者看。\n"
        "只根据材料说话，拿不准就说明。最后用一句话总结这场的整体质量。用中文，Markdown 列表。");
}

QString diagnosticsFolder(const ModelRig &rig)
{
    return QDir(rig.recordsFolder()).filePath(QStringLiteral("诊断"));
}

// The name the diagnostics files of the meeting whose record is `record` begin with.
QString baseName(const QString &record)
{
    return QFileInfo(record).completeBaseName();
}

// The "- label：value" rows of one section ("## 性能和花费", "## 设置") of a meeting's report.
Diagnostics::Pairs sectionRows(const QString &report, const QString &heading)
{
    Diagnostics::Pairs rows;
    const QStringList lines = report.split(u'\n');
    qsizetype i = lines.indexOf(QStringLiteral("## ") + heading);
    if (i < 0)
        return rows;
    for (++i; i < lines.size() && !lines.at(i).startsWith(QStringLiteral("## ")); ++i) {
        const QString &line = lines.at(i);
        const qsizetype colon = line.indexOf(u'：');
        if (line.startsWith(QStringLiteral("- ")) && colon > 2)
            rows.append({line.mid(2, colon - 2), line.mid(colon + 1)});
    }
    return rows;
}

// The rows the report reads from the meeting's statistics: the report's own figures (the
// lines' latencies, the stops) left out.
Diagnostics::Pairs statsRows(const QString &report)
{
    Diagnostics::Pairs rows = sectionRows(report, QStringLiteral("性能和花费"));
    rows.removeIf([](const auto &row) {
        return row.first == QStringLiteral("出字延迟") || row.first == QStringLiteral("停止、出错、换密钥");
    });
    return rows;
}

// Whether the diagnostics of the meeting that ended are done: written, and analysed when asked.
bool diagnosticsDone(const AppModel &model)
{
    const std::optional<QString> status = model.diagnosticsStatus();
    return status && !status->endsWith(QStringLiteral("分析…"));
}

// Ends the meeting as the user does, without proofreading, and answers its report once written.
QString endedMeetingReport(ModelRig &rig)
{
    AppModel &model = rig.model();
    const QString record = rig.recordFile(rig.wallNow);
    model.preferences().setProofreadAfterMeeting(false);
    model.endMeeting();
    if (!QTest::qWaitFor([&] { return diagnosticsDone(model); }, 20000))
        return {};
    return TextFile::read(QDir(diagnosticsFolder(rig)).filePath(baseName(record) + QStringLiteral(" 诊断.md")));
}

// Research and quick checks asked of the test's service are answered with nothing found.
void answerResearch(ModelRig &rig)
{
    rig.deepSeek.answerFor = [](const FakeDeepSeekServer::Request &request) -> std::optional<FakeDeepSeekServer::Script> {
        const QString text = request.contents().join(u'\n');
        if (text.contains(QStringLiteral("确认几个拿不准的词")) || text.contains(QStringLiteral("理解正在进行的会议或视频")))
            return FakeDeepSeekServer::stream({QStringLiteral("{}")});
        return std::nullopt;
    };
}

// One tick of the listening model at `rig.now`, and the research it starts answered.
bool researchAt(ModelRig &rig, const QString &asking)
{
    AppModel &model = rig.model();
    rig.tick();
    if (!model.researchStatus() || !model.researchStatus()->startsWith(asking))
        return false;
    return QTest::qWaitFor([&] {
        return !model.researchStatus() || !model.researchStatus()->startsWith(QStringLiteral("正在"));
    }, 20000);
}

QString repeated(const QString &word, int words)
{
    QStringList list;
    for (int i = 0; i < words; ++i)
        list.append(word);
    return list.join(u' ');
}

} // namespace

// The diagnostics of a meeting through the model: the report's rows, the files in "诊断", the
// status line, the analysis request and revealing the folder.
class AppModelDiagnosticsTest final : public QObject {
    Q_OBJECT

private slots:
    void reportRows()
    {
        ModelRig rig;
        // Sentence merges and research are asked of the service only with a key.
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-diag"));
        answerResearch(rig);
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        // Two translations that lost their numbers, re-checked; three half sentences, each
        // finished by the next line, merged; enough words for research; a word no dictionary
        // knows, checked quickly.
        QVERIFY(rig.speak({
            {QStringLiteral("We sold 300 units in 2024."), QStringLiteral("我们卖了很多台。"), Heard::Answer::translated,
             QString(), QStringLiteral("我们在2024年卖了300台。")},
            {QStringLiteral("Revenue grew by 12 percent."), QStringLiteral("收入增长了。"), Heard::Answer::translated,
             QString(), QStringLiteral("收入增长了12%。")},
            {QStringLiteral("so what we decided"), QStringLiteral("所以我们决定"), Heard::Answer::translated, QString(),
             std::nullopt, QStringLiteral("所以我们决定的是等待。")},
            {QStringLiteral("is to wait."), QStringLiteral("是等待。")},
            {QStringLiteral("and what the board wanted"), QStringLiteral("而董事会想要的"), Heard::Answer::translated,
             QString(), std::nullopt, QStringLiteral("而董事会想要的是一个计划。")},
            {QStringLiteral("was a plan."), QStringLiteral("是一个计划。")},
            {QStringLiteral("but what the team asked for"), QStringLiteral("但团队要求的"), Heard::Answer::translated,
             QString(), std::nullopt, QStringLiteral("但团队要求的是更多时间。")},
            {QStringLiteral("was more time."), QStringLiteral("是更多时间。")},
            {repeated(QStringLiteral("alpha"), 120) + u'.', QStringLiteral("译文")},
        }));
        rig.platform.isDictionaryWord = [](const QString &word) { return word.toLower() != QLatin1String("zorblax"); };
        QVERIFY(rig.speak({{QStringLiteral("We met Zorblax today."), QStringLiteral("我们今天见了佐布拉克斯。")}}));
        // The quick check waits a moment for more words; research comes every few minutes.
        rig.now += 10;
        QVERIFY(researchAt(rig, QStringLiteral("正在查：Zorblax")));
        rig.now += 150;
        QVERIFY(researchAt(rig, QStringLiteral("正在研究")));
        SessionStats stats;
        stats.requests = 40;
        stats.promptTokens = 3400;
        stats.cachedTokens = 1200;
        stats.completionTokens = 560;
        QVERIFY(model.stats().requests <= stats.requests);
        rig.reportStats(stats);

        const QString report = endedMeetingReport(rig);
        const Diagnostics::Pairs rows = statsRows(report);
        QCOMPARE(value(rows, QStringLiteral("翻译请求")),
                 QStringLiteral("40 次，输入 3400 token（缓存命中 1200），输出 560 token"));
        QCOMPARE(value(rows, QStringLiteral("识别计费")), QString::asprintf("%.0f 秒", model.billedSeconds()));
        QCOMPARE(value(rows, QStringLiteral("数字核对重译")), QStringLiteral("2 句"));
        QCOMPARE(value(rows, QStringLiteral("半句合成整句")), QStringLiteral("3 次"));
        QCOMPARE(value(rows, QStringLiteral("定时研究")), QStringLiteral("1 次"));
        QCOMPARE(value(rows, QStringLiteral("即时研究")), QStringLiteral("1 次，查了 1 个词"));
        // Every line shown came with its latency.
        QVERIFY(!model.stats().latencies.isEmpty());
        QCOMPARE(value(rows, QStringLiteral("出字的句数")), QString::number(model.stats().latencies.size()));
        QCOMPARE(rows.size(), 7);

        const Diagnostics::Pairs settings = sectionRows(report, QStringLiteral("设置"));
        QCOMPARE(value(settings, QStringLiteral("边听边研究")), QStringLiteral("开"));
        QCOMPARE(value(settings, QStringLiteral("联网搜索")), QStringLiteral("开"));
        QCOMPARE(value(settings, QStringLiteral("繁体")), QStringLiteral("否"));
        QCOMPARE(value(settings, QStringLiteral("声音来源")), QStringLiteral("system"));
    }

    // A meeting whose lines never got a translation has no latencies: their row is left out.
    // The settings are as they were when the meeting ended.
    void reportRowsWithoutLatencies_data()
    {
        QTest::addColumn<bool>("webSearch");
        QTest::addColumn<QString>("shown");
        QTest::newRow("web search") << true << QStringLiteral("开");
        QTest::newRow("no web search") << false << QStringLiteral("关");
    }
    void reportRowsWithoutLatencies()
    {
        QFETCH(bool, webSearch);
        QFETCH(QString, shown);
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(rig.speak({{QStringLiteral("Hello."), QString(), Heard::Answer::failed}}));
        model.preferences().setResearchWebSearch(webSearch);
        const QString report = endedMeetingReport(rig);
        QVERIFY(model.stats().latencies.isEmpty());
        QCOMPARE(labels(statsRows(report)),
                 (QStringList{QStringLiteral("翻译请求"), QStringLiteral("识别计费"), QStringLiteral("数字核对重译"),
                              QStringLiteral("半句合成整句"), QStringLiteral("定时研究"), QStringLiteral("即时研究")}));
        QCOMPARE(value(sectionRows(report, QStringLiteral("设置")), QStringLiteral("联网搜索")), shown);
    }

    void rejectedSearchRow()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-diag"));
        rig.deepSeek.enqueue(FakeDeepSeekServer::error(422));
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{}")}));
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        QList<Heard> lines;
        for (int i = 0; i < 130; ++i)
            lines.append({QStringLiteral("word."), QStringLiteral("词")});
        QVERIFY(rig.speak(lines));
        rig.now += 150;
        QVERIFY(researchAt(rig, QStringLiteral("正在研究")));
        QCOMPARE(value(sectionRows(endedMeetingReport(rig), QStringLiteral("设置")), QStringLiteral("联网搜索")),
                 QStringLiteral("开（接口拒绝，已改不联网）"));
        QVERIFY(model.diagnosticsStatus());
    }

    // A meeting that heard nothing, and one ended with diagnostics switched off, leave no
    // diagnostics: only the next meeting's files are in the folder, and only its status shows.
    void switchedOffOrEmpty_data()
    {
        QTest::addColumn<bool>("heard");
        QTest::newRow("nothing heard") << false;
        QTest::newRow("switched off") << true;
    }
    void switchedOffOrEmpty()
    {
        QFETCH(bool, heard);
        ModelRig rig;
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        QStringList statuses;
        QObject::connect(&model, &AppModel::diagnosticsStatusChanged, &model,
                         [&] { statuses.append(model.diagnosticsStatus().value_or(QString())); });
        rig.beginMeeting();
        if (heard) {
            QVERIFY(rig.speak({{QStringLiteral("Hi."), QStringLiteral("嗨。")}}));
            model.preferences().setDiagnosticsEnabled(false);
        }
        model.endMeeting();
        QVERIFY(!model.meetingActive());

        // The next meeting, a minute later, with diagnostics on: its files come after anything
        // the first meeting's end would have written.
        rig.wallNow = rig.wallNow.addSecs(60);
        model.preferences().setDiagnosticsEnabled(true);
        QVERIFY(rig.speak({{QStringLiteral("Hello."), QStringLiteral("你好。")}}));
        const QString next = baseName(rig.recordFile(rig.wallNow));
        QVERIFY(!endedMeetingReport(rig).isEmpty());
        QCOMPARE(QDir(diagnosticsFolder(rig)).entryList(QDir::Files, QDir::Name),
                 (QStringList{next + QStringLiteral(" 事件.jsonl"), next + QStringLiteral(" 诊断.json"),
                              next + QStringLiteral(" 诊断.md"), QStringLiteral("汇总.md")}));
        QVERIFY(!statuses.isEmpty());
        for (const QString &status : std::as_const(statuses))
            QVERIFY2(status.contains(next + QStringLiteral(" 诊断.md")), qPrintable(status));
    }

    void reportWithAnalysis()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-diag"));
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("- 问题一"), QStringLiteral("：识别")}));
        QString revealed;
        rig.platform.revealFile = [&](const QString &path) { revealed = path; };
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setOpenRecordsAfterMeeting(false);
        const QString folder = diagnosticsFolder(rig);
        model.revealDiagnostics();
        QCOMPARE(revealed, folder);
        QVERIFY(QDir(folder).exists());

        // A record longer than 20,000 characters goes into the request cut.
        QList<Heard> heard;
        for (int i = 0; i < 400; ++i)
            heard.append({QStringLiteral("Sentence number %1 of the talk.").arg(i), QStringLiteral("第 %1 句。").arg(i)});
        QVERIFY(rig.speak(heard));
        const QString name = baseName(rig.recordFile(rig.wallNow));
        // The files are built and written off the main thread; each status arrives as it is reached.
        QStringList statuses;
        QObject::connect(&model, &AppModel::diagnosticsStatusChanged, &model,
                         [&] { statuses.append(model.diagnosticsStatus().value_or(QString())); });
        model.endMeeting();
        // Nothing of the report is built on the main thread: ending the meeting returns first.
        QVERIFY(statuses.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 2, 20000);
        QVERIFY2(statuses.first().startsWith(QStringLiteral("已生成诊断报告“") + name + QStringLiteral(" 诊断.md”（")),
                 qPrintable(statuses.first()));
        QVERIFY(statuses.first().endsWith(QStringLiteral(" 个可疑点），正在请 DeepSeek 分析…")));
        QVERIFY(statuses.last().endsWith(QStringLiteral("，含 DeepSeek 自动分析）")));
        for (const QString &file : {name + QStringLiteral(" 事件.jsonl"), name + QStringLiteral(" 诊断.json"),
                                    QStringLiteral("汇总.md"), name + QStringLiteral(" 诊断.md")})
            QVERIFY2(QFile::exists(QDir(folder).filePath(file)), qPrintable(file));
        QVERIFY(TextFile::read(QDir(folder).filePath(QStringLiteral("汇总.md"))).contains(name));
        QVERIFY(TextFile::read(QDir(folder).filePath(name + QStringLiteral(" 诊断.md"))).contains(QStringLiteral("- 问题一：识别")));
        // The record the ended meeting wrote, from its first entry on: once its last line is
        // saved (a save runs on the writer's own thread), it holds all of them.
        const QString lastHeard = heard.constLast().english;
        const QString record = rig.recordBodyWith(lastHeard);
        QVERIFY(record.contains(lastHeard));
        QVERIFY(record.size() > 20000);

        QCOMPARE(rig.deepSeek.requests().size(), 1);
        const FakeDeepSeekServer::Request request = rig.deepSeek.requests().first();
        QCOMPARE(request.contents().first(), analysisPrompt());
        const QString user = request.contents().last();
        QVERIFY(user.startsWith(QStringLiteral("【自查报告】\n")));
        const qsizetype at = user.indexOf(QStringLiteral("\n\n【会议记录节选】\n"));
        QVERIFY(at > 0);
        QCOMPARE(user.mid(at + 11), record.left(20000));
        QVERIFY(!user.contains(QStringLiteral("sk-diag")));

        model.revealDiagnostics();
        QCOMPARE(revealed, QDir(folder).filePath(QStringLiteral("汇总.md")));
    }

    void reportWriteFails()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        QVERIFY(QDir().mkpath(rig.recordsFolder()));
        // A file where the folder should be: nothing can be written into it.
        QFile blocker(diagnosticsFolder(rig));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(rig.speak({{QStringLiteral("Hello."), QStringLiteral("你好。")}}));
        model.endMeeting();
        QTRY_COMPARE_WITH_TIMEOUT(model.diagnosticsStatus(), std::optional<QString>(QStringLiteral("诊断报告保存失败")),
                                  20000);
    }
};

DODEDAROV_TEST(AppModelDiagnosticsTest)
#include "AppModelDiagnosticsTest.moc"
