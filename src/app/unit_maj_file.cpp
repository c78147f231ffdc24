// Step 2 of the wizard: the firmware file, downloaded or chosen by the user, and its loader.
#include "app/unit_maj.h"

#include "app/dialogservice.h"
#include "ui_unit_maj.h"

bool TForm_Base::LoadFirmwareFile()
{
    return false;
}

void TForm_Base::Button_LoadFileClick(QObject * /*Sender*/) {}

void TForm_Base::CheckBox_EncryptedChange(QObject * /*Sender*/) {}

void TForm_Base::Button_DownloadClick(QObject * /*Sender*/) {}
