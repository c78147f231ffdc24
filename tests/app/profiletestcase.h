// ProfileTestCase: the base of the window test cases. Every test function gets a fresh, empty user
// profile folder, removed again after it, since the window creates its working folder there.
#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <optional>

class ProfileTestCase : public QObject
{
    Q_OBJECT

protected:
    // The profile folder of the running test function.
    std::optional<QTemporaryDir> m_profile;

protected slots:
    // A test case with more to set up calls these from its own.
    void init();
    void cleanup();
};
