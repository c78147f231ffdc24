/*
 * Drives a device on the other side of a folder by exchanging small files: the constructor
 * publishes a request and waits for the ready file, and later calls wait for the ended or image
 * file or read the log. The number in each file name ties the files of one object together, so
 * several objects in a program do not mix. An error kept by the constructor makes the waiting
 * calls return at once with -1 or an empty image.
 */
#include "remotedevice.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>

namespace vostrel {

namespace {
// Requests of one program are numbered from 1.
std::atomic<int> lastNumber{0};

// A missing or unreadable file gives the same result as an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file that appears whole, under its name only once written.
bool publish(const QString &path, const QByteArray &content)
{
    QFile file(path + QStringLiteral(".tmp"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    // QFile::rename does not overwrite: a name that exists already makes this return false.
    return QFile::rename(file.fileName(), path);
}
} // namespace

RemoteDevice::RemoteDevice(const QStringList &options, const QString &port)
    : m_folder(qEnvironmentVariable(FolderVariable)), m_number(++lastNumber)
{
    if (m_folder.isEmpty() || !QDir(m_folder).exists()) {
        m_error = QStringLiteral("%1 names no folder: run through qtest_with_devices.sh")
                      .arg(QLatin1String(FolderVariable));
        return;
    }
    const QByteArray request = (QStringList{port} + options).join(u'\n').toUtf8() + '\n';
    if (!publish(path(QStringLiteral("request")), request)) {
        m_error = QStringLiteral("cannot write the request into ") + m_folder;
        return;
    }
    const QString ready = path(QStringLiteral("ready"));
    if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, StartTimeoutMs)) {
        m_error = QStringLiteral("no device came up behind ") + port;
        return;
    }
    // The file's text tells success from failure: after "error: " (7 characters) comes the reason,
    // anything else counts as ready.
    const QByteArray answer = readAll(ready).trimmed();
    if (answer.startsWith("error: "))
        m_error = QString::fromUtf8(answer.mid(7));
}

RemoteDevice::~RemoteDevice()
{
    // No stop file is written once the end has been seen or its file exists.
    if (isReady() && !m_ended && !QFile::exists(path(QStringLiteral("ended"))))
        stop();
}

QString RemoteDevice::path(const QString &name) const
{
    // For an object numbered 1, the name "image" gives image-1, to which waitForImage() adds .bin.
    return QDir(m_folder).filePath(name + u'-' + QString::number(m_number));
}

int RemoteDevice::waitForEnd(int timeoutMs)
{
    if (!isReady())
        return -1;
    const QString ended = path(QStringLiteral("ended"));
    if (!QTest::qWaitFor([&] { return QFile::exists(ended); }, timeoutMs))
        return -1;
    m_ended = true;
    bool ok = false;
    const int status = readAll(ended).trimmed().toInt(&ok);
    return ok ? status : -1;
}

QByteArray RemoteDevice::waitForImage(int timeoutMs)
{
    const QString image = path(QStringLiteral("image")) + QStringLiteral(".bin");
    if (!isReady() || !QTest::qWaitFor([&] { return QFile::exists(image); }, timeoutMs))
        return {};
    return readAll(image);
}

QByteArray RemoteDevice::report() const
{
    return readAll(path(QStringLiteral("device")) + QStringLiteral(".log"));
}

int RemoteDevice::plugIns() const
{
    return int(report().count(PlugInText));
}

void RemoteDevice::stop()
{
    publish(path(QStringLiteral("stop")), {});
}

} // namespace vostrel
