#pragma once

// The seam between the worker and the system's virtual-display classes. Every call happens on the
// worker thread. A back end fills PlatformOps in its own file: platform_ops_sim.cpp now, a macOS one
// over the private CoreGraphics classes later.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virtual_display {

// The class names a back end must know; a missing one stops the worker.
inline constexpr std::string_view settings_class_name = "CGVirtualDisplaySettings";
inline constexpr std::string_view descriptor_class_name = "CGVirtualDisplayDescriptor";
inline constexpr std::string_view display_class_name = "CGVirtualDisplay";
inline constexpr std::string_view mode_class_name = "CGVirtualDisplayMode";

struct ChromaticityPoint {
    double x { 0 };
    double y { 0 };
    friend bool operator==(ChromaticityPoint const&, ChromaticityPoint const&) = default;
};

struct SizeInMillimeters {
    double width { 0 };
    double height { 0 };
    friend bool operator==(SizeInMillimeters const&, SizeInMillimeters const&) = default;
};

// Everything the descriptor is told before the display object is made, in the order it is told.
struct VirtualDisplayDescriptor {
    std::string queue_label;
    std::string name;
    ChromaticityPoint white_point;
    ChromaticityPoint blue_primary;
    ChromaticityPoint green_primary;
    ChromaticityPoint red_primary;
    uint32_t max_pixels_high { 0 };
    uint32_t max_pixels_wide { 0 };
    SizeInMillimeters size_in_millimeters;
    uint32_t serial_num { 0 };
    uint32_t product_id { 0 };
    uint32_t vendor_id { 0 };
};

struct VirtualDisplayMode {
    uint32_t width { 0 };
    uint32_t height { 0 };
    double refresh_rate { 0 };
    friend bool operator==(VirtualDisplayMode const&, VirtualDisplayMode const&) = default;
};

struct VirtualDisplaySettings {
    bool hi_dpi { false };
    std::vector<VirtualDisplayMode> modes;
};

// A display object. Destroying it releases the display: it leaves the system's display list.
class PlatformDisplay {
public:
    virtual ~PlatformDisplay() = default;
    // False when the system refuses the settings.
    virtual bool apply_settings(VirtualDisplaySettings const&) = 0;
    virtual uint32_t display_id() const = 0;
};

class PlatformOps {
public:
    virtual ~PlatformOps() = default;
    // Whether the system has the class of that name.
    virtual bool has_class(std::string_view name) = 0;
    // The display made from the descriptor, or nullptr when the system gives none.
    virtual std::unique_ptr<PlatformDisplay> create_display(VirtualDisplayDescriptor const&) = 0;
    // The mode, or nothing when it cannot be made.
    virtual std::optional<VirtualDisplayMode> create_mode(uint32_t width, uint32_t height, double refresh_rate) = 0;
};

}
