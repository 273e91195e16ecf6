// Showing bytes read from a file on a terminal.
#include "launcher/escaping.h"

#include <cstdio>

// Works byte by byte without decoding UTF-8, so the bytes C3 A9 come out as \xC3\xA9; reading them
// as unsigned char keeps %02X to two digits.
std::string escaped(std::string_view s) {
    std::string e;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            e += hex;
        } else {
            e += static_cast<char>(c);
        }
    }
    return e;
}

std::string shown(std::string_view s) { return "'" + escaped(s) + "'"; }

// Only the index is taken from e; the name is looked up in t, so e must be an entry of that same
// table.
std::string entryname(const part_table& t, const part_entry& e) {
    return "entry " + std::to_string(e.index) + " (" + escaped(nameat(t, e.index)) + ")";
}
