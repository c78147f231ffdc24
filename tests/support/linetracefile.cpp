/*
 * Turns a line trace into one Trace for the tests to look into: the file is read whole, split at
 * newlines, and each line is parsed as JSON, checked, and sorted into the bytes or events of its
 * port. Problems come back as text in fault, with the records gathered up to then, so a caller
 * looks at fault before it relies on the rest. eventNames() works on one port of that result.
 */
#include "linetracefile.h"

#include <QFile>
#include <QJsonDocument>

namespace vostrel::linetracefile {

namespace {
// Tabs, line ends and bytes beyond ASCII become dots, one for one, so "A\r\n" gives "A.." and the
// length stays.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray text = bytes;
    for (char &c : text)
        if (c < ' ' || c > '~')
            c = '.';
    return text;
}
} // namespace

Trace read(const QString &path)
{
    Trace trace;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        trace.fault = QStringLiteral("cannot read ") + path;
        return trace;
    }
    const QByteArray all = file.readAll();
    // Reading goes on after this, so the whole records before a broken last line are still
    // gathered; a later fault replaces this text.
    if (!all.endsWith('\n'))
        trace.fault = QStringLiteral("the trace does not end with a whole line");
    double lastTime = -1;
    int number = 0;
    // The newline at the end leaves an empty last piece, which is skipped but counted, as are
    // other empty lines, so number stays the line number in the file.
    for (const QByteArray &line : all.split('\n')) {
        ++number;
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            trace.fault = QStringLiteral("line %1 is no JSON object: %2")
                              .arg(number)
                              .arg(QString::fromUtf8(line));
            return trace;
        }
        const QJsonObject record = document.object();
        // A missing or non-numeric time becomes -1 and fails the test below; two records at the
        // same time pass.
        const double t = record.value(QStringLiteral("t")).toDouble(-1);
        if (t < lastTime || t < 0) {
            trace.fault = QStringLiteral("line %1 has no time, or goes back in time").arg(number);
            return trace;
        }
        lastTime = t;
        if (trace.records.isEmpty())
            trace.start = record;
        trace.records.append(record);
        const QString port = record.value(QStringLiteral("port")).toString();
        if (record.contains(QStringLiteral("dir"))) {
            const QByteArray bytes =
                QByteArray::fromHex(record.value(QStringLiteral("hex")).toString().toLatin1());
            if (record.value(QStringLiteral("text")).toString().toLatin1() != printable(bytes)) {
                trace.fault = QStringLiteral("line %1: its text is not its bytes").arg(number);
                return trace;
            }
            const QString dir = record.value(QStringLiteral("dir")).toString();
            if (dir == u"tx")
                trace.ports[port].written += bytes;
            else if (dir == u"rx")
                trace.ports[port].read += bytes;
            else
                trace.fault = QStringLiteral("line %1: dir is %2").arg(number).arg(dir);
        } else if (record.contains(QStringLiteral("event"))) {
            if (!port.isEmpty())
                trace.ports[port].events.append(record);
        } else {
            trace.fault = QStringLiteral("line %1 is neither bytes nor an event").arg(number);
        }
    }
    return trace;
}

QStringList eventNames(const TracedPort &port)
{
    QStringList names;
    for (const QJsonObject &event : port.events)
        names << event.value(QStringLiteral("event")).toString();
    return names;
}

} // namespace vostrel::linetracefile
