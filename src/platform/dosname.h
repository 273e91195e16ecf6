// The rule a DOS name keeps, for the PC's services and for the part table
// alike: no file of theirs takes a name that DOS could not find again.
#pragma once

#include <string_view>

namespace dos {

// The letters of a DOS name: letters, digits, '_' and '-'.
constexpr bool dosletter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Why name is no 8.3 name of DOS letters, or null when it is one: up to
// eight letters, then optionally a dot and one to three more.
constexpr const char* shortnamefault(std::string_view name) {
    if (name.empty()) return "it is empty";
    for (unsigned char c : name)
        if (!dosletter(c) && c != '.') return "it holds something not a letter, digit, '_' or '-'";
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (dot != std::string_view::npos && ext.find('.') != std::string_view::npos) return "it has more than one dot";
    if (base.empty()) return "it has nothing before the dot";
    if (base.size() > 8) return "it has more than 8 characters before the dot";
    if (dot != std::string_view::npos && ext.empty()) return "it ends in a dot";
    if (ext.size() > 3) return "it has more than 3 characters after the dot";
    return nullptr;
}

}  // namespace dos
