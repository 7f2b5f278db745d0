/*
 * Names the service. Title "Files" with host "pc.local" gives "Files on pc", and a host without a
 * dot is kept whole.
 */
#include "server/mdns.h"

namespace server {

std::string ServiceName(std::string_view title, std::string_view host) {
    return std::string(title) + " on " + std::string(host.substr(0, host.find('.')));
}

}  // namespace server
