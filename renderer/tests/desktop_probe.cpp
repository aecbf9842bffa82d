// The end-to-end loops' hands and eyes on a Wayland desktop, from outside the hub and its renderer:
// pictures of two colours shown fullscreen on outputs, Mutter's monitors read back through
// ScreenCast streams of the probe's own, and KWin's pointer placed through its fake input. The loop
// writes one command a line on standard input and reads one answer a line:
//   show NAME OUTPUT LEFT RIGHT   a window on OUTPUT, LEFT and RIGHT colours as r,g,b  -> shown
//   paint NAME LEFT RIGHT         that window painted again                          -> painted
//   record NAME CONNECTOR         Mutter's monitor CONNECTOR read, the cursor beside  -> recording
//   pixel NAME X Y                the colour at fractions X, Y of the monitor         -> r,g,b
//   find NAME COLOUR              where on the monitor COLOUR shows, on a grid        -> at x,y | none
//   cursor NAME                   where the cursor is on the monitor                  -> x,y | none
//   save NAME FILE                the monitor's newest frame as a PPM picture, for a failure -> saved
//   move X Y                      KWin's pointer to X, Y of its logical space         -> moved
// A command that cannot be carried out answers "error: " and the reason.

#include "mutter_reader.hpp"
#include "fake_pointer.hpp"
#include "wayland_client.hpp"


#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace zo::renderer::testing;

std::optional<Colour> colour_of(std::string const& text)
{
    Colour colour {};
    if (std::sscanf(text.c_str(), "%d,%d,%d", &colour.red, &colour.green, &colour.blue) != 3)
        return std::nullopt;
    return colour;
}


class Probe {
public:
    std::string answer(std::string const& line)
    {
        std::istringstream words(line);
        std::string command;
        std::string name;
        words >> command >> name;
        if (command == "show") {
            std::string output, left, right;
            words >> output >> left >> right;
            auto const one = colour_of(left);
            auto const other = colour_of(right);
            if (!one || !other)
                return "error: colours are r,g,b";
            auto window = std::make_unique<TwoColourWindow>(std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "", output);
            if (!window->ready())
                return "error: no fullscreen window on " + output;
            window->paint(*one, *other);
            m_windows[name] = std::move(window);
            return "shown";
        }
        if (command == "paint") {
            std::string left, right;
            words >> left >> right;
            auto const one = colour_of(left);
            auto const other = colour_of(right);
            if (!m_windows.contains(name) || !one || !other)
                return "error: paint NAME LEFT RIGHT of a window shown";
            m_windows[name]->paint(*one, *other);
            return "painted";
        }
        if (command == "record") {
            std::string connector;
            words >> connector;
            auto reader = std::make_unique<MonitorReader>(connector, MonitorReader::Cursor::Metadata);
            if (!reader->reading())
                return "error: Mutter records no monitor " + connector + " for the probe";
            m_readers[name] = std::move(reader);
            return "recording";
        }
        if (command == "move") {
            int x = 0;
            int y = 0;
            if (std::sscanf(name.c_str(), "%d", &x) != 1 || !(words >> y))
                return "error: move X Y";
            if (!m_pointer)
                m_pointer = std::make_unique<FakePointer>(nullptr, "desktop probe");
            if (!m_pointer->ready())
                return "error: KWin grants the probe no fake input";
            m_pointer->move_to(x, y);
            return "moved";
        }
        if (!m_readers.contains(name))
            return "error: no monitor recorded as " + name;
        auto& reader = *m_readers[name];
        if (command == "pixel") {
            double x = 0;
            double y = 0;
            if (!(words >> x >> y) || x < 0 || x >= 1 || y < 0 || y >= 1)
                return "error: pixel NAME X Y, fractions below 1";
            auto const colour = reader.pixel(x, y);
            return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
        }
        if (command == "find") {
            std::string text;
            words >> text;
            auto const wanted = colour_of(text);
            if (!wanted)
                return "error: colours are r,g,b";
            for (int row = 0; row < 27; ++row) {
                for (int column = 0; column < 48; ++column) {
                    double const x = (column + 0.5) / 48;
                    double const y = (row + 0.5) / 27;
                    if (reader.pixel(x, y).near(*wanted))
                        return "at " + std::to_string(x) + "," + std::to_string(y);
                }
            }
            return "none";
        }
        if (command == "save") {
            std::string file;
            words >> file;
            return reader.save(file) ? "saved" : "error: no frame of the monitor to save";
        }
        if (command == "cursor") {
            auto const at = reader.cursor();
            return at ? std::to_string(at->first) + "," + std::to_string(at->second) : "none";
        }
        return "error: no command " + command;
    }

private:
    std::map<std::string, std::unique_ptr<TwoColourWindow>> m_windows;
    std::map<std::string, std::unique_ptr<MonitorReader>> m_readers;
    std::unique_ptr<FakePointer> m_pointer;
};

}

int main()
{
    Probe probe;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << probe.answer(line) << std::endl;
    return 0;
}
