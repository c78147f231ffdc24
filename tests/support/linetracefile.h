// A line trace (vostrel-flash --trace, the window's --trace) as the tests read it: each line parsed
// with a JSON parser and checked for the fields every record has, then the bytes of each port
// joined in the order they went, both ways, and its events.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace vostrel::linetracefile {

struct TracedPort
{
    QByteArray written;        // every tx record's bytes, in order
    QByteArray read;           // every rx record's bytes, in order
    QList<QJsonObject> events; // the port's events, in order
};

struct Trace
{
    QJsonObject start;               // the first record
    QMap<QString, TracedPort> ports; // by the name the records give
    QList<QJsonObject> records;      // all of them, in order
    // Why the trace is not as documented; empty when it is.
    QString fault;
};

Trace read(const QString &path);
// The names of a port's events, in order.
QStringList eventNames(const TracedPort &port);

} // namespace vostrel::linetracefile
