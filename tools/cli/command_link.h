#pragma once

#include <velorin/card_swipe.h>

#include <QObject>
#include <QString>

namespace velorin::cli {

// Where the commands of a send or of a monitor's typing session go: the reader itself
// (ReaderLink), or a reader that velorin serve owns (ServiceConnection). One face, so that the
// session shows what went out and what came back the same way whichever path was taken.
class CommandLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Sends command (its length field first unless withLength is false) and returns at once with
    // the request's id (never 0); its answer comes as answered(), or failed() after timeoutMs or
    // for another reason. Raises RuntimeError when the command cannot go out at all; neither
    // signal comes for it then.
    virtual int request(const QString &command, bool withLength, int timeoutMs) = 0;

    // After failed(id, NoAnswer): what came of the answer before the time was up, when known.
    virtual QString incompleteMessage() const { return QString(); }

Q_SIGNALS:
    void answered(int id, const velorin::CardSwipe &answer);
    void failed(int id, int number, const QString &text);
    // The answer of request id that came after its failed(id, NoAnswer).
    void lateAnswer(int id, const QString &answer);
};

} // namespace velorin::cli
