#include "pages/instructions.hpp"

#include "components/collapsible.hpp"

namespace zelo_orbyx::pages {

using namespace zo::ui;
using components::Collapsible;

namespace {

Element key(std::string label) { return h("span", { cls("bg-violet-800 px-2 py-0.5 rounded font-mono") }, { text(std::move(label)) }); }

Element item(std::vector<Element> content) { return h("li", {}, std::move(content)); }

Element group(std::string heading, std::vector<Element> items)
{
    return h("div", {},
        {
            h("b", { cls("text-violet-200 text-lg") }, { text(std::move(heading)) }),
            h("ol", { cls("list-decimal list-inside mt-2 space-y-1") }, std::move(items)),
        });
}

}

Element ConnectionInstructions(const ConnectionInstructionsProps& props)
{
    return component(Collapsible,
        {
            .title = "Setup Instructions:",
            .children = h("ol", { cls("list-decimal list-inside mt-2 space-y-1 text-white") },
                {
                    item({ "Connect your AR Glasses and make sure they are set to ", key("Extended Display"), " mode." }),
                    item({ "Once in Extended Display mode, your system will create a new desktop for the glasses." }),
                    item({ "In the next screen of the app, select this new desktop to render the 3D AR space onto it." }),
                }),
            .initially_open = props.initially_open,
        });
}

Element ControlInstructions(const NoProps&)
{
    return component(Collapsible,
        {
            .title = "Control Instructions:",
            .children = h("div", {},
                {
                    group("Camera Movement:",
                        {
                            item({ "Use ", key("W A S D Q E"), " to move the 3D camera in AR space." }),
                            item({ "Hold ", key("Shift + W A S D Q E"), " to move faster." }),
                        }),
                    h("br"),
                    group("Desktop Interaction:",
                        {
                            item({ "Hold ", key("Left Mouse Button"), " to grab a desktop and move it using either mouse or ", key("W A S D E Q"), "." }),
                            item({ "Hold ", key("Right Mouse Button"), " and move the mouse (or use ", key("W A S D E Q"), ") to rotate desktops." }),
                            item({ "Use ", key("Left Mouse Button + Mouse Scroll"), " to zoom desktops in/out." }),
                        }),
                    h("br"),
                    group("Shortcuts to Enter AR Space:",
                        {
                            item({ "Press ", key("Control + E"), " to enter AR space." }),
                            item({ "Click the ", key("Middle Mouse Button"), " to enter AR space." }),
                        }),
                }),
            .initially_open = true,
        });
}

}
