#include <linux_displays/x11_outputs.hpp>

#include <X11/Xatom.h>

namespace zo::linux_displays {

std::vector<uint8_t> edid_of(::Display* x, RROutput output)
{
    Atom const edid_atom = XInternAtom(x, RR_PROPERTY_RANDR_EDID, True);
    if (edid_atom == None)
        return {};
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    if (XRRGetOutputProperty(x, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type, &format, &count, &after, &data) != Success)
        return {};
    std::vector<uint8_t> bytes;
    if (data && type == XA_INTEGER && format == 8)
        bytes.assign(data, data + count);
    if (data)
        XFree(data);
    return bytes;
}

std::string atom_name(::Display* x, Atom atom)
{
    char* name = atom ? XGetAtomName(x, atom) : nullptr;
    std::string text = name ? name : "";
    if (name)
        XFree(name);
    return text;
}

uint32_t claim_display_id(std::set<uint32_t>& taken, uint32_t id)
{
    while (taken.contains(id) || id == 0)
        ++id;
    taken.insert(id);
    return id;
}

}
