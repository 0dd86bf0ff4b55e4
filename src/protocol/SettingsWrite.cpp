/*
 * Builds the settings-write datagram: the 2-byte request prefix, then what EncodeSettingsWrite
 * writes after it. Length is the sum of both parts.
 */
#include "protocol/CardParameters.h"
#include "protocol/Datagram.h"

#include <cstring>

namespace nicfw {

SettingsWriteDatagram BuildSettingsWrite(CardParameters& record)
{
    static_assert(sizeof kRequestPrefix == 2);
    SettingsWriteDatagram datagram;
    std::memcpy(datagram.bytes, kRequestPrefix, sizeof kRequestPrefix);
    datagram.length = sizeof kRequestPrefix + EncodeSettingsWrite(record, datagram.bytes + sizeof kRequestPrefix);
    return datagram;
}

} // namespace nicfw
