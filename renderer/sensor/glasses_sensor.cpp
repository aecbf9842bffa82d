#include <scene/settings.hpp>
#include <sensor/protocol.hpp>
#include <sensor/sensors.hpp>
#include <sensor/tracker.hpp>

#include <zo/log.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <variant>

namespace zo::renderer::sensor {

namespace {

constexpr std::string_view log_target = "zo::renderer::sensor";
constexpr uint16_t xreal_vendor = 0x3318;
// A sensor that sends nothing for this long is looked for again: it may have gone without the
// node saying so, or stopped streaming.
constexpr auto silence_limit = std::chrono::milliseconds(1500);
constexpr auto rescan_interval = std::chrono::milliseconds(500);
constexpr auto reply_wait = std::chrono::milliseconds(300);

struct Model {
    uint16_t product;
    std::string_view name;
    int sensor_interface;
    // The display controller's interface.
    std::optional<int> controller_interface;
    // FIXME: the Air 2 Ultra's sensor reports are longer; hidraw hands over the first 64 bytes of
    // each, read as the others' are, and no public description confirms that their layout agrees.
};

constexpr Model models[] = {
    { 0x0424, "XREAL Air", 3, 4 },
    { 0x0428, "XREAL Air 2", 3, 4 },
    { 0x0432, "XREAL Air 2 Pro", 3, 4 },
    { 0x0426, "XREAL Air 2 Ultra", 2, 0 },
};

struct Found {
    Model model;
    std::string sensor_node;
    std::optional<std::string> controller_node;
    std::string serial;
};

struct Unsupported {
    uint16_t product;
};

std::optional<unsigned> hex_attribute(udev_device* device, char const* name)
{
    char const* text = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!text)
        return std::nullopt;
    unsigned value = 0;
    auto const end = text + std::strlen(text);
    auto const [at, error] = std::from_chars(text, end, value, 16);
    if (error != std::errc {} || (at != end && *at != '\n'))
        return std::nullopt;
    return value;
}

// The hidraw nodes of the glasses of `vendor`, by their USB interface.
std::variant<std::monostate, Found, Unsupported> find_glasses(uint16_t vendor)
{
    udev* context = udev_new();
    if (!context)
        return std::monostate {};
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_scan_devices(enumerate);
    std::variant<std::monostate, Found, Unsupported> result;
    std::optional<Found> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        udev_device* interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        auto const device_vendor = hex_attribute(usb, "idVendor");
        auto const product = hex_attribute(usb, "idProduct");
        auto const number = hex_attribute(interface, "bInterfaceNumber");
        char const* node = udev_device_get_devnode(device);
        if (device_vendor == vendor && product && number && node) {
            auto const model = std::find_if(std::begin(models), std::end(models), [&](auto const& m) { return m.product == *product; });
            if (model == std::end(models)) {
                if (std::holds_alternative<std::monostate>(result))
                    result = Unsupported { static_cast<uint16_t>(*product) };
            } else {
                if (!found) {
                    char const* serial = udev_device_get_sysattr_value(usb, "serial");
                    found = Found { *model, {}, std::nullopt, serial ? serial : fmt::format("{:04x}:{:04x}", vendor, *product) };
                }
                if (found->model.product == *product) {
                    if (static_cast<int>(*number) == model->sensor_interface)
                        found->sensor_node = node;
                    else if (model->controller_interface && static_cast<int>(*number) == *model->controller_interface)
                        found->controller_node = node;
                }
            }
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    if (found && !found->sensor_node.empty())
        return *found;
    return result;
}

// The display mode noted before side-by-side 3D.
std::optional<uint8_t> read_note(std::filesystem::path const& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    auto const json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("mode") || !json["mode"].is_number_unsigned() || json["mode"].get<unsigned>() > 0xFF)
        return std::nullopt;
    return json["mode"].get<uint8_t>();
}

bool write_note(std::filesystem::path const& path, uint8_t mode)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::trunc);
    file << nlohmann::json { { "mode", mode } }.dump() << "\n";
    return static_cast<bool>(file);
}

bool write_report(int fd, zo::Result<Report> const& report)
{
    return report && ::write(fd, report->data(), report->size()) == static_cast<ssize_t>(report->size());
}

// Reads whole reports from a node: hidraw hands over one report a read, but an emulated node may
// not keep their bounds.
class ReportReader {
public:
    enum class Status { Report, Nothing, Gone };

    Status read(int fd, Report& report)
    {
        for (;;) {
            ssize_t const size = ::read(fd, m_buffer.data() + m_filled, m_buffer.size() - m_filled);
            if (size < 0 && errno == EINTR)
                continue;
            if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Status::Nothing;
            if (size <= 0)
                return Status::Gone;
            m_filled += static_cast<std::size_t>(size);
            if (m_filled < m_buffer.size())
                continue;
            report = m_buffer;
            m_filled = 0;
            return Status::Report;
        }
    }

private:
    Report m_buffer {};
    std::size_t m_filled { 0 };
};

class GlassesSensor final : public MotionSensor {
public:
    GlassesSensor(uint16_t vendor, std::filesystem::path bias_file, std::filesystem::path mode_note)
        : m_vendor(vendor)
        , m_tracker(m_slot, BiasStore(std::move(bias_file)))
        , m_mode_note(std::move(mode_note))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~GlassesSensor() override
    {
        restore();
        m_stop = true;
        wake();
        m_thread.join();
        ::close(m_wake);
    }

    void set_side_by_side(bool on) override
    {
        m_want_side_by_side = on;
        wake();
    }

    void restore() override
    {
        std::lock_guard lock(m_mode_mutex);
        int const controller = m_controller.load();
        if (controller < 0 || !m_noted)
            return;
        uint8_t const mode[] = { *m_noted };
        if (write_report(controller, controller_command(controller_id::display_mode_set, mode))) {
            std::error_code error;
            std::filesystem::remove(m_mode_note, error);
            zo::log::info(log_target, "the glasses' display mode is back to 0x{:02x}", *m_noted);
            m_noted.reset();
            m_switched = false;
        }
    }

    std::string name() const override { return "the glasses' own sensor over hidraw"; }

    std::optional<HeadPose> pose_at(std::optional<std::chrono::steady_clock::time_point> shown_at) override
    {
        auto const sample = m_slot.latest();
        if (!sample)
            return std::nullopt;
        return HeadPose { shown_at ? predicted(*sample, *shown_at) : sample->orientation, sample->calibrating, sample->time };
    }

    int moved_descriptor() const override { return m_slot.moved_descriptor(); }

    uint64_t recenter_presses() const override { return m_presses.load(std::memory_order_relaxed); }

private:
    void wake()
    {
        uint64_t one = 1;
        [[maybe_unused]] auto _ = ::write(m_wake, &one, sizeof one);
    }

    // Side-by-side 3D as asked: the mode the glasses have is asked for and noted before they are
    // switched, and put back once it is no longer asked for.
    void steer_display_mode(int controller)
    {
        bool const wanted = m_want_side_by_side;
        if (!wanted) {
            restore();
            m_mode_asked = false;
            return;
        }
        std::lock_guard lock(m_mode_mutex);
        bool const noted = m_noted.has_value();
        if (!noted && !m_mode_asked) {
            m_mode_asked = write_report(controller, controller_command(controller_id::display_mode_read));
        } else if (noted && !m_switched) {
            uint8_t const side_by_side[] = { display_mode::side_by_side_60 };
            m_switched = write_report(controller, controller_command(controller_id::display_mode_set, side_by_side));
            if (m_switched)
                zo::log::info(log_target, "the glasses show side-by-side 3D (3840x1080 at 60 Hz)");
        }
    }

    void display_mode_read(ControllerMessage const& message)
    {
        std::lock_guard lock(m_mode_mutex);
        if (!m_mode_asked || m_noted || message.data.size() < 2)
            return;
        if (write_note(m_mode_note, message.data[1]))
            m_noted = message.data[1];
        else
            zo::log::error(log_target, "the glasses' display mode cannot be noted in {}; side-by-side 3D stays off", m_mode_note.string());
    }

    // Waits for the wake descriptor or `timeout`; false once stopped. The descriptor is emptied,
    // or every later wait would end at once.
    bool pause(std::chrono::milliseconds timeout)
    {
        pollfd watch { m_wake, POLLIN, 0 };
        if (::poll(&watch, 1, static_cast<int>(timeout.count())) > 0 && (watch.revents & POLLIN))
            drain_wake();
        return !m_stop;
    }

    void drain_wake()
    {
        uint64_t count = 0;
        [[maybe_unused]] auto _ = ::read(m_wake, &count, sizeof count);
    }

    void run()
    {
        bool told_missing = false;
        std::optional<uint16_t> told_unsupported;
        std::string told_refused;
        while (!m_stop) {
            auto const found = find_glasses(m_vendor);
            if (auto const* unsupported = std::get_if<Unsupported>(&found)) {
                if (told_unsupported != unsupported->product)
                    zo::log::info(log_target, "the sensor of these glasses (product 0x{:04x}) is not read yet; the AR space runs without head tracking",
                        unsupported->product);
                told_unsupported = unsupported->product;
            }
            auto const* glasses = std::get_if<Found>(&found);
            if (!glasses) {
                if (!told_missing && !told_unsupported)
                    zo::log::info(log_target, "waiting for the glasses' sensor to show up among the hidraw devices");
                told_missing = true;
                if (!pause(rescan_interval))
                    return;
                continue;
            }
            int const fd = ::open(glasses->sensor_node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                int const error = errno;
                if (told_refused != glasses->sensor_node) {
                    if (error == EACCES || error == EPERM)
                        zo::log::error(log_target,
                            "the glasses' sensor {} cannot be read (permission denied), so the AR space runs without head tracking: install the "
                            "zelo-orbyx package, whose udev rule gives the logged-in user its glasses, or copy its 70-zelo-orbyx.rules to "
                            "/etc/udev/rules.d and run \"sudo udevadm control --reload && sudo udevadm trigger\", then plug the glasses in again",
                            glasses->sensor_node);
                    else
                        zo::log::error(log_target, "the glasses' sensor {} cannot be opened ({}); the AR space runs without head tracking",
                            glasses->sensor_node, std::strerror(error));
                }
                told_refused = glasses->sensor_node;
                if (!pause(std::chrono::seconds(2)))
                    return;
                continue;
            }
            told_missing = false;
            told_refused.clear();
            stream(*glasses, fd);
            ::close(fd);
            m_tracker.stop();
            if (!m_stop)
                zo::log::warn(log_target, "the glasses' sensor went away; the AR space stays without head tracking until they come back");
        }
    }

    // The static id the sensor answers with, else the USB serial number.
    std::string device_id(int fd, Found const& glasses)
    {
        if (!write_report(fd, sensor_command(sensor_id::static_id)))
            return glasses.serial;
        auto const until = std::chrono::steady_clock::now() + reply_wait;
        ReportReader reader;
        while (std::chrono::steady_clock::now() < until && !m_stop) {
            pollfd watch { fd, POLLIN, 0 };
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            Report report;
            if (reader.read(fd, report) != ReportReader::Status::Report)
                break;
            auto const parsed = parse_sensor_report(report);
            if (!parsed)
                continue;
            if (auto const* reply = std::get_if<SensorReply>(&*parsed); reply && reply->id == sensor_id::static_id && reply->data.size() >= 4) {
                uint32_t const id = reply->data[0] | reply->data[1] << 8 | reply->data[2] << 16 | static_cast<uint32_t>(reply->data[3]) << 24;
                return fmt::format("{:08x}", id);
            }
        }
        return glasses.serial;
    }

    void stream(Found const& glasses, int fd)
    {
        uint8_t const off[] = { 0x00 };
        uint8_t const on[] = { 0x01 };
        // The stream is stopped while the id is asked for, so that the reply is not lost among
        // a thousand reports a second.
        [[maybe_unused]] bool const stopped = write_report(fd, sensor_command(sensor_id::stream, off));
        std::string const id = device_id(fd, glasses);
        if (!write_report(fd, sensor_command(sensor_id::stream, on))) {
            zo::log::error(log_target, "the glasses' sensor {} takes no commands ({})", glasses.sensor_node, std::strerror(errno));
            pause(std::chrono::seconds(1));
            return;
        }
        int controller = -1;
        if (glasses.controller_node)
            controller = ::open(glasses.controller_node->c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        {
            std::lock_guard lock(m_mode_mutex);
            m_controller = controller;
            m_mode_asked = false;
            m_switched = false;
            // A note left by a start that did not end as it should: the mode to go back to.
            m_noted = read_note(m_mode_note);
        }
        zo::log::info(log_target, "head tracking with the {} (sensor {}{})", glasses.model.name, glasses.sensor_node,
            controller >= 0 ? fmt::format(", its button on {}", *glasses.controller_node) : std::string(", without its button"));
        m_tracker.start(id);
        ReportReader reader;
        ReportReader controller_reader;
        auto last_report = std::chrono::steady_clock::now();
        int skipped = 0;
        while (!m_stop) {
            pollfd watches[3] = { { fd, POLLIN, 0 }, { m_wake, POLLIN, 0 }, { controller, POLLIN, 0 } };
            ::poll(watches, controller >= 0 ? 3 : 2, 250);
            if (watches[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                break;
            if (watches[1].revents & POLLIN)
                drain_wake();
            if (watches[0].revents & POLLIN) {
                Report report;
                auto status = ReportReader::Status::Nothing;
                while ((status = reader.read(fd, report)) == ReportReader::Status::Report) {
                    auto const now = std::chrono::steady_clock::now();
                    last_report = now;
                    auto const parsed = parse_sensor_report(report);
                    if (!parsed) {
                        if (skipped++ < 5)
                            zo::log::warn(log_target, "skipped {}", parsed.error().message);
                        continue;
                    }
                    if (auto const* sample = std::get_if<ImuSample>(&*parsed))
                        m_tracker.feed(*sample, now);
                }
                m_slot.announce();
                if (status == ReportReader::Status::Gone)
                    break;
            }
            if (controller >= 0 && (watches[2].revents & (POLLIN | POLLERR | POLLHUP))) {
                Report report;
                auto status = ReportReader::Status::Nothing;
                while ((status = controller_reader.read(controller, report)) == ReportReader::Status::Report) {
                    auto const message = parse_controller_report(report);
                    if (message && message->id == controller_id::button_event) {
                        m_presses.fetch_add(1, std::memory_order_relaxed);
                        m_slot.signal();
                        zo::log::info(log_target, "the glasses' button: the wall is centred on the view");
                    } else if (message && message->id == controller_id::display_mode_read) {
                        display_mode_read(*message);
                    }
                }
                if (status == ReportReader::Status::Gone) {
                    std::lock_guard lock(m_mode_mutex);
                    m_controller = -1;
                    ::close(controller);
                    controller = -1;
                }
            }
            if (controller >= 0)
                steer_display_mode(controller);
            // The reports that come meanwhile queue in the kernel and are read together after
            // the pause, in order; a command asked for from another thread ends it early.
            if (watches[0].revents & POLLIN)
                pause(reading_batch);
            if (std::chrono::steady_clock::now() - last_report > silence_limit) {
                auto const again = find_glasses(m_vendor);
                auto const* still_there = std::get_if<Found>(&again);
                if (!still_there || still_there->sensor_node != glasses.sensor_node)
                    break;
                // Still listed but silent: the stream may have been stopped by someone else.
                [[maybe_unused]] bool const restarted = write_report(fd, sensor_command(sensor_id::stream, on));
                last_report = std::chrono::steady_clock::now();
            }
        }
        std::lock_guard lock(m_mode_mutex);
        m_controller = -1;
        if (controller >= 0)
            ::close(controller);
    }

    uint16_t m_vendor;
    PoseSlot m_slot;
    HeadTracker m_tracker;
    std::atomic<uint64_t> m_presses { 0 };
    std::filesystem::path m_mode_note;
    std::atomic<bool> m_want_side_by_side { false };
    // The display controller's descriptor, -1 while there is none; restore() writes to it from
    // other threads under the mutex.
    std::mutex m_mode_mutex;
    std::atomic<int> m_controller { -1 };
    bool m_mode_asked { false };
    bool m_switched { false };
    std::optional<uint8_t> m_noted;
    std::atomic<bool> m_stop { false };
    int m_wake { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    std::thread m_thread;
};

}

std::filesystem::path mode_note_path() { return settings_path().parent_path() / "display_mode.json"; }

zo::Result<std::unique_ptr<MotionSensor>> open_glasses_sensor(std::string const& ar_device, std::filesystem::path const& bias_file,
    std::filesystem::path const& mode_note)
{
    unsigned vendor = 0;
    auto const [at, error] = std::from_chars(ar_device.data(), ar_device.data() + ar_device.size(), vendor);
    if (error != std::errc {} || at != ar_device.data() + ar_device.size() || vendor > 0xFFFF)
        return zo::make_error(fmt::format("the launch record's ar_device \"{}\" is no vendor id; the AR space runs without head tracking", ar_device));
    if (vendor != xreal_vendor)
        return zo::make_error(fmt::format("the sensor of these glasses (vendor 0x{:04x}) is not read yet; the AR space runs without head tracking", vendor));
    return std::unique_ptr<MotionSensor>(new GlassesSensor(static_cast<uint16_t>(vendor), bias_file, mode_note));
}

}
