// Line settings and status reasons of the serial link, shared by TSerialPort and its serial layer.
// The members of the line settings and their order are part of the component's contract.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

enum TBaudRate {
    br___110,
    br___300,
    br___600,
    br__1200,
    br__2400,
    br__4800,
    br__9600,
    br_14400,
    br_19200,
    br_38400,
    br_56000,
    br_57600,
    br115200,
    br128000,
    br230400,
    br256000,
    br460800,
    br921600
};

enum TDataBits { db8bits, db7bits, db6bits, db5bits };

enum TParity { pNone, pOdd, pEven, pMark, pSpace };

enum TStopBits { sbOne, sbOneAndHalf, sbTwo };

enum TFlowControl { fcNone, fcXonXoff, fcHardware };

// The layer never waits to write and sets no bandwidth limit, so it reports neither HR_CanWrite
// nor HR_Wait; both keep their places.
enum THookSerialReason {
    HR_SerialClose,
    HR_Connect,
    HR_CanRead,
    HR_CanWrite,
    HR_ReadCount,
    HR_WriteCount,
    HR_Wait
};

// Baud rate of a TBaudRate member.
qint32 baudRateValue(TBaudRate rate);
// Number of data bits of a TDataBits member (8, 7, 6, 5).
int dataBitsValue(TDataBits bits);

// Events of the serial link. The sender of OnRxData and OnError is the port; the sender of a
// status event is the serial layer.
using TNotifyEvent = std::function<void(QObject *sender)>;
using TStatusEvent =
    std::function<void(QObject *sender, THookSerialReason reason, const QString &value)>;
using TErrorEvent = std::function<void(QObject *sender, const QString &reason)>;
