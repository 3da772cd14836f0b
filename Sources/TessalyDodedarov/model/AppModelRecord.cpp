// The meeting record as the model shows it: the report of a failed write, and opening the
// records folder. The caption flow saves the record itself.
#include "model/AppModel.h"

#include <QDir>

const QString AppModel::saveFailedText =
    QStringLiteral("会议记录保存失败，请检查“文档”文件夹的访问权限");

void AppModel::setTranscriptProblem(const OptionalText &text)
{
    publish(m_transcriptProblem, text, &AppModel::transcriptProblemChanged);
}

void AppModel::openTranscripts()
{
    const QString folder = m_transcript->directory();
    QDir().mkpath(folder);
    m_platform.openFolder(folder);
}
