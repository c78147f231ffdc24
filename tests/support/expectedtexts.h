// What the user must read, written out here character for character (odd spacing and spelling
// included), so that the window and end-to-end tests compare with the texts as they must be and not
// with the product's own constants: a slip in a constant then fails them.
#pragma once

namespace vostrel::expected {

// The device step's labels and the last line of the log.
inline constexpr char PortOpened[] = "Port opened";
inline constexpr char DeviceConnected[] = "Device connected !";
inline constexpr char OpenPortError[] = "Open port error!";
inline constexpr char WaitingBootloader[] = "Waiting  bootloader...";
inline constexpr char Aborted[] = "Aborded!";
inline constexpr char Updating[] = "Updating in progress...";
inline constexpr char Success[] = "Success !";
inline constexpr char UpdateFailed[] = "Update failed !";
inline constexpr char UpdateCompleted[] = "Update completed !";

// The firmware step.
inline constexpr char LoadOrDownload[] = "Load or download file";
inline constexpr char DownloadFailed[] =
    "Problem with internet download firmware file\r\nTry to use local firmware file.";

// The message box of a failed transfer (%1: the reason) and the reasons the tests bring about.
inline constexpr char UpdateFailedBox[] =
    "Update failed: %1.\r\nThe device may have no working firmware now. Keep it plugged in and "
    "switched on, and press \"Update device\" to finish the update (or start the updater again).";
inline constexpr char Cancelled[] = "the device cancelled the update";
inline constexpr char Disconnected[] = "the device was disconnected";
inline constexpr char NoAnswer[] = "block %1 got no answer %2 times"; // block, tries

// Closing the window during an update, and after one that did not finish.
inline constexpr char CloseWhileUpdating[] =
    "An update is in progress. Closing now can leave the device without working "
    "firmware.\r\nClose anyway?";
inline constexpr char CloseUnfinished[] =
    "The update has not finished: the device may have no working firmware. Keep it plugged in "
    "and switched on, and press \"Update device\" (or start the updater again) to finish "
    "it.\r\nClose anyway?";

} // namespace vostrel::expected
