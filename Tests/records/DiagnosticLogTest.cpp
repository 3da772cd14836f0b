/*
 * Exercises DiagnosticLog and DiagnosticEvent only through their public calls: add, events, count,
 * size, copying a log, the static jsonl, and DiagnosticEvent::jsonLine. Each data-driven slot
 * pairs a _data table with a body that builds a fresh log per row, so every row starts from an
 * empty log. The checks cover the cap on stored events, cutting long field values by
 * user-perceived character, packed storage that reads back exactly and stays well under its packed
 * size on the heap, and the JSON line format. The format checks cover key order, rounding of t,
 * escaping, renaming of fields that clash with kind or t, and the empty line for a t that cannot
 * be written.
 */
#include "TestMain.h"

#include "records/DiagnosticLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes its allocator hands out (GCC ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using Fields = QMap<QString, QString>;
using Events = QList<DiagnosticEvent>;

// Registers the event list as a metatype so QTest::addColumn<Events> and QFETCH can carry whole
// event lists through a data table.
Q_DECLARE_METATYPE(Events)

namespace {

// Concatenates unit the given number of times; zero or a negative count gives an empty string. The
// cut tests use it to build values at and just past the 4000-character limit.
QString repeated(const QString &unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// The bytes the process's heap hands out now, as its allocator counts them.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer, allocations go through its own allocator, so the malloc
    // statistics below would not see them.
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks is glibc's total of bytes in allocated chunks, so a before and after difference
    // gives what was allocated in between and not yet freed.
    return mallinfo2().uordblks;
#endif
}

} // namespace

// QtTest runs each private slot as one test function; a slot ending in _data fills the rows for
// the slot of the same name, which then runs once per row.
class DiagnosticLogTest final : public QObject {
    Q_OBJECT

private slots:
    // Fills the log to exactly maxEvents, then adds one event with a new kind and a far later
    // time. The extra event is dropped, not swapped in for the oldest, so size, both counts and
    // the last t stay as they were. The literal 30000 also pins maxEvents' value.
    void fullLogDropsLaterEvents()
    {
        DiagnosticLog log;
        for (int i = 0; i < DiagnosticLog::maxEvents; ++i)
            log.add(i, QStringLiteral("asr"));
        // At the cap, all 30000 events added by the loop are still present.
        QCOMPARE(log.events().size(), 30000);
        log.add(1e6, QStringLiteral("pause"), {{QStringLiteral("text"), QStringLiteral("late")}});
        QCOMPARE(log.events().size(), 30000);
        QCOMPARE(log.count(QStringLiteral("pause")), 0);
        QCOMPARE(log.count(QStringLiteral("asr")), 30000);
        // The last kept event is the one added at i = 29999, so the event at t = 1e6 never
        // entered.
        QCOMPARE(log.events().last().t, 29999.0);
    }

    // Each row pairs an input value with the part the log must keep: the limit is 4000 characters,
    // and values at or under it pass through whole.
    void fieldValuesAreCut_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("kept");

        const QString a4000 = repeated(QStringLiteral("a"), 4000);
        QTest::newRow("exactly 4000 kept whole") << a4000 << a4000;
        // 4001 characters: only the single b past the limit is lost.
        QTest::newRow("4001 cut to 4000") << a4000 + u'b' << a4000;
        QTest::newRow("short kept") << QStringLiteral("abc") << QStringLiteral("abc");
        // Characters, not UTF-16 units: an emoji is two units, a letter with
        // an accent mark two scalars, and neither may be split.
        const QString smile = QString::fromUtf8("😀");
        QTest::newRow("surrogate pairs count as one")
            << repeated(smile, 4001) << repeated(smile, 4000);
        const QString accented = QStringLiteral("e\u0301");
        // Each e followed by U+0301 is one character made of two UTF-16 units, so 4002 repeats
        // keep 4000 of them, which is 8000 units.
        QTest::newRow("combining sequences count as one")
            << repeated(accented, 4002) << repeated(accented, 4000);
        // 3999 letters and two emoji make 4001 characters. The cut keeps the first emoji whole,
        // giving 4001 UTF-16 units, and drops the second rather than half of it.
        QTest::newRow("cut never ends inside a pair")
            << repeated(QStringLiteral("a"), 3999) + smile + smile
            << repeated(QStringLiteral("a"), 3999) + smile;
    }

    // Puts the row's value under key zh beside a short field x, so the check shows that only the
    // long value is cut, while the short field and the kind pass through, and one event is stored.
    void fieldValuesAreCut()
    {
        QFETCH(QString, value);
        QFETCH(QString, kept);
        DiagnosticLog log;
        log.add(1, QStringLiteral("translated"), {{QStringLiteral("zh"), value}, {QStringLiteral("x"), QStringLiteral("y")}});
        QCOMPARE(log.events().size(), 1);
        QCOMPARE(log.events()[0].fields.value(QStringLiteral("zh")), kept);
        QCOMPARE(log.events()[0].fields.value(QStringLiteral("x")), QStringLiteral("y"));
        QCOMPARE(log.events()[0].kind, QStringLiteral("translated"));
    }

    // count matches kinds exactly and gives 0 for a kind never added, not an error.
    void countsByKind()
    {
        DiagnosticLog log;
        log.add(1, QStringLiteral("pause"));
        log.add(2, QStringLiteral("resume"));
        log.add(3, QStringLiteral("pause"));
        QCOMPARE(log.count(QStringLiteral("pause")), 2);
        QCOMPARE(log.count(QStringLiteral("resume")), 1);
        QCOMPARE(log.count(QStringLiteral("chat")), 0);
    }

    // The log keeps its events packed: what reads back is exactly what went in, whatever the
    // texts hold, and a long meeting's events run over several blocks of the log.
    void eventsReadBackAsAdded_data()
    {
        // Each row is a list of events to add in order; the body compares each one read back
        // against its input.
        QTest::addColumn<Events>("events");

        const QString text = QStringLiteral("text");
        // An a followed by a high surrogate with no low half. Since the body compares fields with
        // ==, the stored text must keep this unit exactly, not replace it.
        QString lone = QStringLiteral("a");
        lone += QChar(0xD800);
        // 12.25 is exact in binary, so the == comparison of t in the body checks that the stored
        // time is the same double.
        QTest::newRow("no fields") << Events{{12.25, QStringLiteral("pause"), {}}};
        // Text outside ASCII but inside Latin-1, both in a value and in a key.
        QTest::newRow("Latin-1 beyond ASCII")
            << Events{{1, QStringLiteral("unit"),
                                       {{text, QStringLiteral("caf\u00e9 \u00fcber \u00ff")}, {QStringLiteral("\u00e9"), QStringLiteral("x")}}}};
        // A negative t, a non-Latin kind, an empty key with an empty value, and an empty value
        // under an ordinary key all must come back unchanged.
        QTest::newRow("Chinese, emoji, a lone surrogate, empty texts")
            << Events{{-3.5, QStringLiteral("翻译"),
                                       {{text, QString::fromUtf8("你好😀")}, {QStringLiteral("reply"), lone},
                                        {QString(), QString()}, {QStringLiteral("z"), QStringLiteral("")}}}};
        // 3000 events with t stepping by 2.5 and alternating kinds. i % 300 repeats of "word "
        // give texts up to 299 times 5 units plus the digits of i, well past 127 units, and the
        // number of events is enough to fill several blocks.
        Events meeting;
        for (int i = 0; i < 3000; ++i) {
            const QString words = QStringLiteral("word ").repeated(i % 300) + QString::number(i);
            meeting.append({i * 2.5, i % 2 ? QStringLiteral("unit") : QStringLiteral("translated"),
                            {{QStringLiteral("id"), QString::number(i)},
                             {QStringLiteral("zh"), QStringLiteral("第%1句。").arg(i)},
                             {text, words}}});
        }
        QTest::newRow("a meeting's worth, texts past 127 units") << meeting;
    }

    // Adds the row's events in order, then checks size(), then each event field by field, then
    // that jsonl gives the same text for what was read and what went in.
    void eventsReadBackAsAdded()
    {
        QFETCH(Events, events);
        DiagnosticLog log;
        for (const DiagnosticEvent &event : events)
            log.add(event.t, event.kind, event.fields);
        QCOMPARE(log.size(), events.size());
        const QList<DiagnosticEvent> read = log.events();
        QCOMPARE(read.size(), events.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            QCOMPARE(read[i].t, events[i].t);
            QCOMPARE(read[i].kind, events[i].kind);
            QCOMPARE(read[i].fields, events[i].fields);
        }
        QCOMPARE(DiagnosticLog::jsonl(read), DiagnosticLog::jsonl(events));
        // A copy handed to another thread keeps what it had when the log goes on.
        const DiagnosticLog copy = log;
        log.add(1e4, QStringLiteral("later"));
        // The copy still has only the original events after the log gains one more, so later adds
        // to the log do not show through the copy.
        QCOMPARE(copy.events().size(), events.size());
        QCOMPARE(log.count(QStringLiteral("later")), 1);
    }

    // A meeting's events repeat their keys, words and names: the full blocks of the log hold
    // them compressed, a fraction of their packed size, and read back whole.
    void fullBlocksAreCompressed()
    {
        // Taken before the log exists, so the difference covers everything the log allocates while
        // the 3000 events go in.
        const size_t heapBefore = heapInUse();
        DiagnosticLog log;
        // packed adds up an estimate of each event's uncompressed packed size. Fixed amounts stand
        // for each event and field, the key and value lengths are added to them, and the Chinese
        // value counts at two bytes per UTF-16 unit while the ASCII ones count at one.
        qsizetype packed = 0;
        for (int i = 0; i < 3000; ++i) {
            const QString english = QStringLiteral("we looked at the numbers for the third quarter, item %1.").arg(i);
            const QString chinese = QStringLiteral("我们看了第三季度的数字，第%1项。").arg(i);
            log.add(i, QStringLiteral("translated"),
                    {{QStringLiteral("id"), QString::number(i)}, {QStringLiteral("en"), english},
                     {QStringLiteral("zh"), chinese}});
            packed += 8 + 11 + 1 + 3 + QString::number(i).size() + 3 + english.size() + 3 + 2 * chinese.size();
        }
        // Measured before events() is called, so only the log's own storage is counted and not the
        // list built for reading.
        const qsizetype held = qsizetype(heapInUse() - heapBefore);
        // The log must hold the 3000 events in under a third of the packed estimate; on failure
        // the message shows both numbers.
        QVERIFY2(held < packed / 3, qPrintable(QStringLiteral("%1 of %2").arg(held).arg(packed)));
        const QList<DiagnosticEvent> read = log.events();
        QCOMPARE(read.size(), 3000);
        // A middle event's long English text must come back whole and exact after storage.
        QCOMPARE(read.at(1234).fields.value(QStringLiteral("en")),
                 QStringLiteral("we looked at the numbers for the third quarter, item 1234."));
        QCOMPARE(log.count(QStringLiteral("translated")), 3000);
    }

    // Each row gives t, kind and fields, and the exact line jsonLine must return; an empty QString
    // means the event cannot be written.
    void jsonLine_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("line");

        const QString text = QStringLiteral("text");
        // 12.25 goes to one decimal place and the tie rounds up to 12.3. The field key text is
        // placed after kind and t because all keys, including kind and t, are sorted together.
        QTest::newRow("keys sorted, t rounded up at a half")
            << 12.25 << "pause" << Fields{{text, QStringLiteral("休息一下")}}
            << QStringLiteral("{\"kind\":\"pause\",\"t\":12.3,\"text\":\"休息一下\"}");
        QTest::newRow("small t is 0") << 0.04 << "start" << Fields{} << QStringLiteral("{\"kind\":\"start\",\"t\":0}");
        // -0.04 rounds to a negative zero, which must print as 0.
        QTest::newRow("negative small t is 0, never -0")
            << -0.04 << "start" << Fields{} << QStringLiteral("{\"kind\":\"start\",\"t\":0}");
        QTest::newRow("zero") << 0.0 << "start" << Fields{} << QStringLiteral("{\"kind\":\"start\",\"t\":0}");
        QTest::newRow("whole t without decimals")
            << 125.0 << "turn" << Fields{} << QStringLiteral("{\"kind\":\"turn\",\"t\":125}");
        QTest::newRow("negative half rounds away from zero")
            << -0.25 << "turn" << Fields{} << QStringLiteral("{\"kind\":\"turn\",\"t\":-0.3}");
        // 10799.96 rounds to 10800.0 and prints with no decimal part.
        QTest::newRow("three hours") << 10799.96 << "meeting_end" << Fields{}
                                     << QStringLiteral("{\"kind\":\"meeting_end\",\"t\":10800}");
        // A value over a million still prints as plain digits, rounded to one decimal, not in
        // exponent form.
        QTest::newRow("large t in plain digits")
            << 1234567.891 << "turn" << Fields{} << QStringLiteral("{\"kind\":\"turn\",\"t\":1234567.9}");
        QTest::newRow("escapes slash, quote, backslash and controls")
            << 1.0 << "note"
            << Fields{{text, QStringLiteral("a/b \"q\" \\ \b\f\n\r\t\x01\x1f\x7f")}}
            << QStringLiteral("{\"kind\":\"note\",\"t\":1,\"text\":\"a\\/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u001f")
                   + QChar(0x7f) + QStringLiteral("\"}");
        // U+FF01 is a single UTF-16 unit, 0xFF01, while the emoji U+1F600 begins with the
        // surrogate unit 0xD83D. UTF-16 order would therefore put the emoji first, but code-point
        // order puts U+FF01 first. Uppercase Z sorts before lowercase kind.
        QTest::newRow("keys in code-point order, not UTF-16 order")
            << 1.0 << "k"
            << Fields{{QStringLiteral("\uFF01"), QStringLiteral("a")}, {QString::fromUtf8("😀"), QStringLiteral("b")},
                      {QStringLiteral("Z"), QStringLiteral("c")}}
            << QStringLiteral("{\"Z\":\"c\",\"kind\":\"k\",\"t\":1,\"！\":\"a\",\"😀\":\"b\"}");
        // A field named kind is written as field_kind, so the event's own kind keeps its key.
        QTest::newRow("field kind does not replace the kind")
            << 3.0 << "pause" << Fields{{QStringLiteral("kind"), QStringLiteral("x")}}
            << QStringLiteral("{\"field_kind\":\"x\",\"kind\":\"pause\",\"t\":3}");
        QTest::newRow("field t does not move the event")
            << 3.0 << "pause" << Fields{{QStringLiteral("t"), QStringLiteral("999")}}
            << QStringLiteral("{\"field_t\":\"999\",\"kind\":\"pause\",\"t\":3}");
        // Renaming adds the prefix again while the name is taken: t would become field_t, which
        // the caller already used, so t becomes field_field_t.
        QTest::newRow("renamed field never overwrites another field")
            << 3.0 << "pause"
            << Fields{{QStringLiteral("t"), QStringLiteral("1")}, {QStringLiteral("field_t"), QStringLiteral("2")}}
            << QStringLiteral("{\"field_field_t\":\"1\",\"field_t\":\"2\",\"kind\":\"pause\",\"t\":3}");
        // NaN, infinity and the largest double all give an empty line rather than a number that is
        // not valid JSON or not rounded.
        QTest::newRow("not finite t gives the empty line")
            << std::numeric_limits<double>::quiet_NaN() << "pause" << Fields{} << QString();
        QTest::newRow("infinite t gives the empty line")
            << std::numeric_limits<double>::infinity() << "pause" << Fields{} << QString();
        QTest::newRow("t too large to round gives the empty line")
            << std::numeric_limits<double>::max() << "pause" << Fields{} << QString();
    }

    // Builds the event directly, without a log, so jsonLine is checked on its own.
    void jsonLine()
    {
        QFETCH(double, t);
        QFETCH(QString, kind);
        QFETCH(Fields, fields);
        QFETCH(QString, line);
        const DiagnosticEvent event{t, kind, fields};
        QCOMPARE(event.jsonLine(), line);
    }

    // Whatever a caller puts into an event, its line reads back with the same
    // kind, the rounded t and the same fields.
    void awkwardFieldsReadBack_data()
    {
        // Each row gives the kind, the fields, and the fields expected back after the line is
        // parsed with QJsonDocument.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<Fields>("readBack");

        const QString text = QStringLiteral("text");
        // Uses the kind also as the row name, and expects the fields back unchanged.
        auto same = [](const QString &kind, const Fields &f) {
            QTest::newRow(qPrintable(kind)) << kind << f << f;
        };
        same(QStringLiteral("quotes"), {{text, QStringLiteral("he said \"no\"")}, {QStringLiteral("\"key\""), QStringLiteral("v")}});
        same(QStringLiteral("backslashes"), {{text, QStringLiteral("C:\\path\\\\x\\")}, {QStringLiteral("a\\b"), QStringLiteral("\\u0041")}});
        same(QStringLiteral("slashes"), {{QStringLiteral("url"), QStringLiteral("https://example.com/a/b?c=d")}});
        // All 32 controls from 0 to 0x1f; DEL is added after them below.
        QString controls;
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        same(QStringLiteral("controls"), {{text, controls + QStringLiteral("\x7f end")}, {QStringLiteral("\n"), QStringLiteral("\t")}});
        // U+2028 and U+2029 are legal inside JSON strings and must survive the round trip, as must
        // the emoji and the combining mark.
        same(QStringLiteral("chinese and emoji"),
             {{text, QString::fromUtf8("你好，世界😀 e\u0301 \u2028\u2029")}, {QStringLiteral("名字"), QStringLiteral("值")}});
        same(QStringLiteral("empty key and value"), {{QString(), QString()}});
        same(QStringLiteral("field_kind"), {{QStringLiteral("field_kind"), QStringLiteral("y")}});

        // An unpaired high surrogate and then an unpaired low one; each must come back as U+FFFD,
        // as the readBack column states.
        QString lone = QStringLiteral("a");
        lone += QChar(0xD800);
        lone += QStringLiteral("b");
        lone += QChar(0xDC00);
        QString replaced = QStringLiteral("a\uFFFDb\uFFFD");
        QTest::newRow("lone surrogates become U+FFFD")
            << QStringLiteral("reply") << Fields{{text, lone}} << Fields{{text, replaced}};
        // A lone high surrogate at the end of the kind; the body replaces it in the expected kind.
        QTest::newRow("a lone surrogate in the kind") << QStringLiteral("k") + QChar(0xDBFF)
                                                      << Fields{} << Fields{};
        // Fields named kind and t come back under their renamed keys, beside the event's own kind
        // and t.
        QTest::newRow("own kind and time stand")
            << QStringLiteral("pause")
            << Fields{{QStringLiteral("kind"), QStringLiteral("x")}, {QStringLiteral("t"), QStringLiteral("9")}}
            << Fields{{QStringLiteral("field_kind"), QStringLiteral("x")}, {QStringLiteral("field_t"), QStringLiteral("9")}};
    }

    // Every row uses t = 61.04, which rounds to 61.0 in the line.
    void awkwardFieldsReadBack()
    {
        QFETCH(QString, kind);
        QFETCH(Fields, fields);
        QFETCH(Fields, readBack);
        const DiagnosticEvent event{61.04, kind, fields};
        const QString line = event.jsonLine();
        // A line holds no raw newline, which jsonl's one-line-per-event layout depends on.
        QVERIFY(!line.contains(u'\n'));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(doc.isObject());
        QJsonObject object = doc.object();
        // The expected kind is the input with each surrogate unit swapped for U+FFFD, which
        // matches the rows here, where any surrogate in a kind is unpaired.
        QString expectedKind = kind;
        for (QChar &c : expectedKind) {
            if (c.isSurrogate())
                c = QChar::ReplacementCharacter;
        }
        // take removes kind and t, so only the event's fields are left in the object for the loop
        // below.
        QCOMPARE(object.take(QStringLiteral("kind")).toString(), expectedKind);
        QCOMPARE(object.take(QStringLiteral("t")).toDouble(), 61.0);
        Fields read;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // Every remaining value must be a JSON string, never a number or null.
            QVERIFY(it.value().isString());
            read.insert(it.key(), it.value().toString());
        }
        QCOMPARE(read, readBack);
    }

    // An empty list gives a single newline. Otherwise each event's line is followed by a newline,
    // and the NaN event gives an empty line in its place, so line n still belongs to event n.
    void jsonl()
    {
        QCOMPARE(DiagnosticLog::jsonl({}), QStringLiteral("\n"));

        DiagnosticLog log;
        log.add(0.04, QStringLiteral("start"));
        // add accepts a NaN t; the event is kept, and only its line comes out empty.
        log.add(std::nan(""), QStringLiteral("broken"));
        log.add(12.25, QStringLiteral("pause"), {{QStringLiteral("text"), QStringLiteral("x")}});
        QCOMPARE(DiagnosticLog::jsonl(log.events()),
                 QStringLiteral("{\"kind\":\"start\",\"t\":0}\n"
                                "\n"
                                "{\"kind\":\"pause\",\"t\":12.3,\"text\":\"x\"}\n"));
    }
};

DODEDAROV_TEST(DiagnosticLogTest)
#include "DiagnosticLogTest.moc"
