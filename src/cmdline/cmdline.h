// The command lines of the launcher and of pebblepack, read as GNU tools
// read theirs: getopt_long, so --opt=value, unambiguous abbreviations of the
// long names, options in any order and -- ending them; and the end of a
// command that wrote to standard output, which reports a lost write. Only
// the C library's getopt_long, so the launcher still needs nothing else.
#pragma once

#include <string>
#include <vector>

namespace cmdline {

// What an option takes.
enum takes_t {
    NOTHING,   // a flag: --list
    VALUE,     // a value, attached (-oOUT, --launcher=PATH) or the next word
    ATTACHED,  // a value only when attached (--extract=DIR); else the program
               // takes its operand instead (--extract DIR)
};

// One option a program takes.
struct option {
    const char* name;  // the long name without "--", or null
    char letter;       // the short letter, or 0
    takes_t takes;
    const char* what = "a value";  // the value, as messages name it: "a DIR"
};

// One word of the command line, in the order given.
struct word {
    int option = -1;      // the option's index in the table; -1 for an operand
    std::string spelled;  // how messages name the option: "--extract", "-o"
    std::string value;    // the option's value, or the operand itself
    bool valued = false;  // whether an option came with a value
};

struct parsed {
    std::vector<word> words;
    std::string problem;  // a usage error, worded for the user; empty when none
};

// Reads argv[1..argc) against the options in table. Every word after -- is
// an operand. A VALUE option's value given as the next word must not look
// like an option ("-d", "--"), which is taken as a forgotten value; such a
// value goes attached (-d-x, --launcher=-x). The first unknown, ambiguous,
// valueless or wrongly valued option stops the reading and is the problem.
// getopt's own messages are silenced; the problem names the option as
// "unknown option '-x'", "--extract needs a DIR" and the like.
parsed parse(int argc, char* const* argv, const std::vector<option>& table);

// The end of a command that printed to standard output: flushes it, and
// when anything written there was lost (a full disk, /dev/full, a closed
// descriptor) says so on standard error, "NAME: cannot write the standard
// output: ERROR", and gives 1 in place of 0. Any other code is kept.
int finish(const std::string& name, int code);

}  // namespace cmdline
