#pragma once

#include "backup/SettingsBackup.h"
#include "hostjournal/HostJournal.h"
#include "hostnet/CardQueries.h"
#include "hostnet/CardRoutes.h"
#include "hostnet/InterfaceLookup.h"
#include "platform/DialogHost.h"
#include "platform/ProcessRunner.h"
#include "platform/Services.h"
#include "platform/System.h"
#include "protocol/CardParameters.h"
#include "protocol/Discovery.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// Finds the card whose IP or MAC text is `address` by one discovery
// broadcast, wherever it answers now: on its own address, or at 11.22.33.44
// on factory settings. Its reply decoded on its own, or nothing when no
// reply names the address. With `interfaceName` (not empty) the broadcast
// goes out of that interface only, as the download's discovery does.
// `notes`, when given, gets the discovery's notes (a reply port held by
// another program, for one).
std::optional<CardParameters> FindCard(Services& services, const std::string& address,
                                       const char* interfaceName = nullptr, DiscoveryNotes* notes = nullptr);

// A field that a restore changes, in the listing's names and texts.
struct FieldChange {
    std::string name;
    std::string now;
    std::string restored;
};

// The fields the settings write carries that differ between the card's
// current settings and the ones a restore writes back.
std::vector<FieldChange> SettingsChanges(const CardParameters& now, const CardParameters& restored);

enum class RestoreResult {
    Verified,    // the card reports the backup's settings
    NotVerified, // written, but not confirmed within the verification's 30 seconds
    Unreachable, // the route and neighbour set-up failed, or the card did not answer there
    Refused,     // this process may not change routes: nothing was sent
    RouteRefused, // the route helper refused a host change: nothing was sent (RestoreHost::Refusal says why)
};

// Puts a backup's settings on the card found as `found`: the host route and
// static neighbour entry as the download sets them, the download's own
// settings-write datagram to the address where the card answers now, its 5
// seconds, and its verification at the address the restored settings give.
RestoreResult RestoreCardSettings(HostNet& net, const char* hostAddress, const SettingsBackup& backup,
                                  const CardParameters& found);

// The steps of a restore that reach the host and the network, behind one
// seam so that a face's story can run against fakes.
class RestoreSteps {
public:
    virtual ~RestoreSteps() = default;
    // The download's check of the right to change routes: false when this
    // process may have none changed.
    virtual bool CheckHostChangeRight() = 0;
    // The card with this MAC text wherever it answers now, or nothing; with
    // `interfaceName` through that interface only. When discovery does not
    // show it (its address is shared: several failed cards at 11.22.33.44)
    // and `hostAddress` is given, it is asked at 11.22.33.44 and at
    // `savedAddress` through a neighbour entry pinned to its MAC.
    virtual std::optional<CardParameters> FindByMac(const std::string& macText, const char* interfaceName,
                                                    const std::string& hostAddress = {},
                                                    const std::string& savedAddress = {}) = 0;
    // The check of the right, unless it was made, and Refused without it.
    // Then RestoreCardSettings, and every change undone before it returns.
    virtual RestoreResult Restore(const char* hostAddress, const SettingsBackup& backup,
                                  const CardParameters& found) = 0;
    // Why the route helper refused a change, "" when it did not.
    virtual std::string Refusal() const = 0;
    // For a face that ends the process on a signal in the middle of a
    // restore: every change undone now, none made after.
    virtual void UndoAndClose() = 0;
};

// A restore on the real network, as both faces run it. Its route and
// neighbour changes go through a journal and are undone at every end, as a
// download's are; at the latest when the object goes.
class RestoreHost final : public RestoreSteps {
public:
    RestoreHost(Services& services, DialogHost& dialogs);
    RestoreHost(const RestoreHost&) = delete;
    RestoreHost& operator=(const RestoreHost&) = delete;
    ~RestoreHost() override;

    bool CheckHostChangeRight() override;
    std::optional<CardParameters> FindByMac(const std::string& macText, const char* interfaceName,
                                            const std::string& hostAddress = {},
                                            const std::string& savedAddress = {}) override;
    RestoreResult Restore(const char* hostAddress, const SettingsBackup& backup, const CardParameters& found) override;
    // The host route and neighbour entry of the card found as `found`, as a
    // download sets them before it reads the card's settings; undone by
    // EndRoutes() or when the object goes. False when they could not be
    // made (Refusal() then says why, when the helper refused).
    bool RouteToCard(const char* hostAddress, const CardParameters& found);
    void EndRoutes();
    std::string Refusal() const override
    {
        const std::string now = changes_.Refusal();
        return now.empty() ? lastRefusal_ : now;
    }
    void UndoAndClose() override { changes_.UndoAndClose(); }

    // For a face that ends the process on a signal in the middle of it.
    HostChangeRunner& HostChanges() { return changes_; }

private:
    Services& services_;
    SystemProcessRunner processes_;
    HostChangeRunner changes_{processes_};
    SystemInterfaceLookup interfaces_;
    NetworkCardQueries queries_;
    HostNet net_;
    bool mayChangeRoutes_ = false;
    std::string lastRefusal_; // of the routes undone last
};

} // namespace nicfw
