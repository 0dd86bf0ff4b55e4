#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Wait.h"

#include <algorithm>
#include <cstdint>

namespace nicfw {

int WriteDataChannel(Services& services, DialogHost& host, int dataSocket, std::span<const std::uint8_t> image)
{
    const auto total = static_cast<std::int64_t>(image.size());
    std::size_t sent = 0;
    host.ReportTransfer(0, total);
    // Chunks as reading a file of this size would give them: after a full
    // last chunk comes the empty one of the read that meets the end.
    for (;;) {
        // The pause keeps dialog 133 painted and paces the card.
        WaitPumpingMs(services, ftp::kChunkPauseMs);
        const std::size_t length = std::min(ftp::kChunkSize, image.size() - sent);
        if (!ftp::SendOnce(dataSocket, image.data() + sent, length, "image data", services.trace))
            return 0;
        sent += length;
        host.ReportTransfer(static_cast<std::int64_t>(sent), total);
        if (length < ftp::kChunkSize)
            return 1;
    }
}

} // namespace nicfw
