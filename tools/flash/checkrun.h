// CheckRun: vostrel-flash --check. Every port at once, each on its own DeviceLink: open, probe and
// say what is there (the application, its bootloader, nothing, or why the port did not open),
// with the adapter's serial number and location, restarting nothing and sending no block. One
// line per port, or with --json one "checked" object per port.
#pragma once

#include "flash/portwatcher.h"
#include "flash/reportvocabulary.h"
#include "update/devicesession.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace vostrel {

class DeviceLink;
class LineTrace;

class CheckRun : public QObject
{
    Q_OBJECT

public:
    // What a port holds, as the check says it.
    static constexpr char ApplicationText[] = "answers (its application runs)";
    static constexpr char BootloaderText[] = "in its bootloader (asks for firmware)";
    static constexpr char NoAnswerText[] = "no answer";
    static constexpr char NotOpenedText[] = "cannot be opened: %1";
    static constexpr char LostText[] = "went away during the check";
    static constexpr char InterruptedText[] = "interrupted";
    // After the text: the adapter, where the system tells it.
    static constexpr char SerialText[] = "serial %1";
    static constexpr char LocationText[] = "location %1";

    // `trace` may be null; it must outlive the run.
    CheckRun(const QList<Adapter> &ports, bool json, QIODevice &out, LineTrace *trace,
             const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~CheckRun() override;

    void start();
    // Ctrl-C: the checks still running stop, their ports closed.
    void interrupt();

    // Whether every port answered, in one way or the other.
    bool allAnswered() const;
    bool wasInterrupted() const { return m_interrupted; }

    // What was found, as the line says it.
    static QString foundText(const session::Checked &checked);

signals:
    // Every port was checked.
    void finished();

private:
    struct Port
    {
        Adapter adapter;
        std::unique_ptr<DeviceLink> link;
        std::optional<session::Checked> result;
    };
    void report(Port &port, const session::Checked &checked);

    QList<std::shared_ptr<Port>> m_ports;
    bool m_json;
    QIODevice &m_out;
    QElapsedTimer m_clock;
    bool m_interrupted = false;
    int m_pending = 0;
};

} // namespace vostrel
