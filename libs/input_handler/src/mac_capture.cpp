#include <input_handler/mac_capture.hpp>

#include <zo/log.hpp>

#include <system_error>
#include <thread>

namespace input_handler::mac_capture {

namespace {

constexpr std::string_view log_target = "input_handler::mac_capture";

void run_event_tap(EventTapBackend& backend, zo::runtime::Sender<ButtonEvent> sender)
{
    auto tap = backend.create_tap(TapLocation::Session, TapPlacement::HeadInsert, TapOption::Default, other_mouse_mask,
        [sender](uint32_t type, TapEvent event) { return middle_button_callback(type, event, sender); });
    if (!tap) {
        zo::log::error(log_target,
            "Failed to create event tap - this may be due to missing accessibility permissions or app being in background");
        return;
    }
    zo::log::info(log_target, "Event tap created successfully");

    auto source = tap->create_run_loop_source();
    if (!source) {
        zo::log::error(log_target, "Failed to create run loop source");
        return;
    }
    backend.add_source_to_current_run_loop(*source);
    // The run loop keeps the source alive as long as it needs it.
    source.reset();
    zo::log::info(log_target, "Run loop source added");

    tap->enable(true);
    backend.run_current_run_loop();
    zo::log::info(log_target, "Run loop ended");
}

}

void listen_middle_button(std::shared_ptr<EventTapBackend> backend, zo::runtime::Sender<ButtonEvent> sender)
{
    try {
        std::thread([backend = std::move(backend), sender = std::move(sender)]() mutable {
            run_event_tap(*backend, std::move(sender));
        }).detach();
    } catch (std::system_error const& error) {
        // The hub runs on without middle-button capture; the keyboard shortcut still works.
        zo::log::error(log_target, "Failed to start the event tap thread: {}", error.what());
    }
}

TapEvent middle_button_callback(uint32_t type, TapEvent event, zo::runtime::Sender<ButtonEvent> const& sender)
{
    ButtonTransition transition;
    if (type == event_type::other_mouse_down)
        transition = ButtonTransition::Pressed;
    else if (type == event_type::other_mouse_up)
        transition = ButtonTransition::Released;
    else
        return event;
    if (event.button_number != middle_button)
        return event;
    sender.send(ButtonEvent { transition, middle_button });
    return event;
}

}
