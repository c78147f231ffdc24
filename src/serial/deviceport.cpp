/*
 * Holds a port's identity as plain values; the lookup that fills them is left to serialplatform,
 * which keeps the differences between systems out of this class.
 */
#include "serial/deviceport.h"

#include "serial/serialplatform.h"

namespace vostrel {

DevicePort::DevicePort(QString given, QString opened, QString name, QString key, QString file,
                       quint64 number, bool fileExists)
    : m_given(std::move(given)), m_opened(std::move(opened)), m_name(std::move(name)),
      m_key(std::move(key)), m_file(std::move(file)), m_number(number), m_fileExists(fileExists)
{}

DevicePort DevicePort::resolve(const QString &given)
{
    return serialplatform::devicePort(given);
}

} // namespace vostrel
