// Standard output as vostrel-flash writes its report and its port list: every write goes straight
// to the system, whole, so that scripts read the lines live, also through a pipe. A write that
// fails is taken for an output that is gone (a pipe whose reader ended: `| head` that has read its
// lines, `| tee` stopped by Ctrl-C): from then on nothing more is written, said once, and the
// program goes on as if the writes had been taken, so that the updates end as they would have
// (the transfers cancelled on the line when stopped, every log line written, the exit status the
// run earns).
#pragma once

#include <QFile>
#include <QIODevice>

namespace vostrel {

class StandardOutput : public QIODevice
{
    Q_OBJECT

public:
    // Opened for writing, on the process's standard output.
    explicit StandardOutput(QObject *parent = nullptr);
    // `out` instead, open for writing (a test's).
    explicit StandardOutput(QIODevice &out, QObject *parent = nullptr);
    ~StandardOutput() override;

    bool isSequential() const override { return true; }
    // Whether a write failed: the output is gone.
    bool isGone() const { return m_gone; }

signals:
    // The first write that failed, and why (the system's reason).
    void gone(const QString &reason);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QFile m_stdout;
    QIODevice &m_out;
    bool m_gone = false;
};

} // namespace vostrel
