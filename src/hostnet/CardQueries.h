#pragma once

#include "platform/Services.h"
#include "protocol/CardParameters.h"

namespace nicfw {

// The datagram queries that the route set-up and the restart search make,
// behind one seam so that tests can answer for the cards.
class CardQueries {
public:
    virtual ~CardQueries() = default;
    // As QueryCardAtAddress of the protocol: mode 0 or 1, result 0, 1 or 2.
    virtual int QueryCardAtAddress(int mode, const char* macText) = 0;
    // As QueryRestartedCard of the protocol: one query, replies decoded into `record`.
    virtual int QueryRestartedCard(const char* address, CardParameters& record) = 0;
};

// The real exchanges on UDP.
class NetworkCardQueries final : public CardQueries {
public:
    explicit NetworkCardQueries(Services& services) : services_(services) {}
    int QueryCardAtAddress(int mode, const char* macText) override;
    int QueryRestartedCard(const char* address, CardParameters& record) override;

private:
    Services& services_;
};

} // namespace nicfw
