// PrintingDialogs: the dialogs of the demo run without a person: each dialog is reported as a line
// and answered at once (OK; go on after an error; cancel the open-file dialog; No).
#pragma once

#include "app/dialogservice.h"

#include <QString>

#include <functional>

namespace vostrel {

class PrintingDialogs : public DialogService
{
public:
    static constexpr char MessageLine[] = "message box: \"%1\"";
    static constexpr char MessageDetailLine[] = "message box: \"%1\" (%2)";
    static constexpr char ErrorLine[] = "error report: \"%1\" (answered: go on)";
    static constexpr char OpenFileLine[] = "open-file dialog (%1): answered \"%2\"";
    static constexpr char YesNoLine[] = "question: \"%1\" (answered: No)";

    using Sink = std::function<void(const QString &line)>;

    // The line that reports a message box.
    static QString messageLine(const QString &text, const QString &detail);

    explicit PrintingDialogs(Sink sink) : m_sink(std::move(sink)) {}

    void showMessage(QWidget *parent, const QString &text, const QString &detail) override;
    ErrorChoice reportError(QWidget *parent, const QString &text) override;
    QString openFile(QWidget *parent, const OpenDialogSettings &settings) override;
    bool askYesNo(QWidget *parent, const QString &text) override;

    // Called with the text of each message box once it has been reported.
    std::function<void(const QString &text)> onMessage;
    // The path the open-file dialog answers with; empty: the person cancels.
    QString openFileAnswer;

private:
    // Message texts carry CR LF; shown on one line with the line break written out.
    static QString oneLine(const QString &text);

    Sink m_sink;
};

} // namespace vostrel
