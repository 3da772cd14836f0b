/*
 * Shows one meeting's statistics as a scrolling page: four figure tiles above three charts, which
 * are a stacked bar per sentence for latency and two horizontal bar charts for the average time
 * per stage and for token usage. The constructor builds the widgets and connects a one-second
 * timer to refresh(), which reads the model's SessionStats, fills the tiles and calls the three
 * draw methods. Each draw method keeps the values it last drew and rebuilds its chart only when
 * they differ, then recreates the text items it floats over that chart. placeLabels() positions
 * those items from each chart's plot geometry and runs again whenever a plot area moves. The timer
 * runs only while the view is shown.
 */
#include "shell/StatsView.h"

#include "display/InterfaceFonts.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QTextLayout>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Shown in a tile in place of a figure that has no data yet.
const QString dash = QStringLiteral("—");

// Grey for captions, placeholders and the average rule, read from the application palette's
// placeholder colour so that it follows the theme.
QColor secondary()
{
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QLabel *greyLabel(const QString &text, double factor)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    // A font set in pixels reports a point size of -1, and scaling that would give an invalid
    // size, so only fonts sized in points are scaled.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary());
    label->setPalette(palette);
    return label;
}

QString seconds(double value)
{
    // One decimal place: 2.345 becomes "2.3 秒".
    return QString::asprintf("%.1f 秒", value);
}

QChart *newChart()
{
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // Series animation plays the bars' growth each time a series is added, so the draw methods
    // skip rebuilding when their data has not changed.
    chart->setAnimationOptions(QChart::SeriesAnimations);
    chart->setAnimationDuration(300);
    chart->setAnimationEasingCurve(QEasingCurve::OutCubic);
    return chart;
}

// The value axis from 0 to a round top, ticked at round steps (1, 2, 2.5 or 5 times a power of
// ten) so that every tick label is a short number.
void roundAxis(QValueAxis *axis, double top)
{
    // The clamp keeps log10 finite when the top is zero or negative, as it is for a chart of all
    // zeros.
    top = std::max(top, 1e-9);
    const double rough = top / 4;
    // Worked example: a top of 7.3 gives rough 1.825 and power 1. Factor 1 falls short and 2
    // reaches it, so the step is 2, ceil(3.65) gives 4 steps, the range is 0 to 8 and there are 5
    // ticks.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // Kept when rough lies above 5 times the power: a rough of 7 gives power 1, no factor reaches
    // 7, and the step is 10.
    double step = 10 * power;
    for (double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    }
    // The small subtraction stops an exact multiple from gaining an extra step through rounding
    // error, so a top of 8 with step 2 stays at 4 steps.
    const int steps = std::max(1, int(std::ceil(top / step - 1e-9)));
    axis->setRange(0, steps * step);
    axis->setTickCount(steps + 1);
    axis->setLabelFormat(QStringLiteral("%g"));
}

// Height of a chart of rows: each row as tall as two lines of its labels, and room below for
// the value axis's labels and title. The labels are Chinese: their lines are as tall as the
// sans CJK face makes them, taller than those of most faces the interface font names first
// (the chart cuts a label taller than its row down to "...").
int rowChartHeight(int rows)
{
    // The height comes from a laid-out line of CJK text in the application font, so it reflects
    // the face that actually draws the labels.
    QTextLayout chinese(QStringLiteral("汉字"), QApplication::font());
    chinese.beginLayout();
    const QTextLine first = chinese.createLine();
    chinese.endLayout();
    const int line = int(std::ceil(first.height()));
    // Example: with 17-pixel lines, three rows need 3×17×2 + 51 + 12 = 165 pixels. Short charts
    // are held at 110.
    return std::max(110, rows * line * 2 + line * 3 + 12);
}

void clearChart(QChart *chart)
{
    // Axes removed from a chart are released rather than deleted, so each one is deleted here. The
    // next draw adds fresh axes.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;
}

// Rows of a horizontal bar chart, each in its own colour: one set per row in a stacked series,
// holding a value only in its own row, so every row gets the colour of its own set.
void drawRows(QChart *chart, const QStringList &rows, const QList<double> &values, const QList<QColor> &colors,
              const QString &valueAxisName)
{
    clearChart(chart);
    // A category axis draws its first category at the bottom: the rows go in reversed, so the
    // first row is at the top, as read.
    const qsizetype n = rows.size();
    auto *series = new QHorizontalStackedBarSeries;
    for (int i = 0; i < n; ++i) {
        auto *set = new QBarSet(rows.at(i));
        for (int j = 0; j < n; ++j)
            set->append(n - 1 - i == j ? values.at(i) : 0.0);
        set->setColor(colors.at(i));
        set->setBorderColor(colors.at(i));
        series->append(set);
    }
    series->setBarWidth(0.6);
    chart->addSeries(series);
    auto *categories = new QBarCategoryAxis;
    QStringList bottomUp = rows;
    std::reverse(bottomUp.begin(), bottomUp.end());
    categories->append(bottomUp);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto *valueAxis = new QValueAxis;
    valueAxis->setTitleText(valueAxisName);
    // An empty list falls back to a top of 1 so that the axis still gets a range.
    const double top = values.isEmpty() ? 1.0 : *std::max_element(values.begin(), values.end());
    // Room at the end of the longest bar for its annotation.
    roundAxis(valueAxis, top * 1.3);
    chart->addAxis(valueAxis, Qt::AlignBottom);
    series->attachAxis(valueAxis);
}

}

// Builds the page from top to bottom. tile() and block() set the member pointers that the later
// lines and refresh() use, so they must run before the first refresh().
StatsView::StatsView(AppModel &model, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    for (int i = 0; i < 4; ++i)
        tiles->addWidget(tile(i), 1);
    column->addLayout(tiles);

    QLabel *partsTitle = nullptr;
    QLabel *usageTitle = nullptr;
    // The latency block gets no title here: drawLatency() writes one that counts the sentences
    // shown.
    column->addWidget(block(QString(), m_latencyTitle, m_latencyPlaceholder, m_latencyView, 180));
    column->addWidget(block(QStringLiteral("时间花在哪一段（平均）"), partsTitle, m_partsPlaceholder, m_partsView,
                            rowChartHeight(3)));
    column->addWidget(block(QStringLiteral("翻译用量（词元）"), usageTitle, m_usagePlaceholder, m_usageView,
                            rowChartHeight(3)));
    m_latencyChart = m_latencyView->chart();
    // Named like the figures' labels, so the page's parts can be found by name.
    m_latencyView->setObjectName(QStringLiteral("latencyChart"));
    m_partsView->setObjectName(QStringLiteral("partsChart"));
    m_usageView->setObjectName(QStringLiteral("usageChart"));
    m_latencyPlaceholder->setText(QStringLiteral("开始翻译后，每出一句这里多一根柱子。"));
    m_partsPlaceholder->setText(QStringLiteral("还没有数据。"));
    m_usagePlaceholder->setText(QStringLiteral("这家翻译服务还没回报用量，或者还没开始翻译。"));

    QLabel *footnote = greyLabel(QStringLiteral("“讲话停下”按声音的音量判断，说完一句、有停顿的才量得到；"
                                                "讲个不停时句子在中途切出，只有断句和翻译两段。新会议清零。"),
                                 0.9);
    footnote->setWordWrap(true);
    column->addWidget(footnote);
    // The stretch keeps the blocks at the top when the page is taller than its contents.
    column->addStretch(1);
    setWidget(page);

    // The labels are placed in chart coordinates, so every move or resize of a plot must place
    // them again.
    connect(m_partsView->chart(), &QChart::plotAreaChanged, this, &StatsView::placeLabels);
    connect(m_usageView->chart(), &QChart::plotAreaChanged, this, &StatsView::placeLabels);
    connect(m_latencyChart, &QChart::plotAreaChanged, this, &StatsView::placeLabels);

    // Only showEvent() starts the timer, so a hidden view never polls the model.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &StatsView::refresh);
    // The first fill happens here, so the page never appears with empty tiles.
    refresh();
}

// Stage names and colours in the order the parts chart lists its rows. drawLatency() looks colours
// up by name, so each stage has the same colour in both charts.
const QList<StatsView::PartColor> &StatsView::partColors()
{
    static const QList<PartColor> colors {
        {QStringLiteral("识别"), QColor(255, 149, 0)},
        {QStringLiteral("断句和排队"), QColor(175, 82, 222)},
        {QStringLiteral("翻译"), QColor(0, 122, 255)},
    };
    return colors;
}

QString StatsView::tokenText(int tokens)
{
    // 9999 is shown as it is, while 12345 becomes "1.2 万".
    if (tokens < 10000)
        return QString::number(tokens);
    return QString::asprintf("%.1f 万", tokens / 10000.0);
}

// Appends the value and detail labels to m_tileValues and m_tileDetails, so tile(i) must be called
// in order 0 to 3 for refresh() to find tile i's labels at index i. The index also picks the
// title, which makes only 0 to 3 valid.
QWidget *StatsView::tile(int index)
{
    static const QStringList titles {QStringLiteral("讲话停下到出字"), QStringLiteral("其中翻译"),
                                     QStringLiteral("识别"), QStringLiteral("缓存命中")};
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("figureTile"));
    // The object name limits the style sheet to the frame itself, so the labels inside keep their
    // own look.
    frame->setStyleSheet(QStringLiteral("QFrame#figureTile { background: rgba(128, 128, 128, 20); border-radius: 8px; }"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(2);
    layout->addWidget(greyLabel(titles.at(index), 0.9));
    auto *value = new QLabel;
    value->setObjectName(QStringLiteral("figureValue"));
    QFont font = InterfaceFonts::fixedWidth();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    value->setFont(font);
    layout->addWidget(value);
    QLabel *detail = greyLabel(QString(), 0.8);
    detail->setObjectName(QStringLiteral("figureDetail"));
    layout->addWidget(detail);
    m_tileValues.append(value);
    m_tileDetails.append(detail);
    return frame;
}

// Returns a titled box holding a placeholder label and a fixed-height chart view, and passes the
// new widgets out through the reference parameters. The draw methods show one of the two at a
// time.
QWidget *StatsView::block(const QString &title, QLabel *&titleLabel, QLabel *&placeholder, QChartView *&view,
                          int height)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    titleLabel = new QLabel(title);
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    titleLabel->setFont(bold);
    layout->addWidget(titleLabel);
    placeholder = greyLabel(QString(), 1.0);
    placeholder->setObjectName(QStringLiteral("chartPlaceholder"));
    placeholder->setMinimumHeight(60);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setWordWrap(true);
    placeholder->setAutoFillBackground(false);
    placeholder->setStyleSheet(QStringLiteral("QLabel { background: rgba(128, 128, 128, 15); border-radius: 8px; }"));
    layout->addWidget(placeholder);
    view = new QChartView(newChart());
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(height);
    layout->addWidget(view);
    return box;
}

void StatsView::refresh()
{
    const SessionStats stats = m_model.stats();
    const double billed = m_model.billedSeconds();

    const std::optional<double> average = stats.averageEndToEnd();
    const std::optional<double> p90 = stats.p90EndToEnd();
    const std::optional<double> translate = stats.averageTranslate();
    m_tileValues[0]->setText(average ? seconds(*average) : dash);
    m_tileDetails[0]->setText(p90 ? QStringLiteral("九成在 ") + seconds(*p90) + QStringLiteral(" 内")
                                  : QStringLiteral("平均"));
    m_tileValues[1]->setText(translate ? seconds(*translate) : dash);
    m_tileDetails[1]->setText(QStringLiteral("平均"));
    m_tileValues[2]->setText(QString::asprintf("%.1f 分钟", billed / 60.0));
    m_tileDetails[2]->setText(QString::number(stats.requests) + QStringLiteral(" 次翻译请求"));
    // Example: 300 cached tokens out of 1200 prompt tokens shows 25%. With no prompt tokens the
    // dash appears, which also avoids dividing by zero.
    m_tileValues[3]->setText(stats.promptTokens >= 1
                                 ? QString::asprintf("%.0f%%", double(stats.cachedTokens) / stats.promptTokens * 100)
                                 : dash);
    m_tileDetails[3]->setText(QStringLiteral("输入词元"));

    drawLatency(stats);
    drawParts(stats);
    drawUsage(stats);
}

void StatsView::drawLatency(const SessionStats &stats)
{
    // Keeps only the newest maxSamples sentences. If the limit were 50, then 120 samples would
    // give indices 70 to 119, while with fewer samples mid(0) takes them all.
    const QList<SessionStats::Sample> samples = stats.samples.mid(std::max<qsizetype>(0, stats.samples.size() - maxSamples));
    const std::optional<double> average = stats.averageEndToEnd();
    m_latencyTitle->setText(QStringLiteral("每一句的延迟（最近 %1 句）").arg(samples.size()));
    // Visibility is updated on every tick, even when the chart itself is not redrawn.
    m_latencyPlaceholder->setVisible(samples.isEmpty());
    m_latencyView->setVisible(!samples.isEmpty());
    // m_latencyDrawn forces the first call to draw, even when the data equals the default shown
    // state.
    if (m_latencyDrawn && samples == m_shownSamples && average == m_shownAverage)
        return;
    m_latencyDrawn = true;
    m_shownSamples = samples;
    m_shownAverage = average;

    QChart *chart = m_latencyChart;
    clearChart(chart);
    // Both text items are children of the chart. They are deleted before the early return, so an
    // emptied chart keeps no stale unit or average.
    delete m_averageLabel;
    m_averageLabel = nullptr;
    delete m_latencyUnit;
    m_latencyUnit = nullptr;
    if (samples.isEmpty())
        return;
    // Bottom to top: translation, cutting and queueing, recognition.
    auto *series = new QStackedBarSeries;
    series->setName(QStringLiteral("阶段"));
    const QStringList order {QStringLiteral("翻译"), QStringLiteral("断句和排队"), QStringLiteral("识别")};
    QStringList categories;
    QList<QBarSet *> sets;
    for (const QString &name : order) {
        auto *set = new QBarSet(name);
        // The colour is found by name, so the stacking order here can differ from the order of
        // partColors().
        for (const PartColor &part : partColors()) {
            if (part.name == name) {
                set->setColor(part.color);
                set->setBorderColor(part.color);
            }
        }
        sets.append(set);
    }
    double top = 0;
    for (const SessionStats::Sample &sample : samples) {
        categories.append(QString::number(sample.id));
        // A sample without a recognition time stacks only its other two stages.
        const double recognition = sample.recognition.value_or(0.0);
        sets[0]->append(sample.translate);
        sets[1]->append(sample.segmentation);
        sets[2]->append(recognition);
        // top ends as the tallest stack.
        top = std::max(top, sample.translate + sample.segmentation + recognition);
    }
    for (QBarSet *set : sets)
        series->append(set);
    chart->addSeries(series);
    auto *x = new QBarCategoryAxis;
    x->setTitleText(QStringLiteral("句子"));
    x->append(categories);
    // The sentence ids stay as categories so that the bars and the rule can be positioned, but the
    // axis is hidden.
    x->setVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto *y = new QValueAxis;
    if (average)
        top = std::max(top, *average);
    // 15% headroom above the tallest stack, and a floor of half a second so the axis never
    // collapses for tiny values.
    roundAxis(y, std::max(top * 1.15, 0.5));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // The axis's unit stands upright over its labels: a vertical axis turns its title on its
    // side, and one character turned in the chart's narrow margin reads as a blot. The top
    // margin makes room for it above the top label.
    m_latencyUnit = new QGraphicsSimpleTextItem(QStringLiteral("秒"), chart);
    m_latencyUnit->setFont(y->labelsFont());
    m_latencyUnit->setBrush(y->labelsBrush());
    const QFontMetricsF labels(y->labelsFont());
    // The top margin is one and a half label heights plus 2 pixels, which is the room
    // placeLabels() uses for the unit.
    chart->setMargins(QMargins(0, int(std::ceil(labels.height() * 1.5)) + 2, 0, 0));

    if (average) {
        auto *rule = new QLineSeries;
        rule->setName(QStringLiteral("平均"));
        // Bars sit at category indices 0 to n−1, so a rule from −0.5 to n−0.5 spans the whole plot
        // width. With 4 samples it runs from −0.5 to 3.5.
        rule->append(-0.5, *average);
        rule->append(samples.size() - 0.5, *average);
        QPen pen(secondary());
        pen.setWidthF(1);
        pen.setDashPattern({4, 3});
        rule->setPen(pen);
        chart->addSeries(rule);
        rule->attachAxis(x);
        rule->attachAxis(y);
    }
    // The annotation above the rule's leading end, inside the plot, clear of the axis labels.
    delete m_averageLabel;
    m_averageLabel = nullptr;
    if (average) {
        m_averageLabel = new QGraphicsSimpleTextItem(QStringLiteral("平均 ") + seconds(*average), chart);
        QFont small = QApplication::font();
        if (small.pointSizeF() > 0)
            small.setPointSizeF(small.pointSizeF() * 0.85);
        m_averageLabel->setFont(small);
        m_averageLabel->setBrush(secondary());
    }
    // Placed now as well, because the new series may leave the plot area where it was, and then
    // plotAreaChanged does not fire.
    placeLabels();
}

void StatsView::drawParts(const SessionStats &stats)
{
    // Empty when no sentence has yet been measured, which shows the placeholder instead of the
    // chart.
    const std::optional<SessionStats::Parts> parts = stats.averageParts();
    m_partsPlaceholder->setVisible(!parts);
    m_partsView->setVisible(parts.has_value());
    if (m_partsDrawn && parts == m_shownParts)
        return;
    m_partsDrawn = true;
    m_shownParts = parts;
    QChart *chart = m_partsView->chart();
    // The labels are rebuilt on every redraw because their text and count follow the values.
    qDeleteAll(m_partLabels);
    m_partLabels.clear();
    m_partValues.clear();
    if (!parts) {
        clearChart(chart);
        return;
    }
    QStringList rows;
    QList<QColor> colors;
    for (const PartColor &part : partColors()) {
        rows.append(part.name);
        colors.append(part.color);
    }
    // This order must match partColors(), whose names become the rows, because placeLabels() maps
    // m_partValues[i] to row i.
    m_partValues = {parts->recognition, parts->segmentation, parts->translate};
    drawRows(chart, rows, m_partValues, colors, QStringLiteral("秒"));
    for (double value : std::as_const(m_partValues)) {
        auto *label = new QGraphicsSimpleTextItem(seconds(value), chart);
        label->setFont(InterfaceFonts::fixedWidth());
        m_partLabels.append(label);
    }
    placeLabels();
}

void StatsView::drawUsage(const SessionStats &stats)
{
    // Cached tokens alone do not count, since they are part of the prompt count.
    const bool any = stats.promptTokens + stats.completionTokens > 0;
    m_usagePlaceholder->setVisible(!any);
    m_usageView->setVisible(any);
    // Uncached input is clamped at zero, so a cached count above the prompt count never draws a
    // negative bar.
    const QList<int> usage {stats.cachedTokens, std::max(0, stats.promptTokens - stats.cachedTokens),
                            stats.completionTokens};
    if (m_usageDrawn && usage == m_shownUsage)
        return;
    m_usageDrawn = true;
    m_shownUsage = usage;
    QChart *chart = m_usageView->chart();
    qDeleteAll(m_usageLabels);
    m_usageLabels.clear();
    if (!any) {
        clearChart(chart);
        return;
    }
    const QStringList rows {QStringLiteral("输入：缓存命中"), QStringLiteral("输入：未命中"), QStringLiteral("输出")};
    const QList<QColor> colors {QColor(52, 199, 89), QColor(255, 149, 0), QColor(0, 122, 255)};
    drawRows(chart, rows, {double(usage[0]), double(usage[1]), double(usage[2])}, colors, QStringLiteral("词元"));
    for (int count : usage) {
        auto *label = new QGraphicsSimpleTextItem(tokenText(count), chart);
        label->setFont(InterfaceFonts::fixedWidth());
        m_usageLabels.append(label);
    }
    placeLabels();
}

void StatsView::placeLabels()
{
    // Each label sits 4 pixels to the right of its bar's end, centred on its row. With three
    // values, value 0 is mapped at category 2, which is the top row.
    auto place = [](QChart *chart, const QList<QGraphicsSimpleTextItem *> &labels, const QList<double> &values) {
        const QList<QAbstractSeries *> series = chart->series();
        // A chart cleared for lack of data has no series to map through, and its labels were
        // already deleted.
        if (series.isEmpty())
            return;
        // Rows go in bottom up: the first row is the top category.
        const qsizetype n = values.size();
        for (int i = 0; i < labels.size() && i < n; ++i) {
            const QPointF end = chart->mapToPosition(QPointF(values.at(i), double(n - 1 - i)), series.first());
            const QRectF box = labels.at(i)->boundingRect();
            labels.at(i)->setPos(end.x() + 4, end.y() - box.height() / 2);
        }
    };
    place(m_partsView->chart(), m_partLabels, m_partValues);
    // m_shownUsage holds ints, while the mapping takes doubles.
    QList<double> usage;
    for (int count : std::as_const(m_shownUsage))
        usage.append(count);
    place(m_usageView->chart(), m_usageLabels, usage);

    if (m_latencyUnit) {
        // Right-aligned with the tick labels, above the top one (centred on the plot's top).
        const QRectF plot = m_latencyChart->plotArea();
        const QRectF box = m_latencyUnit->boundingRect();
        const double halfLabel = QFontMetricsF(m_latencyUnit->font()).height() / 2;
        // The clamp at 0 keeps the unit on the chart when the left margin is narrower than the
        // unit. Its bottom sits 1 pixel above the top tick label, whose centre is on the plot's
        // top edge.
        m_latencyUnit->setPos(std::max(0.0, plot.left() - box.width() - 4), plot.top() - halfLabel - box.height() - 1);
    }
    // These checks skip placement before any latency chart exists and after it has been emptied.
    if (m_averageLabel && m_shownAverage && !m_latencyChart->series().isEmpty()) {
        const QRectF plot = m_latencyChart->plotArea();
        // The rule's left end, at −0.5, is the plot's left edge at the height of the average.
        const QPointF rule = m_latencyChart->mapToPosition(QPointF(-0.5, *m_shownAverage), m_latencyChart->series().first());
        const QRectF box = m_averageLabel->boundingRect();
        // Above the rule, or below it when the rule runs along the top of the plot.
        const double above = rule.y() - box.height() - 2;
        // Above the rule, unless that would leave the plot, in which case it goes 2 pixels below
        // the rule.
        m_averageLabel->setPos(plot.left() + 4, above >= plot.top() ? above : rule.y() + 2);
    }
}

void StatsView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Refreshing on show avoids displaying figures from while the view was hidden until the
    // timer's first tick.
    refresh();
    m_timer->start();
}

void StatsView::hideEvent(QHideEvent *event)
{
    // Stopping the timer on hide means no refresh runs for a view that nobody sees.
    m_timer->stop();
    QScrollArea::hideEvent(event);
}
