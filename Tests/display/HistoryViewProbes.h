#pragma once

#include "captions/CaptionAppearance.h"
#include "model/HistoryText.h"

#include <QList>
#include <QString>

#include <functional>

class HistoryTextView;
class QRectF;
class QScrollBar;
class QTextDocument;

// A rectangle as "x,y widthxheight", for failure messages.
QString rectText(const QRectF &r);

// Waits until a scroll rests where `atRest` wants it: the position it accepts, unchanged over
// two frames of the application's animations. The history's scroll moves on the same ticks, so
// a position two frames left alone is one the scroll has come to rest at, however slowly a busy
// machine runs them. False when it does not within `timeoutMs`.
bool scrollSettled(QScrollBar *bar, const std::function<bool()> &atRest, int timeoutMs);

// Where the layout of `doc` places its text otherwise than that of `other`, a document of the
// same blocks: each block's rectangle, where its text is laid out, each of its lines, and the
// document's size; nothing when all is the same. `otherName` names the other in the answer.
// Every block is laid out.
QString layoutsDiffer(QTextDocument *doc, QTextDocument *other, const QString &otherName);

// The view keeps where each of its paragraphs lies in its document and edits there on the next
// update. Changing one paragraph of `paragraphs` at a time, newest first, every `step`th, shows
// whether those places are the document's: a place off by a character would cut into a
// neighbour, and the text would differ from that of a view given the changed paragraphs at once.
// With `reference`, that view gets the same changes; without, a new one shows each result, and
// the blocks of both must lie in the same places too (see layoutsDiffer), as a view that
// lays out everything at once shows where the edited view's layout should have moved them.
// Returns the first change that went wrong, or nothing.
QString placesDiffer(HistoryTextView &view, const CaptionAppearance &look, QList<HistoryText::Paragraph> paragraphs,
                     qsizetype step, HistoryTextView *reference, int timeoutMs);
