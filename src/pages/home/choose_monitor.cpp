#include "pages/home/choose_monitor.hpp"

#include "components/button.hpp"

#include <ui/icon.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using components::Button;

Element ChooseMonitor(const ChooseMonitorProps& props)
{
    std::vector<Element> content;
    content.push_back(h("div", { cls("flex flex-row items-center gap-1") },
        {
            component(Button,
                {
                    .children = icon("refresh-ccw", "h-8 w-8 text-violet-300"),
                    .onclick = [refresh = props.on_refresh](const Event&) { refresh(); },
                    .label = "Refresh desktops",
                }),
            h("div", { cls("text-violet-300 text-lg") },
                {
                    h("p", { cls("text-violet-200 text-lg") }, { text("Choose Desktop to use for Smart Glasses") }),
                    h("p", { cls("text-violet-200 text-sm") }, { text("Make sure glasses are in extended mode, choose that extended Desktop") }),
                }),
        }));
    content.push_back(h("div", { cls("h-px bg-violet-500 my-4") }));
    for (auto const& monitor : props.monitors) {
        content.push_back(keyed(std::to_string(monitor.id),
            component(Button,
                {
                    .class_ = "mx-2 bg-violet-600 hover:bg-violet-500 text-white",
                    .children = text(fmt::format("Select: {} ({}x{})", monitor.friendly_name, monitor.width, monitor.height)),
                    .onclick = [select = props.on_select_monitor, monitor](const Event&) { select(monitor); },
                })));
    }
    return h("div", { cls("py-2 flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2") }, std::move(content));
}

}
