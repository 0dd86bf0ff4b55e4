#pragma once

#include "platform/Services.h"
#include "protocol/CardParameters.h"

#include <cstdint>
#include <vector>

namespace nicfw {

// One query to `address`:8450 from local port 8451, a one-second pumping
// wait, then up to 4 datagrams; every "hbm" one is decoded into `record`
// (not cleared first). 1 when the send worked and at least one datagram came.
int SendQueryPacket(Services& services, const char* address, CardParameters& record);

// The three callers of the query exchange; they differ only in destination
// and record. `selectedAddress` is the card being worked on.
int ReadCardSettings(Services& services, const char* selectedAddress, CardParameters& savedSettings);

// Reply datagrams exactly as received, in order of arrival.
using ReplyDatagrams = std::vector<std::vector<std::uint8_t>>;
// The same read, also handing over the replies it decoded (replacing what
// `decoded` held), so the settings can be kept as the card sent them.
int ReadCardSettings(Services& services, const char* selectedAddress, CardParameters& savedSettings,
                     ReplyDatagrams& decoded);
int ReadBackCardSettings(Services& services, const char* selectedAddress, CardParameters& record);
int QueryRestartedCard(Services& services, const char* address, CardParameters& record);

// Asks whatever holds 11.22.33.44. Mode 0: 1 when the last reply names
// 11.22.33.44 and exactly `macText`, else 0. Mode 1: 2 when anything
// answered, else 1. Socket set-up failure: 0 in every mode.
int QueryCardAtAddress(Services& services, int mode, const char* macText);

// Sends `savedSettings` to 11.22.33.44 (rewriting its baud fields). 0 only
// when the socket cannot be set up.
int WriteCardSettings(Services& services, CardParameters& savedSettings);
// The same settings write to another address, where a card answers now.
int WriteCardSettingsTo(Services& services, const char* address, CardParameters& settings);

// Gives a record without a subnet mask its classful default. 0 for a class D
// or E address (mask 255.0.0.0 is set all the same), else 1.
int AdjustRestoreAddress(CardParameters& savedSettings);

// 1 when `macText` equals the record's MAC address in FormatMacText form.
int MacMatches(const char* macText, const CardParameters& record);

// Reads the card at `selectedAddress` into `fresh` for up to 30 seconds until
// it reports an address, then compares the written-back fields with `saved`.
int VerifyCardSettings(Services& services, const char* selectedAddress, const CardParameters& saved,
                       CardParameters& fresh);

} // namespace nicfw
