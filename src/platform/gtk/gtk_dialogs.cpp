#include <platform/gtk/gtk_desktop.hpp>

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace zelo_orbyx::platform::gtk {

namespace {

GtkMessageType message_type(DialogLevel level)
{
    switch (level) {
    case DialogLevel::Warning:
        return GTK_MESSAGE_WARNING;
    case DialogLevel::Error:
        return GTK_MESSAGE_ERROR;
    case DialogLevel::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

// Button labels are mnemonics to GTK: an underscore would vanish and underline the next letter.
std::string literal_label(std::string const& label)
{
    std::string escaped;
    for (char c : label) {
        if (c == '_')
            escaped += '_';
        escaped += c;
    }
    return escaped;
}

// What a shown dialog needs once it closes; it lives as long as the dialog's widget.
struct Shown {
    zo::runtime::Executor& ui;
    std::vector<std::string> buttons;
    std::function<void(DialogAnswer)> on_closed;
};

void on_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* shown = static_cast<Shown*>(data);
    DialogAnswer answer;
    if (response >= 0 && static_cast<size_t>(response) < shown->buttons.size())
        answer = shown->buttons[static_cast<size_t>(response)];
    if (auto on_closed = std::exchange(shown->on_closed, nullptr))
        shown->ui.post([on_closed = std::move(on_closed), answer = std::move(answer)] { on_closed(answer); });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkDialogs final : public Dialogs {
public:
    GtkDialogs(zo::runtime::Executor& ui, ParentWindow parent)
        : m_ui(ui)
        , m_parent(std::move(parent))
    {
    }

protected:
    void do_show(MessageDialog message, std::function<void(DialogAnswer)> on_closed) override
    {
        auto* parent = shown_parent();
        // Both texts are shown as they are, never as markup: they can come from the network.
        auto* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(message.level), GTK_BUTTONS_NONE, "%s", message.title.c_str());
        if (!message.text.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", message.text.c_str());
        gtk_window_set_title(GTK_WINDOW(widget), message.title.c_str());
        // Attached to the hub's window, the dialog moves, stacks and minimises with it. Without one
        // on screen it stands alone, above the other windows, where the user will see it.
        gtk_window_set_position(GTK_WINDOW(widget), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        if (!parent)
            gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
        for (size_t i = 0; i < message.buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(widget), literal_label(message.buttons[i]).c_str(), static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);

        auto* shown = new Shown { m_ui, std::move(message.buttons), std::move(on_closed) };
        g_signal_connect_data(widget, "response", G_CALLBACK(on_response), shown,
            +[](gpointer data, GClosure*) { delete static_cast<Shown*>(data); }, GConnectFlags {});
        gtk_window_present(GTK_WINDOW(widget));
    }

private:
    GtkWindow* shown_parent() const
    {
        auto* parent = m_parent ? m_parent() : nullptr;
        if (!parent || !gtk_widget_get_visible(GTK_WIDGET(parent)))
            return nullptr;
        // A minimised window would hide its dialog with it.
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(parent));
        if (!gdk_window || (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED))
            return nullptr;
        return parent;
    }

    zo::runtime::Executor& m_ui;
    ParentWindow m_parent;
};

}

std::shared_ptr<Dialogs> make_dialogs(zo::runtime::Executor& ui, ParentWindow parent) { return std::make_shared<GtkDialogs>(ui, std::move(parent)); }

}
