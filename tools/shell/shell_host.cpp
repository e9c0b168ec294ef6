/*
 * Serves request lines one at a time from the event loop and owns the controls they act on. Lines
 * from the reader wait in a queue; serveNext takes one, and serve parses it, checks its fields,
 * runs the handler from its table and writes the reply, with exceptions turned into error replies.
 * Handlers that act on a control find it through target. m_busy keeps a second request from
 * starting while a handler runs a nested loop. Once input has ended or output has failed and the
 * queue is empty, finish closes the ports, destroys the controls and reports the exit code.
 */
#include "shell_host.h"

#include "card_text.h"
#include "echoed_text.h"
#include "json_protocol.h"
#include "shell_site.h"

#include <velorin/automation.h>
#include <velorin/class_factory.h>
#include <velorin/com_client.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>
#include <velorin/typed_json.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace velorin::shell {

namespace {

const QString kProgId = QStringLiteral("Velorin.ctlVelorin");

// Reading pauses while this much input waits to be served.
constexpr qsizetype kMaxQueuedLines = 4096;
// A few long lines can fill memory as well as many short ones, so reaching either limit pauses
// reading; this one is 67,108,864 bytes.
constexpr qsizetype kMaxQueuedBytes = qsizetype{64} * 1024 * 1024;

// Leaves by exception from any depth of request checking; serve catches it and answers with this
// number and text. Being noreturn, it lets value and checked go on below the call as if the test
// had passed.
[[noreturn]] void refuse(const lines::RequestError &error) { raiseError(error.number, error.text); }

[[noreturn]] void badRequest(const QString &text)
{
    refuse(lines::badRequest(lines::Server::Shell, text));
}

void warn(const QString &text)
{
    // Diagnostics only; nothing here ever carries card data.
    std::fprintf(stderr, "velorin-shell: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The platform's number and text for a dispatch status.
std::pair<qint32, QString> errorOfStatus(qint32 status, const QString &member)
{
    // The member's name follows the standard text in parentheses, so that the client sees which
    // name of its request was meant.
    const auto numbered = [&](qint32 number) {
        return std::pair{number, QStringLiteral("%1 (%2)").arg(standardErrorText(number), member)};
    };
    switch (status) {
    case StatusMemberNotFound:
    case StatusUnknownName: return numbered(MemberNotSupported);
    case StatusTypeMismatch: return {TypeMismatch, standardErrorText(TypeMismatch)};
    case StatusBadParamCount: return numbered(WrongArgumentCount);
    case StatusParamNotOptional: return numbered(ArgumentNotOptional);
    case StatusUnexpected: return numbered(InternalError);
    // An unlisted status becomes the error number itself. The text shows it as eight hexadecimal
    // digits, and the cast to unsigned keeps a minus sign out of them: a status of -1 reads
    // 0xffffffff.
    default:
        return {status,
                QStringLiteral("dispatch of %1 failed with status 0x%2")
                    .arg(member)
                    .arg(quint32(status), 8, 16, QLatin1Char('0'))};
    }
}

// Gives the JSON array in declaration order, as clients match arguments by position; a member
// without parameters gives [].
QByteArray paramsJson(std::span<const ParamInfo> params)
{
    QByteArrayList out;
    for (const ParamInfo &param : params)
        out.append(JsonObjectWriter()
                       .add(QStringLiteral("name"), QLatin1String(param.name))
                       .add(QStringLiteral("type"), varTypeName(param.type))
                       .add(QStringLiteral("byref"), param.byRef)
                       .add(QStringLiteral("optional"), param.optional)
                       .text());
    return jsonArray(out);
}

// A missing description becomes JSON null instead of an empty string, so a client can tell the two
// apart.
QJsonValue textOrNull(const char *text)
{
    return text ? QJsonValue(QString::fromUtf8(text)) : QJsonValue(QJsonValue::Null);
}

// A property is listed once with its type; its params are those of its put.
QByteArray memberJson(const MemberInfo &member)
{
    return JsonObjectWriter()
        .add(QStringLiteral("slot"), member.slot)
        .add(QStringLiteral("name"), QLatin1String(member.name))
        .add(QStringLiteral("kind"),
             member.isProperty() ? QStringLiteral("property") : QStringLiteral("method"))
        .add(QStringLiteral("dispid"), member.dispId)
        .add(QStringLiteral("result"), varTypeName(member.result))
        .add(QStringLiteral("params"), paramsJson(member.params))
        .add(QStringLiteral("description"), textOrNull(member.description))
        .text();
}

QByteArray eventJson(const MemberInfo &event)
{
    return JsonObjectWriter()
        .add(QStringLiteral("name"), QLatin1String(event.name))
        .add(QStringLiteral("dispid"), event.dispId)
        .add(QStringLiteral("params"), paramsJson(event.params))
        .add(QStringLiteral("description"), textOrNull(event.description))
        .text();
}

} // namespace

// One parsed request line: typed access to its fields, each failing with a text that names
// the field and what it should hold.
class ShellHost::Request
{
public:
    Request(const QJsonObject &object, const QString &op) : m_object(object), m_op(op) { }

    bool has(const char *field) const { return m_object.contains(QLatin1String(field)); }

    // Raises BadRequest when the field is absent. A field given as null counts as present, so
    // "value":null gets through here to be decoded, while the typed readers below refuse a null
    // with their own text.
    QJsonValue value(const char *field) const
    {
        if (!has(field))
            badRequest(
                QStringLiteral("op \"%1\" needs the field \"%2\"").arg(m_op, QLatin1String(field)));
        return m_object.value(QLatin1String(field));
    }

    QString string(const char *field) const
    {
        return checked(field, &QJsonValue::isString, "a string").toString();
    }
    bool boolean(const char *field) const
    {
        return checked(field, &QJsonValue::isBool, "true or false").toBool();
    }
    QJsonObject object(const char *field) const
    {
        return checked(field, &QJsonValue::isObject, "an object").toObject();
    }
    // Optional: a missing field is an empty array.
    QJsonArray array(const char *field) const
    {
        return has(field) ? checked(field, &QJsonValue::isArray, "an array").toArray()
                          : QJsonArray();
    }

    // Accepts whole numbers from low to high, both included. Qt's toVariant gives LongLong for a
    // number it holds as an integer and a double otherwise, so "ms":2.5 fails the type test,
    // "ms":-1 the range and "ms":"5" the isDouble test, all with the one text that names the
    // limits. target and opResize narrow the result to qint32 without another test and rely on
    // high for that.
    qint64 whole(const char *field, qint64 low, qint64 high) const
    {
        const QJsonValue v = value(field);
        const QVariant number = v.toVariant();
        if (!v.isDouble() || number.typeId() != QMetaType::LongLong || number.toLongLong() < low
            || number.toLongLong() > high)
            refuse(lines::wholeNumberWanted(lines::Server::Shell, QLatin1String(field), low, high));
        return number.toLongLong();
    }

private:
    // Takes QJsonValue's own type test as a member pointer, so the typed readers differ in the
    // test and the wording alone. A missing field is reported by value before the type is looked
    // at.
    QJsonValue checked(const char *field, bool (QJsonValue::*holds)() const, const char *what) const
    {
        QJsonValue v = value(field);
        if (!(v.*holds)())
            refuse(lines::fieldMustBe(lines::Server::Shell, QLatin1String(field),
                                      QLatin1String(what)));
        return v;
    }

    QJsonObject m_object;
    QString m_op;
};

namespace {

// The fields an op takes besides "op", "id" and "ctl".
using OpFields = QStringList;

} // namespace

ShellHost::ShellHost()
{
    // Set before any control exists, because a site may write as soon as its control does
    // something, even during start.
    m_output.onFailure = [this](const QString &reason) { outputFailed(reason); };
}

// Has work to do only if finish has not run, since finish empties the map in the same way.
ShellHost::~ShellHost()
{
    // Controls before their sites, latest first.
    while (!m_controls.empty()) {
        auto last = std::prev(m_controls.end());
        // The control was created with a plain pointer to its site, so it must go while the site
        // still lives. Resetting it first makes that hold whatever the order of the members in
        // Hosted.
        last->second.control.reset();
        m_controls.erase(last);
    }
}

void ShellHost::start()
{
    // Control 1 must exist before the first line can arrive, because a request without "ctl" goes
    // to it. If creation raises an error, it leaves start before anything has been read. The
    // application object must exist by now as well, since the connection below needs its event
    // dispatcher.
    createHosted();
    // What a pass of the loop wrote (events, notices) leaves before the loop waits again.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
            this, [this] { m_output.flush(); });
    m_input = new InputReader(kMaxLineBytes, this);
    connect(m_input, &InputReader::lineRead, this, &ShellHost::enqueue);
    connect(m_input, &InputReader::endOfInput, this, &ShellHost::inputEnded);
}

qint32 ShellHost::createHosted()
{
    const qint32 number = m_lastNumber + 1;
    Hosted hosted;
    // The site comes first, as the control is created with a pointer to it. It sits behind a
    // unique_ptr, so that pointer stays good when hosted is moved into the map.
    hosted.site = std::make_unique<ShellSite>(number, m_output);
    hosted.control = createControl(kProgId, hosted.site.get(), true);
    hosted.site->setExtent(hosted.control->widthTwips(), hosted.control->heightTwips());
    m_controls.emplace(number, std::move(hosted));
    // Counted only when the control is in the map. If createControl throws, the next attempt uses
    // the same number, which keeps the numbers free of gaps; the error text in target ("controls 1
    // to n exist") relies on that.
    m_lastNumber = number;
    return number;
}

void ShellHost::enqueue(const lines::LineSplitter::Line &line)
{
    if (m_inputEnded && m_output.broken())
        return; // nobody reads the replies any more
    // m_queuedBytes is the total text size of the lines in m_queue: added here, taken off in
    // serveNext and set to zero with the queue in outputFailed.
    m_queuedBytes += line.text.size();
    m_queue.enqueue(line);
    // The line that reaches a limit is kept. Pausing stops further reads, but lines from the chunk
    // already read still arrive here, so the queue can grow somewhat past the limits.
    if (m_queue.size() >= kMaxQueuedLines || m_queuedBytes >= kMaxQueuedBytes)
        m_input->pause();
    scheduleServe();
}

void ShellHost::scheduleServe()
{
    // Each request is served from the event loop, so that events waiting between two requests
    // are delivered in between.
    if (m_busy || m_serveScheduled || m_finished)
        return;
    // One pending call is enough for any number of lines: if a chunk brings 100, the first
    // schedules serveNext, the other 99 find the flag set, and serveNext schedules itself again
    // after each request.
    m_serveScheduled = true;
    QMetaObject::invokeMethod(this, &ShellHost::serveNext, Qt::QueuedConnection);
}

void ShellHost::serveNext()
{
    m_serveScheduled = false;
    if (m_busy || m_finished)
        return;
    // The end of input counts only once the queue is empty, so requests read before the end are
    // still served. This is the one place that calls finish.
    if (m_queue.isEmpty()) {
        if (m_inputEnded)
            finish();
        return;
    }
    const lines::LineSplitter::Line next = m_queue.dequeue();
    m_queuedBytes -= next.text.size();
    // Reading resumes well below the limits, so that the notifier is not switched off and on
    // around every request: paused at 4096 lines, it starts again with 2047 left, provided that
    // less than 32 MiB is waiting.
    if (m_queue.size() < kMaxQueuedLines / 2 && m_queuedBytes < kMaxQueuedBytes / 2)
        m_input->resume();
    // A handler may run the event loop, as opPump does, and lines may then arrive in the middle of
    // a request. They are queued, but scheduleServe declines while this is set; the call at the
    // end picks them up.
    m_busy = true;
    serve(next);
    m_busy = false;
    scheduleServe();
}

void ShellHost::serve(const lines::LineSplitter::Line &input)
{
    // The handler of each op with the fields it accepts. A field that a handler reads but this
    // list lacks would be refused below before the handler ran, so the two must change together.
    static const QHash<QString, std::pair<Handler, OpFields>> ops = {
        {QStringLiteral("get"), {&ShellHost::opGet, {QStringLiteral("name")}}},
        {QStringLiteral("put"),
         {&ShellHost::opPut, {QStringLiteral("name"), QStringLiteral("value")}}},
        {QStringLiteral("call"),
         {&ShellHost::opCall, {QStringLiteral("name"), QStringLiteral("args")}}},
        {QStringLiteral("mode"), {&ShellHost::opMode, {QStringLiteral("user")}}},
        {QStringLiteral("pump"), {&ShellHost::opPump, {QStringLiteral("ms")}}},
        {QStringLiteral("resize"),
         {&ShellHost::opResize, {QStringLiteral("width"), QStringLiteral("height")}}},
        {QStringLiteral("new"), {&ShellHost::opNew, {}}},
        {QStringLiteral("typeinfo"), {&ShellHost::opTypeinfo, {}}},
        {QStringLiteral("init"), {&ShellHost::opInit, {}}},
        {QStringLiteral("load"), {&ShellHost::opLoad, {QStringLiteral("bag")}}},
        {QStringLiteral("save"), {&ShellHost::opSave, {}}},
        {QStringLiteral("ports"), {&ShellHost::opPorts, {}}},
    };

    // The reply leaves before serve returns, with whatever was written before it.
    const auto flushed = qScopeGuard([this] { m_output.flush(); });
    // Filled as soon as the object is parsed, before any other field is checked, so that later
    // refusals still echo the id. Errors found earlier, such as bad UTF-8 or text that is not
    // JSON, are answered without one.
    std::optional<QJsonValue> id;
    Reply reply;
    try {
        if (input.tooLong)
            refuse(lines::lineTooLong(lines::Server::Shell, kMaxLineBytes));
        const QByteArray &line = input.text;
        if (line.trimmed().isEmpty())
            return; // blank lines separate requests in hand-written scripts; they get no reply
        // Stateless makes a sequence cut off at the end of the line an error instead of something
        // to be continued by a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Turning the result into a QString is what runs the decoder, so hasError tells nothing
        // before this line. The text serves for this test alone; the parser below works on the
        // bytes.
        const QString decoded = utf8.decode(line);
        if (utf8.hasError())
            raiseError(NotUtf8, QStringLiteral("the request line is not valid UTF-8"));
        QJsonParseError parseError;
        const QJsonDocument document = jsonDocumentFromText(line, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            refuse(lines::notJson(lines::Server::Shell, parseError));
        if (!document.isObject())
            refuse(lines::notAnObject(lines::Server::Shell));
        const QJsonObject object = document.object();
        if (object.contains(QLatin1String("id")))
            id = object.value(QLatin1String("id"));
        const QJsonValue opValue = object.value(QLatin1String("op"));
        if (!opValue.isString())
            refuse(lines::fieldMustBe(lines::Server::Shell, QStringLiteral("op"),
                                      QStringLiteral("the operation's name")));
        const QString op = opValue.toString();
        const auto found = ops.constFind(op);
        if (found == ops.constEnd()) {
            // QHash has no fixed order; sorting keeps the error text the same from run to run.
            QStringList known = ops.keys();
            known.sort();
            refuse(lines::unknownOperation(
                lines::Server::Shell, op,
                QStringLiteral("(known: %1)").arg(known.join(QStringLiteral(", ")))));
        }
        const OpFields &fields = found->second;
        // Unknown fields are refused, not ignored, so that a misspelt one does not pass unnoticed:
        // a "get" with "args" is told that its fields are "name". Fields that are missing show
        // later, when the handler asks for them. The texts are put in by a single arg call, so a
        // "%1" inside a key is not replaced in turn.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString &key = it.key();
            if (key != QLatin1String("op") && key != QLatin1String("id")
                && key != QLatin1String("ctl") && !fields.contains(key))
                badRequest(QStringLiteral("op \"%1\" takes no field \"%2\"%3")
                               .arg(op, lines::echoedText(key),
                                    fields.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (its fields: %1)")
                                              .arg(fields.join(QStringLiteral(", ")))));
        }
        Request request(object, op);
        // Checked here for ops that use no control too, so {"op":"ports","ctl":0} is refused.
        // Whether the control exists is decided in target, for the ops that call it.
        if (request.has("ctl"))
            request.whole("ctl", 1, std::numeric_limits<qint32>::max());
        reply = (this->*found->first)(request);
    } catch (const RuntimeError &error) {
        reply = Reply{false, error.number(), error.description(), {}, {}};
    } catch (const std::exception &error) {
        // Other standard exceptions end as an InternalError reply, so that one failing request
        // does not take the shell and its open ports down.
        reply = Reply{false,
                      InternalError,
                      QStringLiteral("%1: %2").arg(standardErrorText(InternalError),
                                                   QString::fromLocal8Bit(error.what())),
                      {},
                      {}};
    }
    writeReply(id, reply);
}

void ShellHost::writeReply(const std::optional<QJsonValue> &id, const Reply &reply)
{
    JsonObjectWriter writer;
    if (id)
        writer.add(QStringLiteral("id"), jsonText(*id));
    writer.add(QStringLiteral("ok"), reply.ok);
    // A successful reply has a "result" even if the handler gave none: an empty text is written as
    // {"Empty":null}.
    if (reply.ok)
        writer.add(QStringLiteral("result"),
                   reply.result.isEmpty() ? typedJson(QVariant()) : reply.result);
    else
        writer.add(QStringLiteral("error"),
                   JsonObjectWriter()
                       .add(QStringLiteral("number"), reply.number)
                       .add(QStringLiteral("description"), reply.description)
                       .text());
    // Present whenever the handler set it, in failed replies too. opCall sets it even without
    // arguments, which gives "byref":[].
    if (reply.byref)
        writer.add(QStringLiteral("byref"), *reply.byref);
    m_output.writeLine(writer.text());
}

void ShellHost::inputEnded(const QString &readError)
{
    if (!readError.isEmpty()) {
        warn(QStringLiteral("reading standard input failed: %1").arg(readError));
        // The exit code records the failure, but requests already queued are still served before
        // the shell ends.
        m_exitCode = 1;
    }
    m_inputEnded = true;
    scheduleServe();
}

// Runs from inside a flush, possibly in the middle of a handler, so it does not finish here. It
// empties the queue and marks the input as ended, which makes the next serveNext call finish;
// during a request that call is scheduled when the request is over.
void ShellHost::outputFailed(const QString &reason)
{
    warn(QStringLiteral("writing standard output failed: %1; stopping").arg(reason));
    m_exitCode = 1;
    m_inputEnded = true;
    m_queue.clear();
    m_queuedBytes = 0;
    // A write can fail before start has created the reader.
    if (m_input)
        m_input->pause();
    scheduleServe();
}

void ShellHost::finish()
{
    if (m_finished)
        return;
    // Set before the ports close, since closing may write events and a failed write leads through
    // outputFailed to scheduleServe, which must not start another round now.
    m_finished = true;
    // A host closes what it opened before its controls go: DeviceOpen false on every open port.
    for (auto &[number, hosted] : m_controls) {
        if (!hosted.control->comClient().IsOpen())
            continue;
        // Caught for each control by itself, so that a port that fails to close does not keep the
        // others open.
        try {
            hosted.control->setDeviceOpen(false);
        } catch (const RuntimeError &error) {
            warn(QStringLiteral("closing the port of control %1 failed: %2 %3")
                     .arg(number)
                     .arg(error.number())
                     .arg(error.description()));
        }
    }
    while (!m_controls.empty()) {
        auto last = std::prev(m_controls.end());
        last->second.control.reset();
        m_controls.erase(last);
    }
    // Lines written while closing must leave before finished is emitted. If this write fails,
    // outputFailed still sets m_exitCode in time for the line below.
    m_output.flush();
    Q_EMIT finished(m_exitCode);
}

// Gives control 1 when the request names none, and raises NoSuchControl for a number that is not
// in the map. The handlers that use it call it first, so a wrong "ctl" is reported before their
// other fields.
ShellHost::Hosted &ShellHost::target(Request &request)
{
    const qint32 number = request.has("ctl")
        ? qint32(request.whole("ctl", 1, std::numeric_limits<qint32>::max()))
        : 1;
    const auto found = m_controls.find(number);
    if (found == m_controls.end())
        raiseError(NoSuchControl,
                   QStringLiteral("there is no control %1 (controls 1 to %2 exist)")
                       .arg(number)
                       .arg(m_lastNumber));
    return found->second;
}

ShellHost::Reply ShellHost::dispatchReply(const DispatchResult &result, const QString &member,
                                          const std::optional<QByteArray> &byref)
{
    if (result.ok())
        return Reply{true, 0, {}, typedJson(result.value), byref};
    // Dispatch statuses that carry no run-time error number get the platform's number for them.
    const auto [number, text] = errorOfStatus(result.status, member);
    // Number and description fall back separately on what the status gives. With number 0, no
    // description and StatusUnknownName, the reply carries MemberNotSupported and its standard
    // text with the member's name.
    return Reply{false,
                 result.number ? result.number : number,
                 result.description.isEmpty() ? text : result.description,
                 {},
                 byref};
}

ShellHost::Reply ShellHost::opGet(Request &request)
{
    Hosted &hosted = target(request);
    const QString name = request.string("name");
    DispatchResult result = getProperty(*hosted.control, name);
    // Must happen before dispatchReply, which encodes every character as it stands.
    result.value = shownValue(result.value, cardTextOfProperty(name));
    return dispatchReply(result, name, std::nullopt);
}

ShellHost::Reply ShellHost::opPut(Request &request)
{
    Hosted &hosted = target(request);
    const QString name = request.string("name");
    // The value is decoded before putProperty is entered, so one that does not decode raises
    // BadValue and leaves the property alone.
    const DispatchResult result = putProperty(
        *hosted.control, name, valueFromJson(request.value("value"), QStringLiteral("value")));
    return dispatchReply(result, name, std::nullopt);
}

ShellHost::Reply ShellHost::opCall(Request &request)
{
    Hosted &hosted = target(request);
    const QString name = request.string("name");
    const QJsonArray given = request.array("args");
    QVariantList args;
    // Every argument is converted before the call: if the second is bad, the reply names args[1]
    // and the method has not run.
    for (qsizetype i = 0; i < given.size(); ++i)
        args.append(valueFromJson(given.at(i), QStringLiteral("args[%1]").arg(i)));
    DispatchResult result = callMethod(*hosted.control, name, args);
    // Comes after the call because cardTextOfResult judges by args as the method left them, and
    // CardData is read at this point too.
    result.value =
        shownValue(result.value, cardTextOfResult(name, args), hosted.control->CardData());
    // The arguments go back on failure too: a member may have written to one before it failed.
    return dispatchReply(result, name, typedJsonArray(shownArguments(name, args)));
}

ShellHost::Reply ShellHost::opMode(Request &request)
{
    Hosted &hosted = target(request);
    hosted.site->setUserMode(request.boolean("user"));
    return {};
}

// Delivers events while it waits, but no further request: those stay queued until the reply is
// written. The full time passes even if input ends meanwhile.
ShellHost::Reply ShellHost::opPump(Request &request)
{
    const qint64 ms = request.whole("ms", 0, std::numeric_limits<qint32>::max());
    // At least as long as asked: a timer may fire early (a coarse one by up to 5 %), so the
    // monotonic clock decides, and the timer only wakes the loop to look.
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    const auto remaining = [&] {
        // Rounded up to whole milliseconds: 1,200,000 ns left gives 2 ms. Rounding down would wake
        // the loop too early, and with less than 1 ms left it would spin on zero timers until the
        // deadline.
        return std::chrono::milliseconds((deadline.remainingTimeNSecs() + 999'999) / 1'000'000);
    };
    connect(&wake, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired())
            loop.quit();
        else
            wake.start(remaining());
    });
    // With "ms":0 the timer is due at once, so the loop still runs and ends as soon as the timer
    // has fired.
    wake.start(remaining());
    loop.exec();
    return {};
}

ShellHost::Reply ShellHost::opResize(Request &request)
{
    Hosted &hosted = target(request);
    const qint32 width = qint32(request.whole("width", 0, std::numeric_limits<qint32>::max()));
    // Both sizes are read before the site changes, so a bad height does not leave a new width
    // behind.
    const qint32 height = qint32(request.whole("height", 0, std::numeric_limits<qint32>::max()));
    // The container takes the requested extent; the control then sets its own through the site.
    hosted.site->setExtent(width, height);
    hosted.control->resize(width, height);
    // The extent is read back from the site after resize, so the client learns the size the
    // control settled on, which may differ from the one it asked for.
    return Reply{true,
                 0,
                 {},
                 typedJson(QVariantList{makeLong(hosted.site->widthTwips()),
                                        makeLong(hosted.site->heightTwips())}),
                 {}};
}

ShellHost::Reply ShellHost::opNew(Request &)
{
    // makeLong fixes the type, so the first "new" after start answers {"Long":2}.
    return Reply{true, 0, {}, typedJson(makeLong(createHosted())), {}};
}

ShellHost::Reply ShellHost::opTypeinfo(Request &)
{
    const TypeLibraryInfo &lib = typeLibrary();
    // Plain JSON, without the typed wrappers that get and call use for their values.
    const QByteArray library =
        JsonObjectWriter()
            .add(QStringLiteral("name"), QLatin1String(lib.name))
            .add(QStringLiteral("description"), QLatin1String(lib.description))
            .add(QStringLiteral("version"),
                 QStringLiteral("%1.%2").arg(lib.majorVersion).arg(lib.minorVersion))
            .add(QStringLiteral("lcid"), qint64(lib.lcid))
            .add(QStringLiteral("progId"), QLatin1String(lib.progId))
            .add(QStringLiteral("className"), QLatin1String(lib.className))
            .add(QStringLiteral("libraryId"), lib.libraryId.toString())
            .add(QStringLiteral("classId"), lib.classId.toString())
            .add(QStringLiteral("defaultInterfaceId"), lib.defaultInterfaceId.toString())
            .add(QStringLiteral("eventInterfaceId"), lib.eventInterfaceId.toString())
            .add(QStringLiteral("miscStatus"), qint64(lib.miscStatus))
            .text();
    QByteArrayList members;
    for (const MemberInfo &member : interfaceMembers())
        members.append(memberJson(member));
    QByteArrayList events;
    for (const MemberInfo &event : eventMembers())
        events.append(eventJson(event));
    return Reply{true,
                 0,
                 {},
                 JsonObjectWriter()
                     .add(QStringLiteral("library"), library)
                     .add(QStringLiteral("members"), jsonArray(members))
                     .add(QStringLiteral("events"), jsonArray(events))
                     .text(),
                 {}};
}

ShellHost::Reply ShellHost::opInit(Request &request)
{
    target(request).control->InitProperties();
    return {};
}

ShellHost::Reply ShellHost::opLoad(Request &request)
{
    Hosted &hosted = target(request);
    const QJsonObject given = request.object("bag");
    // Decode every value before the store changes, so that a bad one leaves it as it was.
    QList<QPair<QString, QVariant>> entries;
    for (auto it = given.begin(); it != given.end(); ++it)
        entries.append(
            {it.key(), valueFromJson(it.value(), QStringLiteral("bag.%1").arg(it.key()))});
    MemoryPropertyBag &bag = hosted.site->bag();
    // Keys missing from the request must not survive from an earlier load or save.
    bag.clear();
    for (const auto &[key, value] : entries)
        bag.write(key, value, QVariant());
    // Follows the writes, so that the control finds the new entries in the bag.
    hosted.control->ReadProperties();
    return {};
}

ShellHost::Reply ShellHost::opSave(Request &request)
{
    Hosted &hosted = target(request);
    MemoryPropertyBag &bag = hosted.site->bag();
    // Emptied first, so that the reply holds what this WriteProperties call wrote and nothing left
    // from an earlier load.
    bag.clear();
    hosted.control->WriteProperties();
    JsonObjectWriter writer;
    for (const auto &[key, value] : bag.entries())
        writer.add(key, typedJson(shownValue(value, cardTextOfSaved(key))));
    return Reply{true, 0, {}, writer.text(), {}};
}

ShellHost::Reply ShellHost::opPorts(Request &)
{
    QByteArrayList ports;
    // A new PortMap is built for each request and none is kept between them.
    for (const PortEntry &entry : PortMap().entries())
        ports.append(JsonObjectWriter()
                         .add(QStringLiteral("number"), entry.number)
                         .add(QStringLiteral("name"), entry.name)
                         .add(QStringLiteral("devicePath"), entry.devicePath)
                         .add(QStringLiteral("description"), entry.description)
                         .text());
    return Reply{true, 0, {}, jsonArray(ports), {}};
}

} // namespace velorin::shell
