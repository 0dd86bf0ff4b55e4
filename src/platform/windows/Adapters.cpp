/*
 * Reads the host's IPv4 adapters from GetAdaptersAddresses into Adapter values and finds one by
 * friendly name or by index. Each entry gives its friendly name, interface index, up state, IPv4
 * unicast addresses with prefix lengths, and IPv4 gateways. Anycast, multicast and DNS server
 * entries are skipped. FindAdapter reads a fresh list on each call.
 */
#include "platform/Adapters.h"

#include "platform/Log.h"
#include "platform/WinText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace nicfw {
namespace {

constexpr char kLog[] = "hostnet";

Ipv4Address BytesOf(const SOCKADDR* address)
{
    // Copies the four address bytes as stored, in network order. Callers pass only AF_INET
    // addresses, so the cast to sockaddr_in holds.
    Ipv4Address bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, bytes.size());
    return bytes;
}

} // namespace

std::vector<Adapter> ListAdapters()
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER
                        | GAA_FLAG_INCLUDE_GATEWAYS;
    // The table can grow between the size query and the read: try a few times.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // Each overflowing call sets size to what the table needs, and the buffer grows to that before
    // the next try. After three overflows rc stays ERROR_BUFFER_OVERFLOW and is logged below.
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
        if (rc == ERROR_BUFFER_OVERFLOW)
            buffer.resize(size);
    }
    std::vector<Adapter> adapters;
    // Having no IPv4 adapter at all is not a failure: it gives an empty list and nothing is
    // logged.
    if (rc == ERROR_NO_DATA)
        return adapters;
    if (rc != NO_ERROR) {
        LogFailure(kLog, "GetAdaptersAddresses: %s", WindowsErrorText(rc).c_str());
        return adapters;
    }
    for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry != nullptr;
         entry = entry->Next) {
        Adapter adapter;
        adapter.friendlyName = Utf8FromWide(entry->FriendlyName);
        adapter.index = entry->IfIndex;
        adapter.up = entry->OperStatus == IfOperStatusUp;
        for (auto* unicast = entry->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            if (unicast->Address.lpSockaddr == nullptr || unicast->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            adapter.addresses.push_back({BytesOf(unicast->Address.lpSockaddr), unicast->OnLinkPrefixLength});
        }
        for (auto* gateway = entry->FirstGatewayAddress; gateway != nullptr; gateway = gateway->Next) {
            if (gateway->Address.lpSockaddr != nullptr && gateway->Address.lpSockaddr->sa_family == AF_INET)
                adapter.gateways.push_back(BytesOf(gateway->Address.lpSockaddr));
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::optional<Adapter> FindAdapter(const std::string& name)
{
    const std::vector<Adapter> adapters = ListAdapters();
    for (const Adapter& adapter : adapters) {
        if (adapter.friendlyName == name)
            return adapter;
    }
    // Only digits, without a leading zero, name an index.
    if (!name.empty() && name.size() <= 10 && name[0] != '0'
        && name.find_first_not_of("0123456789") == std::string::npos) {
        // At most ten digits and no leading zero. "12" matches index 12 when no adapter has the
        // friendly name "12", while "012" and "0" match nothing by index.
        const unsigned long index = std::stoul(name);
        for (const Adapter& adapter : adapters) {
            if (adapter.index == index)
                return adapter;
        }
    }
    return std::nullopt;
}

} // namespace nicfw
