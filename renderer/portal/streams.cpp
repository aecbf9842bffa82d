#include <portal/streams.hpp>

#include <algorithm>
#include <set>

namespace zo::renderer::portal {

std::map<uint32_t, std::size_t> match_streams(std::vector<CaptureRequest> const& requests, std::vector<PortalStream> const& streams)
{
    std::map<uint32_t, std::size_t> matched;
    std::set<std::size_t> taken;
    auto const same_size = [](PortalStream const& stream, Rect const& rect) {
        return stream.size && stream.size->width == rect.width && stream.size->height == rect.height;
    };
    for (auto const& request : requests) {
        for (std::size_t index = 0; index < streams.size(); ++index) {
            auto const& stream = streams[index];
            if (!taken.contains(index) && stream.x == request.rect.x && stream.y == request.rect.y && same_size(stream, request.rect)) {
                matched[request.id] = index;
                taken.insert(index);
                break;
            }
        }
    }
    for (std::size_t index = 0; index < streams.size(); ++index) {
        auto const& stream = streams[index];
        if (taken.contains(index) || (stream.x && stream.y) || !stream.size)
            continue;
        auto const sized = [&](CaptureRequest const& request) { return same_size(stream, request.rect); };
        if (std::count_if(requests.begin(), requests.end(), sized) != 1)
            continue;
        auto const request = std::find_if(requests.begin(), requests.end(), sized);
        if (!matched.contains(request->id)) {
            matched[request->id] = index;
            taken.insert(index);
        }
    }
    return matched;
}

}
