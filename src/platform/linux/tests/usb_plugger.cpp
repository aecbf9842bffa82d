// Plugs and unplugs USB devices for a program under umockdev, from outside it: the end-to-end tests
// start this first, run the hub with the test bed's folder and umockdev's preloaded library, and
// then plug the glasses in and out as a user would. Prints "UMOCKDEV_DIR=<folder>" once the test bed
// exists, then reads one command per line and answers each with one line:
//
//   plug <device path> <vendor id> <product id> [<product string>]   answers "plugged <ns>"
//   unplug <device path>                                             answers "unplugged <ns>"
// where <ns> is when the device's uevent went out (CLOCK_MONOTONIC, in nanoseconds): umockdev
// announces a device last, once its attributes are in place, as the kernel does.
//
// Ids are four hex digits, as the kernel writes them. Anything else answers "error: <why>".

#include <umockdev.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string description(std::string const& devpath, std::string const& vendor, std::string const& product, std::string const& name)
{
    std::string text = "P: " + devpath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor + "\nA: idProduct=" + product + "\n";
    if (!name.empty())
        text += "A: product=" + name + "\n";
    return text;
}

long long monotonic_ns()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool is_id(std::string const& text)
{
    return text.size() == 4 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}

int main()
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    std::unique_ptr<char, decltype(&g_free)> root(umockdev_testbed_get_root_dir(testbed), g_free);
    std::unique_ptr<char, decltype(&g_free)> sys(umockdev_testbed_get_sys_dir(testbed), g_free);
    std::cout << "UMOCKDEV_DIR=" << root.get() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        std::string devpath;
        words >> command >> devpath;
        if (devpath.rfind("/devices/", 0) != 0) {
            std::cout << "error: a device path starts with /devices/" << std::endl;
            continue;
        }
        if (command == "plug") {
            std::string vendor;
            std::string product;
            std::string name;
            words >> vendor >> product;
            std::getline(words >> std::ws, name);
            if (!is_id(vendor) || !is_id(product)) {
                std::cout << "error: ids are four lower-case hex digits" << std::endl;
                continue;
            }
            GError* error = nullptr;
            if (!umockdev_testbed_add_from_string(testbed, description(devpath, vendor, product, name).c_str(), &error)) {
                std::cout << "error: " << (error ? error->message : "umockdev refused the device") << std::endl;
                if (error)
                    g_error_free(error);
                continue;
            }
            std::cout << "plugged " << monotonic_ns() << std::endl;
        } else if (command == "unplug") {
            // As the kernel unplugs: the attributes are gone by the time the removal is announced.
            for (auto const* attribute : { "idVendor", "idProduct", "product" })
                std::filesystem::remove(std::filesystem::path(sys.get()) / devpath.substr(1) / attribute);
            umockdev_testbed_uevent(testbed, ("/sys" + devpath).c_str(), "remove");
            auto const announced = monotonic_ns();
            umockdev_testbed_remove_device(testbed, ("/sys" + devpath).c_str());
            std::cout << "unplugged " << announced << std::endl;
        } else {
            std::cout << "error: unknown command " << command << std::endl;
        }
    }
    g_object_unref(testbed);
    return 0;
}
