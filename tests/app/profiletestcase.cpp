/*
 * Holds the temporary folder in an optional, whose reset deletes it.
 */
#include "profiletestcase.h"

#include <QTest>

void ProfileTestCase::init()
{
    m_profile.emplace();
    QVERIFY(m_profile->isValid());
}

void ProfileTestCase::cleanup()
{
    m_profile.reset();
}
