#include "pages/home/send_message.hpp"

#include <zo/log.hpp>

namespace zelo_orbyx::pages::home {

namespace {
constexpr std::string_view log_target = "zelo_orbyx::pages::home::monitor_component";
}

zo::runtime::Task send_message(zo::runtime::Shared<services::VuVuzevService> vuvuzev, common_zox::ServerMessage message)
{
    services::VuVuzevService service = *vuvuzev.write();
    auto const sent = co_await service.send_event_async(message);
    if (!sent)
        zo::log::error(log_target, "Error sending message: {}", sent.error().message);
}

}
