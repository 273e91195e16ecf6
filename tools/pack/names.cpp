// The names a stored file may have.
#include <strings.h>

#include <cstdio>

#include "pack/pack.h"

namespace pack {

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

bool sameletters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A stored name is created in the current directory and a group's first one
// is handed to the command processor as the whole command, so besides being
// a DOS 8.3 name it must hold nothing a path or a shell reads as more than a
// name.
std::string namefault(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name == "." || name == "..") return "it names a directory";
    for (unsigned char c : name)
        if (c == '/' || c == '\\') return "it holds a path separator";
    for (unsigned char c : name) {
        bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
        if (!fine)
            return "it holds " + shown(std::string(1, static_cast<char>(c))) + ", not a letter, digit, '_' or '-'";
    }
    if (name[0] == '-') return "it begins with '-'";
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (dot != std::string_view::npos && ext.find('.') != std::string_view::npos) return "it has more than one dot";
    if (base.empty()) return "it has nothing before the dot";
    if (base.size() > 8) return "it has more than 8 characters before the dot";
    if (dot != std::string_view::npos && ext.empty()) return "it ends in a dot";
    if (ext.size() > 3) return "it has more than 3 characters after the dot";
    for (std::string_view own : RESERVED_NAMES)
        if (sameletters(name, own)) return "the launcher uses that name itself";
    // DOS opens these devices whatever the extension.
    for (std::string_view dev : {"con", "prn", "aux", "nul"})
        if (sameletters(base, dev)) return "it is a DOS device name";
    if (base.size() == 4 && (sameletters(base.substr(0, 3), "com") || sameletters(base.substr(0, 3), "lpt")) &&
        base[3] >= '1' && base[3] <= '9')
        return "it is a DOS device name";
    return {};
}

}  // namespace pack
