// The two pages the overlay opens in the browser: the account page (creates an
// overlay token and offers it as a kvn://connect link) and the live lobby.
#pragma once

namespace httplib {
class Server;
}

namespace kvn_service {
struct ServiceContext;
void install_pages(httplib::Server& svr, ServiceContext& ctx);
}  // namespace kvn_service
