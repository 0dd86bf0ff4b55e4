/*
 * Forwards each query to the protocol's free function of the same name, passing the Services this
 * object was built with.
 */
#include "hostnet/CardQueries.h"

#include "protocol/CardSettings.h"

namespace nicfw {

int NetworkCardQueries::QueryCardAtAddress(int mode, const char* macText)
{
    return nicfw::QueryCardAtAddress(services_, mode, macText);
}

int NetworkCardQueries::QueryRestartedCard(const char* address, CardParameters& record)
{
    return nicfw::QueryRestartedCard(services_, address, record);
}

} // namespace nicfw
