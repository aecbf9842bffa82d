#include "pages/home/glasses_not_connected.hpp"

#include "components/button.hpp"

#include <ui/icon.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using components::Button;

namespace {
constexpr std::string_view action_classes = "bg-violet-600 hover:bg-violet-500 text-white";
}

Element GlassesNotConnected(const GlassesNotConnectedProps& props)
{
    std::vector<Element> content;
    content.push_back(h("div", { cls("animate-pulse") }, { icon("glasses", "h-20 w-20 text-violet-300") }));
    if (!props.devices.empty()) {
        content.push_back(h("p", { cls("text-violet-200 text-lg font-semibold mb-3") }, { text("Select a device to connect:") }));
        for (auto const& device : props.devices) {
            content.push_back(h("div", { cls("flex items-center gap-3") },
                {
                    h("p", { cls("text-violet-200 text-lg") }, { text(device.name) }),
                    component(Button,
                        {
                            .class_ = std::string(action_classes),
                            .children = text("Connect"),
                            .onclick = [select = props.on_select_device, device](const Event&) { select(device); },
                        }),
                }));
        }
    } else {
        content.push_back(h("p", { cls("text-violet-200 text-lg") }, { text("Waiting for smart glasses to connect...") }));
        content.push_back(component(Button,
            {
                .class_ = std::string(action_classes),
                .children = text("Refresh"),
                .onclick = [refresh = props.on_refresh](const Event&) { refresh(); },
            }));
    }
    for (auto const& device : props.unrecognised) {
        auto const maker = to_string(device.maker);
        content.push_back(h("div", { cls("flex flex-col items-center space-y-2") },
            {
                h("div", { cls("flex items-center gap-3") },
                    {
                        h("p", { cls("text-violet-200 text-lg") }, { text(fmt::format("Unrecognised {} glasses (product 0x{:04x})", maker, device.usb.product_id)) }),
                        component(Button,
                            {
                                .class_ = std::string(action_classes),
                                .children = text(fmt::format("Use as {} glasses", maker)),
                                .onclick = [use = props.on_use_as_maker_glasses, device](const Event&) { use(device); },
                            }),
                    }),
                h("p", { cls("text-violet-300 text-sm") },
                    { text(fmt::format("Report vendor 0x{:04x}, product 0x{:04x} through Contact Us so that it is recognised, or add these ids to "
                                       "devices.json in the settings folder.",
                        device.usb.vendor_id, device.usb.product_id)) }),
            }));
    }
    return h("div", { cls("flex flex-col items-center justify-center p-10 space-y-4") }, std::move(content));
}

}
