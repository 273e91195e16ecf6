#include "cmdline/cmdline.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cmdline {

namespace {

// What getopt_long returns for a long option without a letter: this plus
// the option's index, clear of every byte a letter can be.
constexpr int LONG_ONLY = 256;

int valueof(const std::vector<option>& table, size_t i) {
    return table[i].letter ? static_cast<unsigned char>(table[i].letter) : LONG_ONLY + static_cast<int>(i);
}

int indexof(const std::vector<option>& table, int value) {
    for (size_t i = 0; i < table.size(); ++i)
        if (valueof(table, i) == value) return static_cast<int>(i);
    return -1;
}

// "--kyes" of "--kyes=1": the option a long word names, without its value.
std::string longword(const char* word) {
    std::string w = word;
    return w.substr(0, w.find('='));
}

// The long names that begin as word ("--l") does: "--launcher or --list".
// Empty when fewer than two do, so that the word is plainly unknown.
std::string candidates(const std::vector<option>& table, const std::string& word) {
    std::vector<std::string> names;
    for (const option& o : table)
        if (o.name && std::strncmp(o.name, word.c_str() + 2, word.size() - 2) == 0) names.push_back("--" + std::string(o.name));
    if (names.size() < 2) return "";
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

std::string spelling(const std::vector<option>& table, int index, bool as_long) {
    const option& o = table[static_cast<size_t>(index)];
    return as_long && o.name ? "--" + std::string(o.name) : std::string("-") + o.letter;
}

}  // namespace

parsed parse(int argc, char* const* argv, const std::vector<option>& table) {
    std::vector<::option> longs;
    // A leading '-' hands operands back in their place, whatever
    // POSIXLY_CORRECT says, and ':' reports a missing value apart.
    std::string letters = "-:";
    for (size_t i = 0; i < table.size(); ++i) {
        const option& o = table[i];
        int has = o.takes == NOTHING ? no_argument : o.takes == VALUE ? required_argument : optional_argument;
        if (o.name) longs.push_back({o.name, has, nullptr, valueof(table, i)});
        if (o.letter) letters += std::string(1, o.letter) + (o.takes == VALUE ? ":" : o.takes == ATTACHED ? "::" : "");
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    parsed p;
    opterr = 0;  // the messages are ours
    optind = 0;  // from the start, even when parsed before
    for (;;) {
        int longindex = -1;
        int c = getopt_long(argc, argv, letters.c_str(), longs.data(), &longindex);
        if (c == -1) break;
        // The word getopt has just finished with; a long option always ends
        // its word, so this is the word of a long option that failed.
        const char* last = argv[optind - 1];
        bool as_long = std::strncmp(last, "--", 2) == 0;
        if (c == 1) {
            p.words.push_back({-1, "", optarg, false});
            continue;
        }
        if (c == '?') {
            int known = optopt ? indexof(table, optopt) : -1;
            if (known >= 0) {
                p.problem = spelling(table, known, true) + " takes no value";
            } else if (optopt) {
                p.problem = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            } else {
                std::string w = longword(last), names = candidates(table, w);
                p.problem = names.empty() ? "unknown option '" + w + "'" : "ambiguous option '" + w + "': " + names;
            }
            return p;
        }
        if (c == ':') {
            int index = indexof(table, optopt);
            p.problem = spelling(table, index, as_long) + " needs " + table[static_cast<size_t>(index)].what;
            return p;
        }
        int index = indexof(table, c);
        const option& o = table[static_cast<size_t>(index)];
        std::string spelled = spelling(table, index, longindex >= 0);
        word w{index, spelled, optarg ? optarg : "", optarg != nullptr};
        if (w.valued && w.value.empty()) {
            p.problem = spelled + " needs " + o.what;
            return p;
        }
        // "--extract -d" or "-o --" forgot the value: the next word is an
        // option, or the end of them, and no file is named after it.
        if (o.takes == VALUE && optarg == argv[optind - 1] && optarg[0] == '-' && optarg[1] != '\0') {
            p.problem = spelled + " needs " + o.what + ", not '" + optarg + "'";
            return p;
        }
        p.words.push_back(std::move(w));
    }
    for (int i = optind; i < argc; ++i) p.words.push_back({-1, "", argv[i], false});
    return p;
}

int finish(const std::string& name, int code) {
    bool lost = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fflush(stdout) != 0) lost = true;
    int err = errno;
    if (!lost) return code;
    std::fprintf(stderr, "%s: cannot write the standard output%s%s\n", name.c_str(), err ? ": " : "",
                 err ? std::strerror(err) : "");
    return code == 0 ? 1 : code;
}

}  // namespace cmdline
