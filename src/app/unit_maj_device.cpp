// Steps 3 and 4 of the wizard: finding the device on a serial port, restarting it into its
// bootloader and sending it the firmware.
#include "app/unit_maj.h"

#include "app/dialogservice.h"
#include "ui_unit_maj.h"

void TForm_Base::Button_ConnectClick(QObject * /*Sender*/) {}

void TForm_Base::RadioButton_ManualConnectClick(QObject * /*Sender*/) {}

void TForm_Base::RadioButton_AutoConnectClick(QObject * /*Sender*/) {}

void TForm_Base::Timer_ConnexionTimer(QObject * /*Sender*/) {}

void TForm_Base::SerialPortRxData(QObject * /*Sender*/) {}

void TForm_Base::Button_UpdateDeviceClick(QObject * /*Sender*/) {}

void TForm_Base::Timer_BootTimer(QObject * /*Sender*/) {}
