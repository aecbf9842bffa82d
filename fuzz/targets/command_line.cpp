// The hub's command line: the input's bytes, split at NUL bytes, are the arguments after the
// program's name, as the kernel hands them over.
//
// Checked: an accepted command line has nothing in it but options and the value of --autostart (a
// "--" that ends them may stand alone), and reading the same arguments twice gives the same answer.

#include "../support.hpp"

#include <cli/cli.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zo::fuzz::require;
    std::vector<std::string> words { "zelo_orbyx" };
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0)
        words.push_back(word);
    std::vector<char const*> arguments;
    for (auto const& w : words)
        arguments.push_back(w.c_str());

    auto const first = zelo_orbyx::cli::parse(arguments);
    auto const second = zelo_orbyx::cli::parse(arguments);
    require(first.ok() == second.ok(), "the same arguments are accepted or refused alike");
    if (!first) {
        require(second.error() == first.error(), "a refusal says the same each time");
        require(!first.error().message.empty(), "a refusal says why");
        return 0;
    }
    require(*first == *second, "the same arguments mean the same command");
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1] == "--autostart") {
            require(words[i] == "on" || words[i] == "off", "--autostart takes on or off");
            continue;
        }
        require(words[i].starts_with('-') && words[i] != "-", "an accepted command line holds options only");
    }
    return 0;
}
